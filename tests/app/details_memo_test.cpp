// The details memo with the real formatter: a short page is shown formatted, a long
// one as fetched.
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTreeView>
#include <QtTest>
#include <memory>
#include <string>

#include "analysis_worker.h"
#include "app_settings.h"
#include "app_test_registry.h"
#include "main_form.h"
#include "time_guard.h"

namespace {

std::string ReadSite(const char* name) {
  QFile file(QStringLiteral(KESTRELIA_FIXTURES_DIR "/app/site/") + QString::fromLatin1(name));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

// What the clipboard holds, as UTF-8 bytes.
std::string Clipboard() { return QGuiApplication::clipboard()->text().toUtf8().toStdString(); }

// The ways a user copies the selection.
enum class CopyBy { kKeyboard, kContextMenu };

std::string CopySelection(TDetailsMemo& memo, CopyBy by) {
  QGuiApplication::clipboard()->clear();
  if (by == CopyBy::kKeyboard) {
    QTest::keyClick(&memo, Qt::Key_C, Qt::ControlModifier);
  } else {
    std::unique_ptr<QMenu> menu(memo.createStandardContextMenu());
    for (QAction* action : menu->actions()) {
      if (action->objectName() == QLatin1String("edit-copy")) action->trigger();
    }
  }
  return Clipboard();
}

std::string CopyAll(TDetailsMemo& memo, CopyBy by) {
  QTest::keyClick(&memo, Qt::Key_A, Qt::ControlModifier);
  return CopySelection(memo, by);
}

// Pixels of the fold mark's colour in the image's rows [top, bottom).
int MarkPixels(const QImage& image, int top, int bottom) {
  int count = 0;
  for (int y = std::max(top, 0); y < std::min(bottom, image.height()); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Antialiased edges blend into the background: the mark's blue dominates.
      if (c.blue() > 150 && c.red() < 100 && c.blue() - c.red() > 100) ++count;
    }
  }
  return count;
}

// Clicks row twice, each time from no row selected, and hands check how long each
// click took to return; the click must select the row. A failed check ends the clicks
// (the caller then returns too).
template <class Check>
void ClickTwice(TForm1& form, ResultNode* row, const Check& check) {
  const QPoint at = form.vst->visualRect(form.tree->IndexOf(row)).center();
  for (int click = 0; click < 2; ++click) {
    form.vst->setCurrentIndex(QModelIndex());
    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(form.vst->viewport(), Qt::LeftButton, {}, at);
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(form.tree->NodeAt(form.vst->currentIndex()), row);
    check(elapsed);
    if (QTest::currentTestFailed()) return;
  }
}

}  // namespace

class TestDetailsMemo : public QObject {
  Q_OBJECT

 private slots:
  void shortPageIsFormattedLongPageShownAsFetched() {
    TCodeFormatter formatter{std::chrono::milliseconds(0)};  // no time budget
    TForm1 form;
    form.formatCode = [&formatter](std::string& text) { return formatter.Format(text); };
    struct Case {
      const char* file;
      bool formatted;
    } cases[] = {{"plain.html", true}, {"reader.js", true}, {"long.html", false}};
    for (const Case& c : cases) {
      const std::string content = ReadSite(c.file);
      QVERIFY(!content.empty());
      QCOMPARE(content.size() < kFormatLimitBytes, c.formatted);
      form.tree->Clear();
      TUrlProcess p(std::string("file:///site/") + c.file, nullptr, nullptr, false);
      ResultNode* row = FindOrAddProcessNode(form.tree, &p);
      form.tree->ApplySync({{&p, usOk, std::make_shared<const std::string>(content)}});
      form.vst->setCurrentIndex(form.tree->IndexOf(row));
      const QString raw = QString::fromStdString(content);
      const QString shown = form.Memo1->toPlainText();
      if (c.formatted) {
        QVERIFY2(shown != raw, c.file);
        // Formatting changes the layout, never the words.
        QString squeezedShown = shown.simplified().remove(QLatin1Char(' '));
        QString squeezedRaw = raw.simplified().remove(QLatin1Char(' '));
        QCOMPARE(squeezedShown, squeezedRaw);
        // One line break per formatted line end: the script gains no blank lines.
        QVERIFY2(!shown.contains(QLatin1Char('\r')), c.file);
        if (QByteArray(c.file).endsWith(".js")) QVERIFY(!shown.contains(QStringLiteral("\n\n")));
      } else {
        QCOMPARE(shown, raw);
      }
    }
  }

