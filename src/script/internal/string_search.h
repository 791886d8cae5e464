// String.prototype's searches of a string in a string.
#pragma once

#include <jsapi.h>

#include <cstddef>
#include <cstdint>

// The engine compares the pattern at every place of the text (indexOf, lastIndexOf,
// includes, split, replace, replaceAll): a long pattern in a long text costs their
// product, minutes to hours inside one call that neither the run's budget nor Stop can
// end. InitStringSearch wraps those six on String.prototype: ordinary calls go to the
// engine's own functions unchanged, and a call whose text and pattern are long is
// answered by a linear search of ours that checks the run's bounds as it goes. Either
// way the page sees the same results, conversions and errors. Gives String.prototype;
// null on failure.
JSObject* InitStringSearch(JSContext* cx, JS::HandleObject global);

// A call takes our search when its pattern has at least minPattern characters and the
// text's length times the pattern's passes maxProduct. For tests, which lower both to
// compare the two searches on small texts; process-wide. A maxProduct of UINT64_MAX
// sends every call to the engine's own function untouched.
void SetStringSearchLimits(size_t minPattern, uint64_t maxProduct);
