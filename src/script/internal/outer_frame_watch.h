// Where the page's own script stood when an error left it, at any depth of the stack.
//
// The stack an exception captures holds its innermost frames only (128 of them), so an
// error thrown deeper does not show the line of the script's own frame that led there.
// A debugger of the engine (one per thread, in a compartment of its own, never seen by
// pages) watches every exception unwinding through the outermost frame of a page's run
// and keeps that frame's line. The engine tells no debugger of "too much recursion"
// or out of memory: for those the captured stack is all there is.
#pragma once

#include <jsapi.h>

#include <cstdint>

// Makes the page global one whose outermost frames are watched. False when the
// debugger could not be set up (then OuterFrameLine stays -1 for that page's runs).
bool WatchOuterFrames(JSContext* cx, JS::HandleObject pageGlobal);
// Before a page global goes away.
void UnwatchOuterFrames(JSContext* cx, JS::HandleObject pageGlobal);
// Forgets the line kept; each run starts with none.
void ResetOuterFrameLine();
// The line (from 1) the outermost frame of the run stood at when the latest exception
// unwound through it; -1 when none has since the last reset.
int32_t OuterFrameLine();
// An object of the debugger's own compartment: a page's debuggers are reachable from
// its global, and the walk of a page's heap must not take the watch for the page's.
bool IsOuterFrameWatchObject(JSObject* obj);
// Drops the thread's debugger; before the thread's JSContext is destroyed.
void DropOuterFrameWatch(JSContext* cx);
