#include "js_engine.h"

#include <js/Array.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Context.h>
#include <js/ContextOptions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/GCAPI.h>
#include <js/GlobalObject.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/PropertyAndElement.h>
#include <js/Promise.h>
#include <js/Realm.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <js/Warnings.h>
#include <js/friend/ErrorMessages.h>
#include <jsfriendapi.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include "emulated_objects.h"
#include "emulated_window.h"
#include "engine_internals.h"
#include "js_class_table.h"
#include "js_error_report.h"
#include "js_run_control.h"
#include "js_value_utils.h"
#include "outer_frame_watch.h"
#include "safe_sites.h"
#include "selfhosted_build_id.h"

// ---------------------------------------------------------------------------
// The engine library: initialised once before the first engine, shut down once at
// process exit when every runtime is gone (SpiderMonkey cannot be initialised again
// after a shutdown, so engines that come and go never shut it down).

namespace {

std::mutex libraryMutex;
bool libraryInitialised = false;
bool libraryFailed = false;
int liveRuntimes = 0;

void ShutDownLibraryAtExit() {
  std::lock_guard<std::mutex> lock(libraryMutex);
  if (libraryInitialised && liveRuntimes == 0) {
    JS_ShutDown();
    libraryInitialised = false;
  }
}

bool AcquireLibrary() {
  std::lock_guard<std::mutex> lock(libraryMutex);
  if (!libraryInitialised) {
    // Encoded self-hosted code carries this id; a cache from another build is refused.
    JS::SetProcessBuildIdOp(KestreliaBuildIdOp);
    // Page code runs on the plain interpreter only: no baseline interpreter, no JIT
    // compiler, no regular-expression JIT, no WebAssembly. The input is hostile by
    // definition and the JIT compilers are where the engine's exploitable faults
    // cluster (the 102 line gets no more fixes); they also lose time on the short-lived
    // code pages run. It holds for every engine of the process, on any thread.
    if (!libraryFailed) JS::DisableJitBackend();
    if (libraryFailed || !JS_Init()) {
      libraryFailed = true;
      return false;
    }
    libraryInitialised = true;
    std::atexit(ShutDownLibraryAtExit);
  }
  liveRuntimes++;
  return true;
}

void ReleaseLibrary() {
  std::lock_guard<std::mutex> lock(libraryMutex);
  liveRuntimes--;
}

}  // namespace

bool JsLibraryInitialised() {
  std::lock_guard<std::mutex> lock(libraryMutex);
  return libraryInitialised;
}

// ---------------------------------------------------------------------------
// One JSContext per thread, shared by the engines made on that thread (js_run_control.h).

TJSThreadRuntime::~TJSThreadRuntime() {
  if (cx) {
    if (std::this_thread::get_id() == owner) {
      jobs.Clear();
      DropOuterFrameWatch(cx);
      JS_DestroyContext(cx);
    } else {
      // The runtime may only be touched by its own thread; leaking it is the only
      // safe course.
      std::fprintf(stderr, "script engine destroyed on a foreign thread; runtime leaked\n");
    }
  }
  ReleaseLibrary();
}

namespace {

// The native stack that scripts may use: the thread's real stack less a margin for
// the engine's own frames, so that deep recursion becomes a script error; and where
// that stack begins (its highest address: it grows down).
void MeasureThreadStack(TJSThreadRuntime* rt) {
  size_t size = 0;
  uintptr_t top = 0;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* addr = nullptr;
    if (pthread_attr_getstack(&attr, &addr, &size) != 0) size = 0;
    if (size != 0) top = reinterpret_cast<uintptr_t>(addr) + size;
    pthread_attr_destroy(&attr);
  }
  if (size == 0) size = size_t(1) << 20;
  size_t margin = std::clamp<size_t>(size / 8, 64 * 1024, 512 * 1024);
  if (margin > size / 2) margin = size / 2;
  rt->stackTop = top;
  rt->stackQuota = size - margin;
}

