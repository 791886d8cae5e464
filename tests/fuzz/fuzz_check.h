// What the fuzz targets share: a check that reports the broken property and traps (so
// libFuzzer keeps the input as a finding), and splitting one input into parts.
// The engine's library brings its own abort(), which crashes on purpose; a trap reads
// more plainly in the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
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

// A target's session (engine, list, processor), made at the first input and made again
// after every renewEvery inputs (0: never), since contexts live as long as their engine.
// The engine must be gone before the engine library shuts down at exit, so the session's
// end is registered after its first engine started the library (exit handlers run last
// first).
template <typename Session>
Session& FuzzSession(int renewEvery = 0) {
  static std::unique_ptr<Session> session;
  static int inputs = 0;
  if (renewEvery > 0 && ++inputs > renewEvery) {
    session.reset();
    inputs = 1;
  }
  if (!session) {
    session = std::make_unique<Session>();
    static const bool endRegistered = (std::atexit([] { session.reset(); }), true);
    (void)endRegistered;
  }
  return *session;
}
