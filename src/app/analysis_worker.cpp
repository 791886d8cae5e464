#include "analysis_worker.h"

#include <memory>

#include "analysis_run.h"
#include "app_settings.h"
#include "rule_info.h"
#include "run_handover.h"
#include "yara_engine.h"

TUrlProcessor::TUrlProcessor(TAnalysisRun& run, TExtJSEngine* engine)
    : TAbsUrlProcessor(run.list.get(), engine), form(run.form), run(run) {}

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
    // The processor makes the run's engine and owns it.
    TUrlProcessor processor(*run, nullptr);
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
