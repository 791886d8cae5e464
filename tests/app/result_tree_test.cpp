// The result tree's rows, cells and colours, and both reports, without a window.
#include "result_tree.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "app_test_registry.h"
#include "result_report.h"
#include "rule_info.h"
#include "tooltip_shown.h"

namespace {

QByteArray ReadFixture(const char* name) {
  QFile file(QStringLiteral(KESTRELIA_FIXTURES_DIR "/app/") + QString::fromLatin1(name));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// The processes of one imaginary run, with the states the window last heard of.
struct SampleRun {
  TUrlProcess page{"http://a.example/page?x=1&y=<2>", nullptr, nullptr, false};
  TUrlProcess script{"http://a.example/s.js", &page, nullptr, true};
  TUrlProcess frame{"http://a.example/frame-\xc3\xbc.html", &page, nullptr, false};
  TUrlProcess unknown{"http://a.example/u.js", &page, nullptr, true};
  TResultTree tree;

  SampleRun() {
    // The script's row is asked for first: its page's row is made on the way.
    FindOrAddProcessNode(&tree, &script)->info = QStringLiteral("Identifier:Evil Meta:\"q&a\" ");
    AddBackdoorNode(&tree, FindOrAddProcessNode(&tree, &script),
                    QStringLiteral("http://b.example/x"));
    FindOrAddProcessNode(&tree, &frame);
    FindOrAddProcessNode(&tree, &unknown);
    auto orphan = std::make_unique<ResultNode>();
    orphan->url = QStringLiteral("orphan");
    orphan->kind = nkUnknown;
    tree.AppendRow(nullptr, std::move(orphan));
    tree.ApplySync({{&page, usOk, nullptr},
                    {&script, usMalice, nullptr},
                    {&frame, usWorking, nullptr},
                    {&unknown, usUnknown, nullptr}});
  }
};

struct Meta {
  std::string name, value;
};
struct Rule {
  std::string identifier;
  std::vector<Meta> metas;
};

}  // namespace

class TestResultTree : public QObject {
  Q_OBJECT

 private slots:
  void rowsNestUnderTheirParentsAndAreFoundByUrl() {
    SampleRun run;
    const auto& top = run.tree.ChildrenOf(nullptr);
    QCOMPARE(top.size(), size_t(2));
    ResultNode* page = top[0].get();
    QCOMPARE(page->url, QStringLiteral("http://a.example/page?x=1&y=<2>"));
    QCOMPARE(page->process, &run.page);
    QCOMPARE(page->children.size(), size_t(3));
    QCOMPARE(page->children[0]->process, &run.script);
    QCOMPARE(page->children[1]->url, QStringLiteral("http://a.example/frame-\u00fc.html"));

    // Found again, not added twice; the search is exact and per parent.
    QCOMPARE(FindOrAddProcessNode(&run.tree, &run.script), page->children[0].get());
    QCOMPARE(page->children.size(), size_t(3));
    QCOMPARE(FindChildNode(&run.tree, QStringLiteral("http://a.example/s.js"), nullptr),
             static_cast<ResultNode*>(nullptr));
    QCOMPARE(FindChildNode(&run.tree, QStringLiteral("http://a.example/S.js"), page),
             static_cast<ResultNode*>(nullptr));
    QCOMPARE(run.tree.rowCount(run.tree.IndexOf(page)), 3);
    QCOMPARE(run.tree.parent(run.tree.IndexOf(page->children[2].get())), run.tree.IndexOf(page));
  }

