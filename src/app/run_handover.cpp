/*
 * Forwards each process the pipeline adds to the owning run, on the worker thread.
 */
#include "run_handover.h"

#include "analysis_run.h"

TEventUrlProcessList::TEventUrlProcessList(TForm1* owner, TAnalysisRun* run)
    : TUrlProcessList(), owner(owner), run(run) {}

void TEventUrlProcessList::OnAdd(TUrlProcess* p) { run->PostAdded(p); }
