#include "page_text.h"

#include <uchardet/uchardet.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>

#include "charsets.h"
#include "regular_expression.h"
#include "safe_ctype.h"

namespace {

constexpr int kCodePageWindows1252 = 1252;
constexpr int kCodePageGbk = 936;
constexpr int kCodePageLatin1 = 28591;
constexpr int kCodePageLatin3 = 28593;
constexpr int kCodePageUsAscii = 20127;
constexpr int kCodePageMacCentralEurope = 10029;

// Names the detector gives that the MIME charset table spells differently.
struct DetectorName {
  const char* name;
  int codePage;
};
constexpr DetectorName kDetectorNames[] = {
    {"mac-cyrillic", 10007}, {"mac-centraleurope", 10029}, {"cp737", 737}, {"uhc", 949},
    {"cp949", 949},          {"iso-2022-cn", 50227},
};

// The code page that a charset declaration in `text` names; 0 for none, or for a name
// that is not known.
int DeclaredCodePage(std::string_view text) {
  static const Regex declaration("charset\\s*=\\s*[\"]{0,1}([^;\"]*)", Regex::kIgnoreCase);
  const Regex::Match match = declaration.Find(text);
  if (!match) return 0;
  const std::string name(match.Group(text, 1));
  return CharsetToCodePage(name.c_str());
}

// True when text read as windows-1252 is Chinese text in GBK after all: every byte of
// 0x80 or above belongs to a GBK character (a lead byte of 0x81-0xFE followed by a trail
// byte of 0x80-0xFE), and at least half of those characters stand in runs
// of two or more characters whose bytes are all 0xA1 or above (GB2312's rows, which hold
// the common hanzi and the Chinese punctuation). Chinese is written in such runs. Western
// text has a lone high byte among ASCII letters ("It\x92s", "f\xFCr"), which passes for a
// lead byte with the letter after it as its trail, or now and then two ("a\xE7\xE3o"),
// but four high bytes in a row are no word of a Western language. GBK's trail bytes
// below 0x80 (its rarer extension characters) do not count: read as GBK, such a pair
// would swallow an ASCII byte (a quote or backslash of a script), so a page labelled
// Western could hide code from the analysis that a browser, reading the label, runs.
// A lead byte that ends the body is left out: the transfer may have cut its character
// in two.
bool LooksLikeGbk(const char* data, int len) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  int characters = 0;
  int inRuns = 0;
  int run = 0;  // GB2312 characters in a row so far
  auto endRun = [&] {
    if (run >= 2) inRuns += run;
    run = 0;
  };
  int i = 0;
  while (i < len) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      endRun();
      ++i;
      continue;
    }
    if (i + 1 == len && lead != 0x80 && lead != 0xFF) break;
    if (lead == 0x80 || lead == 0xFF || i + 1 >= len) return false;
    const unsigned char trail = bytes[i + 1];
    if (trail < 0x80 || trail == 0xFF) return false;
    ++characters;
    if (lead >= 0xA1 && trail >= 0xA1) {
      ++run;
    } else {
      endRun();
    }
    i += 2;
  }
  endRun();
  return characters > 0 && 2 * inRuns >= characters;
}

// True when the bytes are well-formed UTF-8 holding at least one character of two bytes
// or more. A sequence that the end of the body cuts short counts as well-formed: the
// transfer may have cut it.
bool IsMultiByteUtf8(const char* data, int len) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  bool multiByte = false;
  int i = 0;
  while (i < len) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // no overlong form
      if (lead == 0xED) high = 0x9F;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
      return false;
    }
    for (int k = 1; k < length; ++k) {
      if (i + k == len) return multiByte;
      const unsigned char next = bytes[i + k];
      if (k == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) return false;
    }
    multiByte = true;
    i += length;
  }
  return multiByte;
}

// The code pages that browsers read as windows-1252 whatever the label says: its own
// name, ISO-8859-1 and US-ASCII.
bool IsWindows1252Label(int cp) {
  return cp == kCodePageWindows1252 || cp == kCodePageLatin1 || cp == kCodePageUsAscii;
}

// What the detector answers for short Western text besides windows-1252 itself:
// ISO-8859-1, and for a few lines of English, German or Dutch ISO-8859-3 or Mac Central
// European, which read the curly quotes and dashes as other letters or as controls.
bool IsDetectorWestern(int cp) {
  return IsWindows1252Label(cp) || cp == kCodePageLatin3 || cp == kCodePageMacCentralEurope;
}

