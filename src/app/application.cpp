/*
 * Wraps every event delivery so that an exception thrown by a handler is shown in a plain-text
 * critical message box and does not leave the event loop. The event is then reported as not
 * handled.
 */
#include "application.h"

#include <QMessageBox>
#include <exception>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("kestrelia"));
  showException = [](const QString& message) {
    ShowErrorBox(nullptr, QStringLiteral("kestrelia"), message);
  };
}

void TApplication::ShowException(const QString& message) {
  if (showException) showException(message);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowException(QString::fromUtf8(e.what()));
  } catch (...) {
    ShowException(QString());
  }
  return false;
}

void ShowErrorBox(QWidget* owner, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, owner);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}
