#include "js_run_control.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <vector>

namespace {

// Resident bytes of the process, which every allocator's memory shows in.
size_t ResidentBytes() {
  static const long pageSize = sysconf(_SC_PAGESIZE);
  std::ifstream statm("/proc/self/statm");
  size_t total = 0, resident = 0;
  if (!(statm >> total >> resident)) return 0;
  return resident * size_t(pageSize > 0 ? pageSize : 4096);
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What a run has added to the process is the larger of two figures: the bytes its own
// blocks hold (its account, kept by the program's own malloc, run_memory.h, which also
// marks the run at the allocation that crosses the budget), and its share of the
// resident size's growth since it began, which holds under any allocator (the
// sanitizers') and sees the engine's mapped heap too. While another run goes on (a
// stopped run still finishing, the next page's run on another thread), the first figure
// alone counts where malloc is counted: the resident size then also holds the other
// run's engine heap, which no count of ours sees and which is not this run's (each
// engine heap has a limit of its own). Under a sanitizer the share stays the only
// figure, whatever else runs.
//
// The resident size is the whole process's: other threads (a run that was let go and
// finishes on its own thread, the next page's run, our own steps) grow and shrink it
// meanwhile. A run's share is the resident growth less what malloc came to hold for
// everything but this run over the same time (the process's count less the run's
// account); what is left is the run's own blocks, any engine's mapped heap (each bounded
// by its engine's heap limit) and the allocator's slack. The counts are read twice, just
// before and just after the resident size: the wrappers count a block in before its
// pages can be touched and out only after glibc has had it back, so the larger of the
// two readings never leaves out what the resident size holds for others (the smaller is
// taken for the baseline). Under a sanitizer nothing is counted and the whole growth is
// the run's.
size_t Growth(size_t base, size_t now) { return now > base ? now - base : 0; }

size_t ResidentShare(size_t residentBase, size_t resident, size_t othersBase, size_t others) {
  return Growth(Growth(othersBase, others), Growth(residentBase, resident));
}

// Room for page code's recursion below where a run starts: a few thousand frames of
// natives calling page code (the browsers the pages were written for gave about
// that), whatever the thread's own stack, which the nested analysis of frames needs.
// Page code calling page code alone is held by the engine's own frame limit.
constexpr size_t kPageStackBytes = size_t(4) << 20;

class Watchdog {
 public:
  void Add(TJSRunControl* c) {
    std::lock_guard<std::mutex> lock(mutex);
    engines.push_back(c);
    if (!started) {
      started = true;
      std::thread([this] { Loop(); }).detach();
    }
  }
  void Remove(TJSRunControl* c) {
    std::lock_guard<std::mutex> lock(mutex);
    engines.erase(std::remove(engines.begin(), engines.end(), c), engines.end());
  }
  void Wake() {
    std::lock_guard<std::mutex> lock(mutex);
    cv.notify_all();
  }
  // A run armed at nowNs: wakes the watchdog only when it is not going its rounds. The
  // watchdog stops its rounds only after clearing polling and then finding no recent
  // run, so one of the two always sees the other (both sequentially consistent).
  void Armed(int64_t nowNs) {
    lastArmNs = nowNs;
    if (!polling) Wake();
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      bool watching = false;
      int64_t now = NowNs();
      bool wantResident = false;
      for (TJSRunControl* c : engines) {
        c->heldRead = c->active && c->runMemoryBudget != 0 && !c->memoryExceeded;
        if (!c->heldRead) continue;
        c->heldBefore = run_memory::AccountBytes(c->account);
        wantResident = true;
      }
      const size_t inUseBefore = run_memory::InUse();
      const size_t resident = wantResident ? ResidentBytes() : 0;
      for (TJSRunControl* c : engines)
        if (c->heldRead) c->heldAfter = run_memory::AccountBytes(c->account);
      const size_t inUseAfter = run_memory::InUse();
      // The resident size also holds the engine heaps of other runs going on at the same
      // time (a stopped run still finishing, say), which no count of ours sees: while
      // another run goes on, a run is held by its own count alone (its engine heap has a
      // limit of its own). Under a sanitizer nothing is counted, and the resident size
      // stays the only measure.
      size_t runsGoingOn = 0;
      for (TJSRunControl* c : engines)
        if (c->active) ++runsGoingOn;
      const bool residentIsOwn = runsGoingOn <= 1 || !run_memory::Counting();
      for (TJSRunControl* c : engines) {
        if (!c->active) continue;
        int64_t deadline = c->deadlineNs;
        size_t budget = c->runMemoryBudget;
        // A run already ended may enter page code again before it returns (a step of
        // ours going on after a call failed, a second setter): it is interrupted
        // again on every round until it returns.
        bool ended = c->stopRequested || c->timeExceeded || c->memoryExceeded;
        if (deadline == 0 && budget == 0 && !ended) continue;
        watching = true;
        bool end = ended;
        if (deadline != 0 && now >= deadline && !c->timeExceeded) {
          c->timeExceeded = true;
          end = true;
        }
        if (budget != 0 && !c->memoryExceeded && c->heldRead) {
          const size_t othersBefore = Growth(c->heldBefore, inUseBefore);
          const size_t othersAfter = Growth(c->heldAfter, inUseAfter);
          if (c->residentPending.exchange(false)) {
            c->residentBaseline = resident;
            c->othersBaseline = std::min(othersBefore, othersAfter);
          }
          size_t growth =
              residentIsOwn
                  ? std::max(c->heldAfter,
                             ResidentShare(c->residentBaseline, resident, c->othersBaseline,
                                           std::max(othersBefore, othersAfter)))
                  : c->heldAfter;
          if (growth > budget) {
            c->memoryExceeded = true;
            end = true;
          }
        }
        if (end && c->cx) JS_RequestInterruptCallback(c->cx);
      }
      // Runs come in bursts (one per registered element, for instance) and most end
      // at once: the watchdog keeps its rounds going for a while after a run began, so
      // that such runs need not wake it, and sleeps until woken once they stop coming.
      if (!watching) {
        polling = false;
        watching = now - lastArmNs.load() < kPollAfterArmNs;
      }
      if (watching) {
        polling = true;
        cv.wait_for(lock, std::chrono::milliseconds(10));
      } else {
        cv.wait(lock);
      }
    }
  }

  static constexpr int64_t kPollAfterArmNs = 500'000'000;

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<TJSRunControl*> engines;
  bool started = false;
  std::atomic<bool> polling{false};
  std::atomic<int64_t> lastArmNs{0};
};

// Never destroyed: its thread may outlive every static object at exit.
Watchdog& TheWatchdog() {
  static Watchdog* watchdog = new Watchdog;
  return *watchdog;
}

}  // namespace

