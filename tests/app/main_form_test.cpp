// The main window with stand-in runs: the worker functions below raise the same
// notifications, through the same hand-over, as the analysis pipeline does.
#include "main_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "about_box.h"
#include "analysis_run.h"
#include "app_test_registry.h"
#include "run_handover.h"
#include "tooltip_shown.h"

namespace {

QByteArray ReadFixture(const char* name) {
  QFile file(QStringLiteral(KESTRELIA_FIXTURES_DIR "/app/") + QString::fromLatin1(name));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// A page with one malicious script and a URL hidden in shellcode.
int ScriptedRun(void* arg) {
  auto* run = static_cast<TAnalysisRun*>(arg);
  TEventUrlProcessList* list = run->list.get();
  auto* page = new TUrlProcess(run->url, nullptr, nullptr, false);
  list->Add(page);
  page->SetWorking();
  run->PostChanges();
  page->SetContent("<html><body><script src=s.js></script></body></html>");
  auto* script = new TUrlProcess(run->url + "/s.js", page, nullptr, true);
  list->Add(script);
  script->SetWorking();
  run->PostChanges();
  script->SetContent("eval(unescape('%61'))");
  script->SetMalice();
  run->PostMaliceFound(script, "Identifier:Evil Meta:https://ref.example/?a=1&b=2 ");
  page->SetShellcode("http://hidden.example/");
  run->PostMaliceFound(page, "");
  page->SetOk();  // handed over with the run's "finished" notice
  return 0;
}

// Adds its page and hands over what it fetched, then waits to be stopped; whatever it
// raises afterwards must not show.
const char kFetchedBeforeStop[] = "<p>fetched before the stop</p>";
std::atomic<int> blockingRunsStopped{0};
int BlockingRun(void* arg) {
  auto* run = static_cast<TAnalysisRun*>(arg);
  TEventUrlProcessList* list = run->list.get();
  auto* page = new TUrlProcess(run->url, nullptr, nullptr, false);
  list->Add(page);
  page->SetWorking();
  run->PostChanges();
  page->SetContent(kFetchedBeforeStop);
  run->PostChanges();
  {
    std::atomic<bool> stopped{false};
    TAnalysisRun::StopHook hook(*run, [&stopped] { stopped = true; });
    while (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ++blockingRunsStopped;
  auto* late = new TUrlProcess(run->url + "/late.js", page, nullptr, true);
  list->Add(late);
  run->PostMaliceFound(late, "Identifier:Late ");
  page->SetMalice();  // handed over with the run's "finished" notice
  return 0;
}

// Stands in for an engine call that no interrupt check reaches: the run it holds goes
// on, whatever Stop says, until the test lets that URL go.
class HeldEngine {
 public:
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex);
    released.clear();
    all = false;
  }
  void Release(const std::string& url) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      released.insert(url);
    }
    changed.notify_all();
  }
  void ReleaseAll() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      all = true;
    }
    changed.notify_all();
  }
  void WaitFor(const std::string& url) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return all || released.count(url) != 0; });
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::string> released;
  bool all = true;
};
HeldEngine heldEngine;

// Holds the engine from its making to its end; declared after the window, so that
// every held run is let go before the window waits for it.
struct HeldEngineScope {
  HeldEngineScope() { heldEngine.Hold(); }
  ~HeldEngineScope() { heldEngine.ReleaseAll(); }
};

// Adds its page and hands over what it fetched, then is held in the engine (the stop
// reaches it only once it is let go); whatever it raises afterwards must not show.
const char kHeldContent[] = "<p>held in the engine</p>";
std::atomic<int> heldRunsEnded{0};
int HeldRun(void* arg) {
  auto* run = static_cast<TAnalysisRun*>(arg);
  auto* page = new TUrlProcess(run->url, nullptr, nullptr, false);
  run->list->Add(page);
  page->SetWorking();
  page->SetContent(kHeldContent);
  run->PostChanges();
  heldEngine.WaitFor(run->url);
  auto* late = new TUrlProcess(run->url + "/late.js", page, nullptr, true);
  run->list->Add(late);
  run->PostMaliceFound(late, "Identifier:Late ");
  page->SetMalice();
  page->SetContent("<p>changed after the stop</p>");
  run->PostChanges();
  ++heldRunsEnded;
  return 0;
}

// Adds its page, then fails the way an analysis may: by an exception.
int ThrowingRun(void* arg) {
  auto* run = static_cast<TAnalysisRun*>(arg);
  auto* page = new TUrlProcess(run->url, nullptr, nullptr, false);
  run->list->Add(page);
  page->SetWorking();
  run->PostChanges();
  throw std::runtime_error("analysis broke");
}

// Installs its stop hook and records whether the hook had run by the time the
// installing returned.
std::atomic<bool> hookRanAtInstall{false};
int HookCheckingRun(void* arg) {
  auto* run = static_cast<TAnalysisRun*>(arg);
  std::atomic<bool> stopped{false};
  TAnalysisRun::StopHook hook(*run, [&stopped] { stopped = true; });
  hookRanAtInstall = stopped.load();
  return 0;
}

// Records the settings it was given.
std::string seenUrl;
bool seenDeeply = false;
int RecordingRun(void* arg) {
  auto* run = static_cast<TAnalysisRun*>(arg);
  seenUrl = run->url;
  seenDeeply = run->deeply;
  return 0;
}

struct Errors {
  QStringList titles, texts;
};

// A window whose desktop calls are recorded instead of shown.
struct QuietForm {
  TForm1 form;
  Errors errors;
  QList<QUrl> opened;
  QString saveName;
  QStringList askedToReplace;
  bool replace = true;

