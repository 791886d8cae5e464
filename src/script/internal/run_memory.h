// The memory a script run may add to the process, held at allocation time.
//
// The program replaces malloc and its kin (run_memory.cpp) with thin wrappers of
// glibc's own allocator that keep an exact count of the bytes in use, process-wide and
// per run. A run that has a memory budget opens an account, and the thread that runs
// its page code carries a limit naming it: each block that thread takes while the run
// goes on is charged to the account, and credited back when it is freed, on whatever
// thread (the engine frees on its collector's helper threads). Another thread's
// allocations, or those of an earlier run that still finishes on its own thread, are
// no part of this run's count.
//
// Past the budget, the run is marked, which ends it at its next interrupt check; the
// allocation itself fails only when it is a zeroed block (calloc: the contents of array
// buffers) of kRefusableZeroedBytes or more, whose failure the engine reports as out of
// memory wherever it takes one. Nothing else is refused: the engine ends the whole
// process when an allocation fails inside one of its regions that cannot recover (its
// regular-expression parser and compiler take plain blocks of any size, growing with
// the pattern), and which region asks cannot be told from here. A single engine call
// can so overrun the budget by the plain blocks it takes before it returns; operator
// new (code of ours expects it to succeed) is never refused either.
//
// Under a sanitizer the sanitizer's allocator owns malloc: nothing is counted there
// (Counting() is false) and the run's budget falls back on the resident size.
//
// Refusing a zeroed block relies on how the engine allocates, which its API does not
// promise: that SpiderMonkey 102.15 takes a zeroed block of 64 KiB or more only where
// it reports a failure as the script's out of memory (array buffer contents), never in
// a region that ends the process on a failure. Like the engine internals
// (engine_internals.h), the reliance is pinned to the version it was checked on: built
// against another, no zeroed block is refused, every one only marks the run, and a
// single call past the budget runs to its end before the run ends. The tests of single
// calls past the budget (RunControl.SingleCallPastTheMemoryBudget...) and of large
// patterns (RunControlDeathTest) check it on the pinned version.
#pragma once

#include <js-config.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

struct JSContext;

namespace run_memory {

#if MOZJS_MAJOR_VERSION == 102 && MOZJS_MINOR_VERSION == 15
inline constexpr bool kZeroedRefusalPinned = true;
#else
inline constexpr bool kZeroedRefusalPinned = false;
#endif

// Zeroed blocks smaller than this past the limit only mark the run (see above); off the
// pinned engine version, none is refused.
constexpr size_t kRefusableZeroedBytes = kZeroedRefusalPinned ? size_t(64) << 10 : SIZE_MAX;

struct TThreadLimit {
  // The run's account (OpenAccount), charged with this thread's blocks; 0: none, and
  // nothing is held at allocation time.
  uint32_t account = 0;
  // The bytes the account may hold.
  size_t limit = 0;
  // Set when an allocation of this thread went past the limit, refused or not; the
  // first time, the script running in cx is asked to end at its next interrupt check,
  // so that a script that catches the failure cannot go on spending.
  std::atomic<bool>* exceeded = nullptr;
  JSContext* cx = nullptr;
};

// True when this process counts its allocations (no sanitizer allocator).
bool Counting();

// Bytes that malloc and its kin have handed out and not had back, process-wide.
size_t InUse();

// A new account holding nothing, for one run (0 when 1023 runs already hold one, or
// nothing is counted; a run without one is held by its engine heap's limit alone). Closing it, when the run ends, makes the blocks of the run still
// alive count for nobody but the process.
uint32_t OpenAccount();
void CloseAccount(uint32_t account);
// The bytes the blocks charged to an open account hold now (0 once it is closed).
size_t AccountBytes(uint32_t account);

// Arms (or, with nullptr, disarms) the calling thread's limit. The limit object must
// outlive its arming.
void SetThreadLimit(TThreadLimit* limit);
TThreadLimit* ThreadLimit();

}  // namespace run_memory