void WatchRuns(TJSRunControl* control) { TheWatchdog().Add(control); }

void UnwatchRuns(TJSRunControl* control) { TheWatchdog().Remove(control); }

void WakeWatchdog() { TheWatchdog().Wake(); }

bool TJSInterruptCallback(JSContext* cx) {
  auto* rt = static_cast<TJSThreadRuntime*>(JS_GetContextPrivate(cx));
  TJSEngine* engine = rt ? rt->running : nullptr;
  if (!engine) return true;
  TJSRunControl& c = *engine->control;
  if (c.stopRequested)
    c.endReason = TJSRunEnd::Stopped;
  else if (c.timeExceeded)
    c.endReason = TJSRunEnd::TimedOut;
  else if (c.memoryExceeded)
    c.endReason = TJSRunEnd::OutOfMemory;
  else
    return true;
  return false;  // ends the script; no exception, so no script can catch it
}

bool JsRunEnded(JSContext* cx) {
  auto* rt = cx ? static_cast<TJSThreadRuntime*>(JS_GetContextPrivate(cx)) : nullptr;
  if (!rt || !rt->running) return false;
  TJSRunControl& c = *rt->running->control;
  // An allocation past the budget ends the run as soon as a native of ours sees it,
  // even when the failed call's error was caught or reported and passed over.
  if (c.endReason == TJSRunEnd::Completed && c.memoryExceeded && c.active)
    c.endReason = TJSRunEnd::OutOfMemory;
  return c.endReason != TJSRunEnd::Completed;
}

bool JsRunOverBudget(JSContext* cx) {
  auto* rt = cx ? static_cast<TJSThreadRuntime*>(JS_GetContextPrivate(cx)) : nullptr;
  if (!rt || !rt->running) return false;
  const TJSRunControl& c = *rt->running->control;
  return c.active && (c.memoryExceeded || c.endReason == TJSRunEnd::OutOfMemory);
}

bool JsRunGoesOn(JSContext* cx) {
  auto* rt = cx ? static_cast<TJSThreadRuntime*>(JS_GetContextPrivate(cx)) : nullptr;
  if (!rt || !rt->running) return true;
  TJSRunControl& c = *rt->running->control;
  if (c.endReason != TJSRunEnd::Completed) return false;
  if (c.stopRequested) {
    c.endReason = TJSRunEnd::Stopped;
  } else if (c.timeExceeded || (c.deadlineNs != 0 && NowNs() >= c.deadlineNs)) {
    c.timeExceeded = true;
    c.endReason = TJSRunEnd::TimedOut;
  } else if (c.memoryExceeded) {
    c.endReason = TJSRunEnd::OutOfMemory;
  }
  return c.endReason == TJSRunEnd::Completed;
}

