#include "run_handover.h"

#include "analysis_run.h"

TEventUrlProcessList::TEventUrlProcessList(TForm1* owner) : TUrlProcessList(), owner(owner) {}

void TEventUrlProcessList::BeginRun(TAnalysisRun* run) {
  current = run;
  Clear();
}

void TEventUrlProcessList::EndRun(TAnalysisRun* run) {
  if (current == run) current = nullptr;
}

void TEventUrlProcessList::OnAdd(TUrlProcess* p) {
  if (current != nullptr) current->PostAdded(p);
}
