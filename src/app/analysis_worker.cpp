#include "analysis_worker.h"

#include <memory>

#include "analysis_run.h"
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

TUrlProcessor::TUrlProcessor(TAnalysisRun& run, TExtJSEngine* engine)
    : TAbsUrlProcessor(run.list, engine), form(run.form), run(run) {}

void TUrlProcessor::OnUrlStarted(TUrlProcess* p) { run.PostChanges(); }

void TUrlProcessor::OnUrlFetched(TUrlProcess* p) { run.PostChanges(); }

void TUrlProcessor::OnMaliceFound(TJSContext* cx, TUrlProcess* p,
                                  std::vector<TYaraRulePtr>* rules) {
  // The rules belong to the caller and live only for this call: the text is made here.
  run.PostMaliceFound(p, rules ? RuleInfoText(*rules) : std::string());
}

int AnalysisThreadProc(void* arg) {
  auto* run = static_cast<TAnalysisRun*>(arg);
  try {
    // Declared before the processor, so the processor goes first.
    auto engine = std::make_unique<TExtJSEngine>(kEngineMaxBytes);
    TUrlProcessor processor(*run, engine.get());
    TAnalysisRun::StopHook stop(*run, [&processor] { processor.RequestStop(); });
    processor.SetContinueOnMalice(true);
    processor.SetDeeply(run->deeply);
    processor.Process(run->url, false, nullptr, false);
  } catch (...) {
    // The run ends with the rows made so far, as if the analysis had returned; the
    // engine, if one was made, is gone by now.
  }
  return 0;
}
