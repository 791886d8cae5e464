#include "pipeline_text.h"

#include <cstring>

#include "safe_ctype.h"

namespace {

// Finds the next occurrence of a byte at or after a position, remembering the last
// answer: callers walk forward through the text, so the scans stay linear even on one
// huge line with many candidate matches.
class ForwardFinder {
 public:
  ForwardFinder(const std::string& text, char c) : text(text), c(c) {}
  size_t From(size_t pos) {
    if (!known || pos < from || (found != std::string::npos && pos > found)) {
      from = pos;
      found = text.find(c, pos);
      known = true;
    }
    return found;
  }

 private:
  const std::string& text;
  char c;
  bool known = false;
  size_t from = 0;
  size_t found = 0;
};

// Appends to out, once each, the statements that start at the matches of
// "<word>.*?\(.*?\)": the word, then on the same line an opening and after it a closing
// parenthesis. A statement runs from the match to the line feed after it (excluded).
// The next match is searched from the end of the previous match.
void PickStatements(const std::string& script, const char* word, std::string& out) {
  const size_t wordLength = std::strlen(word);
  ForwardFinder lineFeed(script, '\n'), open(script, '('), close(script, ')');
  size_t pos = 0;
  while (pos < script.size()) {
    size_t at = script.find(word, pos, wordLength);
    if (at == std::string::npos) return;
    size_t lineEnd = lineFeed.From(at + wordLength);
    size_t paren = open.From(at + wordLength);
    size_t closing = paren == std::string::npos ? std::string::npos : close.From(paren + 1);
    if (paren == std::string::npos || closing == std::string::npos) return;  // none later
    if (paren >= lineEnd || closing >= lineEnd) {
      pos = at + 1;  // not a match here; the next candidate may be
      continue;
    }
    size_t statementEnd = lineEnd == std::string::npos ? script.size() : lineEnd;
    std::string statement = script.substr(at, statementEnd - at);
    if (out.find(statement) == std::string::npos) {
      out += statement;
      out += ";\r\n";
    }
    pos = closing + 1;
  }
}

}  // namespace

int ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return 0;
  int count = 0;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
    ++count;
  }
  return count;
}

std::string PickWriteAndEvalStatements(const std::string& script) {
  std::string statements;
  PickStatements(script, "document.write", statements);
  PickStatements(script, "eval", statements);
  return statements;
}

void RemoveSemicolonBeforeFinally(std::string& script) {
  static const char kWord[] = "finally";
  static const char kGap[] = " \f\r\t\n";
  std::string out;
  size_t pos = 0, copied = 0;
  bool changed = false;
  while ((pos = script.find(';', pos)) != std::string::npos) {
    size_t word = script.find_first_not_of(kGap, pos + 1);
    if (word != std::string::npos && script.compare(word, sizeof kWord - 1, kWord) == 0) {
      out.append(script, copied, pos - copied);
      out += kWord;
      copied = pos = word + sizeof kWord - 1;
      changed = true;
    } else {
      ++pos;
    }
  }
  if (!changed) return;
  out.append(script, copied, std::string::npos);
  script = std::move(out);
}

bool EqualsNoCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (safe_tolower(a[i]) != safe_tolower(b[i])) return false;
  return true;
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (safe_tolower(s[i]) != safe_tolower(prefix[i])) return false;
  return true;
}

std::string HandlerFunction(int number, const std::string& code) {
  std::string name = "onEventCount_" + std::to_string(number);
  return "function " + name + "() {" + code + ";} " + name + "();;";
}