  void cellsShowTypeStateAndInfo() {
    SampleRun run;
    struct Case {
      const ResultNode* node;
      QString type, state, info;
    };
    const ResultNode* page = run.tree.FirstRow();
    const ResultNode* script = page->children[0].get();
    const ResultNode* backdoor = script->children[0].get();
    const Case cases[] = {
        {page, "html", "ok", ""},
        {script, "script", "malice", "Identifier:Evil Meta:\"q&a\" "},
        {backdoor, "backdoor", "", ""},
        {page->children[1].get(), "html", "working", ""},
        {page->children[2].get(), "script", "unknown", ""},
    };
    for (const Case& c : cases) {
      QCOMPARE(run.tree.CellText(*c.node, colType), c.type);
      QCOMPARE(run.tree.CellText(*c.node, colMalware), c.state);
      QCOMPARE(run.tree.CellText(*c.node, colInfo), c.info);
      QCOMPARE(run.tree.data(run.tree.IndexOf(c.node, colUrl), Qt::DisplayRole).toString(),
               c.node->url);
    }
    QCOMPARE(run.tree.headerData(colMalware, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("Malware?"));
  }

  // A page chooses its URLs, and the rule-match text quotes it: every tooltip shows their
  // characters as they are, never as markup (hidden text, a local picture, huge type),
  // on every kind of row. The URL and Info columns have one; the others have none.
  void tooltipsShowTheTextAsItIs() {
    const QString longText = QStringLiteral("http://l.example/") + QString(80, QLatin1Char('a')) +
                             QStringLiteral("<b>across</b>") + QString(200, QLatin1Char('c')) +
                             QStringLiteral("<h1>cut</h1>");
    struct Case {
      QString text, shown;
    } cases[] = {
        {QStringLiteral("t.html?<b>BOLD</b><font color=red size=7>RED</font>"), {}},
        {QStringLiteral("http://127.0.0.1:1/x<font color=#ffffdc>-hidden-part-of-the-host.example"
                        "</font>"),
         {}},
        {QStringLiteral("<img src='file:///usr/share/pixmaps/debian-logo.png'>x"), {}},
        {QStringLiteral("<img width=2400 height=1600>"), {}},
        {QStringLiteral("<h1>Big</h1> and &lt;b&gt; &amp; \"q\""), {}},
        {QStringLiteral("<!DOCTYPE html><p>a  b\tc</p>"), {}},
        {QStringLiteral("http://a.example/plain?x=1&y=2"), {}},
        // Folded in lines of 100, cut after 300: the markup is cut as characters.
        {longText, longText.mid(0, 100) + QLatin1Char('\n') + longText.mid(100, 100) +
                       QLatin1Char('\n') + longText.mid(200, 100) + QChar(0x2026)},
    };
    for (Case& c : cases) {
      if (c.shown.isEmpty()) c.shown = c.text;
      const std::string text = c.text.toStdString();
      TUrlProcess page{text, nullptr, nullptr, false};
      TUrlProcess script{text, &page, nullptr, true};
      TResultTree tree;
      ResultNode* pageRow = FindOrAddProcessNode(&tree, &page);
      ResultNode* scriptRow = FindOrAddProcessNode(&tree, &script);
      ResultNode* backdoorRow = AddBackdoorNode(&tree, pageRow, c.text);
      auto unknown = std::make_unique<ResultNode>();
      unknown->url = c.text;
      unknown->kind = nkUnknown;
      ResultNode* unknownRow = tree.AppendRow(pageRow, std::move(unknown));
      tree.ApplySync({{&page, usOk, nullptr}, {&script, usMalice, nullptr}});
      for (ResultNode* row : {pageRow, scriptRow, backdoorRow, unknownRow}) {
        row->info = c.text;
        for (int column = 0; column < colCount; ++column) {
          const QVariant tip = tree.data(tree.IndexOf(row, column), Qt::ToolTipRole);
          const QString expected = column == colUrl || column == colInfo ? c.shown : QString();
          QCOMPARE(AsTooltipShows(tip.toString()), expected);
        }
      }
    }
    // An empty Info has no tooltip.
    SampleRun run;
    QVERIFY(run.tree.data(run.tree.IndexOf(run.tree.FirstRow(), colInfo), Qt::ToolTipRole)
                .toString()
                .isEmpty());
  }

  void maliceAndBackdoorRowsAreColouredAcrossAllColumns() {
    SampleRun run;
    const ResultNode* page = run.tree.FirstRow();
    const ResultNode* script = page->children[0].get();
    const ResultNode* backdoor = script->children[0].get();
    for (int column = 0; column < colCount; ++column) {
      auto brush = [&](const ResultNode* n) {
        return run.tree.data(run.tree.IndexOf(n, column), Qt::BackgroundRole);
      };
      QCOMPARE(brush(script).value<QBrush>().color(), QColor(252, 160, 69));
      QCOMPARE(brush(backdoor).value<QBrush>().color(), QColor(255, 0, 0));
      QVERIFY(!brush(page).isValid());
    }
    // A state change reaches the row through a sync.
    run.tree.ApplySync({{&run.page, usMalice, nullptr}});
    QCOMPARE(run.tree.RowColour(*page).value(), QColor(252, 160, 69));
  }

  void syncKeepsLastContentUntilANewOneArrives() {
    SampleRun run;
    const ResultNode* page = run.tree.FirstRow();
    QVERIFY(run.tree.ContentOf(*page) == nullptr);
    run.tree.ApplySync({{&run.page, usWorking, std::make_shared<const std::string>("<p>")}});
    run.tree.ApplySync({{&run.page, usOk, nullptr}});
    QCOMPARE(*run.tree.ContentOf(*page), std::string("<p>"));
    QCOMPARE(run.tree.StateOf(*page), int(usOk));
    run.tree.Clear();
    QVERIFY(run.tree.IsEmpty());
    QVERIFY(run.tree.FirstRow() == nullptr);
  }

  void urlsLeftOutByABoundAreCountedOnTheirPageRow() {
    SampleRun run;
    const ResultNode* page = run.tree.FirstRow();
    const ResultNode* script = page->children[0].get();
    run.tree.ApplySync({{&run.page, usOk, nullptr, 3000}, {&run.script, usMalice, nullptr, 1}});
    QCOMPARE(run.tree.CellText(*page, colInfo),
             QStringLiteral("3000 more URLs left out: URL bound reached"));
    QCOMPARE(run.tree.CellText(*script, colInfo),
             QStringLiteral("Identifier:Evil Meta:\"q&a\"; 1 more URL left out: URL bound reached"));
    QVERIFY(BuildReport(run.tree, TReportKind::Txt)
                .contains("http://a.example/page?x=1&y=<2>(3000 more URLs left out: URL bound reached)"));
    // A later sync without a count is a page that left nothing out.
    run.tree.ApplySync({{&run.page, usOk, nullptr}});
    QCOMPARE(run.tree.CellText(*page, colInfo), QString());
  }

  // A row whose URL was never analysed says why, in the tree and in both reports; a
  // URL a bound cut off reads "unknown", never "ok".
  void rowsThatWereNotAnalysedSayWhy() {
    SampleRun run;
    const ResultNode* page = run.tree.FirstRow();
    const ResultNode* script = page->children[0].get();
    const ResultNode* frame = page->children[1].get();
    const ResultNode* cut = page->children[2].get();
    run.tree.ApplySync({{&run.page, usOk, nullptr, 2, QStringLiteral("analysis time bound reached")},
                        {&run.script, usMalice, nullptr, 0,
                         QStringLiteral("analysed in part: transfer cut at its time bound")},
                        {&run.frame, usOk, nullptr, 0, QStringLiteral("HTTP 404")},
                        {&run.unknown, usUnknown, nullptr, 0,
                         QStringLiteral("not analysed: URL bound reached")}});
    const struct {
      const ResultNode* row;
      const char* state;
      const char* info;
    } rows[] = {
        {page, "ok", "analysis time bound reached; 2 more URLs left out: URL bound reached"},
        {script, "malice",
         "Identifier:Evil Meta:\"q&a\"; analysed in part: transfer cut at its time bound"},
        {frame, "ok", "HTTP 404"},
        {cut, "unknown", "not analysed: URL bound reached"},
    };
    for (const auto& r : rows) {
      QCOMPARE(run.tree.CellText(*r.row, colMalware), QString::fromLatin1(r.state));
      QCOMPARE(run.tree.CellText(*r.row, colInfo), QString::fromLatin1(r.info));
    }
    const QByteArray txt = BuildReport(run.tree, TReportKind::Txt);
    QVERIFY(txt.contains("\r\n    [html] http://a.example/frame-\xc3\xbc.html(HTTP 404)\r\n"));
    QVERIFY(txt.contains(
        "\r\n    [script] http://a.example/u.js(not analysed: URL bound reached)\r\n"));
    QVERIFY(txt.contains("\r\n[html] http://a.example/page?x=1&y=<2>(analysis time bound reached; 2 "
                         "more URLs left out: URL bound reached)\r\n"));
    const QByteArray html = BuildReport(run.tree, TReportKind::Html);
    QVERIFY(html.contains("\r\n&nbsp&nbsp&nbsp&nbsp<font color=\"red\">{malware} "
                          "<bdi>http://a.example/s.js</bdi>(<bdi>Identifier:Evil "
                          "Meta:&quot;q&amp;a&quot;; analysed in part: transfer cut at its time "
                          "bound</bdi>)</font><br/>\r\n"));
    QVERIFY(html.contains("\r\n&nbsp&nbsp&nbsp&nbsp[script] <bdi>http://a.example/u.js</bdi>"
                          "(<bdi>not analysed: URL bound reached</bdi>)<br/>\r\n"));
    // The row taken up again within the bounds loses its note with its next sync.
    run.tree.ApplySync({{&run.unknown, usWorking, nullptr}});
    QCOMPARE(run.tree.CellText(*cut, colInfo), QString());
  }

  void preOrderWalkWithLevels() {
    SampleRun run;
    std::vector<int> levels;
    for (auto* n = run.tree.FirstRow(); n; n = run.tree.NextRow(n)) {
      levels.push_back(TResultTree::Level(n));
    }
    QCOMPARE(levels, (std::vector<int>{0, 1, 2, 1, 1, 0}));
  }

  void reportsAreByteExact() {
    SampleRun run;
    QByteArray html = ReadFixture("report_expected.html");
    QByteArray txt = ReadFixture("report_expected.txt");
    QVERIFY(!html.isEmpty() && !txt.isEmpty());
    QCOMPARE(BuildReport(run.tree, TReportKind::Html), html);
    QCOMPARE(BuildReport(run.tree, TReportKind::Txt), txt);
  }

  void emptyTreeGivesTheHeaderAlone() {
    TResultTree tree;
    QCOMPARE(BuildReport(tree, TReportKind::Txt),
             QByteArray("Log generated by kestrelia from http://kestrelia.example.org\r\n"));
    QCOMPARE(BuildReport(tree, TReportKind::Html),
             QByteArray("<meta charset=\"utf-8\">\r\n"
                        "<h3>Log generated by kestrelia from <a "
                        "href=\"http://kestrelia.example.org\">http://kestrelia.example.org</a>"
                        "</h3>\r\n"));
  }

  void reportFileIsReplacedAndUnwritablePathReported() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report"));  // no extension added
    QString error;
    QVERIFY(WriteReportFile(path, "a long first text", &error));
    QVERIFY(WriteReportFile(path, "short", &error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("short"));
    file.close();
    QVERIFY(!WriteReportFile(dir.filePath(QStringLiteral("missing/dir/r.txt")), "x", &error));
    QVERIFY(!error.isEmpty());

    // A file that exists but cannot take the report gives its own reason, not that of a
    // temporary file beside it.
    error.clear();
    QVERIFY(!WriteReportFile(QStringLiteral("/proc/version"), "x", &error));
    QVERIFY2(error.contains(QStringLiteral("/proc/version")), qPrintable(error));
    QVERIFY2(!error.contains(QStringLiteral("No such file")), qPrintable(error));

    // A writable file in a folder that takes no new files is still replaced.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    const bool written = WriteReportFile(path, "third", &error);
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY2(written, qPrintable(error));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("third"));
  }

