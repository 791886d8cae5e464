// The process list of the program, through which the pipeline's new processes reach
// the run that hands them over to the window (analysis_run.h).
#pragma once

#include "url_process_list.h"

class TForm1;
class TAnalysisRun;

// Its adds happen on the worker of the run going on; each is handed to the owner's
// window thread by that run, tagged with the run's number.
class TEventUrlProcessList : public TUrlProcessList {
 public:
  explicit TEventUrlProcessList(TForm1* owner);

  void OnAdd(TUrlProcess* p) override;

  // Worker: starts `run` on an empty list.
  void BeginRun(TAnalysisRun* run);
  // Window thread, after the worker of `run` has been joined: the list belongs to no
  // run until the next one begins.
  void EndRun(TAnalysisRun* run);

  TForm1* owner;

 private:
  TAnalysisRun* current = nullptr;
};
