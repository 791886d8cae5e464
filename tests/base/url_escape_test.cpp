/*
 * Tests the URL text helpers. UrlCharClass and SafeCtypeClasses are per-byte class tables. The
 * escaping functions return their input pointer when nothing changes and a new buffer otherwise,
 * so each case wraps the result in CText only when the pointer differs. percent_decode_inplace and
 * restore_escaped_char rewrite a buffer in place. merge_link_with_base resolves a link against a
 * page address and always returns new text.
 */
#include "url_escape.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "c_text.h"
#include "safe_ctype.h"

namespace {

TEST(UrlCharClassTest, ClassesOfEveryByteGroup) {
  struct Row {
    std::string bytes;
    unsigned char bits;
  };
  // Each byte of a row must carry exactly that row's bits: "#:@[]" is both reserved and unsafe,
  // while letters, digits and "!'()*-._~" carry no bits.
  const Row rows[] = {
      {"#:@[]", kUrlReserved | kUrlUnsafe},
      {"$&+,/;=?", kUrlReserved},
      {std::string(" \"%<>\\^`{|}\x01\x1f\x7f\x80\xff", 16), kUrlUnsafe},
      {"azAZ09!'()*-._~", 0},
  };
  // The cast to unsigned char keeps bytes 0x80 to 0xFF at indexes 128 to 255 instead of negative
  // ones.
  for (const Row& row : rows)
    for (char c : row.bytes)
      EXPECT_EQ(UrlCharClass[static_cast<unsigned char>(c)], row.bits) << "byte " << int(c);
  // Byte 0 is checked on its own because it cannot sit inside a row's text.
  EXPECT_EQ(UrlCharClass[0], kUrlUnsafe);
}

TEST(SafeCtypeTest, AsciiOnlyWhateverTheLocale) {
  // A Latin-1 or UTF-8 locale must not turn high bytes into letters.
  std::setlocale(LC_ALL, "C.UTF-8");
  for (int c = 0x80; c < 0x100; ++c) {
    EXPECT_EQ(SafeCtypeClasses.classes[c], 0) << c;
    EXPECT_EQ(safe_tolower(static_cast<unsigned char>(c)), c);
    EXPECT_EQ(safe_toupper(static_cast<unsigned char>(c)), c);
  }
  std::setlocale(LC_ALL, "C");

  struct Row {
    unsigned char c;
    std::uint16_t bits;
  };
  // NUL counts as a non-vertical space, '_' can start an identifier without being a letter, and
  // 0x7F is only a control.
  const Row rows[] = {
      {' ', kCtypeBlank | kCtypePrint | kCtypeSpace | kCtypeNVSpace},
      {'\t', kCtypeBlank | kCtypeControl | kCtypeSpace | kCtypeNVSpace},
      {'\n', kCtypeControl | kCtypeSpace | kCtypeVSpace},
      {'\0', kCtypeControl | kCtypeNVSpace},
      {'7', kCtypeDigit | kCtypePrint | kCtypeXDigit},
      {'f', kCtypeLower | kCtypePrint | kCtypeXDigit | kCtypeIdStart},
      {'G', kCtypeUpper | kCtypePrint | kCtypeIdStart},
      {'_', kCtypePrint | kCtypePunct | kCtypeIdStart},
      {'~', kCtypePrint | kCtypePunct},
      {0x7F, kCtypeControl},
  };
  for (const Row& row : rows) EXPECT_EQ(SafeCtypeClasses.classes[row.c], row.bits) << int(row.c);
  EXPECT_EQ(safe_tolower('Q'), 'q');
  EXPECT_EQ(safe_toupper('q'), 'Q');
  // '[' comes right after 'Z' and is not a letter, so it is left unchanged.
  EXPECT_EQ(safe_tolower('['), '[');
}

// Escaping functions hand back their input when nothing changes; callers rely on that
// to decide whether to free.
struct EscapeCase {
  const char* input;
  // Equality with input, not string content, is what a null here checks.
  const char* expected;  // null: the input pointer itself comes back
};

// A valid %XX stays as it is in either case, a '%' without two hex digits becomes %25 (so "%4"
// gives "%254"), unsafe bytes become upper-case hex, and reserved characters such as '#', '/' and
// '?' are left alone.
TEST(PercentReencodeTest, EscapesOnlyWhatNeedsIt) {
  const EscapeCase cases[] = {
      {"a b", "a%20b"},
      {"100%", "100%25"},
      {"%4", "%254"},
      {"%zz%41", "%25zz%41"},
      {"\xC3\xA9", "%C3%A9"},
      {"<\"x\">{|}^`\\", "%3C%22x%22%3E%7B%7C%7D%5E%60%5C"},
      {"\x01\x7f", "%01%7F"},
      {"%41", nullptr},
      {"%2f%2F", nullptr},
      {"a#b", nullptr},
      {"http://u:p@h/[x]?a=1&b=$;c", nullptr},
      {"", nullptr},
  };
  for (const EscapeCase& c : cases) {
    char* out = percent_reencode(c.input);
    if (!c.expected) {
      // The same pointer comes back, so nothing was allocated and nothing is freed.
      EXPECT_EQ(out, c.input) << c.input;
    } else {
      CText owned(out);
      ASSERT_NE(out, c.input) << c.input;
      EXPECT_STREQ(out, c.expected) << c.input;
    }
  }
}

// Unlike percent_reencode, this also escapes the reserved-and-unsafe group, so '#', ':', '@', '['
// and ']' become escapes, while "/?=&" stay.
TEST(EscapeUnsafeCharsTest, EscapesUnsafeIncludingReservedDelimiters) {
  const EscapeCase cases[] = {
      {"a:b", "a%3Ab"}, {"u@h#[x]", "u%40h%23%5Bx%5D"}, {"50%", "50%25"},
      {"ab", nullptr},  {"a/b?c=d&e", nullptr},
  };
  for (const EscapeCase& c : cases) {
    char* out = escape_unsafe_chars(c.input);
    if (!c.expected) {
      EXPECT_EQ(out, c.input) << c.input;
    } else {
      CText owned(out);
      ASSERT_NE(out, c.input);
      EXPECT_STREQ(out, c.expected) << c.input;
    }
  }
}

// With false as the last argument a copy is made even when no byte needs escaping; the reserved
// class escapes '/' and ':'.
TEST(EscapeCharsOfClassTest, WithoutPassthroughAlwaysCopies) {
  const char* input = "plain";
  CText out(escape_chars_of_class(input, kUrlUnsafe, false));
  EXPECT_NE(out.get(), input);
  EXPECT_STREQ(out.get(), "plain");

  CText reserved(escape_chars_of_class("a/b:c", kUrlReserved, false));
  EXPECT_STREQ(reserved.get(), "a%2Fb%3Ac");
}

// Only '%' followed by two hex digits decodes; %00 stays as text, so no NUL lands in the string;
// and decoded text is not scanned again, so "%2541" yields "%41".
TEST(PercentDecodeTest, DecodesValidEscapesOnly) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"%41%2f", "A/"}, {"%%41", "%A"},    {"%00", "%00"},     {"a%4", "a%4"},     {"%zz", "%zz"},
      {"%", "%"},       {"%e9x", "\xE9x"}, {"%4g%41", "%4gA"}, {"a%2541", "a%41"},  // one pass only
  };
  for (const auto& c : cases) {
    std::string buf = c.input;
    percent_decode_inplace(buf.data());
    EXPECT_STREQ(buf.c_str(), c.expected) << c.input;
  }
}

