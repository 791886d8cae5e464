// Run control of the script engine (js_run_control.cpp): Stop and the time and memory
// budget of one outermost run, enforced by one process-wide watchdog thread that
// interrupts the runs that overstep; the promise jobs a run queues; and the runtime
// that the engines made on one thread share.
#pragma once

#include <js/Promise.h>
#include <jsapi.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "js_engine.h"
#include "run_memory.h"

// Promise jobs. The sandbox has no event loop: the jobs a run queues belong to that run.
// A script run runs them when it ends, inside its budget (TJSContext::ExecuteScript);
// whatever is left when a run ends, however it ends, is dropped then. A run nested in
// another sets the outer run's jobs aside and gives them back when it ends, so that no
// job outlives its run, runs under another run's budget or pins the realm it belongs to.

class TJSJobQueue : public JS::JobQueue {
 public:
  // A run that keeps queueing without ever ending is stopped by its budget; this only
  // keeps the queue itself from growing without bound meanwhile.
  static constexpr size_t kMaxJobs = 1u << 20;

  JSObject* getIncumbentGlobal(JSContext* cx) override { return JS::CurrentGlobalOrNull(cx); }
  bool enqueuePromiseJob(JSContext* cx, JS::HandleObject, JS::HandleObject job, JS::HandleObject,
                         JS::HandleObject) override {
    if (jobs.size() >= kMaxJobs) {
      JS_ReportOutOfMemory(cx);
      return false;
    }
    jobs.push_back(std::make_unique<JS::PersistentRootedObject>(cx, job));
    return true;
  }
  // Jobs run only at the end of a run, under its budget; nothing else drains them.
  void runJobs(JSContext*) override {}
  bool empty() const override { return jobs.empty(); }

  JSObject* TakeFirst() {
    JSObject* job = jobs.front()->get();
    jobs.pop_front();
    return job;
  }
  void Clear() { jobs.clear(); }

  using TJobs = std::deque<std::unique_ptr<JS::PersistentRootedObject>>;
  // The jobs queued so far, leaving the queue empty; Restore puts them back in place of
  // whatever the queue holds then.
  TJobs TakeAll() {
    TJobs taken = std::move(jobs);
    jobs.clear();
    return taken;
  }
  void Restore(TJobs&& saved) { jobs = std::move(saved); }

 protected:
  class TSaved : public SavedJobQueue {
   public:
    explicit TSaved(TJSJobQueue* queue) : queue(queue), jobs(std::move(queue->jobs)) {
      queue->jobs.clear();
    }
    ~TSaved() override { queue->jobs = std::move(jobs); }

   private:
    TJSJobQueue* queue;
    std::deque<std::unique_ptr<JS::PersistentRootedObject>> jobs;
  };
  js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext*) override {
    return js::UniquePtr<SavedJobQueue>(js_new<TSaved>(this));
  }

 private:
  std::deque<std::unique_ptr<JS::PersistentRootedObject>> jobs;
};

// ---------------------------------------------------------------------------
// One JSContext per thread, shared by the engines made on that thread.

struct TJSThreadRuntime {
  JSContext* cx = nullptr;
  std::thread::id owner;
  // The engine whose script runs now on this thread (interrupts are meant for it).
  TJSEngine* running = nullptr;
  TJSJobQueue jobs;
  // The engine heap's limit between runs; a run gets a share of it (TJSRunScope).
  uint32_t heapLimit = 0;
  // The thread's stack: where it begins (0: unknown) and how much of it the engine may
  // use between runs; a run gets a browser-like share below where it starts.
  uintptr_t stackTop = 0;
  size_t stackQuota = 0;

  ~TJSThreadRuntime();
};

// ---------------------------------------------------------------------------
// Run control: Stop, and the time and memory budget of one run, enforced by one
// process-wide watchdog thread that interrupts the runs that overstep.

struct TJSRunControl {
  std::mutex cxMutex;  // guards cx against RequestStop during destruction
  JSContext* cx = nullptr;
  std::thread::id owner;
  std::atomic<bool> stopRequested{false};
  std::atomic<int64_t> timeBudgetMs{0};
  std::atomic<size_t> memoryBudget{TJSEngine::kDefaultRunMemoryBudget};
  // The outermost run in progress, as the watchdog sees it.
  std::atomic<bool> active{false};
  std::atomic<int64_t> deadlineNs{0};
  std::atomic<size_t> runMemoryBudget{0};
  // The run's account of the blocks it holds (run_memory.h; 0: none).
  std::atomic<uint32_t> account{0};
  // The resident size, and what malloc held for everything but this run, when the run
  // began (the watchdog's resident check).
  std::atomic<size_t> residentBaseline{0};
  std::atomic<size_t> othersBaseline{0};
  // The resident size at the run's start is yet to be read (by the watchdog, so that a
  // run that ends at once costs no read).
  std::atomic<bool> residentPending{false};
  // The engine thread's allocations during the run are charged to the account, and
  // mark the run past the budget (run_memory.h).
  run_memory::TThreadLimit allocationLimit;
  // Watchdog only: the account read before and after the round's resident size.
  bool heldRead = false;
  size_t heldBefore = 0, heldAfter = 0;
  std::atomic<bool> timeExceeded{false};
  std::atomic<bool> memoryExceeded{false};
  // Engine thread only.
  int depth = 0;
  TJSRunEnd endReason = TJSRunEnd::Completed;
};

// The runtime's interrupt callback: ends the running engine's script once Stop or a
// budget has ended its run.
bool TJSInterruptCallback(JSContext* cx);

// The watchdog looks at the runs of every engine between WatchRuns and UnwatchRuns;
// WakeWatchdog makes it look at once (a run armed, a Stop requested).
void WatchRuns(TJSRunControl* control);
void UnwatchRuns(TJSRunControl* control);
void WakeWatchdog();

// A full collection, not incremental, of the runtime's heap: what a run past its budget
// left is no part of the runs after it.
void CollectFinishedWork(JSContext* cx);

// Marks one run of an engine on its thread; the outermost one arms the budget. The
// promise jobs queued while it lasts are its own (see TJSJobQueue).
class TJSRunScope {
 public:
  explicit TJSRunScope(TJSEngine* engine);
  ~TJSRunScope();
  TJSRunScope(const TJSRunScope&) = delete;
  TJSRunScope& operator=(const TJSRunScope&) = delete;
  TJSRunEnd EndReason() const { return c.endReason; }
  bool Outermost() const { return c.depth == 1; }
  // The run went past its memory budget (its account or its resident share), or ended
  // as out of memory.
  bool PastBudget() const { return c.memoryExceeded || c.endReason == TJSRunEnd::OutOfMemory; }

  // Runs the promise jobs this run has queued and those they queue, as a browser does
  // when a script ends, inside this run's budget and Stop; then drops what is left. A
  // job's error ends that job only. False when the budget or Stop ended the jobs.
  bool RunPromiseJobs(JSContext* cx);

 private:
  TJSThreadRuntime* rt;
  TJSRunControl& c;
  TJSEngine* previous;
  run_memory::TThreadLimit* previousLimit = nullptr;
  // The enclosing run's jobs, set aside while this run lasts.
  TJSJobQueue::TJobs outerJobs;
};
