#include "emulated_location.h"

#include <js/Conversions.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <jsfriendapi.h>

#include <string>

#include "emulated_native_helpers.h"
#include "js_class_table.h"
#include "js_value_utils.h"

namespace {

const JSClass locationClass = JsPlainClass("location", kJsTableSlots);

const JSClass historyClass = JsPlainClass("history");

enum LocationProp {
  kHash = 1,
  kHost = 2,
  kHostname = 3,
  kHref = 4,
  kPathname = 5,
  kPort = 6,
  kProtocol = 7,
  kSearch = 8,
};

// The stored value of a row, or a new string with the fallback text when nothing
// (or undefined or null) is stored.
void AnswerStoredOr(JSContext* cx, JS::HandleObject obj, int tinyId, const char* fallback,
                    JS::MutableHandleValue vp) {
  JS::RootedValue stored(cx);
  if (JsGetStoredValue(cx, obj, tinyId, &stored) && !stored.isNullOrUndefined()) {
    vp.set(stored);
    return;
  }
  JS_ClearPendingException(cx);
  vp.set(JsStringValue(cx, fallback));
}

const std::string& DefaultHref() {
  static const std::string href = std::string("http://") + kLocationDefaultHost;
  return href;
}

bool LocationGetProperty(JSContext* cx, JS::HandleObject obj, int tinyId,
                         JS::MutableHandleValue vp) {
  switch (tinyId) {
    case kHash:
    case kHost:
      AnswerStoredOr(cx, obj, kHost, kLocationDefaultHost, vp);
      break;
    case kHref:
      AnswerStoredOr(cx, obj, kHref, DefaultHref().c_str(), vp);
      break;
    default:
      break;  // the stored value
  }
  return JsContextRunning(cx);
}

bool IsLocation(const JS::Value& v) {
  return v.isObject() && JS::GetClass(&v.toObject()) == &locationClass;
}

bool LocationSetProperty(JSContext* cx, JS::HandleObject, int tinyId, JS::MutableHandleValue vp) {
  if (tinyId == kHost || tinyId == kHref) {
    const bool location = IsLocation(vp);
    JS::UniqueChars text = JsValueToCString(cx, vp);
    // A location given as a value is its URL, as a browser reads it (location =
    // location reloads); kept as an object, the next conversion of href would convert
    // the location through its own href again.
    if (location) vp.set(text ? JsStringValue(cx, text.get()) : JS::UndefinedValue());
    if (text) {
      if (tinyId == kHost) {
        JsReportCall(cx, "location.host", text.get());
      } else {
        JsReportCall(cx, "location.href", text.get());
        JsReportNewUrl(cx, text.get(), "location.href");
      }
    }
  }
  // The value itself is kept as assigned: the next read of host or href answers it.
  return JsContextRunning(cx);
}

const TJsClassSpec locationSpec = {&locationClass, LocationGetProperty, LocationSetProperty};

// Permanent, as a browser's location members are: a page that could delete or redefine
// href would silence every navigation that goes through it (location = url included).
constexpr unsigned kReadOnly = JSPROP_ENUMERATE | JSPROP_READONLY | JSPROP_PERMANENT;
constexpr unsigned kWritable = JSPROP_ENUMERATE | JSPROP_PERMANENT;
const TJsPropertyRow locationProps[] = {
    {"hash", kHash, kReadOnly},         {"host", kHost, kWritable},
    {"hostname", kHostname, kReadOnly}, {"href", kHref, kWritable},
    {"pathname", kPathname, kReadOnly}, {"port", kPort, kReadOnly},
    {"protocol", kProtocol, kReadOnly}, {"search", kSearch, kReadOnly},
};

// Logs the call, then navigates by assigning the first argument to this.href, so
// that on the location object the href setter reports the URL.
template <const char* CallName>
bool LocationNavigate(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JsReportCallWithArg(cx, args, CallName, 0);
  args.rval().setUndefined();
  JS::RootedObject self(cx, JsNativeThis(cx, args));
  if (self) {
    JS::RootedValue url(cx, args.get(0));
    if (!JS_SetProperty(cx, self, "href", url)) JS_ClearPendingException(cx);
  }
  return JsContextRunning(cx);
}

// A browser's location converts to its href: toString gives it, and valueOf gives the
// location itself, so that adding it to a text reaches toString too.
bool LocationToString(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (!IsLocation(args.thisv())) {
    JS_ReportErrorASCII(cx, "Illegal invocation");
    return false;
  }
  JS::RootedObject self(cx, &args.thisv().toObject());
  JS::RootedValue href(cx);
  if (!JS_GetProperty(cx, self, "href", &href)) return false;
  // A location stored by a path that bypassed the setter would convert through here
  // without end.
  if (IsLocation(href)) href = JsStringValue(cx, DefaultHref().c_str());
  JS::RootedString text(cx, JS::ToString(cx, href));
  if (!text) return false;
  args.rval().setString(text);
  return JsContextRunning(cx);
}

bool LocationValueOf(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject self(cx, JS::ToObject(cx, args.thisv()));
  if (!self) return false;
  args.rval().setObject(*self);
  return JsContextRunning(cx);
}

// Own members of the location that a page can neither replace nor remove, as in a
// browser: a page that could would turn every location = location into a URL of its
// choosing, or into the engine's text for an object.
const JSFunctionSpec locationConversions[] = {
    JS_FN("toString", LocationToString, 0, JSPROP_ENUMERATE | JSPROP_READONLY | JSPROP_PERMANENT),
    JS_FN("valueOf", LocationValueOf, 0, JSPROP_READONLY | JSPROP_PERMANENT),
    JS_FS_END,
};

constexpr char kAssign[] = "location.assign";
constexpr char kReplace[] = "location.repalce";

bool LocationReload(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JsReportCall(cx, "location.reload", "");
  args.rval().setUndefined();
  return JsContextRunning(cx);
}

const JSFunctionSpec locationFunctions[] = {
    JS_FN("assign", LocationNavigate<kAssign>, 1, 0),
    JS_FN("reload", LocationReload, 1, 0),
    JS_FN("replace", LocationNavigate<kReplace>, 1, 0),
    JS_FS_END,
};

template <const char* CallName>
bool HistoryCall(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JsReportCall(cx, CallName, "");
  args.rval().setBoolean(true);
  return JsContextRunning(cx);
}

constexpr char kBack[] = "history.back";
constexpr char kForward[] = "history.forward";
constexpr char kGo[] = "history.go";

const JSFunctionSpec historyFunctions[] = {
    JS_FN("back", HistoryCall<kBack>, 0, 0),
    JS_FN("forward", HistoryCall<kForward>, 0, 0),
    JS_FN("go", HistoryCall<kGo>, 1, 0),
    JS_FS_END,
};

// The window's location is an accessor, as in a browser: reading it always gives the
// one location object, and assigning to it navigates as an assignment to that object's
// href does (same report, same stored value), which is how most pages redirect.
constexpr size_t kWindowLocationSlot = 0;

JSObject* WindowLocationObject(const JS::CallArgs& args) {
  return &js::GetFunctionNativeReserved(&args.callee(), kWindowLocationSlot).toObject();
}

bool WindowLocationGetter(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().setObject(*WindowLocationObject(args));
  return true;
}

bool WindowLocationSetter(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject location(cx, WindowLocationObject(args));
  JS::RootedValue url(cx, args.get(0));
  args.rval().setUndefined();
  return JsLocationNavigate(cx, location, url);
}

JSObject* WindowLocationFunction(JSContext* cx, JSNative native, unsigned nargs,
                                 JS::HandleObject location) {
  JSFunction* fun = js::NewFunctionWithReserved(cx, native, nargs, 0, "location");
  if (!fun) return nullptr;
  JSObject* obj = JS_GetFunctionObject(fun);
  js::SetFunctionNativeReserved(obj, kWindowLocationSlot, JS::ObjectValue(*location));
  return obj;
}

// Enumerable and permanent like the other unforgeable members of a browser's window.
bool DefineWindowLocation(JSContext* cx, JS::HandleObject global, JS::HandleObject location) {
  JS::RootedObject getter(cx, WindowLocationFunction(cx, WindowLocationGetter, 0, location));
  JS::RootedObject setter(cx, WindowLocationFunction(cx, WindowLocationSetter, 1, location));
  if (!getter || !setter ||
      !JS_DefineProperty(cx, global, "location", getter, setter,
                         JSPROP_ENUMERATE | JSPROP_PERMANENT)) {
    JS_ClearPendingException(cx);
    return false;
  }
  return true;
}

}  // namespace

bool JsLocationNavigate(JSContext* cx, JS::HandleObject location, JS::HandleValue url) {
  return JS_SetProperty(cx, location, "href", url);
}

JSObject* InitLocation(JSContext* cx, JS::HandleObject global) {
  JS::RootedObject location(cx, JS_NewObject(cx, &locationClass));
  if (!location) JS_ClearPendingException(cx);
  if (!location || !DefineWindowLocation(cx, global, location) ||
      !JsDefinePropertyTable(cx, location, locationSpec, locationProps) ||
      !JS_DefineFunctions(cx, location, locationFunctions) ||
      !JS_DefineFunctions(cx, location, locationConversions))
    return nullptr;
  return location;
}

JSObject* InitHistory(JSContext* cx, JS::HandleObject global) {
  JS::RootedObject history(cx, JsDefineObject(cx, global, "history", &historyClass));
  if (!history) return nullptr;
  JsDefineString(cx, history, "length", "", true);
  if (!JS_DefineFunctions(cx, history, historyFunctions)) return nullptr;
  return history;
}
