// A small Perl-style regular expression (PCRE2) for byte texts.
//
// Matching works on bytes: texts need not be valid UTF-8, character classes such as \s
// and case-insensitive matching cover ASCII only. Without flags matching is
// case-sensitive and '.' does not match a line feed.
//
//   Regex re("charset\\s*=\\s*([^;]*)", Regex::kIgnoreCase);
//   Regex::Match m = re.Find(text);
//   if (m) name = m.Group(text, 1);
//   std::string out = re.ReplaceAll(text, "<$1>");
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class Regex {
 public:
  enum Flag : unsigned {
    kNone = 0,
    kIgnoreCase = 1u << 0,  // ASCII letters match either case
    kDotAll = 1u << 1,      // '.' matches a line feed too
    kMultiline = 1u << 2,   // '^' and '$' match at every line start and end
    kExtended = 1u << 3,    // white space and # comments in the pattern are ignored
  };

  // Offsets of a match and of its groups; a group that took no part has both
  // offsets at npos.
  struct Match {
    static constexpr size_t npos = std::string_view::npos;
    struct Span {
      size_t start = npos;
      size_t end = npos;
    };
    std::vector<Span> spans;  // [0] is the whole match, then one per group

    explicit operator bool() const { return !spans.empty(); }
    size_t Start() const { return spans.empty() ? npos : spans[0].start; }
    size_t End() const { return spans.empty() ? npos : spans[0].end; }
    size_t GroupCount() const { return spans.empty() ? 0 : spans.size() - 1; }
    // Start and end of group `i` (0 is the whole match); npos when it did not take part.
    size_t GroupStart(size_t i) const { return i < spans.size() ? spans[i].start : npos; }
    size_t GroupEnd(size_t i) const { return i < spans.size() ? spans[i].end : npos; }
    // The text of group `i` within the searched text; empty when it did not take part.
    std::string_view Group(std::string_view text, size_t i) const;
  };

  // Compiles `pattern`; check IsValid() before use (an invalid pattern never matches).
  explicit Regex(std::string_view pattern, unsigned flags = kNone);
  ~Regex();
  Regex(Regex&& other) noexcept;
  Regex& operator=(Regex&& other) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  bool IsValid() const { return code_ != nullptr; }
  // Why the pattern did not compile, with the offset of the fault; empty when valid.
  const std::string& Error() const { return error_; }
  // Number of capture groups in the pattern.
  size_t GroupCount() const;

  // The first match that starts at or after `start`; an empty Match when there is
  // none (also when `start` lies past the end, or the match gives up on a limit).
  Match Find(std::string_view text, size_t start = 0) const;

  // `text` with every match replaced by `replacement`, in which $1 or ${1} stand for a
  // group's text and $$ for a '$'. The text comes back unchanged when the pattern is
  // invalid or the replacement refers to a group that does not exist.
  std::string ReplaceAll(std::string_view text, std::string_view replacement) const;

 private:
  struct Code;
  Code* code_ = nullptr;
  std::string error_;
};
