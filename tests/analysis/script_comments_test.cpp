#include "script_comments.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StripScriptCommentsTest, RemovesCommentsKeepsLiteralsAndMarkers) {
  const struct {
    const char* name;
    // A line comment keeps its line end but drops the CR of a CR LF. A marker line keeps its CR
    // and drops its LF. A lone CR starts a line, so "a\r//[m\nb" keeps the marker and joins "b" to
    // it.
    std::string input;
    std::string expected;
  } cases[] = {
      // The opener's asterisk closes nothing, as the engine reads it.
      {"opener's asterisk does not close", "a/*/b*/c", "a c"},
      {"opener's asterisk does not close between signs", "(/*/)*/)", "()"},
      {"a comment of slashes and asterisks", "W(1)/*/ x /*/\nW(2)", "W(1)\nW(2)"},
      {"a comment of slashes holding code", "/*//// W(9) */W(1)", "W(1)"},
      {"unclosed block comment ends text", "a/*b\nc", "a"},
      {"line comment drops CR keeps LF", "x=1; // note\r\ny=2", "x=1; \ny=2"},
      {"line comment in last line", "x=1;// end", "x=1;"},
      // The engine ends a line at a lone CR, U+2028 and U+2029 too.
      {"line comment ends at a lone CR", "a(); // note\rb();", "a(); \rb();"},
      {"line comment ends at a line separator", "// note\xE2\x80\xA8window.open(u)",
       "\xE2\x80\xA8window.open(u)"},
      {"line comment ends at a paragraph separator", "a(); // n\xE2\x80\xA9" "b();",
       "a(); \xE2\x80\xA9" "b();"},
      {"html comment opener ends at a line separator", "a<!--b\xE2\x80\xA8" "c",
       "a\xE2\x80\xA8" "c"},
      {"other non-ASCII in a line comment", "a // \xE2\x80\xA7\xC2\x85 b\nc", "a \nc"},
      {"marker keeps CR drops LF", "//[----------//\r\ncode();", "//[----------//\rcode();"},
      {"marker in last line", "a\n//[http://h/s.js", "a\n//[http://h/s.js"},
      // Only a line that begins with "//[" is a marker: elsewhere it is a comment.
      {"marker mid-line is a comment", "f();//[x\ng();", "f();\ng();"},
      {"marker after blanks is a comment", "W(1) //[draft\r\nW(2)", "W(1) \nW(2)"},
      {"marker after a lone CR", "a\r//[m\nb", "a\r//[mb"},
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
  // In a literal, an odd run of backslashes escapes the quote that follows. With three, "//c"
  // stays in the string and only "//d" goes. An unclosed quote copies the rest unchanged. "<!--"
  // acts as a line comment, while "-->" in mid-line is text.
  for (const auto& c : cases) EXPECT_EQ(StripScriptComments(c.input), c.expected) << c.name;
}

