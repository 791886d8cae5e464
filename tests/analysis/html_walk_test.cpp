#include "html_walk.h"

#include <gtest/gtest.h>
#include <htmlcxx/html/ParserDom.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "html_reading.h"

namespace {

// "name=element text" for every tag the walk visits, in order.
std::vector<std::string> Visited(const std::string& html) {
  std::vector<std::string> seen;
  WalkHtmlTags(html, [&](htmlcxx::HTML::Node& node, std::string_view element) {
    seen.push_back(node.tagName() + "=" + std::string(element));
    return true;
  });
  return seen;
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  out.reserve(text.size() * times);
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(WalkHtmlTagsTest, ClosingTagsEndTheNearestOpenElementOfTheirName) {
  const struct {
    const char* name;
    std::string html;
    std::vector<std::string> expected;
  } cases[] = {
      {"well formed", "<p>t</p><s>v</s>", {"p=<p>t</p>", "s=<s>v</s>"}},
      {"match far up ends the elements inside",
       "<i><b>t<b>u</i><s>v</s>",
       {"i=<i><b>t<b>u</i>", "b=<b>", "b=<b>", "s=<s>v</s>"}},
      {"nearest of two", "<a><a>x</a>", {"a=<a>", "a=<a>x</a>"}},
      {"names in any case", "<A>x</a>", {"A=<A>x</a>"}},
      {"stray closing tags are not elements", "</x><p>t</p></P>", {"p=<p>t</p>"}},
      {"closing an already ended element", "<a><b></a></b>", {"a=<a><b></a>", "b=<b>"}},
      {"unclosed list items",
       "<ul><li>1<li>2</ul>",
       {"ul=<ul><li>1<li>2</ul>", "li=<li>", "li=<li>"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Visited(c.html), c.expected) << c.name;
}

// Pages built to make the parser's work grow with the square of their size, or its
// stack with their depth: each must be walked completely, and quickly.
TEST(WalkHtmlTagsTest, HostileNestingIsWalkedCompletely) {
  const int n = 50000;
  const struct {
    const char* name;
    std::string html;
    size_t tags;
  } cases[] = {
      {"half a million unclosed tags", Repeat("<b>", 500000), 500000},
      {"stray closing tags under deep nesting", Repeat("<b>", n) + Repeat("</u>", n), size_t(n)},
      {"one closing tag ends deep nesting", "<i>" + Repeat("<b>t", n) + "</i>", size_t(n) + 1},
  };
  for (const auto& c : cases) {
    size_t tags = 0;
    WalkHtmlTags(c.html, [&](htmlcxx::HTML::Node&, std::string_view) {
      ++tags;
      return true;
    });
    EXPECT_EQ(tags, c.tags) << c.name;
  }
}

// A large page's parse is the longest step between two checks of Stop: keepGoing ends
// the walk while parsing as well as while visiting.
TEST(WalkHtmlTagsTest, KeepGoingEndsTheWalkPartWay) {
  const std::string html = Repeat("<b>", 20000);
  const struct {
    const char* name;
    int answersBeforeNo;  // -1: never says no
    bool whole;
    size_t tags;
  } cases[] = {
      {"never ended", -1, true, 20000},
      {"ended while parsing", 3, false, 0},
      {"ended while visiting", 19, false, 0},  // 19 checks parse the page; the next one visits
  };
  for (const auto& c : cases) {
    int answers = 0;
    size_t tags = 0;
    auto keepGoing = [&] { return c.answersBeforeNo < 0 || answers++ < c.answersBeforeNo; };
    bool whole = WalkHtmlTags(html, keepGoing, [&](htmlcxx::HTML::Node&, std::string_view) {
      ++tags;
      return true;
    });
    EXPECT_EQ(whole, c.whole) << c.name;
    if (c.whole)
      EXPECT_EQ(tags, c.tags) << c.name;
    else
      EXPECT_LT(tags, html.size() / 3) << c.name;
  }
}

// The texts of the script elements the walk finds in html, as the extraction takes them.
std::vector<std::string> ScriptTexts(const std::string& html) {
  std::vector<std::string> texts;
  WalkHtmlTags(html, [&](htmlcxx::HTML::Node& node, std::string_view element) {
    if (!IsScriptTagName(node.tagName())) return true;
    std::string text = ScriptElementText(node, element);
    if (!text.empty()) texts.push_back(std::move(text));
    return true;
  });
  return texts;
}

// The scripts a standard HTML5 parser (html5lib, from Debian) finds in each page.
std::vector<std::vector<std::string>> ReferenceScriptTexts(const std::vector<std::string>& pages) {
  char inPath[] = "/tmp/html5_pages_XXXXXX";
  const int fd = mkstemp(inPath);
  if (fd < 0) return {};
  close(fd);
  {
    std::ofstream in(inPath, std::ios::binary);
    for (size_t i = 0; i < pages.size(); ++i) in << (i ? std::string(1, '\0') : "") << pages[i];
  }
  const std::string command = "/usr/bin/python3 " KESTRELIA_FIXTURES_DIR
                              "/../support/html5_scripts.py < " + std::string(inPath);
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    pclose(pipe);
  }
  std::remove(inPath);
  std::vector<std::vector<std::string>> all(1);
  std::string current;
  for (char c : output) {
    if (c == '\x1f') {
      all.back().push_back(current);
      current.clear();
    } else if (c == '\x1e') {
      all.emplace_back();
    } else {
      current += c;
    }
  }
  all.pop_back();
  return all;
}

// A page must not hide from the analysis a script that a browser runs, nor show it one
// that a browser reads as text or comment: the scripts the walk finds are those a
// standard HTML5 parser finds, page by page. Each row is a way the library's own reading
// differs from a browser's.
TEST(BrowserReadingTest, ScriptsAreThoseAStandardParserFinds) {
  const std::vector<std::string> pages = {
      // "<!--" inside an element whose content is text starts no comment
      "<script>var s = \"<!--\"; location.href = \"/a.html\";</script><script>b()</script>",
      "<title>a <!-- b</title><script>go()</script>",
      "<style>p:before { content: \"<!--\"; }</style><script>go()</script>",
      "<xmp><!--</xmp><script>go()</script>",
      "<noscript><!--</noscript><script>go()</script>",
      "<iframe><!--</iframe><script>go()</script>",
      "<noembed><!--</noembed><script>go()</script><noframes><!--</noframes><script>b()</script>",
      "<textarea><!--</textarea><script>go()</script>-->",
      // what those elements hold is text, scripts included
      "<textarea><script>no()</script></textarea><script>go()</script>",
      "<title><script>no()</script></title><iframe><script>no()</script></iframe><script>a()</script>",
      "<noscript><script>no()</script></noscript><script>go()</script>",
      "<plaintext><script>no()</script>",
      // comments end where the standard ends them
      "<!-- note --!><script>go()</script>",
      "<!--><script>a()</script><!---><script>b()</script>",
      "<!----><script>a()</script><!-- x ---><script>b()</script><!-- <!-- --><script>c()</script>",
      "<!-- a -- ><script>hidden()</script> --><script>c()</script>",
      "<!-- a --!x <script>hidden()</script> --><script>c()</script>",
      "<!--[if IE]><script>ie()</script><![endif]--><script>b()</script>",
      "<!-- never closed <script>hidden()</script>",
      // bogus comments end at the first ">"
      "<?php echo '>'; ?><script>a()</script>",
      "</ a='>'<script>a()</script>",
      "<!x y='>'<script>a()</script>",
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD X\" \"'>'\"><script>a()</script>",
      "<% <script>a()</script>",
      // a tag ends at the first ">" outside the values the standard quotes
      "<a b=c=\"><script>a()</script>\">",
      "<a =\"><script>a()</script>\">",
      "<a b=\x0b\"><script>a()</script>\">",
      "<a b='x'c='>'><script>a()</script>",
      "<script-x><script>a()</script>",
      "<script>a()</script><script src=x",
      "<a href=\"x><script>hidden()</script>",
      // the script data states
      "<script><!-- a()\n//--></script><script>b()</script>",
      "<script>a()</script ><script>b()</script>",
      "<script>a()</script/><script>b()</script>",
      "<script>a()</SCRIPT foo=\"</script>\">b()</script><script>c()</script>",
      "<script>document.write(\"</scr\" + \"ipt>\")</script>",
      "<script><!--<script></script>a()</script>b()</script><script>c()</script>",
      "<script><!--<script>a()--></script><script>b()</script>",
      "<script>/*<!--*/ a() </script><script>b()</script>",
      "<script><!--></script><script>b()</script>",
      // svg and math: markup inside, HTML again inside their text elements
      "<svg><title><script>a()</script></title></svg><script>b()</script>",
      "<svg><style><script>a()</script></style></svg><script>b()</script>",
      "<svg><xmp><!--</xmp><script>hidden()</script>--></svg><script>b()</script>",
      "<svg><p><style><!--</style><script>a()</script>",
      "<math><mi><xmp><!--</xmp><script>a()</script></mi></math>",
      "<svg><![CDATA[</svg><script>hidden()</script>]]></svg><script>b()</script>",
      // which start tags leave svg and math: font only with color, face or size
      "<svg><font><xmp><!--</xmp><script>hidden()</script>--></font></svg><script>b()</script>",
      "<svg><font color=red><xmp><!--</xmp><script>a()</script>",
      "<math><font SIZE=2><style><!--</style><script>a()</script>",
      // an element holding HTML is not closed while an HTML element inside it is open
      "<svg><foreignObject><div></foreignObject><style><!--</style><script>a()</script>",
      "<math><mi><span></mi></math><style><!--</style><script>a()</script>",
      "<svg><desc><p>x<div>y</div></desc><xmp><!--</xmp><script>hidden()</script>-->",
      // every foreign element is open until its end tag
      "<svg><g><desc></g><xmp><!--</xmp><script>hidden()</script>--><script>b()</script>",
      "<svg><g><desc><svg><g></desc><xmp><!--</xmp><script>hidden()</script>-->",
      // annotation-xml holds HTML when its encoding says so, in any case
      "<math><annotation-xml encoding=\"Text/HTML\"><style><!--</style><script>a()</script>",
      "<math><annotation-xml encoding=\"application/xhtml+xml\"><xmp><!--</xmp><script>a()</script>",
      "<math><annotation-xml encoding=\"text/plain\"><xmp><!--</xmp><script>hidden()</script>-->",
      "<math><annotation-xml><svg><desc><xmp><!--</xmp><script>a()</script>",
      // scripts that never run: MathML's, a template's, those after a frameset
      "<math><script>no()</script></math><script>b()</script>",
      "<math><mi><script>a()</script></mi></math>",
      "<template><script>no()</script></template><script>b()</script>",
      "<template><template></template><script>no()</script></template><script>b()</script>",
      "<frameset><script>no()</script></frameset><script>no()</script>",
      "<script>a()</script><frameset></frameset><noframes><!--</noframes><script>no()</script>",
      "<p>text</p><frameset><script>a()</script>",
      "<body><frameset><script>a()</script>",
      // an svg script's text is read as markup
      "<svg><script><![CDATA[ a(\"<\" + 1 && 2) ]]></script></svg>",
      "<svg><script>a(&quot;&lt;&#x41;&#66;&amp&quot;)</script></svg>",
      "<svg><script>a()<!-- no() --></script></svg>",
  };
  const auto reference = ReferenceScriptTexts(pages);
  ASSERT_EQ(reference.size(), pages.size())
      << "the reference parser did not answer: is python3-html5lib installed?";
  for (size_t i = 0; i < pages.size(); ++i)
    EXPECT_EQ(ScriptTexts(pages[i]), reference[i]) << pages[i];
}

// Where html5lib 1.1 lags the standard, Chromium's answer: "</p>" and "</br>" leave svg
// and math, and the end tag of an element holding HTML is dropped while an HTML element
// inside it is open (html5lib closes it by its name alone).
TEST(BrowserReadingTest, ForeignContentAsChromiumLeavesIt) {
  const struct {
    const char* page;
    std::vector<std::string> scripts;
  } cases[] = {
      {"<svg></p><style><!--</style><script>a()</script>", {"a()"}},
      {"<math></br><xmp><!--</xmp><script>a()</script>", {"a()"}},
      {"<svg><desc><b></desc><xmp><!--</xmp><script>a()</script>", {"a()"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ScriptTexts(c.page), c.scripts) << c.page;
}

// "<image>" is read as "<img>" and "</br>" as "<br>": after either a frameset no longer
// takes the page, and the scripts after it run.
TEST(BrowserReadingTest, ImageAndEndBrEndTheChanceOfAFrameset) {
  for (const std::string page : {"<image><frameset><script>a()</script>",
                                 "</br><frameset><script>a()</script>",
                                 "<svg></br></svg><frameset><script>a()</script>"})
    EXPECT_EQ(ScriptTexts(page), std::vector<std::string>{"a()"}) << page;
}

// A script the end of the page cut off is never run: the standard marks it as already
// started when the end comes, whatever it holds. An svg script runs only when its own
// end tag closes it.
TEST(BrowserReadingTest, AScriptCutOffByTheEndNeverRuns) {
  for (const std::string page :
       {"<script>a()", "<script><!--<script>a()</script><script>b()</script>",
        "<svg><desc><script>a()", "<template></template><script>a()//</scrip",
        "<svg><script>a()", "<svg><script>a()<g></g>", "<svg><script>a()<div></div>",
        "<svg><script>a()</p>"})
    EXPECT_EQ(ScriptTexts(page), std::vector<std::string>{}) << page;
  // The tags before it still count.
  EXPECT_EQ(Visited("<b id=1></b><script>a()"),
            (std::vector<std::string>{"b=<b id=1></b>", "inert:script=<script>"}));
}

// Nesting deeper than any bound a reader might set: the reading counts every level, so
// the end tags close what their start tags opened.
TEST(BrowserReadingTest, DeepForeignNestingStaysInStep) {
  for (int depth : {2, 257, 5000}) {
    const std::string page = Repeat("<svg>", depth) + Repeat("</svg>", depth - 1) +
                             "<xmp><!--</xmp><script>hidden()</script>-->" + "</svg>" +
                             "<xmp><!--</xmp><script>a()</script>";
    EXPECT_EQ(ScriptTexts(page), std::vector<std::string>{"a()"}) << depth;
  }
}

// The text the parser reads has the page's length, so every node's place is the page's,
// and the nodes carry the page's own bytes and names.
TEST(BrowserReadingTest, NodesKeepThePagesBytes) {
  EXPECT_EQ(Visited("<a b=c=\"x\" d='>'><script-x id=1>t</script-x>"),
            (std::vector<std::string>{"a=<a b=c=\"x\" d='>'>",
                                      "script-x=<script-x id=1>t</script-x>"}));
  EXPECT_EQ(Visited("<script>a()</script foo=\"</x>\">"),
            (std::vector<std::string>{"script=<script>a()</script foo=\"</x>\">"}));
  std::string parsed;
  EXPECT_FALSE(ReadAsBrowser("<p id=1>plain <b>page</b></p>", &parsed));
  EXPECT_TRUE(ReadAsBrowser("<script><!--</script>", &parsed));
  EXPECT_EQ(parsed.size(), std::string("<script><!--</script>").size());
}

// Pages of nothing but openers or unclosed tags, read as a browser reads them (and in
// one pass over the text: the reading has no step that looks back).
TEST(BrowserReadingTest, HostileOpenersAreReadAsABrowserReadsThem) {
  const int n = 100000;
  const struct {
    const char* name;
    std::string page;
    size_t tags;
  } cases[] = {
      {"comment openers: one comment", Repeat("<!--", n), 0},
      {"a tag never closed is dropped", Repeat("<script", n), 0},
      {"the first script holds the rest", Repeat("<script>", n), 1},
      {"escaped script openers", Repeat("<script><!--<script>", n), 1},
      {"a quote never closed", Repeat("<a b='", n), 0},
      {"deep svg, stray end tags", Repeat("<svg>", n) + Repeat("</desc>", n), size_t(n)},
  };
  for (const auto& c : cases) EXPECT_EQ(Visited(c.page).size(), c.tags) << c.name;
}

// Attribute values as the tokenizer gives them, references decoded by the rules for
// attributes; "/" separates attributes, a NUL is U+FFFD, the first of a name counts.
TEST(BrowserReadingTest, AttributesAreTheTokenizers) {
  const struct {
    std::string tag;
    std::map<std::string, std::string> attributes;
  } cases[] = {
      {"<a href=\"x&amp;y\" TITLE='&lt;b&gt;' c=&quot;>", {{"href", "x&y"}, {"title", "<b>"}, {"c", "\""}}},
      {"<a href=\"?a=1&copy=2&notit;&not\">", {{"href", "?a=1&copy=2&notit;\xC2\xAC"}}},
      {"<a x=\"&#0;&#x110000;&#xD800;&#128;&#x41&#65;&#;&#x;&#X2f;\">",
       {{"x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xE2\x82\xAC" "AA&#;&#x;/"}}},
      {"<a x=\"&NotNestedGreaterGreater;&nGt;&amp\">", {{"x", "\xE2\xAA\xA2\xCC\xB8\xE2\x89\xAB\xE2\x83\x92&"}}},
      {"<script/src=\"a.js\"/type=x>", {{"src", "a.js"}, {"type", "x"}}},
      {"<script/src=a.js/type=x>", {{"src", "a.js/type=x"}}},
      {"<a id=1 ID=2 Id=3>", {{"id", "1"}}},
      {std::string("<a ti\0tle=v\0>", 13), {{"ti\xEF\xBF\xBDtle", "v\xEF\xBF\xBD"}}},
      {"<a =x b>", {{"=x", ""}, {"b", ""}}},
      {"<a b=c\"d e='f'g>", {{"b", "c\"d"}, {"e", "f"}, {"g", ""}}},
      {"<a b='never closed>", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadTagAttributes(c.tag), c.attributes) << c.tag;
  // Outside attributes a named reference without ";" is decoded before any letter.
  EXPECT_EQ(DecodeCharacterReferences("&notit; &copy=", false), "\xC2\xACit; \xC2\xA9=");
}

// An svg script runs the text its markup holds; a URL from an attribute is cleaned as
// the URL standard cleans it before parsing.
TEST(BrowserReadingTest, ForeignScriptTextsAndUrlsAreCleaned) {
  EXPECT_EQ(ForeignScriptText("a<![CDATA[<b>&amp;]]>&amp;<!--x--><g>t</g>&#x3c;"), "a<b>&amp;&t<");
  EXPECT_EQ(ForeignScriptText("a<![CDATA[ never closed"), "a never closed");
  EXPECT_EQ(CleanAttributeUrl(" \x01\n/a\tb\r\nc \x1f"), "/abc");
  EXPECT_EQ(CleanAttributeUrl("\t\n "), "");
}

// What scripts write starts afresh, and a copy of a text inside a comment, raw text or a
// tag is not held as markup.
TEST(BrowserReadingTest, WrittenTextStartsAfresh) {
  const std::string start(kWrittenTextStart);
  for (const std::string end : {"<!--", "<textarea>", "<plaintext>", "<a b='", "<script>x()",
                                "<svg><style>", "<![CDATA[", "<math><![CDATA[", "</"}) {
    const std::string page = "<p>" + end + start + "<script>a()</script>";
    EXPECT_EQ(ScriptTexts(page), std::vector<std::string>{"a()"}) << end;
  }
  std::string page = "x" + start + "y";
  EXPECT_TRUE(WithoutWrittenTextStarts(&page));
  EXPECT_EQ(page, "x\xEF\xBF\xBDy");
  EXPECT_FALSE(WithoutWrittenTextStarts(&page));

  const std::string held =
      "<!-- <b>t</b> --><textarea><b>t</b></textarea><a title='<b>t</b>'><script>'<b>t</b>'</script>";
  EXPECT_EQ(TMarkupPlaces(held).CountCopies("<b>t</b>", 10), 0u);
  EXPECT_EQ(TMarkupPlaces(held + "<b>t</b>").CountCopies("<b>t</b>", 10), 1u);
  EXPECT_EQ(TMarkupPlaces("<!--" + start + "<b>t</b>").CountCopies("<b>t</b>", 10), 1u);
  // A long text found at every tag, each time inside the tag: answered in bounded time.
  const std::string tags = Repeat("<a>x", 200000);
  EXPECT_EQ(TMarkupPlaces(tags).CountCopies(tags.substr(1, 400000), 10), 0u);
  EXPECT_EQ(TMarkupPlaces(tags).CountCopies(tags.substr(0, 400000), 10), 10u);
}

// The steps of a pass share one parse of the page: a text parsed before is not parsed
// again, a changed text is, and a parse that keepGoing cut short is not used again (the
// next step parses and asks again).
TEST(ParseHtmlOnceTest, ReusesTheParseOfTheSameTextOnly) {
  const std::string page = "<html><script src=a.js></script><div id=x>t</div></html>";
  const auto first = ParseHtmlOnce(page, nullptr, nullptr);
  EXPECT_EQ(ParseHtmlOnce(std::string(page), nullptr, first), first);

  std::vector<std::string> walked;
  EXPECT_TRUE(first->Walk(nullptr, [&](htmlcxx::HTML::Node& node, std::string_view element) {
    walked.push_back(node.tagName() + "=" + std::string(element));
    return true;
  }));
  EXPECT_EQ(walked, Visited(page));

  const std::string changed = page + "<p>";
  const auto second = ParseHtmlOnce(changed, nullptr, first);
  EXPECT_NE(second, first);
  EXPECT_EQ(&second->Text(), &changed);

  const std::string large = Repeat("<b>", 20000);
  int answers = 0;
  const auto cut = ParseHtmlOnce(
      large, [&] { return answers++ < 3; }, nullptr);
  EXPECT_FALSE(cut->Whole());
  size_t visited = 0;
  EXPECT_FALSE(cut->Walk(nullptr, [&](htmlcxx::HTML::Node&, std::string_view) {
    ++visited;
    return true;
  }));
  EXPECT_EQ(visited, 0u);
  const auto again = ParseHtmlOnce(large, nullptr, cut);
  EXPECT_NE(again, cut);
  EXPECT_TRUE(again->Whole());
}

}  // namespace
