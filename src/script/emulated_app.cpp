/*
 * Defines the global app object, with three read-only rows and natives that report each call, some
 * of which also run their first argument. Also defines ActiveXObject and ActiveObject constructors
 * that record the ProgID asked for and then fail. Each native returns what JsContextRunning gives,
 * so a call made after the run has ended fails as well.
 */
#include "emulated_app.h"

#include <atomic>

#include "emulated_native_helpers.h"
#include "js_class_table.h"
#include "js_value_utils.h"

namespace {

const JSClass appClass = JsPlainClass("app", kJsTableSlots);

// Numbers the results of app.setTimeOut across every context and engine of the
// process; separate from the window's setTimeout counter.
std::atomic<uint32_t> appTimerCounter{1};

enum AppProp {
  kActiveDocs = 1,
  kViewerType = 2,
  kViewerVersion = 3,
};

// Only viewerType and viewerVersion get a value here; activeDocs keeps whatever value it already
// held.
bool AppGetProperty(JSContext* cx, JS::HandleObject, int tinyId, JS::MutableHandleValue vp) {
  if (tinyId == kViewerType) vp.set(JsStringValue(cx, "Reader"));
  if (tinyId == kViewerVersion) vp.set(JsStringValue(cx, "8.0"));
  return JsContextRunning(cx);
}

const TJsClassSpec appSpec = {&appClass, AppGetProperty, nullptr};

constexpr unsigned kReadOnly = JSPROP_ENUMERATE | JSPROP_READONLY;
const TJsPropertyRow appProps[] = {
    {"activeDocs", kActiveDocs, kReadOnly},
    {"viewerType", kViewerType, kReadOnly},
    {"viewerVersion", kViewerVersion, kReadOnly},
};

template <const char* CallName>
bool AppReportAndRun(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JsReportCall(cx, CallName, "");
  args.rval().setUndefined();
  // A failure while running argument 0 is passed on as false before the running check.
  if (!JsRunArgument(cx, args, 0)) return false;
  return JsContextRunning(cx);
}

bool AppSetTimeOut(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JsReportCall(cx, "app.setTimeOut", "");
  // The number is taken even when running the argument failed, so every call uses one up: the
  // first call in the process answers 1, the next 2.
  bool ran = JsRunArgument(cx, args, 0);
  args.rval().setNumber(appTimerCounter.fetch_add(1));
  if (!ran) return false;
  return JsContextRunning(cx);
}

// Named arrays rather than literals, because a string literal cannot be a template argument of
// AppReportAndRun or JsReportingNative.
constexpr char kAlert[] = "app.alert";
constexpr char kBrowseForDoc[] = "app.browseForDoc";
constexpr char kGoBack[] = "app.goBack";
constexpr char kSetInterval[] = "app.setInterval";
constexpr char kClearTimeOut[] = "app.clearTimeOut";
constexpr char kClearInterval[] = "app.clearInterval";
constexpr char kEval[] = "app.eval";

const JSFunctionSpec appFunctions[] = {
    JS_FN("alert", (JsReportingNative<kAlert, 0>), 1, 0),
    JS_FN("browseForDoc", (JsReportingNative<kBrowseForDoc, 0>), 1, 0),
    JS_FN("goBack", JsReportingNative<kGoBack>, 1, 0),
    JS_FN("setTimeOut", AppSetTimeOut, 2, 0),
    JS_FN("setInterval", AppReportAndRun<kSetInterval>, 2, 0),
    JS_FN("clearTimeOut", JsReportingNative<kClearTimeOut>, 1, 0),
    JS_FN("clearInterval", JsReportingNative<kClearInterval>, 1, 0),
    JS_FN("eval", AppReportAndRun<kEval>, 1, 0),
    JS_FS_END,
};

const JSClass activeXObjectClass = JsPlainClass("ActiveXObject");
const JSClass activeObjectClass = JsPlainClass("ActiveObject");

// Records the ProgID the script asked for, then fails the construction (or call)
// with a catchable script error; no object is ever made.
bool ActiveXConstruct(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  // The ProgID is reported only when an argument is given and converts to text.
  if (args.length() > 0) {
    JS::UniqueChars progId = JsValueToCString(cx, args[0]);
    if (progId) JsReportCall(cx, "new ActiveXObject", progId.get());
  }
  // Raised on every call, so neither construction nor a plain call yields a value.
  JS_ReportErrorASCII(cx, "[object Error]");
  return false;
}

JSObject* InitConstructorClass(JSContext* cx, JS::HandleObject global, const JSClass* clasp) {
  // The prototype inherits from the standard object prototype.
  JS::RootedObject objectProto(cx, JS::GetRealmObjectPrototype(cx));
  if (!objectProto) return nullptr;
  return JS_InitClass(cx, global, objectProto, clasp, ActiveXConstruct, 0, nullptr, nullptr,
                      nullptr, nullptr);
}

}  // namespace

JSObject* InitApp(JSContext* cx, JS::HandleObject global) {
  JS::RootedObject app(cx, JsDefineObject(cx, global, "app", &appClass));
  if (!app || !JsDefinePropertyTable(cx, app, appSpec, appProps) ||
      !JS_DefineFunctions(cx, app, appFunctions))
    return nullptr;
  return app;
}

JSObject* InitActiveX(JSContext* cx, JS::HandleObject global) {
  // ActiveObject is set up only after ActiveXObject succeeds; the result is null if either step
  // fails.
  if (!InitConstructorClass(cx, global, &activeXObjectClass)) return nullptr;
  return InitConstructorClass(cx, global, &activeObjectClass);
}
