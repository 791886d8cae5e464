// Hostile scripts and threads: every run ends, as a script error, and engines on
// different threads do not disturb each other.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "dom_env.h"
#include "emulated_document.h"
#include "run_memory.h"
#include "safe_sites.h"
#include "script_test_util.h"

namespace {

using namespace std::chrono_literals;

// Runs fn on a new thread with the given stack size, and waits for it.
void OnThread(size_t stackBytes, std::function<void()> fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stackBytes);
  pthread_t thread;
  auto* task = new std::function<void()>(std::move(fn));
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  auto* f = static_cast<std::function<void()>*>(p);
                  (*f)();
                  delete f;
                  return nullptr;
                },
                task),
            0);
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
}

TEST(RunControl, EndlessScriptIsStoppedFromAnotherThread) {
  std::atomic<TJSEngine*> running{nullptr};
  std::atomic<bool> stopped{false};
  bool result = true;
  TJSRunEnd end = TJSRunEnd::Completed;
  std::string error, afterClear;
  std::thread worker([&] {
    TJSEngine engine(32u << 20);
    TJSContext* ctx = engine.CreateContext();
    running = &engine;
    result = RunPage(ctx, "try { while (true) {} } catch (e) {} var after = 1;");
    end = ctx->lastRunEnd;
    error = ctx->lastError;
    running = nullptr;
    while (!stopped) std::this_thread::sleep_for(1ms);
    // Stop stays in force until cleared.
    EXPECT_FALSE(RunPage(ctx, "var x = 1;"));
    engine.ClearStop();
    afterClear = EvalString(ctx, "typeof after");
  });
  while (!running) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);
  running.load()->RequestStop();
  stopped = true;
  worker.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(end, TJSRunEnd::Stopped);
  EXPECT_EQ(error, "script stopped\r\n");
  EXPECT_EQ(afterClear, "undefined");
}

TEST(RunControl, TimeBudgetEndsLoopsAlsoInsideEval) {
  TJSEngine engine(32u << 20);
  engine.SetRunBudget(100ms, 0);
  TJSContext* ctx = engine.CreateContext();
  EXPECT_FALSE(RunPage(ctx, "eval('for (;;) {}'); var after = 1;"));
  EXPECT_EQ(ctx->lastRunEnd, TJSRunEnd::TimedOut);
  EXPECT_EQ(ctx->lastError, "script ran out of time\r\n");
  EXPECT_EQ(EvalString(ctx, "typeof after"), "undefined");
  // The next run gets a fresh budget.
  EXPECT_TRUE(RunPage(ctx, "var quick = 1;"));
}

// Page code and the beautifiers run on the interpreter alone, for every engine the
// process makes: on a thread that never had one too, and with nothing of WebAssembly,
// asm.js, SharedArrayBuffer or Atomics for a page to reach.
TEST(RunControl, NewEngineOnNewThreadRunsOnTheInterpreterOnly) {
  OnThread(8u << 20, [] {
    TJSEngine engine(32u << 20);
    JSContext* cx = engine.GetRuntime();
    ASSERT_NE(cx, nullptr);
    for (JSJitCompilerOption option :
         {JSJITCOMPILER_BASELINE_INTERPRETER_ENABLE, JSJITCOMPILER_BASELINE_ENABLE,
          JSJITCOMPILER_ION_ENABLE, JSJITCOMPILER_NATIVE_REGEXP_ENABLE,
          JSJITCOMPILER_WASM_JIT_BASELINE, JSJITCOMPILER_WASM_JIT_OPTIMIZING}) {
      uint32_t value = 1;
      EXPECT_TRUE(JS_GetGlobalJitCompilerOption(cx, option, &value));
      EXPECT_EQ(value, 0u) << "option " << int(option);
    }
    TJSContext* ctx = engine.CreateContext();
    // Hot code and a hot regular expression stay on the interpreter and still work.
    EXPECT_EQ(EvalString(ctx,
                         "(function() { var s = 0, r = /a(b+)c/;"
                         " for (var i = 0; i < 20000; i++) s += r.exec('xabbc')[1].length;"
                         " return s; })()"),
              "40000");
    EXPECT_EQ(EvalString(ctx,
                         "[typeof WebAssembly, typeof SharedArrayBuffer, typeof Atomics,"
                         " 'WebAssembly' in window, 'SharedArrayBuffer' in this,"
                         " Object.getOwnPropertyNames(this).filter(function(n) {"
                         "   return /Assembly|Shared|Atomics/.test(n); }).length]"),
              "undefined,undefined,undefined,false,false,0");
    EXPECT_EQ(EvalString(ctx,
                         "(function() { try { WebAssembly; return 'present'; }"
                         " catch (e) { return e.name; } })()"),
              "ReferenceError");
  });
}

