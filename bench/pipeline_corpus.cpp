// Analyses a fixed corpus of local pages (the pipeline fixtures, read as "file:///"
// URLs) and prints the time each takes and the process's peak memory.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "code_format.h"
#include "recording_context.h"
#include "url_process_list.h"
#include "url_processor.h"

namespace {

const char* const kCorpus[] = {
    "layered/index.html",   "splice/index.html", "evals/index.html",       "moved/index.html",
    "whitelist/index.html", "bare/payload.js",   "frames/index.html",      "deeply/index.html",
    "malice/index.html",    "spray/index.html",  "hostile/unsettled.html", "hostile/endless.html",
};

// Counts the URLs that one analysis reaches.
class CountingList : public TUrlProcessList {
 public:
  void OnAdd(TUrlProcess*) override { ++added; }
  int added = 0;
};

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main() {
  // The formatter reads its scripts from the current directory, as the program does.
  std::error_code error;
  std::filesystem::current_path(std::filesystem::read_symlink("/proc/self/exe").parent_path(),
                                error);
  const std::string root = std::string("file://") + KESTRELIA_FIXTURES_DIR + "/pipeline/";
  const int rounds = 3;
  TAnalysisBounds bounds;
  bounds.scriptRunMilliseconds = 500;  // keeps the endless page from dominating the figures
  std::printf("%-26s %8s %10s %12s\n", "page", "urls", "ms/page", "peak KiB");
  double total = 0;
  for (const char* page : kCorpus) {
    double elapsed = 0;
    int urls = 0;
    for (int round = 0; round < rounds; ++round) {
      CountingList list;
      TExtJSEngine engine(kEngineMaxBytes);
      TAbsUrlProcessor processor(&list, &engine);
      processor.SetContinueOnMalice(true);
      processor.SetBounds(bounds);
      auto start = std::chrono::steady_clock::now();
      processor.Process(root + page, false, nullptr, false);
      elapsed += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count();
      urls = list.added;
    }
    total += elapsed / rounds;
    std::printf("%-26s %8d %10.1f %12ld\n", page, urls, elapsed / rounds, PeakKilobytes());
  }
  std::printf("%-26s %8s %10.1f %12ld\n", "all pages", "", total, PeakKilobytes());
  return 0;
}
