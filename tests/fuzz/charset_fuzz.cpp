// Character sets and page text decoding. Properties: valid UTF-8 read as code page
// 65001 comes back unchanged; the ASCII view holds only ASCII; a decoded page holds no
// NUL byte and its length never grows.
#include <string>

#include "charsets.h"
#include "fuzz_check.h"
#include "page_text.h"

namespace {

// Well-formed UTF-8 without NUL (no overlong forms, surrogates or values past U+10FFFF).
bool IsPlainUtf8(const std::string& s) {
  // The loop steps i past one whole sequence per pass, so each lead byte is checked with its
  // continuation bytes before the next one is read.
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    if (c == 0) return false;
    int extra;
    unsigned min;
    unsigned value;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      // The minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so it is
      // refused.
      extra = 1, min = 0x80, value = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, value = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, value = c & 0x07;
    } else {
      return false;
    }
    // All extra continuation bytes must lie before the end; with size 2, i 0 and extra 1, 1 < 2
    // passes.
    if (i + extra >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      unsigned char d = s[i + k];
      if ((d & 0xC0) != 0x80) return false;
      // Each continuation adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
      value = (value << 6) | (d & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// AppendAsWide hands back a buffer that this caller owns and frees with delete[] once its units
// are copied.
std::u16string ToWide(const std::string& text, unsigned codePage) {
  char16_t* buffer = nullptr;
  int converted = 0;
  AppendAsWide(text.data(), static_cast<int>(text.size()), codePage, &buffer, &converted);
  FUZZ_CHECK(buffer != nullptr, "the wide buffer is always replaced");
  FUZZ_CHECK(converted >= 0, "a count of units");
  std::u16string wide(buffer, static_cast<size_t>(converted));
  delete[] buffer;
  return wide;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the code page, so an input needs at least one byte.
  if (size < 1 || size > 65536) return 0;
  const std::string text = FuzzText(data + 1, size - 1);
  const unsigned choice = data[0];
  // Choices 0 to 2 name the Unicode pages; any higher choice indexes the table modulo its size.
  const unsigned codePage = choice == 0   ? kCodePageUtf8
                            : choice == 1 ? kCodePageUtf16Le
                            : choice == 2 ? kCodePageUtf16Be
                                          : CharsetCodePages[choice % kCharsetCodePageCount].codePage;

  std::u16string wide = ToWide(text, codePage);
  std::string utf8 = WideToUtf8(wide);
  FUZZ_CHECK(utf8.find('\0') == std::string::npos, "a NUL ends the UTF-8 text");
  // Equality is required only for well-formed UTF-8 without NUL.
  if (codePage == kCodePageUtf8 && IsPlainUtf8(text))
    FUZZ_CHECK(utf8 == text, "valid UTF-8 survives the round trip through UTF-16");

  std::string ascii = Utf8ToAscii(text);
  FUZZ_CHECK(ascii.size() <= text.size(), "the ASCII view never grows");
  for (char c : ascii) FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80, "the ASCII view is ASCII");
  bool allAscii = true;
  for (char c : text) allAscii = allAscii && static_cast<unsigned char>(c) < 0x80;
  if (allAscii) FUZZ_CHECK(ascii == text, "ASCII text is its own ASCII view");

  // The page: a Content-Type line, then the body.
  auto [contentType, body] = SplitAtNul(text);
  // DecodePageText gets a copy and a length it may lower, so body stays whole for the length bound
  // and the detection.
  std::string bytes = body;
  int length = static_cast<int>(bytes.size());
  std::string decoded = DecodePageText(WithoutNul(contentType), bytes.data(), &length);
  FUZZ_CHECK(length >= 0 && length <= static_cast<int>(body.size()), "the length never grows");
  FUZZ_CHECK(decoded.find('\0') == std::string::npos, "a decoded page holds no NUL");
  // These results are not checked; the calls only run the code on fuzzed text.
  DetectCodePage(body.data(), static_cast<unsigned>(body.size()));
  IsScriptText(decoded);
  return 0;
}
