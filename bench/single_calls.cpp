// Pages whose script makes one engine call that page data can make long (a compile of
// generated code, a built-in working through a huge text or buffer), after writing a
// frame; and, for comparison, page code calling itself until the interpreter's own
// frame limit ends it. Each is analysed in a fresh process with the program's own bounds; prints the
// whole analysis time, the process's peak resident size, and whether the frame written
// before the call was followed.
//
// Usage: bench_single_calls [row-substring]   (default: every row)
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "child_run.h"

namespace {

const char* const kRows[] = {
    "eval('0+'.repeat(30000000)+'0')",
    "Function('a,'.repeat(6e7)+'a')",
    "new RegExp('('+'ab|'.repeat(3e6)+'c)*d')",
    "new RegExp('('+'ab|'.repeat(3e5)+'c)*d').test('x')",
    "new RegExp('('+'ab|'.repeat(1e6)+'c)*d').test('x')",
    "new RegExp('('+'ab|'.repeat(3e6)+'c)*d').test('x')",
    "/a/.compile('('+'ab|'.repeat(3e6)+'c)*d')",
    "new Uint8Array(2**33-8).copyWithin(0,1)",
    "var t=new Float64Array(2**28), u=new Float64Array(2**28); u.set(t)",
    "new Uint8Array(4e8).copyWithin(0,1)",
    "var t=new Float64Array(3e7), u=new Float64Array(3e7); u.set(t)",
    "new Float64Array(6e7).fill(1.5)",
    "new Float64Array(6e7).sort()",
    "parseFloat('1'+'0'.repeat(5e8))",
    "Number('1'+'0'.repeat(5e8))",
    "'\\u1e9b\\u0323'.repeat(5e7).normalize('NFKD')",
    "'\\u00df'.repeat(2e8).toUpperCase()",
    "var a='x'.repeat(2e8); a.localeCompare(a+'b')",
    "JSON.parse('['.repeat(2e6)+']'.repeat(2e6))",
    "Date.parse('Jan 1 2000 '+'0'.repeat(3e8))",
    "new Date('Jan 1 2000 '+'0'.repeat(3e8))",
    "var a='x'.repeat(2e8); new Intl.Collator().compare(a, a+'b')",
    "BigInt('1'.repeat(1e5))",
    "BigInt('1'.repeat(3e5))",
    "function f(){f()} f()",
};

// The page of one row, written beside the frame it leads to.
std::string WritePage(const std::string& folder, int row, const char* script) {
  const std::string page = folder + "/row" + std::to_string(row) + ".html";
  std::ofstream(folder + "/frame.html") << "<html><body>frame</body></html>";
  std::ofstream(page) << "<html><body><script>document.write('<iframe src=\"frame.html\">"
                         "</iframe>');</script><script>"
                      << script << "</script></body></html>";
  return page;
}

// Notes whether the frame was added to the list.
class TFrameList : public TUrlProcessList {
 public:
  void OnAdd(TUrlProcess* p) override {
    const std::string url = p->GetUrl();
    if (url.size() >= 10 && url.compare(url.size() - 10, 10, "frame.html") == 0) frame = true;
  }
  bool frame = false;
};

// The child's side: analyses url with the program's bounds and prints whether the
// frame was followed.
int RunRow(const std::string& url) {
  TFrameList list;
  TExtJSEngine engine(kEngineMaxBytes);
  TAbsUrlProcessor processor(&list, &engine);
  processor.SetContinueOnMalice(true);
  processor.Process(url, false, nullptr, false);
  std::printf("%s", list.frame ? "yes" : "no");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "--row") == 0) return RunRow(argv[2]);
  const std::string folder = std::filesystem::temp_directory_path() / "kestrelia_single_calls";
  std::filesystem::create_directories(folder);
  std::printf("%-70s %10s %10s %6s\n", "page script", "ms", "peak MiB", "frame");
  int row = 0;
  for (const char* script : kRows) {
    ++row;
    if (argc > 1 && !std::strstr(script, argv[1])) continue;
    const std::string page = WritePage(folder, row, script);
    const TChildFigures f = RunProgram("", {"--row", "file://" + page});
    std::printf("%-70.70s %10.0f %10.0f %6s\n", script, f.milliseconds,
                double(f.peakKilobytes) / 1024.0, f.status != 0 ? "ended" : f.hidden.c_str());
    std::fflush(stdout);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
