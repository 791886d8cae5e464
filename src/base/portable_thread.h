// Holder of one native thread that runs one function with one argument.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <mutex>

namespace orvak {
namespace portable {

// The function a holder runs; its result becomes the thread's exit code.
typedef int (*ThreadFunc)(void* arg);

// Every thread a holder starts gets this much stack: the analysis nests fetches and
// script runs on the worker's stack.
constexpr size_t kThreadStackBytes = 0x2000000;  // 32 MiB

// Results of TPortableThread::Start. Unlike the HTTP client's steps (http_client.h),
// success is 0 here.
enum TThreadStartResult : int {
  kThreadStarted = 0,
  kThreadNotStarted = 1,  // no thread was made; the holder is idle
};

class TPortableThread;

// Made by Start and handed to the new thread, which frees it.
struct ThreadStartContext {
  TPortableThread* owner;
  ThreadFunc fn;
  void* arg;
};

// There is no safe way to kill a thread from outside on this platform, so "ending
// a thread at once" is cooperative: Terminate calls the stop hook that the owner
// installed (it must make the function return soon, from any thread), then waits
// for the thread to finish. Once Terminate returns, the function has returned and
// does nothing more.
class TPortableThread {
 public:
  explicit TPortableThread(bool keepHandle);
  // With keepHandle set, ends a thread that is still running (see Terminate).
  ~TPortableThread();
  TPortableThread(const TPortableThread&) = delete;
  TPortableThread& operator=(const TPortableThread&) = delete;

  // kThreadStarted or kThreadNotStarted. A thread still held is ended first.
  int Start(ThreadFunc fn, void* arg);
  // Ends the held thread: calls the stop hook, then joins. Always 0.
  int Terminate();

  // Called by Terminate while the thread may still run. May be set before or
  // after Start; it stays installed for later threads.
  void SetStopHook(std::function<void()> hook);

  // The exit code of the last thread this holder joined; 0 before any.
  int GetExitCode() const { return exitCode; }
  // The id that Start gave the running thread, as seen from inside it; 0 on a
  // thread that no holder started.
  static uint32_t CurrentThreadId();

  bool keepHandle;
  // The held thread; null when none.
  pthread_t* handle = nullptr;
  // Process-wide number of the thread, given at creation; 0 when none.
  uint32_t threadId = 0;

 private:
  static void* ThreadProc(void* context);

  pthread_t thread{};
  int exitCode = 0;
  std::mutex hookLock;
  std::function<void()> stopHook;
};

}  // namespace portable
}  // namespace orvak
