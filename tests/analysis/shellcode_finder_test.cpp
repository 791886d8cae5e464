#include "shellcode_finder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::string;

const unsigned char* U(const Bytes& b) { return reinterpret_cast<const unsigned char*>(b.data()); }
int Len(const Bytes& b) { return static_cast<int>(b.size()); }

// What a script's unescape makes of "%uXXXX" (one unit) and "%XX" (one unit below 0x100).
std::u16string Unescape(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '%' && i + 5 < s.size() && s[i + 1] == 'u') {
      out.push_back(static_cast<char16_t>(std::stoul(s.substr(i + 2, 4), nullptr, 16)));
      i += 6;
    } else if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char16_t>(std::stoul(s.substr(i + 1, 2), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(static_cast<unsigned char>(s[i++]));
    }
  }
  return out;
}

// Bytes packed two to a unit, low byte first, as "%u" escapes of shellcode carry them.
std::u16string Pack(const Bytes& bytes) {
  Bytes b = bytes;
  if (b.size() % 2) b.push_back('\0');
  std::u16string out;
  for (size_t i = 0; i < b.size(); i += 2) {
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(b[i]) |
                                        (static_cast<unsigned char>(b[i + 1]) << 8)));
  }
  return out;
}

Bytes Xor(Bytes b, unsigned char key) {
  for (char& c : b) c = static_cast<char>(static_cast<unsigned char>(c) ^ key);
  return b;
}

std::string Find(const std::u16string& units) {
  return FindUrlInScriptString(units.data(), units.size());
}

TEST(UrlSafeCharClass, ClassesOfEveryByte) {
  int seven = 0, four = 0, zero = 0;
  for (int c = 0; c < 256; ++c) {
    const unsigned char v = UrlSafeCharClass[c];
    seven += v == 7;
    four += v == 4;
    zero += v == 0;
  }
  EXPECT_EQ(seven, 67);
  EXPECT_EQ(four, 2);
  EXPECT_EQ(zero, 187);
  for (unsigned char c : std::string("*-.09@AZ_az")) EXPECT_EQ(UrlSafeCharClass[c], 7) << c;
  for (unsigned char c : std::string("+/")) EXPECT_EQ(UrlSafeCharClass[c], 4) << c;
  for (int c : {0x00, 0x1F, 0x20, 0x3A, 0x3F, 0x25, 0x7E, 0x7F, 0x80, 0x90, 0xFF}) {
    EXPECT_EQ(UrlSafeCharClass[c], 0) << c;
  }
}

struct FindCase {
  Bytes buf;
  Bytes pat;
  int at;  // -1: not found
};

const FindCase kFindCases[] = {
    {"xxHTtp://a", "http://", 2},
    {"http://ahttp://b", "http://", 0},
    {"ab.COMx", ".com", 2},
    {"ab.com", ".com", -1},  // would end exactly at the end: not tried
    {"abc", "abc", -1},      // buffer no longer than the pattern
    {"ab", "abc", -1},
    {"ww\0w.x", "www.", -1},          // a NUL byte never matches
    {"h\xD4tp://xx", "http://", -1},  // only ASCII letters fold
};

TEST(FindBytesNoCase, Cases) {
  for (const FindCase& c : kFindCases) {
    const unsigned char* got = FindBytesNoCase(U(c.buf), Len(c.buf), U(c.pat), Len(c.pat));
    if (c.at < 0) {
      EXPECT_EQ(got, nullptr) << c.buf;
    } else {
      EXPECT_EQ(got, U(c.buf) + c.at) << c.buf;
    }
  }
}

struct ExtractCase {
  Bytes buf;
  std::string url;
};

const ExtractCase kExtractCases[] = {
    {Bytes("\x90\x90http://evil.test/a.exe\0\x90", 26), "http://evil.test/a.exe"},
    {"\x90HTTP://evil.test/run", "HTTP://evil.test/run"},  // no NUL: runs to the end
    {Bytes("ftp://early.test/\0junk http://later.test/\0", 42), "http://later.test/"},
    {Bytes("\x01"
           "ftp://files.test/x\0",
           20),
     "ftp://files.test/x"},
    {"junk www.evil.com/path ", ""},
    {"\x90\x90\x90http://", ""},  // ends exactly with the marker
    {"http:/ /x", ""},
    {Bytes("http://a b\x01\xFF\0", 14), "http://a b\x01\xFF"},  // only NUL ends it
};

TEST(ExtractUrlFromBuffer, Cases) {
  for (const ExtractCase& c : kExtractCases) {
    EXPECT_EQ(ExtractUrlFromBuffer(U(c.buf), Len(c.buf)), c.url) << c.buf;
  }
}

TEST(FindXorEncodedUrl, Cases) {
  const Bytes shellcode("\xEB\x10\x5B\x31http://evil.test/load.exe\0\xCC", 30);
  const Bytes nothing("\x90\x90\x31\xC0\x50\x68\x2F\x2F", 8);
  const struct {
    const char* name;
    Bytes buf;
    std::string url;
  } cases[] = {
      {"plain form wins",
       Bytes("\x90\x90http://plain.test/\0", 21) + Xor(Bytes("http://hidden.test/\0", 20), 0x01),
       "http://plain.test/"},
      {"key 0x01", Xor(shellcode, 0x01), "http://evil.test/load.exe"},
      {"key 0x3C", Xor(shellcode, 0x3C), "http://evil.test/load.exe"},
      {"key 0x90", Xor(shellcode, 0x90), "http://evil.test/load.exe"},
      {"key 0xFF", Xor(shellcode, 0xFF), "http://evil.test/load.exe"},
      {"lower key wins",
       Xor(Bytes("http://seven.test/\0", 19), 7) + "  " + Xor(Bytes("http://three.test/\0", 19), 3),
       "http://three.test/"},
      {"nothing hidden", nothing, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindXorEncodedUrl(U(c.buf), Len(c.buf)), c.url) << c.name;
  }
  EXPECT_EQ(FindXorEncodedUrl(U(nothing), 0), "");
}

