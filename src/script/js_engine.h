// Script engine host: engines, script contexts (one emulated window each), compiled
// scripts and the hooks through which the emulated browser objects report what page
// scripts do.
//
// Threads. SpiderMonkey allows one JSContext per thread, so every engine made on a
// thread shares that thread's JSContext (its "runtime"); the first engine on a thread
// makes it with its byte limit, the last one destroys it. An engine and its contexts
// are used only by the thread that made the engine; every other thread may only call
// TJSEngine::RequestStop. A context's global object lives in a realm of its own.
//
// Strings that cross this interface are UTF-8.
#pragma once

#include <jsapi.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bounded_record.h"

class TJSEngine;
class TJSContext;
class TJSScript;
class TDOMEnv;
class TJSRunScope;
struct TJSThreadRuntime;
struct TJSRunControl;
struct TJSFormatScripts;

using TJSEnginePtr = std::shared_ptr<TJSEngine>;
using TJSContextPtr = std::shared_ptr<TJSContext>;
using TJSScriptPtr = std::shared_ptr<TJSScript>;

// Results of TJSContext::InitGlobal. Whatever it gives, the context stays usable for
// compiling and running; only kGlobalReady installs the hooks.
enum TInitGlobalResult : int {
  kGlobalReady = 0,
  kGlobalNotMade = 1,          // no global object (wrong thread, no room, or made before)
  kStandardClassesFailed = 2,  // the global exists but the standard classes did not install
  kEmulatedObjectFailed = 3,   // one of the emulated browser objects did not install
};

// Results of TJSEngine::FormatCode: kFormatDone replaced the text; every other result
// is negative and leaves the text alone.
enum TFormatResult : int {
  kFormatDone = 0,
  kFormatEmptyText = -1,
  kFormatContextFailed = -2,     // the default context could not run
  kFormatScriptFailed = -3,      // the text could not be handed over, or beautify.js is
                                 // missing, does not compile or did not run
  kFormatHtmlScriptFailed = -4,  // the same for beautify-html.js
  kFormatRunFailed = -5,         // the formatting itself failed or ran out of budget
  kFormatResultUnreadable = -6,  // its result could not be read back as text
};

// Called once for each thing that a heap walk reaches; false stops the walk.
// Kind numbers: see js_heap_walk.h.
using HeapThingCallback = bool (*)(JSContext* cx, void* thing, uint32_t kind, void* data);

// What the emulated browser objects report through; kept in the realm private of
// the context's global object. Natives find it with JsGetHooks (js_value_utils.h).
struct TJSHooks {
  TJSContext* owner = nullptr;
  int32_t running = 0;
  void (*OnCall)(JSContext* cx, const char* callName, const char* text) = nullptr;
  void (*OnNewUrl)(JSContext* cx, const char* url, const char* callName) = nullptr;
  void (*OnWrite)(JSContext* cx, const char* text, const char* callName) = nullptr;
};

void HookOnCall(JSContext* cx, const char* callName, const char* text);
void HookOnNewUrl(JSContext* cx, const char* url, const char* callName);
void HookOnWrite(JSContext* cx, const char* text, const char* callName);

// How the last run of a context ended.
enum class TJSRunEnd {
  Completed,    // ran to its end
  Failed,       // did not compile, or an uncaught error ended it
  Stopped,      // TJSEngine::RequestStop
  TimedOut,     // the engine's time budget for one run ran out
  OutOfMemory,  // the engine's byte limit or its memory budget for one run was exceeded
  WrongThread,  // called on a thread other than the engine's; nothing ran
};

class TJSEngine {
 public:
  static constexpr uint32_t kContextStackChunk = 8192;
  // Memory that one run may add to the process (malloc'd buffers of strings and
  // arrays are not covered by the garbage-collected heap's byte limit).
  static constexpr size_t kDefaultRunMemoryBudget = size_t(512) << 20;
  // The engine heap holds this many times maxbytes; one outermost run may add at most
  // maxbytes to what it holds when the run starts.
  static constexpr uint32_t kHeapShares = 4;

  explicit TJSEngine(uint32_t maxbytes);
  virtual ~TJSEngine();
  TJSEngine(const TJSEngine&) = delete;
  TJSEngine& operator=(const TJSEngine&) = delete;

  // Makes a plain context (stack chunk 8192), owned by the engine; the pointer stays
  // valid as long as the engine lives.
  virtual TJSContext* CreateContext();
  // Destroys a context made by CreateContext (never the default one) once nothing will
  // run in it again, so that its heap can be collected. Engine's thread only.
  void ReleaseContext(TJSContext* ctx);

