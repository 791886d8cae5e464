/*
 * Checks the text helpers of the script pipeline, each against a plain reference. SkipScriptLines
 * is checked against the error lines a TJSEngine context reports, and ReplaceAll, FindText and
 * CountText against simple string results. TTextIndex is checked against std::string::find on
 * random text, and PickWriteAndEvalStatements against a naive search written here.
 * RemoveKnownScripts runs on a TUrlProcess whose decoded page holds the script elements to cut
 * from written markup. Several inputs run to millions of characters, so a quadratic search would
 * stall the run.
 */
#include "pipeline_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>
#include <string>

#include "js_engine.h"
#include "url_process_list.h"
#include "url_processor.h"

namespace {

// One ReplaceAll case: count is the number of replacements the call must return, and result is the
// text left in place after it.
struct ReplaceCase {
  std::string text, from, to;
  int count;
  std::string result;
};

TEST(SkipScriptLines, CountsTheLineEndsTheEngineCounts) {
  constexpr size_t npos = std::string::npos;
  const struct {
    std::string text;
    int count;
    size_t offset;
  } cases[] = {
      {"a\nb", 1, 2},
      {"a\r\nb", 1, 3},
      {"a\rb", 1, 2},
      {"a\r\r\nb", 1, 2},  // the CR, then the CR LF
      {"a\r\r\nb", 2, 4},
      {"a\n\rb", 2, 3},
      {"a\xE2\x80\xA8" "b", 1, 4},
      {"a\xE2\x80\xA9" "b", 1, 4},
      {"a\xE2\x80\xAA" "b", 1, npos},  // U+202A is no line end
      {"a\xE2\x80", 1, npos},
      {"a\n", 1, 2},
      {"a\n", 2, npos},
      {"", 1, npos},
      {"abc", 0, 0},
  };
  // Traced: in "a\r\r\nb" the lone CR at byte 1 is the first line end and the CR LF at bytes 2 and
  // 3 is the second, so counts 1 and 2 give 2 and 4. In "a\n\rb" the LF and the CR are two ends,
  // so count 2 gives 3. A cut-off three-byte sequence ends nothing, and count 0 gives 0.
  for (const auto& c : cases) {
    EXPECT_EQ(SkipScriptLines(c.text, c.count), c.offset) << testing::PrintToString(c.text)
                                                          << " " << c.count;
  }
}

// An error placed where the helper says line n+1 starts is reported on line n+1.
TEST(SkipScriptLines, AgreesWithTheLinesTheEngineReports) {
  // Seven line-end forms are used in turn. Each line also carries a two-byte UTF-8 character, so
  // byte offsets run ahead of character counts.
  const char* const ends[] = {"\n", "\r\n", "\r", "\r\r\n", "\xE2\x80\xA8", "\n\r",
                              "\xE2\x80\xA9"};
  std::string text;
  int lineEnds = 0;
  for (int i = 0; i < 14; ++i) {
    const char* end = ends[i % std::size(ends)];
    text += "var v" + std::to_string(i) + " = '\xC3\xA9';" + end;
    // "\r\r\n" and "\n\r" each hold two line ends, and each form is used twice over 14 lines, so
    // lineEnds comes to 14 + 4 = 18.
    lineEnds += std::strcmp(end, "\r\r\n") == 0 || std::strcmp(end, "\n\r") == 0 ? 2 : 1;
  }
  EXPECT_EQ(SkipScriptLines(text, lineEnds + 1), std::string::npos);
  TJSEngine engine(32u << 20);
  // For every n, a fresh context runs the text with the call spliced in where the helper says line
  // n+1 starts. A miscount for any line-end form shows up as a wrong errorLine.
  for (int n = 0; n <= lineEnds; ++n) {
    const size_t at = SkipScriptLines(text, n);
    ASSERT_NE(at, std::string::npos) << n;
    TJSContext* cx = engine.CreateContext();
    EXPECT_FALSE(cx->Execute("", text.substr(0, at) + "noSuchFunction();" + text.substr(at)));
    EXPECT_EQ(cx->errorLine, n + 1) << n;
  }
}

TEST(ReplaceAll, ResumesAfterTheInsertedText) {
  const ReplaceCase cases[] = {
      {"aaa", "aa", "a", 1, "aa"},   // no second look at the inserted "a"
      {"xx", "x", "xx", 2, "xxxx"},  // never loops on a replacement that holds from
      {"abcabc", "abc", "", 2, ""},
      {"abc", "", "z", 0, "abc"},  // an empty from changes nothing
      {"", "a", "b", 0, ""},
      {"a.b.c", ".", "::", 2, "a::b::c"},
      {"no match", "zz", "y", 0, "no match"},
  };
  for (const auto& c : cases) {
    std::string s = c.text;
    // Traced for the first row: "aa" at 0 becomes "a", leaving "aa". The search resumes after the
    // inserted "a", at offset 1, where one "a" is left and cannot match, so the count is 1.
    EXPECT_EQ(ReplaceAll(s, c.from, c.to), c.count) << c.text << " / " << c.from;
    EXPECT_EQ(s, c.result) << c.text << " / " << c.from;
  }
}

TEST(FindText, AgreesWithAPlainSearchAlsoOnRepetitiveText) {
  const std::string longRun(3500000, 'a');
  // Every alignment of this needle in the long run matches up to 1.5 million characters before
  // failing on the 'x'. That is the input that makes a naive search quadratic.
  const std::string nearMiss = std::string(1500000, 'a') + "x";
  const size_t none = std::string::npos;
  // An empty needle is found at from 1 in "abc" but not at 4, past its end. Appending "x" puts the
  // only match where the needle's 'x' meets it: 3,500,000 - 1,500,000 = 2,000,000. The 300-'a'
  // needle searched from 3,499,700 fits exactly at the end.
  struct {
    std::string text, needle;
    size_t from, at;
  } cases[] = {
      {"abcabc", "bc", 0, 1},  {"abcabc", "bc", 2, 4},          {"abc", "", 1, 1},
      {"abc", "", 4, none},    {"", "a", 0, none},              {"aaab", "aab", 0, 1},
      {"abc", "abcd", 0, none}, {longRun, nearMiss, 0, none},   {longRun + "x", nearMiss, 0, 2000000},
      {longRun, std::string(300, 'a'), 3499700, 3499700},
  };
  // A plain search of the long cases takes minutes.
  for (const auto& c : cases)
    EXPECT_EQ(FindText(c.text, c.needle, c.from), c.at) << c.needle.size() << " in " << c.text.size();
  EXPECT_EQ(CountText("abababa", "aba", 10), 2u);  // non-overlapping, left to right
  EXPECT_EQ(CountText(longRun, "a", 10), 10u);     // stops at the limit
  EXPECT_EQ(CountText("abc", "", 10), 0u);
}

TEST(TTextIndex, AnswersAsASearchOfTheText) {
  std::mt19937 random(7);
  for (const std::string alphabet : {"ab", "abc", "a"}) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += alphabet[random() % alphabet.size()];
    TTextIndex index;
    ASSERT_TRUE(index.Build(text, nullptr, nullptr));
    for (int i = 0; i < 2000; ++i) {
      std::string needle;
      // Needles run from 0 to 11 letters. An empty one must count as contained, because find
      // returns 0 for it.
      for (size_t n = random() % 12; n > 0; --n) needle += alphabet[random() % alphabet.size()];
      if (random() % 4 == 0) needle = text.substr(random() % text.size(), random() % 40);
      EXPECT_EQ(index.Contains(needle), text.find(needle) != std::string::npos) << needle;
    }
  }
  TTextIndex stopped;
  // A progress callback that returns false makes Build give up, and the index must then report
  // itself as unbuilt.
  EXPECT_FALSE(stopped.Build("abcabc", [](void*) { return false; }, nullptr));
  EXPECT_FALSE(stopped.Built());
}