TEST(RunControl, RecursionBombIsAScriptError) {
  for (size_t stack : {size_t(1) << 20, size_t(8) << 20}) {
    OnThread(stack, [] {
      TJSEngine engine(32u << 20);
      TJSContext* ctx = engine.CreateContext();
      EXPECT_FALSE(RunPage(ctx, "function f(n) { return f(n + 1) + 1; } f(0);"));
      EXPECT_EQ(ctx->lastRunEnd, TJSRunEnd::Failed);
      EXPECT_EQ(ctx->errorCode, 3);
      EXPECT_NE(ctx->lastError.find("too much recursion"), std::string::npos) << ctx->lastError;
      // Recursion through the window's eval unwinds level by level and ends too.
      RunPage(ctx, "function g() { eval('g()'); } g();");
      EXPECT_EQ(EvalString(ctx, "'alive'"), "alive");
    });
  }
}

// Recursion of page code ends as a browser's would, far below what the worker's large
// stack would allow, and a run that starts deep in that stack (a frame's analysis
// nested in its page's) gets the same room.
int NativeRecursionDepth(TJSContext* ctx) {
  RunPage(ctx,
          "var depth = 0; function f(i) { depth = i; f.call(null, i + 1); }"
          " try { f(0); } catch (e) { var error = String(e); }");
  EXPECT_EQ(EvalString(ctx, "error"), "InternalError: too much recursion");
  return std::stoi(EvalString(ctx, "depth"));
}

// Uses about bytes of the stack, then runs fn.
__attribute__((noinline)) void Deeper(size_t bytes, const std::function<void()>& fn) {
  volatile char burn[64 * 1024];
  burn[0] = 0;
  if (bytes > sizeof(burn))
    Deeper(bytes - sizeof(burn), fn);
  else
    fn();
  burn[1] = burn[0];
}

TEST(RunControl, RecursionDepthIsBrowserLikeOnTheWorkersStack) {
  int shallow8 = 0, shallow32 = 0, deep32 = 0;
  OnThread(8u << 20, [&] {
    TJSEngine engine(32u << 20);
    shallow8 = NativeRecursionDepth(engine.CreateContext());
  });
  OnThread(32u << 20, [&] {
    TJSEngine engine(32u << 20);
    // The anti-debugging trap: page code calling page code, one compiled function per
    // level. It ends in the engine's error, caught: no time budget ends it first.
    engine.SetRunBudget(std::chrono::milliseconds(0), 0);
    TJSContext* ctx = engine.CreateContext();
    EXPECT_TRUE(RunPage(ctx,
                        "function f(i) { (function(){}).constructor('debugger')(); f(++i); }"
                        " try { f(0); } catch (e) { var trap = String(e); }"));
    EXPECT_EQ(EvalString(ctx, "trap"), "InternalError: too much recursion");
    shallow32 = NativeRecursionDepth(ctx);
    Deeper(size_t(20) << 20, [&] { deep32 = NativeRecursionDepth(ctx); });
  });
  EXPECT_GT(shallow32, 1000);
  EXPECT_LT(shallow32, 10000);
  EXPECT_NEAR(shallow8, shallow32, shallow32 / 20);
  EXPECT_NEAR(deep32, shallow32, shallow32 / 20);
}

TEST(RunControl, MemoryBombOfBuffersIsAScriptError) {
  TJSEngine engine(32u << 20);
  engine.SetRunBudget(std::chrono::milliseconds(0), size_t(64) << 20);
  TJSContext* ctx = engine.CreateContext();
  EXPECT_FALSE(RunPage(ctx, "var a = []; for (;;) a.push(new Array(100000).fill(1.5));"));
  EXPECT_EQ(ctx->lastRunEnd, TJSRunEnd::OutOfMemory);
  EXPECT_EQ(ctx->errorCode, 5);
  EXPECT_EQ(ctx->lastError, "out of memory\r\n");
}

