/*
 * Tests Regex, which compiles a pattern with optional flags, finds matches from a byte offset, and
 * returns a Match that converts to bool and gives the offsets of the whole match and of each
 * group. ReplaceAll rewrites the text using $n, ${n} and $$ references. An invalid pattern reports
 * an error and leaves text alone, and a move hands over the compiled pattern.
 */
#include "regular_expression.h"

#include <gtest/gtest.h>

namespace {

TEST(Regex, FindsMatchAndGroups) {
  const Regex re("(\\w+)=(\\d+)?");
  ASSERT_TRUE(re.IsValid());
  EXPECT_EQ(re.GroupCount(), 2u);
  const std::string text = "x a=12 b=";
  // In "x a=12 b=" the first match is "a=12", bytes 2 to 6, with group 2 spanning bytes 4 to 6.
  Regex::Match m = re.Find(text);
  ASSERT_TRUE(m);
  EXPECT_EQ(m.Start(), 2u);
  EXPECT_EQ(m.End(), 6u);
  EXPECT_EQ(m.Group(text, 1), "a");
  EXPECT_EQ(m.Group(text, 2), "12");
  EXPECT_EQ(m.GroupStart(2), 4u);
  EXPECT_EQ(m.GroupEnd(2), 6u);

  // The search resumes at the previous end, 6, and finds "b=".
  m = re.Find(text, m.End());
  ASSERT_TRUE(m);
  EXPECT_EQ(m.Group(text, 1), "b");
  EXPECT_EQ(m.GroupStart(2), Regex::Match::npos);  // the optional group took no part
  EXPECT_EQ(m.Group(text, 2), "");

  EXPECT_FALSE(re.Find(text, m.End()));
  // A start past the end of the text gives no match rather than an error.
  EXPECT_FALSE(re.Find(text, text.size() + 5));
}

TEST(Regex, FlagsDefaultToCaseSensitiveAndDotStopsAtLineFeed) {
  const std::string text = "A\nb";
  EXPECT_FALSE(Regex("a").Find(text));
  EXPECT_TRUE(Regex("a", Regex::kIgnoreCase).Find(text));
  EXPECT_FALSE(Regex("A.b").Find(text));
  EXPECT_TRUE(Regex("A.b", Regex::kDotAll).Find(text));
  EXPECT_FALSE(Regex("^b").Find(text));
  EXPECT_TRUE(Regex("^b", Regex::kMultiline).Find(text));
}

TEST(Regex, MatchesBytesThatAreNotUtf8) {
  const std::string text = "\xFF\xFEzz\xC3";
  const Regex re("z+");
  const Regex::Match m = re.Find(text);
  ASSERT_TRUE(m);
  EXPECT_EQ(m.Start(), 2u);
  // The bytes on either side of the replaced run pass through untouched.
  EXPECT_EQ(re.ReplaceAll(text, "-"), "\xFF\xFE-\xC3");
}

TEST(Regex, InvalidPatternReportsAndNeverMatches) {
  const Regex re("(unclosed");
  EXPECT_FALSE(re.IsValid());
  EXPECT_FALSE(re.Error().empty());
  EXPECT_FALSE(re.Find("(unclosed"));
  EXPECT_EQ(re.ReplaceAll("(unclosed", "x"), "(unclosed");
}

TEST(Regex, ReplacesEveryMatch) {
  const struct {
    const char* pattern;
    const char* text;
    const char* replacement;
    const char* result;
  } cases[] = {
      {"(\\w)(\\d)", "a1 b2 c", "$2$1", "1a 2b c"},
      {"o", "foo", "${0}0", "fo0o0"},
      {"\\$", "a$b", "$$$$", "a$$b"},
      {"x*", "ab", "-", "-a-b-"},  // empty matches advance
      {";\\s*(finally)", "x; finally", " $1", "x finally"},
      {"q", "none here", "z", "none here"},
      // Output longer than the first guess at its size.
      {"a", "aaaa", "[01234567890123456789012345678901234567]",
       "[01234567890123456789012345678901234567][01234567890123456789012345678901234567]["
       "01234567890123456789012345678901234567][01234567890123456789012345678901234567]"},
      {"(a)", "aa", "$2", "aa"},  // unknown group: unchanged
  };
  // Rows: $$ writes one '$', so "$$$$" gives "$$"; x* matches empty at 0, 1 and 2, giving "-a-b-";
  // and $2 names a group the pattern lacks, so the text stays as it was.
  for (const auto& c : cases) {
    const Regex re(c.pattern);
    ASSERT_TRUE(re.IsValid()) << c.pattern;
    const std::string out = re.ReplaceAll(c.text, c.replacement);
    EXPECT_EQ(out, c.result) << c.pattern;
  }
}

TEST(Regex, MovesOwnership) {
  Regex a("b+");
  Regex b(std::move(a));
  // The moved-from object reports itself invalid.
  EXPECT_FALSE(a.IsValid());
  ASSERT_TRUE(b.IsValid());
  EXPECT_TRUE(b.Find("abbc"));
  Regex c("x");
  c = std::move(b);
  EXPECT_TRUE(c.Find("abbc"));
}

}  // namespace