TEST(RestoreEscapedCharTest, OnlyUpperCaseEscapeOfThatChar) {
  std::string buf = "a%3Ab%3ac%40d%3A";
  // Only the upper-case "%3A" turns back into ':'; "%3a" and the escape of another character stay.
  restore_escaped_char(buf.data(), ':');
  EXPECT_STREQ(buf.c_str(), "a:b%3ac%40d:");
}

TEST(UrlTextHelpersTest, SchemeDetectionAndSearches) {
  EXPECT_TRUE(starts_with_scheme("javascript:alert(1)"));
  EXPECT_TRUE(starts_with_scheme("svn+ssh:x"));
  EXPECT_FALSE(starts_with_scheme(":x"));
  // A '.' before the ':' makes this false, as does an empty name or a missing ':'.
  EXPECT_FALSE(starts_with_scheme("a.b:c"));
  EXPECT_FALSE(starts_with_scheme("abc"));

  const char* text = "ab/c?d";
  // The result points at the first match, or at the terminating NUL when none is found (offset 6
  // here).
  EXPECT_EQ(find_first_of_or_end(text, "?/"), text + 2);
  EXPECT_EQ(find_first_of_or_end(text, "#"), text + 6);
  EXPECT_EQ(base_part_length("http://h/p;x?q#f"), 10u);
  EXPECT_EQ(base_part_length("http://h/p"), 10u);

  const char* s = "/a/b";
  // The scan starts just before end and stops before reaching start, so the '/' at s[0] is never
  // found.
  EXPECT_EQ(find_last_char_back(s, s + 3, '/'), s + 2);
  EXPECT_EQ(find_last_char_back(s, s + 1, '/'), nullptr);  // the start is never looked at
  EXPECT_EQ(find_last_char_back(s, s, '/'), nullptr);
}

