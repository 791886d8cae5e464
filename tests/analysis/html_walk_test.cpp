#include "html_walk.h"

#include <gtest/gtest.h>
#include <htmlcxx/html/ParserDom.h>

#include <memory>
#include <string>
#include <vector>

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
