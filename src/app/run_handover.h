// The process list of one analysis run, through which the pipeline's new processes
// reach the run that hands them over to the window (analysis_run.h).
#pragma once

#include "url_process_list.h"

class TForm1;
class TAnalysisRun;

// Owned by its run. Its adds happen on the run's worker; each is handed to the owner's
// window thread by the run, tagged with the run's number.
class TEventUrlProcessList : public TUrlProcessList {
 public:
  TEventUrlProcessList(TForm1* owner, TAnalysisRun* run);

  void OnAdd(TUrlProcess* p) override;

  TForm1* owner;

 private:
  TAnalysisRun* const run;
};
