// How the cost of one analysis grows with what a page does, one fresh process per
// point: (a) a string built by N appends beside an XOR-hidden URL, (b) N elements each
// looked up once, (c) N frames, (d) N layers of written script. Prints the whole
// process's time and peak memory per point beside the floor's (bench_floor --cached: the
// page's own scripts in a bare engine started from the build's caches, as the program
// starts, the written markup parsed once, one scan), and for frames the time each frame
// adds; each series should grow linearly. Then one large document.write and one large
// eval (1 to 3 MB), three rounds each alternating with the floor: the medians of processor
// time and peak memory and their ratios to the floor's. Then, in this process, the
// element registry alone: registering N page elements and looking each up once by id,
// for a page that only looks up and for one that assigns an id between look-ups.
//   bench_scaling [--registry | --large]   (only the registry rows, only the large pages)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_run.h"
#include "emulated_document.h"
#include "js_engine.h"

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// The page's script hides this URL XOR-ed with 0x37 in raw bytes (%u escapes).
const char kHiddenBox[] =
    "var box = {code: unescape(\"%u9090%ue8fc%u0044%u0000%u435f%u4743%u180d%u0618%u0005"
    "%u0719%u0719%u0619%u5f18%u535e%u5253%u1959%u4f52%u3752\")};\n";

std::string AppendsPage(int n) {
  return "<html><body><script>\n" + std::string(kHiddenBox) + "var s = '';\nfor (var i = 0; i < " +
         std::to_string(n) + "; i++) s += unescape('%0D');\n</script></body></html>\n";
}

std::string ElementsPage(int n) {
  std::string page = "<html><body>\n";
  for (int i = 0; i < n; ++i) page += "<div id=\"e" + std::to_string(i) + "\">x</div>\n";
  page += "<script>var found = 0;\nfor (var i = 0; i < " + std::to_string(n) +
          "; i++) if (document.getElementById('e' + i)) found++;\n</script></body></html>\n";
  return page;
}

std::string FramesPage(const fs::path& dir, int n) {
  std::string page = "<html><body>\n";
  for (int i = 0; i < n; ++i) {
    const std::string name = "frame" + std::to_string(n) + "_" + std::to_string(i) + ".html";
    Write(dir / name, "<html><body><script>var v" + std::to_string(i) +
                          " = 1; document.write('<p>' + v" + std::to_string(i) +
                          " + '</p>');</script></body></html>\n");
    page += "<iframe src=\"" + name + "\"></iframe>\n";
  }
  return page + "</body></html>\n";
}

// Each layer is a written script element that writes the next one; the last writes a
// paragraph. The text stays small; each layer costs the analysis one more pass.
std::string LayersPage(int n) {
  return "<html><body><script>\nfunction w(k) { if (k == 0) { document.write('<p>done</p>');"
         " return; } document.write('<scr' + 'ipt>w(' + (k - 1) + ')</scr' + 'ipt>'); }\nw(" +
         std::to_string(n) + ");\n</script></body></html>\n";
}

// A page whose script builds about megabytes MB of markup and writes it at once.
std::string LargeWritePage(int megabytes) {
  const int rows = megabytes * 17000;
  return "<html><body><script>\nvar parts = [];\nfor (var i = 0; i < " + std::to_string(rows) +
         "; i++) parts.push('<div class=\"row\"><a href=\"#item' + i + '\">item ' + i +"
         " '</a> <b>note</b></div>\\n');\ndocument.write(parts.join(''));\n"
         "</script></body></html>\n";
}

