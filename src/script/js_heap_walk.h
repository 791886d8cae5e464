// Heap walk: visits every garbage-collected thing reachable from a value, each once,
// and hands it to a HeapThingCallback with its kind. Nothing is allocated in the
// script heap during the walk (no garbage collection runs), and strings are not
// flattened: a callback reads a string thing with JsHeapStringUnits.
#pragma once

#include <jsapi.h>

#include <cstdint>
#include <string>

#include "js_engine.h"

// Kind numbers handed to the callback. Things of the engine's other kinds (shapes,
// scripts, symbols, ...) are reported as kHeapKindEngine + the engine's trace kind.
constexpr uint32_t kHeapKindObject = 0;
constexpr uint32_t kHeapKindDouble = 1;  // a valid kind name; no thing carries it
constexpr uint32_t kHeapKindString = 2;
constexpr uint32_t kHeapKindEngine = 0x100;

// The walk. start: an object, string, symbol or big integer value is walked from
// that thing; any other value gives false (TJSEngine::WalkHeap also takes null: every
// context's global object of the engine). kindName: null, "all", "object",
// "double", "string", "namespace", "qname" or "xml" (it does not filter what is
// reported); anything else gives false. False also when the callback stopped the
// walk. The callback must not call into the engine other than through
// JsHeapStringUnits / JsHeapStringLength.
bool TraceHeap(JSContext* cx, JS::HandleValue start, const char* kindName,
               HeapThingCallback callback, void* data);

// The UTF-16 units of a string thing (kind kHeapKindString), read without changing
// the string (a rope is read through its pieces). False when thing is null.
bool JsHeapStringUnits(JSContext* cx, void* thing, std::u16string& out);
// True when, during the walk running on this thread, thing was read by
// JsHeapStringUnits as a piece of a longer string: its units are a substring of
// units already handed out, which a search of the longer string has already seen.
bool JsHeapStringCovered(void* thing);
size_t JsHeapStringLength(void* thing);

// True when thing is a flat string stored one byte a unit: every unit is below 0x100,
// known without reading it.
bool JsHeapStringIsNarrow(void* thing);
