// The emulated navigator (an Internet Explorer 6 on Windows, with its plug-in and
// MIME type lists) and screen objects of every script context's window. Both give
// fixed answers and report nothing through the context's hooks.
#pragma once

#include <jsapi.h>

// Makes the global's navigator object with its properties, functions and the
// plugins and mimeTypes arrays; null when the object or its tables cannot be made.
JSObject* InitNavigator(JSContext* cx, JS::HandleObject global);
// Makes the global's screen object (1024 x 768, 32 bits); null on failure.
JSObject* InitScreen(JSContext* cx, JS::HandleObject global);

// Fill navigator.plugins and navigator.mimeTypes: one entry object per row, both at
// the next index and as the array's named property. InitNavigator calls them.
void InitPlugins(JSContext* cx, JS::HandleObject plugins);
void InitMimeTypes(JSContext* cx, JS::HandleObject mimeTypes);
