/*
 * Runs a ThreadFunc on a new pthread with a fixed stack size and lets the holder end it by calling
 * the stop hook and then joining. Start hands the new thread a malloc'd StartRecord that carries
 * the function, the argument and a process-wide id. ThreadProc copies these out, frees the record
 * and stores the id in a thread_local before it calls the function. Terminate acts only on a kept
 * handle, so a detached thread is never joined.
 */
#include "portable_thread.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace orvak {
namespace portable {

namespace {

// Shared by every holder; the atomic increment keeps two concurrent Starts from drawing the same
// id until the counter wraps.
std::atomic<uint32_t> lastThreadId{0};
thread_local uint32_t currentThreadId = 0;

struct StartRecord {
  ThreadStartContext context;
  uint32_t id;
};

}  // namespace

TPortableThread::TPortableThread(bool keepHandle) : keepHandle(keepHandle) {}

TPortableThread::~TPortableThread() {
  if (keepHandle) Terminate();
}

void TPortableThread::SetStopHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> guard(hookLock);
  stopHook = std::move(hook);
}

uint32_t TPortableThread::CurrentThreadId() { return currentThreadId; }

void* TPortableThread::ThreadProc(void* context) {
  auto* record = static_cast<StartRecord*>(context);
  ThreadFunc fn = record->context.fn;
  void* arg = record->context.arg;
  currentThreadId = record->id;
  // The new thread frees the record because Start may already have returned; after this line only
  // the local copies are used.
  std::free(record);
  int result = fn(arg);
  return reinterpret_cast<void*>(static_cast<intptr_t>(result));
}

int TPortableThread::Start(ThreadFunc fn, void* arg) {
  auto* record = static_cast<StartRecord*>(std::malloc(sizeof(StartRecord)));
  if (record == nullptr) return kThreadNotStarted;
  // Called only after the allocation succeeded, so a failed malloc leaves a thread that is still
  // held running and untouched.
  Terminate();
  record->context.owner = this;
  record->context.fn = fn;
  record->context.arg = arg;
  uint32_t id = ++lastThreadId;
  // After 2^32 starts the counter wraps to 0, and one more increment gives 1.
  if (id == 0) id = ++lastThreadId;  // 0 means "no thread"
  record->id = id;

  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    std::free(record);
    return kThreadNotStarted;
  }
  pthread_attr_setstacksize(&attributes, kThreadStackBytes);
  int failed = pthread_create(&thread, &attributes, &TPortableThread::ThreadProc, record);
  pthread_attr_destroy(&attributes);
  if (failed != 0) {
    std::free(record);
    return kThreadNotStarted;
  }
  threadId = id;
  if (!keepHandle) {
    // The thread runs on by itself; the holder can no longer end it.
    pthread_detach(thread);
    return kThreadStarted;
  }
  handle = &thread;
  return kThreadStarted;
}

int TPortableThread::Terminate() {
  if (handle == nullptr) return 0;
  // The hook is copied under the lock and called after the lock is released, so a hook that calls
  // SetStopHook does not block on hookLock.
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> guard(hookLock);
    hook = stopHook;
  }
  if (hook) hook();
  void* result = nullptr;
  if (pthread_join(thread, &result) == 0) {
    // The int result travels through the void* as an intptr_t; if the join fails, exitCode keeps
    // its earlier value.
    exitCode = static_cast<int>(reinterpret_cast<intptr_t>(result));
  }
  handle = nullptr;
  threadId = 0;
  return 0;
}

}  // namespace portable
}  // namespace orvak
