// Plain text operations of the analysis pipeline: no parser, no script engine.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>
#include <cstdint>

// Where needle first occurs in text at or after from; npos when nowhere. In time
// linear in the two sizes whatever the texts are (std::string::find compares the
// needle at every candidate byte, which on repetitive page text is the product of
// the two sizes). An empty needle occurs at from.
size_t FindText(std::string_view text, std::string_view needle, size_t from = 0);
// The number of non-overlapping occurrences of needle in text from left to right,
// counted up to limit; 0 for an empty needle.
size_t CountText(std::string_view text, std::string_view needle, size_t limit);

// An index of one text that answers "does it contain this?" in time that grows with
// the needle and the logarithm of the text (a suffix array): for callers that search
// the same long text very many times. Built in O(n log n); between its rounds goOn is
// asked, and a false answer leaves the index unbuilt.
class TTextIndex {
 public:
  bool Build(std::string_view text, bool (*goOn)(void*), void* data);
  bool Built() const { return built; }
  bool Contains(std::string_view needle) const;
  void Clear();

 private:
  std::string_view text;
  std::vector<uint32_t> suffixes;
  bool built = false;
};

// Replaces every occurrence of from in s; the search resumes after each insertion,
// so the inserted text is never searched again. Gives the number of replacements.
// Linear in the sizes of s and of the result.
int ReplaceAll(std::string& s, std::string_view from, const std::string& to);

// The document.write and eval statements of a script text, each the rest of its line
// from the call on, each once, each followed by ";\r\n": first every statement that
// "document\.write(?:ln)?.*?\(.*?\)" finds, then every one that "eval.*?\(.*?\)"
// finds. Neither pattern reaches over a line feed.
std::string PickWriteAndEvalStatements(const std::string& script);

// Replaces by "finally" every ";" followed by blanks, form feeds, tabs and line breaks
// and then "finally" (case-sensitive, also inside string literals).
void RemoveSemicolonBeforeFinally(std::string& script);

// Compares ASCII letters without regard to case; other bytes exactly.
bool EqualsNoCase(const std::string& a, const char* b);
bool StartsWithNoCase(const std::string& s, const char* prefix);

// The script function that stands for the number-th event-handler attribute of one
// extraction: "function onEventCount_N() {code;} onEventCount_N();;".
std::string HandlerFunction(int number, const std::string& code);

// The offset just past the first count line ends of a script text, counted as the
// script engine numbers lines: LF, CR LF, a lone CR, U+2028 and U+2029 (in UTF-8)
// each end one line, so CR CR LF ends two. 0 for a count below 1; npos when the text
// has fewer line ends.
size_t SkipScriptLines(std::string_view text, int count);
