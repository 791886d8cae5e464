// The details memo with the real formatter: a short page is shown formatted, a long
// one as fetched.
#include <QFile>
#include <QPlainTextEdit>
#include <QTreeView>
#include <QtTest>
#include <memory>
#include <string>

#include "app_settings.h"
#include "app_test_registry.h"
#include "js_engine.h"
#include "main_form.h"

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
    TJSEngine engine(kEngineMaxBytes);
    TForm1 form;
    form.formatCode = [&engine](std::string& text) { return engine.FormatCode(text); };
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
};

APP_TEST(TestDetailsMemo);
#include "details_memo_test.moc"
