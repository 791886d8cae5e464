// The details memo with the real formatter: a short page is shown formatted, a long
// one as fetched.
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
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
    // The budget's target is a tenth of a second; five times that keeps a loaded
    // machine from failing the test, and is far from the seconds it was.
    const qint64 guardMs = TimeGuard(std::chrono::milliseconds(500)).count();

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
      const QPoint at = form.vst->visualRect(form.tree->IndexOf(row)).center();
      for (int click = 0; click < 2; ++click) {
        form.vst->setCurrentIndex(QModelIndex());
        QElapsedTimer timer;
        timer.start();
        QTest::mouseClick(form.vst->viewport(), Qt::LeftButton, {}, at);
        const qint64 elapsed = timer.elapsed();
        QVERIFY2(elapsed < guardMs, qPrintable(QString::number(elapsed) + " ms"));
        QCOMPARE(form.tree->NodeAt(form.vst->currentIndex()), row);
        const QString shown = form.Memo1->toPlainText();
        QVERIFY(shown.startsWith(c.shownStart));
        if (c.content == &braces) {
          QCOMPARE(shown, c.shownStart);
        } else {
          QVERIFY(shown.size() < kMemoMaxChars + kMemoMaxChars / kMemoLineChars + 200);
          QVERIFY(shown.endsWith(
              QStringLiteral("the first %1 characters are shown.]").arg(kMemoMaxChars)));
        }
      }
    }
  }
};

APP_TEST(TestDetailsMemo);
#include "details_memo_test.moc"
