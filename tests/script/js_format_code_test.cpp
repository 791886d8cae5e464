#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "js_engine.h"
#include "row_name.h"

namespace fs = std::filesystem;

namespace {

class FormatCodeTest : public ::testing::Test {
 protected:
  TJSEngine engine{32u << 20};
};

bool HasBareLineFeed(const std::string& text) {
  for (size_t i = 0; i < text.size(); i++)
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return true;
  return false;
}

TEST_F(FormatCodeTest, EmptyTextIsRefused) {
  std::string text;
  EXPECT_EQ(engine.FormatCode(text), kFormatEmptyText);
  EXPECT_EQ(text, "");
}

TEST_F(FormatCodeTest, ScriptIsBeautifiedWithCrLf) {
  std::string text = "var a=1;function f(){return a}";
  ASSERT_EQ(engine.FormatCode(text), kFormatDone) << engine.GetDefaultContext()->lastError;
  EXPECT_EQ(text, "var a = 1;\r\n\r\nfunction f() {\r\n    return a\r\n}");
  EXPECT_FALSE(HasBareLineFeed(text));
  // A second call, with the beautifiers kept compiled, gives the same answer.
  std::string again = "var a=1;function f(){return a}";
  ASSERT_EQ(engine.FormatCode(again), kFormatDone);
  EXPECT_EQ(again, text);
}

TEST_F(FormatCodeTest, HtmlIsChosenOnTheCleanedText) {
  std::string text = "   \t<div><p>x</p></div>";
  ASSERT_EQ(engine.FormatCode(text), kFormatDone) << engine.GetDefaultContext()->lastError;
  EXPECT_EQ(text.rfind("<div>", 0), 0u) << text;
  EXPECT_NE(text.find("\r\n"), std::string::npos) << text;
  EXPECT_FALSE(HasBareLineFeed(text));
}

TEST_F(FormatCodeTest, BlankTextGoesToTheScriptBeautifier) {
  std::string text = "  \t\r\n \n\r";
  ASSERT_EQ(engine.FormatCode(text), kFormatDone);
  EXPECT_EQ(text, "");
}

TEST_F(FormatCodeTest, TextEndsAtANul) {
  std::string text("a=1\0garbage(", 12);
  ASSERT_EQ(engine.FormatCode(text), kFormatDone);
  EXPECT_EQ(text, "a = 1");
}

// Runs FormatCode with the current directory set to a directory of given files.
class FormatCodeFilesTest : public FormatCodeTest {
 protected:
  void SetUp() override {
    previous = fs::current_path();
    dir = fs::temp_directory_path() / ("kestrelia-format-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);
  }
  void TearDown() override {
    fs::current_path(previous);
    fs::remove_all(dir);
  }
  void Write(const char* name, const char* text) { std::ofstream(dir / name) << text; }

  fs::path previous, dir;
};

TEST_F(FormatCodeFilesTest, MissingBeautifierLeavesTheTextAlone) {
  std::string text = "var a=1;";
  EXPECT_EQ(engine.FormatCode(text), kFormatScriptFailed);
  EXPECT_EQ(text, "var a=1;");
  Write("beautify.js", "function js_beautify(s) { return s; }");
  EXPECT_EQ(engine.FormatCode(text), kFormatHtmlScriptFailed);
  EXPECT_EQ(text, "var a=1;");
}

// The compiled beautifiers are kept between calls; a file that changed on disk, by size
// or by modification time, is compiled again for the very next call.
TEST_F(FormatCodeFilesTest, ChangedBeautifierIsUsedByTheNextCall) {
  Write("beautify-html.js", "function style_html(s) { return s; }");
  const fs::path file = dir / "beautify.js";
  Write("beautify.js", "function js_beautify(s) { return 'one:' + s; }");
  const auto written = fs::last_write_time(file);
  std::string text = "x";
  ASSERT_EQ(engine.FormatCode(text), kFormatDone);
  EXPECT_EQ(text, "one:x");

  struct Change {
    const char* beautify;
    int secondsLater;  // modification time against the first file's
    const char* expected;
  } changes[] = {
      // Same size and time: the kept compilation answers.
      {"function js_beautify(s) { return 'two:' + s; }", 0, "one:x"},
      {"function js_beautify(s) { return 'two:' + s; }", 5, "two:x"},
      {"function js_beautify(s) { return 'three:' + s; }", 5, "three:x"},
  };
  for (const Change& c : changes) {
    Write("beautify.js", c.beautify);
    fs::last_write_time(file, written + std::chrono::seconds(c.secondsLater));
    std::string again = "x";
    ASSERT_EQ(engine.FormatCode(again), kFormatDone) << c.beautify;
    EXPECT_EQ(again, c.expected) << c.beautify;
  }

  // A file that goes away is not formatted with its old compilation.
  fs::remove(file);
  std::string gone = "x";
  EXPECT_EQ(engine.FormatCode(gone), kFormatScriptFailed);
  EXPECT_EQ(gone, "x");
}

// The program's beautifiers are decoded from their build-time encoding when the files
// beside the program are those encoded; a file that differs by one byte is compiled
// instead. Both give the same formatting.
TEST_F(FormatCodeFilesTest, EncodedBeautifiersFormatAsCompiledOnes) {
  const char* texts[] = {
      "var a=1;function f(b){if(b){return a+b}else{for(var i=0;i<3;i++)a+=i}return a}",
      "document.write('<p>'+unescape('%u9090')+'</p>');try{x()}catch(e){}finally{y=1}",
      "<html><head><title>t</title></head><body><div id=x><p>a</p></div></body></html>",
  };
  std::vector<std::string> decoded;
  fs::current_path(previous);
  for (const char* t : texts) {
    std::string text = t;
    ASSERT_EQ(engine.FormatCode(text), kFormatDone) << t;
    decoded.push_back(text);
  }
  fs::current_path(dir);
  for (const char* name : {"beautify.js", "beautify-html.js"}) {
    std::ifstream in(previous / name, std::ios::binary);
    std::ofstream(dir / name, std::ios::binary) << in.rdbuf() << "\n";
  }
  for (size_t i = 0; i < std::size(texts); ++i) {
    std::string text = texts[i];
    ASSERT_EQ(engine.FormatCode(text), kFormatDone) << texts[i];
    EXPECT_EQ(text, decoded[i]);
  }
}

// A beautifier that numbers its calls, so that a text answered without calling it shows.
const char kCountingBeautifier[] =
    "var calls; function js_beautify(s) { calls = (calls || 0) + 1;"
    " if (calls == 1) throw 1; return calls + ':' + s.length; }";

// A text formatted before in this engine is answered as it was formatted then; the
// key is the cleaned text, and a formatting that failed is not remembered.
TEST_F(FormatCodeFilesTest, FormattedTextsAreRemembered) {
  Write("beautify.js", kCountingBeautifier);
  Write("beautify-html.js", "function style_html(s) { return s; }");
  struct Step {
    const char* text;
    int result;
    const char* formatted;
  } steps[] = {
      {"abc", kFormatRunFailed, "abc"},  // the first call throws
      {"abc", kFormatDone, "2:3"},       {"abc", kFormatDone, "2:3"},
      {"\r\n  abc", kFormatDone, "2:3"},  // the same cleaned text
      {"abcd", kFormatDone, "3:4"},      {"abc", kFormatDone, "2:3"},
  };
  for (const Step& s : steps) {
    std::string text = s.text;
    EXPECT_EQ(engine.FormatCode(text), s.result) << s.text;
    EXPECT_EQ(text, s.formatted) << s.text;
  }
}

// The memo holds a bounded number of bytes: the oldest texts go first, and a text too
// large for it is formatted every time.
TEST_F(FormatCodeFilesTest, RememberedTextsAreBounded) {
  Write("beautify.js", kCountingBeautifier);
  Write("beautify-html.js", "function style_html(s) { return s; }");
  auto format = [&](const std::string& text) {
    std::string copy = text;
    EXPECT_EQ(engine.FormatCode(copy), kFormatDone);
    return copy.substr(0, copy.find(':'));
  };
  std::string first = "x";
  EXPECT_EQ(engine.FormatCode(first), kFormatRunFailed);
  const std::string huge(size_t(2) << 20, 'h');
  EXPECT_EQ(format(huge), "2");
  EXPECT_EQ(format(huge), "3");
  // 32 texts of 512 KiB each: more than the memo holds.
  std::vector<std::string> texts;
  for (char c = 'a'; texts.size() < 32; ++c) texts.emplace_back(size_t(512) << 10, c);
  for (const std::string& text : texts) format(text);
  EXPECT_EQ(format(texts.back()), "35");   // still held
  EXPECT_EQ(format(texts.front()), "36");  // gone: formatted again
}

struct StubCase {
  const char* label;
  const char* beautify;
  const char* text;
  int result;
  const char* formatted;
};
void PrintTo(const StubCase& c, std::ostream* os) { *os << c.label; }

class FormatCodeStubTest : public FormatCodeFilesTest,
                           public ::testing::WithParamInterface<StubCase> {};

TEST_P(FormatCodeStubTest, ResultCodes) {
  Write("beautify.js", GetParam().beautify);
  Write("beautify-html.js", "function style_html(s) { return '<html>\\n' + s; }");
  std::string text = GetParam().text;
  EXPECT_EQ(engine.FormatCode(text), GetParam().result);
  EXPECT_EQ(text, GetParam().formatted);
}

INSTANTIATE_TEST_SUITE_P(
    Stubs, FormatCodeStubTest,
    ::testing::Values(
        // A beautifier that gives nothing back leaves the text "null".
        StubCase{"ReturnsNothing", "function js_beautify(s) { }", "x", kFormatDone, "null"},
        StubCase{"Throws", "function js_beautify(s) { throw 1; }", "x", kFormatRunFailed, "x"},
        StubCase{"DefinesNoBeautifier", "var nothing;", "x", kFormatRunFailed, "x"},
        StubCase{"DoesNotCompile", "syntax error (", "x", kFormatScriptFailed, "x"},
        // Line breaks collapse, leading blanks go, LF becomes CR LF (also after a CR).
        StubCase{"LineEndsMended", "function js_beautify(s) { return s + '\\r\\n'; }", "\n\n  a\r\n\r\n\tb\n \nc",
                 kFormatDone, "a\r\r\nb\r\r\n\r\r\nc\r\r\n"},
        StubCase{"HtmlBeautified", "var unused;", "  <p>", kFormatDone, "<html>\r\n<p>"}),
    [](const auto& info) { return RowName(info.param.label); });

}  // namespace
