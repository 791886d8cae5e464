#include "page_text.h"

#include <gtest/gtest.h>
#include <iconv.h>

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

// The text converted between two encodings (glibc's iconv names); empty when it has no
// such form.
std::string Convert(const std::string& text, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
  std::string in = text;
  std::string out(in.size() * 4 + 4, '\0');
  char* source = in.data();
  size_t sourceLeft = in.size();
  char* target = out.data();
  size_t targetLeft = out.size();
  const size_t done = iconv(cd, &source, &sourceLeft, &target, &targetLeft);
  iconv_close(cd);
  if (done == static_cast<size_t>(-1)) return std::string();
  out.resize(out.size() - targetLeft);
  return out;
}

// The UTF-8 text in another encoding; empty when it has no such form.
std::string Encode(const std::string& utf8, const char* encoding) {
  return Convert(utf8, "UTF-8", encoding);
}

// The bytes read in an encoding, as UTF-8; empty when they are no text in it.
std::string ReadAs(const std::string& bytes, const char* encoding) {
  return Convert(bytes, encoding, "UTF-8");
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

// A byte-order mark outranks the header and the meta label, as in browsers: under any
// label the page reads as its mark says, and the mark is dropped.
TEST(DecodePageText, ByteOrderMarkOutranksEveryLabel) {
  const std::string text = "<p>h\u00e9 \u4e2d\u6587</p><script>go('x');</script>";
  const struct {
    const char* name;
    const char* encoding;  // iconv's name
    std::string mark;
  } marks[] = {
      {"UTF-8", "UTF-8", "\xEF\xBB\xBF"},
      {"UTF-16LE", "UTF-16LE", "\xFF\xFE"},
      {"UTF-16BE", "UTF-16BE", "\xFE\xFF"},
  };
  for (const auto& mark : marks) {
    for (const char* label : {"", "windows-1252", "ISO-8859-1", "UTF-8", "GBK", "Shift_JIS"}) {
      const std::string name = std::string(label);
      const std::string header = name.empty() ? "text/html" : "text/html; charset=" + name;
      const std::string body = Encode(text, mark.encoding);
      ASSERT_FALSE(body.empty());
      const Decoded inHeader = Decode(header, mark.mark + body);
      EXPECT_EQ(inHeader.text, text) << mark.name << " under header " << label;
      EXPECT_EQ(inHeader.len, static_cast<int>(body.size())) << mark.name << ", " << label;
      if (name.empty()) continue;
      const std::string meta = "<meta charset=\"" + name + "\">";
      const Decoded inMeta = Decode("text/html", mark.mark + Encode(meta + text, mark.encoding));
      EXPECT_EQ(inMeta.text, meta + text) << mark.name << " under meta " << label;
    }
  }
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

// Western text and Chinese text in GBK carry the same labels (windows-1252, ISO-8859-1)
// and baffle the detector when short; each must read as what it is, undeclared, declared
// in the header and declared in a meta tag. A GBK reading of Western text turns "It’s"
// into "It抗", and hides "util.printf" from the rules when a lead byte swallows the
// letter after it.
TEST(DecodePageText, WesternTextReadsAsWindows1252AndChineseAsGbk) {
  const struct {
    const char* name;
    const char* encoding;
    std::string text;  // UTF-8
  } samples[] = {
      {"apostrophe", "WINDOWS-1252", "It’s"},
      {"apostrophe in a word", "WINDOWS-1252", "don’t"},
      {"curly quotes", "WINDOWS-1252", "“quotes”"},
      {"dashes", "WINDOWS-1252", "en – and em — dashes"},
      {"German", "WINDOWS-1252", "Überprüfen für Müller"},
      {"English page", "WINDOWS-1252",
       "<html><head><title>Notes</title></head><body><p>It’s what we’d call a "
       "“smart” page — don’t you think?</p></body></html>"},
      {"German page", "WINDOWS-1252",
       "<p>Bitte überprüfen Sie die Angaben für Herrn Müller, bevor Sie "
       "die Änderungen übernehmen.</p>"},
      {"French sentence", "WINDOWS-1252",
       "<p>Le château est à côté de l’église, où la "
       "naïve Noël s’endort.</p>"},
      {"Spanish sentence", "WINDOWS-1252",
       "<p>El niño comió mañana en la montaña, ¿verdad? "
       "¡Sí!</p>"},
      {"Italian", "WINDOWS-1252", "Perch\u00e9 \u00e8 cos\u00ec difficile? Pi\u00f9 tardi."},
      {"Dutch", "WINDOWS-1252", "\u00c9\u00e9n, twee, drie\u00ebntwintig \u2014 ru\u00efne."},
      {"Norwegian", "WINDOWS-1252",
       "Hvordan g\u00e5r det? \u201cBl\u00e5b\u00e6rsyltet\u00f8y\u201d er godt."},
      {"Portuguese, two high bytes in a row", "WINDOWS-1252",
       "<p>Informações sobre a situação da população</p>"},
      {"capitals", "WINDOWS-1252", "<h1>INFORMAÇÕES</h1>"},
      {"script", "WINDOWS-1252",
       "<script>// l’été\nx=1;éutil.printf(\"%s\", x);</script>"},
      {"Chinese words", "GBK", "测试页面"},
      {"Chinese title", "GBK", "<title>中文测试</title>"},
      {"Chinese sentence", "GBK",
       "我们的网站提供最新的新闻。"},
      {"Chinese page", "GBK",
       "<html><head><title>首页</title></head><body><p>今天天气"
       "很好，我们去公园散步吧。价"
       "格：5元。</p><script>var s=\"你好\";</script></body></html>"},
      // Outside GB2312 but with a trail byte of 0x80 or above; one with an ASCII trail
      // byte makes the page Western (see the edges below).
      {"Chinese with a character outside GB2312", "GBK",
       "<p>生僻字“亐”的读音是什么？</p>"},
      {"long Chinese text", "GBK",
       "<html><body><h1>新闻中心</h1><p>本站所有内"
       "容均来自互联网，如有侵权请"
       "联系我们删除。欢迎大家访问"
       "我们的网站，这里有最新的新"
       "闻和信息。请点击<a href=\"/down.html\">这"
       "里</a>下载最新版本的播放器，"
       "安装后即可观看高清视频。</p>"
       "<p>版权所有 2008 保留所有权利</p>"
       "</body></html>"},
  };
  const struct {
    const char* name;
    std::string contentType, meta;
  } labels[] = {
      {"undeclared", "", ""},
      {"header", "text/html; charset=windows-1252", ""},
      {"header ISO-8859-1", "text/html; charset=ISO-8859-1", ""},
      {"meta", "", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">"},
  };
  for (const auto& sample : samples) {
    const std::string bytes = Encode(sample.text, sample.encoding);
    ASSERT_FALSE(bytes.empty()) << sample.name;
    ASSERT_NE(bytes, sample.text) << sample.name << ": no byte above ASCII";
    for (const auto& label : labels) {
      EXPECT_EQ(Decode(label.contentType, label.meta + bytes).text, label.meta + sample.text)
          << sample.name << ", " << label.name;
    }
  }
}

// UTF-8 under a Western label (a common mislabel) reads as the label says, as in
// browsers: Portuguese and Finnish pair their accented letters into bytes that would
// pass for GBK ("educação" read as "educa莽茫o"); well-formed UTF-8 is never read as GBK.
TEST(DecodePageText, Utf8UnderAWesternLabelReadsAsWindows1252) {
  const std::string latin1 = "text/html; charset=ISO-8859-1";
  EXPECT_EQ(Decode(latin1, "educa\xC3\xA7\xC3\xA3o").text,
            "educa\xC3\x83\xC2\xA7\xC3\x83\xC2\xA3o");
  // A character that the end of the body cut in two leaves the rest UTF-8.
  EXPECT_EQ(Decode(latin1, "a\xC3\xA7\xC3\xA3\xC3").text,
            "a\xC3\x83\xC2\xA7\xC3\x83\xC2\xA3\xC3\x83");
  // Pairs that are no UTF-8 (a stray continuation byte, an overlong form, a surrogate)
  // leave the GBK test to decide.
  for (const std::string gbk : {"\xC3\xA7\xC3\xA3\xB0\xA1", "\xC1\xA1\xC3\xA7\xC3\xA3",
                                "\xED\xA1\xC3\xA7\xC3\xA3"})
    EXPECT_EQ(Decode(latin1, gbk).text, ReadAs(gbk, "GBK")) << gbk;
  const char* samples[] = {
      "educação",
      "<p>A educação e a informação são direitos de toda a população.</p>",
      "<p>Não há razões para não votar; as eleições estão próximas.</p>",
      "<title>Notícias</title><p>Ação, coração, pão, mãe, irmã, avô e avó.</p>",
      "<p>Älä häiritse; tämä yö on pitkä ja hämärä.</p>",
      "<p>Hyvää päivää! Kiitos että kävitte, näkemiin.</p>",
      "<p>Mökkiin on pitkä matka, mutta järvi on kaunis ja äänetön.</p>",
      "<p>Ääkköset: ä, ö, å ja Å, Ä, Ö.</p>",
  };
  const struct {
    const char* name;
    std::string contentType, meta;
  } labels[] = {
      {"header ISO-8859-1", "text/html; charset=ISO-8859-1", ""},
      {"header windows-1252", "text/html; charset=windows-1252", ""},
      {"header US-ASCII", "text/html; charset=us-ascii", ""},
      {"meta ISO-8859-1", "text/html", "<meta charset=\"ISO-8859-1\">"},
      {"meta http-equiv ISO-8859-1", "",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">"},
  };
  for (const char* sample : samples) {
    const std::string utf8 = sample;
    // What a browser shows: each byte of the UTF-8 text as a windows-1252 character.
    const std::string asWindows1252 = ReadAs(utf8, "WINDOWS-1252");
    ASSERT_FALSE(asWindows1252.empty()) << sample;
    for (const auto& label : labels) {
      EXPECT_EQ(Decode(label.contentType, label.meta + utf8).text, label.meta + asWindows1252)
          << sample << ", " << label.name;
    }
  }
}

// The edges of the GBK test on a page labelled windows-1252: a character with an ASCII
// trail byte inside Chinese text, and a character that the end of the body cut in two,
// still read as GBK; a lone GBK character, and Chinese followed by a byte that no GBK
// character holds there, read as windows-1252.
TEST(DecodePageText, Windows1252EdgesOfTheGbkTest) {
  const std::string header = "text/html; charset=windows-1252";
  const struct {
    const char* name;
    std::string body, text;
  } cases[] = {
      // Read as GBK, a pair with an ASCII trail byte would swallow that byte: a quote or
      // a backslash of a script, which a browser reading the label keeps.
      {"an ASCII trail byte among Chinese", "\xD6\xD0\xCE\xC4\x81\x40",
       "\xC3\x96\xC3\x90\xC3\x8E\xC3\x84\xC2\x81@"},
      {"a backslash after a high byte, behind a run of Chinese",
       "<!--\xB0\xA1\xB0\xA1--><script>x=\"\xE9\\\";eval(p)//\"</script>",
       "<!--\xC2\xB0\xC2\xA1\xC2\xB0\xC2\xA1--><script>x=\"\xC3\xA9\\\";eval(p)//\"</script>"},
      {"a character cut at the end of Chinese", "\xD6\xD0\xCE\xC4\xD6",
       kUtf8Chinese + "\xEF\xBF\xBD"},
      {"one lone GBK character", "\x81\x40", "\xC2\x81@"},
      {"lead byte at the end", "\xD6\xD0\xCE", "\xC3\x96\xC3\x90\xC3\x8E"},
      // Each of these follows a run of Chinese that alone would read as GBK.
      {"0x7F is no trail byte", "\xD6\xD0\xCE\xC4\xCE\x7F",
       "\xC3\x96\xC3\x90\xC3\x8E\xC3\x84\xC3\x8E\x7F"},
      {"0x80 is no lead byte", "\xD6\xD0\xCE\xC4\x80",
       "\xC3\x96\xC3\x90\xC3\x8E\xC3\x84\xE2\x82\xAC"},
      {"0xFF is no lead byte", "\xD6\xD0\xCE\xC4\xFF ",
       "\xC3\x96\xC3\x90\xC3\x8E\xC3\x84\xC3\xBF "},
      {"0xFF is no trail byte", "\xD6\xD0\xCE\xC4\xCE\xFF",
       "\xC3\x96\xC3\x90\xC3\x8E\xC3\x84\xC3\x8E\xC3\xBF"},
      {"Western text", "caf\xE9 \x80 \x93x\x94",
       "caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D"},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(header, c.body).text, c.text) << c.name;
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

// A NUL is U+FFFD to a browser's tokenizer, never a separator: "<a\0title='>" is one
// tag name, and "<script\0>" is no script.
TEST(DecodePageText, NulCharactersBecomeReplacementCharacters) {
  for (const char* label : {"utf-8", "x-user-defined"}) {
    const Decoded d = Decode(std::string("text/html; charset=") + label, std::string("a\0b\0", 4));
    EXPECT_EQ(d.text, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD") << label;
  }
}

// Labels the Encoding standard does not list count for nothing, wherever they stand:
// read as the EBCDIC or UTF-7 page it names, the page would run no script at all, or a
// different one, where a browser reads ASCII.
TEST(DecodePageText, LabelsBrowsersDoNotKnowAreIgnored) {
  const std::string page = "<script>var a = '+AGE-'; go(a);</script>";
  for (const char* label :
       {"ibm037", "cp037", "cp500", "ebcdic-cp-us", "utf-7", "x-ansi", "utf8 x"}) {
    const std::string meta = std::string("<meta charset=\"") + label + "\">";
    EXPECT_EQ(Decode("text/html", meta + page).text, meta + page) << label;
    EXPECT_EQ(Decode(std::string("text/html; charset=") + label, page).text, page) << label;
  }
}

// Labels the Encoding standard adds to those of Windows, in the header and in a meta.
TEST(DecodePageText, StandardLabelsResolve) {
  const std::string sjis = "\x93\xfa\x96\x7b";  // 日本 in Shift_JIS
  const std::string utf8Japan = "\xE6\x97\xA5\xE6\x9C\xAC";
  for (const char* label : {"windows-31j", "ms932", "MS_Kanji", " shift_jis\f"}) {
    EXPECT_EQ(Decode(std::string("text/html; charset=\"") + label + "\"", sjis).text, utf8Japan)
        << label;
    const std::string meta = std::string("<meta charset='") + label + "'>";
    EXPECT_EQ(Decode("", meta + sjis).text, meta + utf8Japan) << label;
  }
  for (const char* label : {"x-gbk", "gb_2312", "GBK", "chinese", "gb18030"})
    EXPECT_EQ(Decode(std::string("text/html; charset=") + label, kGbkChinese).text, kUtf8Chinese)
        << label;
  // GBK is read by the gb18030 decoder: four bytes with digits in them are one character.
  EXPECT_EQ(Decode("text/html; charset=gbk", "\x81\x30\x81\x30").text, "\xC2\x80");
  EXPECT_EQ(Decode("text/html; charset=koi8-ru", kKoi8Privet).text, kUtf8Privet);
  // ISO-8859-16, which no ICU converter reads: its euro sign and S with comma below.
  EXPECT_EQ(Decode("text/html; charset=iso-8859-16", "\xA4\xAA").text, "\xE2\x82\xAC\xC8\x98");
  // x-user-defined in the header maps the high bytes to U+F780..U+F7FF.
  EXPECT_EQ(Decode("text/html; charset=x-user-defined", "a\x80\xFF").text,
            "a\xEF\x9E\x80\xEF\x9F\xBF");
  // In a page it names windows-1252.
  EXPECT_EQ(Decode("", "<meta charset=x-user-defined>\x93x\x94").text,
            "<meta charset=x-user-defined>\xE2\x80\x9Cx\xE2\x80\x9D");
}

// The Encoding standard's "replacement" labels read the page as one U+FFFD, so that
// nothing of it runs, and the row says why.
TEST(DecodePageText, ReplacementLabelsReadAsNothing) {
  const std::string page = "<script>go(1)</script>";
  for (const char* label : {"iso-2022-kr", "csiso2022kr", "hz-gb-2312", "iso-2022-cn",
                            "ISO-2022-CN-EXT", "replacement"}) {
    std::vector<char> data(page.begin(), page.end());
    int len = static_cast<int>(page.size());
    std::string note;
    EXPECT_EQ(DecodePageText(std::string("text/html; charset=") + label, data.data(), &len, &note),
              "\xEF\xBF\xBD")
        << label;
    EXPECT_NE(note.find("not analysed"), std::string::npos) << label;
    const std::string meta = std::string("<meta charset=") + label + ">";
    EXPECT_EQ(Decode("", meta + page).text, "\xEF\xBF\xBD") << label;
  }
  // A byte-order mark still outranks the label.
  EXPECT_EQ(Decode("text/html; charset=iso-2022-kr", "\xEF\xBB\xBF" + page).text, page);
}

// The header's charset is a parameter of a MIME type: a quoted "charset=" inside another
// parameter is none, the first charset parameter counts, a quoted one is unquoted, and a
// Content-Type that is no MIME type names none.
TEST(DecodePageText, HeaderCharsetIsAParameter) {
  const struct {
    const char* contentType;
    std::string body, text;
  } cases[] = {
      {"text/html; foo=\"charset=gbk\"; charset=koi8-r", kKoi8Privet, kUtf8Privet},
      {"text/html; foo=\"a;charset=gbk\"; charset=koi8-r", kKoi8Privet, kUtf8Privet},
      {"text/html; charset=koi8-r; charset=gbk", kKoi8Privet, kUtf8Privet},
      {"text/html; charset=; charset=koi8-r", kKoi8Privet, kUtf8Privet},
      {"text/html;charset=\"k\\oi8-r\"", kKoi8Privet, kUtf8Privet},
      {"TEXT/HTML ; CHARSET = koi8-r", kKoi8Privet, kUtf8Privet},
      {"text/html; xcharset=gbk", "<meta charset=koi8-r>" + kKoi8Privet,
       "<meta charset=koi8-r>" + kUtf8Privet},
      {"charset=gbk", "<meta charset=koi8-r>" + kKoi8Privet, "<meta charset=koi8-r>" + kUtf8Privet},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Decode(c.contentType, c.body).text, c.text) << c.contentType;
}

// Only a real meta element names the encoding: not one in a comment, in a script, a
// title or the like, not a charset= in text or in another attribute, not a meta whose
// content has no http-equiv of content-type. The label here is one that reads the page
// as nothing, so that whether it was found shows plainly.
const char kNothing[] = "\xEF\xBF\xBD";

TEST(DecodePageText, MetaIsFoundAsBrowsersFindIt) {
  const std::string kr = "<meta charset=iso-2022-kr>";
  const struct {
    const char* name;
    std::string page;
    bool found;
  } cases[] = {
      {"plain meta", kr, true},
      {"meta with a slash", "<meta/charset=iso-2022-kr>", true},
      {"http-equiv", "<META HTTP-EQUIV='content-type' CONTENT='text/html; charset=ISO-2022-KR'>",
       true},
      {"http-equiv after content",
       "<meta content=\"text/html;charset=iso-2022-kr\" http-equiv=Content-Type>", true},
      {"content without http-equiv", "<meta name=x content=\"text/html; charset=iso-2022-kr\">",
       false},
      {"in a comment", "<!-- " + kr + " -->", false},
      {"after an empty comment", "<!-->" + kr, true},
      {"in a script string", "<script>var s = '" + kr + "';</script>", false},
      {"after a script", "<script>var s = 1;</script>" + kr, true},
      {"in a title", "<title>" + kr + "</title>", false},
      {"in a style", "<style>" + kr + "</style>", false},
      {"after a style", "<style>p{}</style>" + kr, true},
      {"in an attribute", "<a title='" + kr + "'>", false},
      {"charset= in text", "<p>charset=iso-2022-kr</p>", false},
      {"unknown label first", "<meta charset=ibm037>" + kr, true},
      {"first of two", "<meta charset=utf-8>" + kr, false},
      {"in a bogus comment", "<!doctype html " + kr + ">", false},
      // As in Chromium: the last charset attribute counts, and a charset attribute
      // outranks a content attribute before it and silences one after it.
      {"charset twice", "<meta charset=utf-8 charset=iso-2022-kr>", true},
      {"charset after content",
       "<meta http-equiv=content-type content='text/html; charset=utf-8' charset=iso-2022-kr>",
       true},
      {"content after charset",
       "<meta charset=utf-8 http-equiv=content-type content='text/html; charset=iso-2022-kr'>",
       false},
      {"content after an empty charset",
       "<meta charset='' http-equiv=content-type content='text/html; charset=iso-2022-kr'>", false},
      {"after plaintext", "<plaintext>" + kr, false},
  };
  for (const auto& c : cases) {
    const std::string page = c.page + "<script>go()</script>";
    EXPECT_EQ(Decode("", page).text == kNothing, c.found) << c.name;
  }
}

// The search ends at the first tag that belongs after the head once the page is 1,024
// bytes long; before that, and in a short page, it goes on.
TEST(DecodePageText, MetaSearchEndsAfterTheHeadOfALongPage) {
  const std::string kr = "<meta charset=iso-2022-kr>";
  const std::string longScript = "<script>" + std::string(2000, 'x') + "</script>";
  const std::string tail = "<p>" + std::string(1100, 'y') + "</p>";
  EXPECT_EQ(Decode("", longScript + kr).text, kNothing);
  EXPECT_EQ(Decode("", "<p>" + kr).text, kNothing);
  EXPECT_EQ(Decode("", "<p>" + kr + tail).text, "<p>" + kr + tail);
  // An unclosed meta at the end of the bytes names nothing.
  EXPECT_EQ(Decode("", "<p>" + kr.substr(0, kr.size() - 1)).text,
            "<p>" + kr.substr(0, kr.size() - 1));
}

// A lead byte that pairs with the ASCII byte after it into no character leaves that byte
// to be read on its own, as the Encoding standard's decoders do: the quote that ends a
// script string stays a quote.
TEST(DecodePageText, UnmappedLeadByteLeavesTheAsciiAfterIt) {
  EXPECT_EQ(Decode("text/html; charset=shift_jis", "x='\x85\"';").text, "x='\xEF\xBF\xBD\"';");
}

TEST(DecodePageText, UndetectableBodyIsHandedOnWithNulsAsReplacementCharacters) {
  std::string body = "xx";
  for (int i = 0; i < 256; ++i) body.push_back(static_cast<char>(i));
  ASSERT_EQ(DetectCodePage(body.data(), static_cast<unsigned>(body.size())), 0)
      << "the detector now recognises this body; pick another";
  const Decoded d = Decode("", body);
  std::string expected = body;
  expected.replace(2, 1, "\xEF\xBF\xBD");
  EXPECT_EQ(d.text, expected);
}

TEST(DecodePageText, UnknownHeaderCharsetFallsThroughToTheBody) {
  EXPECT_EQ(Decode("text/html; charset=ibm037", "\xEF\xBB\xBFok").text, "ok");
  EXPECT_EQ(Decode("text/html; charset=ibm037", "<meta charset=koi8-r>" + kKoi8Privet).text,
            "<meta charset=koi8-r>" + kUtf8Privet);
}

TEST(DecodePageText, EmptyBodyGivesEmptyText) {
  EXPECT_EQ(Decode("text/html; charset=utf-8", "").text, "");
  EXPECT_EQ(Decode("", "").text, "");
  int len = 0;
  EXPECT_EQ(DecodePageText("", nullptr, &len), "");
}

// A page the detector takes for HZ or ISO-2022-KR reads as ASCII, as in browsers, which
// decode neither: their escapes would swallow the script.
TEST(DecodePageText, DetectedEscapeEncodingsReadAsWindows1252) {
  const std::string hz =
      "<p>~{<:Ky2;S{#,NpR;2;S{#,~}</p><script>var s='~{';go(1)//~}';go(2)</script>";
  ASSERT_EQ(DetectCodePage(hz.data(), static_cast<unsigned>(hz.size())), 52936)
      << "the detector no longer takes this for HZ; pick another";
  EXPECT_EQ(Decode("", hz).text, hz);
  const std::string kr = "<p>\x1b$)C\x0e!#\x0f</p><script>var s='\x0e';go(1)//\x0f';go(2)</script>";
  ASSERT_EQ(DetectCodePage(kr.data(), static_cast<unsigned>(kr.size())), 50225)
      << "the detector no longer takes this for ISO-2022-KR; pick another";
  EXPECT_EQ(Decode("", kr).text, kr);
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
