// The shellcode URL finder. The one-pass XOR search is compared with decoding the bytes
// under every key in turn, and the case-blind byte search with a plain scan.
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "safe_ctype.h"
#include "shellcode_finder.h"

namespace {

const unsigned char* ReferenceFind(const unsigned char* buf, int len, const unsigned char* pat,
                                   int patLen) {
  if (patLen <= 0 || len <= patLen) return nullptr;
  for (int i = 0; i + patLen < len; ++i) {
    bool same = true;
    for (int k = 0; k < patLen && same; ++k)
      same = buf[i + k] != 0 && safe_tolower(buf[i + k]) == safe_tolower(pat[k]);
    if (same) return buf + i;
  }
  return nullptr;
}

// The plain bytes, then every key from 1 to 255 on a decoded copy.
std::string ReferenceXor(const unsigned char* data, int len) {
  std::vector<unsigned char> copy(data, data + len);
  for (int key = 0; key <= 255; ++key) {
    for (int i = 0; i < len; ++i) copy[i] = data[i] ^ key;
    std::string url = ExtractUrlFromBuffer(copy.data(), len);
    if (!url.empty()) return url;
  }
  return std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 2 * kMaxShellcodeStringBytes) return 0;
  const int len = static_cast<int>(size);

  // A pattern of up to 8 bytes taken from the front of the input.
  const int patLen = 1 + data[0] % 8;
  if (len > patLen + 1) {
    const unsigned char* rest = data + 1 + patLen;
    const int restLen = len - 1 - patLen;
    FUZZ_CHECK(FindBytesNoCase(rest, restLen, data + 1, patLen) ==
                   ReferenceFind(rest, restLen, data + 1, patLen),
               "the byte search matches a plain scan");
  }

  const std::string found = FindXorEncodedUrl(data, len);
  if (size <= 4096) FUZZ_CHECK(found == ReferenceXor(data, len), "the XOR search matches key-by-key decoding");

  std::u16string units(size / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  const std::string hidden = FindUrlInScriptString(units.data(), units.size());
  if (!hidden.empty())
    FUZZ_CHECK(hidden.size() <= size, "a hidden URL is a part of its string");
  return 0;
}