// To the engine a block comment separates the words around it, and one that spans lines
// ends a line; without that, "function/**/w" declares "functionw" and the run fails.
TEST(StripScriptCommentsTest, BlockCommentKeepsWordsAndLinesApart) {
  const struct {
    // A comment becomes one blank only where the characters on either side would otherwise join
    // into another token. It becomes a single "\n" if it spans any line-end form, and nothing
    // otherwise.
    const char* name;
    std::string input;
    // An unclosed comment ends the text with no line end, even when it spans lines.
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

// Quotes, slashes and comment openers inside a regular expression or template literal
// belong to it, as the engine reads them: read as a string's quote, the pattern's "'"
// took the next line's "//" for a comment opener and lost the line.
TEST(StripScriptCommentsTest, KnowsRegularExpressionsAndTemplates) {
  const struct {
    // A slash opens a pattern after a sign, an opening bracket, a semicolon, a keyword such as
    // return, or a brace closing a block. It divides after a name, number, literal, closing
    // bracket, increment, or the brace of an object literal or function expression.
    const char* name;
    std::string input;
    // Substitutions are read as code, with their own strings, comments, patterns, braces and
    // nested templates. Only an unmatched '}' returns to the template; a '}' inside a comment or
    // string does not.
    std::string expected;
  } cases[] = {
      {"quote in a pattern", "var quote = /'/;\nvar u = 'http://h/a.js'; // c\ngo(u);",
       "var quote = /'/;\nvar u = 'http://h/a.js'; \ngo(u);"},
      {"escaped slash and asterisk", "x = /a\\/*b/; y = 1; /* c */\nz",
       "x = /a\\/*b/; y = 1; \nz"},
      {"quotes in a class", "r = /[\"']/g; t = \"a//b\"; // it's", "r = /[\"']/g; t = \"a//b\"; "},
      {"slash in a class", "r = /[/'\"]+/; // c", "r = /[/'\"]+/; "},
      {"escaped bracket ends no class", "r = /\\[/ // c", "r = /\\[/ "},
      {"pattern at the start", "/'/.test(s) // c", "/'/.test(s) "},
      {"pattern after signs", "f(/'/, !/'/, a && /'/, b ? /'/ : /'/) // c",
       "f(/'/, !/'/, a && /'/, b ? /'/ : /'/) "},
      {"pattern after a brace and a semicolon", "{/'/.x}; /'/.y // c", "{/'/.x}; /'/.y "},
      {"pattern after an if's condition", "if (a) /'/.test(s); // it's\nb",
       "if (a) /'/.test(s); \nb"},
      {"pattern after return", "function f(s) { return /'/.test(s); } // it's\ng()",
       "function f(s) { return /'/.test(s); } \ng()"},
      {"pattern after return and a comment", "return /* x */ /'/ // c", "return  /'/ "},
      {"template", "u = `http://host/`; // c", "u = `http://host/`; "},
      {"comment openers in a template", "t = `/* a */ // b <!-- c`;", "t = `/* a */ // b <!-- c`;"},
      {"template over lines", "t = `a\n// b\n`; // c", "t = `a\n// b\n`; "},
      {"escaped backquote", "t = `a\\`//b`; // c", "t = `a\\`//b`; "},
      {"quote in a template", "t = `it's`; u = 'a//b'; // c", "t = `it's`; u = 'a//b'; "},
      {"backquote in a string in a substitution", "s = `${ '`' }//x`; // c",
       "s = `${ '`' }//x`; "},
      {"nested templates", "s = `a${ `b${ \"}\" }c//` }d//`; // c",
       "s = `a${ `b${ \"}\" }c//` }d//`; "},
      {"braces in a substitution", "s = `${ {a: 1}.a }//`; // c", "s = `${ {a: 1}.a }//`; "},
      {"block comment in a substitution", "s = `${ x /* } */ }//`;", "s = `${ x  }//`;"},
      {"line comment in a substitution", "s = `${ x // }\n}//`;", "s = `${ x \n}//`;"},
      {"pattern in a substitution", "s = `${ /}'/.source }//`; // c",
       "s = `${ /}'/.source }//`; "},
      // After the brace that ends a block a statement starts, and a slash opens a
      // pattern; after an object literal or a function expression's body it divides.
      {"pattern after a function declaration", "function f() {}\n/\"/.test(s); // c\ng()",
       "function f() {}\n/\"/.test(s); \ng()"},
      {"pattern after an if block", "if (a) { b() }\n/'/.test(s) // c", "if (a) { b() }\n/'/.test(s) "},
      {"pattern after else, try and finally blocks",
       "if (a) {} else {} /'/.x; try {} finally {} /'/.y; do {} while (0); {} /'/.z // c",
       "if (a) {} else {} /'/.x; try {} finally {} /'/.y; do {} while (0); {} /'/.z "},
      {"pattern after a catch block", "try {} catch (e) {}\n/[/*]/.test(s) /* c */",
       "try {} catch (e) {}\n/[/*]/.test(s) "},
      {"pattern after a generator's declaration", "function* g() {} /'/.x // c",
       "function* g() {} /'/.x "},
      {"pattern after a nested block", "{ function f() { if (a) {} } }\n/'/.x // c",
       "{ function f() { if (a) {} } }\n/'/.x "},
      {"division after a function expression", "x = function () {} / 2 // it's\nb",
       "x = function () {} / 2 \nb"},
      {"division after a named function expression", "x = (function f() {}) / 2; y = function g"
       "() {} / 2 // it's\nb", "x = (function f() {}) / 2; y = function g() {} / 2 \nb"},
      {"division after an object in parentheses", "f({a: {}} / 2) // it's\nb",
       "f({a: {}} / 2) \nb"},
      {"division after an object returned", "return {} / 2 // it's\nb", "return {} / 2 \nb"},
      {"division after an arrow's body", "f = () => {} / 2 // it's\nb", "f = () => {} / 2 \nb"},
      {"division after a name", "a / b // c\nd", "a / b \nd"},
      {"division before a comment", "x = y / 2 /* c */ + 1", "x = y / 2  + 1"},
      {"division after a parenthesis", "f(a)/2 // it's\nb", "f(a)/2 \nb"},
      {"division after a bracket", "a[0]/ 2 // it's\nb", "a[0]/ 2 \nb"},
      {"division after a brace", "x = {}/ 2 // it's\nb", "x = {}/ 2 \nb"},
      {"division after a string", "'a'/ 2 // it's\nb", "'a'/ 2 \nb"},
      {"division after a pattern", "/a/g / 2 // it's\nb", "/a/g / 2 \nb"},
      {"division after a number", "1.5e-3/ 2 // it's\nb", "1.5e-3/ 2 \nb"},
      {"division after a decimal point", "x = 1./2; s = '//'; // it's\nb",
       "x = 1./2; s = '//'; \nb"},
      {"division after a template", "`a`/ 2 // it's\nb", "`a`/ 2 \nb"},
      {"division after an increment", "i++ / 2 // it's\nb", "i++ / 2 \nb"},
      {"division after a property named like a keyword", "a.return / 2 // it's\nb",
       "a.return / 2 \nb"},
      {"division across lines", "a\n/ 2 // it's\nb", "a\n/ 2 \nb"},
      {"a pattern with no end on its line divides", "x = /a\ny = 'u//v'; // c",
       "x = /a\ny = 'u//v'; "},
      {"an escaped line end ends no pattern", "x = /a\\\n'//'; // c", "x = /a\\\n'//'; "},
      {"html closer opening a line", "x = 1\n--> it's\ny = 'a'; // c",
       "x = 1\n--> it's\ny = 'a'; "},
      {"unclosed template copied whole", "t = `a // b", "t = `a // b"},
      {"unclosed substitution", "t = `${ a // b", "t = `${ a "},
  };
  // A pattern with no closing slash on its line is read as division, even when it ends in a
  // backslash before the line end, so the quote on the next line opens a string. After a
  // line-opening "-->", the apostrophe in "it's" opens no string, and the next line's "// c" is
  // still removed.
  for (const auto& c : cases) EXPECT_EQ(StripScriptComments(c.input), c.expected) << c.name;
}

// U+2028 and U+2029 are characters of a string or template literal to the engine, but
// end a line once the script is made ASCII: inside literals they become escapes, and
// after a backslash (a line continuation, which adds nothing) they go with it; outside
// literals they stay line ends.
TEST(StripScriptCommentsTest, SeparatorsInsideLiteralsBecomeEscapes) {
  // ls and ps hold the UTF-8 bytes of U+2028 and U+2029.
  const std::string ls = "\xE2\x80\xA8", ps = "\xE2\x80\xA9";
  const struct {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"in a double-quoted string", "var s = \"a" + ls + "b\"; W(1)", "var s = \"a\\u2028b\"; W(1)"},
      {"in a single-quoted string", "s = 'a" + ps + "b'", "s = 'a\\u2029b'"},
      {"in a template", "t = `a" + ls + "b${x}" + ps + "`", "t = `a\\u2028b${x}\\u2029`"},
      {"a line continuation", "s = 'a\\" + ls + "b'", "s = 'ab'"},
      {"a line continuation in a template", "t = `a\\" + ps + "b`", "t = `ab`"},
      {"after an escaped backslash", "s = 'a\\\\" + ls + "'", "s = 'a\\\\\\u2028'"},
      {"outside literals", "a()" + ls + "b()" + ps + "c('" + ls + "')",
       "a()" + ls + "b()" + ps + "c('\\u2028')"},
      {"in a comment", "a() // x" + ls + "b()", "a() " + ls + "b()"},
  };
  for (const auto& c : cases) EXPECT_EQ(StripScriptComments(c.input), c.expected) << c.name;
}

// After these words an expression starts, and a slash opens a pattern; after any other
// word, a name or a number, it divides.
TEST(StripScriptCommentsTest, TellsPatternsFromDivisionByTheWordBefore) {
  // Each word is followed by "/'/.x // c". Read as a pattern, the quote stays inside it, and the
  // comment is removed.
  for (const char* word : {"return", "typeof", "case", "in", "of", "do", "else", "new",
                           "delete", "void", "throw", "instanceof", "yield", "await"}) {
    const std::string w(word);
    EXPECT_EQ(StripScriptComments(w + " /'/.x // c\ny"), w + " /'/.x \ny") << word;
  }
  // Names that merely contain a keyword, a hex number, and a name running on in non-ASCII bytes
  // all make the slash divide. The apostrophe in "it's" therefore lies in the removed comment.
  for (const char* word : {"x", "this", "null", "returns", "_return", "$", "0x1F", "ret\xC3\xA9"}) {
    const std::string w(word);
    EXPECT_EQ(StripScriptComments(w + " / 2 // it's\ny"), w + " / 2 \ny") << word;
  }
}

// Nesting a hostile script can pile up costs heap memory in proportion to the text,
// never the call stack, and every text ends.
TEST(StripScriptCommentsTest, DeepNestingAndUnclosedLiteralsEnd) {
  // Each of the three texts opens 200000 constructs that are never closed.
  std::string templates, parentheses, patterns;
  for (int i = 0; i < 200000; ++i) {
    templates += "`${";
    parentheses += "(";
    patterns += "[/";
  }
  // The "//x" in the innermost open substitution is a comment and goes; nothing else changes.
  EXPECT_EQ(StripScriptComments(templates + "//x"), templates);
  EXPECT_EQ(StripScriptComments(parentheses + "/'/ // c"), parentheses + "/'/ ");
  // The "[/" run has no end on its line, and the "// c" on the next line is still found and
  // removed.
  EXPECT_EQ(StripScriptComments("x=" + patterns + "\n// c"), "x=" + patterns + "\n");
  // Every construct left open at the end of the text is copied unchanged. "-->" after "a=" is not
  // at a line start, so it stays as text.
  for (const char* tail : {"/", "`", "`${", "/[", "/\\", "`\\", "'\\", "-->"})
    EXPECT_EQ(StripScriptComments(std::string("a=") + tail), std::string("a=") + tail) << tail;
}

TEST(IsBlankTextTest, OnlyCrLfAndSpaceAreBlank) {
  const struct {
    std::string text;
    bool blank;
  } cases[] = {
      {"", true}, {"\r\n  \n", true}, {" ", true}, {"\t", false}, {" a ", false}, {"\v", false},
  };
  // Only CR, LF and space count as blank, so tab and vertical tab make the text non-blank. Empty
  // text counts as blank.
  for (const auto& c : cases) EXPECT_EQ(IsBlankText(c.text), c.blank) << '"' << c.text << '"';
}

}  // namespace
