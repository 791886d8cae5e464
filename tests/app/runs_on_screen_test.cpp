// Stop, Start and closing with real clicks from the X server (XTest) on a shown window
// under a virtual display, over the real pipeline, while pages hold the engine in
// straight-line code that no interrupt check reaches. Without an X display the class
// skips.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "analysis_run.h"
#include "analysis_worker.h"
#include "app_settings.h"
#include "app_test_registry.h"
#include "application.h"
#include "code_format.h"
#include "fake_input.h"
#include "main_form.h"

namespace {

// Held for several seconds: long enough that two stopped runs are still inside the
// engine when the third Start comes, short enough to wait for.
const QString kEngineHeldMedium =
    QStringLiteral("file://" KESTRELIA_FIXTURES_DIR "/app/held/engine-held-medium.html");
// Held for minutes: only where nothing waits for it.
const QString kEngineHeldLong =
    QStringLiteral("file://" KESTRELIA_FIXTURES_DIR "/app/held/engine-held-long.html");
const QString kPlain = QStringLiteral("file://" KESTRELIA_FIXTURES_DIR "/app/site/plain.html");

// The guard against a hang wherever the test waits for the window or a run.
constexpr int kGuardMs = 120000;

QPoint CentreOf(const QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

bool ShowsContentOf(TForm1& form, const QString& url) {
  const ResultNode* row = form.tree->FirstRow();
  return row != nullptr && row->url == url && form.tree->ContentOf(*row) != nullptr;
}

// The window as it stands right after a click on Start/Stop has been handled, taken in
// the click's own dispatch, before the event loop turns again.
struct AfterClick {
  bool seen = false;
  QString text;
  bool enabled = false;
  QString toolTip;
  int activeRun = 0;
  int finishingRuns = 0;
  bool startWaiting = false;
  bool loopTurned = false;  // a call queued from the click's dispatch has run
};

// Clicks the button through the X server and waits until the click has been handled.
class ButtonClicker {
 public:
  ButtonClicker(const FakeInput& input, TForm1& form) : input(input), form(form) {
    // Connected after the window's own handler, so it sees what that handler left.
    QObject::connect(form.Button1, &QPushButton::clicked, &form, [this] {
      last.seen = true;
      last.text = this->form.Button1->text();
      last.enabled = this->form.Button1->isEnabled();
      last.toolTip = this->form.Button1->toolTip();
      last.activeRun = this->form.ActiveRun();
      last.finishingRuns = this->form.FinishingRuns();
      last.startWaiting = this->form.IsStartWaiting();
      QMetaObject::invokeMethod(
          &this->form, [this] { last.loopTurned = true; }, Qt::QueuedConnection);
    });
  }
  // False when the click was not handled within the guard.
  bool Click() {
    last = AfterClick();
    input.Click(CentreOf(form.Button1));
    return QTest::qWaitFor([this] { return last.seen; }, kGuardMs);
  }
  AfterClick last;

 private:
  const FakeInput& input;
  TForm1& form;
};

// The window the program shows, over the real pipeline, shown and taking input.
struct ScreenForm {
  TForm1 form;
  std::unique_ptr<TCodeFormatter> formatter;

  ScreenForm() {
    formatter = std::make_unique<TCodeFormatter>(std::chrono::milliseconds(0));
    form.runBody = &AnalysisThreadProc;
    form.formatCode = [this](std::string& text) { return formatter->Format(text); };
    form.showError = [](const QString&, const QString& text) {
      qWarning("error shown: %s", qPrintable(text));
    };
    form.openUrl = [](const QUrl&) {};
  }
  ~ScreenForm() {
    form.FormDestroy();  // the workers go before the formatter's engine
  }
  bool ShowAndActivate() {
    form.show();
    form.activateWindow();
    return QTest::qWaitForWindowExposed(&form) && QTest::qWaitForWindowActive(&form);
  }
};

}  // namespace

// app_tests --exit-on-screen close|stop-then-exit URL: the window as the program shows
// it, over the real pipeline, driven through the X server: Start clicked on URL; once
// the page's content shows and its script has had time to take the engine, either the
// window is asked to close as a window manager's close button asks it (close), or Stop
// and then File > Exit are clicked (stop-then-exit); the program then ends as the
// program entry ends it. Prints "closed while held" once the event loop has returned;
// exits with 2 without XTest.
int ExitOnScreenWhileHeld(TApplication& app, bool throughTheMenu, const char* url) {
  FakeInput input;
  if (!input.Available()) return 2;
  ScreenForm w;
  TForm1& form = w.form;
  if (!w.ShowAndActivate()) return 2;
  form.urlEdt->setText(QString::fromUtf8(url));
  input.Click(CentreOf(form.Button1));
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!ShowsContentOf(form, form.urlEdt->text())) return;
    poll.stop();
    QTimer::singleShot(1500, &form, [&] {
      if (!throughTheMenu) {
        input.CloseWindow(form.winId());
        return;
      }
      input.Click(CentreOf(form.Button1));
      const QRect title = form.MainMenu1->actionGeometry(form.File1->menuAction());
      input.Click(form.MainMenu1->mapToGlobal(title.center()));
      poll.disconnect();
      QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!form.File1->isVisible()) return;
        poll.stop();
        const QRect exit = form.File1->actionGeometry(form.Exit1);
        input.Click(form.File1->mapToGlobal(exit.center()));
      });
      poll.start();
    });
  });
  poll.start();
  return EndAsTheProgramEnds(app, form);
}