  // A page chooses its URLs: a format control in one (a right-to-left override, an
  // isolate, a zero-width or invisible character, a line or paragraph separator) would
  // reorder or hide what the row shows. Each is shown percent-encoded, as a browser's
  // address bar shows it: in the cells, their tooltips and both reports; other text,
  // right-to-left letters included, is shown as it is.
  void formatControlsInPageTextAreShownPercentEncoded() {
    const struct {
      QString url, shown;
    } cases[] = {
        {QStringLiteral("http://127.0.0.1:1/invoice\u202Efdp.exe"),
         QStringLiteral("http://127.0.0.1:1/invoice%E2%80%AEfdp.exe")},
        {QStringLiteral("http://a.example/\u2067x\u2069\u200F\u061C"),
         QStringLiteral("http://a.example/%E2%81%A7x%E2%81%A9%E2%80%8F%D8%9C")},
        {QStringLiteral("http://a.example/a\u200Bb\u00ADc\uFEFF\u2060"),
         QStringLiteral("http://a.example/a%E2%80%8Bb%C2%ADc%EF%BB%BF%E2%81%A0")},
        {QStringLiteral("http://a.example/\u2028line\u2029par"),
         QStringLiteral("http://a.example/%E2%80%A8line%E2%80%A9par")},
        // A tag character lies beyond the first plane: both halves are one character.
        {QStringLiteral("http://a.example/t") + QString::fromUcs4(U"\U000E0041") +
             QStringLiteral("g"),
         QStringLiteral("http://a.example/t%F3%A0%81%81g")},
        // Control characters break a report's lines or act on a terminal; a tab does not.
        {QStringLiteral("http://a.example/x\r\n[html] y\x1b[2J\u0085\tz"),
         QStringLiteral("http://a.example/x%0D%0A[html] y%1B[2J%C2%85\tz")},
        {QStringLiteral("http://a.example/%E2%80%AE\u00fc\u05e9\u05dc\u05d5\u05dd"), {}},
    };
    for (const auto& c : cases) {
      const QString shown = c.shown.isEmpty() ? c.url : c.shown;
      QCOMPARE(ShownText(c.url), shown);
      const std::string url = c.url.toStdString();
      TUrlProcess page{url, nullptr, nullptr, false};
      TResultTree tree;
      ResultNode* row = FindOrAddProcessNode(&tree, &page);
      ResultNode* backdoor = AddBackdoorNode(&tree, row, c.url);
      tree.ApplySync({{&page, usOk, nullptr}});
      for (const ResultNode* r : {row, backdoor}) {
        QCOMPARE(tree.CellText(*r, colUrl), shown);
        QCOMPARE(AsTooltipShows(tree.data(tree.IndexOf(r, colUrl), Qt::ToolTipRole).toString()),
                 shown);
      }
      const QByteArray txt = BuildReport(tree, TReportKind::Txt);
      QVERIFY2(txt.contains("\r\n[html] " + shown.toUtf8()), txt.constData());
      const QByteArray html = BuildReport(tree, TReportKind::Html);
      QVERIFY2(html.contains("<bdi>" + shown.toHtmlEscaped().toUtf8() + "</bdi>"), html.constData());
    }
  }