// Single calls that would grow the process past the run's memory budget in one go,
// scaled to a small budget. A zeroed block past the budget (an array buffer's contents)
// fails there and then as the engine's out of memory; past the budget every recursion
// check of the engine fails too, so a compile stops at its next one; other blocks mark
// the run, which ends at its next interrupt check, even when the page catches the
// failure or the window's eval reports it and goes on.
struct TMemoryBomb {
  const char* family;
  const char* code;
  const char* typeofAfter;
};

const TMemoryBomb kMemoryBombs[] = {
    {"typed array larger than the budget", "new Uint8Array(2**33 - 8).copyWithin(0, 1);",
     "undefined"},
    {"typed arrays copied into one another",
     "var u = new Float64Array(2**22), t = new Float64Array(2**22); u.set(t);", "undefined"},
    {"compiled function text", "Function('a,'.repeat(1.5e6) + 'a');", "undefined"},
    {"evaluated expression", "eval('0+'.repeat(1.5e6) + '0');", "undefined"},
    {"string grown by case mapping", "'\\u00df'.repeat(2e7).toUpperCase();", "undefined"},
    {"number read from a long text", "parseFloat('1' + '0'.repeat(2e7));", "undefined"},
    // The engine ends the process when its pattern compiler's allocations fail.
    {"regular expression compiled past the budget",
     "new RegExp('(' + 'ab|'.repeat(2e5) + 'c)*d').test('x');", "undefined"},
    {"failure caught by the page", "try { new Float64Array(2**24); } catch (e) {} for (;;) {}",
     "undefined"},
};

TEST(RunControl, SingleCallPastTheMemoryBudgetFailsAsOutOfMemory) {
  for (const TMemoryBomb& bomb : kMemoryBombs) {
    SCOPED_TRACE(bomb.family);
    TJSEngine engine(8u << 20);
    engine.SetRunBudget(std::chrono::seconds(60), size_t(48) << 20);
    TJSContext* ctx = engine.CreateContext();
    EXPECT_FALSE(RunPage(ctx, std::string("var before = 1; ") + bomb.code + " var after = 1;"));
    EXPECT_EQ(ctx->lastRunEnd, TJSRunEnd::OutOfMemory);
    EXPECT_EQ(ctx->errorCode, 5);
    EXPECT_EQ(ctx->lastError, "out of memory\r\n");
    EXPECT_EQ(EvalString(ctx, "typeof before + typeof after"),
              std::string("number") + bomb.typeofAfter);
  }
}

// Patterns whose parse or compile needs more than the run's budget, in plain blocks
// that grow with the pattern: the engine ends the whole process when one of them is
// refused. Each row runs in a child process, which must end its run as out of memory
// and go on. The repeats are those that take a 256 MiB budget, scaled with room to
// smaller ones. One row is one compile of a few seconds, so that a row stays well inside
// its test's time-out on a loaded machine and under a sanitizer.
struct TLargePattern {
  const char* name;
  const char* unit;
  double repeatsPer256MiB;
};

const TLargePattern kLargePatterns[] = {
    {"Letters", "a", 4.5e7},
    {"Alternatives", "(?:a|b)", 6e6},
    {"Classes", "[ab]", 1.2e7},
    {"Escapes", "\\\\u0061", 1.6e7},
};

void PrintTo(const TLargePattern& pattern, std::ostream* os) { *os << pattern.name; }

// The child's side of a row: ends the process once it has said what became of the run,
// and of a run after it. No time budget: only the memory budget may end the run.
void RunLargePattern(const TLargePattern& pattern, size_t budgetMiB) {
  TJSEngine engine(8u << 20);
  engine.SetRunBudget(std::chrono::milliseconds(0), budgetMiB << 20);
  TJSContext* ctx = engine.CreateContext();
  char repeats[32];
  std::snprintf(repeats, sizeof repeats, "%.0f",
                pattern.repeatsPer256MiB * std::min(1.0, 1.3 * double(budgetMiB) / 256));
  RunPage(ctx, std::string("try { new RegExp('") + pattern.unit + "'.repeat(" + repeats +
                   ")).test('b'); } catch (e) {}");
  std::fprintf(stderr, "run ended: %s, code %d; ", ctx->lastError.c_str(), ctx->errorCode);
  std::fprintf(stderr, "next run: %s\n", EvalString(ctx, "'alive'").c_str());
  std::fflush(stderr);
  std::_Exit(0);
}