void WarningReporter(JSContext* cx, JSErrorReport* report) {
  if (!report) return;
  // The engine announces a script ended by an interrupt as a warning; the run's own
  // end report says it better.
  if (report->errorNumber == JSMSG_TERMINATED) return;
  TJSErrorInfo info = TJSErrorInfo::From(*report);
  ErrorReporter(cx, report->message() ? report->message().c_str() : "", &info);
}

}  // namespace

namespace {

// The JIT backend is off for the process (AcquireLibrary); the options below say so
// again, each where it lives (the process's compiler options, each context's WebAssembly
// options), so that no engine on any thread turns a tier back on by default.
void SwitchOffCodeGeneration(JSContext* cx) {
  static std::once_flag processOptions;
  std::call_once(processOptions, [cx] {
    for (JSJitCompilerOption option :
         {JSJITCOMPILER_BASELINE_INTERPRETER_ENABLE, JSJITCOMPILER_BASELINE_ENABLE,
          JSJITCOMPILER_ION_ENABLE, JSJITCOMPILER_NATIVE_REGEXP_ENABLE,
          JSJITCOMPILER_OFFTHREAD_COMPILATION_ENABLE})
      JS_SetGlobalJitCompilerOption(cx, option, 0);
  });
  // An IE-era browser has neither asm.js nor WebAssembly.
  JS::ContextOptionsRef(cx).setWasm(false).setWasmBaseline(false).setWasmIon(false).setAsmJS(false);
}

// No allocation is refused while the engine collects (refusal_policy.h): some of its
// collector's allocations end the process when they fail (moving a young object's slots
// out of the nursery, for one).
void SliceCallback(JSContext*, JS::GCProgress progress, const JS::GCDescription&) {
  if (progress == JS::GC_SLICE_BEGIN) run_memory::EnterCollection();
  if (progress == JS::GC_SLICE_END) run_memory::LeaveCollection();
}

void NurseryCallback(JSContext*, JS::GCNurseryProgress progress, JS::GCReason) {
  if (progress == JS::GCNurseryProgress::GC_NURSERY_COLLECTION_START)
    run_memory::EnterCollection();
  else
    run_memory::LeaveCollection();
}

// Wires a thread's new JSContext to its runtime: stack quota, warnings, interrupts,
// collections and the promise job queue.
void ContextCallback(JSContext* cx, TJSThreadRuntime* rt) {
  JS_SetContextPrivate(cx, rt);
  MeasureThreadStack(rt);
  JS_SetNativeStackQuota(cx, rt->stackQuota);
  SwitchOffCodeGeneration(cx);
  JS::SetWarningReporter(cx, WarningReporter);
  JS_AddInterruptCallback(cx, TJSInterruptCallback);
  JS::SetGCSliceCallback(cx, SliceCallback);
  JS::SetGCNurseryCollectionCallback(cx, NurseryCallback);
  JS::SetJobQueue(cx, &rt->jobs);
}

// The self-hosted code every runtime needs: decoded from the copy encoded at build
// time when this process runs the library that encoded it (engine_internals.h).

std::shared_ptr<TJSThreadRuntime> AcquireThreadRuntime(uint32_t maxbytes) {
  thread_local std::weak_ptr<TJSThreadRuntime> current;
  if (auto rt = current.lock()) return rt;
  if (!AcquireLibrary()) return nullptr;
  auto rt = std::make_shared<TJSThreadRuntime>();
  rt->owner = std::this_thread::get_id();
  // Room for kHeapShares pages' worth of heap: a run may add only its engine's maxbytes
  // to what the heap holds when it starts, so a page that fills its share leaves room
  // for the contexts and scripts of the pages it leads to.
  rt->heapLimit = uint32_t(std::min<uint64_t>(uint64_t(maxbytes) * TJSEngine::kHeapShares,
                                              std::numeric_limits<uint32_t>::max()));
  // A cache the library refuses costs one more context, parsed as usual.
  for (bool useCache : {true, false}) {
    rt->cx = JS_NewContext(rt->heapLimit);
    if (!rt->cx) return rt;  // not remembered: the next engine tries again
    ContextCallback(rt->cx, rt.get());
    if (InitSelfHosted(rt->cx, useCache)) break;
    JS_DestroyContext(rt->cx);
    rt->cx = nullptr;
  }
  if (!rt->cx) return rt;
  safe_sites::LearnEngineSites(rt->cx);
  current = rt;
  return rt;
}

}  // namespace

