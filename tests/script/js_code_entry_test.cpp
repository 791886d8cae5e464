// Code that enters the engine other than as a page script: code text and functions
// handed to natives, promise jobs, and contexts made when the engine heap is full.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "script_test_util.h"

namespace {

using namespace std::chrono_literals;

struct CodeCase {
  const char* name;
  std::string script;
  std::string readBack;  // expression read back after the script
  std::string value;
};

std::ostream& operator<<(std::ostream& os, const CodeCase& c) { return os << c.name; }

// Each row in a fresh context: the script runs to its end without an error report,
// and the expression reads back as expected.
void CheckCases(const std::vector<CodeCase>& cases) {
  TJSEngine engine(32u << 20);
  for (const CodeCase& c : cases) {
    TJSContext* ctx = engine.CreateContext();
    EXPECT_TRUE(RunPage(ctx, c.script)) << c.name << ": " << ctx->lastError;
    EXPECT_EQ(ctx->lastError, "") << c.name;
    EXPECT_EQ(ctx->errorLine, -1) << c.name;
    EXPECT_EQ(EvalString(ctx, c.readBack), c.value) << c.name;
    engine.ReleaseContext(ctx);
  }
}

TEST(CodeEntry, DeclarationsOfCodeRunByNativesLandOnTheGlobal) {
  CheckCases({
      {"app.setTimeOut",
       "app.setTimeOut(\"var target = 'http://bad.example/x.exe';\", 1);"
       "location.href = target;",
       "location.href + ' ' + typeof app.target", "http://bad.example/x.exe undefined"},
      {"app.setInterval", "app.setInterval('var v = 1; function f() { return 2; }', 5);",
       "v + f() + typeof app.v + typeof app.f", "3undefinedundefined"},
      {"app.eval", "app.eval('var e = viewerType');", "e + ' ' + typeof app.e", "Reader undefined"},
      {"window.eval on document", "window.eval.call(document, 'var x = 1; write(\"<b>\")');",
       "x + ' ' + typeof document.x", "1 undefined"},
      {"execScript", "execScript('var s = 1', 'JScript');", "s", "1"},
      // Names the scope already has stay the scope's; this of a call through the scope is
      // the scope object.
      {"scope members first", "app.eval('viewerType = 5; var t = typeof alert');",
       "t + ' ' + typeof viewerType", "function undefined"},
  });
}

TEST(CodeEntry, FunctionObjectsHandedToNativesRun) {
  const std::string handler = "function () { ran.push(this === window || this === app); }";
  auto run = [&](const std::string& call) { return "var ran = []; " + call + ";"; };
  CheckCases({
      {"addEventListener", run("addEventListener('load', " + handler + ", false)"), "ran.join()",
       "true"},
      {"attachEvent", run("attachEvent('onload', " + handler + ")"), "ran.join()", "true"},
      {"window.eval", run("window.eval(" + handler + ")"), "ran.join()", "true"},
      {"execScript", run("execScript(" + handler + ")"), "ran.join()", "true"},
      {"app.eval", run("app.eval(" + handler + ")"), "ran.join()", "true"},
      {"app.setTimeOut", run("app.setTimeOut(" + handler + ", 1)"), "ran.join()", "true"},
      {"app.setInterval", run("app.setInterval(" + handler + ", 1)"), "ran.join()", "true"},
  });
}

TEST(CodeEntry, PromiseJobsRunAtTheEndOfTheRun) {
  TJSEngine engine(32u << 20);
  const struct {
    const char* name;
    const char* script;
    std::string written;
    std::vector<std::string> urls;
  } cases[] = {
      {"then",
       "Promise.resolve().then(function () { document.write('<iframe src=\"x.html\">"
       "</iframe>'); });",
       "<iframe src=\"x.html\"></iframe>",
       {}},
      {"await", "(async function () { await 0; window.open('y.html'); })();", "", {"y.html"}},
      {"chain",
       "Promise.resolve(1).then(function (v) { return v + 1; })"
       ".then(function (v) { window.open('z' + v + '.html'); });",
       "",
       {"z2.html"}},
      {"after an error",
       "Promise.resolve().then(function () { window.open('e.html'); });\n"
       "null.x;",
       "",
       {"e.html"}},
  };
  for (const auto& c : cases) {
    TJSContext* ctx = engine.CreateContext();
    RunPage(ctx, c.script);
    EXPECT_EQ(ctx->GetWrittenHtml(), c.written) << c.name;
    EXPECT_EQ(ctx->GetNewUrls(), c.urls) << c.name;
  }
}

TEST(CodeEntry, PromiseJobsRunInsideTheBudgetAndAreDroppedWithTheRun) {
  TJSEngine engine(32u << 20);
  engine.SetRunBudget(100ms, 0);
  TJSContext* ctx = engine.CreateContext();
  // A chain that never ends, and a job left behind when the budget ends the run.
  EXPECT_FALSE(RunPage(ctx,
                       "function f() { Promise.resolve().then(f); } f();"
                       "Promise.resolve().then(function () { for (;;) {} });"
                       "Promise.resolve().then(function () { window.after = 1; });"));
  EXPECT_EQ(ctx->lastRunEnd, TJSRunEnd::TimedOut);
  EXPECT_EQ(ctx->lastError, "script ran out of time\r\n");
  EXPECT_TRUE(RunPage(ctx, "var quick = 1;"));
  EXPECT_EQ(EvalString(ctx, "typeof after"), "undefined");

  // Stop from another thread ends the jobs too.
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    engine.RequestStop();
  });
  engine.SetRunBudget(0ms, 0);
  EXPECT_FALSE(RunPage(ctx, "function g() { Promise.resolve().then(g); } g();"));
  stopper.join();
  EXPECT_EQ(ctx->lastRunEnd, TJSRunEnd::Stopped);
}

