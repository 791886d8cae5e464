// Small pieces that the natives of the emulated objects share: finding the object a
// native was called on and reporting a call with one of its arguments.
#pragma once

#include <jsapi.h>

#include "js_value_utils.h"

// True when a call report would reach anyone (a hooks record with OnCall).
inline bool JsCallIsHooked(JSContext* cx) {
  TJSHooks* hooks = JsGetHooks(cx);
  return hooks && hooks->OnCall;
}

// The object a native was called on. A plain call (this undefined or null) gives the
// global object, a primitive this its wrapper object; null only when boxing fails.
inline JSObject* JsNativeThis(JSContext* cx, const JS::CallArgs& args) {
  JS::RootedObject thisObj(cx);
  if (!args.computeThis(cx, &thisObj)) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  return thisObj;
}

// The object a window or document native acts on: an object this as it is, any other
// this (a plain call, a primitive) the global. These natives keep their state in the
// object, which a boxed primitive made for the call would lose; JsNativeThis is for
// natives that only read through their this.
inline JSObject* JsNativeThisOrGlobal(JSContext* cx, const JS::CallArgs& args) {
  if (args.thisv().isObject()) return &args.thisv().toObject();
  return JS::CurrentGlobalOrNull(cx);
}

// Runs argument index (code text, or a function) at once with the native's object as
// scope, so that inside it the object's own members come first; declarations go to the
// global. False only when the run has been ended for good.
inline bool JsRunArgument(JSContext* cx, const JS::CallArgs& args, unsigned index) {
  JS::RootedObject scope(cx, JsNativeThisOrGlobal(cx, args));
  if (!scope) return true;
  return JsExecCode(cx, scope, args.get(index));
}

// Reports callName with the text of argument index (no text when index < 0). The
// argument is converted only when the report reaches someone; undefined or a failed
// conversion gives no text.
inline void JsReportCallWithArg(JSContext* cx, const JS::CallArgs& args, const char* callName,
                                int index) {
  if (!JsCallIsHooked(cx)) return;
  if (index < 0) {
    JsReportCall(cx, callName, "");
    return;
  }
  JS::UniqueChars text = JsValueToCString(cx, args.get(index));
  JsReportCall(cx, callName, text.get());
}

// A native that only reports CallName (with argument ArgIndex, as above) and returns
// undefined.
template <const char* CallName, int ArgIndex = -1>
bool JsReportingNative(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JsReportCallWithArg(cx, args, CallName, ArgIndex);
  args.rval().setUndefined();
  return JsContextRunning(cx);
}
