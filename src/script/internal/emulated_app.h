// The reader application object (app) that scripts of PDF documents probe, and the
// ActiveXObject / ActiveObject constructors, which never make an object.
#pragma once

#include <jsapi.h>

// Makes the global's app object with its properties and functions; null on failure.
JSObject* InitApp(JSContext* cx, JS::HandleObject global);
// Registers the ActiveXObject and ActiveObject classes on the global; returns the
// prototype of ActiveObject, or null on failure.
JSObject* InitActiveX(JSContext* cx, JS::HandleObject global);
