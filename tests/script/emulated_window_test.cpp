#include "emulated_window.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "script_test_util.h"
#include "row_name.h"

namespace {

class WindowTest : public ScriptContextTest {};

struct MemberCase {
  const char* expr;
  const char* value;
};
void PrintTo(const MemberCase& c, std::ostream* os) { *os << c.expr; }

class WindowMemberTest : public WindowTest, public ::testing::WithParamInterface<MemberCase> {};

TEST_P(WindowMemberTest, ReadsAsTheWindowAnswers) {
  EXPECT_EQ(EvalString(ctx, GetParam().expr), GetParam().value) << GetParam().expr;
  EXPECT_EQ(ctx->GetCallLog(), "");
}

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

TEST_F(WindowTest, AssignmentsToReadOnlyRowsChangeNothing) {
  ASSERT_TRUE(RunPage(ctx, "status = 'x'; innerWidth = 5; window.self = 3; window = 4;"));
  EXPECT_EQ(EvalString(ctx, "typeof status"), "undefined");
  EXPECT_EQ(EvalString(ctx, "innerWidth"), "1024");
  EXPECT_EQ(EvalString(ctx, "self === window"), "true");
  ASSERT_TRUE(RunPage(ctx, "'use strict'; status = 'y';"));
  EXPECT_EQ(ctx->GetCallLog(), "");
}

TEST_F(WindowTest, OtherGlobalsKeepTheirValuesAndFramesIsWritable) {
  ASSERT_TRUE(RunPage(ctx, "var mine = 7; frames = 'f';"));
  EXPECT_EQ(EvalString(ctx, "mine + frames"), "7f");
}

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

TEST_F(WindowTest, ExecScriptRunsAndErrorsInsideDoNotEndTheCaller) {
  ASSERT_TRUE(
      RunPage(ctx, "execScript('var e1 = 1'); execScript('syntax error here'); var after = 2;"));
  EXPECT_EQ(EvalString(ctx, "e1 + after"), "3");
  EXPECT_NE(ctx->lastError.find("[ExecScript]:1: "), std::string::npos) << ctx->lastError;
  EXPECT_EQ(ctx->GetCallLog(), " window.execScript window.execScript");
}

TEST_F(WindowTest, SetTimeoutCountsAcrossContextsAndDoesNotRun) {
  ASSERT_TRUE(RunPage(ctx,
                      "var a = setTimeout('ran = 1', 10); var b = setTimeout(function tick() "
                      "{ ran = 2; }); var c = setTimeout();"));
  EXPECT_EQ(EvalString(ctx, "typeof ran"), "undefined");
  int a = std::stoi(EvalString(ctx, "a"));
  EXPECT_EQ(EvalString(ctx, "b"), std::to_string(a + 1));
  EXPECT_EQ(EvalString(ctx, "c"), std::to_string(a + 2));
  TJSContext* later = engine.CreateContext();
  EXPECT_EQ(EvalString(later, "setTimeout('x')"), std::to_string(a + 3));
  EXPECT_EQ(ctx->GetCallLog(), " window.setTimeout window.setTimeout window.setTimeout");
  EXPECT_EQ(ctx->GetEvalCode(), "ran = 1;function tick() { ran = 2; };");
}

TEST_F(WindowTest, SetIntervalRecordsButDoesNotRun) {
  ASSERT_TRUE(RunPage(ctx, "setInterval('ran = 1', 5);"));
  EXPECT_EQ(EvalString(ctx, "typeof ran"), "undefined");
  EXPECT_EQ(ctx->GetEvalCode(), "ran = 1;");
}

TEST_F(WindowTest, OpenRecordsTheUrl) {
  ASSERT_TRUE(RunPage(ctx, "open('http://a.example/x.exe'); open();"));
  EXPECT_EQ(ctx->GetCallLog(), " window.open window.open");
  EXPECT_EQ(ctx->GetNewUrls(), std::vector<std::string>{"http://a.example/x.exe"});
}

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

TEST_F(WindowTest, PrintReportsEachArgumentAndALineEnd) {
  ASSERT_TRUE(RunPage(ctx, "Print('a', 1);"));
  EXPECT_EQ(ctx->GetCallLog(), " system.Print system.Print system.Print");
  ctx->ClearOutput();
  ASSERT_TRUE(RunPage(ctx, "Print();"));
  EXPECT_EQ(ctx->GetCallLog(), " system.Print");
  // An argument that cannot be converted fails the call after the ones before it.
  ctx->ClearOutput();
  EXPECT_FALSE(RunPage(ctx, "Print('x', {toString: function() { throw 1; }}, 'y');"));
  EXPECT_EQ(ctx->GetCallLog(), " system.Print");
}

TEST_F(WindowTest, StoppedContextEndsTheScriptAtTheNextNative) {
  ctx->GetHooks()->running = 0;
  EXPECT_FALSE(RunPage(ctx, "alert(1); var after = 1;"));
  ctx->GetHooks()->running = 1;
  EXPECT_EQ(EvalString(ctx, "typeof after"), "undefined");
  EXPECT_EQ(ctx->GetCallLog(), " window.alert");
}

}  // namespace
