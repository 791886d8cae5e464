// Small helpers over the engine's interface, used by the context's set-up and by every
// emulated browser object. None opens a bracket: they run inside their caller's, on
// the engine's thread. C strings are UTF-8. Failures are reported only through the
// result; none raises a script error of its own.
#pragma once

#include <jsapi.h>

#include "js_engine.h"

// Attribute sets of the Define helpers: read-only gives enumerable + read-only +
// permanent, writable gives enumerable + permanent.
constexpr unsigned kJsAttrsReadOnly = JSPROP_ENUMERATE | JSPROP_READONLY | JSPROP_PERMANENT;
constexpr unsigned kJsAttrsWritable = JSPROP_ENUMERATE | JSPROP_PERMANENT;

// The hooks record of the realm that cx runs in, or null (no record: a context
// whose global set-up failed or has not finished).
TJSHooks* JsGetHooks(JSContext* cx);
// What a native returns: true without hooks record, else whether it is running.
bool JsContextRunning(JSContext* cx);

// Reports under the rules every native follows: only when a record with the hook
// exists. text / url may be null.
void JsReportCall(JSContext* cx, const char* callName, const char* text);
void JsReportNewUrl(JSContext* cx, const char* url, const char* callName);
void JsReportWrite(JSContext* cx, const char* text, const char* callName);

// A new string value copied from UTF-8 text (null text gives the empty string).
// Undefined when the string cannot be made.
JS::Value JsStringValue(JSContext* cx, const char* text);
// The value as UTF-8 text; null for undefined or when the conversion fails (and then
// no exception is left pending). null converts to "null".
JS::UniqueChars JsValueToCString(JSContext* cx, JS::HandleValue v);
// Same as std::string; false for undefined or failure.
bool JsValueToString(JSContext* cx, JS::HandleValue v, std::string& out);

JSObject* JsGetObjectProperty(JSContext* cx, JS::HandleObject obj, const char* name);
// Object / value at a dotted path ("window.location") from the current global.
JSObject* JsResolveObject(JSContext* cx, const char* path);
// vp gets the value; false (and vp null) when it is missing, undefined or null.
bool JsResolveValue(JSContext* cx, const char* path, JS::MutableHandleValue vp);

// Runs code at once with obj as scope, as the script "[ExecScript]" from line 1.
// Compilation and run errors go to the context's error report and are cleared. The
// result is false only when the run was ended for good (Stop, time or memory
// budget); a native then returns false too so that the calling script ends.
// Inside the code obj's members come first and this is obj; what the code declares
// with var and function lands on the global, whatever obj is, and its strictness is
// its own.
bool JsExecScript(JSContext* cx, JS::HandleObject obj, const char* code);
// The same for a value handed to a native as code: a function object is called with
// obj as this, anything else runs as the text it converts to.
bool JsExecCode(JSContext* cx, JS::HandleObject obj, JS::HandleValue code);

// All arguments' string forms joined without separator; null when there are none or
// the first cannot be converted (a later failure gives what was joined so far).
JS::UniqueChars JsJoinArgs(JSContext* cx, const JS::CallArgs& args);

bool JsDefineValue(JSContext* cx, JS::HandleObject obj, const char* name, JS::HandleValue v,
                   bool readOnly);
bool JsDefineString(JSContext* cx, JS::HandleObject obj, const char* name, const char* text,
                    bool readOnly);
bool JsDefineInt(JSContext* cx, JS::HandleObject obj, const char* name, int32_t n, bool readOnly);
bool JsDefineBool(JSContext* cx, JS::HandleObject obj, const char* name, bool value, bool readOnly);
// A new empty array defined as the property; null when none could be made.
JSObject* JsDefineArray(JSContext* cx, JS::HandleObject obj, const char* name, bool readOnly);
// A new child object of the class, defined enumerable + read-only (not permanent).
JSObject* JsDefineObject(JSContext* cx, JS::HandleObject obj, const char* name,
                         const JSClass* clasp);
// Stores v at index length of the array. Note the order: value before array.
bool JsArrayPushValue(JSContext* cx, JS::HandleValue v, JS::HandleObject array);
bool JsArrayPushString(JSContext* cx, JS::HandleObject array, const char* text);
