/*
 * Wraps PCRE2 with 8-bit code units. The constructor compiles the pattern once and keeps either
 * the compiled code or an error text. Find runs one match and turns the offset vector into a Match
 * of spans, and ReplaceAll drives pcre2_substitute with a buffer that can be enlarged once. Each
 * call creates its own match data from the pattern, so a const Regex holds no per-match state. A
 * move hands over the compiled code and leaves the source invalid.
 */
#include "regular_expression.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <utility>

// Defined only here, so pcre2.h stays out of the header; code_ is null when compilation failed.
struct Regex::Code {
  pcre2_code* compiled;
};

namespace {

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using MatchDataPtr = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

uint32_t ToPcreOptions(unsigned flags) {
  uint32_t options = 0;
  if (flags & Regex::kIgnoreCase) options |= PCRE2_CASELESS;
  if (flags & Regex::kDotAll) options |= PCRE2_DOTALL;
  if (flags & Regex::kMultiline) options |= PCRE2_MULTILINE;
  if (flags & Regex::kExtended) options |= PCRE2_EXTENDED;
  return options;
}

const PCRE2_UCHAR* Units(std::string_view text) {
  return reinterpret_cast<const PCRE2_UCHAR*>(text.data());
}

}  // namespace

std::string_view Regex::Match::Group(std::string_view text, size_t i) const {
  // The end check stops a Match taken on one text from slicing past the end of a shorter text.
  if (i >= spans.size() || spans[i].start == npos || spans[i].end > text.size()) return {};
  return text.substr(spans[i].start, spans[i].end - spans[i].start);
}

Regex::Regex(std::string_view pattern, unsigned flags) {
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  pcre2_code* compiled = pcre2_compile(Units(pattern), pattern.size(), ToPcreOptions(flags),
                                       &errorCode, &errorOffset, nullptr);
  if (compiled == nullptr) {
    PCRE2_UCHAR message[256];
    // The message goes into a fixed 256-unit buffer, and the stored error reads like "<message> at
    // offset 7".
    pcre2_get_error_message(errorCode, message, sizeof message);
    error_ = std::string(reinterpret_cast<const char*>(message)) + " at offset " +
             std::to_string(errorOffset);
    return;
  }
  code_ = new Code{compiled};
}

Regex::~Regex() {
  if (code_ != nullptr) {
    pcre2_code_free(code_->compiled);
    delete code_;
  }
}

Regex::Regex(Regex&& other) noexcept
    : code_(std::exchange(other.code_, nullptr)), error_(std::move(other.error_)) {}

Regex& Regex::operator=(Regex&& other) noexcept {
  if (this != &other) {
    // The old compiled code moves into dying and is freed when dying leaves scope, after other's
    // code has been taken over.
    Regex dying(std::move(*this));
    code_ = std::exchange(other.code_, nullptr);
    error_ = std::move(other.error_);
  }
  return *this;
}

size_t Regex::GroupCount() const {
  if (code_ == nullptr) return 0;
  uint32_t count = 0;
  pcre2_pattern_info(code_->compiled, PCRE2_INFO_CAPTURECOUNT, &count);
  return count;
}

Regex::Match Regex::Find(std::string_view text, size_t start) const {
  Match match;
  if (code_ == nullptr || start > text.size()) return match;
  MatchDataPtr data(pcre2_match_data_create_from_pattern(code_->compiled, nullptr));
  if (!data) return match;
  const int rc =
      pcre2_match(code_->compiled, Units(text), text.size(), start, 0, data.get(), nullptr);
  // A negative result covers both "no match" and matching errors such as a hit limit; either way
  // the Match stays empty.
  if (rc < 0) return match;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  // One span for the whole match plus one per group, so a pattern with 2 groups gives 3 spans;
  // groups left at PCRE2_UNSET keep npos from the Span defaults.
  const size_t pairs = GroupCount() + 1;
  match.spans.resize(pairs);
  // Also bounded by the pair count of the vector PCRE2 created, so ovector is never read past its
  // pairs.
  for (size_t i = 0; i < pairs && i < pcre2_get_ovector_count(data.get()); ++i) {
    if (ovector[2 * i] == PCRE2_UNSET) continue;
    match.spans[i] = {ovector[2 * i], ovector[2 * i + 1]};
  }
  return match;
}

std::string Regex::ReplaceAll(std::string_view text, std::string_view replacement) const {
  if (code_ == nullptr) return std::string(text);
  MatchDataPtr data(pcre2_match_data_create_from_pattern(code_->compiled, nullptr));
  if (!data) return std::string(text);
  // GLOBAL replaces every match; OVERFLOW_LENGTH makes a buffer that is too small report the size
  // it needs in length, rather than only fail.
  const uint32_t options = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
  // First try with room for the text and some growth; on overflow PCRE2 reports the
  // exact size needed.
  std::string out(text.size() + replacement.size() + 64, '\0');
  // For a 10-byte text and a 2-byte replacement the first buffer is 76 bytes; if that overflows,
  // the second attempt is sized from what PCRE2 reported.
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE length = out.size();
    const int rc = pcre2_substitute(code_->compiled, Units(text), text.size(), 0, options,
                                    data.get(), nullptr, Units(replacement), replacement.size(),
                                    reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    if (rc >= 0) {
      // On success, length holds the output size, which trims the unused zeros.
      out.resize(length);
      return out;
    }
    // Any other error, such as a reference to a group that does not exist, returns the text
    // unchanged.
    if (rc != PCRE2_ERROR_NOMEMORY) break;
    out.assign(length, '\0');
  }
  return std::string(text);
}
