// The memory a script run may add to the process, held at allocation time.
//
// The program replaces malloc and its kin (run_memory.cpp) with thin wrappers of
// glibc's own allocator that keep an exact count of the bytes in use. A thread that
// runs page code carries a limit: an allocation of its that would bring the count past
// the limit fails there and then, and the engine reports it as running out of memory,
// instead of a single call growing the process by gigabytes before the next interrupt
// check sees it.
//
// Only allocations whose failure the engine is known to handle are refused. The engine
// ends the whole process when an allocation fails inside one of its regions that cannot
// recover (the regular-expression compiler's arrays, for one), so a refusal there would
// let a page take every result of the session down with it. Zeroed blocks (calloc: the
// contents of array buffers) of kRefusableZeroedBytes or more are refused; other blocks
// only when one alone is at least half the run's budget (a string or buffer of that
// size; no compile of a pattern the parser takes in allocates one). Everything else past
// the limit, and operator new (code of ours expects it to succeed), only marks the run
// as over its budget, which ends it at the next interrupt check: a single call can then
// overrun the budget by less than half of it.
//
// Under a sanitizer the sanitizer's allocator owns malloc: nothing is counted there
// (Counting() is false) and the run's budget falls back on the resident size.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct JSContext;

namespace run_memory {

// Zeroed blocks smaller than this past the limit only mark the run (see above).
constexpr size_t kRefusableZeroedBytes = size_t(64) << 10;

struct TThreadLimit {
  // The count of bytes in use above which this thread's allocations fail.
  size_t limit = 0;
  // Blocks other than zeroed ones fail past the limit only from this size on.
  size_t refusableBytes = 0;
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

// Arms (or, with nullptr, disarms) the calling thread's limit. The limit object must
// outlive its arming.
void SetThreadLimit(TThreadLimit* limit);
TThreadLimit* ThreadLimit();

}  // namespace run_memory
