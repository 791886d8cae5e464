// One analysis run, from "Start" to its end: its settings, its process list, its worker
// thread, its stop, and every notice it hands to the window.
//
// The Stop path, from the click to the last notice:
//   1. The window's Stop calls Interrupt, shows "Start" (enabled) at once and waits for
//      nothing: a page can hold the worker inside one engine call that no interrupt
//      check reaches (straight-line code over huge strings, reading a BigInt), and the
//      window must answer meanwhile.
//   2. Interrupt raises the run's stop flag and, while the worker's processor exists,
//      calls TAbsUrlProcessor::RequestStop on it (on the window thread). From then on
//      the worker posts no notice but its "finished" one, and that one carries no
//      changes: the rows show what the run raised before the click, nothing after.
//   3. RequestStop interrupts the run's engine (the script in progress ends at its next
//      interrupt check), aborts the rule scan in flight (TScanAbort: it ends within a
//      few KiB of text, and later scans end at once) and aborts the transfer in flight.
//   4. The pipeline returns from TAbsUrlProcessor::Process with no further notice;
//      the worker function deletes its engine and returns.
//   5. The worker posts the run's "finished" notice, marks itself done and ends.
//   6. Until then the run is "let go": it keeps its engine, its process list and its
//      thread. Its rows stay in the tree until the next Start, reading what the notices
//      brought and the fixed fields of the processes (URL, parent, script flag), never
//      what the worker may still change; a Start in the meantime moves it to the
//      window's finishing runs and starts a new run on a worker, engine and list of its
//      own. At most kMaxFinishingRuns let-go runs are kept; a Start at that bound
//      waits, shown as running, until one of them ends (the button's tooltip says so).
//   7. The "finished" notice of a let-go run joins its worker, which has returned, and
//      releases the run once the tree no longer shows its rows.
//   8. Closing the window ends every run and waits kExitGrace at most; a worker still
//      inside the engine then is left to the process's end (EndRunsBeforeExit).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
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
  // object. `number` tags every notice of the run. The run gets an empty process list
  // of its own.
  TAnalysisRun(TForm1* form, int number, std::string url, bool deeply);
  // Interrupts a worker that still runs and waits for it; after this no notice of the
  // run is posted any more. The window drops a run only once its worker has posted
  // "finished", or when the window itself goes.
  ~TAnalysisRun();
  TAnalysisRun(const TAnalysisRun&) = delete;
  TAnalysisRun& operator=(const TAnalysisRun&) = delete;

  // Window thread, once: starts the worker, which calls body with this object, then
  // posts "finished". As TPortableThread::Start: 0 when the worker started, 1 when not
  // (then nothing is posted).
  int Start(orvak::portable::ThreadFunc body);
  // Any thread: asks the run to end soon (see the Stop path above).
  void Interrupt();
  // Window thread: waits up to `wait` for the worker to post "finished"; true when it
  // has, or when no worker was started.
  bool WaitForWorker(std::chrono::milliseconds wait);
  // True when the worker has posted "finished", or none was started; never waits.
  bool WorkerEnded();
  // Window thread, once WorkerEnded: joins the worker, whose function has returned.
  void JoinWorker();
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
  // process's changing fields while the worker may write them. None is posted once
  // the run has been interrupted.
  // A process was added to the list (from TEventUrlProcessList::OnAdd).
  void PostAdded(TUrlProcess* p);
  // Processes changed: a URL started, or its content was fetched.
  void PostChanges();
  // infoText is the rule-match text built from the matched rules (UTF-8).
  void PostMaliceFound(TUrlProcess* p, const std::string& infoText);

  TForm1* const form;
  const int number;
  const std::string url;  // UTF-8, as typed
  const bool deeply;
  // The run's processes. The rows that show them borrow them, so the list lives as
  // long as the run.
  const std::unique_ptr<TEventUrlProcessList> list;
  // Window thread: stopped while its worker was still inside the analysis, and not yet
  // joined.
  bool letGo = false;

 private:
  static int WorkerMain(void* self);
  void PostFinished();
  // Hands the changes made since the last notice to the window thread, where
  // apply(form, run number, changes) runs. Once the run is interrupted only the final
  // notice goes, without changes.
  template <typename Apply>
  void Post(Apply apply, bool final = false);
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
  // Held while the stop hook runs and while a notice is posted, so that no notice
  // follows an Interrupt.
  std::mutex stopLock;
  std::function<void()> stop;  // under stopLock

  // The holder of the run's thread; declared last so that it is released first.
  orvak::portable::TPortableThread workerThread{true};
};