class RunControlDeathTest
    : public ::testing::TestWithParam<std::tuple<size_t, TLargePattern>> {};

TEST_P(RunControlDeathTest, LargePatternPastTheBudgetEndsTheRunNotTheProcess) {
  const auto& [budgetMiB, pattern] = GetParam();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunLargePattern(pattern, budgetMiB), testing::ExitedWithCode(0),
              "run ended: out of memory\r\n, code 5; next run: alive");
}

INSTANTIATE_TEST_SUITE_P(
    Budgets, RunControlDeathTest,
    ::testing::Combine(::testing::Values(size_t(48), size_t(160), size_t(256)),
                       ::testing::ValuesIn(kLargePatterns)),
    [](const auto& info) {
      return "Past" + std::to_string(std::get<0>(info.param)) + "MiB_" +
             std::get<1>(info.param).name;
    });

// Single engine calls that no interrupt check reaches and that would take the process
// gigabytes past any budget, each sized to the row's budget: past the budget plus a
// fixed margin their blocks are refused, the engine reports the failure as out of
// memory and the run ends so. Each row runs in a child process, whose peak resident
// size (measured: the engine's own counts do not see these blocks) must stay within the
// budget and the margin above what it held before the run, and whose next run works.
struct TBigCall {
  const char* name;
  // The page, given the budget in MiB.
  std::string (*page)(size_t budgetMiB);
};

const TBigCall kBigCalls[] = {
    {"list format of many references to one 1 MiB string",
     [](size_t mib) {
       return "var s = 'x'.repeat(1 << 20), a = []; for (var i = 0; i < " +
              std::to_string(mib / 4 + 16) +
              "; i++) a.push(s); new Intl.ListFormat('en').format(a);";
     }},
    {"rope of 2^29 units flattened by indexOf",
     [](size_t) {
       return std::string(
           "var s = '\\u1234b'; for (var i = 0; i < 28; i++) s += s; s.indexOf('z');");
     }},
    {"escape of a two-byte string",
     [](size_t mib) { return "escape('\\u1234'.repeat(" + std::to_string(mib << 18) + "));"; }},
    {"replace that grows a string twelvefold",
     [](size_t mib) {
       return "'a'.repeat(" + std::to_string(mib << 17) + ").replace(/a/g, '\\u1234'.repeat(6));";
     }},
};

constexpr size_t kCallMarginMiB = 64;

// A figure of /proc/self/status, in KiB.
size_t StatusKiB(const char* field) {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  size_t kib = 0;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status))
    if (std::strncmp(line, field, length) == 0) kib = std::strtoull(line + length, nullptr, 10);
  std::fclose(status);
  return kib;
}

// The child's side of a row: ends the process once it has said how the run ended,
// whether the process stayed within the budget and the margin, and how a next run went.
void RunBigCall(const TBigCall& call, size_t budgetMiB) {
  TJSEngine engine(32u << 20);
  engine.SetRunBudget(std::chrono::seconds(120), budgetMiB << 20);
  TJSContext* ctx = engine.CreateContext();
  const size_t before = StatusKiB("VmRSS:");
  RunPage(ctx, call.page(budgetMiB));
  const size_t grownMiB = (StatusKiB("VmHWM:") - std::min(before, StatusKiB("VmHWM:"))) >> 10;
  std::fprintf(stderr, "run ended: code %d, %s; ", ctx->errorCode,
               grownMiB <= budgetMiB + kCallMarginMiB ? "within the margin" : "past the margin");
  std::fprintf(stderr, "grown by %zu MiB; next run: %s\n", grownMiB,
               EvalString(ctx, "'alive'").c_str());
  std::fflush(stderr);
  std::_Exit(0);
}

TEST(RunControlDeathTest, SingleCallStaysWithinTheBudgetAndAMargin) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  {
    // The engine's safe places, the only ones where a block is refused, are learnt
    // with the first engine.
    TJSEngine engine(8u << 20);
    EXPECT_GT(safe_sites::KnownCount(), 0u);
    EXPECT_GT(safe_sites::ExcludedCount(), 0u);
  }
  for (size_t budgetMiB : {32, 64, 256}) {
    for (const TBigCall& call : kBigCalls) {
      SCOPED_TRACE(std::string(call.name) + ", budget " + std::to_string(budgetMiB) + " MiB");
      EXPECT_EXIT(RunBigCall(call, budgetMiB), testing::ExitedWithCode(0),
                  "run ended: code 5, within the margin; grown by [0-9]+ MiB; next run: alive");
    }
  }
}

