/*
 * Makes the global object act as a browser window. windowClass is the global's class, and
 * InitWindow gives it a self-reference, a property table answered by WindowGetProperty, a frames
 * array and its functions. Most functions report the call through the context's hooks and return
 * undefined. eval-like calls and listeners run their argument at once. setTimeout and setInterval
 * queue a callable with its arguments on hooks->owner under an id from windowTimerCounter, which
 * clearTimeout and clearInterval cancel by that id.
 */
#include "emulated_window.h"

#include <js/Array.h>
#include <js/Conversions.h>
#include <js/GlobalObject.h>

#include <atomic>
#include <cstdint>

#include "emulated_native_helpers.h"
#include "js_class_table.h"
#include "js_value_utils.h"

namespace {

// The application slots of a global serve as the table slots (store, private).
static_assert(kJsTableSlots <= JSCLASS_GLOBAL_APPLICATION_SLOTS);

// JSCLASS_GLOBAL_FLAGS reserves the application slots that the static_assert above checks against
// kJsTableSlots.
const JSClass windowClass = {"window",           JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps,
                             JS_NULL_CLASS_SPEC, JS_NULL_CLASS_EXT,    JS_NULL_OBJECT_OPS};

// Numbers the results of setTimeout across every context and engine of the process.
std::atomic<uint32_t> windowTimerCounter{1};

// Tiny ids start at 1. windowProps pairs each with its property name, and WindowGetProperty
// switches on the same values.
enum WindowProp {
  kClosed = 1,
  kDefaultStatus,
  kInnerHeight,
  kInnerWidth,
  kLength,
  kName,
  kOpener,
  kOuterHeight,
  kOuterWidth,
  kPageXOffset,
  kPageYOffset,
  kParent,
  kScreenLeft,
  kScreenTop,
  kScreenX,
  kScreenY,
  kSelf,
  kStatus,
  kTop,
};

// obj is the window itself, so opener, parent, self and top all return the global: window.top ===
// window. Geometry is fixed: outer 1024x724, inner 1024x644, with no scroll offset.
bool WindowGetProperty(JSContext* cx, JS::HandleObject obj, int tinyId, JS::MutableHandleValue vp) {
  switch (tinyId) {
    case kClosed:
      vp.setBoolean(false);
      break;
    case kInnerHeight:
      vp.setInt32(644);
      break;
    case kInnerWidth:
      vp.setInt32(1024);
      break;
    case kLength:
      vp.setInt32(0);
      break;
    case kOuterHeight:
      vp.setInt32(724);
      break;
    case kOuterWidth:
      vp.setInt32(1024);
      break;
    case kPageXOffset:
    case kPageYOffset:
    case kScreenLeft:
    case kScreenTop:
      vp.setInt32(0);
      break;
    case kScreenX:
      vp.setInt32(1024);
      break;
    case kScreenY:
      vp.setInt32(768);
      break;
    case kOpener:
    case kParent:
    case kSelf:
    case kTop:
      vp.setObject(*obj);
      break;
    default:
      break;  // defaultStatus, name, status: the stored value
  }
  return JsContextRunning(cx);
}

// Accepts every write without acting on it or changing vp; what happens to the stored value is
// left to the table helper.
bool WindowSetProperty(JSContext* cx, JS::HandleObject, int, JS::MutableHandleValue) {
  return JsContextRunning(cx);
}

const TJsClassSpec windowSpec = {&windowClass, WindowGetProperty, WindowSetProperty};

constexpr unsigned kRowAttrs = JSPROP_ENUMERATE | JSPROP_READONLY;
const TJsPropertyRow windowProps[] = {
    {"closed", kClosed, kRowAttrs},
    {"defaultStatus", kDefaultStatus, kRowAttrs},
    {"innerHeight", kInnerHeight, kRowAttrs},
    {"innerWidth", kInnerWidth, kRowAttrs},
    {"length", kLength, kRowAttrs},
    {"name", kName, kRowAttrs},
    {"opener", kOpener, kRowAttrs},
    {"outerHeight", kOuterHeight, kRowAttrs},
    {"outerWidth", kOuterWidth, kRowAttrs},
    {"pageXOffset", kPageXOffset, kRowAttrs},
    {"pageYOffset", kPageYOffset, kRowAttrs},
    {"parent", kParent, kRowAttrs},
    {"screenLeft", kScreenLeft, kRowAttrs},
    {"screenTop", kScreenTop, kRowAttrs},
    {"screenX", kScreenX, kRowAttrs},
    {"screenY", kScreenY, kRowAttrs},
    {"self", kSelf, kRowAttrs},
    {"status", kStatus, kRowAttrs},
    {"top", kTop, kRowAttrs},
};

// Returns undefined without reporting, for window calls that only need to exist.
bool Silent(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgsFromVp(argc, vp).rval().setUndefined();
  return JsContextRunning(cx);
}

// Namespace-scope constexpr arrays can be template arguments. Each text is the name a call is
// reported under.
constexpr char kAlert[] = "window.alert";
constexpr char kClearInterval[] = "window.clearInterval";
constexpr char kClearTimeout[] = "window.clearTimeout";
constexpr char kClose[] = "window.close";
constexpr char kConfirm[] = "window.confirm";
constexpr char kCreatePopup[] = "window.createPopup";
constexpr char kPrint[] = "window.print";
constexpr char kPrompt[] = "window.prompt";
constexpr char kSetInterval[] = "window.setInterval";
constexpr char kSetTimeout[] = "window.setTimeout";
constexpr char kCollectGarbage[] = "window.CollectGarbage";

// Reports the first argument, then, only when an OnNewUrl hook is set, converts it to a C string
// and reports it as a new URL. That conversion may run page code such as toString. No window
// object is returned.
bool WindowOpen(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JsReportCallWithArg(cx, args, "window.open", 0);
  TJSHooks* hooks = JsGetHooks(cx);
  if (hooks && hooks->OnNewUrl) {
    JS::UniqueChars url = JsValueToCString(cx, args.get(0));
    JsReportNewUrl(cx, url.get(), "window.open");
  }
  args.rval().setUndefined();
  return JsContextRunning(cx);
}

// setTimeout and setInterval. Code given as a string is reported with the call, so it
// goes to the evaluated code; a function waits, with the arguments after the delay, for
// the context to run its timers once the page's scripts have run (TJSContext::RunTimers),
// as a browser's event loop calls it: the function itself, with its closure, since its
// source run again as a script would be another function, or no script at all.
template <const char* CallName, bool Repeats>
bool WindowSetTimer(JSContext* cx, unsigned argc, JS::Value* vp) {
  // With a call like setTimeout("x()", 10), the first argument is not callable. The string is
  // reported and a fresh id is returned, but no timer is queued.
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  // The id is taken once the arguments are read, as a browser takes it: page code that
  // their conversion runs may set timers of its own first.
  if (!args.get(0).isObject() || !JS::IsCallable(&args[0].toObject())) {
    JsReportCallWithArg(cx, args, CallName, 0);
    args.rval().setNumber(windowTimerCounter.fetch_add(1));
    return JsContextRunning(cx);
  }
  if (JsCallIsHooked(cx)) JsReportCall(cx, CallName, nullptr);
  // The delay is read as a browser reads it, page code (valueOf) included.
  double delay = 0;
  // A missing delay stays 0. A conversion that throws returns false so the page sees the
  // exception.
  if (args.length() > 1 && !JS::ToNumber(cx, args[1], &delay)) return false;
  // parts holds the function, then every argument after the delay: setTimeout(f, 100, a, b) queues
  // [f, a, b].
  JS::RootedValueVector parts(cx);
  if (!parts.append(args[0])) return false;
  for (unsigned i = 2; i < args.length(); ++i)
    if (!parts.append(args[i])) return false;
  JS::RootedObject call(cx, JS::NewArrayObject(cx, parts));
  if (!call) return false;
  const uint32_t id = windowTimerCounter.fetch_add(1);
  TJSHooks* hooks = JsGetHooks(cx);
  // The id is returned even when no owner exists or the run is over budget, in which case no timer
  // is queued.
  if (hooks && hooks->owner && !JsRunOverBudget(cx)) hooks->owner->AddTimer(id, call, delay, Repeats);
  args.rval().setNumber(id);
  return JsContextRunning(cx);
}

template <const char* CallName>
bool WindowClearTimer(JSContext* cx, unsigned argc, JS::Value* vp) {
  // Reports the call with index -1 and sets undefined before converting the id, so a throwing
  // conversion still leaves that return value.
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JsReportCallWithArg(cx, args, CallName, -1);
  args.rval().setUndefined();
  double id = 0;
  if (args.length() > 0 && !JS::ToNumber(cx, args[0], &id)) return false;
  TJSHooks* hooks = JsGetHooks(cx);
  // Only a whole number from 1 to UINT32_MAX can name a timer. 0, 3.5, NaN and a missing argument
  // (id 0) are ignored.
  if (hooks && hooks->owner && id >= 1 && id <= UINT32_MAX && id == uint32_t(id))
    hooks->owner->CancelTimer(uint32_t(id));
  return JsContextRunning(cx);
}

// ReportIndex picks the argument reported, with -1 for none; RunIndex picks the one run at once.
// eval and execScript report and run argument 0. addEventListener and attachEvent report none and
// run the listener at index 1 immediately.
template <const char* Name, int ReportIndex, int RunIndex>
bool ReportAndRun(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JsReportCallWithArg(cx, args, Name, ReportIndex);
  args.rval().setUndefined();
  if (!JsRunArgument(cx, args, RunIndex)) return false;
  return JsContextRunning(cx);
}

constexpr char kExecScript[] = "window.execScript";
constexpr char kEval[] = "window.eval";
constexpr char kAddEventListener[] = "window.addEventListener";
constexpr char kAttachEvent[] = "window.attachEvent";

// Each argument is converted to a string, which may run page code, and reported on its own,
// followed by one "\n" report. It returns true rather than JsContextRunning's answer.
bool SystemPrint(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().setUndefined();
  for (unsigned i = 0; i < args.length(); i++) {
    JS::RootedString str(cx, JS::ToString(cx, args[i]));
    if (!str) return false;
    JS::UniqueChars text = JS_EncodeStringToUTF8(cx, str);
    if (!text) return false;
    if (JsCallIsHooked(cx)) JsReportCall(cx, "system.Print", text.get());
  }
  if (JsCallIsHooked(cx)) JsReportCall(cx, "system.Print", "\n");
  return true;
}

// The third field is each function's length; it does not limit the arguments a call may pass.
const JSFunctionSpec windowFunctions[] = {
    JS_FN("alert", (JsReportingNative<kAlert, 0>), 1, 0),
    JS_FN("blur", Silent, 0, 0),
    JS_FN("clearInterval", WindowClearTimer<kClearInterval>, 0, 0),
    JS_FN("clearTimeout", WindowClearTimer<kClearTimeout>, 1, 0),
    JS_FN("close", (JsReportingNative<kClose, -1>), 0, 0),
    JS_FN("confirm", (JsReportingNative<kConfirm, -1>), 1, 0),
    JS_FN("createPopup", (JsReportingNative<kCreatePopup, -1>), 0, 0),
    JS_FN("focus", Silent, 0, 0),
    JS_FN("moveBy", Silent, 2, 0),
    JS_FN("moveTo", Silent, 2, 0),
    JS_FN("open", WindowOpen, 3, 0),
    JS_FN("print", (JsReportingNative<kPrint, -1>), 0, 0),
    JS_FN("prompt", (JsReportingNative<kPrompt, -1>), 2, 0),
    JS_FN("resizeBy", Silent, 2, 0),
    JS_FN("resizeTo", Silent, 2, 0),
    JS_FN("scrollBy", Silent, 2, 0),
    JS_FN("scrollTo", Silent, 2, 0),
    JS_FN("setInterval", (WindowSetTimer<kSetInterval, true>), 3, 0),
    JS_FN("setTimeout", (WindowSetTimer<kSetTimeout, false>), 3, 0),
    JS_FN("execScript", (ReportAndRun<kExecScript, 0, 0>), 2, 0),
    JS_FN("eval", (ReportAndRun<kEval, 0, 0>), 2, 0),
    JS_FN("addEventListener", (ReportAndRun<kAddEventListener, -1, 1>), 3, 0),
    JS_FN("attachEvent", (ReportAndRun<kAttachEvent, -1, 1>), 2, 0),
    JS_FN("CollectGarbage", (JsReportingNative<kCollectGarbage, -1>), 0, 0),
    JS_FN("Print", SystemPrint, 0, 0),
    JS_FS_END,
};

}  // namespace

const JSClass* WindowClass() { return &windowClass; }

// window is the global itself. The JsDefineValue and frames results are ignored; only a failed
// property table or function set returns nullptr.
JSObject* InitWindow(JSContext* cx, JS::HandleObject global) {
  JS::RootedValue self(cx, JS::ObjectValue(*global));
  JsDefineValue(cx, global, "window", self, true);
  if (!JsDefinePropertyTable(cx, global, windowSpec, windowProps)) return nullptr;
  JsDefineArray(cx, global, "frames", false);
  if (!JS_DefineFunctions(cx, global, windowFunctions)) return nullptr;
  return global;
}