// A page whose script builds about megabytes MB of code, a variable and a function per
// line pair, and evaluates it at once.
std::string LargeEvalPage(int megabytes) {
  const int rows = megabytes * 16000;
  return "<html><body><script>\nvar parts = [];\nfor (var i = 0; i < " + std::to_string(rows) +
         "; i++) parts.push('var v' + i + ' = \"value ' + i + '\";\\nfunction f' + i +"
         " '(a) { return a + v' + i + '.length; }\\n');\neval(parts.join(''));\n"
         "</script></body></html>\n";
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Three rounds of the program and the cached floor, alternating.
void LargePoint(const char* series, int megabytes, const fs::path& page) {
  const fs::path floor = fs::read_symlink("/proc/self/exe").parent_path() / "bench_floor";
  std::vector<double> cpu, peak, floorCpu, floorPeak;
  for (int round = 0; round < 3; ++round) {
    const TChildFigures f = RunChild("file://" + page.string());
    cpu.push_back(f.cpuMilliseconds);
    peak.push_back(double(f.peakKilobytes));
    const TChildFigures bare = RunProgram(floor.string(), {"--cached", page.string()});
    floorCpu.push_back(bare.cpuMilliseconds);
    floorPeak.push_back(double(bare.peakKilobytes));
  }
  const double c = Median(cpu), p = Median(peak), fc = Median(floorCpu), fp = Median(floorPeak);
  std::printf("%-8s %4d MB %10.1f %10.0f %10.1f %10.0f %8.2f %8.2f\n", series, megabytes, c, p,
              fc, fp, fc > 0 ? c / fc : 0.0, fp > 0 ? p / fp : 0.0);
  std::fflush(stdout);
}

void LargeRows(const fs::path& dir) {
  std::printf("%-16s %10s %10s %10s %10s %8s %8s\n", "large page", "cpu ms", "peak KiB",
              "floor cpu", "floor KiB", "cpu x", "mem x");
  for (int mb : {1, 2, 3}) {
    const fs::path page = dir / ("write" + std::to_string(mb) + "mb.html");
    Write(page, LargeWritePage(mb));
    LargePoint("write", mb, page);
  }
  for (int mb : {1, 2, 3}) {
    const fs::path page = dir / ("eval" + std::to_string(mb) + "mb.html");
    Write(page, LargeEvalPage(mb));
    LargePoint("eval", mb, page);
  }
}

// The whole process's time of the point.
double Point(const char* series, int n, const fs::path& page) {
  TChildFigures f = RunChild("file://" + page.string());
  const fs::path floor = fs::read_symlink("/proc/self/exe").parent_path() / "bench_floor";
  TChildFigures bare;
  if (fs::exists(floor)) bare = RunProgram(floor.string(), {"--cached", page.string()});
  std::printf("%-10s %6d %10.1f %10ld %10.1f %10ld  %s\n", series, n, f.milliseconds,
              f.peakKilobytes, bare.milliseconds, bare.peakKilobytes, f.hidden.c_str());
  std::fflush(stdout);
  return f.milliseconds;
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Registers n elements e0.. and times the script's look-ups; prints both and what the
// script found.
void LookupPoint(int n, const char* label, const std::string& body) {
  TJSEngine engine{512u << 20};
  engine.SetRunBudget(std::chrono::seconds(60), 0);
  TJSContext* ctx = engine.CreateContext();
  auto start = std::chrono::steady_clock::now();
  {
    TJSBracket bracket(ctx);
    if (!bracket.ok()) return;
    for (int i = 0; i < n; ++i) {
      const std::string id = "e" + std::to_string(i);
      NewElementObject(bracket.cx(), id.c_str(), id.c_str(), "");
    }
  }
  const double registerMs = MillisecondsSince(start);
  start = std::chrono::steady_clock::now();
  const bool ran = ctx->Execute("", "var found = 0; for (var i = 0; i < " + std::to_string(n) +
                                        "; i++) { var e = document.getElementById('e' + i);"
                                        " if (e) found++; " +
                                        body + " }");
  const double lookupMs = MillisecondsSince(start);
  const bool all = ran && ctx->Execute("", "if (found != " + std::to_string(n) + ") throw 0;");
  std::printf("%-24s %6d %12.1f %12.1f  %s\n", label, n, registerMs, lookupMs,
              all   ? "all found"
              : ran ? "some missed"
                    : "cut");
  std::fflush(stdout);
}

int RegistryRows() {
  std::printf("%-24s %6s %12s %12s\n", "in process", "n", "register ms", "look-up ms");
  for (int n : {1000, 5000, 20000, 50000}) LookupPoint(n, "look-ups only", "");
  for (int n : {1000, 5000, 20000}) LookupPoint(n, "id assigned between", "e.id = e.id;");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  if (IsChildRun(argc, argv, &status)) return status;
  // --registry: only the in-process registry rows.
  const bool registryOnly = argc > 1 && std::string(argv[1]) == "--registry";
  if (registryOnly) return RegistryRows();
  const fs::path dir =
      fs::temp_directory_path() / ("kestrelia-scaling-" + std::to_string(getpid()));
  fs::create_directories(dir);
  if (argc > 1 && std::string(argv[1]) == "--large") {
    LargeRows(dir);
    std::error_code error;
    fs::remove_all(dir, error);
    return 0;
  }
  std::printf("%-10s %6s %10s %10s %10s %10s  %s\n", "series", "n", "ms", "peak KiB", "floor ms",
              "floor KiB", "hidden URL");
  for (int n : {1000, 2000, 4000, 8000, 16000}) {
    const fs::path page = dir / ("appends" + std::to_string(n) + ".html");
    Write(page, AppendsPage(n));
    Point("appends", n, page);
  }
  for (int n : {100, 500, 1000, 2000, 5000, 50000}) {
    const fs::path page = dir / ("elements" + std::to_string(n) + ".html");
    Write(page, ElementsPage(n));
    Point("elements", n, page);
  }
  double oneFrame = 0;
  std::string perFrame;
  for (int n : {1, 10, 30, 100, 300}) {
    const fs::path page = dir / ("frames" + std::to_string(n) + ".html");
    Write(page, FramesPage(dir, n));
    const double ms = Point("frames", n, page);
    if (n == 1) oneFrame = ms;
    char line[96];
    if (n > 1) {
      std::snprintf(line, sizeof line, "  %d frames: %.2f ms per frame past the first\n", n,
                    (ms - oneFrame) / (n - 1));
      perFrame += line;
    }
  }
  std::printf("%s", perFrame.c_str());
  std::printf("\n");
  LargeRows(dir);
  std::printf("\n");
  for (int n : {1, 5, 10, 20, 30}) {
    const fs::path page = dir / ("layers" + std::to_string(n) + ".html");
    Write(page, LayersPage(n));
    Point("layers", n, page);
  }
  std::error_code error;
  fs::remove_all(dir, error);
  std::printf("\n");
  return RegistryRows();
}
