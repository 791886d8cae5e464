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
// Past the budget, the run is marked, which ends it at its next interrupt check, and
// from then on every recursion check of the engine on its thread fails until the run
// ends (run_memory.cpp says why). A zeroed block (calloc: the contents of array
// buffers) of kRefusableZeroedBytes or more fails there and then; any other block
// fails once the run would hold more than its budget plus kCeilingBytes: the engine
// reports such a failure as out of memory (string contents, buffers, the results of
// the Intl built-ins), so that no single call takes the run far past its budget.
// Never refused: operator new (code of ours expects it to succeed), any block taken
// while the engine collects garbage on the thread (EnterCollection), where some
// failures end the process, and the blocks of the engine's pattern parser and
// compiler, which also end it (LearnUnrefusable); the failing recursion checks stop
// those two at their next check past the budget.
// Under a sanitizer the sanitizer's allocator owns malloc: nothing is counted there
// (Counting() is false) and the run's budget falls back on the resident size.
//
// Refusing blocks relies on how the engine allocates, which its API does not promise:
// that SpiderMonkey 102.15 takes a zeroed block of 64 KiB or more only where it reports
// a failure as the script's out of memory (array buffer contents), and that the places
// where it cannot survive a failure are those listed above. Like the engine internals
// (engine_internals.h), the reliance is pinned to the version it was checked on: built
// against another, no block is refused, every one only marks the run, and a single
// call past the budget runs to its end before the run ends. The tests of single calls
// past the budget (RunControl.SingleCallPastTheMemoryBudget..., RunControlDeathTest)
// check it on the pinned version.
#pragma once

#include <js-config.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

struct JSContext;

namespace run_memory {

#if MOZJS_MAJOR_VERSION == 102 && MOZJS_MINOR_VERSION == 15
inline constexpr bool kRefusalsPinned = true;
#else
inline constexpr bool kRefusalsPinned = false;
#endif

// Zeroed blocks smaller than this past the limit only mark the run (see above); off the
// pinned engine version, none is refused.
constexpr size_t kRefusableZeroedBytes = kRefusalsPinned ? size_t(64) << 10 : SIZE_MAX;
// The largest alignment a block taken inside a run may ask (memalign and its kin,
// aligned operator new); a larger one is refused there.
constexpr size_t kMaxRunAlignment = size_t(64) << 10;
// How far past the limit a run may go in other blocks before they are refused: room
// for what the engine takes between the allocation that passed the limit and the end
// of the run, some of which it cannot survive failing (the tables of its store
// buffer, say). Off the pinned engine version, no such block is refused.
constexpr size_t kCeilingBytes = size_t(32) << 20;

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
// nothing is counted; a run without one is held by its engine heap's limit and the
// resident size alone). Closing it, when the run ends, makes the blocks of the run
// still alive count for nobody but the process.
uint32_t OpenAccount();
void CloseAccount(uint32_t account);
// The bytes the blocks charged to an open account hold now (0 once it is closed).
size_t AccountBytes(uint32_t account);
// For tests: brings every account not open now to within generationsLeft closings of
// the last generation its slot may have (a slot past it is never opened again).
void AgeFreeAccountsForTesting(uint32_t generationsLeft);

// Runs work, which compiles regular expressions on the calling thread: every place
// of the program that asks for a block meanwhile is one whose blocks are never
// refused from then on (the engine's pattern compiler ends the process when one of
// its allocations fails). Once per process, before the first run.
void LearnUnrefusable(void (*work)(void*), void* data);
// How many such places were learned.
size_t UnrefusableSites();

// Around a garbage collection of the engine on the calling thread (nested ones
// counted): no allocation is refused meanwhile.
void EnterCollection();
void LeaveCollection();

// Arms (or, with nullptr, disarms) the calling thread's limit. The limit object must
// outlive its arming.
void SetThreadLimit(TThreadLimit* limit);
TThreadLimit* ThreadLimit();

}  // namespace run_memory
