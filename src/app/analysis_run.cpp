#include "analysis_run.h"

#include <QMetaObject>

#include "main_form.h"
#include "run_handover.h"

TAnalysisRun::TAnalysisRun(TForm1* form, int number, std::string url, bool deeply)
    : form(form),
      number(number),
      url(std::move(url)),
      deeply(deeply),
      list(std::make_unique<TEventUrlProcessList>(form, this)) {
  workerThread.SetStopHook([this] { Interrupt(); });
}

TAnalysisRun::~TAnalysisRun() {
  // The holder's stop hook interrupts the run, then the worker is joined; only then do
  // the processes go.
  workerThread.Terminate();
}

int TAnalysisRun::Start(orvak::portable::ThreadFunc value) {
  body = value;
  const int result = workerThread.Start(&TAnalysisRun::WorkerMain, this);
  started = result == orvak::portable::kThreadStarted;
  return result;
}

bool TAnalysisRun::WaitForWorker(std::chrono::milliseconds wait) {
  if (!started) return true;
  std::unique_lock<std::mutex> lock(doneLock);
  return doneSignal.wait_for(lock, wait, [this] { return workerDone; });
}

bool TAnalysisRun::WorkerEnded() {
  if (!started) return true;
  std::lock_guard<std::mutex> lock(doneLock);
  return workerDone;
}

void TAnalysisRun::JoinWorker() { workerThread.Terminate(); }

int TAnalysisRun::WorkerMain(void* self) {
  auto* run = static_cast<TAnalysisRun*>(self);
  int result = 0;
  try {
    result = run->body(run);
  } catch (...) {
    // The run ends with the rows made so far, as if the body had returned.
  }
  run->PostFinished();
  {
    std::lock_guard<std::mutex> lock(run->doneLock);
    run->workerDone = true;
  }
  run->doneSignal.notify_all();
  return result;
}

void TAnalysisRun::Interrupt() {
  std::lock_guard<std::mutex> guard(stopLock);
  interrupted = true;
  if (stop) stop();
}

TAnalysisRun::StopHook::StopHook(TAnalysisRun& run, std::function<void()> stop) : run(run) {
  std::lock_guard<std::mutex> guard(run.stopLock);
  run.stop = std::move(stop);
  if (run.interrupted && run.stop) run.stop();
}

TAnalysisRun::StopHook::~StopHook() {
  // Interrupt holds the lock while it calls the hook, so once this returns the hook is
  // neither running nor called again.
  std::lock_guard<std::mutex> guard(run.stopLock);
  run.stop = nullptr;
}

std::vector<TProcessSync> TAnalysisRun::TakeChanges() {
  std::vector<TProcessSync> changes;
  size_t kept = 0;
  for (Published& entry : tracked) {
    int state = entry.process->GetState();
    int leftOut = entry.process->GetLeftOut();
    const std::string& content = entry.process->GetContent();
    const std::string& note = entry.process->GetNote();
    if (state != entry.state || content.size() != entry.contentSize || leftOut != entry.leftOut ||
        note != entry.note) {
      TProcessSync change;
      change.process = entry.process;
      change.state = state;
      change.leftOut = leftOut;
      change.note = FromPipelineText(note);
      entry.note = note;
      entry.leftOut = leftOut;
      if (content.size() != entry.contentSize) {
        entry.contentSize = content.size();
        change.content = std::make_shared<const std::string>(content);
      }
      entry.state = state;
      changes.push_back(std::move(change));
    }
    // The pipeline changes a process no more once it is "ok". A page may turn "malice"
    // while its analysis goes on (a script of it was malicious), and still gain a count
    // of URLs left out or a note.
    if (state != usOk) tracked[kept++] = entry;
  }
  tracked.resize(kept);
  return changes;
}

template <typename Apply>
void TAnalysisRun::Post(Apply apply, bool final) {
  TForm1* target = form;
  int tag = number;
  auto changes = TakeChanges();
  // Interrupt takes the same lock: a notice is either posted before the stop, or it
  // brings nothing after it.
  std::lock_guard<std::mutex> guard(stopLock);
  if (interrupted) {
    if (!final) return;
    changes.clear();
  }
  QMetaObject::invokeMethod(
      target, [target, tag, changes, apply] { apply(target, tag, changes); }, Qt::QueuedConnection);
}

void TAnalysisRun::PostAdded(TUrlProcess* p) {
  tracked.push_back({p, -1, 0, 0});
  Post([p](TForm1* target, int tag, const std::vector<TProcessSync>& changes) {
    target->ApplyAdded(tag, p, changes);
  });
}

void TAnalysisRun::PostChanges() {
  Post([](TForm1* target, int tag, const std::vector<TProcessSync>& changes) {
    target->ApplyChanges(tag, changes);
  });
}

void TAnalysisRun::PostMaliceFound(TUrlProcess* p, const std::string& infoText) {
  // The nearest process, from p up, that holds a URL found in shellcode gets a
  // backdoor row; it is looked up here, where reading processes is safe.
  TUrlProcess* holder = p;
  while (holder != nullptr && holder->GetShellcode().empty()) holder = holder->GetParent();
  QString backdoor = holder ? FromPipelineText(holder->GetShellcode()) : QString();
  QString info = FromPipelineText(infoText);
  Post([p, info, holder, backdoor](TForm1* target, int tag,
                                   const std::vector<TProcessSync>& changes) {
    target->ApplyMaliceFound(tag, p, info, holder, backdoor, changes);
  });
}

void TAnalysisRun::PostFinished() {
  Post([](TForm1* target, int tag, const std::vector<TProcessSync>& changes) {
    target->ApplyRunEnded(tag, changes);
  }, true);
}
