/*
 * Builds the character-class and case tables at compile time from ASCII rules and publishes them
 * as one constant object; the static_asserts check a few entries when this unit is compiled.
 */
#include "safe_ctype.h"

namespace {

constexpr std::uint16_t ClassOf(int c) {
  std::uint16_t bits = 0;
  const bool upper = c >= 'A' && c <= 'Z';
  const bool lower = c >= 'a' && c <= 'z';
  const bool digit = c >= '0' && c <= '9';
  const bool print = c >= 0x20 && c <= 0x7E;
  if (c == ' ' || c == '\t') bits |= kCtypeBlank;
  if (c <= 0x1F || c == 0x7F) bits |= kCtypeControl;
  if (digit) bits |= kCtypeDigit;
  if (lower) bits |= kCtypeLower;
  if (print) bits |= kCtypePrint;
  if (print && !upper && !lower && !digit && c != ' ') bits |= kCtypePunct;
  if (c == ' ' || (c >= '\t' && c <= '\r')) bits |= kCtypeSpace;
  if (upper) bits |= kCtypeUpper;
  if (digit || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) bits |= kCtypeXDigit;
  if (upper || lower || c == '_') bits |= kCtypeIdStart;
  if (c == '\n' || c == '\r') bits |= kCtypeVSpace;
  if (c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == 0) bits |= kCtypeNVSpace;
  return bits;
}

constexpr SafeCtypeTables MakeTables() {
  SafeCtypeTables t{};
  for (int c = 0; c < 256; ++c) {
    // Bytes 0x80 to 0xFF get no class bits, and the case tables leave them as they are, whatever
    // the locale.
    t.classes[c] = c < 0x80 ? ClassOf(c) : 0;
    t.to_lower[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    t.to_upper[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
  }
  return t;
}

constexpr SafeCtypeTables kSafeCtypeTables = MakeTables();

}  // namespace

// Initialised from a constant expression, so its values are in place before any dynamic
// initialiser in another unit reads it.
const SafeCtypeTables SafeCtypeClasses = kSafeCtypeTables;

// '_' is printable and is not a letter, digit or space, so it counts as punctuation as well as an
// identifier start.
static_assert(kSafeCtypeTables.classes['_'] & kCtypePunct);
// NUL is a control byte and, in this table, also a non-vertical space.
static_assert(kSafeCtypeTables.classes[0] == (kCtypeControl | kCtypeNVSpace));
static_assert(kSafeCtypeTables.classes[0xE9] == 0 && kSafeCtypeTables.to_lower[0xC9] == 0xC9);