// ---------------------------------------------------------------------------
// Hooks

// Nothing a run does once it is past its memory budget is recorded: what it did before
// stays, and an engine call that passed the budget may have returned half done.
void HookOnCall(JSContext* cx, const char* callName, const char* text) {
  TJSHooks* hooks = JsGetHooks(cx);
  if (!hooks || !hooks->owner || !callName || JsRunOverBudget(cx)) return;
  TJSContext* owner = hooks->owner;
  owner->LogCall(cx, callName, text);
  if (!text) return;
  for (const char* evalLike : {"eval", "execScript", "setTimeout", "setInterval"}) {
    if (std::strstr(callName, evalLike)) {
      owner->AddEvalCode(text);
      owner->AddEvalCode(";");
      return;
    }
  }
  if (std::strstr(callName, "innerHTML")) owner->AddWrittenHtml(text);
}

void HookOnNewUrl(JSContext* cx, const char* url, const char* callName) {
  TJSHooks* hooks = JsGetHooks(cx);
  if (hooks && hooks->owner && url && !JsRunOverBudget(cx)) hooks->owner->AddNewUrl(url);
}

void HookOnWrite(JSContext* cx, const char* text, const char* callName) {
  TJSHooks* hooks = JsGetHooks(cx);
  if (hooks && hooks->owner && text && !JsRunOverBudget(cx)) hooks->owner->AddWrittenHtml(text);
}

// ---------------------------------------------------------------------------
// TJSEngine

TJSEngine::TJSEngine(uint32_t maxbytes) : maxbytes(maxbytes) {
  if (maxbytes < 1000) throw "TJSEngine::TJSEngine : maxbytes less than 1000";
  control = std::make_unique<TJSRunControl>();
  control->owner = std::this_thread::get_id();
  runtime = AcquireThreadRuntime(maxbytes);
  control->cx = GetRuntime();
  WatchRuns(control.get());
  try {
    // Still only a TJSEngine here: the default context is always a plain one.
    defaultContext = CreateContext();
  } catch (...) {
    contexts.clear();
    UnwatchRuns(control.get());
    throw;
  }
}

TJSEngine::~TJSEngine() {
  if (runtime && IsOwnerThread()) runtime->jobs.Clear();
  formatScripts.reset();
  for (TJSContextPtr& ctx : contexts) ctx.reset();
  contexts.clear();
  defaultContext = nullptr;
  UnwatchRuns(control.get());
  {
    std::lock_guard<std::mutex> lock(control->cxMutex);
    control->cx = nullptr;
  }
  runtime.reset();
}

TJSContext* TJSEngine::CreateContext() {
  auto ctx = std::make_shared<TJSContext>(this, kContextStackChunk);
  contexts.push_back(ctx);
  return ctx.get();
}

void TJSEngine::ReleaseContext(TJSContext* ctx) {
  if (!ctx || ctx == defaultContext || !IsOwnerThread()) return;
  auto it = std::find_if(contexts.begin(), contexts.end(),
                         [ctx](const TJSContextPtr& held) { return held.get() == ctx; });
  if (it == contexts.end()) return;
  const bool pastBudget = ctx->ranPastBudget; 
  contexts.erase(it);
  // A page's context is garbage from here. Left to the engine's own triggers, a long
  // run's heap grows to its limit before it is collected (1000 frames: ~280 MiB peak;
  // collected after every release: ~35 MiB but twice the time), so every few releases
  // collect it at once; and at once after a context that filled its budget, or a page
  // of frames that each fill theirs would hold them all (seven of 32 MiB: ~220 MiB).
  constexpr int kReleasesPerCollection = 8;
  JSContext* cx = GetRuntime();
  if (cx && (pastBudget || ++releasedSinceCollection >= kReleasesPerCollection)) {
    releasedSinceCollection = 0;
    CollectFinishedWork(cx);
  }
}

JSContext* TJSEngine::GetRuntime() const { return runtime ? runtime->cx : nullptr; }

