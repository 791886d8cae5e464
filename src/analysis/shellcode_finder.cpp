#include "shellcode_finder.h"

#include <array>
#include <vector>

#include "safe_ctype.h"

namespace {

constexpr unsigned char kHttp[] = {'h', 't', 't', 'p', ':', '/', '/'};
constexpr unsigned char kFtp[] = {'f', 't', 'p', ':', '/', '/'};

constexpr unsigned char MakeClassEntry(int c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' ||
      c == '-' || c == '.' || c == '@' || c == '_') {
    return 7;
  }
  if (c == '+' || c == '/') return 4;
  return 0;
}

inline bool IsUrlSafe(unsigned char c) { return (UrlSafeCharClass[c] & 7) != 0; }

// From the marker at start up to the next NUL byte or the end of the buffer.
std::string UrlFrom(const unsigned char* buf, int len, const unsigned char* start) {
  const unsigned char* end = buf + len;
  const unsigned char* stop = start;
  while (stop < end && *stop != 0) ++stop;
  return std::string(reinterpret_cast<const char*>(start), static_cast<size_t>(stop - start));
}

}  // namespace

#define KROW(n)                                                                           \
  MakeClassEntry(n), MakeClassEntry(n + 1), MakeClassEntry(n + 2), MakeClassEntry(n + 3), \
      MakeClassEntry(n + 4), MakeClassEntry(n + 5), MakeClassEntry(n + 6), MakeClassEntry(n + 7)
#define KROWS(n) KROW(n), KROW(n + 8), KROW(n + 16), KROW(n + 24)

const unsigned char UrlSafeCharClass[256] = {KROWS(0),   KROWS(32),  KROWS(64),  KROWS(96),
                                             KROWS(128), KROWS(160), KROWS(192), KROWS(224)};

#undef KROWS
#undef KROW

const unsigned char* FindBytesNoCase(const unsigned char* buf, int len, const unsigned char* pat,
                                     int patLen) {
  if (buf == nullptr || pat == nullptr || patLen <= 0 || len <= patLen) return nullptr;
  for (int i = 0; i < len - patLen; ++i) {
    int k = 0;
    while (k < patLen && buf[i + k] != 0 && safe_tolower(buf[i + k]) == safe_tolower(pat[k])) ++k;
    if (k == patLen) return buf + i;
  }
  return nullptr;
}

std::string ExtractUrlFromBuffer(const unsigned char* buf, int len) {
  // ".com" and "www." would admit a buffer too, but only the two scheme markers can
  // start a URL, so they alone decide the answer.
  if (const unsigned char* at = FindBytesNoCase(buf, len, kHttp, sizeof kHttp)) {
    return UrlFrom(buf, len, at);
  }
  if (const unsigned char* at = FindBytesNoCase(buf, len, kFtp, sizeof kFtp)) {
    return UrlFrom(buf, len, at);
  }
  return std::string();
}

namespace {

// First position of a marker in the bytes as they read under each key (0 being the
// plain bytes), in one pass over the buffer: at each position only the keys that turn
// its byte into the marker's first letter (either case) can match there. Positions
// follow FindBytesNoCase: a marker ending exactly at the buffer's end is not tried.
void FirstMarkerUnderEachKey(const unsigned char* data, int len, const unsigned char* pat,
                             int patLen, std::array<int, 256>& first) {
  first.fill(-1);
  for (int i = 0; i < len - patLen; ++i) {
    const unsigned char candidates[2] = {static_cast<unsigned char>(data[i] ^ pat[0]),
                                         static_cast<unsigned char>(data[i] ^ (pat[0] - 32))};
    for (int c = 0; c < 2; ++c) {
      const unsigned char key = candidates[c];
      if (first[key] >= 0 || (c == 1 && key == candidates[0])) continue;
      int k = 1;
      while (k < patLen) {
        const unsigned char d = data[i + k] ^ key;
        if (d == 0 || safe_tolower(d) != pat[k]) break;
        ++k;
      }
      if (k == patLen) first[key] = i;
    }
  }
}

}  // namespace

std::string FindXorEncodedUrl(const unsigned char* data, int len) {
  if (data == nullptr || len <= 0) return std::string();
  // The same answer as trying the plain bytes and then every key from 1 to 255 on a
  // decoded copy, without making 255 copies of a string of up to 64 KB.
  std::array<int, 256> http, ftp;
  FirstMarkerUnderEachKey(data, len, kHttp, sizeof kHttp, http);
  FirstMarkerUnderEachKey(data, len, kFtp, sizeof kFtp, ftp);
  for (int key = 0; key <= 255; ++key) {
    const int at = http[key] >= 0 ? http[key] : ftp[key];
    if (at < 0) continue;
    std::string url;
    for (int i = at; i < len && data[i] != key; ++i) url += static_cast<char>(data[i] ^ key);
    return url;
  }
  return std::string();
}

std::string FindUrlInScriptString(const char16_t* units, size_t length) {
  if (units == nullptr || length == 0) return std::string();
  const size_t bytes = 2 * length;
  if (bytes >= kMaxShellcodeStringBytes) return std::string();

  // Text has every unit below 0x100, or only URL-safe low bytes; raw bytes packed
  // two to a unit show up as a wide unit with an unsafe low byte.
  bool raw = false;
  for (size_t i = 0; i < length && !raw; ++i) {
    raw = units[i] >= 0x100 && !IsUrlSafe(static_cast<unsigned char>(units[i] & 0xFF));
  }
  if (!raw) return std::string();

  if (bytes <= kShortShellcodeStringBytes && units[0] != 0x00E8 && units[0] != 0x00EB) {
    return std::string();
  }

  std::vector<unsigned char> view(bytes);
  for (size_t i = 0; i < length; ++i) {
    view[2 * i] = static_cast<unsigned char>(units[i] & 0xFF);
    view[2 * i + 1] = static_cast<unsigned char>(units[i] >> 8);
  }
  return FindXorEncodedUrl(view.data(), static_cast<int>(bytes));
}
