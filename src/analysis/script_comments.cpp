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

// A byte that can stand inside an identifier, keyword or number: an ASCII letter or
// digit, '_', '$', or a byte of a non-ASCII character (identifiers may hold letters of
// any script).
bool IsWordByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || byte == '_' || byte == '$' || byte >= 0x80;
}

// True when the bytes in [from, to) hold a line terminator of the language: CR, LF,
// U+2028 or U+2029.
bool HoldsLineTerminator(const std::string& text, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (text[i] == '\n' || text[i] == '\r') return true;
    if (text[i] == '\xE2' && i + 2 < to && text[i + 1] == '\x80' &&
        (text[i + 2] == '\xA8' || text[i + 2] == '\xA9'))
      return true;
  }
  return false;
}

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
      // To the engine a comment separates what stands around it, and one that spans
      // lines ends a line, which semicolon insertion reads: "return/*\n*/x" returns
      // nothing, "var/**/x" declares x.
      if (HoldsLineTerminator(text, i + 2, close)) {
        out += '\n';
      } else if (!out.empty() && IsWordByte(out.back()) && close + 2 < n &&
                 IsWordByte(text[close + 2])) {
        out += ' ';
      }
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