  // No cell of a report can reorder another. In a text report, a URL that ends in
  // right-to-left letters would draw the "(" and a leading number of the info after it
  // into its own order ("...(3 more" shown as "3)..."): such a cell ends with a
  // left-to-right mark. An HTML report isolates every cell.
  void aReportCellOfRightToLeftTextKeepsToItself() {
    const std::string hebrew = "http://a.example/\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d";
    TUrlProcess page{hebrew, nullptr, nullptr, false};
    TUrlProcess plain{"http://a.example/plain", &page, nullptr, false};
    TResultTree tree;
    FindOrAddProcessNode(&tree, &page);
    FindOrAddProcessNode(&tree, &plain);
    tree.ApplySync({{&page, usOk, nullptr, 3}, {&plain, usOk, nullptr, 2}});
    const QByteArray txt = BuildReport(tree, TReportKind::Txt);
    QVERIFY(txt.contains("\r\n[html] " + QByteArray::fromStdString(hebrew) +
                         "\xe2\x80\x8e(3 more URLs left out: URL bound reached)\r\n"));
    // Left-to-right text gets no mark.
    QVERIFY(txt.contains(
        "\r\n    [html] http://a.example/plain(2 more URLs left out: URL bound reached)\r\n"));
    const QByteArray html = BuildReport(tree, TReportKind::Html);
    QVERIFY(html.contains("\r\n[html] <bdi>" + QByteArray::fromStdString(hebrew) +
                          "</bdi>(<bdi>3 more URLs left out: URL bound reached</bdi>)<br/>\r\n"));
  }

