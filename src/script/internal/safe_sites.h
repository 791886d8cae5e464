// The places of the engine where a failed allocation is known to end only the script:
// each is the return address of one call to malloc or its kin, and the engine turns a
// failure there into the script's out-of-memory error, which ends the run and leaves
// the process as it was. The engine's library has no symbols to name these places by,
// so they are learnt once per process (LearnEngineSites), before the first run:
//
// - a place that took a block of kLearntBytes or more while the engine made the
//   contents of strings, string buffers, Intl results or array buffers is a candidate;
// - a place that took any block while the engine compiled or ran a regular expression
//   or collected garbage is excluded, whatever else it serves: those are where the
//   engine ends the process when an allocation fails.
//
// A place is safe when it is a candidate and was never excluded; every other place,
// and every place the learning never reached, is not known safe, and no block taken
// there is ever refused (refusal_policy.h).
#pragma once

#include <cstddef>

struct JSContext;

namespace safe_sites {

// Blocks at least this large tell a candidate: the contents the learning makes are this
// large, and little else the engine takes meanwhile is.
constexpr size_t kLearntBytes = size_t(64) << 10;

// Called by the program's malloc for every block it hands out: notes site while this
// thread learns (otherwise one thread-local read). Must not allocate.
void Note(const void* site, size_t bytes, bool collecting);

// Whether the engine is known to survive a failure of a block taken at site.
bool Known(const void* site);

// Whether site was seen serving the engine's regular expressions or its collector,
// where a failure ends the process.
bool Excluded(const void* site);

// How many places are known safe, and how many were excluded.
size_t KnownCount();
size_t ExcludedCount();

// Runs work on the calling thread, noting the places it allocates at: as candidates
// (blocks of kLearntBytes or more, outside collections), or as excluded (every block).
void LearnCandidates(void (*work)(void*), void* data);
void LearnExcluded(void (*work)(void*), void* data);

// For tests: every place that takes a block of kLearntBytes or more in work becomes
// known safe, wherever it is.
void LearnKnownForTesting(void (*work)(void*), void* data);

// Learns the engine's places on cx's thread, once per process (later calls return at
// once); nothing is learnt, and nothing refused, under a sanitizer.
void LearnEngineSites(JSContext* cx);

}  // namespace safe_sites