bool IsUtf16CodePage(int cp) {
  return cp == static_cast<int>(kCodePageUtf16Le) || cp == static_cast<int>(kCodePageUtf16Be);
}

struct DetectorDeleter {
  void operator()(uchardet_t detector) const { uchardet_delete(detector); }
};

}  // namespace

int DetectCodePage(const char* data, unsigned len) {
  if (data == nullptr || len == 0) return 0;
  std::unique_ptr<std::remove_pointer_t<uchardet_t>, DetectorDeleter> detector(uchardet_new());
  if (!detector) return 0;
  if (uchardet_handle_data(detector.get(), data, len) != 0) return 0;
  uchardet_data_end(detector.get());
  const char* name = uchardet_get_charset(detector.get());
  if (name == nullptr || name[0] == '\0') return 0;
  for (const DetectorName& row : kDetectorNames) {
    if (safe_strcasecmp(row.name, name) == 0) return row.codePage;
  }
  return CharsetToCodePage(name);
}

std::string DecodePageText(std::string contentType, char* data, int* len) {
  if (data == nullptr || len == nullptr || *len <= 0) return std::string();
  int cp = 0;
  // A byte-order mark outranks every label, as in browsers: a UTF-16 page served as
  // windows-1252 must not turn into "\xFF\xFE< h t m l >" with nothing to run.
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  if (*len >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    data += 3;
    *len -= 3;
    cp = kCodePageUtf8;
  } else if (*len >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    data += 2;
    *len -= 2;
    cp = kCodePageUtf16Le;
  } else if (*len >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    data += 2;
    *len -= 2;
    cp = kCodePageUtf16Be;
  }
  if (cp == 0 && !contentType.empty()) cp = DeclaredCodePage(contentType);
  if (cp == 0) {
    const size_t searched = strnlen(data, static_cast<size_t>(*len));
    cp = DeclaredCodePage(std::string_view(data, searched));
    // The declaration was read from ASCII-compatible bytes, so the body cannot be UTF-16;
    // a browser reads such a page as UTF-8, and so must we, or a page could turn its own
    // text into garbage for the analysis alone.
    if (IsUtf16CodePage(cp)) cp = static_cast<int>(kCodePageUtf8);
  }
  // Windows-1252 against GBK: a Western page and a Chinese one in GBK mislabelled as
  // Western (old servers sent ISO-8859-1 for every page) carry the same label, and the
  // detector cannot tell them apart on a short page either; the text itself decides.
  // Text in UTF-8 is no Chinese in GBK, even where its pairs of bytes would pass for it
  // ("a\xC3\xA7\xC3\xA3o"): under a Western label it reads as the label says, as in
  // browsers.
  auto gbk = [&] { return LooksLikeGbk(data, *len) && !IsMultiByteUtf8(data, *len); };
  if (cp != 0) {
    if (IsWindows1252Label(cp)) cp = gbk() ? kCodePageGbk : kCodePageWindows1252;
  } else {
    cp = DetectCodePage(data, static_cast<unsigned>(*len));
    if (gbk() && (cp == 0 || IsDetectorWestern(cp)))
      cp = kCodePageGbk;
    else if (IsDetectorWestern(cp))
      cp = kCodePageWindows1252;
  }

  if (cp > 0) {
    char16_t* wide = nullptr;
    int wideLength = 0;
    const int converted = AppendAsWide(data, *len, static_cast<unsigned>(cp), &wide, &wideLength);
    std::unique_ptr<char16_t[]> owner(wide);
    if (converted == 1) {
      std::u16string text(wide, static_cast<size_t>(wideLength));
      // A NUL is U+FFFD to a browser's tokenizer, in names and values as in text;
      // never a blank, which would separate what it stands between.
      for (char16_t& unit : text) {
        if (unit == u'\0') unit = u'\uFFFD';
      }
      return WideToUtf8(text);
    }
  }
  std::string text;
  text.reserve(static_cast<size_t>(*len));
  for (int i = 0; i < *len; ++i) {
    if (data[i] == '\0')
      text += "\xEF\xBF\xBD";
    else
      text += data[i];
  }
  return text;
}

bool IsScriptText(const std::string& text) {
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    return c != '<';
  }
  return true;
}