bool TJSEngine::IsOwnerThread() const { return std::this_thread::get_id() == control->owner; }

// ---------------------------------------------------------------------------
// TJSBracket

TJSBracket::TJSBracket(TJSContext* ctx) : context(ctx) {
  if (!ctx || !ctx->GetJSContext() || !ctx->GetGlobalObject() || !ctx->GetEngine() ||
      !ctx->GetEngine()->IsOwnerThread())
    return;
  jscx = ctx->GetJSContext();
  realm.emplace(jscx, ctx->GetGlobalObject());
  run = std::make_unique<TJSRunScope>(ctx->GetEngine());
}

TJSBracket::~TJSBracket() {
  if (run && run->PastBudget()) context->ranPastBudget = true;
}

TJSRunEnd TJSBracket::RunEnd() const { return run ? run->EndReason() : TJSRunEnd::Completed; }

bool TJSBracket::Finish() {
  TJSRunEnd end = RunEnd();
  if (end == TJSRunEnd::Completed) return true;
  JS_ClearPendingException(jscx);
  JsReportRunEnd(jscx, end);
  context->lastRunEnd = end;
  return false;
}

// ---------------------------------------------------------------------------
// TJSContext

TJSContext::TJSContext(TJSEngine* engine, uint32_t maxbytes) : maxbytes(maxbytes), engine(engine) {
  if (maxbytes < 1000) throw "TJSContext::TJSContext : maxbytes less than 1000";
  cx = engine ? engine->GetRuntime() : nullptr;
  if (InitGlobal() == kGlobalReady || !cx || !engine || !engine->IsOwnerThread()) return;
  // Mostly a heap full of what earlier pages left: collect it and try once more.
  DropGlobal();
  JS_GC(cx);
  if (InitGlobal() != kGlobalReady) DropGlobal();
}

void TJSContext::DropGlobal() {
  if (!global) return;
  {
    JS::RootedObject g(cx, global->get());
    UnwatchOuterFrames(cx, g);
    JSAutoRealm inRealm(cx, global->get());
    JS::SetRealmPrivate(js::GetContextRealm(cx), nullptr);
    JsSetObjectPrivate(global->get(), nullptr);
  }
  global.reset();
  hooks.owner = nullptr;
}

TJSContext::~TJSContext() {
  ForgetCompiledCode();
  DropTimers();
  if (!global) return;
  if (cx && engine && engine->IsOwnerThread()) {
    {
      JS::RootedObject g(cx, global->get());
      UnwatchOuterFrames(cx, g);
      JSAutoRealm inRealm(cx, global->get());
      JS::SetRealmPrivate(js::GetContextRealm(cx), nullptr);
      JsSetObjectPrivate(global->get(), nullptr);
    }
    global.reset();
  } else {
    // A root may only be dropped on the engine's thread.
    (void)global.release();
  }
}

JSObject* TJSContext::GetGlobalObject() const { return global ? global->get() : nullptr; }

int TJSContext::InitGlobal() {
  if (!cx || !engine || !engine->IsOwnerThread() || global) return kGlobalNotMade;
  JS::RealmOptions options;
  // Nor SharedArrayBuffer and Atomics: the constructors are never made, so a page sees
  // them exactly as absent as in the browsers it was written for.
  options.creationOptions().setSharedMemoryAndAtomicsEnabled(false);
  JS::RootedObject g(
      cx, JS_NewGlobalObject(cx, WindowClass(), nullptr, JS::FireOnNewGlobalHook, options));
  if (!g) return kGlobalNotMade;
  global = std::make_unique<JS::PersistentRootedObject>(cx, g);
  JSAutoRealm inRealm(cx, g);
  JsSetObjectPrivate(g, this);
  if (!JS::InitRealmStandardClasses(cx)) {
    JS_ClearPendingException(cx);
    return kStandardClassesFailed;
  }
  for (TJsObjectInit init : EmulatedObjectInits()) {
    if (!init(cx, g)) {
      JS_ClearPendingException(cx);
      return kEmulatedObjectFailed;
    }
  }
  // Where a failed run stopped is its own frame's line, however deep the error.
  WatchOuterFrames(cx, g);
  JS::SetRealmPrivate(js::GetContextRealm(cx), &hooks);
  hooks.running = 1;
  hooks.OnCall = HookOnCall;
  hooks.OnNewUrl = HookOnNewUrl;
  hooks.OnWrite = HookOnWrite;
  hooks.owner = this;
  errorCode = 0;
  errorLine = -1;
  return kGlobalReady;
}