// A "?" link replaces the params and query, and a "#" link only the fragment. An absolute path
// keeps just scheme and host, and a relative link replaces whatever follows the path's last '/',
// ignoring any '/' inside the query and leaving ".." unresolved. A base without "://" or without
// '/' gives the link alone, and a link with a scheme is returned as typed.
TEST(MergeLinkWithBaseTest, ResolvesLinksAgainstPageUrl) {
  const struct {
    const char* base;
    const char* link;
    const char* expected;
  } cases[] = {
      // Query and fragment links.
      {"http://h/d/f.html?q#x", "?r", "http://h/d/f.html?r"},
      {"http://h/d/f.html;p?q", "?r", "http://h/d/f.html?r"},
      {"http://h/p?q#f", "#g", "http://h/p?q#g"},
      {"http://h/p", "#g", "http://h/p#g"},
      // Network-path links.
      {"http://h/p", "//k/s", "http://k/s"},
      {"abc/d", "//k", "//k"},
      // Absolute-path links.
      {"http://h/d/f", "/x", "http://h/x"},
      {"http://h", "/x", "http://h/x"},
      {"http://h?q", "/x", "http://h/x"},
      {"http://h?a/b", "/x", "http://h/x"},
      {"a/b", "/x", "/x"},
      {"abc", "/x", "/x"},
      // Relative-path links.
      {"http://h/d/f", "x", "http://h/d/x"},
      {"http://h", "x", "http://h/x"},
      {"http://h?q", "x", "http://h/x"},
      {"http://h/d/f?a/b", "x", "http://h/d/x"},
      {"http://h/d/f", "../x", "http://h/d/../x"},
      {"abc", "x", "x"},
      {"/x", "y", "y"},
      {"a/b", "y", "a/y"},
      // Links with a scheme, and the empty link.
      {"http://h/p", "javascript:alert(1)", "javascript:alert(1)"},
      {"http://h/p", "https://k/", "https://k/"},
      {"http://h/p?q", "", "http://h/p?q"},
      {"", "x", "x"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    CText out(merge_link_with_base(c.base, c.link));
    ASSERT_NE(out.get(), nullptr);
    // Even an empty link gives a new copy, never the base or link pointer.
    EXPECT_NE(out.get(), c.link);
    EXPECT_NE(out.get(), c.base);
    EXPECT_STREQ(out.get(), c.expected) << c.base << " + " << c.link;
  }
}

}  // namespace
