// What a script run that ends at once costs: the bracket our steps open around page
// code they may enter (one per registered element, for instance) with the program's
// budgets armed, and a page of 5,000 elements analysed whole.
//
// Usage: bench_run_scopes [scopes]   (default 100000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "code_format.h"
#include "js_engine.h"
#include "recording_context.h"
#include "url_process_list.h"
#include "url_processor.h"

namespace {

using Clock = std::chrono::steady_clock;

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  std::error_code error;
  std::filesystem::current_path(std::filesystem::read_symlink("/proc/self/exe").parent_path(),
                                error);
  const int scopes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
  {
    TJSEngine engine(kEngineMaxBytes);
    engine.SetRunBudget(std::chrono::milliseconds(5000), TJSEngine::kDefaultRunMemoryBudget);
    TJSContext* ctx = engine.GetDefaultContext();
    auto start = Clock::now();
    for (int i = 0; i < scopes; ++i) TJSBracket bracket(ctx);
    std::printf("empty run scope:            %8.2f us each (%d scopes)\n",
                Us(Clock::now() - start) / scopes, scopes);
  }
  namespace fs = std::filesystem;
  const fs::path page = fs::temp_directory_path() / "kestrelia_bench_run_scopes.html";
  {
    std::ofstream out(page);
    out << "<html><body>";
    for (int i = 0; i < 5000; ++i) out << "<div id=\"d" << i << "\">x</div>";
    out << "<script>var n = document.getElementById('d1') ? 1 : 0;</script></body></html>";
  }
  TUrlProcessList list;
  TExtJSEngine engine(kEngineMaxBytes);
  TAbsUrlProcessor processor(&list, &engine);
  processor.SetContinueOnMalice(true);
  auto start = Clock::now();
  processor.Process("file://" + page.string(), false, nullptr, false);
  std::printf("page of 5,000 elements:     %8.1f ms whole analysis\n",
              Us(Clock::now() - start) / 1000);
  fs::remove(page);
  return 0;
}