// However a run ends, the promise jobs it queued are run or dropped within it: the
// next run, in another context, spends its budget on its own script only.
TEST(CodeEntry, PromiseJobsNeverOutliveTheirRun) {
  const char* const endless =
      "Promise.resolve().then(function () { window.late = 1; for (;;) {} }); for (;;) {}";
  const struct {
    const char* name;
    std::function<void(TJSEngine&, TJSContext*)> firstRun;
  } cases[] = {
      {"ended by time",
       [&](TJSEngine& engine, TJSContext* ctx) {
         engine.SetRunBudget(100ms, 0);
         EXPECT_FALSE(RunPage(ctx, endless));
         EXPECT_EQ(ctx->lastRunEnd, TJSRunEnd::TimedOut);
       }},
      {"ended by Stop",
       [&](TJSEngine& engine, TJSContext* ctx) {
         std::thread stopper([&] {
           std::this_thread::sleep_for(50ms);
           engine.RequestStop();
         });
         EXPECT_FALSE(RunPage(ctx, endless));
         stopper.join();
         EXPECT_EQ(ctx->lastRunEnd, TJSRunEnd::Stopped);
         engine.ClearStop();
       }},
      {"queued by page code a step of ours entered",
       [&](TJSEngine&, TJSContext* ctx) {
         TJSBracket bracket(ctx);
         ASSERT_TRUE(bracket.ok());
         JS::RootedObject global(bracket.cx(), ctx->GetGlobalObject());
         JsExecScript(bracket.cx(), global,
                      "Promise.resolve().then(function () { window.late = 1; for (;;) {} });");
         EXPECT_TRUE(bracket.Finish());
       }},
  };
  for (const auto& c : cases) {
    TJSEngine engine(32u << 20);
    TJSContext* first = engine.CreateContext();
    c.firstRun(engine, first);
    engine.SetRunBudget(1000ms, 0);
    TJSContext* next = engine.CreateContext();
    EXPECT_TRUE(RunPage(next, "window.open('next.html');")) << c.name << ": " << next->lastError;
    EXPECT_EQ(next->lastRunEnd, TJSRunEnd::Completed) << c.name;
    EXPECT_EQ(next->GetNewUrls(), std::vector<std::string>{"next.html"}) << c.name;
    EXPECT_EQ(EvalString(first, "typeof late"), "undefined") << c.name;
  }
}

// A script run nested in another runs the jobs it queued itself when it ends; the
// outer run's jobs wait for the outer run.
TEST(CodeEntry, NestedRunRunsOnlyItsOwnJobs) {
  TJSEngine engine(32u << 20);
  TJSContext* ctx = engine.CreateContext();
  TJSBracket bracket(ctx);
  ASSERT_TRUE(bracket.ok());
  JS::RootedObject global(bracket.cx(), ctx->GetGlobalObject());
  JsExecScript(bracket.cx(), global,
               "var order = []; Promise.resolve().then(function () { order.push('outer'); });");
  EXPECT_TRUE(RunPage(ctx, "Promise.resolve().then(function () { order.push('inner'); });"));
  EXPECT_EQ(EvalString(ctx, "order.join()"), "inner");
}

// Runs fn on a thread of its own, whose runtime gets the heap of fn's first engine.
void OnOwnThread(const std::function<void()>& fn) { std::thread(fn).join(); }

TEST(CodeEntry, ContextWithoutRoomReportsOutOfMemoryAndReleasedContextsGiveItBack) {
  OnOwnThread([] {
    TJSEngine engine(2u << 20);
    // Each filler holds what one run may add: together they fill the engine heap.
    std::vector<TJSContext*> fillers;
    for (int i = 0; i < 2 * int(TJSEngine::kHeapShares); ++i) {
      TJSContext* filler = engine.CreateContext();
      RunPage(filler, "var keep = []; for (;;) keep.push({a: 1, b: 2});");
      fillers.push_back(filler);
    }
    TJSContext* blind = engine.CreateContext();
    EXPECT_FALSE(RunPage(blind, "var ran = 1;"));
    EXPECT_EQ(blind->lastRunEnd, TJSRunEnd::OutOfMemory);
    EXPECT_EQ(blind->errorCode, 5);
    EXPECT_EQ(blind->lastError, "out of memory\r\n");
    for (TJSContext* filler : fillers) engine.ReleaseContext(filler);
    TJSContext* later = engine.CreateContext();
    EXPECT_EQ(EvalString(later, "'runs'"), "runs");
  });
}

}  // namespace