  explicit QuietForm(orvak::portable::ThreadFunc body) {
    form.runBody = body;
    form.showError = [this](const QString& title, const QString& text) {
      errors.titles << title;
      errors.texts << text;
    };
    form.openUrl = [this](const QUrl& url) { opened << url; };
    form.askSaveName = [this](TReportKind) { return saveName; };
    form.confirmReplace = [this](const QString& path) {
      askedToReplace << path;
      return replace;
    };
  }
  void Start(const QString& url) {
    form.urlEdt->setText(url);
    form.Button1->click();
  }
};

bool WaitIdle(TForm1& form) {
  return QTest::qWaitFor([&] { return !form.IsRunning(); }, 5000);
}

QString Cell(TForm1& form, const ResultNode* node, int column) {
  return form.tree->CellText(*node, column);
}

}  // namespace

class TestMainForm : public QObject {
  Q_OBJECT

 private slots:
  void layoutAndCaptions() {
    TForm1 form;
    QCOMPARE(form.windowTitle(), QStringLiteral("ORVAK Malware Detector"));
    QCOMPARE(form.urlLabel->text(), QStringLiteral("URL to analysis"));
    QVERIFY(form.urlEdt->text().isEmpty());
    QCOMPARE(form.CheckBox1->text(), QStringLiteral("Deeply"));
    QVERIFY(!form.CheckBox1->isChecked());
    QCOMPARE(form.Button1->text(), QStringLiteral("Start"));
    QCOMPARE(form.Button1->size(), QSize(75, 25));
    QCOMPARE(form.Panel1->height(), 41);
    const char* captions[] = {"URL", "Type", "Malware?", "Info"};
    const int widths[] = {300, 70, 70, 150};
    for (int c = 0; c < 4; ++c) {
      QCOMPARE(form.tree->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(),
               QString::fromLatin1(captions[c]));
      QCOMPARE(form.vst->header()->sectionSize(c), widths[c]);
    }
    QVERIFY(form.vst->header()->sectionsMovable());
    QVERIFY(!form.vst->isSortingEnabled());
    QCOMPARE(form.Memo1->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(form.File1->title(), QStringLiteral("File"));
    QCOMPARE(form.Help1->title(), QStringLiteral("Help"));
    QCOMPARE(form.File1->actions(), (QList<QAction*>{form.htmlAct, form.txtAct, form.Exit1}));
    QCOMPARE(form.Help1->actions(), (QList<QAction*>{form.Homepage1, form.About1}));
    QCOMPARE(form.PopupMenu1->actions(),
             (QList<QAction*>{form.Copy1, form.ViewURL1, form.htmlAct, form.txtAct}));
    QCOMPARE(form.htmlAct->text(), QStringLiteral("Export result to HTML"));
    QCOMPARE(form.txtAct->text(), QStringLiteral("Export result to TXT"));
    QCOMPARE(form.ViewURL1->text(), QStringLiteral("Visit URL"));
    QVERIFY(form.CurrentRun() == nullptr);
  }

  void blankUrlGivesTheErrorBoxAndStartsNothing_data() {
    QTest::addColumn<QString>("url");
    QTest::newRow("empty") << QString();
    QTest::newRow("blanks") << QStringLiteral("   ");
    QTest::newRow("tabs and controls") << QStringLiteral("\t \t\r\n\x01");
  }
  void blankUrlGivesTheErrorBoxAndStartsNothing() {
    QFETCH(QString, url);
    QuietForm w(&RecordingRun);
    w.form.show();
    QVERIFY(QTest::qWaitForWindowActive(&w.form));
    w.form.Button1->setFocus();
    seenUrl = "untouched";
    w.Start(url);
    QCOMPARE(w.errors.titles, QStringList{QStringLiteral("Error")});
    QCOMPARE(w.errors.texts, QStringList{QStringLiteral("You MUST input URL to start!")});
    QCOMPARE(w.form.Button1->text(), QStringLiteral("Start"));
    QVERIFY(w.form.CurrentRun() == nullptr);
    QTest::qWait(20);
    QCOMPARE(seenUrl, std::string("untouched"));
    QCOMPARE(QApplication::focusWidget(), w.form.urlEdt);
  }

  void settingsAreHandedOverAsTyped() {
    QuietForm w(&RecordingRun);
    w.form.CheckBox1->setChecked(true);
    w.Start(QStringLiteral(" http://h\u00e9.example/"));
    QVERIFY(WaitIdle(w.form));
    QCOMPARE(seenUrl, std::string(" http://h\xc3\xa9.example/"));
    QVERIFY(seenDeeply);
    QVERIFY(w.errors.texts.isEmpty());
  }

  // A URL longer than a line edit keeps by default (32,767 characters), pasted into the
  // field, reaches the run whole.
  void aPastedUrlOfAnyLengthReachesTheRunWhole() {
    QuietForm w(&RecordingRun);
    const QString url =
        QStringLiteral("http://long.example/?q=") + QString(40000, QLatin1Char('a')) + "&end=1";
    QGuiApplication::clipboard()->setText(url);
    w.form.urlEdt->clear();
    w.form.urlEdt->paste();
    QCOMPARE(w.form.urlEdt->text().size(), url.size());
    w.form.Button1->click();
    QVERIFY(WaitIdle(w.form));
    QCOMPARE(seenUrl, url.toStdString());
  }

  // A row's tooltip shows at most the first 300 characters of its URL, in lines of 100,
  // and an ellipsis where it is cut: the whole URL of 40,000 characters made a tooltip
  // window 32,767 pixels wide. It shows the URL's characters, markup included, as they
  // are, in the tooltip window itself.
  void aLongUrlsTooltipShowsItsStartInAWindowTheScreenHolds() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QString url = QStringLiteral("http://long.example/?q=<font color=#ffffdc>hidden</font>") +
                        QString(40000, QLatin1Char('a'));
    TUrlProcess page(url.toStdString(), nullptr, nullptr, false);
    const QModelIndex index = form.tree->IndexOf(FindOrAddProcessNode(form.tree, &page));
    const QString expected = url.mid(0, 100) + QLatin1Char('\n') + url.mid(100, 100) +
                             QLatin1Char('\n') + url.mid(200, 100) + QChar(0x2026);
    QCOMPARE(AsTooltipShows(form.tree->data(index, Qt::ToolTipRole).toString()), expected);
    QCOMPARE(form.tree->data(index, Qt::DisplayRole).toString(), url);
    // A short one is shown whole.
    TUrlProcess shortPage("http://s.example/", nullptr, nullptr, false);
    const QModelIndex shortIndex = form.tree->IndexOf(FindOrAddProcessNode(form.tree, &shortPage));
    QCOMPARE(AsTooltipShows(form.tree->data(shortIndex, Qt::ToolTipRole).toString()),
             QStringLiteral("http://s.example/"));

    const QPoint at = form.vst->visualRect(index).center();
    QHelpEvent help(QEvent::ToolTip, at, form.vst->viewport()->mapToGlobal(at));
    QApplication::sendEvent(form.vst->viewport(), &help);
    QLabel* tip = nullptr;
    QTRY_VERIFY((tip = [] {
                  for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->inherits("QTipLabel") && w->isVisible()) return qobject_cast<QLabel*>(w);
                  return static_cast<QLabel*>(nullptr);
                }()) != nullptr);
    qInfo("tooltip %d x %d", tip->width(), tip->height());
    QVERIFY(tip->width() < form.screen()->geometry().width());
    QCOMPARE(tip->textFormat(), Qt::AutoText);
    QCOMPARE(AsTooltipShows(tip->text()), expected);
    QToolTip::hideText();
  }

  // Every column moves by dragging its header: the URL column out of the first place,
  // and another column into it.
  void everyColumnMovesByDraggingItsHeader() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QHeaderView* header = form.vst->header();
    auto drag = [header](int logical, int x) {
      const int y = header->height() / 2;
      const QPoint from(header->sectionViewportPosition(logical) + 20, y);
      auto send = [header](QEvent::Type type, QPoint at, Qt::MouseButton button,
                           Qt::MouseButtons held) {
        QMouseEvent event(type, at, header->viewport()->mapToGlobal(at), button, held,
                          Qt::NoModifier);
        QApplication::sendEvent(header->viewport(), &event);
      };
      send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
      const int steps = 10;
      for (int i = 1; i <= steps; ++i) {
        send(QEvent::MouseMove, QPoint(from.x() + (x - from.x()) * i / steps, y), Qt::NoButton,
             Qt::LeftButton);
      }
      send(QEvent::MouseButtonRelease, QPoint(x, y), Qt::LeftButton, Qt::NoButton);
    };
    // The URL header dropped on the right half of "Malware?".
    drag(colUrl, header->sectionViewportPosition(colMalware) + header->sectionSize(colMalware) - 5);
    QCOMPARE(header->visualIndex(colUrl), 2);
    QCOMPARE(header->logicalIndex(0), int(colType));
    // "Info" dropped on the left half of the first column.
    drag(colInfo, header->sectionViewportPosition(header->logicalIndex(0)) + 5);
    QCOMPARE(header->visualIndex(colInfo), 0);
    QCOMPARE(header->visualIndex(colUrl), 3);
  }

  void runFillsTheTreeAndEndsAtStart() {
    QuietForm w(&ScriptedRun);
    const QString url = QStringLiteral("file:///fixtures/page.html");
    w.Start(url);
    QCOMPARE(w.form.Button1->text(), QStringLiteral("Stop"));
    QVERIFY(WaitIdle(w.form));
    QCOMPARE(w.form.Button1->text(), QStringLiteral("Start"));

    TResultTree* tree = w.form.tree;
    QCOMPARE(tree->ChildrenOf(nullptr).size(), size_t(1));
    const ResultNode* page = tree->FirstRow();
    QCOMPARE(page->children.size(), size_t(2));
    const ResultNode* script = page->children[0].get();
    const ResultNode* backdoor = page->children[1].get();
    struct Row {
      const ResultNode* node;
      QString url, type, state, info;
    };
    const Row rows[] = {
        {page, url, "html", "ok", ""},
        {script, url + "/s.js", "script", "malice",
         "Identifier:Evil Meta:https://ref.example/?a=1&b=2 "},
        {backdoor, "http://hidden.example/", "backdoor", "", ""},
    };
    for (const Row& r : rows) {
      QCOMPARE(Cell(w.form, r.node, colUrl), r.url);
      QCOMPARE(Cell(w.form, r.node, colType), r.type);
      QCOMPARE(Cell(w.form, r.node, colMalware), r.state);
      QCOMPARE(Cell(w.form, r.node, colInfo), r.info);
    }
    QVERIFY(!tree->RowColour(*page).has_value());
    QCOMPARE(tree->RowColour(*script).value(), QColor(252, 160, 69));
    QCOMPARE(tree->RowColour(*backdoor).value(), QColor(255, 0, 0));
    QVERIFY(w.form.vst->isExpanded(tree->IndexOf(page)));

    // A row's colour fills it from its left edge, the indentation strip included.
    w.form.show();
    const QImage painted = w.form.vst->viewport()->grab().toImage();
    for (const Row& r : rows) {
      const int y = w.form.vst->visualRect(tree->IndexOf(r.node)).center().y();
      const QColor left = painted.pixelColor(1, y);
      if (auto colour = tree->RowColour(*r.node))
        QCOMPARE(left, *colour);
      else
        QVERIFY(left != QColor(252, 160, 69) && left != QColor(255, 0, 0));
    }
  }

  void stopEndsTheRunAtOnceAndDropsLaterNotifications() {
    QuietForm w(&BlockingRun);
    int stoppedBefore = blockingRunsStopped;
    w.Start(QStringLiteral("http://127.0.0.1:1/slow"));
    QVERIFY(QTest::qWaitFor(
        [&] { return !w.form.tree->IsEmpty() && w.form.tree->ContentOf(*w.form.tree->FirstRow()); },
        5000));
    w.form.vst->setCurrentIndex(w.form.tree->IndexOf(w.form.tree->FirstRow()));
    w.form.Button1->click();
    // Back at "Start" as the click returns.
    QCOMPARE(w.form.Button1->text(), QStringLiteral("Start"));
    QCOMPARE(w.form.ActiveRun(), 0);
    // What the page handed over shows, in the focused row's memo and on the next click.
    QCOMPARE(w.form.Memo1->toPlainText(), QString::fromLatin1(kFetchedBeforeStop));
    w.form.vst->setCurrentIndex(QModelIndex());
    w.form.vst->setCurrentIndex(w.form.tree->IndexOf(w.form.tree->FirstRow()));
    QCOMPARE(w.form.Memo1->toPlainText(), QString::fromLatin1(kFetchedBeforeStop));
    QVERIFY(QTest::qWaitFor([&] { return w.form.FinishingRuns() == 0; }, 5000));
    QCOMPARE(int(blockingRunsStopped), stoppedBefore + 1);
    QTest::qWait(50);  // let anything the worker queued arrive
    const ResultNode* page = w.form.tree->FirstRow();
    QVERIFY(page != nullptr);
    QVERIFY(page->children.empty());
    QVERIFY(page->info.isEmpty());
    QCOMPARE(Cell(w.form, page, colMalware), QStringLiteral("stopped"));
    QCOMPARE(w.form.Button1->text(), QStringLiteral("Start"));
    QTemporaryDir dir;
    w.saveName = dir.filePath(QStringLiteral("stopped.txt"));
    w.form.txtAct->trigger();
    QFile report(w.saveName);
    QVERIFY(report.open(QIODevice::ReadOnly));
    QVERIFY(report.readAll().endsWith("\r\n[html] http://127.0.0.1:1/slow(stopped)\r\n"));
    // The next run's rows are its own.
    w.form.runBody = &ScriptedRun;
    w.Start(QStringLiteral("http://127.0.0.1:1/next"));
    QVERIFY(WaitIdle(w.form));
    QCOMPARE(Cell(w.form, w.form.tree->FirstRow(), colMalware), QStringLiteral("ok"));
    QVERIFY(!w.form.tree->IsStopped());
  }

  void twoRunsInARowEachStartClean() {
    QuietForm w(&ScriptedRun);
    w.Start(QStringLiteral("file:///first.html"));
    QVERIFY(WaitIdle(w.form));
    w.Start(QStringLiteral("file:///second.html"));
    QVERIFY(WaitIdle(w.form));
    QCOMPARE(w.form.tree->ChildrenOf(nullptr).size(), size_t(1));
    QCOMPARE(w.form.tree->FirstRow()->url, QStringLiteral("file:///second.html"));
    QCOMPARE(w.form.tree->FirstRow()->children.size(), size_t(2));
    QVERIFY(w.form.CurrentRun()->list->Find("file:///first.html") == nullptr);
    QVERIFY(w.form.CurrentRun()->list->Find("file:///second.html") != nullptr);
  }

  // A run held inside the engine (a call that no interrupt check reaches): Stop gives
  // "Start" back as it returns and lets the run go; the run keeps what it uses until its
  // call returns, its rows stay as they were at the click, and nothing it raises later
  // reaches the window.
  void stopLetsARunHeldInTheEngineGo() {
    QuietForm w(&HeldRun);
    HeldEngineScope held;
    const int endedBefore = heldRunsEnded;
    const QString url = QStringLiteral("http://held.example/");
    w.Start(url);
    QVERIFY(QTest::qWaitFor(
        [&] { return !w.form.tree->IsEmpty() && w.form.tree->ContentOf(*w.form.tree->FirstRow()); },
        5000));
    const TAnalysisRun* stopped = w.form.CurrentRun();
    w.form.vst->setCurrentIndex(w.form.tree->IndexOf(w.form.tree->FirstRow()));
    w.form.Button1->click();
    QCOMPARE(w.form.Button1->text(), QStringLiteral("Start"));
    QVERIFY(w.form.Button1->isEnabled());
    QCOMPARE(w.form.ActiveRun(), 0);
    QCOMPARE(w.form.FinishingRuns(), 1);
    QVERIFY(w.form.CurrentRun() == stopped);  // its rows, and the processes they show

    heldEngine.Release(url.toStdString());
    QVERIFY(QTest::qWaitFor([&] { return w.form.FinishingRuns() == 0; }, 5000));
    QCOMPARE(int(heldRunsEnded), endedBefore + 1);
    QTest::qWait(50);  // let anything the worker queued arrive
    const ResultNode* page = w.form.tree->FirstRow();
    QVERIFY(page != nullptr);
    QVERIFY(page->children.empty());
    QVERIFY(page->info.isEmpty());
    QCOMPARE(Cell(w.form, page, colMalware), QStringLiteral("stopped"));
    QCOMPARE(w.form.Memo1->toPlainText(), QString::fromLatin1(kHeldContent));
    QCOMPARE(w.form.Button1->text(), QStringLiteral("Start"));
    QVERIFY(w.form.CurrentRun() == stopped);
  }

  // "Start" while stopped runs are still held in the engine begins at once, on a run of
  // its own, up to two held runs; at the bound it is taken (the button
  // shows "Stop") and begins when one held run ends, the tooltip saying why
  // meanwhile; "Stop" while it waits drops it.
  void startWhileStoppedRunsFinishBeginsAtOnceUpToTheBound() {
    QuietForm w(&HeldRun);
    HeldEngineScope held;
    const QString urls[] = {QStringLiteral("http://a.example/"), QStringLiteral("http://b.example/"),
                            QStringLiteral("http://c.example/"), QStringLiteral("http://d.example/")};
    auto rowShown = [&](const QString& url) {
      return QTest::qWaitFor(
          [&] { return !w.form.tree->IsEmpty() && w.form.tree->FirstRow()->url == url; }, 5000);
    };
    for (int i = 0; i < 2; ++i) {
      w.Start(urls[i]);
      QCOMPARE(w.form.Button1->text(), QStringLiteral("Stop"));
      QVERIFY(w.form.ActiveRun() != 0);
      QVERIFY(rowShown(urls[i]));
      w.form.Button1->click();
      QCOMPARE(w.form.FinishingRuns(), i + 1);
    }
    const QString waitingTip = QStringLiteral(
        "Waiting: 2 stopped runs are still inside the script engine; this run starts as soon "
        "as one of them ends.");

    // At the bound: taken, shown as running, begun by nothing yet.
    w.Start(urls[2]);
    QCOMPARE(w.form.Button1->text(), QStringLiteral("Stop"));
    QVERIFY(w.form.Button1->isEnabled());
    QVERIFY(w.form.IsStartWaiting());
    QCOMPARE(w.form.ActiveRun(), 0);
    QVERIFY(w.form.tree->IsEmpty());
    QCOMPARE(w.form.Button1->toolTip(), waitingTip);
    // Stop drops the waiting run.
    w.form.Button1->click();
    QCOMPARE(w.form.Button1->text(), QStringLiteral("Start"));
    QVERIFY(!w.form.IsStartWaiting());
    QVERIFY(w.form.Button1->toolTip().isEmpty());

    // Taken again; the oldest held run ends, and the waiting one begins.
    w.Start(urls[3]);
    QVERIFY(w.form.IsStartWaiting());
    QCOMPARE(w.form.Button1->toolTip(), waitingTip);
    heldEngine.Release(urls[0].toStdString());
    QVERIFY(QTest::qWaitFor([&] { return !w.form.IsStartWaiting(); }, 5000));
    QVERIFY(w.form.ActiveRun() != 0);
    QVERIFY(w.form.Button1->toolTip().isEmpty());
    QVERIFY(rowShown(urls[3]));
    QCOMPARE(w.form.FinishingRuns(), 1);
    QCOMPARE(w.form.tree->ChildrenOf(nullptr).size(), size_t(1));
    // The dropped run never began.
    QCOMPARE(w.form.CurrentRun()->url, urls[3].toStdString());
    QCOMPARE(w.form.CurrentRun()->number, w.form.ActiveRun());

    heldEngine.ReleaseAll();
    QVERIFY(WaitIdle(w.form));
    QVERIFY(QTest::qWaitFor([&] { return w.form.FinishingRuns() == 0; }, 5000));
    QCOMPARE(Cell(w.form, w.form.tree->FirstRow(), colMalware), QStringLiteral("malice"));
  }

  // After the window's loop: the runs are ended and waited for up to the grace, and a
  // run held in the engine past it is reported, not waited out.
  void endRunsWaitsNoLongerThanItsGrace() {
    QuietForm w(&HeldRun);
    HeldEngineScope held;
    w.Start(QStringLiteral("http://held.example/"));
    QVERIFY(QTest::qWaitFor([&] { return !w.form.tree->IsEmpty(); }, 5000));
    w.form.Button1->click();
    w.form.runBody = &BlockingRun;
    w.Start(QStringLiteral("http://127.0.0.1:1/slow"));
    QVERIFY(QTest::qWaitFor([&] { return w.form.tree->FirstRow() != nullptr &&
                                         w.form.tree->FirstRow()->url.endsWith("slow"); },
                            5000));
    QVERIFY(!w.form.EndRuns(std::chrono::milliseconds(50)));
    heldEngine.ReleaseAll();
    QVERIFY(w.form.EndRuns(std::chrono::seconds(30)));
  }

  void aStoppedRunIsFollowedByAFullOne() {
    QuietForm w(&BlockingRun);
    w.Start(QStringLiteral("http://127.0.0.1:1/slow"));
    QVERIFY(QTest::qWaitFor([&] { return !w.form.tree->IsEmpty(); }, 5000));
    w.form.Button1->click();
    w.form.runBody = &ScriptedRun;
    w.Start(QStringLiteral("file:///next.html"));
    QVERIFY(WaitIdle(w.form));
    QCOMPARE(w.form.tree->FirstRow()->url, QStringLiteral("file:///next.html"));
    QCOMPARE(w.form.tree->FirstRow()->children.size(), size_t(2));
  }

  void anExceptionInTheRunEndsItWithItsRows() {
    QuietForm w(&ThrowingRun);
    w.Start(QStringLiteral("file:///broken.html"));
    QVERIFY(WaitIdle(w.form));
    QCOMPARE(w.form.Button1->text(), QStringLiteral("Start"));
    QCOMPARE(w.form.tree->ChildrenOf(nullptr).size(), size_t(1));
    QCOMPARE(Cell(w.form, w.form.tree->FirstRow(), colMalware), QStringLiteral("working"));
    QVERIFY(w.errors.texts.isEmpty());
    // The next run starts as usual.
    w.form.runBody = &ScriptedRun;
    w.Start(QStringLiteral("file:///next.html"));
    QVERIFY(WaitIdle(w.form));
    QCOMPARE(w.form.tree->FirstRow()->url, QStringLiteral("file:///next.html"));
  }

  // A Stop that comes before the worker has wired its processor still reaches it.
  void aRunInterruptedBeforeItsHookIsStoppedAtOnce() {
    TForm1 form;
    hookRanAtInstall = false;
    {
      TAnalysisRun run(&form, 1, "file:///early.html", false);
      run.Interrupt();
      QVERIFY(run.IsInterrupted());
      QCOMPARE(run.Start(&HookCheckingRun), 0);
    }  // waits for the worker
    QVERIFY(hookRanAtInstall);
    // Nothing of the run reaches a window that has no run going.
    QTest::qWait(20);
    QVERIFY(form.tree->IsEmpty());
    QCOMPARE(form.Button1->text(), QStringLiteral("Start"));
  }

  void closingDuringARunStopsTheWorkerFirst() {
    int stoppedBefore = blockingRunsStopped;
    {
      auto* w = new QuietForm(&BlockingRun);
      w->form.show();
      w->Start(QStringLiteral("http://127.0.0.1:1/slow"));
      QVERIFY(QTest::qWaitFor([&] { return !w->form.tree->IsEmpty(); }, 5000));
      w->form.Exit1Click();
      QVERIFY(!w->form.isVisible());
      delete w;
    }
    QCOMPARE(int(blockingRunsStopped), stoppedBefore + 1);
    QTest::qWait(20);  // nothing queued for the gone window may run
  }

  void exportsWriteTheTreeByteForByte() {
    QuietForm w(&ScriptedRun);
    w.Start(QStringLiteral("file:///fixtures/page.html"));
    QVERIFY(WaitIdle(w.form));
    QTemporaryDir dir;
    struct Case {
      QAction* action;
      const char* expected;
    } cases[] = {{w.form.htmlAct, "run_report_expected.html"},
                 {w.form.txtAct, "run_report_expected.txt"}};
    for (const Case& c : cases) {
      w.saveName = dir.filePath(QStringLiteral("report"));
      c.action->trigger();
      QFile file(w.saveName);
      QVERIFY(file.open(QIODevice::ReadOnly));
      QByteArray expected = ReadFixture(c.expected);
      QVERIFY(!expected.isEmpty());
      QCOMPARE(file.readAll(), expected);
    }
    // Both went to the same name: the second asked before it replaced the first.
    QCOMPARE(w.askedToReplace, QStringList{dir.filePath(QStringLiteral("report"))});
    // Cancelled: nothing is written.
    w.saveName.clear();
    QFile::remove(dir.filePath(QStringLiteral("report")));
    w.form.txtAct->trigger();
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("report"))));
    // Unwritable: a clear message, the window goes on.
    w.saveName = dir.filePath(QStringLiteral("no/such/dir/report.txt"));
    w.form.txtAct->trigger();
    QCOMPARE(w.errors.titles.size(), 1);
  }

  void detailsMemoFormatsShortTextsOnly() {
    QuietForm w(nullptr);
    int formatted = 0;
    bool throwing = false;
    int answer = 0;
    w.form.formatCode = [&](std::string& text) {
      ++formatted;
      if (throwing) throw std::runtime_error("formatter broke");
      if (answer == 0) text = "formatted:" + text;
      return answer;
    };
    TUrlProcess page("http://p.example/", nullptr, nullptr, false);
    ResultNode* row = FindOrAddProcessNode(w.form.tree, &page);
    ResultNode* backdoor = AddBackdoorNode(w.form.tree, row, QStringLiteral("http://b.example/"));
    auto show = [&](const std::string& content) {
      w.form.tree->ApplySync({{&page, usOk, std::make_shared<const std::string>(content)}});
      w.form.vst->setCurrentIndex(QModelIndex());
      w.form.vst->setCurrentIndex(w.form.tree->IndexOf(row));
      return w.form.Memo1->toPlainText();
    };
    const std::string short4095(4095, 'a'), long4096(4096, 'a');
    QCOMPARE(show("<p>\xc3\xa9</p>"), QStringLiteral("formatted:<p>\u00e9</p>"));
    QCOMPARE(show(short4095), QStringLiteral("formatted:") + QString(4095, QLatin1Char('a')));
    formatted = 0;
    QCOMPARE(show(long4096), QString(4096, QLatin1Char('a')));
    QCOMPARE(formatted, 0);
    answer = -3;
    QCOMPARE(show("x = 1"), QStringLiteral("x = 1"));
    answer = 0;
    throwing = true;
    QCOMPARE(show("y = 2"), QStringLiteral("y = 2"));
    throwing = false;
    QCOMPARE(show(std::string("ab\0cd", 5)), QStringLiteral("formatted:ab"));
    QCOMPARE(show("a\r\r\nb\r\nc\rd\ne"), QStringLiteral("formatted:a\nb\nc\nd\ne"));
    // A backdoor row, or no focused row, empties the memo.
    w.form.vst->setCurrentIndex(w.form.tree->IndexOf(backdoor));
    QVERIFY(w.form.Memo1->toPlainText().isEmpty());
    show("z");
    w.form.vst->setCurrentIndex(QModelIndex());
    QVERIFY(w.form.Memo1->toPlainText().isEmpty());
  }

  void contextMenuEnablesByRowsAndFocus() {
    QuietForm w(&ScriptedRun);
    w.form.PopupMenu1Popup();
    QVERIFY(!w.form.htmlAct->isEnabled() && !w.form.txtAct->isEnabled());
    QVERIFY(!w.form.Copy1->isEnabled() && !w.form.ViewURL1->isEnabled());
    w.Start(QStringLiteral("http://a.example/?q=1&r=<2>"));
    QVERIFY(WaitIdle(w.form));
    w.form.PopupMenu1Popup();
    QVERIFY(w.form.htmlAct->isEnabled() && w.form.txtAct->isEnabled());
    QVERIFY(!w.form.Copy1->isEnabled());
    // A right click focuses the row under the mouse before the menu opens.
    w.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    const QModelIndex script = w.form.tree->IndexOf(w.form.tree->FirstRow()->children[0].get());
    QTest::mouseClick(w.form.vst->viewport(), Qt::RightButton, {},
                      w.form.vst->visualRect(script).center());
    QCOMPARE(w.form.vst->currentIndex().internalPointer(), script.internalPointer());
    const QPoint at = w.form.vst->visualRect(script).center();
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at,
                                w.form.vst->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(w.form.vst->viewport(), &menuEvent);
    QTRY_VERIFY(w.form.PopupMenu1->isVisible());
    QVERIFY(w.form.Copy1->isEnabled() && w.form.ViewURL1->isEnabled());
    w.form.PopupMenu1->close();
  }

  // The exports are offered exactly when the tree has rows, in the File menu as in the
  // context menu, whichever opened last: on a fresh start, after runs, and after a run
  // that left the tree empty.
  void exportsAreOfferedExactlyWhenTheTreeHasRows() {
    QuietForm w(&ScriptedRun);
    w.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    const QString offered = QStringLiteral("offered"), greyed = QStringLiteral("greyed");
    // What the menu shows of the exports once opened the way a user opens it.
    auto exportsIn = [&](QMenu* menu) -> QString {
      if (menu == w.form.File1) {
        const QRect title = w.form.MainMenu1->actionGeometry(w.form.File1->menuAction());
        QTest::mouseClick(w.form.MainMenu1, Qt::LeftButton, {}, title.center());
      } else {
        const QPoint at(5, w.form.vst->viewport()->height() - 5);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at,
                                w.form.vst->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(w.form.vst->viewport(), &event);
      }
      if (!QTest::qWaitFor([menu] { return menu->isVisible(); }, 5000))
        return QStringLiteral("not shown");
      const bool html = w.form.htmlAct->isEnabled(), txt = w.form.txtAct->isEnabled();
      menu->close();
      if (!QTest::qWaitFor([menu] { return !menu->isVisible(); }, 5000))
        return QStringLiteral("not closed");
      if (html != txt) return QStringLiteral("mixed");
      return html ? offered : greyed;
    };
    QMenu* const menus[] = {w.form.File1, w.form.PopupMenu1};

    for (QMenu* menu : menus) QCOMPARE(exportsIn(menu), greyed);
    for (QMenu* first : menus) {
      // The context menu opened on the empty tree, then a run: both menus offer them.
      QCOMPARE(exportsIn(w.form.PopupMenu1), greyed);
      w.form.runBody = &ScriptedRun;
      w.Start(QStringLiteral("http://a.example/"));
      QVERIFY(WaitIdle(w.form));
      QVERIFY(w.form.htmlAct->isEnabled() && w.form.txtAct->isEnabled());
      QCOMPARE(exportsIn(first), offered);
      for (QMenu* menu : menus) QCOMPARE(exportsIn(menu), offered);
      // A run that makes no row clears the tree: neither menu offers them.
      w.form.runBody = &RecordingRun;
      w.Start(QStringLiteral("http://b.example/"));
      QVERIFY(WaitIdle(w.form));
      QVERIFY(w.form.tree->IsEmpty());
      QVERIFY(!w.form.htmlAct->isEnabled() && !w.form.txtAct->isEnabled());
      QCOMPARE(exportsIn(first), greyed);
      for (QMenu* menu : menus) QCOMPARE(exportsIn(menu), greyed);
    }
  }

  void copyVisitAndHomepage() {
    QuietForm w(&ScriptedRun);
    w.form.Copy1Click();  // no focused row: nothing happens
    w.form.ViewURL1Click();
    QVERIFY(w.opened.isEmpty());
    w.Start(QStringLiteral("http://a.example/\u00fc?x=1"));
    QVERIFY(WaitIdle(w.form));
    const ResultNode* backdoor = w.form.tree->FirstRow()->children[1].get();
    w.form.vst->setCurrentIndex(w.form.tree->IndexOf(w.form.tree->FirstRow()));
    w.form.Copy1Click();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("http://a.example/\u00fc?x=1"));
    w.form.vst->setCurrentIndex(w.form.tree->IndexOf(backdoor));
    w.form.ViewURL1Click();
    w.form.Homepage1Click();
    QCOMPARE(w.opened, (QList<QUrl>{QUrl(QStringLiteral("http://hidden.example/")),
                                    QUrl(QStringLiteral("http://kestrelia.example.org/"))}));
  }

  // Exporting over an existing file asks first; "No" leaves the file as it was, and a
  // new name is written without a question.
  void exportAsksBeforeItReplacesAFile() {
    QuietForm w(&ScriptedRun);
    w.Start(QStringLiteral("http://a.example/"));
    QVERIFY(WaitIdle(w.form));
    QTemporaryDir dir;
    w.saveName = dir.filePath(QStringLiteral("kept.html"));
    {
      QFile existing(w.saveName);
      QVERIFY(existing.open(QIODevice::WriteOnly));
      existing.write("analyst's notes");
    }
    w.replace = false;
    w.form.htmlAct->trigger();
    QCOMPARE(w.askedToReplace, QStringList{w.saveName});
    QFile kept(w.saveName);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("analyst's notes"));
    kept.close();
    QVERIFY(w.errors.texts.isEmpty());

    w.replace = true;
    w.form.htmlAct->trigger();
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QVERIFY(kept.readAll().startsWith("<meta charset=\"utf-8\">\r\n<h3>"));
    kept.close();

    w.askedToReplace.clear();
    w.saveName = dir.filePath(QStringLiteral("new.txt"));
    w.form.txtAct->trigger();
    QVERIFY(QFile::exists(w.saveName));
    QVERIFY(w.askedToReplace.isEmpty());
  }

  // A page chooses its URLs, and a browser never lets a web page open a local file or
  // hand an address to another program: "Visit URL" opens only http and https
  // addresses. For any other row it is disabled, and its tooltip says why.
  void visitUrlOpensOnlyWebAddresses() {
    QuietForm w(nullptr);
    QVERIFY(w.form.PopupMenu1->toolTipsVisible());
    const struct {
      const char* url;
      bool opened;
    } cases[] = {
        {"http://a.example/x?y=1", true},
        {"HTTPS://a.example:8443/", true},
        {"http://127.0.0.1:1/invoice\xe2\x80\xae" "fdp.exe", true},
        {"file:///home/u/evil.desktop", false},
        {"FILE:///etc/passwd", false},
        {"smb://198.51.100.7/share/doc.lnk", false},
        {"javascript:alert(1)", false},
        {"data:text/html,<script>x</script>", false},
        {"ftp://a.example/f", false},
        {"ms-settings:privacy", false},
        {"http:evil.desktop", false},
        {"/relative/path", false},
        {"", false},
    };
    TUrlProcess top{"http://top.example/", nullptr, nullptr, false};
    ResultNode* topRow = FindOrAddProcessNode(w.form.tree, &top);
    for (const auto& c : cases) {
      ResultNode* row = AddBackdoorNode(w.form.tree, topRow, QString::fromUtf8(c.url));
      w.form.vst->setCurrentIndex(w.form.tree->IndexOf(row));
      w.form.PopupMenu1Popup();
      QVERIFY2(w.form.ViewURL1->isEnabled() == c.opened, c.url);
      QVERIFY2(w.form.Copy1->isEnabled(), c.url);
      if (c.opened) {
        QVERIFY2(w.form.ViewURL1->toolTip() == w.form.ViewURL1->text(), c.url);
      } else {
        QVERIFY2(w.form.ViewURL1->toolTip().contains(QStringLiteral("only http and https")),
                 c.url);
      }
      w.opened.clear();
      w.form.ViewURL1Click();
      QCOMPARE(w.opened.size(), c.opened ? 1 : 0);
      if (c.opened) QCOMPARE(w.opened[0], QUrl(QString::fromUtf8(c.url)));
    }
    // Without a focused row it is disabled and says nothing.
    w.form.vst->setCurrentIndex(QModelIndex());
    QVERIFY(!w.form.ViewURL1->isEnabled());
    QCOMPARE(w.form.ViewURL1->toolTip(), w.form.ViewURL1->text());
  }

  // What a row shows is what "Copy" puts on the clipboard: a right-to-left override would
  // reorder the text wherever it is pasted.
  void copyTakesTheUrlAsTheRowShowsIt() {
    QuietForm w(nullptr);
    TUrlProcess page{"http://127.0.0.1:1/invoice\xe2\x80\xae" "fdp.exe", nullptr, nullptr, false};
    ResultNode* row = FindOrAddProcessNode(w.form.tree, &page);
    w.form.vst->setCurrentIndex(w.form.tree->IndexOf(row));
    w.form.Copy1Click();
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("http://127.0.0.1:1/invoice%E2%80%AEfdp.exe"));
  }

  void aboutBoxShowsModallyWithItsCredits() {
    TForm1 form;
    TAboutBox box(&form);
    AboutBox = &box;
    bool shown = false;
    QTimer::singleShot(0, &box, [&] {
      shown = box.isVisible();
      box.OKButton->click();
    });
    form.About1Click();
    AboutBox = nullptr;
    QVERIFY(shown);
    QCOMPARE(box.result(), int(QDialog::Accepted));
    QCOMPARE(box.windowTitle(), QStringLiteral("About"));
    // One name for the program: the about box names it as the window's caption does.
    QCOMPARE(box.ProductName->text(), QStringLiteral("ORVAK Malware Detector"));
    QCOMPARE(box.ProductName->text(), form.windowTitle());
    QCOMPARE(box.Version->text(), QStringLiteral("v1.0"));
    QStringList lines = box.Comments->text().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QStringLiteral("Thanks to :"));
    for (int i = 1; i < 4; ++i) QVERIFY(lines[i].startsWith(QStringLiteral("    - ")));
    QVERIFY(box.OKButton->isDefault());
    QCOMPARE(box.ProgramIcon->pixmap().size(), QSize(70, 58));
    // A fixed dialog: a title and a close button, no minimising, maximising or resizing.
    const Qt::WindowFlags flags = box.windowFlags();
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QCOMPARE(box.minimumSize(), box.maximumSize());
  }
};

APP_TEST(TestMainForm);
#include "main_form_test.moc"
