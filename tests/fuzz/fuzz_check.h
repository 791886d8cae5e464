// What the fuzz targets share: a check that reports the broken property and traps (so
// libFuzzer keeps the input as a finding), and splitting one input into parts.
// The engine's library brings its own abort(), which crashes on purpose; a trap reads
// more plainly in the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#define FUZZ_CHECK(cond, what)                                                        \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, what); \
      __builtin_trap();                                                               \
    }                                                                                 \
  } while (0)

inline std::string FuzzText(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// The input before its first NUL byte and the rest after it (empty when there is none).
inline std::pair<std::string, std::string> SplitAtNul(const std::string& input) {
  size_t nul = input.find('\0');
  if (nul == std::string::npos) return {input, std::string()};
  return {input.substr(0, nul), input.substr(nul + 1)};
}

// A text with its NUL bytes dropped, for interfaces that take NUL-terminated text.
inline std::string WithoutNul(std::string text) {
  std::string out;
  for (char c : text)
    if (c != '\0') out += c;
  return out;
}