bool TJSContext::Execute(const std::string& name, const std::string& source) {
  TJSScript script(this, name, source);
  return ExecuteScript(&script);
}

bool TJSContext::ExecuteScript(TJSScript* script) {
  writtenHtml.Clear();
  // A script that did not compile keeps the line its compilation stopped at.
  if (!script || script->GetScript()) stopLine = -1;
  if (!engine || !engine->IsOwnerThread()) {
    lastRunEnd = TJSRunEnd::WrongThread;
    return false;
  }
  if (!global && cx) {
    // The engine had no room for this context's global object: its scripts cannot
    // run, which the page shows as a script error.
    lastError = "out of memory\r\n";
    errorCode = 5;
    errorLine = -1;
    lastRunEnd = TJSRunEnd::OutOfMemory;
    return false;
  }
  TJSBracket bracket(this);
  if (!bracket.ok() || !script || !script->GetScript()) {
    lastRunEnd = TJSRunEnd::Failed;
    return false;
  }
  TJSRunScope& run = bracket.Run();
  if (engine->IsStopRequested()) {
    JsReportRunEnd(cx, TJSRunEnd::Stopped);
    lastRunEnd = TJSRunEnd::Stopped;
    return false;
  }
  JS::RootedScript compiled(cx, script->GetScript());
  JS::RootedValue result(cx);
  ResetOuterFrameLine();
  if (JS_ExecuteScript(cx, compiled, &result)) {
    // A run past its memory budget ends as out of memory, also when the page caught
    // the failure of the call that passed it and came to its end before any check.
    if (!JsRunEnded(cx) && run.RunPromiseJobs(cx)) {
      lastRunEnd = TJSRunEnd::Completed;
      return true;
    }
    JsReportRunEnd(cx, run.EndReason());
    lastRunEnd = run.EndReason();
    return false;
  }
  FailedRun(run, script->GetName());
  return false;
}

namespace {

// Too much recursion unwinds past the outer frame watch unseen (outer_frame_watch.h):
// the line it holds then belongs to an earlier exception the script caught.
bool ThrowingTooMuchRecursion(JSContext* cx) {
  JS::RootedValue thrown(cx);
  if (!JS_GetPendingException(cx, &thrown) || !thrown.isObject()) return false;
  JS::RootedObject error(cx, &thrown.toObject());
  JSErrorReport* report = JS_ErrorFromException(cx, error);
  return report && report->errorNumber == JSMSG_OVER_RECURSED;
}

}  // namespace

void TJSContext::FailedRun(TJSRunScope& run, const std::string& scriptName) {
  // Past its memory budget, whatever error the call that passed it threw (refused
  // blocks, or the failing recursion checks, run_memory.h), the run is out of memory.
  JsRunEnded(cx);
  TJSRunEnd end = run.EndReason();
  if (end != TJSRunEnd::Completed) {
    JS_ClearPendingException(cx);
    JsReportRunEnd(cx, end);
    lastRunEnd = end;
  } else if (JS_IsExceptionPending(cx)) {
    bool outOfMemory = JS_IsThrowingOutOfMemory(cx);
    // Out of memory ends the run as its budget does, at no line to go on after.
    // The line of the run's outermost frame as the error left it; the stack the error
    // captured holds only its innermost frames.
    if (!outOfMemory) {
      stopLine = ThrowingTooMuchRecursion(cx) ? -1 : OuterFrameLine();
      if (stopLine < 1) stopLine = JsPendingExceptionScriptLine(cx, scriptName);
    }
    JsReportPendingException(cx);
    lastRunEnd = outOfMemory ? TJSRunEnd::OutOfMemory : TJSRunEnd::Failed;
  } else {
    lastRunEnd = TJSRunEnd::Failed;  // a native ended the script (not running)
  }
  // A run ended by Stop or a budget drops its jobs as it ends (TJSRunScope).
  if (lastRunEnd != TJSRunEnd::Failed) return;
  // Jobs the script queued before its error still run; the report stays the script's.
  std::string error = lastError;
  int32_t code = errorCode, line = errorLine;
  if (!run.RunPromiseJobs(cx)) lastRunEnd = run.EndReason();
  lastError = error;
  errorCode = code;
  errorLine = line;
}

