// The memory a script run may add to the process, held at allocation time.
//
// The program replaces malloc and its kin (run_memory.cpp) with thin wrappers of
// glibc's own allocator that keep an exact count of the bytes in use. A thread that
// runs page code carries a limit: an allocation of its that would bring the count past
// the limit fails there and then, and the engine reports it as running out of memory,
// instead of a single call growing the process by gigabytes before the next interrupt
// check sees it.
//
// Only sizable allocations are refused: the engine cannot handle a failed small
// allocation everywhere (some paths end the process instead), and C++ code of ours
// expects operator new to succeed, so small blocks and operator new past the limit only
// mark the run as over its budget, which ends it at the next interrupt check. Small
// blocks are refused too once they would overrun the limit by a margin, because many
// small blocks in a single call would otherwise grow without bound.
//
// Under a sanitizer the sanitizer's allocator owns malloc: nothing is counted there
// (Counting() is false) and the run's budget falls back on the resident size.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct JSContext;

namespace run_memory {

// Allocations smaller than this past the limit only mark the run (see above).
constexpr size_t kRefusableBytes = size_t(64) << 10;

struct TThreadLimit {
  // The count of bytes in use above which this thread's allocations fail.
  size_t limit = 0;
  // Small allocations fail only beyond limit + margin.
  size_t margin = 0;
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
