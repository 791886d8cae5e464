// Finding URLs hidden in script strings that carry raw bytes (shellcode), in plain form
// or XOR-ed with a one-byte key.
#pragma once

#include <cstddef>
#include <string>

// Per byte value: 7 for letters, digits and "*-.@_", 4 for "+" and "/", else 0. A byte
// is URL-safe when its entry ANDed with 7 is not zero.
extern const unsigned char UrlSafeCharClass[256];

// Strings of this many bytes (two per UTF-16 unit) or more are never searched.
constexpr size_t kMaxShellcodeStringBytes = 65536;
// Strings of at most this many bytes are searched only when they start like code
// (a call or short jump opcode in the first unit).
constexpr size_t kShortShellcodeStringBytes = 20;

// The first match of pat in buf, ASCII letters compared without regard to case; null
// when there is none. A match that would end exactly at the end of buf is not tried.
const unsigned char* FindBytesNoCase(const unsigned char* buf, int len, const unsigned char* pat,
                                     int patLen);

// The URL starting at the first "http://" (else the first "ftp://") of the buffer and
// running to the next NUL byte or the buffer's end; empty when there is none.
std::string ExtractUrlFromBuffer(const unsigned char* buf, int len);

// The URL in the bytes in plain form, else under the lowest one-byte XOR key (1 to 255)
// that yields one; empty when none does.
std::string FindXorEncodedUrl(const unsigned char* data, int len);

// What the heap walk's string callback does with one script string: decides from its
// UTF-16 units whether it holds raw bytes worth searching (size, raw-byte and first-unit
// tests) and, if so, searches its byte view (low byte of each unit first). Empty when
// the string is passed over or hides no URL.
std::string FindUrlInScriptString(const char16_t* units, size_t length);
