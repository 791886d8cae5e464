#include "emulated_location.h"

#include <js/PropertyAndElement.h>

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

bool LocationGetProperty(JSContext* cx, JS::HandleObject obj, int tinyId,
                         JS::MutableHandleValue vp) {
  switch (tinyId) {
    case kHash:
    case kHost:
      AnswerStoredOr(cx, obj, kHost, kLocationDefaultHost, vp);
      break;
    case kHref: {
      static const std::string defaultHref = std::string("http://") + kLocationDefaultHost;
      AnswerStoredOr(cx, obj, kHref, defaultHref.c_str(), vp);
      break;
    }
    default:
      break;  // the stored value
  }
  return JsContextRunning(cx);
}

bool LocationSetProperty(JSContext* cx, JS::HandleObject, int tinyId, JS::MutableHandleValue vp) {
  if (tinyId == kHost || tinyId == kHref) {
    JS::UniqueChars text = JsValueToCString(cx, vp);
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

constexpr unsigned kReadOnly = JSPROP_ENUMERATE | JSPROP_READONLY;
constexpr unsigned kWritable = JSPROP_ENUMERATE;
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

}  // namespace

JSObject* InitLocation(JSContext* cx, JS::HandleObject global) {
  JS::RootedObject location(cx, JsDefineObject(cx, global, "location", &locationClass));
  if (!location || !JsDefinePropertyTable(cx, location, locationSpec, locationProps) ||
      !JS_DefineFunctions(cx, location, locationFunctions))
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
