// The window over the real analysis pipeline: fixture pages read from disk and served
// from a loopback HTTP server.
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QtTest>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "analysis_run.h"
#include "analysis_worker.h"
#include "app_settings.h"
#include "app_test_registry.h"
#include "main_form.h"
#include "run_handover.h"
#include "test_http_server.h"
#include "time_guard.h"
#include "url_processor.h"

namespace {

const QString kSite = QStringLiteral(KESTRELIA_FIXTURES_DIR "/app/site/");
// Pages that hold the engine in straight-line code over huge strings: seconds, and minutes.
const QString kEngineHeld =
    QStringLiteral("file://" KESTRELIA_FIXTURES_DIR "/app/held/engine-held.html");
const QString kEngineHeldLong =
    QStringLiteral("file://" KESTRELIA_FIXTURES_DIR "/app/held/engine-held-long.html");
const QString kRuleInfo = QStringLiteral("Identifier:Utilprintf Meta:CVE-2008-2992 ");
// A worker that Stop did not reach runs on to the page's own time bound: a stopped
// worker must end well inside it, whatever the machine's load. The guard stretches
// under a sanitizer as every time guard does, and stays inside the bound there too,
// where it still tells a Stop answered from one never seen.
const int kStoppedWorkerEndsWithinMs =
    int(TimeGuard(std::chrono::milliseconds(TAnalysisBounds{}.urlMilliseconds / 5)).count());
static_assert(kGuardSlowdown < 5, "a stretched guard must stay inside the page's time bound");

std::string ReadSite(const char* name) {
  QFile file(kSite + QString::fromLatin1(name));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

// A window that runs the real pipeline and records what it would show on the desktop.
struct PipelineForm {
  TForm1 form;
  QStringList errors;
  std::unique_ptr<TCodeFormatter> formatter;

  PipelineForm() {
    formatter = std::make_unique<TCodeFormatter>(std::chrono::milliseconds(0));
    form.runBody = &AnalysisThreadProc;
    form.formatCode = [this](std::string& text) { return formatter->Format(text); };
    form.showError = [this](const QString&, const QString& text) { errors << text; };
    form.openUrl = [](const QUrl&) {};
  }
  ~PipelineForm() {
    form.FormDestroy();  // the worker goes before the formatter's engine
  }
  void Start(const QString& url) {
    form.urlEdt->setText(url);
    form.Button1->click();
  }
  bool WaitIdle(int ms = 60000) {
    return QTest::qWaitFor([this] { return !form.IsRunning(); }, ms);
  }
  const ResultNode* Row(const QString& url) {
    for (auto* n = form.tree->FirstRow(); n; n = form.tree->NextRow(n)) {
      if (n->url == url) return n;
    }
    return nullptr;
  }
  QString Cell(const ResultNode* n, int column) { return form.tree->CellText(*n, column); }
};

// The longest wait between two turns of the window's event loop while it lives.
class LoopGaps {
 public:
  LoopGaps() {
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout,
                     [this] { longest = std::max(longest, sinceTick.restart()); });
    sinceTick.start();
    ticker.start();
  }
  qint64 LongestMs() const { return longest; }
  // Starts a new measure: the gaps from now on.
  void Restart() {
    longest = 0;
    sinceTick.restart();
  }
  // The guard on the gaps of a step: what the window took meanwhile over the same
  // pages before the step, four times over, and never less than a plain guard, so that
  // a loaded machine, which stretches both, does not fail it.
  static qint64 GuardMs(qint64 beforeMs) {
    return std::max<qint64>(TimeGuard(std::chrono::milliseconds(500)).count(), 4 * beforeMs);
  }

 private:
  QTimer ticker;
  QElapsedTimer sinceTick;
  qint64 longest = 0;
};

}  // namespace

class TestAnalysisRun : public QObject {
  Q_OBJECT

