#include "script_comments.h"

#include <cstddef>

namespace {

// Number of backslashes that stand immediately before position i.
std::size_t BackslashesBefore(const std::string& text, std::size_t i) {
  std::size_t n = 0;
  while (i > n && text[i - n - 1] == '\\') ++n;
  return n;
}

bool At(const std::string& text, std::size_t i, char c) { return i < text.size() && text[i] == c; }

}  // namespace

std::string StripScriptComments(std::string text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t i = 0;

  while (i < n) {
    const char c = text[i];

    if (c == '"' || c == '\'') {
      out += c;
      ++i;
      bool open = true;
      while (i < n && open) {
        if (text[i] == c && BackslashesBefore(text, i) % 2 == 0) open = false;
        out += text[i];
        ++i;
      }
      continue;
    }

    if (c == '/' && At(text, i + 1, '/') && At(text, i + 2, '[')) {
      // Marker line of a fetched script: kept, but joined with the line after it.
      const std::size_t lf = text.find('\n', i);
      if (lf == std::string::npos) {
        out.append(text, i, std::string::npos);
        break;
      }
      out.append(text, i, lf - i);
      i = lf + 1;
      continue;
    }

    if (c == '/' && At(text, i + 1, '/')) {
      const std::size_t lf = text.find('\n', i);
      if (lf == std::string::npos) break;
      i = lf;  // the line feed itself is kept
      continue;
    }

    if (c == '/' && At(text, i + 1, '*')) {
      // Searching from the opening slash lets "/*/" close at once.
      const std::size_t close = text.find("*/", i);
      if (close == std::string::npos) break;
      i = close + 2;
      continue;
    }

    if (c == '<' && text.compare(i + 1, 3, "!--") == 0) {
      const std::size_t lf = text.find('\n', i);
      if (lf == std::string::npos) break;
      i = lf;
      continue;
    }

    out += c;
    ++i;
  }
  return out;
}

bool IsBlankText(const std::string& text) {
  for (const char c : text)
    if (c != '\r' && c != '\n' && c != ' ') return false;
  return true;
}
