// Pages whose script makes one engine call that would grow the process by gigabytes,
// each analysed whole by a fresh process with the program's own bounds (5 s per script
// run, 512 MiB per run): the wall time and peak resident size of the process. The page
// writes a frame before the call, as a page whose work must not be lost would.
//
// Then the single calls past any budget, each at the run budgets 32 to 512 MiB: the
// process's peak resident size must stay within the budget plus a fixed margin (the
// last column: the peak less the budget, less what a page without the call peaks at).
//
// Last, a page of frames that each fill a 32 MiB run budget: the peak past the page
// without them must stay near one budget plus the margin, not grow with the frames.
//
// Usage: bench_memory_calls [row]   (default: every row; rows of the second table
// follow those of the first)
#include <algorithm>
#include <cstdio>
#include <cstring>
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

const TRow kBudgetRows[] = {
    {"ListFormat of 400 refs to 1 MiB",
     "var s = 'x'.repeat(1 << 20), a = []; for (var i = 0; i < 400; i++) a.push(s);"
     " new Intl.ListFormat('en').format(a)"},
    {"indexOf flattening 2^29 units",
     "var s = '\\u1234b'; for (var i = 0; i < 28; i++) s += s; s.indexOf('z')"},
    {"escape of '\\u1234'.repeat(2**27)", "escape('\\u1234'.repeat(2**27))"},
    {"replace growing 'a'.repeat(2**28)",
     "'a'.repeat(2**28).replace(/a/g, '\\u1234\\u1234\\u1234')"},
    // Our own natives: they ask the run's account before growing the joined text.
    {"writeln of 28e6 characters", "var s = 'x'.repeat(28e6); s.indexOf('z'); document.writeln(s)"},
    {"write.apply of 300 texts of 1 MiB",
     "var s = 'x'.repeat(1 << 20); s.indexOf('z');"
     " document.write.apply(document, new Array(300).fill(s))"},
    // Not held by the margin: the interpreter's backtrack stack (bounded by the engine
    // at 64 MiB) and the pattern compiler's blocks are never refused.
    {"backtracking match over 8e6 units", "/(?:a|b)*c/y.test('ab'.repeat(4e6) + 'a')"},
    {"compile of a 2^25-unit text pattern", "new RegExp('a'.repeat(2**25)).test('b')"},
    {"compile of 1e6 alternatives", "new RegExp('('+'ab|'.repeat(1e6)+'c)*d').test('x')"},
};

constexpr size_t kBudgetsMiB[] = {32, 64, 128, 256, 512};

// The child's side of the second table: analyses url with a run budget of argv[3] MiB.
bool IsBudgetChild(int argc, char** argv, int* status) {
  if (argc < 4 || std::strcmp(argv[1], "--budget") != 0) return false;
  *status = RunOneAnalysis(argv[2], 0, size_t(std::atoi(argv[3])) << 20);
  return true;
}

// A page that writes a frame, then makes the row's call: what the call keeps or loses
// of the page shows in whether the frame is still followed.
std::filesystem::path WriteRowPage(const std::filesystem::path& dir, int row, const char* call) {
  const std::filesystem::path page = dir / ("row" + std::to_string(row) + ".html");
  std::ofstream(page) << "<html><body><script>document.write('<iframe src=\"before.html\">"
                         "</iframe>');"
                      << call << ";</script></body></html>";
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  if (IsChildRun(argc, argv, &status) || IsBudgetChild(argc, argv, &status)) return status;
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
    const fs::path page = WriteRowPage(dir, row++, r.call);
    TChildFigures f = RunChild("file://" + page.string());
    std::printf("%-36s %10.0f %14.0f\n", r.name, f.milliseconds, f.peakKilobytes / 1024.0);
    std::fflush(stdout);
  }
  const fs::path empty = dir / "empty.html";
  std::ofstream(empty) << "<html><body><script>document.write('<iframe src=\"before.html\">"
                          "</iframe>');</script></body></html>";
  double floorMiB = 0;
  std::printf("\n%-36s %8s %10s %14s %16s\n", "page script", "budget", "ms", "peak RSS MiB",
              "past budget MiB");
  for (size_t budget : kBudgetsMiB) {
    TChildFigures f =
        RunProgram("", {"--budget", "file://" + empty.string(), std::to_string(budget)});
    floorMiB = std::max(floorMiB, f.peakKilobytes / 1024.0);
  }
  std::printf("%-36s %8s %10s %14.0f\n", "(no call)", "any", "", floorMiB);
  for (const TRow& r : kBudgetRows) {
    if (only >= 0 && row != only) {
      ++row;
      continue;
    }
    const fs::path page = WriteRowPage(dir, row++, r.call);
    for (size_t budget : kBudgetsMiB) {
      TChildFigures f =
          RunProgram("", {"--budget", "file://" + page.string(), std::to_string(budget)});
      const double peak = f.peakKilobytes / 1024.0;
      std::printf("%-36s %8zu %10.0f %14.0f %16.0f\n", r.name, budget, f.milliseconds, peak,
                  peak - floorMiB - double(budget));
      std::fflush(stdout);
    }
  }
  // Finished work: frames that each fill their run's budget, one after another. What
  // one frame held must be gone before the next grows, so the peak past the page
  // without them stays near one budget, not seven.
  constexpr int kFilledFrames = 7;
  constexpr size_t kFrameBudgetMiB = 32;
  if (only < 0 || row == only) {
    std::ofstream parent(dir / "frames.html");
    parent << "<html><body>";
    for (int i = 0; i < kFilledFrames; i++) {
      const std::string name = "filled" + std::to_string(i) + ".html";
      std::ofstream(dir / name)
          << "<html><body><script>var kept = []; for (;;) { var s = ('" << i
          << "' + kept.length).padEnd(1 << 20, 'x'); s.indexOf('z'); kept.push(s); }"
             "</script></body></html>";
      parent << "<iframe src=\"" << name << "\"></iframe>";
    }
    parent << "</body></html>";
    parent.close();
    TChildFigures f = RunProgram("", {"--budget", "file://" + (dir / "frames.html").string(),
                                      std::to_string(kFrameBudgetMiB)});
    const double peak = f.peakKilobytes / 1024.0;
    std::printf("\n%-36s %8s %10s %14s %16s\n", "frames filling their budget", "budget", "ms",
                "peak RSS MiB", "past baseline MiB");
    std::printf("%-36s %8zu %10.0f %14.0f %16.0f\n",
                (std::to_string(kFilledFrames) + " frames, each filling it").c_str(),
                kFrameBudgetMiB, f.milliseconds, peak, peak - floorMiB);
    std::fflush(stdout);
  }
  ++row;
  fs::remove_all(dir);
  return 0;
}