 private:
  void CheckScriptRun(PipelineForm& w, const QString& pageUrl, const QString& scriptUrl) {
    QCOMPARE(w.form.Button1->text(), QStringLiteral("Start"));
    QCOMPARE(w.form.tree->ChildrenOf(nullptr).size(), size_t(1));
    const ResultNode* page = w.form.tree->FirstRow();
    QCOMPARE(page->url, pageUrl);
    QCOMPARE(w.Cell(page, colType), QStringLiteral("html"));
    QCOMPARE(w.Cell(page, colMalware), QStringLiteral("malice"));
    const ResultNode* script = w.Row(scriptUrl);
    QVERIFY(script != nullptr);
    QCOMPARE(script->parent, page);
    QCOMPARE(w.Cell(script, colType), QStringLiteral("script"));
    QCOMPARE(w.Cell(script, colMalware), QStringLiteral("malice"));
    QCOMPARE(w.Cell(script, colInfo), kRuleInfo);
    QCOMPARE(w.form.tree->RowColour(*script).value(), QColor(252, 160, 69));
    QCOMPARE(w.form.tree->RowColour(*page).value(), QColor(252, 160, 69));
  }

 private slots:
  void fileFixtureRunFillsTheTree() {
    PipelineForm w;
    const QString page = QStringLiteral("file://") + kSite + QStringLiteral("page.html");
    w.Start(page);
    QVERIFY(w.WaitIdle());
    CheckScriptRun(w, page, QStringLiteral("file://") + kSite + QStringLiteral("reader.js"));
  }

  void loopbackRunFillsTheTreeAndRunsTwiceInARow() {
    TestHttpServer server;
    server.Serve("/page.html", ReadSite("page.html"), "text/html");
    server.Serve("/reader.js", ReadSite("reader.js"), "application/javascript");
    server.Serve("/plain.html", ReadSite("plain.html"), "text/html");
    PipelineForm w;
    const QString page = QString::fromStdString(server.Url("/page.html"));
    w.Start(page);
    QVERIFY(w.WaitIdle());
    CheckScriptRun(w, page, QString::fromStdString(server.Url("/reader.js")));

    const QString plain = QString::fromStdString(server.Url("/plain.html"));
    w.Start(plain);
    QVERIFY(w.WaitIdle());
    QCOMPARE(w.form.tree->ChildrenOf(nullptr).size(), size_t(1));
    const ResultNode* row = w.form.tree->FirstRow();
    QCOMPARE(row->url, plain);
    QVERIFY(row->children.empty());
    QCOMPARE(w.Cell(row, colMalware), QStringLiteral("ok"));
    QVERIFY(!w.form.tree->RowColour(*row).has_value());
    QVERIFY(w.form.CurrentRun()->list->Find(page.toStdString()) == nullptr);
  }

  // What the pipeline notes on a row that was not analysed reaches the window with the
  // row's state.
  void rowsNotAnalysedSayWhyInTheWindow() {
    TestHttpServer server;
    server.Serve("/index.html",
                 "<html><body><iframe src=\"missing.html\"></iframe>"
                 "<iframe src=\"http://nonexistent.invalid/\"></iframe>"
                 "<iframe src=\"plain.html\"></iframe></body></html>",
                 "text/html");
    server.Serve("/plain.html", ReadSite("plain.html"), "text/html");
    PipelineForm w;
    w.Start(QString::fromStdString(server.Url("/index.html")));
    QVERIFY(w.WaitIdle());
    const struct {
      QString url;
      const char* info;
    } rows[] = {
        {QString::fromStdString(server.Url("/missing.html")), "HTTP 404"},
        {QStringLiteral("http://nonexistent.invalid/"), "not fetched: host not found"},
        {QString::fromStdString(server.Url("/plain.html")), ""},
    };
    for (const auto& r : rows) {
      const ResultNode* row = w.Row(r.url);
      QVERIFY(row != nullptr);
      QCOMPARE(w.Cell(row, colMalware), QStringLiteral("ok"));
      QCOMPARE(w.Cell(row, colInfo), QString::fromLatin1(r.info));
    }
  }