// Once a run has passed its memory budget, nothing it does is recorded: what it wrote
// before stays, what it writes, opens or calls after does not.
TEST(RunControl, NothingIsRecordedPastTheMemoryBudget) {
  TJSEngine engine(32u << 20);
  engine.SetRunBudget(std::chrono::seconds(60), size_t(32) << 20);
  TJSContext* ctx = engine.CreateContext();
  TDOMEnv env("http://example.test/a.html", nullptr);
  ctx->SetDocumentEnvironment(&env);
  ctx->ClearOutput();
  EXPECT_FALSE(
      RunPage(ctx,
              "document.write('<b>before</b>'); window.open('http://before.test/');"
              "try { escape('\\u1234'.repeat(1 << 23)); } catch (e) {}"
              "document.write('after'); window.open('http://after.test/');"
              "try { document.write('after'); } finally { window.open('http://after.test/'); }"));
  EXPECT_EQ(ctx->lastRunEnd, TJSRunEnd::OutOfMemory);
  EXPECT_EQ(ctx->GetWrittenHtml(), "<b>before</b>");
  ASSERT_EQ(ctx->GetNewUrls().size(), 1u);
  EXPECT_EQ(ctx->GetNewUrls()[0], "http://before.test/");
  EXPECT_EQ(ctx->GetCallLog().find("after"), std::string::npos);
}

// Runs on other threads of the process meanwhile: a run's budget counts the blocks it
// takes, and nothing that other threads take or free, nor what its resident size
// holds for them; a block it took but another thread freed is credited to it. The
// run's page goes in two parts, and the other thread acts between them.
struct TOtherThread {
  std::unique_ptr<TJSEngine> engine;
  TJSContext* ctx = nullptr;
  std::vector<void*> blocks;

  void TakeBlocks(size_t mib) {
    for (size_t i = 0; i < mib; i++) blocks.push_back(std::malloc(size_t(1) << 20));
  }
  void FreeBlocks() {
    for (void* block : blocks) std::free(block);
    blocks.clear();
  }
};

constexpr const char* kHold40MiB =
    "var held = []; for (var i = 0; i < 40; i++) held.push(new Uint8Array(1 << 20).copyWithin(0, 1));";

struct TRunBesideOthers {
  const char* name;
  void (*before)(TOtherThread&);
  const char* firstPart;
  size_t handedOverMiB;  // taken by the run's thread after the first part, touched
  void (*meanwhile)(TOtherThread&);
  const char* secondPart;
  TJSRunEnd end;
};

const TRunBesideOthers kRunsBesideOthers[] = {
    {"another run takes 100 MiB while the page holds 40 MiB",
     [](TOtherThread& other) {
       other.engine = std::make_unique<TJSEngine>(32u << 20);
       other.ctx = other.engine->CreateContext();
     },
     kHold40MiB, 0,
     [](TOtherThread& other) {
       EXPECT_TRUE(RunPage(other.ctx,
                           "var held = []; for (var i = 0; i < 100; i++)"
                           " held.push(new Uint8Array(1 << 20).copyWithin(0, 1));"));
     },
     "for (var i = 0; i < 1000; i++) held.push(new Uint8Array(1024));", TJSRunEnd::Completed},
    {"another thread frees 300 MiB while the page takes 300 MiB",
     [](TOtherThread& other) { other.TakeBlocks(300); }, kHold40MiB, 0,
     [](TOtherThread& other) { other.FreeBlocks(); },
     "for (var i = 0; i < 260; i++) held.push(new Uint8Array(1 << 20).copyWithin(0, 1));",
     TJSRunEnd::OutOfMemory},
    {"another thread frees 40 MiB the run took, then the page takes 40 MiB",
     [](TOtherThread&) {}, "var held = [];", 40, [](TOtherThread& other) { other.FreeBlocks(); },
     kHold40MiB, TJSRunEnd::Completed},
};

