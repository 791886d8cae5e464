// Percent-escaping, percent-decoding and link resolution on plain URL texts.
//
// Plain C style: texts are NUL-terminated byte strings; every new text comes from malloc
// and the caller releases it with free. Functions that may have nothing to change
// (escape_chars_of_class with passthrough, escape_unsafe_chars, percent_reencode) hand
// back their input pointer itself in that case, like strchr does; compare the result with
// the input before freeing it, and never write through it when it is the input.
// Nothing throws; the character classes do not depend on the locale.
#pragma once

#include <cstddef>

enum UrlCharClassBits : unsigned char {
  kUrlReserved = 0x01,  // $ & + , / ; = ? and # : @ [ ]
  kUrlUnsafe = 0x02,    // controls, space, " % < > \ ^ ` { | }, 0x7F-0xFF and # : @ [ ]
};

// One entry per byte value, bits of UrlCharClassBits.
struct UrlCharClassTable {
  unsigned char bits[256];
  constexpr unsigned char operator[](unsigned char c) const { return bits[c]; }
};
extern const UrlCharClassTable UrlCharClass;

// Writes every byte whose class shares a bit with mask as %XY (upper-case hex). When no
// byte qualifies: the input itself if passthrough, else a new copy.
char* escape_chars_of_class(const char* text, unsigned char mask, bool passthrough);

// escape_chars_of_class(text, kUrlUnsafe, true).
char* escape_unsafe_chars(const char* text);

// In place: every %XY that spells c with upper-case digits becomes c again.
void restore_escaped_char(char* text, char c);

// In place: %XY with two hex digits becomes the byte, except %00, which stays.
void percent_decode_inplace(char* text);

// True for a % that does not start %XY, and for an unsafe byte that is not reserved.
bool needs_percent_encoding(const char* p);

// Escapes every byte for which needs_percent_encoding holds; the input itself when none.
char* percent_reencode(const char* text);

// True when the text begins with [A-Za-z0-9+-]+ followed by ':'.
bool starts_with_scheme(const char* text);

// First byte of text that is in set, else the terminating NUL.
const char* find_first_of_or_end(const char* text, const char* set);

// Number of bytes before the first ? ; # of the URL (its length when none).
std::size_t base_part_length(const char* url);

// Looks at end, end-1, ... down to start+1 (never start) for c; null when none or when
// end is not after start.
const char* find_last_char_back(const char* start, const char* end, char c);

// The link resolved against the URL of the page it was found in; always a new text.
// Dot segments of the link are not resolved.
char* merge_link_with_base(const char* base, const char* link);