  // A page may turn "malice" while its analysis goes on (a script of it was malicious)
  // and gain a count of URLs left out and a note after that: the window shows them.
  void changesAfterAPageTurnedMaliceReachTheWindow() {
    PipelineForm w;
    w.form.runBody = [](void* arg) -> int {
      auto* run = static_cast<TAnalysisRun*>(arg);
      auto* page = new TUrlProcess(run->url, nullptr, nullptr, false);
      run->list->Add(page);
      page->SetWorking();
      run->PostChanges();
      page->SetMalice();
      run->PostChanges();
      page->AddLeftOut();
      page->SetNote("analysis time bound reached");
      return 0;  // the run's end carries the last changes
    };
    w.Start(QStringLiteral("http://a.example/"));
    QVERIFY(w.WaitIdle());
    const ResultNode* row = w.Row(QStringLiteral("http://a.example/"));
    QVERIFY(row != nullptr);
    QCOMPARE(w.Cell(row, colMalware), QStringLiteral("malice"));
    QCOMPARE(w.Cell(row, colInfo),
             QStringLiteral("analysis time bound reached; 1 more URL left out: URL bound reached"));
  }

  void stopEndsAHangingRunAndTheNextRunWorks() {
    TestHttpServer server;
    server.Serve("/frames.html", "<html><body><iframe src=\"/hang\"></iframe></body></html>",
                 "text/html");
    server.ServeHostile("/hang", TestHttpServer::Hostile::kNoAnswer);
    server.Serve("/plain.html", ReadSite("plain.html"), "text/html");
    PipelineForm w;
    w.Start(QString::fromStdString(server.Url("/frames.html")));
    const QString hang = QString::fromStdString(server.Url("/hang"));
    QVERIFY(QTest::qWaitFor([&] { return w.Row(hang) != nullptr; }, 30000));
    w.form.Button1->click();
    QCOMPARE(w.form.Button1->text(), QStringLiteral("Start"));
    QCOMPARE(w.form.ActiveRun(), 0);
    QTest::qWait(50);
    QVERIFY(w.Row(hang) != nullptr);  // the rows made before the stop stay
    QCOMPARE(w.Cell(w.Row(hang), colMalware), QStringLiteral("stopped"));
    QCOMPARE(w.Cell(w.form.tree->FirstRow(), colMalware), QStringLiteral("stopped"));

    w.Start(QString::fromStdString(server.Url("/plain.html")));
    QVERIFY(w.WaitIdle());
    QCOMPARE(w.Cell(w.form.tree->FirstRow(), colMalware), QStringLiteral("ok"));
  }

  // Straight-line code over huge strings holds the engine for seconds in one call that
  // no interrupt check reaches. Stop gives "Start" back as the click returns and the
  // window answers throughout; the next Start begins at once, on a worker and engine of
  // its own, while the stopped run finishes in the background.
  void stopWhileAPageHoldsTheEngineAnswersAtOnce() {
    PipelineForm w;
    w.form.show();
    LoopGaps gaps;
    w.Start(kEngineHeld);
    QVERIFY(QTest::qWaitFor(
        [&] {
          const ResultNode* row = w.Row(kEngineHeld);
          return row != nullptr && w.form.tree->ContentOf(*row) != nullptr;
        },
        30000));
    gaps.Restart();
    QTest::qWait(1000);  // well into the comparisons
    const qint64 gapsBeforeMs = gaps.LongestMs();
    QVERIFY(w.form.IsRunning());
    gaps.Restart();
    QElapsedTimer timer;
    timer.start();
    w.form.Button1->click();
    const qint64 stopMs = timer.elapsed();
    QCOMPARE(w.form.Button1->text(), QStringLiteral("Start"));
    QVERIFY(w.form.Button1->isEnabled());
    QCOMPARE(w.form.ActiveRun(), 0);
    QVERIFY(w.Row(kEngineHeld) != nullptr);  // the rows made before the stop stay

    const QString plain = QStringLiteral("file://") + kSite + QStringLiteral("plain.html");
    w.Start(plain);
    QVERIFY(w.form.ActiveRun() != 0);
    QVERIFY(w.WaitIdle());
    QCOMPARE(w.Cell(w.form.tree->FirstRow(), colMalware), QStringLiteral("ok"));
    const int finishingAfterNextRun = w.form.FinishingRuns();
    QVERIFY(QTest::qWaitFor([&] { return w.form.FinishingRuns() == 0; }, 120000));
    qInfo("stop %lld ms; stopped runs finishing when the next run ended: %d; longest event "
          "loop gap %lld ms, %lld ms before the stop",
          stopMs, finishingAfterNextRun, gaps.LongestMs(), gapsBeforeMs);
    // The loop turns every few milliseconds; a window that waited for the held engine
    // would stand still for seconds.
    QVERIFY2(gaps.LongestMs() < LoopGaps::GuardMs(gapsBeforeMs),
             qPrintable(QString::number(gaps.LongestMs()) + " ms"));
  }

