// The emulated location and history objects of every script context's window.
//
// location remembers the document's URL and host (stored by ordinary assignments to
// href and host) and reports every navigation attempt of a script: assigning href,
// assign() and replace() log the call and hand the URL over as a new URL to follow.
// history only logs its calls.
#pragma once

#include <jsapi.h>

// The host that location answers while no host has been stored; href then answers
// "http://" followed by it.
inline constexpr char kLocationDefaultHost[] = "www.example.com";

// Makes the global's location object with its properties and functions, and the
// window's location accessor that answers it; null on failure.
JSObject* InitLocation(JSContext* cx, JS::HandleObject global);
// What assigning url to the window's or the document's location does: an ordinary
// assignment to the location object's href, whose setter reports the navigation.
// False when that assignment failed (an exception, or the run was ended).
bool JsLocationNavigate(JSContext* cx, JS::HandleObject location, JS::HandleValue url);
// Makes the global's history object; null on failure.
JSObject* InitHistory(JSContext* cx, JS::HandleObject global);