TEST(RunControl, MemoryBudgetCountsTheRunsOwnBlocks) {
  for (const TRunBesideOthers& c : kRunsBesideOthers) {
    SCOPED_TRACE(c.name);
    TOtherThread other;
    std::mutex mutex;
    std::condition_variable cv;
    std::function<void()> task;
    bool quit = false;
    std::thread thread([&] {
      std::unique_lock<std::mutex> lock(mutex);
      for (;;) {
        cv.wait(lock, [&] { return task || quit; });
        if (!task) break;
        task();
        task = nullptr;
        cv.notify_all();
      }
      other.ctx = nullptr;
      other.engine.reset();
    });
    auto onOther = [&](std::function<void()> fn) {
      std::unique_lock<std::mutex> lock(mutex);
      task = std::move(fn);
      cv.notify_all();
      cv.wait(lock, [&] { return !task; });
    };
    onOther([&] { c.before(other); });
    TJSEngine engine(32u << 20);
    engine.SetRunBudget(std::chrono::milliseconds(0), size_t(64) << 20);
    TJSContext* ctx = engine.CreateContext();
    TJSRunEnd end = TJSRunEnd::Completed;
    {
      TJSBracket run(ctx);
      EXPECT_TRUE(run.ok());
      EXPECT_TRUE(RunPage(ctx, c.firstPart));
      for (size_t i = 0; i < c.handedOverMiB; i++) {
        void* block = std::malloc(size_t(1) << 20);
        std::memset(block, 1, size_t(1) << 20);
        other.blocks.push_back(block);
      }
      onOther([&] { c.meanwhile(other); });
      // Rounds of the watchdog, which reads the resident size.
      std::this_thread::sleep_for(100ms);
      RunPage(ctx, c.secondPart);
      end = ctx->lastRunEnd;
    }
    EXPECT_EQ(end, c.end);
    {
      std::lock_guard<std::mutex> lock(mutex);
      quit = true;
      cv.notify_all();
    }
    thread.join();
    other.FreeBlocks();
  }
}

// A run that fills its budget leaves its garbage and, once its page is done, all it kept:
// neither may stay in the process while the next run grows beside it (a page of frames
// that each fill their budget held them all). What malloc holds, process-wide, tells:
// the strings' contents are its blocks.
TEST(RunControl, RunPastItsBudgetLeavesNothingOnceItsContextIsReleased) {
  if (!run_memory::Counting()) GTEST_SKIP() << "malloc is the sanitizer's: nothing is counted";
  constexpr size_t kMiB = size_t(1) << 20;
  TJSEngine engine(32u << 20);
  engine.SetRunBudget(std::chrono::seconds(60), 32 * kMiB);
  // Kept: 12 MiB in the page's global. Garbage: a function's strings, until the budget.
  // Each is flattened, or it would be a rope of a few nodes.
  const std::string page =
      "function flat(n, c) { var s = (n + '').padEnd(1 << 20, c); s.indexOf('z'); return s; }"
      "var kept = []; for (var i = 0; i < 12; i++) kept.push(flat(i, 'x'));"
      "(function () { var t = []; for (var j = 0;; j++) t.push(flat(j, 'y')); })();";
  for (int pass = 0; pass < 3; pass++) {
    SCOPED_TRACE(pass);
    const size_t baseline = run_memory::InUse();
    TJSContext* ctx = engine.CreateContext();
    EXPECT_FALSE(RunPage(ctx, page));
    EXPECT_EQ(ctx->lastRunEnd, TJSRunEnd::OutOfMemory);
    EXPECT_EQ(EvalString(ctx, "kept.length"), "12");
    const size_t afterRun = run_memory::InUse();
    EXPECT_LT(afterRun, baseline + 20 * kMiB) << "held after the run: " << (afterRun - baseline) / kMiB << " MiB";
    engine.ReleaseContext(ctx);
    const size_t afterRelease = run_memory::InUse();
    EXPECT_LT(afterRelease, baseline + 6 * kMiB)
        << "held after the release: " << (afterRelease - baseline) / kMiB << " MiB";
  }
}

