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
// ends (run_memory.cpp says why). Which blocks are refused as well is the refusal
// policy's to say (refusal_policy.h): only those taken where the engine is known to
// survive the failure (safe_sites.h). Every other block is counted and handed out.
// Under a sanitizer the sanitizer's allocator owns malloc: nothing is counted there
// (Counting() is false) and the run's budget falls back on the resident size.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "refusal_policy.h"

struct JSContext;

namespace run_memory {

// The largest alignment a block taken inside a run may ask (memalign and its kin,
// aligned operator new); a larger one is refused there.
constexpr size_t kMaxRunAlignment = size_t(64) << 10;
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

// Whether adding bytes to what the calling thread's run holds would take it past its
// budget plus kCeilingBytes: the program's own natives ask before they grow a
// page-sized text, and end the call as out of memory when it would (false when the
// thread runs nothing, or nothing is counted).
bool PastCeiling(size_t bytes);

// Arms (or, with nullptr, disarms) the calling thread's limit. The limit object must
// outlive its arming.
void SetThreadLimit(TThreadLimit* limit);
TThreadLimit* ThreadLimit();

}  // namespace run_memory
