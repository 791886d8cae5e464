// Dragging text out of the details pane, with real mouse and key events from the X
// server (the XTest extension) under a virtual display: the xcb platform's drag runs
// its own event loop on what the server sends, which events made inside Qt never
// reach. Without an X display the class skips.
#include <QApplication>
#include <QDrag>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <QTextCursor>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "app_test_registry.h"
#include "details_memo.h"
#include "fake_input.h"
#include "main_form.h"

namespace {

// Sends the steps from a thread of their own: a drag runs its own event loop inside the
// window thread until the drop, so the window thread cannot send them itself. False
// when a drag was still going on a few seconds after the last step; it is cancelled,
// so that the test fails instead of hanging.
bool SendAndWait(const FakeInput& input, const std::vector<FakeInput::Step>& steps) {
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    input.Send(steps, std::chrono::milliseconds(40));
    sent = true;
  });
  bool dragHung = false;
  QTimer guard;
  QElapsedTimer sinceSent;
  guard.setInterval(100);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    if (!sent) return;
    if (!sinceSent.isValid()) sinceSent.start();
    if (sinceSent.elapsed() < 3000) return;
    dragHung = true;
    QDrag::cancel();
  });
  guard.start();
  // A sender that never finishes shows as `sent` false below.
  (void)QTest::qWaitFor([&] { return sent.load(); }, 30000);
  sender.join();
  QTest::qWait(300);  // let the last events arrive
  guard.stop();
  return sent && !dragHung;
}

}  // namespace

class TestDetailsMemoDrag : public QObject {
  Q_OBJECT

 private slots:
  // A selection dragged from the pane onto the URL field is copied there and stays in
  // the pane; afterwards a click in the field and typing reach the field.
  void aDragOutOfThePaneCopiesAndTheWindowKeepsTheKeyboard() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
      QSKIP("needs an X display (the test runs under xvfb-run)");
    FakeInput input;
    if (!input.Available()) QSKIP("libX11 or libXtst is missing");
    TForm1 form;
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    const QString text = QStringLiteral("alpha beta gamma\nsecond line\n");
    form.Memo1->ShowText(text.toStdString());
    QTextCursor cursor(form.Memo1->document());
    cursor.setPosition(6);
    cursor.setPosition(10, QTextCursor::KeepAnchor);  // "beta"
    form.Memo1->setTextCursor(cursor);
    form.Memo1->setFocus();

    QTextCursor inside(form.Memo1->document());
    inside.setPosition(8);
    const QPoint from = form.Memo1->viewport()->mapToGlobal(form.Memo1->cursorRect(inside).center());
    const QPoint to = form.urlEdt->mapToGlobal(form.urlEdt->rect().center());
    using Step = FakeInput::Step;
    std::vector<Step> drag{{Step::kMove, from}, {Step::kPress, {}}};
    for (int i = 1; i <= 10; ++i) drag.push_back({Step::kMove, from + (to - from) * i / 10});
    drag.push_back({Step::kMove, to});
    drag.push_back({Step::kRelease, {}});
    QVERIFY(SendAndWait(input, drag));
    QCOMPARE(form.urlEdt->text(), QStringLiteral("beta"));
    QCOMPARE(form.Memo1->toPlainText(), QStringLiteral("alpha beta gamma\nsecond line\n"));

    const QPoint end = form.urlEdt->mapToGlobal(
        QPoint(form.urlEdt->width() - 4, form.urlEdt->height() / 2));
    QVERIFY(SendAndWait(input, {{Step::kMove, end},
                                {Step::kPress, {}},
                                {Step::kRelease, {}},
                                {Step::kKey, {}, 'x'},
                                {Step::kKey, {}, 'y'}}));
    QVERIFY(QApplication::focusWidget() == form.urlEdt);
    QCOMPARE(form.urlEdt->text(), QStringLiteral("betaxy"));
    QCOMPARE(form.Memo1->toPlainText(), QStringLiteral("alpha beta gamma\nsecond line\n"));
  }
};

APP_X11_TEST(TestDetailsMemoDrag);
#include "details_memo_drag_test.moc"
