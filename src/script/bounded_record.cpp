/*
 * Keeps text and lists under a byte limit. TBoundedText appends until a piece would pass the
 * limit, then trims to whole UTF-8 characters, ends with its note and ignores appends until Clear.
 * TBoundedList charges each entry its length plus kEntryBytes and stops at the first one that does
 * not fit.
 */
#include "bounded_record.h"

#include <algorithm>

namespace {

// The length of text without a UTF-8 character that its end cuts in two.
size_t WholeCharacters(const std::string& text) {
  size_t start = text.size();
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
  if (start == 0) return text.size();  // no lead byte: not UTF-8 to mend
  const unsigned char lead = static_cast<unsigned char>(text[start - 1]);
  size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // A lead byte 0xE2 followed by one continuation byte needs three bytes but has two, so both are
  // dropped.
  return start - 1 + length <= text.size() ? text.size() : start - 1;
}

}  // namespace

TBoundedText::TBoundedText(std::string_view note, size_t limit) : note(note), limit(0) {
  SetLimit(limit);
}

void TBoundedText::SetLimit(size_t bytes) { limit = std::max(bytes, note.size()); }

void TBoundedText::Append(std::string_view piece) {
  if (cut || piece.empty()) return;
  // The room left is computed without underflow, even when a smaller SetLimit has left the text
  // longer than the limit.
  if (piece.size() <= limit - std::min(limit, text.size())) {
    text.append(piece);
    return;
  }
  const size_t keep = limit - note.size();
  if (text.size() < keep)
    text.append(piece.substr(0, keep - text.size()));
  else
    text.resize(keep);
  text.resize(WholeCharacters(text));
  text.append(note);
  cut = true;
}

void TBoundedText::Clear() {
  // Swapping with an empty string gives the buffer back, which clear() alone would keep.
  std::string().swap(text);
  cut = false;
}

void TBoundedList::Add(std::string_view entry) {
  if (cut) return;
  const size_t cost = entry.size() + kEntryBytes;
  if (cost > limit - std::min(limit, bytes)) {
    cut = true;
    return;
  }
  entries.emplace_back(entry);
  bytes += cost;
}

void TBoundedList::Clear() {
  std::vector<std::string>().swap(entries);
  bytes = 0;
  cut = false;
}
