/*
 * Builds a per-byte URL class table at compile time and uses it to escape and decode C-style
 * malloc'd texts. Escaping goes through EscapeWhere, which counts the qualifying bytes, sizes one
 * buffer and fills it, with a URL_CHECK on the result. Decoding and restoring rewrite a text in
 * place with separate read and write positions, since their output is never longer than their
 * input. merge_link_with_base picks a case from the link's first bytes and builds the result with
 * JoinPrefix from a prefix of the base.
 */
#include "url_escape.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "safe_ctype.h"
#include "url_check.h"

// Reports the failed expression with its file and line, and flushes before aborting so the message
// is not lost.
void url_check_failed(const char* expr, const char* file, int line) {
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expr, file, line);
  std::fflush(stderr);
  std::abort();
}

namespace {

constexpr const char* kReservedChars = "$&+,/;=?";
constexpr const char* kUnsafeChars = " \"%<>\\^`{|}";
constexpr const char* kReservedAndUnsafeChars = "#:@[]";
constexpr const char kHexDigits[] = "0123456789ABCDEF";

constexpr bool Contains(const char* set, int c) {
  for (; *set; ++set)
    if (static_cast<unsigned char>(*set) == c) return true;
  return false;
}

constexpr UrlCharClassTable MakeUrlCharClass() {
  UrlCharClassTable t{};
  for (int c = 0; c < 256; ++c) {
    unsigned char b = 0;
    // A byte can be both reserved and unsafe: each of # : @ [ ] gets both bits.
    if (Contains(kReservedChars, c) || Contains(kReservedAndUnsafeChars, c)) b |= kUrlReserved;
    if (c <= 0x1F || c >= 0x7F || Contains(kUnsafeChars, c) || Contains(kReservedAndUnsafeChars, c))
      b |= kUrlUnsafe;
    t.bits[c] = b;
  }
  return t;
}

constexpr UrlCharClassTable kUrlCharClass = MakeUrlCharClass();
// '#' carries both bits, '/' is only reserved, '%' is only unsafe, and '~' is neither.
static_assert(kUrlCharClass.bits['#'] == 0x03 && kUrlCharClass.bits['/'] == 0x01);
static_assert(kUrlCharClass.bits['%'] == 0x02 && kUrlCharClass.bits['~'] == 0);

unsigned char Byte(const char* p) { return static_cast<unsigned char>(*p); }

int HexValue(unsigned char c) {
  if (safe_isdigit(c)) return c - '0';
  // Called only after safe_isxdigit held, so c is 0-9, A-F or a-f; 'B' becomes 'b' - 'a' + 10 =
  // 11.
  return safe_tolower(c) - 'a' + 10;
}

char* AllocText(std::size_t size) {
  char* res = static_cast<char*>(std::malloc(size));
  // A failed allocation aborts through URL_CHECK, so callers never receive a null result.
  URL_CHECK(res != NULL);
  return res;
}

char* CopyText(const char* text) {
  const std::size_t len = std::strlen(text);
  char* res = AllocText(len + 1);
  std::memcpy(res, text, len + 1);
  return res;
}

// One counting pass, one writing pass, one allocation; the input itself when nothing
// qualifies and passthrough is set.
template <typename Pred>
char* EscapeWhere(const char* text, bool passthrough, Pred qualifies) {
  std::size_t count = 0;
  std::size_t len = 0;
  for (const char* p = text; *p; ++p, ++len)
    if (qualifies(p)) ++count;
  // The const_cast is there because the passthrough result shares the char* return type; callers
  // must not write through it.
  if (count == 0) return passthrough ? const_cast<char*>(text) : CopyText(text);

  // Each escaped byte grows from 1 byte to 3: "a b" has len 3 and count 1, so newlen is 5, for
  // "a%20b".
  const std::size_t newlen = len + 2 * count;
  char* newstr = AllocText(newlen + 1);
  char* p2 = newstr;
  for (const char* p = text; *p; ++p) {
    if (qualifies(p)) {
      *p2++ = '%';
      *p2++ = kHexDigits[Byte(p) >> 4];
      *p2++ = kHexDigits[Byte(p) & 0x0F];
    } else {
      *p2++ = *p;
    }
  }
  // Both passes apply the same predicate, so the writer must end exactly at newlen.
  URL_CHECK(static_cast<std::size_t>(p2 - newstr) == newlen);
  *p2 = '\0';
  return newstr;
}

// base[0, n) followed by the NUL-terminated tail, as a new text.
char* JoinPrefix(const char* base, std::size_t n, const char* middle, const char* tail) {
  const std::size_t mlen = std::strlen(middle);
  const std::size_t tlen = std::strlen(tail);
  char* res = AllocText(n + mlen + tlen + 1);
  std::memcpy(res, base, n);
  std::memcpy(res + n, middle, mlen);
  std::memcpy(res + n + mlen, tail, tlen + 1);
  return res;
}

}  // namespace

