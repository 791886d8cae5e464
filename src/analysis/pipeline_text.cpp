#include "pipeline_text.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "safe_ctype.h"

namespace {

// Bytes of picked statements that the searches for repeated statements may scan in
// all; see TPickedStatements.
constexpr size_t kStatementSearchBudget = size_t(256) << 20;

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

// Tells whether a statement already stands in the statements picked so far, as a
// search of them does, without a search per statement: a script of very many
// distinct statements would make each search scan all the ones before (quadratic).
// Two checks are exact and cheap: a statement is held when an identical one was met,
// and when it is the tail of one met on the same line (statements run to the end of
// their line, and whatever was met stands in the picked text). Only the remaining
// ones are searched for, and only until the searches have scanned the budget; past
// it a statement that stands inside an other line's statement is picked again.
class TPickedStatements {
 public:
  explicit TPickedStatements(const std::string& script) : script(script) {}
  // The statement is script[start, end), end being the end of its line.
  bool Held(size_t start, size_t end, const std::string& picked) {
    std::string_view statement(script.data() + start, end - start);
    auto [first, fresh] = firstOnLine.try_emplace(end, start);
    bool tail = !fresh && first->second <= start;
    // A tail is not hashed: the statements of one line all run to its end, so hashing
    // each of very many on one line would read the line once per statement.
    bool held = tail || !met.insert(statement).second;
    if (!held && searched + picked.size() <= kStatementSearchBudget) {
      searched += picked.size();
      held = FindText(picked, statement) != std::string::npos;
    }
    if (start < first->second) first->second = start;
    return held;
  }

 private:
  const std::string& script;
  std::unordered_map<size_t, size_t> firstOnLine;  // line end -> first statement met on it
  std::unordered_set<std::string_view> met;
  size_t searched = 0;
};

// Appends to out, once each, the statements that start at the matches of
// "<word>.*?\(.*?\)": the word, then on the same line an opening and after it a closing
// parenthesis. A statement runs from the match to the line feed after it (excluded).
// The next match is searched from the end of the previous match.
void PickStatements(const std::string& script, const char* word, TPickedStatements& picked,
                    std::string& out) {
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
    if (!picked.Held(at, statementEnd, out)) {
      out.append(script, at, statementEnd - at);
      out += ";\r\n";
    }
    pos = closing + 1;
  }
}

}  // namespace

size_t FindText(std::string_view text, std::string_view needle, size_t from) {
  if (from > text.size()) return std::string::npos;
  if (needle.empty()) return from;
  // glibc's memmem is the two-way algorithm for long needles and bounded work per
  // byte for short ones: linear either way.
  const void* at = memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return at ? static_cast<size_t>(static_cast<const char*>(at) - text.data()) : std::string::npos;
}

size_t CountText(std::string_view text, std::string_view needle, size_t limit) {
  if (needle.empty()) return 0;
  size_t count = 0;
  for (size_t at = FindText(text, needle); at != std::string::npos && count < limit;
       at = FindText(text, needle, at + needle.size()))
    ++count;
  return count;
}

bool TTextIndex::Build(std::string_view source, bool (*goOn)(void*), void* data) {
  Clear();
  const size_t n = source.size();
  if (n >= UINT32_MAX) return false;
  // Prefix doubling: the suffixes sorted by their first k bytes, then by their first
  // 2k, each round two counting sorts over the ranks of the round before.
  std::vector<uint32_t> sa(n), rank(n), next(n), count(std::max<size_t>(n, 256) + 1);
  for (size_t i = 0; i < n; ++i) ++count[static_cast<unsigned char>(source[i]) + 1];
  for (size_t c = 1; c <= 256; ++c) count[c] += count[c - 1];
  for (size_t i = 0; i < n; ++i) sa[count[static_cast<unsigned char>(source[i])]++] = i;
  for (size_t i = 0; i < n; ++i)
    rank[sa[i]] = i > 0 && source[sa[i]] == source[sa[i - 1]] ? rank[sa[i - 1]] : i;
  for (size_t k = 1; n > 0 && k < n; k <<= 1) {
    if (goOn && !goOn(data)) return false;
    // By the second key: the suffixes too short for one come first.
    size_t at = 0;
    for (size_t i = n - k; i < n; ++i) next[at++] = i;
    for (size_t i = 0; i < n; ++i)
      if (sa[i] >= k) next[at++] = sa[i] - k;
    // Stably by the first key (ranks are the first position of their group).
    std::fill(count.begin(), count.begin() + n + 1, 0);
    for (size_t i = 0; i < n; ++i) ++count[rank[i]];
    size_t sum = 0;
    for (size_t r = 0; r < n; ++r) {
      size_t c = count[r];
      count[r] = sum;
      sum += c;
    }
    for (size_t i = 0; i < n; ++i) sa[count[rank[next[i]]]++] = next[i];
    auto second = [&](uint32_t i) -> int64_t { return i + k < n ? int64_t(rank[i + k]) : -1; };
    next[sa[0]] = 0;
    bool distinct = true;
    for (size_t i = 1; i < n; ++i) {
      bool same = rank[sa[i]] == rank[sa[i - 1]] && second(sa[i]) == second(sa[i - 1]);
      next[sa[i]] = same ? next[sa[i - 1]] : i;
      if (same) distinct = false;
    }
    rank.swap(next);
    if (distinct) break;
  }
  text = source;
  suffixes = std::move(sa);
  built = true;
  return true;
}

bool TTextIndex::Contains(std::string_view needle) const {
  if (needle.empty()) return true;
  size_t low = 0, high = suffixes.size();
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    std::string_view suffix = text.substr(suffixes[mid]);
    if (suffix.compare(0, needle.size(), needle) < 0)
      low = mid + 1;
    else
      high = mid;
  }
  return low < suffixes.size() && text.substr(suffixes[low]).substr(0, needle.size()) == needle;
}

void TTextIndex::Clear() {
  text = std::string_view();
  suffixes.clear();
  suffixes.shrink_to_fit();
  built = false;
}

int ReplaceAll(std::string& s, std::string_view from, const std::string& to) {
  if (from.empty()) return 0;
  size_t at = FindText(s, from);
  if (at == std::string::npos) return 0;
  // Built anew: replacing in place moves the rest of the text at every occurrence.
  std::string out;
  out.reserve(s.size());
  int count = 0;
  size_t copied = 0;
  for (; at != std::string::npos; at = FindText(s, from, copied)) {
    out.append(s, copied, at - copied);
    out += to;
    copied = at + from.size();
    ++count;
  }
  out.append(s, copied, std::string::npos);
  s = std::move(out);
  return count;
}

std::string PickWriteAndEvalStatements(const std::string& script) {
  std::string statements;
  TPickedStatements picked(script);
  PickStatements(script, "document.write", picked, statements);
  PickStatements(script, "eval", picked, statements);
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

size_t SkipScriptLines(std::string_view text, int count) {
  size_t at = 0;
  for (int ended = 0; ended < count; ++ended) {
    for (;;) {
      if (at >= text.size()) return std::string_view::npos;
      const char c = text[at++];
      if (c == '\n') break;
      if (c == '\r') {
        if (at < text.size() && text[at] == '\n') ++at;
        break;
      }
      if (c == '\xE2') {
        const std::string_view rest = text.substr(at, 2);
        if (rest == "\x80\xA8" || rest == "\x80\xA9") {  // U+2028, U+2029
          at += 2;
          break;
        }
      }
    }
  }
  return at;
}