  JSContext* GetRuntime() const;
  bool GetReportWarnings() const { return reportWarnings; }
  TJSContext* GetDefaultContext() const { return defaultContext; }
  const std::vector<TJSContextPtr>& GetContexts() const { return contexts; }
  uint32_t GetMaxBytes() const { return maxbytes; }

  // Visits every thing reachable from start (js_heap_walk.h). Opens no bracket;
  // only on the engine's thread, between runs.
  bool WalkHeap(TJSContext* ctx, JS::HandleValue start, const char* kindName,
                HeapThingCallback callback, void* data);

  // Formats a script or HTML text with beautify.js / beautify-html.js from the
  // current directory; kFormatDone when the text was replaced, else a negative
  // TFormatResult. The engine keeps both compiled and compiles a file again only when
  // its size, modification time or identity changed, so an edited file takes effect
  // on the next call.
  int FormatCode(std::string& text);

  // Ends the script that the engine runs now, and every later run, until ClearStop.
  // Callable from any thread while the engine exists.
  void RequestStop();
  void ClearStop();
  bool IsStopRequested() const;
  // Budget of one outermost run: wall time (zero: none) and memory added to the
  // process (zero: none). A run that exceeds it ends as a script error.
  void SetRunBudget(std::chrono::milliseconds time, size_t memoryBytes);

  // True on the thread that made the engine.
  bool IsOwnerThread() const;

 protected:
  std::vector<TJSContextPtr> contexts;
  bool reportWarnings = true;
  uint32_t maxbytes = 0;
  std::shared_ptr<TJSThreadRuntime> runtime;
  TJSContext* defaultContext = nullptr;

 private:
  friend class TJSContext;
  friend class TJSRunScope;
  friend bool TJSInterruptCallback(JSContext* cx);
  friend bool JsRunEnded(JSContext* cx);
  friend bool JsRunOverBudget(JSContext* cx);
  friend bool JsRunGoesOn(JSContext* cx);
  std::unique_ptr<TJSRunControl> control;
  int releasedSinceCollection = 0;
  struct TJSFormatScriptsDeleter {
    void operator()(TJSFormatScripts* scripts) const;
  };
  // Dropped first on destruction: its compiled scripts belong to the default context.
  std::unique_ptr<TJSFormatScripts, TJSFormatScriptsDeleter> formatScripts;
};

class TJSContext {
 public:
  // Bytes each record of a context holds until SetOutputLimit; as much as the
  // pipeline's working text of a page may grow to.
  static constexpr size_t kDefaultOutputLimit = size_t(4) << 20;
  // What a text record ends with once it has dropped what came past its limit.
  static constexpr std::string_view kCallLogNote = " [call log cut: later calls not logged]";
  static constexpr std::string_view kWrittenHtmlNote =
      "<!-- written HTML cut: later writes not recorded -->";
  static constexpr std::string_view kEvalCodeNote =
      "\n/* evaluated code cut: later code not recorded */\n";

  TJSContext(TJSEngine* engine, uint32_t maxbytes);
  virtual ~TJSContext();
  TJSContext(const TJSContext&) = delete;
  TJSContext& operator=(const TJSContext&) = delete;

  // Builds the global window object and installs the hooks; a TInitGlobalResult.
  int InitGlobal();

  // Compiles source under name (an empty source compiles the file named by name)
  // and runs it; true when it compiled and ran to its end. The source is only read
  // while it compiles: a large page's script is not copied for it.
  bool Execute(const std::string& name, const std::string& source);
  bool ExecuteScript(TJSScript* script);
  void ClearOutput();
  // Shows a document's URL, host and referrer to the page's scripts (dom_env.h), or
  // with env null empties the element registry and the title; then clears the output.
  // Always 0.
  int SetDocumentEnvironment(TDOMEnv* env);

  // Recorders, called by the hook functions only.
  virtual void LogCall(JSContext* cx, const char* callName, const char* text);
  virtual void AddWrittenHtml(const char* text);
  virtual void AddEvalCode(const char* text);
  void AddNewUrl(const char* url);

