#include "charsets.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <clocale>
#include <memory>
#include <set>
#include <string>

namespace {

struct WideResult {
  int rc;
  int outLen;
  std::u16string text;  // the whole buffer up to its NUL
};

WideResult Convert(const std::string& bytes, unsigned codePage, const char16_t* initial = nullptr) {
  char16_t* buffer = nullptr;
  if (initial != nullptr) {
    const size_t n = std::char_traits<char16_t>::length(initial);
    buffer = new char16_t[n + 1];
    std::char_traits<char16_t>::copy(buffer, initial, n + 1);
  }
  int outLen = -1;
  const int rc =
      AppendAsWide(bytes.data(), static_cast<int>(bytes.size()), codePage, &buffer, &outLen);
  std::unique_ptr<char16_t[]> owner(buffer);
  EXPECT_NE(buffer, nullptr);
  return {rc, outLen, buffer != nullptr ? std::u16string(buffer) : std::u16string()};
}

TEST(CharsetTable, RowsAreOrderedUniqueAndLowerCase) {
  std::set<std::string> names;
  std::set<int> codePages;
  int previous = 0;
  int rows = 0;
  for (const CharsetCodePage* row = CharsetCodePages; row->name != nullptr; ++row, ++rows) {
    const std::string name = row->name;
    EXPECT_TRUE(names.insert(name).second) << "duplicate " << name;
    for (const char c : name) EXPECT_FALSE(c >= 'A' && c <= 'Z') << name;
    EXPECT_GE(row->codePage, previous) << name;
    previous = row->codePage;
    codePages.insert(row->codePage);
  }
  EXPECT_EQ(rows, kCharsetCodePageCount);
  EXPECT_EQ(codePages.size(), 143u);
}

TEST(CharsetToCodePage, LooksUpNamesWithoutRegardToCase) {
  const struct {
    const char* name;
    int codePage;
  } cases[] = {
      {"UTF-8", 65001},      {"utf-8", 65001},
      {"gbk", 936},          {"GB2312", 936},
      {"latin1", 28591},     {"windows-1252", 1252},
      {"us-ascii", 20127},   {"Shift_JIS", 932},
      {"KOI8-R", 20866},     {"utf-16", 1200},
      {"UnicodeFFFE", 1201}, {"cp037", 37},
      {"utf8", 0},           {"", 0},
      {"x-user-defined", 0}, {"utf-8 ", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CharsetToCodePage(c.name), c.codePage) << c.name;
  EXPECT_EQ(CharsetToCodePage(nullptr), 0);
}

TEST(CharsetToCodePage, IgnoresTheLocaleWhenFoldingCase) {
  // In a Turkish locale the C library folds 'I' to a dotless i, not to 'i'; the window
  // program runs in the user's locale.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  const char* turkish = nullptr;
  for (const char* name : {"tr_TR.UTF-8", "tr_TR.utf8", "tr_TR.ISO-8859-9", "tr_TR"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      turkish = name;
      break;
    }
  }
  if (turkish == nullptr) GTEST_SKIP() << "no Turkish locale installed";
  const int latin5 = CharsetToCodePage("ISO-8859-9");
  const int cyrillic = CharsetToCodePage("WINDOWS-1251");
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_EQ(latin5, 28599) << turkish;
  EXPECT_EQ(cyrillic, 1251) << turkish;
}

TEST(AppendAsWide, AppendsToTheBufferItIsGiven) {
  const struct {
    const char* bytes;
    const char16_t* initial;  // null: no buffer yet
    int rc, outLen;
    const char16_t* text;
  } cases[] = {
      {"h\xC3\xA9l", nullptr, 1, 3, u"h\u00E9l"},
      {"cd", u"ab", 1, 2, u"abcd"},
      {"", u"ab", 0, 0, u"ab"},  // nothing to convert keeps the old text
  };
  for (const auto& c : cases) {
    const WideResult r = Convert(c.bytes, 65001, c.initial);
    EXPECT_EQ(r.rc, c.rc) << c.bytes;
    EXPECT_EQ(r.outLen, c.outLen) << c.bytes;
    EXPECT_EQ(r.text, c.text) << c.bytes;
  }
}

TEST(AppendAsWide, EmbeddedNulIsConvertedAsACharacter) {
  char16_t* buffer = nullptr;
  int outLen = 0;
  const std::string bytes("a\0b", 3);
  ASSERT_EQ(AppendAsWide(bytes.data(), 3, 65001, &buffer, &outLen), 1);
  std::unique_ptr<char16_t[]> owner(buffer);
  EXPECT_EQ(outLen, 3);
  EXPECT_EQ(std::u16string(buffer, 4), std::u16string(u"a\0b\0", 4));
}

TEST(AppendAsWide, DecodesCommonCodePages) {
  const struct {
    unsigned codePage;
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {936, "\xD6\xD0\xCE\xC4", u"\u4E2D\u6587"},      // GBK
      {932, "\x93\xFA\x96\x7B", u"\u65E5\u672C"},      // Shift_JIS
      {1251, "\xCF\xF0\xE8", u"\u041F\u0440\u0438"},   // windows-1251
      {20866, "\xF0\xD2\xC9", u"\u041F\u0440\u0438"},  // KOI8-R
      {28591, "caf\xE9", u"caf\u00E9"},                // ISO-8859-1
      {1200, std::string("h\0i\0", 4), u"hi"},         // UTF-16LE
      {1201, std::string("\0h\0i", 4), u"hi"},         // UTF-16BE
      {37, "\xC8\x89", u"Hi"},                         // EBCDIC
      {437, "\x82", u"\u00E9"},                        // the OEM code page
      {1, "\x82", u"\u00E9"},                          // OEM
      {0, "\xC3\xA9", u"\u00E9"},                      // ANSI is UTF-8 here
      {3, "\xC3\xA9", u"\u00E9"},                      // thread ANSI
      {42, "A\x01", u"\uF041\u0001"},                  // symbol
      {65001,
       "a\xFF"
       "b",
       u"a\uFFFD"
       "b"},  // invalid UTF-8
  };
  for (const auto& c : cases) {
    const WideResult r = Convert(c.bytes, c.codePage);
    EXPECT_EQ(r.rc, 1) << c.codePage;
    EXPECT_EQ(r.text, c.text) << c.codePage;
    EXPECT_EQ(r.outLen, static_cast<int>(c.text.size())) << c.codePage;
  }
}

// Bytes that are no character become U+FFFD (never ICU's U+001A, an ASCII control the
// script engine would read), an ASCII byte after a lead byte it makes no character with
// stays itself, and windows-1252's five unmapped bytes are their C1 controls, as in the
// Encoding standard's decoders.
TEST(AppendAsWide, BytesThatAreNoCharacterReadAsBrowsersReadThem) {
  const struct {
    unsigned codePage;
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {932, "a\x85\\b", u"a\uFFFD\\b"},  // Shift_JIS: unmapped lead, ASCII trail
      {932, "a\x81\\b", u"a\u2015b"},    // a real pair takes the backslash
      {932, "\x81", u"\uFFFD"},          // a lead byte at the end
      {949, "\xC9\"", u"\uFFFD\""},      // Korean: a quote is never a trail
      {1252, "\x81\x8D\x8F\x90\x9D\x80", u"\u0081\u008D\u008F\u0090\u009D\u20AC"},
      {28606,
       "\xA4\xAA"
       "a",
       u"\u20AC\u0218a"},                      // ISO-8859-16, converted here
      {54936, "\x81\x30\x81\x30", u"\u0080"},  // gb18030's four-byte form
  };
  for (const auto& c : cases) {
    const WideResult r = Convert(c.bytes, c.codePage);
    EXPECT_EQ(r.rc, 1) << c.codePage << " " << c.bytes;
    EXPECT_EQ(r.text, c.text) << c.codePage << " " << c.bytes;
  }
}

// The Encoding standard's labels: its names, with white space around them and in any
// case; none of the names it does not list.
TEST(EncodingLabelToCodePage, ResolvesTheStandardsLabels) {
  const struct {
    const char* label;
    int codePage;
  } cases[] = {
      {"utf-8", 65001},
      {"UTF8", 65001},
      {" unicode-1-1-utf-8\t", 65001},
      {"windows-1252", 1252},
      {"ISO-8859-1", 1252},
      {"us-ascii", 1252},
      {"latin1", 1252},
      {"gbk", 54936},
      {"x-gbk", 54936},
      {"gb_2312", 54936},
      {"GB2312", 54936},
      {"gb18030", 54936},
      {"windows-31j", 932},
      {"ms932", 932},
      {"shift_jis", 932},
      {"euc-kr", 949},
      {"windows-949", 949},
      {"big5-hkscs", 950},
      {"iso-8859-9", 1254},
      {"koi8-ru", 21866},
      {"x-mac-ukrainian", 10007},
      {"utf-16", 1200},
      {"unicodefffe", 1201},
      {"iso-8859-16", 28606},
      {"iso-2022-kr", kEncodingReplacement},
      {"hz-gb-2312", kEncodingReplacement},
      {"replacement", kEncodingReplacement},
      {"x-user-defined", kEncodingUserDefined},
      {"ibm037", 0},
      {"cp037", 0},
      {"cp500", 0},
      {"utf-7", 0},
      {"x-ansi", 0},
      {"ks_c_5601", 0},
      {"", 0},
      {"utf-8\v", 0},
      {"utf-8 x", 0},
      {"a-label-longer-than-any-the-standard-lists-by-far", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodingLabelToCodePage(c.label), c.codePage) << c.label;
}

TEST(AppendAsWide, UnknownCodePageFallsBackToOem) {
  const WideResult oem = Convert("x\x82\x9C", 1);
  const WideResult unknown = Convert("x\x82\x9C", 12345);
  EXPECT_EQ(unknown.rc, 1);
  EXPECT_EQ(unknown.text, oem.text);
  EXPECT_EQ(unknown.text, u"x\u00E9\u00A3");
}

TEST(AppendAsWide, EveryTableCodePageConverts) {
  // Whatever the converter (or the OEM fallback), a short ASCII text must convert.
  std::set<int> seen;
  for (const CharsetCodePage* row = CharsetCodePages; row->name != nullptr; ++row) {
    if (!seen.insert(row->codePage).second) continue;
    const WideResult r = Convert("Page text 123", static_cast<unsigned>(row->codePage));
    EXPECT_EQ(r.rc, 1) << row->codePage;
    EXPECT_GT(r.outLen, 0) << row->codePage;
  }
}

TEST(AppendAsWide, OddLengthUtf16KeepsWhatDecodes) {
  const WideResult r = Convert(std::string("h\0i", 3), 1200);
  EXPECT_EQ(r.rc, 1);
  ASSERT_FALSE(r.text.empty());
  EXPECT_EQ(r.text[0], u'h');
}

TEST(WideToUtf8, Converts) {
  EXPECT_EQ(WideToUtf8(u""), "");
  EXPECT_EQ(WideToUtf8(u"\u00E9"), "\xC3\xA9");
  EXPECT_EQ(WideToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(WideToUtf8(std::u16string(u"ab\0cd", 5)), "ab");
  EXPECT_EQ(WideToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(WideToAnsi(u"h\u00E9"), "h\xC3\xA9");
}

TEST(Utf8ToAscii, DropsNonAsciiSequences) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"a\xC3\xA9 b", "a b"},
      {"abc\xC3", "abc"},  // lead byte at the end
      {"a\x80"
       "b",
       "ab"},  // stray continuation byte
      {"a\xFF"
       "b",
       "ab"},
      {"\xC3"
       "A",
       ""},  // the lead byte takes the next byte along
      {"x\xE2\x82\xAC"
       "y",
       "xy"},                      // three-byte sequence
      {"\xF0\x9F\x98\x80!", "!"},  // four-byte sequence
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToAscii(c.in), c.out) << c.in;
}

// Dropping the character must not join what it kept apart: "// note<U+2028>window.open()"
// is a comment and a call to the engine, and two statements on lines of their own stay
// two.
TEST(Utf8ToAscii, SeparatorsAndSpacesKeepLinesAndWordsApart) {
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"line separator", "// note\xE2\x80\xA8window.open('u')", "// note\nwindow.open('u')"},
      {"paragraph separator", "a=1\xE2\x80\xA9" "b=2", "a=1\nb=2"},
      {"no-break space", "var\xC2\xA0x", "var x"},
      {"ogham space mark", "a\xE1\x9A\x80" "b", "a b"},
      {"en quad", "a\xE2\x80\x80" "b", "a b"},
      {"hair space", "a\xE2\x80\x8A" "b", "a b"},
      {"narrow no-break space", "a\xE2\x80\xAF" "b", "a b"},
      {"medium mathematical space", "a\xE2\x81\x9F" "b", "a b"},
      {"ideographic space", "a\xE3\x80\x80" "b", "a b"},
      {"byte-order mark", "a\xEF\xBB\xBF" "b", "a b"},
      {"several in a row", "a\xC2\xA0\xE2\x80\xA8\xC2\xA0" "b", "a \n b"},
      // Not spaces: dropped as before. To the engine NEL ends neither a comment nor a
      // line ("// a<NEL>b()" calls nothing), so it leaves nothing either.
      {"next line", "// a\xC2\x85" "b()", "// ab()"},
      {"zero width space", "a\xE2\x80\x8B" "b", "ab"},
      {"line separator's neighbour", "a\xE2\x80\xA7" "b", "ab"},
      {"a letter", "caf\xC3\xA9;", "caf;"},
      // Cut or ill-formed, the sequence is dropped whole as before and leaves nothing.
      {"cut line separator", "a\xE2\x80", "a"},
      {"overlong no-break space", "a\xC1\xA0" "b", "ab"},
      {"line separator as an overlong form", "a\xF0\x82\x80\xA8" "b", "ab"},
      {"lead byte before ASCII", "a\xE2\x80" "b;c", "a;c"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToAscii(c.in), c.out) << c.name;
}

}  // namespace
