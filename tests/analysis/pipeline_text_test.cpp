#include "pipeline_text.h"

#include <gtest/gtest.h>

#include <string>

#include "url_process_list.h"
#include "url_processor.h"

namespace {

struct ReplaceCase {
  std::string text, from, to;
  int count;
  std::string result;
};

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
    EXPECT_EQ(ReplaceAll(s, c.from, c.to), c.count) << c.text << " / " << c.from;
    EXPECT_EQ(s, c.result) << c.text << " / " << c.from;
  }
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
  for (const auto& c : cases)
    EXPECT_EQ(PickWriteAndEvalStatements(c.script), c.statements) << c.name;
}

TEST(PickWriteAndEvalStatements, LongLineWithoutParenthesesStaysFast) {
  std::string script;
  for (int i = 0; i < 200000; ++i) script += "document.write ";
  EXPECT_EQ(PickWriteAndEvalStatements(script), "");
}

TEST(RemoveSemicolonBeforeFinally, RepairsEveryGapButOnlyTheExactWord) {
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

}  // namespace
