#include "program_paths.h"

#include "charsets.h"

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
  char16_t* wide = nullptr;
  int units = 0;
  AppendAsWide(buffer, static_cast<int>(got), kCodePageUtf8, &wide, &units);
  std::u16string name = wide ? std::u16string(wide) : std::u16string();
  delete[] wide;
  const size_t cut = name.find_last_of(u"/\\");
  if (cut == std::u16string::npos) return std::u16string();
  name.resize(cut);
  SimplifyPathW(name.data());
  name.resize(std::char_traits<char16_t>::length(name.c_str()));
  return name;
}