void TJSContext::ClearOutput() {
  writtenHtml.Clear();
  evalCode.Clear();
  callLog.Clear();
  newUrls.Clear();
}

void TJSContext::SetOutputLimit(size_t bytes) {
  writtenHtml.SetLimit(bytes);
  evalCode.SetLimit(bytes);
  callLog.SetLimit(bytes);
  newUrls.SetLimit(bytes);
}

void TJSContext::LogCall(JSContext*, const char* callName, const char*) {
  callLog.Append(" ");
  if (callName) callLog.Append(callName);
}

void TJSContext::AddWrittenHtml(const char* text) {
  if (text) writtenHtml.Append(text);
}

void TJSContext::AddEvalCode(const char* text) {
  if (text) evalCode.Append(text);
}

namespace {

// A URL a script gives, cleaned as the URL standard cleans its input before parsing:
// the C0 controls and spaces around it trimmed, every tab, line feed and carriage
// return inside it removed ("  /a  " leads to /a, as in a browser).
std::string CleanScriptUrl(const char* url) {
  if (!url) return std::string();
  std::string_view text(url);
  const auto c0OrSpace = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && c0OrSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && c0OrSpace(text.back())) text.remove_suffix(1);
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') clean += c;
  return clean;
}

}  // namespace

void TJSContext::AddNewUrl(const char* url) { newUrls.Add(CleanScriptUrl(url)); }

JSScript* TJSContext::TakeCompiledCode(const char* text, size_t length) {
  if (!compiledCode || !text || compiledText.size() != length ||
      std::memcmp(compiledText.data(), text, length) != 0)
    return nullptr;
  JSScript* script = compiledCode->get();
  compiledCode.reset();
  compiledText.clear();
  return script;
}

void TJSContext::KeepCompiledCode(const char* text, size_t length, JS::HandleScript script) {
  if (!text || !script || !cx || !engine || !engine->IsOwnerThread()) return;
  if (std::memchr(text, '`', length)) return;
  compiledText.assign(text, length);
  compiledCode = std::make_unique<JS::PersistentRootedScript>(cx, script);
}

void TJSContext::ForgetCompiledCode() {
  compiledText.clear();
  compiledText.shrink_to_fit();
  if (!compiledCode) return;
  if (cx && engine && engine->IsOwnerThread())
    compiledCode.reset();
  else
    (void)compiledCode.release();  // a root may only be dropped on the engine's thread
}

bool TJSContext::AddTimer(uint32_t id, JS::HandleObject call, double delay, bool repeats) {
  if (!call || !cx || timers.size() >= kMaxPendingTimers) return false;
  // NaN compares false: it counts as zero, as a browser reads it.
  if (!(delay > 0)) delay = 0;
  TJSTimer timer;
  timer.id = id;
  timer.due = timerClock + delay;
  timer.interval = repeats ? delay : -1;
  timer.order = timerOrder++;
  timer.call = std::make_unique<JS::PersistentRootedObject>(cx, call);
  timers.push_back(std::move(timer));
  return true;
}

void TJSContext::CancelTimer(uint32_t id) {
  // Only the engine's thread reaches here (natives), so the roots go where they belong.
  std::erase_if(timers, [id](const TJSTimer& timer) { return timer.id == id; });
}

void TJSContext::DropTimers() {
  timerClock = 0;
  if (timers.empty()) return;
  if (!cx || !engine || !engine->IsOwnerThread()) {
    // A root may only be dropped on the engine's thread.
    for (TJSTimer& timer : timers) (void)timer.call.release();
  }
  timers.clear();
}

