#include "page_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Decoded {
  std::string text;
  int len;
  std::string data;  // the caller's buffer after the call
};

Decoded Decode(const std::string& contentType, const std::string& body) {
  std::vector<char> data(body.begin(), body.end());
  data.push_back('\0');  // room to look at, never part of the body
  int len = static_cast<int>(body.size());
  std::string text = DecodePageText(contentType, data.data(), &len);
  return {text, len, std::string(data.data(), body.size())};
}

const std::string kGbkChinese = "\xD6\xD0\xCE\xC4";  // 中文 in GBK
const std::string kUtf8Chinese = "\xE4\xB8\xAD\xE6\x96\x87";
const std::string kKoi8Privet = "\xF0\xD2\xC9\xD7\xC5\xD4";  // Привет in KOI8-R
const std::string kUtf8Privet = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";

TEST(DecodePageText, HeaderCharsetWinsOverBodyDeclaration) {
  const Decoded d = Decode("text/html; charset=gb2312", "<meta charset=\"utf-8\">" + kGbkChinese);
  EXPECT_EQ(d.text, "<meta charset=\"utf-8\">" + kUtf8Chinese);
}

TEST(DecodePageText, HeaderDeclarationToleratesCaseBlanksAndQuotes) {
  EXPECT_EQ(Decode("text/html; Charset = \"UTF-8\"", "h\xC3\xA9").text, "h\xC3\xA9");
  EXPECT_EQ(Decode("text/html;charset=KOI8-R;x=y", kKoi8Privet).text, kUtf8Privet);
}

TEST(DecodePageText, ByteOrderMarks) {
  const Decoded utf8 = Decode("", "\xEF\xBB\xBF<p>h\xC3\xA9</p>");
  EXPECT_EQ(utf8.text, "<p>h\xC3\xA9</p>");
  EXPECT_EQ(utf8.len, 10);

  const Decoded le = Decode("text/html", std::string("\xFF\xFE<\0a\0>\0\x2D\x4E", 10));
  EXPECT_EQ(le.text, "<a>\xE4\xB8\xAD");
  EXPECT_EQ(le.len, 8);

  const Decoded be = Decode("", std::string("\xFE\xFF\0<\0a\0>", 8));
  EXPECT_EQ(be.text, "<a>");
  EXPECT_EQ(be.len, 6);
}

TEST(DecodePageText, HeaderCodePageKeepsTheMarkAsText) {
  const Decoded d = Decode("text/html; charset=utf-8", "\xEF\xBB\xBFhi");
  EXPECT_EQ(d.text, "\xEF\xBB\xBFhi");
  EXPECT_EQ(d.len, 5);
}

TEST(DecodePageText, BodyDeclarationNamesTheCodePage) {
  const std::string head =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\">";
  EXPECT_EQ(Decode("text/html", head + kKoi8Privet).text, head + kUtf8Privet);
}

TEST(DecodePageText, DeclarationRunningToTheEndIsNotAName) {
  // "utf-8>..." is no charset name, so the declaration counts for nothing and the
  // detector decides; it must not read the GBK bytes as KOI8-R or the like.
  const std::string body = "<meta charset=koi8-r>" + kGbkChinese + kGbkChinese;
  const Decoded d = Decode("", body);
  EXPECT_EQ(d.text.find(kUtf8Privet.substr(0, 2)), std::string::npos);
  EXPECT_NE(d.text.find("<meta charset=koi8-r>"), std::string::npos);
}

// The detector answers windows-1252 for short GBK pages, and such a page may declare it
// too: a body made wholly of GBK characters is read as GBK. Any other windows-1252 page
// is read as windows-1252, or a lead byte would swallow the letter after it and hide
// "util.printf" from the rules.
TEST(DecodePageText, Windows1252IsReadAsGbkOnlyWhenTheBodyIsWhollyGbk) {
  const std::string gbkPage =
      "<html><head><title>\xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4</title></head><body>"
      "<script>var s=\"\xC4\xE3\xBA\xC3\";</script></body></html>";
  const std::string gbkPageText =
      "<html><head><title>\xE4\xB8\xAD\xE6\x96\x87\xE6\xB5\x8B\xE8\xAF\x95</title></head>"
      "<body><script>var s=\"\xE4\xBD\xA0\xE5\xA5\xBD\";</script></body></html>";
  const std::string westernPage =
      "<html><body><p>\x93"
      "Caf\xE9 cr\xE8me\x94 \x80 5</p>"
      "<script>x=1;\xE9util.printf(\"%s\", x);</script></body></html>";
  const std::string westernPageText =
      "<html><body><p>\xE2\x80\x9C"
      "Caf\xC3\xA9 cr\xC3\xA8me\xE2\x80\x9D \xE2\x82\xAC 5</p>"
      "<script>x=1;\xC3\xA9util.printf(\"%s\", x);</script></body></html>";
  ASSERT_EQ(DetectCodePage(gbkPage.data(), static_cast<unsigned>(gbkPage.size())), 1252)
      << "the detector now reads this GBK page otherwise; pick another";
  ASSERT_EQ(DetectCodePage(westernPage.data(), static_cast<unsigned>(westernPage.size())), 1252)
      << "the detector now reads this Western page otherwise; pick another";

  const std::string header = "text/html; charset=windows-1252";
  const std::string meta = "<meta content='charset=windows-1252;'>";
  const struct {
    const char* name;
    std::string contentType, body, text;
  } cases[] = {
      {"GBK page, undeclared", "", gbkPage, gbkPageText},
      {"GBK page, header", header, gbkPage, gbkPageText},
      {"GBK page, meta", "", meta + gbkPage, meta + gbkPageText},
      {"GBK character with an ASCII trail byte", header, "\x81\x40", "\xE4\xB8\x82"},
      {"Western page, undeclared", "", westernPage, westernPageText},
      {"Western page, header", header, westernPage, westernPageText},
      {"Western page, meta", "", meta + westernPage, meta + westernPageText},
      {"Western text", header, "caf\xE9 \x80 \x93x\x94",
       "caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D"},
      {"lead byte at the end", header, "\xD6\xD0\xCE", "\xC3\x96\xC3\x90\xC3\x8E"},
      {"0x7F is no trail byte", header, "\xD6\xD0\xCE\x7F", "\xC3\x96\xC3\x90\xC3\x8E\x7F"},
      {"0x80 is no lead byte", header, "\xD6\xD0\x80", "\xC3\x96\xC3\x90\xE2\x82\xAC"},
      {"0xFF is no lead byte", header, "\xD6\xD0\xFF ", "\xC3\x96\xC3\x90\xC3\xBF "},
      {"0xFF is no trail byte", header, "\xD6\xFF", "\xC3\x96\xC3\xBF"},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.contentType, c.body).text, c.text) << c.name;
}

