// Locale-independent character classes for the URL code.
//
// The classes are those of the C locale restricted to ASCII: bytes 0x80 to 0xFF
// carry no class and map to themselves, whatever locale the process runs in.
#pragma once

#include <cstddef>
#include <cstdint>

enum SafeCtypeBits : std::uint16_t {
  kCtypeBlank = 0x0001,    // space, tab
  kCtypeControl = 0x0002,  // 0x00-0x1F, 0x7F
  kCtypeDigit = 0x0004,    // 0-9
  kCtypeLower = 0x0008,    // a-z
  kCtypePrint = 0x0010,    // 0x20-0x7E
  kCtypePunct = 0x0020,    // printable, not a letter, digit or space
  kCtypeSpace = 0x0040,    // space, \t \n \v \f \r
  kCtypeUpper = 0x0080,    // A-Z
  kCtypeXDigit = 0x0100,   // 0-9 A-F a-f
  kCtypeIdStart = 0x0200,  // A-Z a-z _
  kCtypeVSpace = 0x0400,   // \n \r
  kCtypeNVSpace = 0x0800,  // space, \t \v \f, NUL
  kCtypeAlnum = kCtypeDigit | kCtypeLower | kCtypeUpper,
};

struct SafeCtypeTables {
  std::uint16_t classes[256];
  unsigned char to_lower[256];  // changes A-Z only
  unsigned char to_upper[256];  // changes a-z only
};

extern const SafeCtypeTables SafeCtypeClasses;

inline bool safe_ctype_has(unsigned char c, std::uint16_t bits) {
  return (SafeCtypeClasses.classes[c] & bits) != 0;
}
inline bool safe_isdigit(unsigned char c) { return safe_ctype_has(c, kCtypeDigit); }
inline bool safe_isxdigit(unsigned char c) { return safe_ctype_has(c, kCtypeXDigit); }
inline bool safe_isalnum(unsigned char c) { return safe_ctype_has(c, kCtypeAlnum); }
inline bool safe_isupper(unsigned char c) { return safe_ctype_has(c, kCtypeUpper); }
inline unsigned char safe_tolower(unsigned char c) { return SafeCtypeClasses.to_lower[c]; }
inline unsigned char safe_toupper(unsigned char c) { return SafeCtypeClasses.to_upper[c]; }

// strncasecmp without the locale: only A-Z and a-z are folded. (In a Turkish locale
// the C library's version does not take 'I' and 'i' for one letter.)
inline int safe_strncasecmp(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char ca = safe_tolower(static_cast<unsigned char>(a[i]));
    const unsigned char cb = safe_tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}
inline int safe_strcasecmp(const char* a, const char* b) {
  return safe_strncasecmp(a, b, static_cast<std::size_t>(-1));
}