  // After Stop, nothing the worker does reaches the rows: those that had no verdict yet
  // say "stopped", in the tree and in both reports, until the next run clears the tree.
  void rowsOfAStoppedRunWithoutAVerdictSayStopped() {
    SampleRun run;
    const ResultNode* page = run.tree.FirstRow();
    const ResultNode* script = page->children[0].get();
    const ResultNode* backdoor = script->children[0].get();
    const ResultNode* frame = page->children[1].get();
    const ResultNode* unknown = page->children[2].get();
    QCOMPARE(run.tree.CellText(*frame, colMalware), QStringLiteral("working"));
    run.tree.ApplySync({{&run.unknown, usUnknown, nullptr, 0, QStringLiteral("HTTP 404")}});
    QSignalSpy repainted(&run.tree, &QAbstractItemModel::dataChanged);
    run.tree.MarkStopped();
    QCOMPARE(repainted.size(), 2);
    const struct {
      const ResultNode* row;
      const char* state;
    } rows[] = {{page, "ok"}, {script, "malice"}, {backdoor, ""}, {frame, "stopped"},
                {unknown, "stopped"}};
    for (const auto& r : rows) {
      QCOMPARE(run.tree.CellText(*r.row, colMalware), QString::fromLatin1(r.state));
      QCOMPARE(run.tree.IsStoppedRow(*r.row), QByteArray(r.state) == "stopped");
    }
    const QByteArray txt = BuildReport(run.tree, TReportKind::Txt);
    QVERIFY(txt.contains("\r\n    [html] http://a.example/frame-\xc3\xbc.html(stopped)\r\n"));
    QVERIFY(txt.contains("\r\n    [script] http://a.example/u.js(HTTP 404; stopped)\r\n"));
    QVERIFY(txt.contains("\r\n[html] http://a.example/page?x=1&y=<2>\r\n"));
    const QByteArray html = BuildReport(run.tree, TReportKind::Html);
    QVERIFY(html.contains("\r\n&nbsp&nbsp&nbsp&nbsp[html] <bdi>http://a.example/frame-\xc3\xbc"
                          ".html</bdi>(<bdi>stopped</bdi>)<br/>\r\n"));
    // The tree's Info keeps what it said; the state column says it was stopped.
    QCOMPARE(run.tree.CellText(*unknown, colInfo), QStringLiteral("HTTP 404"));
    run.tree.Clear();
    QVERIFY(!run.tree.IsStopped());
  }

  void ruleInfoTextKeepsOnlyRefMetas() {
    using RulePtr = std::shared_ptr<Rule>;
    struct Case {
      std::vector<RulePtr> rules;
      std::string text;
    };
    const Case cases[] = {
        {{}, ""},
        {{std::make_shared<Rule>(Rule{"A", {}})}, "Identifier:A "},
        {{std::make_shared<Rule>(Rule{"A", {{"author", "x"}, {"ref", "y"}}}),
          std::make_shared<Rule>(Rule{"B", {}})},
         "Identifier:A Meta:y Identifier:B "},
        {{std::make_shared<Rule>(Rule{"C", {{"ref", "1"}, {"Ref", "no"}, {"ref", "2"}}})},
         "Identifier:C Meta:1 Meta:2 "},
    };
    for (const Case& c : cases) QCOMPARE(RuleInfoText(c.rules), c.text);
  }
};

APP_TEST(TestResultTree);
#include "result_tree_test.moc"
