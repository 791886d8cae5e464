// The Image constructor of every script context's window. Nothing is loaded: each
// assignment to an image's src is reported as "image.src", and a src that starts with
// "res://" (any letter case) makes the image call its own onerror at once, as an
// image that fails to load would.
#pragma once

#include <jsapi.h>

// Registers the class "Image" on the global object (the global's Image constructor);
// returns the class prototype, or null on failure.
JSObject* InitImageClass(JSContext* cx, JS::HandleObject global);

const JSClass* ImageClass();
