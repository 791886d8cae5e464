// Pages whose script makes one engine call that would grow the process by gigabytes,
// each analysed whole by a fresh process with the program's own bounds (5 s per script
// run, 512 MiB per run): the wall time and peak resident size of the process. The page
// writes a frame before the call, as a page whose work must not be lost would.
//
// Usage: bench_memory_calls [row]   (default: every row)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "child_run.h"

namespace {

struct TRow {
  const char* name;
  const char* call;
};

const TRow kRows[] = {
    {"Uint8Array(2**33-8).copyWithin", "new Uint8Array(2**33-8).copyWithin(0,1)"},
    {"two Float64Array(2**28), set",
     "var u = new Float64Array(2**28), t = new Float64Array(2**28); u.set(t)"},
    {"Function of 6e7 parameters", "Function('a,'.repeat(6e7)+'a')"},
    {"eval of a 6e7-term sum", "eval('0+'.repeat(30000000)+'0')"},
    {"toUpperCase of 2e8 sharp s", "'\\u00df'.repeat(2e8).toUpperCase()"},
    {"parseFloat of 5e8 digits", "parseFloat('1'+'0'.repeat(5e8))"},
    {"WebAssembly memory of 65536 pages", "var m = new WebAssembly.Memory({initial: 65536})"},
};

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  if (IsChildRun(argc, argv, &status)) return status;
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "kestrelia_bench_memory_calls";
  fs::create_directories(dir);
  std::ofstream(dir / "before.html") << "<html><body>written before the call</body></html>";
  const int only = argc > 1 ? std::atoi(argv[1]) : -1;
  std::printf("%-36s %10s %14s\n", "page script", "ms", "peak RSS MiB");
  int row = 0;
  for (const TRow& r : kRows) {
    if (only >= 0 && row != only) {
      ++row;
      continue;
    }
    const fs::path page = dir / ("row" + std::to_string(row++) + ".html");
    std::ofstream(page) << "<html><body><script>document.write('<iframe src=\"before.html\">"
                           "</iframe>');"
                        << r.call << ";</script></body></html>";
    TChildFigures f = RunChild("file://" + page.string());
    std::printf("%-36s %10.0f %14.0f\n", r.name, f.milliseconds, f.peakKilobytes / 1024.0);
    std::fflush(stdout);
  }
  fs::remove_all(dir);
  return 0;
}
