// The records a context keeps of what page scripts do (the call log, written HTML,
// evaluated code, the URLs they open). A page can call a native millions of times in
// one run, so each record holds a bounded number of bytes: what comes past the bound
// is dropped, and a text record ends with its note, once, saying so.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class TBoundedText {
 public:
  // note: what the record ends with once it has dropped something.
  TBoundedText(std::string_view note, size_t limit);

  // The record never holds more than limit bytes, its note included (a limit shorter
  // than the note is taken as the note's length). Applies to later appends.
  void SetLimit(size_t bytes);
  size_t GetLimit() const { return limit; }

  // Appends text; past the limit, keeps what fits before the note (never half a UTF-8
  // character), ends with the note and drops every later append until Clear.
  void Append(std::string_view text);
  // Empties the record and gives its memory back.
  void Clear();

  const std::string& Text() const { return text; }
  bool Cut() const { return cut; }

 private:
  std::string text;
  std::string_view note;
  size_t limit;
  bool cut = false;
};

// A list of texts bounded the same way: each entry costs its length plus
// kEntryBytes, so that a page cannot make many empty ones either. An entry that
// does not fit is dropped with every later one; Cut() tells.
class TBoundedList {
 public:
  static constexpr size_t kEntryBytes = sizeof(std::string);

  explicit TBoundedList(size_t limit) : limit(limit) {}
  void SetLimit(size_t bytes) { limit = bytes; }
  void Add(std::string_view entry);
  void Clear();

  const std::vector<std::string>& Entries() const { return entries; }
  bool Cut() const { return cut; }

 private:
  std::vector<std::string> entries;
  size_t bytes = 0;
  size_t limit;
  bool cut = false;
};