  // A script holding a string literal longer than a line of the pane: the pane folds
  // the literal, and a selection across the fold copies as the script's own bytes, by
  // keyboard and by the context menu alike.
  void aSelectionAcrossAFoldCopiesAsTheText() {
    TForm1 form;
    form.show();
    const std::string script = "var s = \"" + std::string(9000, 'x') + "\";\nalert(s.length);\n";
    form.Memo1->ShowText(script);
    const QTextBlock first = form.Memo1->document()->firstBlock();
    QVERIFY(TDetailsMemo::EndsInFold(first));
    QCOMPARE(first.length() - 1, kMemoLineChars);
    for (CopyBy by : {CopyBy::kKeyboard, CopyBy::kContextMenu}) {
      // Positions count the fold's break once: [8000, 8400) holds 399 bytes of the text.
      QTextCursor cursor(form.Memo1->document());
      cursor.setPosition(8000);
      cursor.setPosition(8400, QTextCursor::KeepAnchor);
      form.Memo1->setTextCursor(cursor);
      QCOMPARE(CopySelection(*form.Memo1, by), script.substr(8000, 399));
      QCOMPARE(CopyAll(*form.Memo1, by), script);
    }
  }

  // Select-all copies the text as it is, whatever ends its lines, wherever the folds
  // fall, and without the pane's own note on a text cut short.
  void selectAllCopiesTheTextByteForByte_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("copied");
    QTest::addColumn<int>("foldWidth");
    const QByteArray ends =
        "a\r\nb\rc\r\r\nd\ne\r\n\r\n\n\xe2\x80\xa8"
        "f\xe2\x80\xa9g\xef\xb7\x90h";
    QTest::newRow("every kind of line end") << ends << ends << kMemoLineChars;
    QTest::newRow("line ends and folds") << ends + ends << ends + ends << 2;
    QByteArray faces;
    for (int i = 0; i < 7; ++i) faces += "\xf0\x9f\x98\x80";  // a surrogate pair each
    QTest::newRow("pairs across folds") << "x" + faces << "x" + faces << 4;
    QTest::newRow("up to a zero byte")
        << QByteArray("shown\0hidden", 12) << QByteArray("shown") << kMemoLineChars;
    const QByteArray longText(kMemoMaxChars + 10, 'q');
    QTest::newRow("cut short, with a note")
        << longText << longText.left(kMemoMaxChars) << kMemoLineChars;
  }
  void selectAllCopiesTheTextByteForByte() {
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, copied);
    QFETCH(int, foldWidth);
    TDetailsMemo memo;
    memo.SetFoldWidth(foldWidth);
    memo.ShowText(content.toStdString());
    for (CopyBy by : {CopyBy::kKeyboard, CopyBy::kContextMenu})
      QCOMPARE(QByteArray::fromStdString(CopyAll(memo, by)), copied);
  }

  // A fold is marked at the end of its line; a line end is not.
  void foldsAreMarkedAtTheirLineEnds() {
    TDetailsMemo memo;
    memo.resize(400, 200);
    memo.setLineWrapMode(QPlainTextEdit::NoWrap);
    memo.SetFoldWidth(10);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    memo.ShowText("0123456789abcdefghij\nshort\n0123456789");
    const QImage image = memo.viewport()->grab().toImage();
    QTextBlock block = memo.document()->firstBlock();
    const bool folded[] = {true, false, false, false};
    for (bool fold : folded) {
      QVERIFY(block.isValid());
      QCOMPARE(TDetailsMemo::EndsInFold(block), fold);
      const QRect row = memo.cursorRect(QTextCursor(block));
      const int marks = MarkPixels(image, row.top(), row.bottom() + 1);
      QVERIFY2(fold ? marks > 0 : marks == 0, qPrintable(block.text()));
      block = block.next();
    }
    QVERIFY(!block.isValid());
    // A line longer than the pane is wide shows its mark when scrolled to its end.
    memo.SetFoldWidth(300);
    memo.ShowText(std::string(700, 'w'));
    memo.horizontalScrollBar()->setValue(memo.horizontalScrollBar()->maximum());
    const QImage scrolled = memo.viewport()->grab().toImage();
    const QRect row = memo.cursorRect(QTextCursor(memo.document()->firstBlock()));
    QVERIFY(MarkPixels(scrolled, row.top(), row.bottom() + 1) > 0);
  }

  // Whatever a row holds, clicking it gives the window back at once (the beautifier's
  // output for nested braces grows without end; a packed script of megabytes on one
  // line took seconds to lay out), and clicking it again does too.
  void hostileTextsShowAtOnceAndUnformatted() {
    TCodeFormatter formatter(kFormatBudget);
    TForm1 form;
    form.formatCode = [&formatter](std::string& text) { return formatter.Format(text); };
    form.show();
    // The first load of the beautifiers may run past the window's budget on a loaded
    // machine; the window itself warms up the same way, by formatting once.
    int warmedUp = -1;
    for (int attempt = 0; attempt < 5 && warmedUp != kTextFormatted; ++attempt) {
      std::string warmUp = "x";
      warmedUp = formatter.Format(warmUp);
    }
    QCOMPARE(warmedUp, kTextFormatted);
    // The same click on a row of a short script, formatted: what a click costs on this
    // machine now, the loaded one too.
    qint64 plainClickMs = 0;
    {
      TUrlProcess p("http://plain.example/x.js", nullptr, nullptr, true);
      ResultNode* row = FindOrAddProcessNode(form.tree, &p);
      form.tree->ApplySync(
          {{&p, usOk, std::make_shared<const std::string>("var a = 1; if (a) { a++; }")}});
      ClickTwice(form, row,
                 [&](qint64 elapsed) { plainClickMs = std::max(plainClickMs, elapsed); });
      if (QTest::currentTestFailed()) return;
      form.tree->Clear();
    }
    // The budget's target is a tenth of a second; five times that, or ten plain clicks
    // where a loaded machine makes those slow, is far from the seconds it was.
    const qint64 guardMs =
        std::max<qint64>(TimeGuard(std::chrono::milliseconds(500)).count(), 10 * plainClickMs);

    const std::string braces(kFormatLimitBytes - 1, '{');
    const std::string packed = "var a=" + std::string(4u << 20, '1') + ";";
    struct Case {
      const std::string* content;
      QString shownStart;
    } cases[] = {{&braces, QString::fromStdString(braces)},
                 {&packed, QStringLiteral("var a=") +
                               QString(kMemoLineChars - 6, QLatin1Char('1')) + QLatin1Char('\n')}};
    for (const Case& c : cases) {
      form.tree->Clear();
      TUrlProcess p("http://hostile.example/x.js", nullptr, nullptr, true);
      ResultNode* row = FindOrAddProcessNode(form.tree, &p);
      form.tree->ApplySync({{&p, usOk, std::make_shared<const std::string>(*c.content)}});
      ClickTwice(form, row, [&](qint64 elapsed) {
        QVERIFY2(elapsed < guardMs, qPrintable(QString::number(elapsed) + " ms, a plain click " +
                                               QString::number(plainClickMs) + " ms"));
        const QString shown = form.Memo1->toPlainText();
        QVERIFY(shown.startsWith(c.shownStart));
        if (c.content == &braces) {
          QCOMPARE(shown, c.shownStart);
        } else {
          QVERIFY(shown.size() < kMemoMaxChars + kMemoMaxChars / kMemoLineChars + 200);
          QVERIFY(shown.endsWith(
              QStringLiteral("the first %1 characters are shown.]").arg(kMemoMaxChars)));
        }
      });
      if (QTest::currentTestFailed()) return;
    }
  }
};

APP_TEST(TestDetailsMemo);
#include "details_memo_test.moc"