// "Ahttp://evil.test/a": every unit's low byte is URL-safe, so on its own it reads as
// text even though its bytes hold a URL.
const Bytes kSafeLowBytes("Ahttp://evil.test/a\0", 20);

TEST(FindUrlInScriptString, Cases) {
  const struct {
    const char* name;
    std::u16string units;
    std::string url;
  } cases[] = {
      {"plain text", u"see http://example.test/ or ftp://example.test/", ""},
      {"printable units",
       Unescape("%u4141%u4141%u4141%u4141%u4141%u4141%u4141%u4141%u4141%u4141%u4141"), ""},
      {"URL-safe low bytes alone", Pack(kSafeLowBytes), ""},
      {"one raw unit makes the string searched", Unescape("%u9090") + Pack(kSafeLowBytes),
       "http://evil.test/a"},
      {"URL under a key in a payload",
       Unescape("%u9090%u9090%u9090%u9090") +
           Pack(Xor(Bytes("\xEB\x0E\x5B\x31\xC9http://evil.test/p.exe\0", 28), 0x5A)),
       "http://evil.test/p.exe"},
      {"http beats an earlier ftp",
       Unescape("%u9090") + Pack(Bytes("ftp://first.test/\0\xCC\xCChttp://second.test/\0", 40)),
       "http://second.test/"},
      {"empty", u"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Find(c.units), c.url) << c.name;
  EXPECT_EQ(FindUrlInScriptString(nullptr, 0), "");
}

TEST(FindUrlInScriptString, LongStringsAreNeverSearched) {
  const std::u16string url = Unescape("%u9090") + Pack(Bytes("http://big.test/\0", 17));
  std::u16string justBelow = url;
  justBelow.resize(kMaxShellcodeStringBytes / 2 - 1, u'\x9090');
  std::u16string atLimit = url;
  atLimit.resize(kMaxShellcodeStringBytes / 2, u'\x9090');
  EXPECT_EQ(Find(justBelow), "http://big.test/");
  EXPECT_EQ(Find(atLimit), "");
}

TEST(FindUrlInScriptString, ShortStringsNeedACodeOpcodeFirst) {
  // 14 bytes: a first unit, then "http://x.y" and a NUL.
  const Bytes body("http://x.y\0\0", 12);
  EXPECT_EQ(Find(Unescape("%u00E8") + Pack(body)), "http://x.y");
  EXPECT_EQ(Find(Unescape("%u00EB") + Pack(body)), "http://x.y");
  EXPECT_EQ(Find(Unescape("%u00EC") + Pack(body)), "");
  EXPECT_EQ(Find(Unescape("%u01E8") + Pack(body)), "");

  // Ten units (20 bytes) are still short; eleven are not.
  std::u16string ten = Unescape("%u00EC") + Pack(body);
  ten.resize(10, u'\x9090');
  EXPECT_EQ(Find(ten), "");
  std::u16string eleven = Unescape("%u00EC") + Pack(body);
  eleven.resize(11, u'\x9090');
  EXPECT_EQ(Find(eleven), "http://x.y");
}

// The search decodes every key in one pass; this is the plain reading of the rule it
// must agree with: the plain bytes, then a decoded copy per key from 1 to 255.
std::string KeyByKey(const unsigned char* data, int len) {
  std::string url = ExtractUrlFromBuffer(data, len);
  std::vector<unsigned char> copy(static_cast<size_t>(len) + 1, 0);
  for (int key = 1; key <= 255 && url.empty(); ++key) {
    for (int i = 0; i < len; ++i) copy[i] = static_cast<unsigned char>(data[i] ^ key);
    url = ExtractUrlFromBuffer(copy.data(), len);
  }
  return url;
}

TEST(FindXorEncodedUrl, AgreesWithDecodingKeyByKey) {
  std::mt19937 random(20261214);
  const std::string markers[] = {"http://", "HTTP://", "ftp://", "fTp://", "www.", ".com"};
  int found = 0;
  for (int round = 0; round < 400; ++round) {
    std::vector<unsigned char> buf(8 + random() % 120);
    for (auto& b : buf) b = static_cast<unsigned char>(random() % 6 == 0 ? 0 : random());
    // Plant up to three markers with a host, each under its own key, some at the end.
    for (int n = random() % 4; n > 0; --n) {
      std::string text = markers[random() % 6] + "h" + std::to_string(random() % 100) + ".x";
      if (text.size() > buf.size()) continue;
      size_t at = random() % (buf.size() - text.size() + 1);
      unsigned char key = static_cast<unsigned char>(random() % 4 == 0 ? 0 : random());
      for (size_t i = 0; i < text.size(); ++i)
        buf[at + i] = static_cast<unsigned char>(text[i] ^ key);
    }
    const int len = static_cast<int>(buf.size());
    const std::string expected = KeyByKey(buf.data(), len);
    found += expected.empty() ? 0 : 1;
    ASSERT_EQ(FindXorEncodedUrl(buf.data(), len), expected) << "round " << round;
  }
  EXPECT_GT(found, 100);  // the rounds did exercise hits, not only misses
}

}  // namespace