  // Closing the window while a page holds the engine (for minutes) ends the program at
  // once with exit code 0, whether the run is going or was stopped and is finishing. The
  // window runs in a child process as the program runs it (app_test_main.cpp).
  void closingWhileAPageHoldsTheEngineEndsTheProgram() {
    for (const char* how : {"close", "stop-then-close"}) {
      QProcess child;
      child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
      QElapsedTimer timer;
      timer.start();
      child.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--close-while-held"), QString::fromLatin1(how), kEngineHeldLong});
      QVERIFY(child.waitForStarted());
      // Generous guard against a program that waits for the engine: the page holds it
      // for minutes.
      const int guardMs = int(TimeGuard(std::chrono::milliseconds(40000)).count());
      QByteArray out;
      while (!out.contains('\n') && child.waitForReadyRead(guardMs)) out += child.readAllStandardOutput();
      QElapsedTimer sinceClosed;
      sinceClosed.start();
      const bool ended = child.waitForFinished(guardMs);
      if (!ended) child.kill(), child.waitForFinished();
      out += child.readAllStandardOutput();
      qInfo("%s: child ended %lld ms after it started, %lld ms after its window closed: %s", how,
            timer.elapsed(), sinceClosed.elapsed(), out.trimmed().constData());
      QVERIFY2(ended, how);
      QCOMPARE(child.exitStatus(), QProcess::NormalExit);
      QCOMPARE(child.exitCode(), 0);
      QVERIFY2(out.contains("closed while held"), out.constData());
    }
  }

