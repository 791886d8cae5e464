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
      {"block comment leaves no blank", "a/*x*/b", "ab"},
      {"opener's asterisk closes", "a/*/b*/c", "ab*/c"},
      {"block comment spans lines", "a/*\nx\n*/b", "ab"},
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
      {"utf-8 passes", "\xC3\xA9/*\xE2\x80\x99*/\xC3\xA9", "\xC3\xA9\xC3\xA9"},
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
