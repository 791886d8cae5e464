// The emulated browser objects that the global set-up of every script context
// installs, in order.
#pragma once

#include <jsapi.h>

#include <span>

// Installs one emulated object (or class) on the global object; null on failure.
using TJsObjectInit = JSObject* (*)(JSContext* cx, JS::HandleObject global);

// The installers in the order TJSContext::InitGlobal calls them; the window's own
// members come last, so that its eval replaces the standard one.
std::span<const TJsObjectInit> EmulatedObjectInits();
