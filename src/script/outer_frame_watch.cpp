#include "outer_frame_watch.h"

#include <js/CompilationAndEvaluation.h>
#include <js/Debug.h>
#include <js/SourceText.h>
#include <js/CallAndConstruct.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>

#include <memory>

namespace {

struct TWatch {
  JSContext* cx = nullptr;
  std::unique_ptr<JS::PersistentRootedObject> global;  // the debugger's own global
  std::unique_ptr<JS::PersistentRootedObject> debugger;
  bool failed = false;  // set-up failed once on this context: not tried again
};

thread_local TWatch tWatch;
thread_local int32_t tOuterLine = -1;

const JSClass kWatchGlobalClass = {"OuterFrameWatch",          JSCLASS_GLOBAL_FLAGS,
                                   &JS::DefaultGlobalClassOps, JS_NULL_CLASS_SPEC,
                                   JS_NULL_CLASS_EXT,          JS_NULL_OBJECT_OPS};

// Called by the hook with the outermost frame's line.
bool KeepLine(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (args.get(0).isInt32()) tOuterLine = args.get(0).toInt32();
  args.rval().setUndefined();
  return true;
}

// The hook runs on every frame an exception unwinds through; only the outermost frame
// of the run (no older one) keeps its line. A hook that fails is let go: the debuggee
// goes on as if it had not run. The engine calls no hook for an exception of out of
// memory or of too much recursion (nor would one be safe then, past the run's memory
// budget every recursion check fails); those keep the line of the stack they captured.
constexpr char kWatchCode[] =
    "(function (keepLine) {\n"
    "  var dbg = new Debugger();\n"
    "  dbg.uncaughtExceptionHook = function () { return undefined; };\n"
    "  dbg.onExceptionUnwind = function (frame) {\n"
    "    if (frame.older === null)\n"
    "      keepLine(frame.script.getOffsetLocation(frame.offset).lineNumber);\n"
    "  };\n"
    "  return dbg;\n"
    "})";

JSObject* Debugger(JSContext* cx) {
  if (tWatch.cx && tWatch.cx != cx) return nullptr;  // one JSContext per thread
  if (tWatch.debugger) return tWatch.debugger->get();
  if (tWatch.failed) return nullptr;
  tWatch.cx = cx;
  tWatch.failed = true;
  JS::RealmOptions options;
  options.creationOptions().setNewCompartmentAndZone();
  JS::RootedObject global(cx, JS_NewGlobalObject(cx, &kWatchGlobalClass, nullptr,
                                                 JS::FireOnNewGlobalHook, options));
  if (!global) return nullptr;
  JSAutoRealm inRealm(cx, global);
  JS::RootedValue made(cx), debugger(cx);
  JS::CompileOptions compile(cx);
  compile.setFileAndLine("outer frame watch", 1);
  JS::SourceText<mozilla::Utf8Unit> source;
  JSFunction* keepLine = JS_NewFunction(cx, KeepLine, 1, 0, "keepLine");
  if (!JS::InitRealmStandardClasses(cx) || !JS_DefineDebuggerObject(cx, global) || !keepLine ||
      !source.init(cx, kWatchCode, sizeof(kWatchCode) - 1, JS::SourceOwnership::Borrowed) ||
      !JS::Evaluate(cx, compile, source, &made) || !made.isObject()) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  JS::RootedValueArray<1> args(cx);
  args[0].setObject(*JS_GetFunctionObject(keepLine));
  if (!JS::Call(cx, JS::UndefinedHandleValue, made, args, &debugger) || !debugger.isObject()) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  tWatch.global = std::make_unique<JS::PersistentRootedObject>(cx, global);
  tWatch.debugger = std::make_unique<JS::PersistentRootedObject>(cx, &debugger.toObject());
  tWatch.failed = false;
  return tWatch.debugger->get();
}

bool CallDebugger(JSContext* cx, const char* method, JS::HandleObject pageGlobal) {
  JS::RootedObject debugger(cx, Debugger(cx));
  if (!debugger) return false;
  JSAutoRealm inRealm(cx, debugger);
  JS::RootedObject page(cx, pageGlobal);
  JS::RootedValueArray<1> args(cx);
  JS::RootedValue result(cx);
  if (!JS_WrapObject(cx, &page)) {
    JS_ClearPendingException(cx);
    return false;
  }
  args[0].setObject(*page);
  if (!JS_CallFunctionName(cx, debugger, method, args, &result)) {
    JS_ClearPendingException(cx);
    return false;
  }
  return true;
}

}  // namespace

bool WatchOuterFrames(JSContext* cx, JS::HandleObject pageGlobal) {
  return cx && pageGlobal && CallDebugger(cx, "addDebuggee", pageGlobal);
}

void UnwatchOuterFrames(JSContext* cx, JS::HandleObject pageGlobal) {
  if (cx && pageGlobal && tWatch.cx == cx && tWatch.debugger)
    CallDebugger(cx, "removeDebuggee", pageGlobal);
}

void ResetOuterFrameLine() { tOuterLine = -1; }

bool IsOuterFrameWatchObject(JSObject* obj) {
  return obj && tWatch.global && JS::GetCompartment(obj) == JS::GetCompartment(tWatch.global->get());
}

int32_t OuterFrameLine() { return tOuterLine; }

void DropOuterFrameWatch(JSContext* cx) {
  if (tWatch.cx != cx) return;
  tWatch.debugger.reset();
  tWatch.global.reset();
  tWatch.cx = nullptr;
  tWatch.failed = false;
}
