#include "program_paths.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

template <typename Char>
bool IsSeparator(Char c) {
  return c == Char('/') || c == Char('\\');
}

template <typename Char>
bool IsSeparatorOrEnd(Char c) {
  return c == Char(0) || IsSeparator(c);
}

// One left-to-right pass with a read position r and a write position w; b marks the
// end of the prefix that later ".." segments may not remove.
template <typename Char>
int SimplifyPathT(Char* text) {
  if (text == nullptr || text[0] == Char(0)) return 0;
  Char* r = text;
  Char* w = text;
  Char* b = text;
  // A leading separator is the root: ".." right after it has nothing to climb out
  // of, and removing the separator would turn the path into a relative one.
  if (IsSeparator(*r)) {
    ++r;
    ++w;
    b = w;
  }
  while (*r != Char(0)) {
    if (r[0] == Char('.') && IsSeparatorOrEnd(r[1])) {
      // "./" or a final ".": dropped.
      r += (r[1] == Char(0)) ? 1 : 2;
      continue;
    }
    if (r[0] == Char('.') && r[1] == Char('.') && IsSeparatorOrEnd(r[2])) {
      const size_t len = (r[2] == Char(0)) ? 2 : 3;
      if (w > b) {
        // Drop the last written segment: step over its separator, then back to
        // the separator before it (or to the protected prefix).
        --w;
        while (w > b && !IsSeparator(w[-1])) --w;
        r += len;
        continue;
      }
      // Nothing left to remove: the ".." becomes part of the protected prefix.
      if (w != r) std::memmove(w, r, len * sizeof(Char));
      w += len;
      r += len;
      b = w;
      continue;
    }
    // Any other segment, empty ones included, is copied up to and including its
    // separator.
    do {
      const Char c = *r++;
      if (w != r - 1) *w = c;
      ++w;
      if (IsSeparator(c)) break;
    } while (*r != Char(0));
  }
  if (w == r) return 0;
  *w = Char(0);
  return 1;
}

// Appends the UTF-16 form of UTF-8 bytes; malformed sequences become U+FFFD.
std::u16string Utf8ToUtf16(const std::string& in) {
  std::u16string out;
  out.reserve(in.size());
  size_t i = 0;
  const size_t n = in.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    char32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      cp = c & 0x1F;
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = c & 0x0F;
      len = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07;
      len = 4;
    } else {
      out.push_back(u'\xFFFD');
      ++i;
      continue;
    }
    bool ok = i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(in[i + k]);
      if ((cc & 0xC0) != 0x80) {
        ok = false;
      } else {
        cp = (cp << 6) | (cc & 0x3F);
      }
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    if (ok && ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
               (cp >= 0xD800 && cp <= 0xDFFF))) {
      ok = false;
    }
    if (!ok) {
      out.push_back(u'\xFFFD');
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

}  // namespace

int SimplifyPath(char* path) { return SimplifyPathT(path); }

int SimplifyPathW(char16_t* path) { return SimplifyPathT(path); }

int SimplifyPathString(std::string& path) {
  char* copy = strdup(path.c_str());
  if (copy == nullptr) return 0;  // nothing changed: the string keeps its text
  const int result = SimplifyPath(copy);
  path = copy;
  std::free(copy);
  return result;
}

std::u16string GetProgramDir() {
  constexpr size_t kBufferSize = 4096;
  char buffer[kBufferSize];
  const ssize_t got = readlink("/proc/self/exe", buffer, kBufferSize);
  // A name that fills the whole buffer may have been cut short: treat it as unknown
  // rather than answer with a directory that does not exist.
  if (got <= 0 || static_cast<size_t>(got) >= kBufferSize) return std::u16string();
  std::u16string name = Utf8ToUtf16(std::string(buffer, static_cast<size_t>(got)));
  const size_t cut = name.find_last_of(u"/\\");
  if (cut == std::u16string::npos) return std::u16string();
  name.resize(cut);
  SimplifyPathW(name.data());
  name.resize(std::char_traits<char16_t>::length(name.c_str()));
  return name;
}
