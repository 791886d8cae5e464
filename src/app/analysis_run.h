// One analysis run, from "Start" to its end: its settings, its worker thread, its stop,
// and every notice it hands to the window.
//
// The Stop path, from the click to the last notice:
//   1. The window's Stop calls Interrupt and waits for the worker, kStopGrace at most.
//      Its closing drops its TAnalysisRun, whose destructor calls Interrupt and then
//      waits for the worker as long as it takes.
//   2. Interrupt raises the run's stop flag and, while the worker's processor exists,
//      calls TAbsUrlProcessor::RequestStop on it (on the window thread).
//   3. RequestStop interrupts the run's engine (the script in progress ends at its next
//      interrupt check) and aborts the transfer in flight.
//   4. The pipeline returns from TAbsUrlProcessor::Process with no further notice;
//      the worker function deletes its engine and returns.
//   5. The worker posts the run's one "finished" notice, marks itself done and ends.
//   6. Within the grace, the window drops the run (joining its worker) and sets its
//      active run to 0, so every notice of the stopped run still queued (the
//      "finished" one included) is dropped by its run number. It reads what the rows'
//      processes fetched directly, since no worker runs.
//   7. Past the grace (the worker is inside an engine call that cannot be interrupted),
//      the window sets its active run to 0 and shows "Start" disabled; the run's
//      "finished" notice then does step 6.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "portable_thread.h"
#include "result_tree.h"

class TForm1;
class TEventUrlProcessList;
class TUrlProcess;

class TAnalysisRun {
 public:
  // Window thread: the run's settings are taken here, so the worker reads no window
  // object. `number` tags every notice of the run.
  TAnalysisRun(TForm1* form, TEventUrlProcessList* list, int number, std::string url, bool deeply);
  // Interrupts a worker that still runs and waits for it; after this no notice of
  // the run is posted any more.
  ~TAnalysisRun();
  TAnalysisRun(const TAnalysisRun&) = delete;
  TAnalysisRun& operator=(const TAnalysisRun&) = delete;

  // Window thread, once: starts the worker, which begins the run on the list, calls
  // body with this object, then posts "finished". As TPortableThread::Start: 0 when
  // the worker started, 1 when not (then nothing is posted).
  int Start(orvak::portable::ThreadFunc body);
  // Any thread: asks the run to end soon (see the Stop path above).
  void Interrupt();
  // Window thread: waits up to `wait` for the worker to post "finished"; true when it
  // has, or when no worker was started.
  bool WaitForWorker(std::chrono::milliseconds wait);
  bool IsInterrupted() const { return interrupted.load(); }

  // Worker: keeps `stop` called by Interrupt while it lives. When the run was already
  // interrupted, stop is called at once.
  class StopHook {
   public:
    StopHook(TAnalysisRun& run, std::function<void()> stop);
    ~StopHook();
    StopHook(const StopHook&) = delete;
    StopHook& operator=(const StopHook&) = delete;

   private:
    TAnalysisRun& run;
  };

  // Worker-side notices, each handed to the window thread with the changes of the
  // processes that the worker made since the last one, so the window never reads a
  // process's changing fields while the worker may write them.
  // A process was added to the list (from TEventUrlProcessList::OnAdd).
  void PostAdded(TUrlProcess* p);
  // Processes changed: a URL started, or its content was fetched.
  void PostChanges();
  // infoText is the rule-match text built from the matched rules (UTF-8).
  void PostMaliceFound(TUrlProcess* p, const std::string& infoText);

  TForm1* const form;
  TEventUrlProcessList* const list;
  const int number;
  const std::string url;  // UTF-8, as typed
  const bool deeply;

 private:
  static int WorkerMain(void* self);
  void PostFinished();
  // Hands the changes made since the last notice to the window thread, where
  // apply(form, run number, changes) runs.
  template <typename Apply>
  void Post(Apply apply);
  // Worker: what changed in the processes since the last call.
  std::vector<TProcessSync> TakeChanges();

  struct Published {
    TUrlProcess* process;
    int state;
    size_t contentSize;
    int leftOut;
    std::string note = std::string();
  };
  std::vector<Published> tracked;  // worker: processes whose final state the window has not seen
  orvak::portable::ThreadFunc body = nullptr;

  std::atomic<bool> interrupted{false};
  bool started = false;  // window thread
  std::mutex doneLock;
  std::condition_variable doneSignal;
  bool workerDone = false;  // under doneLock
  std::mutex stopLock;
  std::function<void()> stop;  // under stopLock

  // The holder of the run's thread; declared last so that it is released first.
  orvak::portable::TPortableThread workerThread{true};
};
