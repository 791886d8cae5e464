// What formatting a page's scripts costs in a fresh engine, as a run of the program pays
// it: the first call (the beautifiers compiled and run, then one text formatted), a
// second, different text, a text formatted before (the engine remembers it), and many
// distinct one-line texts, as a page's frames hand over.
//   bench_format_cost [FILE...]   (default: the scripts of the test fixtures)
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "code_format.h"
#include "js_engine.h"
#include "recording_context.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) files.emplace_back(argv[i]);
  if (files.empty()) {
    for (const auto& entry : fs::recursive_directory_iterator(KESTRELIA_FIXTURES_DIR))
      if (entry.is_regular_file() && entry.path().extension() == ".js") files.push_back(entry);
    std::sort(files.begin(), files.end());
  }
  std::vector<std::string> texts;
  for (const fs::path& file : files) {
    std::string text = Read(file);
    if (!text.empty() && text.size() < kFormatLimitBytes) texts.push_back(std::move(text));
  }
  if (texts.size() < 2) {
    std::printf("need two scripts under %zu bytes\n", kFormatLimitBytes);
    return 0;
  }
  std::error_code error;
  fs::current_path(fs::read_symlink("/proc/self/exe").parent_path(), error);

  auto start = Clock::now();
  TExtJSEngine engine(kEngineMaxBytes);
  const double made = Since(start);
  std::string text = texts[0];
  start = Clock::now();
  const int first = engine.FormatCode(text);
  const double cold = Since(start);
  double others = 0;
  for (size_t i = 1; i < texts.size(); ++i) {
    text = texts[i];
    start = Clock::now();
    engine.FormatCode(text);
    others += Since(start);
  }
  text = texts[0];
  start = Clock::now();
  const int again = engine.FormatCode(text);
  const double remembered = Since(start);
  std::printf("engine made            %8.2f ms\n", made);
  std::printf("first text (cold)      %8.2f ms  (result %d)\n", cold, first);
  std::printf("other texts, each      %8.2f ms  (%zu texts)\n", others / double(texts.size() - 1),
              texts.size() - 1);
  std::printf("first text again       %8.2f ms  (result %d)\n", remembered, again);
  // A frame's script: one line, another for every frame, formatted once each.
  constexpr int kSmallTexts = 300;
  start = Clock::now();
  for (int i = 0; i < kSmallTexts; ++i) {
    const std::string v = "v" + std::to_string(i);
    text = "var " + v + " = 1; document.write('<p>' + " + v + " + '</p>');";
    engine.FormatCode(text);
  }
  std::printf("one-line texts, each   %8.3f ms  (%d texts)\n", Since(start) / kSmallTexts,
              kSmallTexts);
  return 0;
}
