#include "script_comments.h"

#include <cstddef>
#include <string_view>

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

// The signs of the language that are more than one character, and the comment
// openers: where the text before a comment ends with the start of one and the text
// after it begins with the rest, removing the comment would make the two one sign
// ("a +/**/+ 2" is not "a ++ 2"). "-->" counts only where it opens a line, the one
// place where it opens a comment.
constexpr std::string_view kLongSigns[] = {
    "<!--", ">>>=", "...", "===", "!==", "**=", "<<=", ">>=", ">>>", "&&=", "||=", "?""?=",
    "=>",   "==",   "!=",  "<=",  ">=",  "+=",  "-=",  "*=",  "/=",  "%=",  "&=",  "|=",
    "^=",   "++",   "--",  "**",  "<<",  ">>",  "&&",  "||",  "?""?", "?.",  "//",  "/*",
};

// True when out[0, end) is empty or ends with a line terminator: CR, LF, U+2028, U+2029.
bool EndsLine(const std::string& out, std::size_t end) {
  if (end == 0) return true;
  const char c = out[end - 1];
  if (c == '\n' || c == '\r') return true;
  return end >= 3 && out.compare(end - 3, 2, "\xE2\x80") == 0 && (c == '\xA8' || c == '\xA9');
}

// True when out ends with `hyphens` hyphens that have only blanks before them on their
// line.
bool HyphensOpenLine(const std::string& out, std::size_t hyphens) {
  if (out.size() < hyphens) return false;
  std::size_t at = out.size();
  for (std::size_t i = 0; i < hyphens; ++i)
    if (out[--at] != '-') return false;
  while (at > 0 && (out[at - 1] == ' ' || out[at - 1] == '\t')) --at;
  return EndsLine(out, at);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when the word (identifier, keyword or number) ending at out[end) starts with a
// digit.
bool NumberEndsAt(const std::string& out, std::size_t end) {
  std::size_t start = end;
  while (start > 0 && IsWordByte(out[start - 1])) --start;
  return start < end && IsDigit(out[start]);
}

// Whether the text before a removed comment (out) and the text after it (text from
// next) would read as another token once joined. Words and numbers are read whole:
// "var/**/x" is not "varx", "1/**/.5" is not "1.5", "1/**/.toString()" is not
// "1.toString()".
bool JoinsAcrossComment(const std::string& out, const std::string& text, std::size_t next) {
  if (out.empty() || next >= text.size()) return false;
  const char left = out.back();
  const char right = text[next];
  if (IsWordByte(left) && IsWordByte(right)) return true;
  if (right == '.' && NumberEndsAt(out, out.size())) return true;
  if (left == '.' && (IsDigit(right) || (IsWordByte(right) && NumberEndsAt(out, out.size() - 1))))
    return true;  // ".5", "1.e5"
  for (const std::string_view sign : kLongSigns) {
    for (std::size_t k = 1; k < sign.size(); ++k) {
      if (out.size() >= k && out.compare(out.size() - k, k, sign.data(), k) == 0 &&
          text.compare(next, sign.size() - k, sign.data() + k, sign.size() - k) == 0)
        return true;
    }
  }
  // "-->" opens a comment at the start of a line ("-" before "->" joins as "--" above).
  return right == '>' && HyphensOpenLine(out, 2);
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
      } else if (JoinsAcrossComment(out, text, close + 2)) {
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
