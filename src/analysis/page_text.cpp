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

// True when the bytes hold at least one GBK character and every byte of 0x80 or above
// belongs to one: a lead byte of 0x81-0xFE followed by a trail byte of 0x40-0x7E or
// 0x80-0xFE. A Western page seldom passes: an accented letter before a blank, most
// punctuation or the end of the text is no GBK character.
bool IsWholeGbk(const char* data, int len) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  bool any = false;
  int i = 0;
  while (i < len) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if (lead == 0x80 || lead == 0xFF || i + 1 >= len) return false;
    const unsigned char trail = bytes[i + 1];
    if (trail < 0x40 || trail == 0x7F || trail == 0xFF) return false;
    any = true;
    i += 2;
  }
  return any;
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
  if (!contentType.empty()) cp = DeclaredCodePage(contentType);

  if (cp == 0 && data[0] != '\0') {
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
  }
  if (cp == 0) {
    const size_t searched = strnlen(data, static_cast<size_t>(*len));
    cp = DeclaredCodePage(std::string_view(data, searched));
    // The declaration was read from ASCII-compatible bytes, so the body cannot be UTF-16;
    // a browser reads such a page as UTF-8, and so must we, or a page could turn its own
    // text into garbage for the analysis alone.
    if (IsUtf16CodePage(cp)) cp = static_cast<int>(kCodePageUtf8);
  }
  if (cp == 0) cp = DetectCodePage(data, static_cast<unsigned>(*len));
  // The detector takes short GBK pages for windows-1252, and a declared windows-1252 is
  // read the same way. Only a body made wholly of GBK characters is read as GBK: in a
  // Western page a lead byte would swallow the ASCII byte after it.
  if (cp == kCodePageWindows1252 && IsWholeGbk(data, *len)) cp = kCodePageGbk;

  if (cp > 0) {
    char16_t* wide = nullptr;
    int wideLength = 0;
    const int converted = AppendAsWide(data, *len, static_cast<unsigned>(cp), &wide, &wideLength);
    std::unique_ptr<char16_t[]> owner(wide);
    if (converted == 1) {
      std::u16string text(wide, static_cast<size_t>(wideLength));
      for (char16_t& unit : text) {
        if (unit == u'\0') unit = u' ';
      }
      return WideToUtf8(text);
    }
  }
  for (int i = 0; i < *len; ++i) {
    if (data[i] == '\0') data[i] = ' ';
  }
  return std::string(data, static_cast<size_t>(*len));
}

bool IsScriptText(const std::string& text) {
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    return c != '<';
  }
  return true;
}
