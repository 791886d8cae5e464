// An exception that reaches the event loop is shown, and the loop goes on.
#include "application.h"

#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <stdexcept>

#include "app_test_registry.h"
#include "main_form.h"

namespace {

class Throwing : public QObject {
 public:
  bool standard = true;
  bool event(QEvent* e) override {
    if (e->type() != QEvent::User) return QObject::event(e);
    if (standard) throw std::runtime_error("boom");
    throw 42;
  }
};

// What the error box that show() opens renders as its text, and in which format; the
// box is closed at once.
struct ShownBox {
  QString text;
  Qt::TextFormat format = Qt::AutoText;
  bool seen = false;
};
ShownBox BoxShownBy(const std::function<void()>& show) {
  ShownBox shown;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
      shown = {label->text(), label->textFormat(), true};
    }
    box->close();
  });
  poll.start();
  show();
  return shown;
}

}  // namespace

class TestApplication : public QObject {
  Q_OBJECT

 private slots:
  void exceptionsFromHandlersAreShown() {
    auto* app = dynamic_cast<TApplication*>(QCoreApplication::instance());
    QVERIFY(app != nullptr);
    QStringList shown;
    auto saved = app->showException;
    app->showException = [&](const QString& message) { shown << message; };
    Throwing target;
    QEvent first(QEvent::User);
    QCoreApplication::sendEvent(&target, &first);
    target.standard = false;
    QEvent second(QEvent::User);
    QCoreApplication::sendEvent(&target, &second);
    app->showException = saved;
    QCOMPARE(shown, (QStringList{QStringLiteral("boom"), QString()}));
  }

  // The error boxes show their text as it is, markup included: a message may quote a
  // file name or what a page held.
  void errorBoxesShowTheirTextAsItIs() {
    auto* app = dynamic_cast<TApplication*>(QCoreApplication::instance());
    QVERIFY(app != nullptr);
    const QString text = QStringLiteral("<b>bold</b><img src='file:///x.png'><h1>big</h1>");
    TForm1 form;
    const std::function<void()> shows[] = {
        [&] { app->ShowException(text); },
        [&] { form.showError(QStringLiteral("Error"), text); },
    };
    for (const auto& show : shows) {
      const ShownBox box = BoxShownBy(show);
      QVERIFY(box.seen);
      QCOMPARE(box.format, Qt::PlainText);
      QCOMPARE(box.text, text);
    }
  }
};

APP_TEST(TestApplication);
#include "application_test.moc"
