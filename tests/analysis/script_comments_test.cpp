#include "script_comments.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StripScriptCommentsTest, RemovesCommentsKeepsLiteralsAndMarkers) {
  const struct {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"opener's asterisk closes", "a/*/b*/c", "a b*/c"},
      {"opener's asterisk closes between signs", "(/*/)*/)", "()*/)"},
      {"unclosed block comment ends text", "a/*b\nc", "a"},
      {"line comment drops CR keeps LF", "x=1; // note\r\ny=2", "x=1; \ny=2"},
      {"line comment in last line", "x=1;// end", "x=1;"},
      {"marker keeps CR drops LF", "//[----------//\r\ncode();", "//[----------//\rcode();"},
      {"marker in last line", "a\n//[http://h/s.js", "a\n//[http://h/s.js"},
      {"marker mid-line", "f();//[x\ng();", "f();//[xg();"},
      {"slashes in double quotes", "s=\"http://h/*x*/\";//c", "s=\"http://h/*x*/\";"},
      {"escaped single quote", "s='it\\'s // here';", "s='it\\'s // here';"},
      {"two backslashes close", "s=\"a\\\\\"//c\nt", "s=\"a\\\\\"\nt"},
      {"three backslashes do not", "s=\"a\\\\\\\"//c\"//d", "s=\"a\\\\\\\"//c\""},
      {"unclosed literal copied whole", "s=\"a // b\n/* c", "s=\"a // b\n/* c"},
      {"other quote inside literal", "s=\"it's\"//c", "s=\"it's\""},
      {"lone slash", "a/b", "a/b"},
      {"trailing slash", "a/", "a/"},
      {"html comment opener", "a<!--b\nc", "a\nc"},
      {"html comment opener in last line", "a<!--b", "a"},
      {"html comment closer is text", "a-->b", "a-->b"},
      {"short opener is text", "a<!-", "a<!-"},
      {"empty", "", ""},
      {"utf-8 passes", "\xC3\xA9/*\xE2\x80\x99*/\xC3\xA9", "\xC3\xA9 \xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(StripScriptComments(c.input), c.expected) << c.name;
}

// To the engine a block comment separates the words around it, and one that spans lines
// ends a line; without that, "function/**/w" declares "functionw" and the run fails.
TEST(StripScriptCommentsTest, BlockCommentKeepsWordsAndLinesApart) {
  const struct {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"between letters", "a/*x*/b", "a b"},
      {"keyword and name", "function/*x*/name(){}", "function name(){}"},
      {"empty comment", "var/**/x=1", "var x=1"},
      {"digits, '_' and '$'", "1/**/2 _/**/$ $/**/_", "1 2 _ $ $ _"},
      {"after a sign", "x=/**/y", "x=y"},
      {"before a sign", "f/**/()", "f()"},
      {"between signs", "(/**/)", "()"},
      {"at the start", "/**/a", "a"},
      {"at the end", "a/**/", "a"},
      {"beside a blank", "a /**/b", "a b"},
      {"two in a row", "a/**//**/b", "a b"},
      {"after a literal", "\"s\"/**/in o", "\"s\"in o"},
      {"line feed between words", "return/*\n*/x", "return\nx"},
      {"line feed between signs", "x=1/*\n\n*/;", "x=1\n;"},
      {"CR LF", "a/*\r\n*/b", "a\nb"},
      {"lone CR", "a/*\r*/b", "a\nb"},
      {"line separator", "a/*\xE2\x80\xA8*/b", "a\nb"},
      {"paragraph separator", "a/*\xE2\x80\xA9*/b", "a\nb"},
      {"other non-ASCII", "a/*\xE2\x80\xA7*/;", "a;"},
      {"at the start, spanning lines", "/*\n*/a", "\na"},
      {"unclosed, spanning lines", "a/*\nb", "a"},
      {"comment opener in a literal", "s='a/*'+b/*x*/c", "s='a/*'+b c"},
      {"after a marker line", "//[x\r\n/**/a", "//[x\ra"},
      {"html comment opener after", "a/**/<!--b\nc", "a\nc"},
      // Signs that would read as another one once joined keep a blank between them.
      {"plus and plus", "a +/**/+ 2", "a + + 2"},
      {"minus and minus", "5 -/**/-1", "5 - -1"},
      {"opener of an html comment", "a</**/!--b", "a< !--b"},
      {"opener of an html comment, split later", "a<!-/**/-b", "a<!- -b"},
      {"equals and equals", "a =/**/= b", "a = = b"},
      {"sign and equals", "a */**/= b", "a * = b"},
      {"star and star", "a */**/* b", "a * * b"},
      {"three dots", "f(./**/..a)", "f(. ..a)"},
      {"question mark and dot", "a?/**/.b", "a? .b"},
      {"arrow", "x =/**/> 1", "x = > 1"},
      {"html closer at a line start", "\n --/**/>x", "\n -- >x"},
      {"number and dot", "1/**/.toString()", "1 .toString()"},
      {"dot and digit", "./**/5", ". 5"},
      {"number, dot and exponent", "1./**/e5", "1. e5"},
      // Where joining reads the same, no blank.
      {"word and parenthesis", "eval/**/(", "eval("},
      {"closing and opening parentheses", ")/**/(", ")("},
      {"name and dot", "a/**/.b", "a.b"},
      {"dot after a name", "a./**/b", "a.b"},
      {"sign and minus", "x =/**/-1", "x =-1"},
      {"html closer inside a line", "a--/**/>b", "a-->b"},
      {"two signs that make no sign", "a +/**/- b", "a +- b"},
      {"increment and plus", "a++/**/;", "a++;"},
  };
  for (const auto& c : cases) EXPECT_EQ(StripScriptComments(c.input), c.expected) << c.name;
}

TEST(IsBlankTextTest, OnlyCrLfAndSpaceAreBlank) {
  const struct {
    std::string text;
    bool blank;
  } cases[] = {
      {"", true}, {"\r\n  \n", true}, {" ", true}, {"\t", false}, {" a ", false}, {"\v", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsBlankText(c.text), c.blank) << '"' << c.text << '"';
}

}  // namespace