// Another run's engine heap grows while a page runs (a stopped run still finishing, say):
// the resident size sees it, no count of ours does, and it is not the page's. Both runs
// are brackets held open by the test, so the other run is still going on, its heap
// filled, when the page's watchdog rounds read the resident size, however the machine
// schedules the threads. The other engine's share of its heap is eight times what it
// fills, so that its own run cannot end out of memory whatever else the machine runs.
TEST(RunControl, AnotherRunsEngineHeapIsNotChargedToThePage) {
  std::atomic<bool> fill{false}, filled{false}, pageDone{false};
  TJSRunEnd otherEnd = TJSRunEnd::Failed;
  std::string otherError;
  std::thread other([&] {
    TJSEngine engine(160u << 20);
    TJSContext* ctx = engine.CreateContext();
    TJSBracket run(ctx);
    EXPECT_TRUE(run.ok());
    while (!fill) std::this_thread::sleep_for(1ms);
    // Objects and short strings live in the engine heap, not in blocks of malloc: some
    // 20 MiB of it, held while the run goes on.
    RunPage(ctx,
            "var kept = []; for (var i = 0; i < 150000; i++)"
            " kept.push({a: i, b: 'k' + i, c: [i]});");
    otherEnd = ctx->lastRunEnd;
    otherError = ctx->lastError;
    filled = true;
    while (!pageDone) std::this_thread::sleep_for(1ms);
  });
  TJSEngine engine(32u << 20);
  engine.SetRunBudget(std::chrono::milliseconds(0), size_t(16) << 20);
  TJSContext* ctx = engine.CreateContext();
  TJSRunEnd end = TJSRunEnd::Failed;
  {
    TJSBracket run(ctx);
    EXPECT_TRUE(run.ok());
    // 8 MiB of the page's own, held while the other run fills its heap.
    EXPECT_TRUE(RunPage(ctx, "var mine = new Uint8Array(8 << 20).fill(1);")) << ctx->lastError;
    fill = true;
    while (!filled) std::this_thread::sleep_for(1ms);
    // Rounds of the watchdog, which reads the resident size.
    std::this_thread::sleep_for(200ms);
    RunPage(ctx, "mine[1] = 2;");
    end = ctx->lastRunEnd;
  }
  pageDone = true;
  other.join();
  EXPECT_EQ(otherEnd, TJSRunEnd::Completed) << otherError;
  EXPECT_EQ(end, TJSRunEnd::Completed) << ctx->lastError;
}

TEST(RunControl, MemoryBombOfObjectsHitsTheHeapLimit) {
  // A fresh runtime with a small heap limit, as its own thread gets.
  OnThread(8u << 20, [] {
    TJSEngine engine(8u << 20);
    TJSContext* ctx = engine.CreateContext();
    EXPECT_FALSE(RunPage(ctx, "var a = []; for (;;) a.push({x: a.length});"));
    EXPECT_EQ(ctx->lastRunEnd, TJSRunEnd::OutOfMemory);
    EXPECT_EQ(ctx->errorCode, 5);
    EXPECT_EQ(ctx->lastError, "out of memory\r\n");
    ASSERT_TRUE(RunPage(ctx, "a = null;"));
    EXPECT_EQ(EvalString(ctx, "'alive'"), "alive");
  });
}

