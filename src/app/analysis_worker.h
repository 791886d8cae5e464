// One analysis run on the worker thread, and the processor that feeds the tree.
#pragma once

#include <vector>

#include "url_processor.h"

class TAnalysisRun;
class TForm1;
class TExtJSEngine;

// The body of a run's worker; arg is the TAnalysisRun, whose list the analysis fills
// and which posts "finished" after this returns. Returns 0.
int AnalysisThreadProc(void* arg);

class TUrlProcessor : public TAbsUrlProcessor {
 public:
  // Feeds run's list and hands its notices over through run. Without an engine the
  // processor makes and owns one.
  TUrlProcessor(TAnalysisRun& run, TExtJSEngine* engine);

  // Hands the "working" state over to the window.
  void OnUrlStarted(TUrlProcess* p) override;
  // Hands the fetched content over at once: a page whose scripts run long shows it.
  void OnUrlFetched(TUrlProcess* p) override;
  // Hands the rule-match text and any URL found in shellcode over to the window.
  void OnMaliceFound(TJSContext* cx, TUrlProcess* p, std::vector<TYaraRulePtr>* rules) override;

  TForm1* form;

 private:
  TAnalysisRun& run;
};
