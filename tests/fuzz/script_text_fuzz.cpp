// The plain text steps on a page's scripts: comment stripping, write/eval statement
// picking, the ";...finally" repair and ReplaceAll. The picking, the repair and
// ReplaceAll are compared on small inputs with a plain reference (the picking with the
// documented regular expressions through PCRE2).
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <regex>
#include <string>

#include "fuzz_check.h"
#include "pipeline_text.h"
#include "script_comments.h"

namespace {

// Every statement a pattern finds: from the match to the line feed after it, once each
// (a statement already held anywhere in the output is not added again).
void ReferencePick(const std::string& script, const char* pattern, std::string& out) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                   0, &error, &offset, nullptr);
  FUZZ_CHECK(code, "the reference pattern compiles");
  pcre2_match_data* match = pcre2_match_data_create_from_pattern(code, nullptr);
  size_t pos = 0;
  while (pos <= script.size() &&
         pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(script.data()), script.size(), pos, 0,
                     match, nullptr) >= 0) {
    PCRE2_SIZE* range = pcre2_get_ovector_pointer(match);
    size_t lineEnd = script.find('\n', range[0]);
    std::string statement =
        script.substr(range[0], (lineEnd == std::string::npos ? script.size() : lineEnd) - range[0]);
    if (out.find(statement) == std::string::npos) out += statement + ";\r\n";
    pos = range[1] > range[0] ? range[1] : range[0] + 1;
  }
  pcre2_match_data_free(match);
  pcre2_code_free(code);
}

std::string ReferenceReplaceAll(const std::string& s, const std::string& from,
                                const std::string& to, int* count) {
  *count = 0;
  if (from.empty()) return s;
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s.compare(i, from.size(), from) == 0) {
      out += to;
      i += from.size();
      ++*count;
    } else {
      out += s[i++];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string script = FuzzText(data, size);
  const bool small = size <= 2048;

  std::string stripped = StripScriptComments(script);
  // A line or paragraph separator inside a literal (3 bytes) becomes its 6-byte escape.
  size_t separators = 0;
  for (size_t at = script.find("\xE2\x80"); at != std::string::npos;
       at = script.find("\xE2\x80", at + 1))
    if (at + 2 < script.size() && (script[at + 2] == '\xA8' || script[at + 2] == '\xA9'))
      ++separators;
  FUZZ_CHECK(stripped.size() <= script.size() + 3 * separators,
             "stripping comments lengthens a text only by the separators' escapes");
  if (script.find('/') == std::string::npos && script.find("<!--") == std::string::npos &&
      separators == 0)
    FUZZ_CHECK(stripped == script, "a text without comment openers stays as it is");
  bool blank = script.find_first_not_of("\r\n ") == std::string::npos;
  FUZZ_CHECK(IsBlankText(script) == blank, "blank means only CR, LF and spaces");

  std::string picked = PickWriteAndEvalStatements(stripped);
  if (small) {
    std::string expected;
    ReferencePick(stripped, "document\\.write(?:ln)?[^\\n]*?\\([^\\n]*?\\)", expected);
    ReferencePick(stripped, "eval[^\\n]*?\\([^\\n]*?\\)", expected);
    FUZZ_CHECK(picked == expected, "statement picking matches the regular expressions");
  }

  std::string repaired = script;
  RemoveSemicolonBeforeFinally(repaired);
  if (size <= 512) {
    std::string expected = std::regex_replace(script, std::regex(";[ \\f\\r\\t\\n]*finally"),
                                              "finally");
    FUZZ_CHECK(repaired == expected, "the finally repair matches its regular expression");
  }

  // ReplaceAll: the text before the first NUL, then what to look for and what to put.
  auto [text, rest] = SplitAtNul(script);
  auto [from, to] = SplitAtNul(rest);
  // Short needles and replacements keep a text of many matches from growing past memory.
  if (from.size() > 64) from.resize(64);
  if (to.size() > 64) to.resize(64);
  std::string replaced = text;
  int count = ReplaceAll(replaced, from, to);
  if (small) {
    int expectedCount = 0;
    std::string expected = ReferenceReplaceAll(text, from, to, &expectedCount);
    FUZZ_CHECK(replaced == expected && count == expectedCount, "ReplaceAll matches a plain scan");
  }
  return 0;
}