struct PickCase {
  const char* name;
  std::string script;
  std::string statements;
};

TEST(PickWriteAndEvalStatements, TakesTheRestOfTheLineOnce) {
  const PickCase cases[] = {
      {"rest of line", "x=1; document.write(a); y=2;", "document.write(a); y=2;;\r\n"},
      {"two writes on one line", "document.write(a); document.write(b);",
       "document.write(a); document.write(b);;\r\n"},
      {"writeln", "document.writeln(b)\n", "document.writeln(b);\r\n"},
      {"case-sensitive", "Document.write(b)\nEVAL(c)\n", ""},
      {"eval inside write", "document.write(eval(c))\n", "document.write(eval(c));\r\n"},
      {"crlf lines keep their CR", "eval(a)\r\neval(b)\r\n", "eval(a)\r;\r\neval(b)\r;\r\n"},
      {"paren on the next line", "document.write(\n'x')\n", ""},
      {"no closing paren on the line, a later one is taken",
       "document.write(\nq=1\ndocument.write('b')", "document.write('b');\r\n"},
      {"writes first, then evals", "eval(x)\ndocument.write(y)\n",
       "document.write(y);\r\neval(x);\r\n"},
      {"same line twice", "eval(x)\neval(x)\n", "eval(x);\r\n"},
      {"contained in an earlier statement", "document.write(1); eval(2)\neval(2)\n",
       "document.write(1); eval(2);\r\n"},
      {"nothing", "var a = 1;\nalert(a);\n", ""},
      {"empty", "", ""},
      {"word inside a longer name", "medieval(1)\n", "eval(1);\r\n"},
  };
  // From the rows: a statement runs from its word to the end of its line and keeps a CR before the
  // LF. All document.write statements come before any eval. The '(' and a ')' must both lie on the
  // word's line. A statement already contained in the output is dropped, and words match
  // case-sensitively, even inside "medieval".
  for (const auto& c : cases)
    EXPECT_EQ(PickWriteAndEvalStatements(c.script), c.statements) << c.name;
}