TEST(RunControl, TwoEnginesOnTwoThreadsAtOnce) {
  std::vector<std::string> logs(2), counters(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; t++) {
    threads.emplace_back([t, &logs, &counters] {
      TJSEngine engine(32u << 20);
      TJSContext* ctx = engine.CreateContext();
      std::string mark = t == 0 ? "'a'" : "'b'";
      RunPage(ctx, "var ids = []; for (var i = 0; i < 500; i++) ids.push(setTimeout(" + mark +
                       ")); alert(" + mark + ");");
      logs[t] = ctx->GetCallLog().substr(ctx->GetCallLog().size() - 13);
      counters[t] = EvalString(ctx, "ids.join(',')");
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(logs[0], " window.alert");
  EXPECT_EQ(logs[1], " window.alert");
  std::set<std::string> ids;
  for (const std::string& list : counters) {
    size_t start = 0;
    while (start < list.size()) {
      size_t comma = list.find(',', start);
      if (comma == std::string::npos) comma = list.size();
      EXPECT_TRUE(ids.insert(list.substr(start, comma - start)).second);
      start = comma + 1;
    }
  }
  EXPECT_EQ(ids.size(), 1000u);
}

// Page code that a step of ours enters, outside any script run: each case's script
// prepares the trap, its step springs it inside a bracket.
struct TPageCodeStep {
  const char* name;
  const char* trap;
  void (*step)(TJSContext* ctx, JSContext* cx);
};

const TPageCodeStep kPageCodeSteps[] = {
    {"element registration through a prototype setter",
     "Object.defineProperty(Object.prototype, 'value', {set: function(v) { for (;;) {} }});",
     [](TJSContext*, JSContext* cx) { NewElementObject(cx, "d1", "", "<div id=d1>x</div>"); }},
    {"element registration into a replaced registry",
     "document.elements = new Proxy([], {get: function() { for (;;) {} }});",
     [](TJSContext*, JSContext* cx) { NewElementObject(cx, "d1", "", "<div id=d1>x</div>"); }},
    {"document environment through two setters",
     "Object.defineProperty(document, 'title', {set: function(v) { for (;;) {} }});"
     "Object.defineProperty(document, 'referrer', {set: function(v) { for (;;) {} }});",
     [](TJSContext* ctx, JSContext*) {
       TDOMEnv env("http://example.test/a.html", nullptr);
       ctx->SetDocumentEnvironment(&env);
     }},
    {"string conversion of a value",
     "var trap = {toString: function() { for (;;) {} }};",
     [](TJSContext*, JSContext* cx) {
       JS::RootedValue v(cx);
       JsResolveValue(cx, "trap", &v);
       JsValueToCString(cx, v);
     }},
};

TEST(RunControl, PageCodeEnteredByOurStepsEndsWithinTheTimeBudget) {
  for (const TPageCodeStep& c : kPageCodeSteps) {
    SCOPED_TRACE(c.name);
    TJSEngine engine(32u << 20);
    engine.SetRunBudget(100ms, 0);
    TJSContext* ctx = engine.CreateContext();
    ASSERT_TRUE(RunPage(ctx, c.trap));
    bool finished = true;
    {
      TJSBracket bracket(ctx);
      ASSERT_TRUE(bracket.ok());
      c.step(ctx, bracket.cx());
      EXPECT_EQ(bracket.RunEnd(), TJSRunEnd::TimedOut);
      finished = bracket.Finish();
    }
    EXPECT_FALSE(finished);
    EXPECT_EQ(ctx->lastRunEnd, TJSRunEnd::TimedOut);
    EXPECT_NE(ctx->lastError.find("script ran out of time"), std::string::npos) << ctx->lastError;
    // The context goes on serving the runs after it.
    EXPECT_EQ(EvalString(ctx, "'alive'"), "alive");
  }
}

// No time budget: only Stop can end the endless page code that each step enters.
TEST(RunControl, StopEndsPageCodeEnteredByOurSteps) {
  for (const TPageCodeStep& c : kPageCodeSteps) {
    SCOPED_TRACE(c.name);
    TJSEngine engine(32u << 20);
    engine.SetRunBudget(0ms, 0);
    TJSContext* ctx = engine.CreateContext();
    ASSERT_TRUE(RunPage(ctx, c.trap));
    std::thread stopper([&] {
      std::this_thread::sleep_for(100ms);
      engine.RequestStop();
    });
    TJSRunEnd end = TJSRunEnd::Completed;
    {
      TJSBracket bracket(ctx);
      c.step(ctx, bracket.cx());
      end = bracket.RunEnd();
    }
    stopper.join();
    EXPECT_EQ(end, TJSRunEnd::Stopped);
  }
}

TEST(RunControl, NativeSearchingLongAnswersItsTimeBudget) {
  // A native's own work cannot be interrupted by the engine: it looks itself.
  TJSEngine engine(32u << 20);
  engine.SetRunBudget(100ms, 0);
  TJSContext* ctx = engine.CreateContext();
  bool goesOn = true;
  {
    TJSBracket bracket(ctx);
    EXPECT_TRUE(JsRunGoesOn(bracket.cx()));
    std::this_thread::sleep_for(150ms);
    goesOn = JsRunGoesOn(bracket.cx());
    EXPECT_EQ(bracket.RunEnd(), TJSRunEnd::TimedOut);
  }
  EXPECT_FALSE(goesOn);
  EXPECT_TRUE(RunPage(ctx, "var next = 1;"));
}

TEST(RunControl, ForeignThreadCannotRunScripts) {
  TJSEngine engine(32u << 20);
  TJSContext* ctx = engine.CreateContext();
  bool result = true;
  std::thread other([&] { result = RunPage(ctx, "var x = 1;"); });
  other.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(ctx->lastRunEnd, TJSRunEnd::WrongThread);
  EXPECT_EQ(EvalString(ctx, "typeof x"), "undefined");
}

}  // namespace