  JSContext* GetJSContext() const { return cx; }
  JSObject* GetGlobalObject() const;
  TJSEngine* GetEngine() const { return engine; }
  TJSHooks* GetHooks() { return &hooks; }
  // The records of what page scripts did (bounded_record.h); each holds at most the
  // output limit, so a caller takes what it needs of them and never a whole copy.
  const std::string& GetEvalCode() const { return evalCode.Text(); }
  const std::string& GetWrittenHtml() const { return writtenHtml.Text(); }
  const std::string& GetCallLog() const { return callLog.Text(); }
  const std::vector<std::string>& GetNewUrls() const { return newUrls.Entries(); }
  // True when the URL list dropped URLs since the output was last cleared.
  bool NewUrlsCut() const { return newUrls.Cut(); }
  // Bytes each record may hold (the URL list counts TBoundedList::kEntryBytes more per
  // URL); applies from the next thing recorded.
  void SetOutputLimit(size_t bytes);
  size_t GetOutputLimit() const { return callLog.GetLimit(); }
  uint32_t GetMaxBytes() const { return maxbytes; }

  // Code compiled from strings (eval, execScript and their kin): the last text compiled
  // is kept with its script, so that the steps and passes of a page that run the same
  // code again (the statement pick, the whole script, the next pass) compile it once.
  // TakeCompiledCode gives the script of that very text and empties the memo until
  // KeepCompiledCode fills it again after the run, so that code evaluating itself
  // compiles a script of its own, as it would otherwise. Only code without template
  // literals is kept: their call site objects belong to the script, and a page could
  // tell one object handed out twice. ForgetCompiledCode drops it (the pipeline does
  // when a page's passes end).
  JSScript* TakeCompiledCode(const char* text, size_t length);
  // Code compiled from a string that the compile bound refused (builtin_bounds.h):
  // marked when refused, and true once for each TakeCodeRefused after a mark.
  void NoteCodeRefused() { codeRefused = true; }
  bool TakeCodeRefused() { return std::exchange(codeRefused, false); }
  // Runs ended by the time budget or the memory budget (lastRunEnd), as noted by
  // NoteRunEnd after each: true once for each Take after a mark.
  void NoteRunEnd() {
    timeBoundReached |= lastRunEnd == TJSRunEnd::TimedOut;
    memoryBudgetReached |= lastRunEnd == TJSRunEnd::OutOfMemory;
  }
  bool TakeTimeBoundReached() { return std::exchange(timeBoundReached, false); }
  bool TakeMemoryBudgetReached() { return std::exchange(memoryBudgetReached, false); }
  void KeepCompiledCode(const char* text, size_t length, JS::HandleScript script);
  void ForgetCompiledCode();

  // Timers. A function handed to the window's setTimeout or setInterval waits here,
  // with the arguments to call it with, until RunTimers; code handed as a string is
  // recorded as evaluated code instead. AddTimer is false when kMaxPendingTimers wait
  // already (the call then only has its id); call is an array of the function and its
  // arguments. A delay below zero (or not a number) counts as zero.
  static constexpr size_t kMaxPendingTimers = 1000;
  static constexpr int kMaxTimerCalls = 1000;
  bool AddTimer(uint32_t id, JS::HandleObject call, double delay, bool repeats);
  void CancelTimer(uint32_t id);
  size_t PendingTimers() const { return timers.size(); }
  // Runs the waiting timers as a browser's event loop does once the scripts have run:
  // earliest due first (the delays count on a clock of their own, nobody waits them
  // out), each followed by the promise jobs it queued, and the timers they set in
  // turn, until none waits or kMaxTimerCalls calls have been made; an interval comes
  // round again until then, or until it is cleared. One run, under the same budget and
  // Stop as a script run; an error ends only its own call. What is left waiting is
  // dropped. Written HTML is not emptied first: what the timers write follows what the
  // last run wrote. True unless Stop or a budget ended it.
  bool RunTimers();

  // The last error report; see js_error_report.h.
  std::string lastError;
  int32_t errorCode = 0;
  int32_t errorLine = -1;
  // Where the script of the last run (ExecuteScript) stopped when it failed: the line its
  // own (outermost) frame stood at when the error left it, however deep the stack was
  // (outer_frame_watch.h), so that an error in code it evaluated, or in a function that
  // code made, counts at the script's own line that led there, whatever line the thrown
  // value claims; or the line of a compile error in it. -1 when the run did not fail, or failed at no known line of its script (Stop,
  // a budget, an error without a stack of it).
  int32_t stopLine = -1;
  // How the last run ended (also set by a failed compilation).
  TJSRunEnd lastRunEnd = TJSRunEnd::Completed;