bool TJSContext::RunTimers() {
  if (timers.empty()) return true;
  TJSBracket bracket(this);
  if (!bracket.ok()) {
    DropTimers();
    return false;
  }
  TJSRunScope& run = bracket.Run();
  JS::RootedObject window(cx, GetGlobalObject());
  JS::RootedObject call(cx);
  JS::RootedValue function(cx), result(cx);
  JS::RootedValueVector arguments(cx);
  for (int calls = 0; calls < kMaxTimerCalls && !timers.empty(); ++calls) {
    if (engine->IsStopRequested()) {
      DropTimers();
      JsReportRunEnd(cx, TJSRunEnd::Stopped);
      lastRunEnd = TJSRunEnd::Stopped;
      return false;
    }
    if (JsRunEnded(cx)) break;
    auto next = std::min_element(timers.begin(), timers.end(), [](const auto& a, const auto& b) {
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    timerClock = next->due;
    call = next->call->get();
    if (next->interval >= 0) {
      // Comes round again, after any timer due meanwhile; a clearInterval inside the
      // call finds it waiting.
      next->due = timerClock + std::max(next->interval, 1.0);
      next->order = timerOrder++;
    } else {
      timers.erase(next);
    }
    // The array is ours alone: reading it runs no page code.
    uint32_t length = 0;
    arguments.clear();
    if (!JS::GetArrayLength(cx, call, &length) || !JS_GetElement(cx, call, 0, &function) ||
        !arguments.resize(length > 0 ? length - 1 : 0)) {
      JS_ClearPendingException(cx);
      break;
    }
    bool read = true;
    for (uint32_t i = 1; i < length && read; ++i) read = JS_GetElement(cx, call, i, arguments[i - 1]);
    if (!read) {
      JS_ClearPendingException(cx);
      break;
    }
    if (!JS_CallFunctionValue(cx, window, function, arguments, &result)) {
      if (JsRunEnded(cx)) break;
      // As in a browser, the error is reported and the next timer runs; the line the
      // last script run stopped at stays that run's.
      JsReportPendingException(cx);
    }
    if (!run.RunPromiseJobs(cx)) break;
  }
  DropTimers();
  return bracket.Finish();
}

// ---------------------------------------------------------------------------
// TJSScript

TJSScript::TJSScript(TJSContext* ctx, const std::string& name, const std::string& source)
    : name(name), context(ctx) {
  TJSBracket bracket(ctx);
  if (!bracket.ok()) return;
  JSContext* cx = bracket.cx();
  JS::CompileOptions options(cx);
  options.setFileAndLine(this->name.c_str(), 1);
  // Inner functions are compiled with the script, so that the literals of a function
  // that is never called are in the heap for the analysis to find.
  options.setForceFullParse();
  JSScript* compiled = nullptr;
  if (source.empty()) {
    compiled = JS::CompileUtf8Path(cx, options, this->name.c_str());
  } else {
    JS::SourceText<mozilla::Utf8Unit> text;
    if (text.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed))
      compiled = JS::Compile(cx, options, text);
  }
  if (!compiled) {
    // A compile error lies in this very source: its report's line is the script's.
    const int32_t lastLine = ctx->errorLine;
    ctx->errorLine = -1;
    JsReportPendingException(cx, false);
    ctx->stopLine = ctx->errorLine;
    if (ctx->errorLine < 1) ctx->errorLine = lastLine;
    ctx->lastRunEnd = TJSRunEnd::Failed;
    return;
  }
  script = std::make_unique<JS::PersistentRootedScript>(cx, compiled);
}

TJSScript::TJSScript(TJSContext* ctx, const std::string& name, JS::HandleScript made)
    : name(name), context(ctx) {
  if (ctx && ctx->GetJSContext() && made)
    script = std::make_unique<JS::PersistentRootedScript>(ctx->GetJSContext(), made);
}

TJSScript::~TJSScript() {
  if (!script) return;
  if (context && context->GetEngine() && context->GetEngine()->IsOwnerThread())
    script.reset();
  else
    (void)script.release();  // a root may only be dropped on the engine's thread
}

JSScript* TJSScript::GetScript() const { return script ? script->get() : nullptr; }
