/*
 * Tests the emulated app object and the ActiveXObject and ActiveObject constructors that page
 * scripts see. Most behaviour sits in a table of ScriptCase rows, each run by CheckScriptCase: a
 * script, the call log and evaluated code it should leave, and an expression with its expected
 * answer. Separate fixture tests cover the app.setTimeOut counter across contexts and running with
 * no call hook. They also cover the error report of an uncaught ActiveX failure and a context
 * marked stopped while app.eval runs code.
 */
#include "emulated_app.h"

#include <gtest/gtest.h>

#include <string>

#include "script_case_util.h"

namespace {

class AppTest : public ScriptContextTest {};

class AppCaseTest : public ScriptCaseTest {};

// Every row runs through CheckScriptCase with the fixture's engine.
TEST_P(AppCaseTest, RecordsAndReadsBack) { CheckScriptCase(engine, GetParam()); }

// Rows to note: the members app.viewerType and app.viewerVersion ignore writes even in strict
// code. app.eval and app.setInterval run their text at once, not later. Run code resolves names
// against app first, so alert means app.alert and a var lands in the page. An error inside run
// code does not stop the caller. ActiveXObject and ActiveObject both log " new ActiveXObject" and
// throw an Error whose message is "[object Error]". Without an argument they log nothing.
INSTANTIATE_TEST_SUITE_P(
    App, AppCaseTest,
    ::testing::Values(
        ScriptCase{"ViewerTypeAndVersion",
                   "",
                   "",
                   {},
                   "",
                   "app.viewerType + ' ' + app.viewerVersion + ' ' + typeof app.viewerVersion",
                   "Reader 8.0 string"},
        ScriptCase{"ActiveDocsIsUndefined", "", "", {}, "", "typeof app.activeDocs", "undefined"},
        ScriptCase{"PropertiesIgnoreAssignment",
                   "app.viewerType = 'Exchange'; app.viewerVersion = 9; app.activeDocs = [1];"
                   // Also in strict code, which would throw on a read-only data property.
                   "(function () { 'use strict'; app.viewerType = 'x'; app.viewerVersion = 10;"
                   " window.strict = this === undefined; })();",
                   "",
                   {},
                   "",
                   "app.viewerType + app.viewerVersion + typeof app.activeDocs + ' ' + strict",
                   "Reader8.0undefined true"},
        ScriptCase{"AlertLogsItsMessage",
                   "var r = app.alert('hello');",
                   " app.alert",
                   {},
                   "",
                   "typeof r",
                   "undefined"},
        ScriptCase{"BrowseForDocAndGoBack",
                   "app.browseForDoc({}); app.goBack();",
                   " app.browseForDoc app.goBack",
                   {},
                   "",
                   nullptr,
                   ""},
        ScriptCase{"ClearCallsLogOnly",
                   "app.clearTimeOut(1); app.clearInterval(2);",
                   " app.clearTimeOut app.clearInterval",
                   {},
                   "",
                   nullptr,
                   ""},
        // The names with "eval" and "setInterval" route an empty text to the evaluated
        // code; "app.setTimeOut" (capital O) routes nothing.
        ScriptCase{"EvalRunsAtOnce",
                   "var r = app.eval('var ran = 1 + 1');",
                   " app.eval",
                   {},
                   ";",
                   "ran + typeof r + typeof app.ran",
                   "2undefinedundefined"},
        ScriptCase{"SetIntervalRunsAtOnce",
                   "app.setInterval('var ran = \"i\"', 1000);",
                   " app.setInterval",
                   {},
                   ";",
                   "ran",
                   "i"},
        ScriptCase{"SetTimeOutRunsAtOnce",
                   "var order = []; app.setTimeOut('order.push(1)', 10); order.push(2);",
                   " app.setTimeOut",
                   {},
                   "",
                   "order.join()",
                   "1,2"},
        ScriptCase{"RunCodeSeesAppMembersFirst",
                   "app.eval('alert(viewerType)'); app.setTimeOut('var local = 1');",
                   " app.eval app.alert app.setTimeOut",
                   {},
                   ";",
                   "typeof local + ' ' + app.local",
                   "number undefined"},
        ScriptCase{"MissingCodeRunsNothing",
                   "app.eval(); app.setInterval(undefined);",
                   " app.eval app.setInterval",
                   {},
                   ";;",
                   nullptr,
                   ""},
        ScriptCase{"ErrorInRunCodeDoesNotEndTheCaller",
                   "app.eval('this is not code'); app.eval('throw 3'); var after = 1;",
                   " app.eval app.eval",
                   {},
                   ";;",
                   "after",
                   "1"},
        ScriptCase{"ActiveXLogsProgIdAndFails",
                   "var caught; try { new ActiveXObject('Shell.Application'); } "
                   "catch (e) { caught = e.message + ' ' + (e instanceof Error); }",
                   " new ActiveXObject",
                   {},
                   "",
                   "caught",
                   "[object Error] true"},
        ScriptCase{"ActiveObjectUsesTheSameCallName",
                   "try { ActiveObject('WScript.Shell'); } catch (e) {}",
                   " new ActiveXObject",
                   {},
                   "",
                   nullptr,
                   ""},
        ScriptCase{"ActiveXWithoutArgumentLogsNothing",
                   "var n = 0; try { new ActiveXObject(); } catch (e) { n++; }"
                   "try { new ActiveObject(undefined); } catch (e) { n++; }",
                   "",
                   {},
                   "",
                   "n",
                   "2"},
        ScriptCase{"UncaughtActiveXErrorEndsTheScript",
                   "new ActiveXObject('Msxml2.XMLHTTP'); var after = 1;",
                   " new ActiveXObject",
                   {},
                   "",
                   "typeof after",
                   "undefined",
                   false},
        ScriptCase{"ActiveXClassesAreConstructors",
                   "",
                   "",
                   {},
                   "",
                   "[typeof ActiveXObject, ActiveXObject.length, typeof ActiveObject,"
                   " Object.getPrototypeOf(ActiveObject.prototype) === Object.prototype].join()",
                   "function,0,function,true"},
        ScriptCase{"DeclaredArgumentCounts",
                   "",
                   "",
                   {},
                   "",
                   "[app.alert, app.browseForDoc, app.goBack, app.setTimeOut, app.setInterval,"
                   " app.clearTimeOut, app.clearInterval, app.eval].map(function (f) {"
                   " return f.length; }).join()",
                   "1,1,1,2,2,1,1,1"}),
    ScriptCaseName);

// app.setTimeOut returns numbers from its own counter, which the window's setTimeout between calls
// does not advance. Calls without code also count.
TEST_F(AppTest, SetTimeOutCountsAcrossContextsApartFromTheWindowCounter) {
  ASSERT_TRUE(RunPage(ctx,
                      "var a = app.setTimeOut('x = 1'); setTimeout('y'); var b = app.setTimeOut();"
                      "var c = app.setTimeOut('1', 5);"));
  // The first value depends on earlier calls, so it is only bounded below and the later values are
  // checked relative to it.
  int a = std::stoi(EvalString(ctx, "a"));
  EXPECT_GE(a, 1);
  EXPECT_EQ(EvalString(ctx, "b"), std::to_string(a + 1));
  EXPECT_EQ(EvalString(ctx, "c"), std::to_string(a + 2));
  // A second context from the same engine continues the same counter, giving a + 3.
  TJSContext* later = engine.CreateContext();
  EXPECT_EQ(EvalString(later, "app.setTimeOut()"), std::to_string(a + 3));
}

TEST_F(AppTest, WithoutHooksCodeStillRunsAndActiveXStillFails) {
  // The hooks are copied so OnCall can be restored before the call log and ran are read below.
  TJSHooks saved = *ctx->GetHooks();
  ctx->GetHooks()->OnCall = nullptr;
  // With OnCall null, app.alert and app.eval still do their work, and app.eval still runs its
  // code.
  EXPECT_TRUE(RunPage(ctx, "app.alert('a'); app.eval('var ran = 1');"));
  // ActiveXObject still throws without the hook, and uncaught it fails the run.
  EXPECT_FALSE(RunPage(ctx, "new ActiveXObject('Shell.Application');"));
  *ctx->GetHooks() = saved;
  EXPECT_EQ(EvalString(ctx, "ran"), "1");
  // Nothing was logged while OnCall was null.
  EXPECT_EQ(ctx->GetCallLog(), "");
}

TEST_F(AppTest, UncaughtActiveXErrorReachesTheErrorReport) {
  EXPECT_FALSE(RunPage(ctx, "\nnew ActiveXObject('x');"));
  EXPECT_NE(ctx->lastError.find("[object Error]"), std::string::npos) << ctx->lastError;
  EXPECT_EQ(ctx->errorLine, 2);
}

TEST_F(AppTest, StoppedContextEndsTheScriptInsideRunCode) {
  // With running at 0, the check made while app.eval runs code ends the whole script, so after is
  // never declared.
  ctx->GetHooks()->running = 0;
  EXPECT_FALSE(RunPage(ctx, "app.eval('var inner = 1'); var after = 1;"));
  // running is restored before EvalString so the check can run.
  ctx->GetHooks()->running = 1;
  EXPECT_EQ(EvalString(ctx, "typeof after"), "undefined");
}

}  // namespace