 protected:
  uint32_t maxbytes = 0;
  JSContext* cx = nullptr;
  std::unique_ptr<JS::PersistentRootedObject> global;
  TJSEngine* engine = nullptr;
  TJSHooks hooks;
  TBoundedList newUrls{kDefaultOutputLimit};
  TBoundedText writtenHtml{kWrittenHtmlNote, kDefaultOutputLimit};
  TBoundedText evalCode{kEvalCodeNote, kDefaultOutputLimit};
  TBoundedText callLog{kCallLogNote, kDefaultOutputLimit};

 private:
  friend class TJSScript;
  friend class TJSRunScope;
  // The end of a run that did not complete: its report, then the promise jobs queued.
  void FailedRun(TJSRunScope& run, const std::string& scriptName);
  // Forgets a global object whose set-up failed.
  void DropGlobal();
  std::string compiledText;
  std::unique_ptr<JS::PersistentRootedScript> compiledCode;
  bool codeRefused = false;
  struct TJSTimer {
    uint32_t id = 0;
    double due = 0;
    double interval = -1;  // below zero: runs once
    uint64_t order = 0;
    std::unique_ptr<JS::PersistentRootedObject> call;
  };
  std::vector<TJSTimer> timers;
  double timerClock = 0;
  uint64_t timerOrder = 0;
  void DropTimers();
  bool timeBoundReached = false;
  bool memoryBudgetReached = false;
  // Some run in this context went past its memory budget: what it kept is collected
  // as soon as the context is released (TJSEngine::ReleaseContext).
  bool ranPastBudget = false;
  friend class TJSBracket;
  friend class TJSEngine;
};

// "The bracket": entering the context's realm on the engine's thread. Every use of a
// context that compiles, runs or changes scripts happens inside one; natives run
// inside the bracket of the run that calls them. ok() is false on the wrong thread
// or for a context without global object; then nothing may be done.
//
// A bracket is also a run: whatever page code a step of ours enters through it (a
// setter that an element's registration assigns through, a getter on the document,
// a toString of a converted value) runs under the same time budget, memory budget
// and Stop as a script run, and is ended the same way. An outermost bracket arms the
// budget; brackets and runs inside it share it.
class TJSBracket {
 public:
  explicit TJSBracket(TJSContext* ctx);
  ~TJSBracket();
  TJSBracket(const TJSBracket&) = delete;
  TJSBracket& operator=(const TJSBracket&) = delete;
  bool ok() const { return realm.has_value(); }
  JSContext* cx() const { return jscx; }
  // Completed unless Stop or a budget has ended the page code run so far.
  TJSRunEnd RunEnd() const;
  // For a step of ours that may have entered page code: when Stop or a budget ended
  // it, the step fails as a script run does (the context's error report and
  // lastRunEnd tell why) and the result is false.
  bool Finish();
  // The run this bracket armed (only when ok()). The promise jobs that page code
  // entered through the bracket queues are the run's own: a script run runs them when
  // it ends, and whatever is left when the bracket closes is dropped.
  TJSRunScope& Run() const { return *run; }

 private:
  TJSContext* context = nullptr;
  JSContext* jscx = nullptr;
  std::optional<JSAutoRealm> realm;
  std::unique_ptr<TJSRunScope> run;
};

class TJSScript {
 public:
  // Compiles source under name, or the file named by name when source is empty.
  TJSScript(TJSContext* ctx, const std::string& name, const std::string& source);
  // Holds a script already made in ctx's realm (decoded, say).
  TJSScript(TJSContext* ctx, const std::string& name, JS::HandleScript made);
  ~TJSScript();
  TJSScript(const TJSScript&) = delete;
  TJSScript& operator=(const TJSScript&) = delete;

  JSScript* GetScript() const;
  const std::string& GetName() const { return name; }
  TJSContext* GetContext() const { return context; }

 private:
  std::string name;
  std::unique_ptr<JS::PersistentRootedScript> script;
  TJSContext* context = nullptr;
};

// True when the engine running a script on cx's thread has had its run ended (Stop,
// time or memory budget): natives then return false so that the script ends.
bool JsRunEnded(JSContext* cx);

// True when the run going on on cx's thread has passed its memory budget: nothing it
// does from then on is recorded.
bool JsRunOverBudget(JSContext* cx);

// For natives and steps of ours that work long on page-sized input, between pieces
// of that work: looks at Stop and the time budget itself (the engine's interrupt
// cannot end a native while it works) and gives false once the run is ended; the
// native then returns false, and the script ends as an interrupted run does.
bool JsRunGoesOn(JSContext* cx);

// The engine library is initialised before the first engine and shut down once at
// process exit, when no engine is left. Tests and tools need not call these.
bool JsLibraryInitialised();
