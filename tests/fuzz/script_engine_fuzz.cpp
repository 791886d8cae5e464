// A fuzzed script run as the pipeline runs a page's scripts: in a page context with the
// emulated browser objects, under a small time budget, then what it wrote extracted as
// HTML in the same context. Properties: the run outputs stay within the page text bound,
// and a context whose run ended without exhausting memory still runs scripts.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "document_binding.h"
#include "dom_env.h"
#include "fuzz_check.h"
#include "js_engine.h"
#include "recording_context.h"
#include "url_process_list.h"
#include "url_processor.h"

namespace {

constexpr size_t kPageTextBound = 64u << 10;
const char kPageUrl[] = "http://site.example/dir/index.html";
// Engines are replaced now and then: contexts live as long as their engine.
constexpr int kInputsPerEngine = 64;

struct Session {
  Session() : engine(32u << 20), processor(&list, &engine) {
    TAnalysisBounds bounds;
    bounds.maxPageText = kPageTextBound;
    bounds.scriptRunMilliseconds = 100;
    bounds.maxElementsPerContext = 200;
    processor.SetBounds(bounds);
  }
  TUrlProcessList list;
  TExtJSEngine engine;
  TAbsUrlProcessor processor;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  Session* session = &FuzzSession<Session>(kInputsPerEngine);
  const std::string script = FuzzText(data, size);

  session->list.Clear();
  auto* page = new TUrlProcess(kPageUrl, nullptr, nullptr, false);
  session->list.Add(page);
  std::shared_ptr<TDOMEnv> env = MakeDocumentEnv(kPageUrl, nullptr);
  TJSContext* cx = session->engine.CreateContext();
  FUZZ_CHECK(cx != nullptr, "a context is made");
  ShowDocumentEnv(cx, env.get());

  std::vector<TExtUrlPtr> urls;
  std::string written, evalCode, callLog;
  session->processor.RunScript(script, &urls, &written, &evalCode, &callLog, cx);
  FUZZ_CHECK(cx->lastRunEnd != TJSRunEnd::WrongThread, "the run happens on the engine's thread");
  FUZZ_CHECK(written.size() <= kPageTextBound && evalCode.size() <= kPageTextBound &&
                 callLog.size() <= kPageTextBound,
             "run outputs stay within the page text bound");
  const bool exhausted = cx->lastRunEnd == TJSRunEnd::OutOfMemory;

  std::vector<TExtUrlPtr> links;
  std::string scripts, events;
  session->processor.ExtractPage(cx, page, written, &links, &scripts, &events);

  if (!exhausted) {
    FUZZ_CHECK(cx->Execute("", "var fuzzAlive = 1;"), "the context still runs scripts");
    FUZZ_CHECK(cx->lastRunEnd == TJSRunEnd::Completed, "a plain run completes");
  }
  return 0;
}
