// Which blocks past a run's budget are refused (refusal_policy.h). Called by the
// program's malloc only for a block that takes a run past its limit, so it must not
// allocate, lock or touch anything that is not ready before main.
#include "refusal_policy.h"

#include "safe_sites.h"

namespace {

// Collections of the engine in progress on this thread (it may nest a minor one in a
// major one).
__attribute__((tls_model("initial-exec"))) constinit thread_local int collecting = 0;

// The size of the block this thread was refused last, until its next block past the
// limit: when an allocation at a safe place fails, the engine collects and asks once
// more for the same block, from one place of its own that every failure shares
// (JSRuntime::onOutOfMemory); that retry is refused as its first request was.
__attribute__((tls_model("initial-exec"))) constinit thread_local size_t retryBytes = 0;

bool Refuse(size_t afterBytes, size_t limitBytes, size_t blockBytes, run_memory::TBlockKind kind,
            const void* site) {
  using run_memory::TBlockKind;
  if (kind == TBlockKind::kZeroed && blockBytes >= run_memory::kRefusableZeroedBytes)
    return safe_sites::Known(site);
  size_t ceiling = 0;
  if (__builtin_add_overflow(limitBytes, run_memory::kCeilingBytes, &ceiling)) return false;
  return afterBytes > ceiling && safe_sites::Known(site);
}

}  // namespace

namespace run_memory {

bool RefusePastLimit(size_t afterBytes, size_t limitBytes, size_t blockBytes, TBlockKind kind,
                     const void* site) {
  if (!kRefusalsPinned || kind == TBlockKind::kNew || collecting > 0) return false;
  // The retry comes from a place no learning reaches, so it is told by its size; a
  // block of that size at a place known to be fatal is never taken for it.
  const bool retry = retryBytes != 0 && blockBytes == retryBytes && !safe_sites::Excluded(site);
  const bool refuse = retry || Refuse(afterBytes, limitBytes, blockBytes, kind, site);
  retryBytes = refuse && !retry ? blockBytes : 0;
  return refuse;
}

void EnterCollection() { ++collecting; }
void LeaveCollection() {
  if (collecting > 0) --collecting;
}
bool Collecting() { return collecting > 0; }

}  // namespace run_memory