TEST(PickWriteAndEvalStatements, LongLineWithoutParenthesesStaysFast) {
  std::string script;
  for (int i = 0; i < 200000; ++i) script += "document.write ";
  EXPECT_EQ(PickWriteAndEvalStatements(script), "");
}

TEST(PickWriteAndEvalStatements, ManyStatementsOnOneLineStayFast) {
  // Every statement runs to the end of the line: the first holds all the others.
  std::string script;
  for (int i = 0; i < 600000; ++i) script += "eval(1)";
  EXPECT_EQ(PickWriteAndEvalStatements(script), script + ";\r\n");
}

// The statements as a search of the picked text for each new one gives them.
std::string PickedBySearch(const std::string& script) {
  // For each hit of a word, the first '(' after it and the first ')' after that must both come
  // before the next '\n'; otherwise the search moves on by one character. A missing ')' ends that
  // word's search. The rest of the line is added only if the output does not already contain it,
  // and the search resumes after the ')'.
  std::string out;
  for (const char* word : {"document.write", "eval"}) {
    size_t pos = 0;
    for (;;) {
      size_t at = script.find(word, pos);
      if (at == std::string::npos) break;
      size_t lineEnd = script.find('\n', at);
      size_t paren = script.find('(', at + std::strlen(word));
      size_t close = paren == std::string::npos ? paren : script.find(')', paren + 1);
      if (close == std::string::npos) break;
      if (paren >= lineEnd || close >= lineEnd) {
        pos = at + 1;
        continue;
      }
      std::string statement =
          script.substr(at, (lineEnd == std::string::npos ? script.size() : lineEnd) - at);
      if (out.find(statement) == std::string::npos) out += statement + ";\r\n";
      pos = close + 1;
    }
  }
  return out;
}

TEST(PickWriteAndEvalStatements, ManyStatementsGiveWhatASearchOfEachGives) {
  std::mt19937 random(11);
  const char* const pieces[] = {"eval(a)", "eval(b) ", "document.write(a)", "document.write(eval(b))",
                                "x=1;", " eval(c);", "document.write(c); eval(a)"};
  std::string script;
  for (int line = 0; line < 400; ++line) {
    for (int n = random() % 3 + 1; n > 0; --n) script += pieces[random() % std::size(pieces)];
    if (random() % 5 == 0) script += std::to_string(line);
    script += "\n";
  }
  EXPECT_EQ(PickWriteAndEvalStatements(script), PickedBySearch(script));
}