TJSRunScope::TJSRunScope(TJSEngine* engine)
    : rt(engine->runtime.get()), c(*engine->control), previous(rt->running) {
  rt->running = engine;
  // Jobs queued outside every run belong to none and are dropped.
  if (previous)
    outerJobs = rt->jobs.TakeAll();
  else
    rt->jobs.Clear();
  if (c.depth++ > 0) return;
  // This run's share of the engine heap: its engine's limit above what the heap
  // holds now, within the heap's own limit.
  uint64_t held = JS_GetGCParameter(rt->cx, JSGC_BYTES);
  JS_SetGCParameter(rt->cx, JSGC_MAX_BYTES,
                    uint32_t(std::min<uint64_t>(held + engine->maxbytes, rt->heapLimit)));
  c.endReason = TJSRunEnd::Completed;
  c.timeExceeded = false;
  c.memoryExceeded = false;
  int64_t budgetMs = c.timeBudgetMs;
  int64_t now = NowNs();
  c.deadlineNs = budgetMs > 0 ? now + budgetMs * 1000000 : 0;
  size_t memory = c.memoryBudget;
  if (memory) {
    // Where malloc is counted, the allocation that crosses the budget marks the run;
    // the resident size, a backstop there, is read by the watchdog on its next round.
    // Elsewhere it is all there is, and the baseline must be exact.
    if (run_memory::Counting()) {
      uint32_t account = run_memory::OpenAccount();
      c.account = account;
      c.residentPending = true;
      c.allocationLimit.account = account;
      c.allocationLimit.limit = memory;
      c.allocationLimit.exceeded = &c.memoryExceeded;
      c.allocationLimit.cx = rt->cx;
      previousLimit = run_memory::ThreadLimit();
      run_memory::SetThreadLimit(&c.allocationLimit);
    } else {
      c.residentPending = false;
      c.othersBaseline = 0;
      c.residentBaseline = ResidentBytes();
    }
  }
  c.runMemoryBudget = memory;
  c.active = true;
  if (rt->stackTop) {
    char here;
    uintptr_t used = rt->stackTop - reinterpret_cast<uintptr_t>(&here);
    JS_SetNativeStackQuota(rt->cx, std::min<size_t>(rt->stackQuota, used + kPageStackBytes));
  }
  if (budgetMs > 0 || memory) TheWatchdog().Armed(now);
  // Stopped before it began: the first page code it enters ends at once.
  if (c.stopRequested && rt->cx) JS_RequestInterruptCallback(rt->cx);
}

TJSRunScope::~TJSRunScope() {
  rt->jobs.Restore(std::move(outerJobs));
  if (--c.depth == 0) {
    const bool pastBudget = PastBudget();
    c.active = false;
    c.deadlineNs = 0;
    if (c.runMemoryBudget && run_memory::Counting()) {
      run_memory::SetThreadLimit(previousLimit);
      run_memory::CloseAccount(c.account.exchange(0));
    }
    JS_SetGCParameter(rt->cx, JSGC_MAX_BYTES, rt->heapLimit);
    // Also where the run's memory budget set the limit aside (run_memory.cpp).
    JS_SetNativeStackQuota(rt->cx, rt->stackQuota);
    // Left to the engine's own triggers, the garbage of a run that filled its budget
    // (its flattened ropes, the temporaries of the call that passed it) stays resident
    // while the next run grows beside it.
    if (pastBudget) CollectFinishedWork(rt->cx);
  }
  rt->running = previous;
}

void CollectFinishedWork(JSContext* cx) {
  if (!cx || JS::RuntimeHeapIsBusy()) return;
  JS::PrepareForFullGC(cx);
  JS::NonIncrementalGC(cx, JS::GCOptions::Normal, JS::GCReason::API);
}

bool TJSRunScope::RunPromiseJobs(JSContext* cx) {
  TJSJobQueue& queue = rt->jobs;
  while (!queue.empty() && c.endReason == TJSRunEnd::Completed) {
    if (c.stopRequested) {
      c.endReason = TJSRunEnd::Stopped;
      break;
    }
    JS::RootedObject job(cx, queue.TakeFirst());
    JSAutoRealm inRealm(cx, job);
    JS::RootedValue result(cx);
    if (!JS::Call(cx, JS::UndefinedHandleValue, job, JS::HandleValueArray::empty(), &result))
      JS_ClearPendingException(cx);
  }
  queue.Clear();
  return c.endReason == TJSRunEnd::Completed;
}

// ---------------------------------------------------------------------------
// The engine's side of run control

void TJSEngine::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(control->cxMutex);
    control->stopRequested = true;
    if (control->cx) JS_RequestInterruptCallback(control->cx);
  }
  TheWatchdog().Wake();
}

void TJSEngine::ClearStop() { control->stopRequested = false; }

bool TJSEngine::IsStopRequested() const { return control->stopRequested; }

void TJSEngine::SetRunBudget(std::chrono::milliseconds time, size_t memoryBytes) {
  control->timeBudgetMs = time.count() > 0 ? int64_t(time.count()) : 0;
  control->memoryBudget = memoryBytes;
}
