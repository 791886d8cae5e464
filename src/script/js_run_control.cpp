#include "js_run_control.h"

#include <malloc.h>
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

// What a run has added to the process: glibc's count of bytes malloc hands out, and the
// resident size. The first sees memory freed again but nothing that a replacement
// allocator (ASan, jemalloc, tcmalloc) hands out, for which glibc's count stands still;
// the second holds under any allocator and sees the engine's mapped heap too.
struct TMemoryMark {
  size_t malloced = 0;
  size_t resident = 0;
};

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// glibc's count walks every free chunk under the arena's lock: on a heap a page has
// fragmented it takes milliseconds, and the engine thread waits for the lock on each
// malloc meanwhile. The count is taken again only after twenty times its own cost (at
// least a watchdog round), so it never takes more than a twentieth of the time; in
// between the last count stands. The resident size, cheap and read every time, still
// sees a run that grows the process quickly.
class TMallocCount {
 public:
  size_t Now() {
    int64_t start = NowNs();
    if (start < nextNs.load()) return bytes.load();
    struct mallinfo2 mi = mallinfo2();
    size_t count = mi.uordblks + mi.hblkhd;
    int64_t end = NowNs();
    bytes = count;
    nextNs = end + std::max<int64_t>(kMinIntervalNs, (end - start) * 20);
    return count;
  }

 private:
  static constexpr int64_t kMinIntervalNs = 10'000'000;
  std::atomic<size_t> bytes{0};
  std::atomic<int64_t> nextNs{0};
};

TMemoryMark MemoryNow() {
  static TMallocCount mallocCount;
  return {mallocCount.Now(), ResidentBytes()};
}

size_t GrowthSince(const TMemoryMark& base, const TMemoryMark& now) {
  size_t malloced = now.malloced > base.malloced ? now.malloced - base.malloced : 0;
  size_t resident = now.resident > base.resident ? now.resident - base.resident : 0;
  return std::max(malloced, resident);
}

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

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      bool watching = false;
      bool haveInUse = false;
      TMemoryMark inUse;
      int64_t now = NowNs();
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
        if (budget != 0 && !c->memoryExceeded) {
          if (!haveInUse) {
            inUse = MemoryNow();
            haveInUse = true;
          }
          TMemoryMark base{c->mallocBaseline, c->residentBaseline};
          if (GrowthSince(base, inUse) > budget) {
            c->memoryExceeded = true;
            end = true;
          }
        }
        if (end && c->cx) JS_RequestInterruptCallback(c->cx);
      }
      if (watching)
        cv.wait_for(lock, std::chrono::milliseconds(10));
      else
        cv.wait(lock);
    }
  }

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<TJSRunControl*> engines;
  bool started = false;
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
  return rt && rt->running && rt->running->control->endReason != TJSRunEnd::Completed;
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
  c.deadlineNs = budgetMs > 0 ? NowNs() + budgetMs * 1000000 : 0;
  size_t memory = c.memoryBudget;
  TMemoryMark base = memory ? MemoryNow() : TMemoryMark{};
  c.mallocBaseline = base.malloced;
  c.residentBaseline = base.resident;
  c.runMemoryBudget = memory;
  c.active = true;
  if (budgetMs > 0 || memory) TheWatchdog().Wake();
  // Stopped before it began: the first page code it enters ends at once.
  if (c.stopRequested && rt->cx) JS_RequestInterruptCallback(rt->cx);
}

TJSRunScope::~TJSRunScope() {
  rt->jobs.Restore(std::move(outerJobs));
  if (--c.depth == 0) {
    c.active = false;
    c.deadlineNs = 0;
    JS_SetGCParameter(rt->cx, JSGC_MAX_BYTES, rt->heapLimit);
  }
  rt->running = previous;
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
