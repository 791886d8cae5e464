// Installs the bounds of builtin_bounds.h in a new global.
#pragma once

#include <jsapi.h>

#include <cstddef>

// Wraps the bounded built-ins of the global's realm and makes the engine refuse code
// strings past the bound; ordinary calls go to the engine's own functions unchanged,
// with the same conversions, order and errors. Gives the global; null on failure.
JSObject* InitBuiltinBounds(JSContext* cx, JS::HandleObject global);

// For our natives that compile code handed to them (UTF-8, length bytes): true when it
// is within the bound; else reports the engine's out-of-memory and gives false.
bool JsCodeWithinBounds(JSContext* cx, size_t length);
