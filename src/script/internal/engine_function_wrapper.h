// Our natives in place of the engine's own built-ins (the string searches, the bounded
// built-ins): each is made with the engine function's name and arity and defined with
// the same attributes (writable, configurable, not enumerable), and keeps the engine's
// function in its first reserved slot, so that a page sees the built-in it expects and
// the wrapper can hand any call on to it.
#pragma once

#include <jsapi.h>
#include <jsfriendapi.h>

#include <cstddef>

// The reserved slot that holds the engine's own function; later slots are the caller's.
constexpr size_t kEngineFunctionSlot = 0;

// Replaces holder[name], when it is a function, by native. engineFunction gets the
// engine's function and wrapper ours; wrapper stays null when there was nothing to
// replace. False when the engine failed.
bool JsWrapEngineFunction(JSContext* cx, JS::HandleObject holder, const char* name,
                          JSNative native, JS::MutableHandleValue engineFunction,
                          JS::MutableHandleObject wrapper);

// Calls the engine's function of the wrapper being called, with this thisv and
// arguments, into the call's result.
bool JsCallEngineFunction(JSContext* cx, const JS::CallArgs& args, JS::HandleValue thisv,
                          const JS::HandleValueArray& callArgs);
// The same with the call's own this and arguments.
bool JsCallEngineFunction(JSContext* cx, const JS::CallArgs& args);
