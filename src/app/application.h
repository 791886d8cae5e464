// The application object: shows an exception that reaches the event loop in an
// error box, and the loop goes on.
#pragma once

#include <QApplication>
#include <functional>

class QWidget;

class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;

  // Shows message in the application's error box (empty for an exception that is
  // not a std::exception). Tests replace it.
  std::function<void(const QString& message)> showException;
  void ShowException(const QString& message);
};

// Shows an error box over owner (none: the application's) and waits until it is closed.
// Its text is shown as plain text, however it looks: a QMessageBox takes text that looks
// like markup for markup, and a message may quote a file name, or what a page held.
void ShowErrorBox(QWidget* owner, const QString& title, const QString& text);
