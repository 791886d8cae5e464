// Analyses small hostile pages whose cost lands outside a plain script run (element
// registration, text steps, natives, rule scans) with the program's own bounds, and
// prints the whole analysis time of each and how long Stop takes to be answered
// part-way through it.
//
// Usage: bench_hostile_pages [stop-delay-ms [page]]   (default 500, every page)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "code_format.h"
#include "recording_context.h"
#include "url_process_list.h"
#include "url_processor.h"

namespace {

const char* const kPages[] = {
    "setter-on-registration.html", "body-tags-scan.html",      "eval-lines.html",
    "written-scripts.html",        "repetitive-write.html",    "repetitive-timer.html",
    "nested-elements.html",        "long-pattern-search.html", "compile-after-frame.html",
    "write-forever.html",
};

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The whole analysis of url with default bounds.
double WholeAnalysis(const std::string& url) {
  TUrlProcessList list;
  TExtJSEngine engine(kEngineMaxBytes);
  TAbsUrlProcessor processor(&list, &engine);
  processor.SetContinueOnMalice(true);
  auto start = Clock::now();
  processor.Process(url, false, nullptr, false);
  return Ms(Clock::now() - start);
}

// Time from Stop, asked for delay after the start, to the return of the analysis;
// negative when the analysis ended before the Stop.
double StopLatency(const std::string& url, int delayMs) {
  TUrlProcessList list;
  TExtJSEngine engine(kEngineMaxBytes);
  TAbsUrlProcessor processor(&list, &engine);
  processor.SetContinueOnMalice(true);
  Clock::time_point stopAt{};
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    auto until = Clock::now() + std::chrono::milliseconds(delayMs);
    while (!done && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (done) return;
    stopAt = Clock::now();
    processor.RequestStop();
  });
  processor.Process(url, false, nullptr, false);
  auto end = Clock::now();
  done = true;
  stopper.join();
  return stopAt == Clock::time_point{} ? -1.0 : Ms(end - stopAt);
}

}  // namespace

int main(int argc, char** argv) {
  // The formatter reads its scripts from the current directory, as the program does.
  std::error_code error;
  std::filesystem::current_path(std::filesystem::read_symlink("/proc/self/exe").parent_path(),
                                error);
  const int delayMs = argc > 1 ? std::atoi(argv[1]) : 500;
  const std::string root = std::string("file://") + KESTRELIA_FIXTURES_DIR + "/pipeline/hostile/";
  std::printf("%-30s %12s %18s\n", "page", "analysis ms", "stop answered ms");
  for (const char* page : kPages) {
    if (argc > 2 && std::string(argv[2]) != page) continue;
    double whole = WholeAnalysis(root + page);
    double stop = StopLatency(root + page, delayMs);
    if (stop < 0)
      std::printf("%-30s %12.1f %18s\n", page, whole, "(ended before)");
    else
      std::printf("%-30s %12.1f %18.1f\n", page, whole, stop);
  }
  return 0;
}
