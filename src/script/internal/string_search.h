// String.prototype's searches of a string in a string.
#pragma once

#include <jsapi.h>

#include <cstddef>
#include <cstdint>

// The engine compares the pattern at every place of the text (indexOf, lastIndexOf,
// includes, split, replace, replaceAll): a long pattern in a long text costs their
// product, and a replacement that repeats the match or the text around it builds a
// result far longer than the text, minutes inside one call that neither the run's
// budget nor Stop can end. InitStringSearch puts our own natives for those six on
// String.prototype. They take the standard's steps themselves, reading, converting
// and calling exactly what the engine's functions would, in the same order, and
// search linearly, checking the run's bounds as they search and build their results.
// Only a call on null or undefined goes to the engine's own function, for its error.
// Gives String.prototype; null on failure.
JSObject* InitStringSearch(JSContext* cx, JS::HandleObject global);

// A search hashes (linear time) when its pattern has at least minPattern characters and
// the text's length times the pattern's passes maxProduct; below that it compares at
// each place. For tests, which lower both to have every search hash; process-wide.
void SetStringSearchLimits(size_t minPattern, uint64_t maxProduct);

// For tests and comparisons: every call goes to the engine's own function untouched, as
// in a bare engine. Process-wide.
void SetStringSearchPassThrough(bool on);
