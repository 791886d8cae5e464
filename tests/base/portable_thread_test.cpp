/*
 * Tests drive TPortableThread through its life: Start runs a Worker function on a new thread, the
 * stop hook given to SetStopHook is what lets a looping function leave, and Terminate or the
 * destructor end and reap the thread. Worker shares atomics between the test and the thread, so
 * the test can wait for the function to begin or finish and can compare the id seen inside the
 * thread with holder.threadId. Cases cover joining on destruction, exit codes, a holder built with
 * false that lets its thread run on detached, restarting a busy holder, and the stack size.
 */
#include "portable_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

using orvak::portable::TPortableThread;

namespace {

// A function that runs until asked to stop, like the analysis worker does.
struct Worker {
  // Set by the thread once the function is running; WaitStarted polls it.
  std::atomic<bool> started{false};
  // Only the tests' stop hooks set this, and Run loops until they do.
  std::atomic<bool> stop{false};
  // Lets a test wait until RunToEnd has gone through its whole body.
  std::atomic<bool> reachedEnd{false};
  std::atomic<int> stepsAfterStop{0};
  // The id from CurrentThreadId, taken inside the thread and checked against holder.threadId.
  std::atomic<uint32_t> seenId{0};
  // Written before Start and returned by the function, so GetExitCode can be compared with it.
  int result = 0;

  // Polls stop every millisecond, so it returns only after a stop hook has run.
  static int Run(void* arg) {
    auto* self = static_cast<Worker*>(arg);
    self->seenId = TPortableThread::CurrentThreadId();
    self->started = true;
    while (!self->stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return self->result;
  }
  static int RunToEnd(void* arg) {
    auto* self = static_cast<Worker*>(arg);
    self->seenId = TPortableThread::CurrentThreadId();
    self->started = true;
    self->reachedEnd = true;
    return self->result;
  }
  void WaitStarted() {
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

}  // namespace

TEST(PortableThread, DeletingAHolderStopsItsRunningFunctionAndJoins) {
  Worker w;
  {
    TPortableThread holder(true);
    // Without this hook nothing would ever set w.stop, and Run would not return.
    holder.SetStopHook([&] { w.stop = true; });
    ASSERT_EQ(holder.Start(&Worker::Run, &w), orvak::portable::kThreadStarted);
    EXPECT_NE(holder.handle, nullptr);
    EXPECT_NE(holder.threadId, 0u);
    w.WaitStarted();
    // WaitStarted has to come first, because seenId is written just before started.
    EXPECT_EQ(w.seenId.load(), holder.threadId);
  }
  // The destructor has joined: the function returned and touches w no more.
  EXPECT_TRUE(w.stop);
}

TEST(PortableThread, TerminateAfterTheFunctionReturnedOnlyReapsIt) {
  Worker w;
  w.result = 42;
  TPortableThread holder(true);
  int hookCalls = 0;
  holder.SetStopHook([&] { ++hookCalls; });
  ASSERT_EQ(holder.Start(&Worker::RunToEnd, &w), orvak::portable::kThreadStarted);
  while (!w.reachedEnd) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The function has already returned, so Terminate only reaps it: it returns 0, the exit code is
  // 42, and the handle and id are cleared.
  EXPECT_EQ(holder.Terminate(), 0);
  EXPECT_EQ(holder.GetExitCode(), 42);
  EXPECT_EQ(holder.handle, nullptr);
  EXPECT_EQ(holder.threadId, 0u);
  // Idle now: a second Terminate changes nothing and calls no hook.
  int before = hookCalls;
  EXPECT_EQ(holder.Terminate(), 0);
  EXPECT_EQ(hookCalls, before);
}

TEST(PortableThread, ExitCodeIsTheFunctionsResult) {
  // Zero, a negative value and a large value each come back unchanged as the exit code.
  for (int value : {0, 1, -7, 123456}) {
    Worker w;
    w.result = value;
    TPortableThread holder(true);
    ASSERT_EQ(holder.Start(&Worker::RunToEnd, &w), orvak::portable::kThreadStarted);
    holder.Terminate();
    EXPECT_EQ(holder.GetExitCode(), value);
  }
}

TEST(PortableThread, WithoutKeepHandleTheThreadRunsOnByItself) {
  static Worker w;  // outlives the detached thread
  w.stop = false;
  std::atomic<int> hookCalls{0};
  uint32_t id = 0;
  {
    TPortableThread holder(false);
    holder.SetStopHook([&] { ++hookCalls; });
    ASSERT_EQ(holder.Start(&Worker::Run, &w), orvak::portable::kThreadStarted);
    // With false, Start keeps no handle but still records a nonzero id, and Terminate returns 0
    // without calling the hook.
    EXPECT_EQ(holder.handle, nullptr);
    EXPECT_NE(holder.threadId, 0u);
    id = holder.threadId;
    EXPECT_EQ(holder.Terminate(), 0);
  }
  EXPECT_EQ(hookCalls.load(), 0);
  w.WaitStarted();
  EXPECT_EQ(w.seenId.load(), id);
  // Ends Run's loop so the detached thread finishes on its own.
  w.stop = true;  // let it finish by itself
}

TEST(PortableThread, SecondStartEndsTheFirstThreadBeforeTheNewOneRuns) {
  Worker first, second;
  TPortableThread holder(true);
  Worker* current = &first;
  // Reads current when called, so after the switch below the same hook stops the second worker.
  holder.SetStopHook([&] { current->stop = true; });
  ASSERT_EQ(holder.Start(&Worker::Run, &first), orvak::portable::kThreadStarted);
  uint32_t firstId = holder.threadId;
  first.WaitStarted();
  // Start on a busy holder calls the hook, which stops first, before the second thread begins.
  ASSERT_EQ(holder.Start(&Worker::Run, &second), orvak::portable::kThreadStarted);
  // By the time Start returned, the first function had returned.
  EXPECT_TRUE(first.stop);
  EXPECT_FALSE(second.stop);
  EXPECT_NE(holder.threadId, firstId);
  current = &second;
  holder.Terminate();
  EXPECT_TRUE(second.stop);
}

TEST(PortableThread, IdleHolderTerminatesToZero) {
  TPortableThread holder(true);
  EXPECT_EQ(holder.Terminate(), 0);
  EXPECT_EQ(holder.handle, nullptr);
  EXPECT_EQ(holder.threadId, 0u);
}

TEST(PortableThread, ThreadGetsTheLargeStack) {
  struct Probe {
    static int Run(void* arg) {
      pthread_attr_t attributes;
      size_t size = 0;
      // pthread_getattr_np is a GNU extension; if it fails, size stays 0 and the check below
      // fails.
      if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
      }
      *static_cast<size_t*>(arg) = size;
      return 0;
    }
  };
  size_t size = 0;
  TPortableThread holder(true);
  ASSERT_EQ(holder.Start(&Probe::Run, &size), orvak::portable::kThreadStarted);
  // Terminate waits for Probe to return, so size is written before it is read.
  holder.Terminate();
  EXPECT_GE(size, orvak::portable::kThreadStackBytes);
}
