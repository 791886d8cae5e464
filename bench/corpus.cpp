// Whole-process time and peak memory per page over a folder of pages, each page
// analysed by a fresh process as a run of the program would: median, p90 and max;
// beside it two floors (bench_floor): one that starts as the program does, from the
// build's caches (self-hosted code decoded, rules loaded compiled), which the ratio is
// taken to, and the plain one that parses the self-hosted code and compiles the rules
// in every process, as a bare program would. Last, what a process pays before any
// analysis: this program started with the analysis' libraries loaded and ended at once.
//   bench_corpus [FOLDER] [ROUNDS]      (default: the test fixtures, 3 rounds)
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "child_run.h"

int main(int argc, char** argv) {
  int status = 0;
  if (IsChildRun(argc, argv, &status)) return status;
  if (argc > 1 && std::string(argv[1]) == "--start") return 0;  // loaded, nothing run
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
  // The floor program beside this one, when built.
  const fs::path floor = fs::read_symlink("/proc/self/exe").parent_path() / "bench_floor";
  const bool withFloor = fs::exists(floor);
  std::vector<double> perPage, floorPerPage, plainPerPage, ratios, plainRatios;
  std::vector<double> peaks, floorPeaks;
  std::printf("%-60s %10s %10s %10s %10s %10s %7s %7s\n", "page", "ms (med)", "peak KiB",
              "floor ms", "floor KiB", "plain ms", "ratio", "/plain");
  for (const fs::path& page : pages) {
    // Rounds alternate between the program and the floors, so that a machine busy for
    // a while weighs on all alike.
    std::vector<double> times, floorTimes, plainTimes;
    long peak = 0, floorPeak = 0;
    for (int round = 0; round < rounds; ++round) {
      TChildFigures f = RunChild("file://" + page.string());
      times.push_back(f.milliseconds);
      peak = std::max(peak, f.peakKilobytes);
      if (!withFloor) continue;
      const TChildFigures bare = RunProgram(floor.string(), {"--cached", page.string()});
      floorTimes.push_back(bare.milliseconds);
      floorPeak = std::max(floorPeak, bare.peakKilobytes);
      plainTimes.push_back(RunProgram(floor.string(), {page.string()}).milliseconds);
    }
    const double median = Percentile(times, 0.5);
    perPage.push_back(median);
    peaks.push_back(double(peak));
    double floorMedian = 0, plainMedian = 0;
    if (withFloor) {
      floorMedian = Percentile(floorTimes, 0.5);
      plainMedian = Percentile(plainTimes, 0.5);
      floorPerPage.push_back(floorMedian);
      plainPerPage.push_back(plainMedian);
      floorPeaks.push_back(double(floorPeak));
      ratios.push_back(median / floorMedian);
      plainRatios.push_back(median / plainMedian);
    }
    std::printf("%-60s %10.1f %10ld %10.1f %10ld %10.1f %7.2f %7.2f\n",
                fs::relative(page, folder).string().c_str(), median, peak, floorMedian, floorPeak,
                plainMedian, floorMedian > 0 ? median / floorMedian : 0.0,
                plainMedian > 0 ? median / plainMedian : 0.0);
    std::fflush(stdout);
  }
  std::printf("\n%zu pages, %d rounds each (whole process per page)\n", pages.size(), rounds);
  std::printf("time per page ms:  median %.1f  p90 %.1f  max %.1f\n", Percentile(perPage, 0.5),
              Percentile(perPage, 0.9), Percentile(perPage, 1.0));
  std::printf("peak memory KiB:   median %.0f  max %.0f\n", Percentile(peaks, 0.5),
              Percentile(peaks, 1.0));
  if (withFloor) {
    std::printf("floor ms:          median %.1f  p90 %.1f  max %.1f  (from the build's caches)\n",
                Percentile(floorPerPage, 0.5), Percentile(floorPerPage, 0.9),
                Percentile(floorPerPage, 1.0));
    std::printf("plain floor ms:    median %.1f  p90 %.1f  max %.1f  (parses and compiles at start)\n",
                Percentile(plainPerPage, 0.5), Percentile(plainPerPage, 0.9),
                Percentile(plainPerPage, 1.0));
    std::printf("floor memory KiB:  median %.0f  max %.0f\n", Percentile(floorPeaks, 0.5),
                Percentile(floorPeaks, 1.0));
    std::printf("ratio to floor:    median %.2f  p90 %.2f  (median time / median floor: %.2f)\n",
                Percentile(ratios, 0.5), Percentile(ratios, 0.9),
                Percentile(perPage, 0.5) / Percentile(floorPerPage, 0.5));
    std::printf("ratio to plain:    median %.2f  p90 %.2f\n", Percentile(plainRatios, 0.5),
                Percentile(plainRatios, 0.9));
  }
  std::vector<double> starts, startCpu;
  for (int round = 0; round < std::max(rounds, 5); ++round) {
    const TChildFigures start = RunProgram("", {"--start"});
    starts.push_back(start.milliseconds);
    startCpu.push_back(start.cpuMilliseconds);
  }
  std::printf("process start ms:  median %.1f  (cpu %.1f; libraries loaded, nothing run)\n",
              Percentile(starts, 0.5), Percentile(startCpu, 0.5));
  return 0;
}
