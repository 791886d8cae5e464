// What reading a large page text costs the whole process, one fresh process per run
// with the program's own bounds, the median of some rounds:
// (a) a page whose script writes 100,000 script tags at once, whose text is then read
//     pass after pass: processor time, peak memory and minor page faults, beside the
//     same analysis with glibc's heap trimming off. Faults well above that run's say
//     that a read's blocks make the allocator hand the heap back between reads and fault
//     it in again;
// (b) a page whose script writes 5.5 MB of elements with ids, cut at the 4 MiB text
//     bound and read once more there, beside a page that writes the same elements up to
//     just under the bound, which the next pass reads in full (and runs its script
//     again): the read at the cut should cost no more than that pass.
//   bench_page_reads [rounds]   (default 3)
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_run.h"

namespace {

namespace fs = std::filesystem;

// A page writing count elements "<b id=eN>N</b>" at once.
std::string ElementsPage(int count) {
  return "<html><body><script>var s = '';\nfor (var i = 0; i < " + std::to_string(count) +
         "; i++) s += '<b id=e' + i + '>' + i + '</b>';\ndocument.write(s);\n</script>"
         "</body></html>\n";
}

struct TMedians {
  double cpuMs = 0, peakMiB = 0, faults = 0;
};

TMedians Run(const std::string& url, bool untrimmed, int rounds) {
  std::vector<double> cpu, peak, faults;
  for (int round = 0; round < rounds; ++round) {
    const TChildFigures f = RunProgram("", {untrimmed ? "--untrimmed" : "--one", url, "0"});
    if (f.status != 0 && f.status != 1)
      std::fprintf(stderr, "%s: exit %d\n", url.c_str(), f.status);
    cpu.push_back(f.cpuMilliseconds);
    peak.push_back(double(f.peakKilobytes) / 1024);
    faults.push_back(double(f.minorFaults));
  }
  return {Percentile(cpu, 0.5), Percentile(peak, 0.5), Percentile(faults, 0.5)};
}

void Print(const char* name, const TMedians& m) {
  std::printf("%-40s %10.0f %10.1f %10.0f\n", name, m.cpuMs, m.peakMiB, m.faults);
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  if (IsChildRun(argc, argv, &status)) return status;
  if (argc > 2 && std::strcmp(argv[1], "--untrimmed") == 0) {
    // Set after the program's own start-up has set its thresholds.
    mallopt(M_TRIM_THRESHOLD, -1);
    return RunOneAnalysis(argv[2], 0);
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const fs::path dir =
      fs::temp_directory_path() / ("kestrelia-page-reads-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "cut.html", std::ios::binary) << ElementsPage(250000);
  // 184,000 elements: 4,193,000 bytes written, the page's own text with them under 4 MiB.
  std::ofstream(dir / "pass.html", std::ios::binary) << ElementsPage(184000);

  const std::string tags =
      std::string("file://") + KESTRELIA_FIXTURES_DIR + "/pipeline/hostile/written-scripts.html";
  std::printf("medians of %d rounds, whole process\n", rounds);
  std::printf("%-40s %10s %10s %10s\n", "page", "cpu ms", "peak MiB", "minor flt");
  const TMedians program = Run(tags, false, rounds);
  const TMedians untrimmed = Run(tags, true, rounds);
  Print("100,000 script tags written", program);
  Print("  the same, heap trimming off", untrimmed);
  std::printf("  faults / untrimmed faults %.2f\n",
              untrimmed.faults > 0 ? program.faults / untrimmed.faults : 0.0);

  const TMedians cut = Run("file://" + (dir / "cut.html").string(), false, rounds);
  const TMedians pass = Run("file://" + (dir / "pass.html").string(), false, rounds);
  Print("5.5 MB of elements, cut at 4 MiB", cut);
  Print("4 MiB of elements, read by a pass", pass);
  std::printf("  cut / pass: cpu %.2f, peak %.2f\n", pass.cpuMs > 0 ? cut.cpuMs / pass.cpuMs : 0.0,
              pass.peakMiB > 0 ? cut.peakMiB / pass.peakMiB : 0.0);
  std::error_code error;
  fs::remove_all(dir, error);
  return 0;
}
