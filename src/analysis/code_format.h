// Formatting of page texts for display, and the sizes the analysis and the program
// share. The program reaches the script engine only through here and the processor,
// so that its own code never sees the engine's headers.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

// Size limit of every script runtime: each run's engine and the display formatter.
inline constexpr size_t kEngineMaxBytes = 33554432;  // 32 MiB

// Texts from this size on are left as fetched, unformatted (the beautifiers' time
// grows faster than the text).
inline constexpr size_t kFormatLimitBytes = 4096;

class TExtJSEngine;

// What TCodeFormatter::Format gives when the text was replaced.
inline constexpr int kTextFormatted = 0;

// Formats script and HTML texts with the beautifiers beside the program, in an engine
// of its own bounded by a wall-time budget per text. Used on the thread that made it.
class TCodeFormatter {
 public:
  explicit TCodeFormatter(std::chrono::milliseconds budget);
  ~TCodeFormatter();
  TCodeFormatter(const TCodeFormatter&) = delete;
  TCodeFormatter& operator=(const TCodeFormatter&) = delete;

  // Replaces text by its formatted form and gives kTextFormatted; otherwise (no engine,
  // a budget run out, a beautifier missing) leaves it and gives a negative value.
  int Format(std::string& text);

 private:
  std::unique_ptr<TExtJSEngine> engine;
};
