/*
 * Tests the emulated browser window that a script context exposes: the values its members read as,
 * which of its functions are reported in the call log, and how code passed as text is recorded in
 * the evaluated code. Each test runs page script with RunPage on the fixture's ctx and reads the
 * results back through EvalString, GetCallLog, GetEvalCode and PendingTimers. Within a test, ctx
 * keeps adding to its log and evaluated code until ClearOutput empties them. Timer functions are
 * only queued while the script runs. RunTimers later runs the queue in due order, bounded by
 * kMaxTimerCalls, kMaxPendingTimers, the engine's run budget and RequestStop.
 */
#include "emulated_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "script_test_util.h"
#include "row_name.h"

namespace {

// Adds nothing to ScriptContextTest, so every window test uses the ctx and engine that fixture
// sets up.
class WindowTest : public ScriptContextTest {};

// One row of the member table: an expression evaluated in the page, and the string its value must
// read as.
struct MemberCase {
  const char* expr;
  const char* value;
};
// gtest calls this to print a row, so a failing case shows its expression.
void PrintTo(const MemberCase& c, std::ostream* os) { *os << c.expr; }

class WindowMemberTest : public WindowTest, public ::testing::WithParamInterface<MemberCase> {};

// Reading a member must not count as a call, so the log stays empty after each read.
TEST_P(WindowMemberTest, ReadsAsTheWindowAnswers) {
  EXPECT_EQ(EvalString(ctx, GetParam().expr), GetParam().value) << GetParam().expr;
  EXPECT_EQ(ctx->GetCallLog(), "");
}

// Rows are named by RowName of their expression. The status row exists and is enumerable, yet
// typeof gives undefined.
INSTANTIATE_TEST_SUITE_P(
    Members, WindowMemberTest,
    ::testing::Values(
        MemberCase{"window === this", "true"}, MemberCase{"self === window", "true"},
        MemberCase{"top === window", "true"}, MemberCase{"parent === window", "true"},
        MemberCase{"opener === window", "true"}, MemberCase{"window.window === window", "true"},
        MemberCase{"closed", "false"}, MemberCase{"typeof name", "undefined"},
        MemberCase{"typeof status", "undefined"}, MemberCase{"typeof defaultStatus", "undefined"},
        MemberCase{"length", "0"}, MemberCase{"frames.length", "0"},
        MemberCase{"Array.isArray(frames)", "true"}, MemberCase{"innerHeight", "644"},
        MemberCase{"innerWidth", "1024"}, MemberCase{"outerHeight", "724"},
        MemberCase{"outerWidth", "1024"}, MemberCase{"pageXOffset + pageYOffset", "0"},
        MemberCase{"screenLeft + screenTop", "0"}, MemberCase{"screenX", "1024"},
        MemberCase{"screenY", "768"}, MemberCase{"typeof innerWidth", "number"},
        MemberCase{"window.propertyIsEnumerable('status')", "true"},
        MemberCase{"window.propertyIsEnumerable('window')", "true"},
        MemberCase{"typeof print == 'function' && print !== Print", "true"},
        MemberCase{"typeof CollectGarbage", "function"}, MemberCase{"setTimeout.length", "3"},
        MemberCase{"eval.length", "2"}, MemberCase{"typeof Math.max", "function"}),
    [](const auto& info) { return RowName(info.param.expr); });

// None of these assignments throws, even the strict-mode one, and none changes a value or is
// logged.
TEST_F(WindowTest, AssignmentsToReadOnlyRowsChangeNothing) {
  ASSERT_TRUE(RunPage(ctx, "status = 'x'; innerWidth = 5; window.self = 3; window = 4;"));
  EXPECT_EQ(EvalString(ctx, "typeof status"), "undefined");
  EXPECT_EQ(EvalString(ctx, "innerWidth"), "1024");
  EXPECT_EQ(EvalString(ctx, "self === window"), "true");
  ASSERT_TRUE(RunPage(ctx, "'use strict'; status = 'y';"));
  EXPECT_EQ(ctx->GetCallLog(), "");
}

// Unlike the read-only rows, frames takes the assigned string, so 7 + 'f' gives "7f".
TEST_F(WindowTest, OtherGlobalsKeepTheirValuesAndFramesIsWritable) {
  ASSERT_TRUE(RunPage(ctx, "var mine = 7; frames = 'f';"));
  EXPECT_EQ(EvalString(ctx, "mine + frames"), "7f");
}

// The eval inside f reads the global local ("outer"), not f's own ("inner"). Each eval logs "
// window.eval" and appends its code followed by ';'.
TEST_F(WindowTest, EvalReportsRunsAtOnceInGlobalScopeAndGivesUndefined) {
  ASSERT_TRUE(RunPage(ctx,
                      "var r = eval('var g = 5; 3'); var local = 'outer';"
                      "function f() { var local = 'inner'; eval('seen = local'); } f();"));
  EXPECT_EQ(EvalString(ctx, "typeof r"), "undefined");
  EXPECT_EQ(EvalString(ctx, "g"), "5");
  EXPECT_EQ(EvalString(ctx, "seen"), "outer");
  EXPECT_EQ(ctx->GetCallLog(), " window.eval window.eval");
  EXPECT_EQ(ctx->GetEvalCode(), "var g = 5; 3;seen = local;");
}

// The syntax error is reported in lastError with the "[ExecScript]:1: " prefix, but the page still
// runs on: e1 + after = 1 + 2 = 3.
TEST_F(WindowTest, ExecScriptRunsAndErrorsInsideDoNotEndTheCaller) {
  ASSERT_TRUE(
      RunPage(ctx, "execScript('var e1 = 1'); execScript('syntax error here'); var after = 2;"));
  EXPECT_EQ(EvalString(ctx, "e1 + after"), "3");
  EXPECT_NE(ctx->lastError.find("[ExecScript]:1: "), std::string::npos) << ctx->lastError;
  EXPECT_EQ(ctx->GetCallLog(), " window.execScript window.execScript");
}

// Ids count up by one per call, including the call with no arguments. The text code is recorded
// but not run, so only the function is queued.
TEST_F(WindowTest, SetTimeoutCountsAcrossContextsAndRunsOnlyFunctionsLater) {
  ASSERT_TRUE(RunPage(ctx,
                      "var a = setTimeout('ran = 1', 10); var b = setTimeout(function tick() "
                      "{ ran = 2; }); var c = setTimeout();"));
  EXPECT_EQ(EvalString(ctx, "typeof ran"), "undefined");
  int a = std::stoi(EvalString(ctx, "a"));
  EXPECT_EQ(EvalString(ctx, "b"), std::to_string(a + 1));
  EXPECT_EQ(EvalString(ctx, "c"), std::to_string(a + 2));
  // A second context from the same engine continues the count, so its first id is a + 3.
  TJSContext* later = engine.CreateContext();
  EXPECT_EQ(EvalString(later, "setTimeout('x')"), std::to_string(a + 3));
  EXPECT_EQ(ctx->GetCallLog(), " window.setTimeout window.setTimeout window.setTimeout");
  // Code as a string goes to the evaluated code; a function waits for the timers' turn.
  EXPECT_EQ(ctx->GetEvalCode(), "ran = 1;");
  EXPECT_EQ(ctx->PendingTimers(), 1u);
  // RunTimers gives true when the queue ends normally.
  EXPECT_TRUE(ctx->RunTimers());
  EXPECT_EQ(EvalString(ctx, "ran"), "2");
  EXPECT_EQ(ctx->PendingTimers(), 0u);
}

// Code given as text to setInterval is recorded like setTimeout's text, and nothing is queued for
// it.
TEST_F(WindowTest, SetIntervalRecordsItsCodeAndGivesAnId) {
  ASSERT_TRUE(RunPage(ctx, "var id = setInterval('ran = 1', 5);"));
  EXPECT_EQ(EvalString(ctx, "typeof ran"), "undefined");
  EXPECT_EQ(EvalString(ctx, "typeof id"), "number");
  EXPECT_EQ(ctx->GetEvalCode(), "ran = 1;");
  EXPECT_EQ(ctx->PendingTimers(), 0u);
}

// The functions run as a browser's event loop runs them once the script has ended: the
// function itself with its closure and arguments, the earliest due first, intervals
// until cleared, timers set by timers, the promise jobs of each before the next.
TEST_F(WindowTest, TimerFunctionsRunAsTheEventLoopRunsThem) {
  // name labels failures; order is what order.join() must read once the timers have run.
  const struct {
    const char* name;
    const char* script;
    const char* order;
  } cases[] = {
      {"closure and arguments",
       "var order = []; (function () { var secret = 'c'; setTimeout(function (x, y) "
       "{ order.push(secret + x + y); }, 0, 1, 2); })();",
       "c12"},
      {"earliest due first, then in order of setting",
       "var order = []; setTimeout(function () { order.push('late'); }, 50);"
       "setTimeout(function () { order.push('a'); });"
       "setTimeout(function () { order.push('b'); }, -5);"
       "setTimeout(function () { order.push('c'); }, 'x');",
       "a,b,c,late"},
      {"interval until cleared",
       "var order = [], n = 0; var t = setInterval(function () { order.push(++n);"
       " if (n == 3) clearInterval(t); }, 100); setTimeout(function () { order.push('t'); }, 150);",
       "1,t,2,3"},
      {"cleared before its turn",
       "var order = []; var t = setTimeout(function () { order.push('no'); }, 10);"
       "setTimeout(function () { order.push('yes'); clearTimeout(t); }, 5); clearTimeout('zz');",
       "yes"},
      {"timers set by timers, jobs before the next",
       "var order = []; setTimeout(function () { order.push(1); Promise.resolve().then("
       "function () { order.push('job'); }); setTimeout(function () { order.push(3); }, 0); }, 0);"
       "setTimeout(function () { order.push(2); }, 0);",
       "1,job,2,3"},
      {"an error ends only its own call",
       "var order = []; setTimeout(function () { order.push(1); throw new Error('x'); });"
       "setTimeout(function () { order.push(2); });",
       "1,2"},
      {"this is the window",
       "var order = []; setTimeout(function () { 'use strict'; order.push(this === window); });",
       "true"},
      {"a function of another name",
       "var order = []; var f = function () { order.push('f'); }; window.setTimeout(f, 1);"
       "self.setTimeout.call(null, f);",
       "f,f"},
  };
  // Each case gets a fresh context so orders and queues don't mix. An empty order before RunTimers
  // shows that no timer ran during the script.
  for (const auto& c : cases) {
    TJSContext* page = engine.CreateContext();
    ASSERT_TRUE(RunPage(page, c.script)) << c.name;
    EXPECT_EQ(EvalString(page, "order.join()"), "") << c.name;
    EXPECT_TRUE(page->RunTimers()) << c.name;
    EXPECT_EQ(EvalString(page, "order.join()"), c.order) << c.name;
    engine.ReleaseContext(page);
  }
}

// The endless interval stops after exactly kMaxTimerCalls calls.
TEST_F(WindowTest, TimersThatNeverEndStopAtTheirBound) {
  // An endless interval, timers that set themselves again, and more timers at once than
  // the bound: each ends with the calls the bound allows.
  ASSERT_TRUE(RunPage(ctx, "var n = 0; setInterval(function () { n++; }, 0);"));
  EXPECT_TRUE(ctx->RunTimers());
  EXPECT_EQ(EvalString(ctx, "n"), std::to_string(TJSContext::kMaxTimerCalls));
  EXPECT_EQ(ctx->PendingTimers(), 0u);

  // The first m++ runs in the script itself, so m ends one above kMaxTimerCalls.
  ASSERT_TRUE(RunPage(ctx, "var m = 0; (function again() { m++; setTimeout(again); })();"));
  EXPECT_TRUE(ctx->RunTimers());
  EXPECT_EQ(EvalString(ctx, "m"), std::to_string(TJSContext::kMaxTimerCalls + 1));

  // Of 5000 timers, only kMaxPendingTimers are queued, and each of those runs once.
  ASSERT_TRUE(RunPage(ctx, "var k = 0; for (var i = 0; i < 5000; i++) setTimeout(function () "
                           "{ k++; });"));
  EXPECT_EQ(ctx->PendingTimers(), TJSContext::kMaxPendingTimers);
  EXPECT_TRUE(ctx->RunTimers());
  EXPECT_EQ(EvalString(ctx, "k"), std::to_string(TJSContext::kMaxPendingTimers));
}

// A 200 ms budget ends the endless loop. RunTimers then gives false, reports TimedOut, skips the
// second timer and empties the queue.
TEST_F(WindowTest, TimersRunUnderTheRunsBudgetAndStop) {
  engine.SetRunBudget(std::chrono::milliseconds(200), 0);
  ASSERT_TRUE(RunPage(ctx, "var after = 0; setTimeout(function () { for (;;) {} });"
                           "setTimeout(function () { after = 1; });"));
  EXPECT_FALSE(ctx->RunTimers());
  EXPECT_EQ(ctx->lastRunEnd, TJSRunEnd::TimedOut);
  EXPECT_EQ(EvalString(ctx, "after"), "0");
  EXPECT_EQ(ctx->PendingTimers(), 0u);

  // A stop requested before RunTimers keeps the new timer from running. ClearStop comes before the
  // next EvalString so that it can run.
  ASSERT_TRUE(RunPage(ctx, "setTimeout(function () { after = 2; });"));
  engine.RequestStop();
  EXPECT_FALSE(ctx->RunTimers());
  engine.ClearStop();
  EXPECT_EQ(EvalString(ctx, "after"), "0");
}

// open() with no URL is logged but adds no URL.
TEST_F(WindowTest, OpenRecordsTheUrl) {
  ASSERT_TRUE(RunPage(ctx, "open('http://a.example/x.exe'); open();"));
  EXPECT_EQ(ctx->GetCallLog(), " window.open window.open");
  EXPECT_EQ(ctx->GetNewUrls(), std::vector<std::string>{"http://a.example/x.exe"});
}

// All handlers have run by the time RunPage returns: 1 + 1 + 1 = 3. attachEvent without a handler
// is only logged and sets no error. Handler text is not added to the evaluated code.
TEST_F(WindowTest, EventListenersRunTheirHandlerText) {
  ASSERT_TRUE(RunPage(ctx,
                      "addEventListener('load', 'byText = 1');"
                      "addEventListener('load', function byFunction() { called = 1; });"
                      "attachEvent('onload', 'attached = 1'); attachEvent('onload');"));
  EXPECT_EQ(EvalString(ctx, "byText + attached + called"), "3");
  // A function handed over runs as it is; its text is not compiled as a declaration.
  EXPECT_EQ(EvalString(ctx, "typeof byFunction"), "undefined");
  EXPECT_EQ(ctx->lastError, "");
  EXPECT_EQ(ctx->GetCallLog(),
            " window.addEventListener window.addEventListener window.attachEvent "
            "window.attachEvent");
  EXPECT_EQ(ctx->GetEvalCode(), "");
}

// The window-moving and focus functions run silently. Each function in the second group logs once,
// in the order called.
TEST_F(WindowTest, ReportingAndSilentFunctions) {
  ASSERT_TRUE(RunPage(ctx,
                      "blur(); focus(); moveBy(1,2); moveTo(1,2); resizeBy(1,1); resizeTo(1,1);"
                      "scrollBy(1,1); scrollTo(1,1);"));
  EXPECT_EQ(ctx->GetCallLog(), "");
  ASSERT_TRUE(RunPage(ctx,
                      "alert('a'); clearInterval(1); clearTimeout(1); close(); confirm('c');"
                      "createPopup(); print(); prompt('p'); CollectGarbage();"));
  EXPECT_EQ(ctx->GetCallLog(),
            " window.alert window.clearInterval window.clearTimeout window.close "
            "window.confirm window.createPopup window.print window.prompt "
            "window.CollectGarbage");
}

// Print('a', 1) logs three entries: one per argument, then one for the line end.
TEST_F(WindowTest, PrintReportsEachArgumentAndALineEnd) {
  ASSERT_TRUE(RunPage(ctx, "Print('a', 1);"));
  EXPECT_EQ(ctx->GetCallLog(), " system.Print system.Print system.Print");
  ctx->ClearOutput();
  ASSERT_TRUE(RunPage(ctx, "Print();"));
  EXPECT_EQ(ctx->GetCallLog(), " system.Print");
  // An argument that cannot be converted fails the call after the ones before it.
  ctx->ClearOutput();
  // 'x' is logged, then the throwing toString fails the run before 'y' and the line end.
  EXPECT_FALSE(RunPage(ctx, "Print('x', {toString: function() { throw 1; }}, 'y');"));
  EXPECT_EQ(ctx->GetCallLog(), " system.Print");
}

// With running at 0, the first native call (alert) is still logged but ends the script, so after
// is never set. running is set back to 1 before EvalString so that the read can run.
TEST_F(WindowTest, StoppedContextEndsTheScriptAtTheNextNative) {
  ctx->GetHooks()->running = 0;
  EXPECT_FALSE(RunPage(ctx, "alert(1); var after = 1;"));
  ctx->GetHooks()->running = 1;
  EXPECT_EQ(EvalString(ctx, "typeof after"), "undefined");
  EXPECT_EQ(ctx->GetCallLog(), " window.alert");
}

}  // namespace
