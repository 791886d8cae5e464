// One analysis run on the worker thread, and the processor that feeds the tree.
#pragma once

#include <vector>

#include "url_processor.h"

class TForm1;
class TEventUrlProcessList;
class TExtJSEngine;

// Formats texts for the details memo; made before the window, used on the window
// thread only, deleted after the event loop has ended.
extern TExtJSEngine* formatEngine;

// Makes an engine for the details pane's formatting, bounded by kFormatBudget.
TExtJSEngine* NewFormatEngine();

// The worker function of a run; arg is the run's TRunArgs. Returns 0.
int AnalysisThreadProc(void* arg);

class TUrlProcessor : public TAbsUrlProcessor {
 public:
  TUrlProcessor(TForm1* form, TEventUrlProcessList* list, TExtJSEngine* engine);

  // Hands the "working" state over to the window.
  void OnUrlStarted(TUrlProcess* p) override;
  // Hands the fetched content over at once: a page whose scripts run long shows it.
  void OnUrlFetched(TUrlProcess* p) override;
  // Hands the rule-match text and any URL found in shellcode over to the window.
  void OnMaliceFound(TJSContext* cx, TUrlProcess* p, std::vector<TYaraRulePtr>* rules) override;

  TForm1* form;

 private:
  TEventUrlProcessList* events;
};
