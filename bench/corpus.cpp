// Whole-process time and peak memory per page over a folder of pages, each page
// analysed by a fresh process as a run of the program would: median, p90 and max.
//   bench_corpus [FOLDER] [ROUNDS]      (default: the test fixtures, 3 rounds)
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "child_run.h"

int main(int argc, char** argv) {
  int status = 0;
  if (IsChildRun(argc, argv, &status)) return status;
  namespace fs = std::filesystem;
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path(KESTRELIA_FIXTURES_DIR);
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  std::vector<fs::path> pages;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".html" || ext == ".htm" || ext == ".js"))
      pages.push_back(fs::absolute(entry.path()));
  }
  std::sort(pages.begin(), pages.end());
  std::vector<double> perPage;
  std::vector<double> peaks;
  std::printf("%-60s %10s %10s\n", "page", "ms (med)", "peak KiB");
  for (const fs::path& page : pages) {
    std::vector<double> times;
    long peak = 0;
    for (int round = 0; round < rounds; ++round) {
      TChildFigures f = RunChild("file://" + page.string());
      times.push_back(f.milliseconds);
      peak = std::max(peak, f.peakKilobytes);
    }
    const double median = Percentile(times, 0.5);
    perPage.push_back(median);
    peaks.push_back(double(peak));
    std::printf("%-60s %10.1f %10ld\n", fs::relative(page, folder).string().c_str(), median, peak);
  }
  std::printf("\n%zu pages, %d rounds each (whole process per page)\n", pages.size(), rounds);
  std::printf("time per page ms:  median %.1f  p90 %.1f  max %.1f\n", Percentile(perPage, 0.5),
              Percentile(perPage, 0.9), Percentile(perPage, 1.0));
  std::printf("peak memory KiB:   median %.0f  max %.0f\n", Percentile(peaks, 0.5),
              Percentile(peaks, 1.0));
  return 0;
}