class TestRunsOnScreen : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
      QSKIP("needs an X display (the test runs under xvfb-run)");
    if (!FakeInput().Available()) QSKIP("libX11 or libXtst is missing");
  }

  // Stop answers with "Start", enabled, as the click is handled, while the run's worker
  // is still inside the engine; Start then begins a new run at once on a worker of its
  // own; with two stopped runs still inside the engine, Start waits and says why, the
  // window answering meanwhile, and begins once one of them ends.
  void stopAndStartAnswerAtOnceWhilePagesHoldTheEngine() {
    FakeInput input;
    ScreenForm w;
    TForm1& form = w.form;
    QVERIFY(w.ShowAndActivate());
    ButtonClicker button(input, form);

    // The first held run, stopped inside the engine: let go, not waited for.
    form.urlEdt->setText(kEngineHeldMedium);
    QVERIFY(button.Click());
    QCOMPARE(button.last.text, QStringLiteral("Stop"));
    const int first = button.last.activeRun;
    QVERIFY(first != 0);
    QVERIFY(QTest::qWaitFor([&] { return ShowsContentOf(form, kEngineHeldMedium); }, kGuardMs));
    QTest::qWait(1000);  // well into the comparisons
    QElapsedTimer sinceFirstStop;
    sinceFirstStop.start();
    QVERIFY(button.Click());
    QCOMPARE(button.last.text, QStringLiteral("Start"));
    QVERIFY(button.last.enabled);
    QCOMPARE(button.last.activeRun, 0);
    QCOMPARE(button.last.finishingRuns, 1);  // its worker is still inside the engine

    // Start while it finishes: a new run, on a worker of its own (which adds the row).
    QVERIFY(button.Click());
    QCOMPARE(button.last.text, QStringLiteral("Stop"));
    const int second = button.last.activeRun;
    QVERIFY(second > first);
    QCOMPARE(button.last.finishingRuns, 1);
    QVERIFY(!button.last.startWaiting);
    QVERIFY(QTest::qWaitFor([&] { return ShowsContentOf(form, kEngineHeldMedium); }, kGuardMs));
    QCOMPARE(form.CurrentRun()->number, second);
    QTest::qWait(1000);  // well into the comparisons
    QVERIFY(button.Click());
    QCOMPARE(button.last.text, QStringLiteral("Start"));
    QVERIFY(button.last.enabled);
    QCOMPARE(button.last.finishingRuns, kMaxFinishingRuns);

    // At the bound: Start is taken and waits, saying why; the window goes on answering.
    form.urlEdt->setText(kPlain);
    QVERIFY(button.Click());
    const qint64 boundMs = sinceFirstStop.elapsed();
    QVERIFY(button.last.startWaiting);
    QCOMPARE(button.last.activeRun, 0);
    QCOMPARE(button.last.finishingRuns, kMaxFinishingRuns);
    QCOMPARE(button.last.text, QStringLiteral("Stop"));
    QVERIFY(button.last.enabled);
    QCOMPARE(button.last.toolTip,
             QStringLiteral("Waiting: 2 stopped runs are still inside the script engine; this "
                            "run starts as soon as one of them ends."));
    QVERIFY(QTest::qWaitFor([&] { return button.last.loopTurned; }, kGuardMs));

    // A stopped run ends, and the waiting one begins.
    QVERIFY(QTest::qWaitFor([&] { return !form.IsStartWaiting(); }, kGuardMs));
    qInfo("from the first Stop: %lld ms to the Start at the bound, %lld ms to the first "
          "stopped run's end",
          boundMs, sinceFirstStop.elapsed());
    QVERIFY(form.CurrentRun() != nullptr);
    QVERIFY(form.CurrentRun()->number > second);
    QCOMPARE(form.CurrentRun()->url, kPlain.toStdString());
    QVERIFY(form.Button1->toolTip().isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return !form.IsRunning(); }, kGuardMs));
    QCOMPARE(form.tree->FirstRow()->url, kPlain);
    QCOMPARE(form.tree->CellText(*form.tree->FirstRow(), colMalware), QStringLiteral("ok"));
    // Nothing is left inside the engine when the class ends.
    QVERIFY(QTest::qWaitFor([&] { return form.FinishingRuns() == 0; }, kGuardMs));
  }

  // Closing the window while its run is going, or File > Exit while a stopped run is
  // finishing, ends the program with exit code 0 while the page holds the engine (for
  // minutes). The window runs in a child process on the same display
  // (ExitOnScreenWhileHeld).
  void closingWhileAPageHoldsTheEngineEndsTheProgram() {
    for (const char* how : {"close", "stop-then-exit"}) {
      QProcess child;
      child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
      QElapsedTimer timer;
      timer.start();
      child.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--exit-on-screen"), QString::fromLatin1(how), kEngineHeldLong});
      QVERIFY(child.waitForStarted());
      // Generous guard against a program that waits for the engine: the page holds it
      // for minutes.
      const bool ended = child.waitForFinished(kGuardMs / 2);
      if (!ended) child.kill(), child.waitForFinished();
      const QByteArray out = child.readAllStandardOutput();
      qInfo("%s: child ended %lld ms after it started: %s", how, timer.elapsed(),
            out.trimmed().constData());
      QVERIFY2(ended, how);
      QCOMPARE(child.exitStatus(), QProcess::NormalExit);
      QCOMPARE(child.exitCode(), 0);
      QVERIFY2(out.contains("closed while held"), out.constData());
    }
  }
};

APP_X11_TEST(TestRunsOnScreen);
#include "runs_on_screen_test.moc"