// A UTF-16 name found in the body was read from ASCII-compatible bytes: the page is read
// as UTF-8, as a browser does, not turned into garbage. A UTF-16 charset in the header
// still counts.
TEST(DecodePageText, Utf16DeclaredInTheBodyReadsAsUtf8) {
  const std::string page = "<p>h\xC3\xA9</p><script>util.printf(\"%s\", x);</script>";
  for (const char* name :
       {"utf-16", "UTF-16LE", "utf-16be", "unicode", "ucs-2", "iso-10646-ucs-2", "unicodeFFFE"}) {
    const std::string meta = std::string("<meta charset=\"") + name + "\">";
    EXPECT_EQ(Decode("text/html", meta + page).text, meta + page) << name;
  }
  EXPECT_EQ(Decode("text/html; charset=utf-16le", std::string("<\0a\0>\0\x2D\x4E", 8)).text,
            "<a>\xE4\xB8\xAD");
  EXPECT_EQ(Decode("text/html; charset=utf-16be", std::string("\0<\0a\0>\x4E\x2D", 8)).text,
            "<a>\xE4\xB8\xAD");
}

TEST(DecodePageText, NulCharactersBecomeBlanksAfterConversion) {
  const Decoded d = Decode("text/html; charset=utf-8", std::string("a\0b\0", 4));
  EXPECT_EQ(d.text, "a b ");
}

TEST(DecodePageText, BodySearchStopsAtTheFirstNul) {
  // Read as the EBCDIC page it names, the declaration would turn the text into garbage.
  const std::string body = std::string("abc\0", 4) + "charset=cp037; tail";
  EXPECT_EQ(Decode("", body).text, "abc charset=cp037; tail");
  EXPECT_NE(Decode("", "charset=cp037; tail").text, "charset=cp037; tail");
}

TEST(DecodePageText, UndetectableBodyIsHandedOnWithNulsAsBlanks) {
  std::string body = "xx";
  for (int i = 0; i < 256; ++i) body.push_back(static_cast<char>(i));
  ASSERT_EQ(DetectCodePage(body.data(), static_cast<unsigned>(body.size())), 0)
      << "the detector now recognises this body; pick another";
  const Decoded d = Decode("", body);
  std::string expected = body;
  expected[2] = ' ';
  EXPECT_EQ(d.text, expected);
  EXPECT_EQ(d.data, expected);  // changed in the caller's buffer
}

TEST(DecodePageText, UnknownHeaderCharsetFallsThroughToTheBody) {
  EXPECT_EQ(Decode("text/html; charset=x-user-defined", "\xEF\xBB\xBFok").text, "ok");
}

TEST(DecodePageText, EmptyBodyGivesEmptyText) {
  EXPECT_EQ(Decode("text/html; charset=utf-8", "").text, "");
  EXPECT_EQ(Decode("", "").text, "");
  int len = 0;
  EXPECT_EQ(DecodePageText("", nullptr, &len), "");
}

TEST(DetectCodePage, MapsTheDetectorsAnswer) {
  const std::string utf8 = "<p>" + kUtf8Privet + " " + kUtf8Privet + " " + kUtf8Chinese + "</p>";
  EXPECT_EQ(DetectCodePage(utf8.data(), static_cast<unsigned>(utf8.size())), 65001);
  const std::string ascii = "var a = 1;";
  EXPECT_EQ(DetectCodePage(ascii.data(), static_cast<unsigned>(ascii.size())), 20127);
  EXPECT_EQ(DetectCodePage("", 0), 0);
  EXPECT_EQ(DetectCodePage(nullptr, 5), 0);
}

TEST(IsScriptText, TellsScriptsFromPages) {
  const struct {
    std::string text;
    bool script;
  } cases[] = {
      {" \r\n<html>", false}, {"<", false},      {"\t<script>", false},
      {"var x = 1;", true},   {"", true},        {" \t \t", true},
      {"\f<html>", true},     {"x<html>", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsScriptText(c.text), c.script) << c.text;
}

}  // namespace