TEST(PickWriteAndEvalStatements, VeryManyStatementsKeepTheirRepeatsOut) {
  // Past the searches' budget, repeats and tails of a line are still held.
  std::string script, expected;
  // Each line holds its number twice. Its first statement is the whole line, and the second is a
  // tail of it that must be dropped.
  for (int i = 0; i < 150000; ++i) {
    std::string statement = "eval(" + std::to_string(i) + ")";
    script += statement + " eval(" + std::to_string(i) + ")\n";
    expected += statement + " eval(" + std::to_string(i) + ");\r\n";
  }
  script += "eval(7) eval(7)\n";
  EXPECT_EQ(PickWriteAndEvalStatements(script), expected);
}

TEST(RemoveSemicolonBeforeFinally, RepairsEveryGapButOnlyTheExactWord) {
  // A ';' followed by any run of space, form feed, tab, CR or LF and then "finally" loses both the
  // ';' and the run. The match is case-sensitive and also applies inside a quoted string and
  // before a longer word starting with "finally". Any other character in the gap stops it.
  const std::pair<std::string, std::string> cases[] = {
      {"try{a()};\r\n  finally{b()}", "try{a()}finally{b()}"},
      {"x;finally", "xfinally"},
      {"x; \f\t\r\nfinally;finally", "xfinallyfinally"},
      {"x; Finally", "x; Finally"},
      {"s = '; finallyish';", "s = 'finallyish';"},
      {"x; y finally", "x; y finally"},
      {";", ";"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    std::string s = in;
    RemoveSemicolonBeforeFinally(s);
    EXPECT_EQ(s, out) << in;
  }
}

TEST(RemoveKnownScripts, DropsOnlyScriptElementsThePageHoldsWhole) {
  TUrlProcess page("http://site.example/", nullptr, nullptr, false);
  page.SetDecoded("<html><script>a()</script><SCRIPT src=x.js></SCRIPT></html>");

  std::string written = "<p>hi</p><script>a()</script><script>a() </script><script>a()</script>";
  // Both exact copies of "<script>a()</script>" go, while the copy with a blank before "</script>"
  // stays, so matching is on the exact element text.
  RemoveKnownScripts(&page, &written);
  EXPECT_EQ(written, "<p>hi</p><script>a() </script>");

  written = "<b><SCRIPT src=x.js></SCRIPT></b>";
  RemoveKnownScripts(&page, &written);
  EXPECT_EQ(written, "<b></b>");

  // The inner text alone is not enough: the whole element must occur.
  written = "<script type=x>a()</script>";
  RemoveKnownScripts(&page, &written);
  EXPECT_EQ(written, "<script type=x>a()</script>");

  written.clear();
  RemoveKnownScripts(&page, &written);
  EXPECT_EQ(written, "");
}

TEST(RemoveKnownScripts, EachVisitRemovesTheCopiesThatRemovalsBeforeItJoined) {
  TUrlProcess page("http://site.example/", nullptr, nullptr, false);
  page.SetDecoded("<p><script>x</script></p>");
  // The first visit's removal joins "<script>x</sc" and "ript>" into one more copy,
  // which the second visit of the same element takes out.
  std::string written =
      "<script>x</sc<script>x</script>ript><script>x</script><b></b><script>x</script>";
  RemoveKnownScripts(&page, &written);
  EXPECT_EQ(written, "<b></b>");
  // Visited once, the element leaves the joined copy.
  written = "<script>x</sc<script>x</script>ript><b></b><script>x</script>";
  RemoveKnownScripts(&page, &written);
  EXPECT_EQ(written, "<script>x</script><b></b>");
}

TEST(RemoveKnownScripts, ManyKnownScriptsAreCutOutInOnePass) {
  TUrlProcess page("http://site.example/", nullptr, nullptr, false);
  std::string held, written, expected;
  // All 2000 distinct elements are held by the page and cut out, leaving only their markers. The
  // new element, absent from the page, stays.
  for (int i = 0; i < 2000; ++i) {
    std::string element = "<script>" + std::to_string(i) + "</script>";
    held += element;
    written += "<i>" + std::to_string(i) + "</i>" + element;
    expected += "<i>" + std::to_string(i) + "</i>";
  }
  page.SetDecoded("<p>" + held + "</p>");
  written += "<script>new()</script>";
  expected += "<script>new()</script>";
  RemoveKnownScripts(&page, &written);
  EXPECT_EQ(written, expected);
}

}  // namespace
