// The emulated browser window: the class of every script context's global object,
// its property and function tables.
#pragma once

#include <jsapi.h>

// The class of the global object (a global class with the table slots).
const JSClass* WindowClass();

// Puts the window's members on the global object; returns it, or null on failure.
JSObject* InitWindow(JSContext* cx, JS::HandleObject global);