const UrlCharClassTable UrlCharClass = kUrlCharClass;

char* escape_chars_of_class(const char* text, unsigned char mask, bool passthrough) {
  return EscapeWhere(text, passthrough,
                     [mask](const char* p) { return (UrlCharClass[Byte(p)] & mask) != 0; });
}

char* escape_unsafe_chars(const char* text) {
  return escape_chars_of_class(text, kUrlUnsafe, true);
}

void restore_escaped_char(char* text, char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  const char hi = kHexDigits[u >> 4];
  const char lo = kHexDigits[u & 0x0F];
  char* w = text;
  for (const char* r = text; *r;) {
    // hi is a hex digit and never NUL, so r[2] is read only when r[1] is still inside the text.
    if (r[0] == '%' && r[1] == hi && r[2] == lo) {
      *w++ = c;
      r += 3;
    } else {
      *w++ = *r++;
    }
  }
  *w = '\0';
}

void percent_decode_inplace(char* text) {
  char* w = text;
  for (const char* r = text; *r;) {
    // safe_isxdigit is false for NUL, so a '%' near the end stops the reads before they pass the
    // terminator.
    if (r[0] == '%' && safe_isxdigit(Byte(r + 1)) && safe_isxdigit(Byte(r + 2))) {
      const int value = HexValue(Byte(r + 1)) * 16 + HexValue(Byte(r + 2));
      // %00 is copied as three plain bytes, which keeps a NUL out of the middle of the text.
      if (value != 0) {
        *w++ = static_cast<char>(value);
        r += 3;
        continue;
      }
    }
    *w++ = *r++;
  }
  *w = '\0';
}

bool needs_percent_encoding(const char* p) {
  // A '%' that already starts a valid %XY is left alone, so re-encoding an escaped text does not
  // escape it twice.
  if (*p == '%') return !(safe_isxdigit(Byte(p + 1)) && safe_isxdigit(Byte(p + 2)));
  const unsigned char cls = UrlCharClass[Byte(p)];
  // Bytes that are both unsafe and reserved, such as '#' or '@', keep their meaning and are not
  // escaped.
  return (cls & kUrlUnsafe) && !(cls & kUrlReserved);
}

char* percent_reencode(const char* text) { return EscapeWhere(text, true, needs_percent_encoding); }

bool starts_with_scheme(const char* text) {
  const char* p = text;
  while (safe_isalnum(Byte(p)) || *p == '-' || *p == '+') ++p;
  // At least one scheme byte is needed, so ":x" has no scheme; digits may come first, so "1a:"
  // counts.
  return p != text && *p == ':';
}

const char* find_first_of_or_end(const char* text, const char* set) {
  return text + std::strcspn(text, set);
}

std::size_t base_part_length(const char* url) { return std::strcspn(url, "?;#"); }

const char* find_last_char_back(const char* start, const char* end, char c) {
  if (end <= start) return nullptr;
  // The search starts at end itself, which merge_link_with_base passes pointing at the first ? ; #
  // or the NUL, never at a '/'.
  for (const char* p = end; p > start; --p)
    if (*p == c) return p;
  return nullptr;
}

char* merge_link_with_base(const char* base, const char* link) {
  const std::size_t end = base_part_length(base);

  if (starts_with_scheme(link)) return CopyText(link);
  if (link[0] == '\0') return CopyText(base);
  if (link[0] == '?') return JoinPrefix(base, end, "", link);
  if (link[0] == '#') return JoinPrefix(base, std::strcspn(base, "#"), "", link);

  // First '/' of the base part, if any.
  const char* slash = static_cast<const char*>(std::memchr(base, '/', end));

  if (link[0] == '/' && link[1] == '/') {
    // Network-path link: keep only the base's scheme and its ':'.
    if (slash && slash[1] == '/') return JoinPrefix(base, slash - base, "", link);
    return CopyText(link);
  }

  if (link[0] == '/') {
    // Absolute-path link: keep the base's scheme and authority, when it has one.
    if (!slash || slash[1] != '/') return CopyText(link);
    const std::size_t after = (slash - base) + 2;
    const char* further =
        after < end ? static_cast<const char*>(std::memchr(base + after, '/', end - after))
                    : nullptr;
    if (further) return JoinPrefix(base, further - base, "", link);
    return JoinPrefix(base, end, "", link);
  }

  // Relative-path link: replace what follows the base's last '/'.
  const char* s = find_last_char_back(base, base + end, '/');
  if (!s) return CopyText(link);
  if (s - base >= 2 && s[-2] == ':' && s[-1] == '/') return JoinPrefix(base, end, "/", link);
  return JoinPrefix(base, (s - base) + 1, "", link);
}