  // With standard error a pipe that nobody reads (a launcher that never drains it), the
  // analysis's debug lines fill it within a few frames, and then are dropped: run after
  // run of a page of frames with long URLs ends with every row analysed, and closing
  // finds no worker left to wait for. Each run writes some 90 KiB of lines (30 frames
  // of 3,000 characters keep the page within the 100,000 bytes a body is read to).
  void runsEndWithStandardErrorAPipeNobodyReads() {
    TestHttpServer server;
    std::string frames = "<html><body>";
    for (int i = 0; i < 30; ++i) {
      frames += "<iframe src=\"frame.html?n=" + std::to_string(i) +
                "&pad=" + std::string(3000, 'a') + "\"></iframe>";
    }
    frames += "</body></html>";
    server.Serve("/frames.html", frames, "text/html");
    server.Serve("/frame.html", "<html><body>frame</body></html>", "text/html");
    int unread[2];
    QCOMPARE(pipe2(unread, O_CLOEXEC), 0);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const int errorEnd = unread[1];
    child.setChildProcessModifier([errorEnd] { dup2(errorEnd, 2); });
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--runs-with-unread-stderr"), QStringLiteral("3"),
                 QString::fromStdString(server.Url("/frames.html"))});
    close(unread[1]);
    QVERIFY(child.waitForStarted());
    // Generous guard against a run that waits for the stream: it never ends then.
    const int guardMs = int(TimeGuard(std::chrono::milliseconds(60000)).count());
    const bool ended = child.waitForFinished(guardMs);
    if (!ended) child.kill(), child.waitForFinished();
    const QByteArray out = child.readAllStandardOutput();
    close(unread[0]);
    QVERIFY2(ended, out.constData());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(out, QByteArray("run 1: 31 rows, 31 ok\n"
                             "run 2: 31 rows, 31 ok\n"
                             "run 3: 31 rows, 31 ok\n"
                             "every worker ended\n"));
  }

  // A page whose script never ends: its row shows what was fetched while the script
  // runs, and still after Stop.
  void memoShowsAPageDuringItsRunAndAfterStop() {
    TestHttpServer server;
    server.Serve("/loop.html",
                 "<html><body><p>still looping</p><script>for (;;) {}</script></body></html>",
                 "text/html");
    PipelineForm w;
    const QString page = QString::fromStdString(server.Url("/loop.html"));
    w.Start(page);
    QVERIFY(QTest::qWaitFor([&] { return w.Row(page) != nullptr; }, 30000));
    w.form.vst->setCurrentIndex(w.form.tree->IndexOf(w.Row(page)));
    auto shows = [&] {
      return w.form.Memo1->toPlainText().contains(QStringLiteral("still looping"));
    };
    QVERIFY(QTest::qWaitFor(shows, 30000));
    QVERIFY(w.form.IsRunning());
    w.form.Button1->click();
    QCOMPARE(w.form.Button1->text(), QStringLiteral("Start"));
    QVERIFY(shows());
    w.form.vst->setCurrentIndex(QModelIndex());
    QVERIFY(w.form.Memo1->toPlainText().isEmpty());
    w.form.vst->setCurrentIndex(w.form.tree->IndexOf(w.Row(page)));
    QVERIFY(shows());
  }

  // A page that writes forever (each write also names document.write in the call log):
  // Stop gives Start back as the click returns however long the page wrote, the window
  // answers throughout, and the worker ends soon after, far inside the page's own time
  // bound, which alone would end it otherwise.
  void stopOnAPageThatWritesForeverIsPromptAndTheWindowAnswers() {
    PipelineForm w;
    w.form.show();
    const QString url =
        QStringLiteral("file://" KESTRELIA_FIXTURES_DIR "/pipeline/hostile/write-forever.html");
    LoopGaps gaps;
    w.Start(url);
    QVERIFY(QTest::qWaitFor([&] { return w.Row(url) != nullptr; }, 30000));
    gaps.Restart();
    QTest::qWait(3000);  // a page used to have written hundreds of megabytes by now
    const qint64 gapsBeforeMs = gaps.LongestMs();
    QVERIFY(w.form.IsRunning());
    gaps.Restart();
    w.form.Button1->click();
    // The click has returned: the window is idle again, whatever the worker does.
    QCOMPARE(w.form.Button1->text(), QStringLiteral("Start"));
    QCOMPARE(w.form.ActiveRun(), 0);
    QVERIFY(!w.form.IsRunning());
    QElapsedTimer sinceStop;
    sinceStop.start();
    QVERIFY(QTest::qWaitFor([&] { return w.form.FinishingRuns() == 0; },
                            kStoppedWorkerEndsWithinMs));
    const qint64 workerEndMs = sinceStop.elapsed();
    QTest::qWait(20);
    qInfo("stop to the worker's end %lld ms, longest event loop gap %lld ms, %lld ms before "
          "the stop",
          workerEndMs, gaps.LongestMs(), gapsBeforeMs);
    QVERIFY2(gaps.LongestMs() < LoopGaps::GuardMs(gapsBeforeMs),
             qPrintable(QString::number(gaps.LongestMs()) + " ms"));
  }

  // Closing the window (after which the program ends every run, main.cpp) ends the
  // worker held in a transfer that never answers.
  void closingDuringARunEndsTheWorker() {
    TestHttpServer server;
    server.ServeHostile("/hang", TestHttpServer::Hostile::kNoAnswer);
    auto w = std::make_unique<PipelineForm>();
    w->form.show();
    w->Start(QString::fromStdString(server.Url("/hang")));
    QVERIFY(QTest::qWaitFor([&] { return server.RequestCount("/hang") == 1; }, 30000));
    QVERIFY(w->form.IsRunning());
    w->form.close();
    // True only once every worker has posted its end.
    QVERIFY(w->form.EndRuns(std::chrono::milliseconds(kStoppedWorkerEndsWithinMs)));
    w.reset();
  }

  // Pages whose cost lands outside a plain script run: Stop and closing the window
  // while the worker is inside them. Stop gives Start back as the click returns;
  // closing, then ending the runs as the program does, ends the worker. Two pages end by
  // themselves within a second at the program's text bound: Stop may come after them,
  // and then there is nothing to stop. Every other page is still at work when Stop
  // comes.
  void stopAndClosingDuringHostilePagesReturnPromptly() {
    const struct {
      const char* name;
      bool endsAlone;
    } pages[] = {{"setter-on-registration.html", false}, {"eval-lines.html", false},
                 {"written-scripts.html", false},        {"repetitive-write.html", true},
                 {"repetitive-timer.html", true},        {"long-pattern-search.html", false}};
    for (const auto& page : pages) {
      const QString url = QStringLiteral("file://" KESTRELIA_FIXTURES_DIR "/pipeline/hostile/") +
                          QString::fromLatin1(page.name);
      for (bool closing : {false, true}) {
        const QByteArray what = QByteArray(page.name) + (closing ? " closing" : " stop");
        auto w = std::make_unique<PipelineForm>();
        w->form.show();
        w->Start(url);
        QTest::qWait(400);
        const bool running = w->form.IsRunning();
        if (!page.endsAlone) QVERIFY2(running, what.constData());
        // Neither the click nor the close waits for the worker, which would hold them
        // up to the page's time bound.
        QElapsedTimer timer;
        timer.start();
        if (closing) {
          w->form.close();
          QVERIFY2(timer.elapsed() < kStoppedWorkerEndsWithinMs, what.constData());
          QVERIFY2(w->form.EndRuns(std::chrono::milliseconds(kStoppedWorkerEndsWithinMs)),
                   what.constData());
        } else if (running) {
          w->form.Button1->click();
          QVERIFY2(timer.elapsed() < kStoppedWorkerEndsWithinMs, what.constData());
          QCOMPARE(w->form.Button1->text(), QStringLiteral("Start"));
          QCOMPARE(w->form.ActiveRun(), 0);
          QVERIFY2(QTest::qWaitFor([&] { return w->form.FinishingRuns() == 0; },
                                   kStoppedWorkerEndsWithinMs),
                   what.constData());
          QVERIFY2(!w->form.IsRunning(), what.constData());
        }
        w.reset();
      }
    }
  }

  void detailsMemoFormatsAShortPageAndShowsALongOneAsFetched() {
    PipelineForm w;
    struct Case {
      const char* file;
      bool formatted;
    } cases[] = {{"plain.html", true}, {"long.html", false}};
    for (const Case& c : cases) {
      w.Start(QStringLiteral("file://") + kSite + QString::fromLatin1(c.file));
      QVERIFY(w.WaitIdle());
      w.form.vst->setCurrentIndex(w.form.tree->IndexOf(w.form.tree->FirstRow()));
      const QString raw = QString::fromStdString(ReadSite(c.file));
      const QString shown = w.form.Memo1->toPlainText();
      if (c.formatted) {
        QVERIFY(shown != raw);
        QVERIFY(shown.contains(QStringLiteral("Nothing to see.")));
        QVERIFY(shown.count(QLatin1Char('\n')) > raw.count(QLatin1Char('\n')));
      } else {
        QCOMPARE(shown, raw);
      }
    }
  }
};

APP_TEST(TestAnalysisRun);
#include "analysis_run_test.moc"
