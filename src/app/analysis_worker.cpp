#include "analysis_worker.h"

#include "app_settings.h"
#include "recording_context.h"
#include "rule_info.h"
#include "run_handover.h"
#include "yara_engine.h"

TExtJSEngine* formatEngine = nullptr;

TExtJSEngine* NewFormatEngine() {
  auto* engine = new TExtJSEngine(kEngineMaxBytes);
  engine->SetRunBudget(kFormatBudget, TJSEngine::kDefaultRunMemoryBudget);
  return engine;
}

TUrlProcessor::TUrlProcessor(TForm1* form, TEventUrlProcessList* list, TExtJSEngine* engine)
    : TAbsUrlProcessor(list, engine), form(form), events(list) {}

void TUrlProcessor::OnUrlStarted(TUrlProcess* p) { PostUrlStarted(events); }

void TUrlProcessor::OnUrlFetched(TUrlProcess* p) { PostUrlFetched(events); }

void TUrlProcessor::OnMaliceFound(TJSContext* cx, TUrlProcess* p,
                                  std::vector<TYaraRulePtr>* rules) {
  // The rules belong to the caller and live only for this call: the text is made here.
  PostMaliceFound(events, p, rules ? RuleInfoText(*rules) : std::string());
}

namespace {

// Keeps the window's Stop wired to the processor exactly while the processor exists.
class StopWiring {
 public:
  StopWiring(TRunControl& control, TAbsUrlProcessor& processor) : control(control) {
    control.Install([&processor] { processor.RequestStop(); });
  }
  ~StopWiring() { control.Uninstall(); }
  StopWiring(const StopWiring&) = delete;
  StopWiring& operator=(const StopWiring&) = delete;

 private:
  TRunControl& control;
};

}  // namespace

int AnalysisThreadProc(void* arg) {
  auto* args = static_cast<TRunArgs*>(arg);
  TEventUrlProcessList* list = args->list;
  // The run's number tags every notification, the end included, so it is set first.
  list->BeginRun(args->run);
  TExtJSEngine* engine = nullptr;
  try {
    engine = new TExtJSEngine(kEngineMaxBytes);
    TUrlProcessor processor(args->form, list, engine);
    StopWiring wiring(args->control, processor);
    processor.SetContinueOnMalice(true);
    processor.SetDeeply(args->deeply);
    processor.Process(args->url, false, nullptr, false);
  } catch (...) {
    // The run ends with the rows made so far, as if the analysis had returned.
  }
  delete engine;
  PostRunEnded(list);
  return 0;
}
