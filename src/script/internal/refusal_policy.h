// Which blocks a run past its memory budget is refused (run_memory.h counts them).
//
// Past the budget, every allocation of the run's thread marks the run, which ends at
// its next interrupt check; a block is refused there and then only where the engine is
// known to turn the refusal into the script's out of memory (safe_sites.h): a zeroed
// block of kRefusableZeroedBytes or more past the budget (an array buffer's contents),
// any other block past the budget plus kCeilingBytes (string contents and buffers,
// Intl results). Never refused: a block taken at a place not known safe, whatever its
// size (the engine aborts on a failed allocation in many places: its collector, its
// regular-expression interpreter and compiler among them), operator new (code of ours
// expects it to succeed; our natives check the run's account before growing a
// page-sized text instead), and any block taken while the engine collects garbage on
// the thread. Such blocks are counted all the same.
//
// Refusing relies on how the engine allocates, which its API does not promise: like
// the engine internals (engine_internals.h), it is pinned to the version it was
// checked on; built against another, no block is refused and every one only marks the
// run.
#pragma once

#include <js-config.h>

#include <cstddef>
#include <cstdint>

namespace run_memory {

#if MOZJS_MAJOR_VERSION == 102 && MOZJS_MINOR_VERSION == 15
inline constexpr bool kRefusalsPinned = true;
#else
inline constexpr bool kRefusalsPinned = false;
#endif

// Zeroed blocks smaller than this past the limit only mark the run; off the pinned
// engine version, none is refused.
constexpr size_t kRefusableZeroedBytes = kRefusalsPinned ? size_t(64) << 10 : SIZE_MAX;
// How far past the limit a run may go in other blocks before those at safe places are
// refused: room for what the engine takes between the allocation that passed the
// limit and the end of the run.
constexpr size_t kCeilingBytes = size_t(32) << 20;

enum class TBlockKind {
  kNew,     // operator new
  kPlain,   // malloc, realloc, memalign and their kin
  kZeroed,  // calloc
};

// Whether a block of blockBytes, taken at site, that would bring the run to hold
// afterBytes where its limit is limitBytes (afterBytes > limitBytes) is refused.
bool RefusePastLimit(size_t afterBytes, size_t limitBytes, size_t blockBytes, TBlockKind kind,
                     const void* site);

// Around a garbage collection of the engine on the calling thread (nested ones
// counted): no allocation is refused meanwhile.
void EnterCollection();
void LeaveCollection();
bool Collecting();

}  // namespace run_memory
