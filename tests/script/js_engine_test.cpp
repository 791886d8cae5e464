/*
 * Tests for the engine and its contexts: the smallest sizes the constructors take, a derived
 * engine and context whose overrides receive the hook calls, and how the hook functions route a
 * call's text into the call log, eval code, written HTML and new URLs. They also cover which of
 * those outputs and error fields survive a run or ClearOutput, and that contexts of one engine do
 * not share globals. The last tests cover a compiled script run twice and engines on one thread
 * sharing a runtime. Hook functions are called only inside a TJSBracket on the context they report
 * to.
 */
#include "js_engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "script_test_util.h"

namespace {

constexpr uint32_t kEngineBytes = 32u << 20;

// The constructors throw a plain C string, not an exception object, so the catch takes const
// char*; 999 bytes is refused for both engine and context, 1000 is accepted.
TEST(JsEngineSizes, BelowOneThousandThrowsTheExactMessage) {
  try {
    TJSEngine engine(999);
    FAIL() << "no exception";
  } catch (const char* message) {
    EXPECT_STREQ(message, "TJSEngine::TJSEngine : maxbytes less than 1000");
  }
  TJSEngine engine(kEngineBytes);
  try {
    // The context is built directly rather than through CreateContext, so the engine's own
    // constructor check is not what is being tested here.
    TJSContext context(&engine, 999);
    FAIL() << "no exception";
  } catch (const char* message) {
    EXPECT_STREQ(message, "TJSContext::TJSContext : maxbytes less than 1000");
  }
  TJSContext context(&engine, 1000);
  EXPECT_EQ(context.GetMaxBytes(), 1000u);
}

TEST(JsEngineSizes, OneThousandIsAcceptedForAnEngine) {
  // So small a limit holds no global object: the engine is made, and its default
  // context refuses to run or format rather than failing unsafely.
  TJSEngine engine(1000);
  EXPECT_EQ(engine.GetMaxBytes(), 1000u);
  TJSContext* ctx = engine.GetDefaultContext();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->GetGlobalObject(), nullptr);
  EXPECT_FALSE(ctx->Execute("", "var a = 1;"));
  std::string text = "a";
  // With no global object the formatter reports kFormatContextFailed and leaves the text as it was
  // handed in.
  EXPECT_EQ(engine.FormatCode(text), kFormatContextFailed);
  EXPECT_EQ(text, "a");
}

// A pipeline-style subclass pair: contexts with their own recorders.
class TRecordingContext : public TJSContext {
 public:
  explicit TRecordingContext(TJSEngine* engine) : TJSContext(engine, 4u << 20) {}
  // The base call comes first so the call log keeps filling; calls counts each call the hooks
  // route here.
  void LogCall(JSContext* cx, const char* name, const char* text) override {
    TJSContext::LogCall(cx, name, text);
    calls++;
  }
  // Replacing the base stops eval code reaching GetEvalCode. Each eval arrives as its text and
  // then a separate ";", so eval('var z = 1') yields "[var z = 1][;]".
  void AddEvalCode(const char* text) override { evalPieces += std::string("[") + text + "]"; }
  int calls = 0;
  std::string evalPieces;
};

class TRecordingEngine : public TJSEngine {
 public:
  TRecordingEngine() : TJSEngine(kEngineBytes) {}
  // The shared pointer goes into the engine's contexts list, which keeps the context alive; the
  // caller gets only the raw pointer.
  TJSContext* CreateContext() override {
    auto ctx = std::make_shared<TRecordingContext>(this);
    contexts.push_back(ctx);
    return ctx.get();
  }
};

TEST(JsEngineDerived, DefaultContextIsPlainLaterContextsAreDerived) {
  TRecordingEngine engine;
  TJSContext* def = engine.GetDefaultContext();
  // The default context is made by the base engine before any override runs, so it stays plain
  // with its own 8192-byte limit.
  EXPECT_EQ(dynamic_cast<TRecordingContext*>(def), nullptr);
  EXPECT_EQ(def->GetMaxBytes(), 8192u);
  auto* page = dynamic_cast<TRecordingContext*>(engine.CreateContext());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GetMaxBytes(), 4u << 20);
  // The default context is first in the list, the created ones follow in order of creation.
  ASSERT_EQ(engine.GetContexts().size(), 2u);
  EXPECT_EQ(engine.GetContexts()[0].get(), def);

  // The hook functions reach the derived recorders.
  ASSERT_TRUE(RunPage(page, "alert('hi'); eval('var z = 1');"));
  EXPECT_EQ(page->calls, 2);
  EXPECT_EQ(page->GetCallLog(), " window.alert window.eval");
  EXPECT_EQ(page->evalPieces, "[var z = 1][;]");
}

class JsContextTest : public ::testing::Test {
 protected:
  TJSEngine engine{kEngineBytes};
  TJSContext* ctx = engine.CreateContext();
};

TEST_F(JsContextTest, NewContextRunsPageCodeAndReportsThroughItsHooks) {
  EXPECT_EQ(ctx->errorCode, 0);
  EXPECT_EQ(ctx->errorLine, -1);
  ASSERT_TRUE(ctx->Execute("", "document.write('<b>'); window.open('u.html'); eval('1');"));
  EXPECT_EQ(ctx->GetCallLog(), " document.write window.open window.eval");
  EXPECT_EQ(ctx->GetWrittenHtml(), "<b>");
  EXPECT_EQ(ctx->GetEvalCode(), "1;");
  EXPECT_EQ(ctx->GetNewUrls(), std::vector<std::string>{"u.html"});
  // A run that succeeds leaves the error fields as they were.
  EXPECT_EQ(ctx->errorCode, 0);
  EXPECT_EQ(ctx->errorLine, -1);
}

struct HookCase {
  const char* label;  // the test's name: one call name may have several rows
  const char* name;
  const char* text;
  const char* callLog;
  const char* evalCode;
  const char* writtenHtml;
};

// Lets gtest print a row by its label alone instead of dumping the struct's bytes.
void PrintTo(const HookCase& c, std::ostream* os) { *os << c.label; }

class JsHookTest : public JsContextTest, public ::testing::WithParamInterface<HookCase> {};

TEST_P(JsHookTest, RoutesTheTextByCallName) {
  const HookCase& c = GetParam();
  {
    TJSBracket bracket(ctx);
    ASSERT_TRUE(bracket.ok());
    // Setting a window timer, execScript or eval appends the text plus ";" to the eval code;
    // app.setTimeOut and alert only log; innerHTML writes its text when there is one and accepts
    // null.
    HookOnCall(bracket.cx(), c.name, c.text);
  }
  EXPECT_EQ(ctx->GetCallLog(), c.callLog);
  EXPECT_EQ(ctx->GetEvalCode(), c.evalCode);
  EXPECT_EQ(ctx->GetWrittenHtml(), c.writtenHtml);
}

INSTANTIATE_TEST_SUITE_P(
    CallNames, JsHookTest,
    ::testing::Values(
        HookCase{"WindowSetTimeout", "window.setTimeout", "x=1", " window.setTimeout", "x=1;", ""},
        HookCase{"WindowSetInterval", "window.setInterval", "y", " window.setInterval", "y;", ""},
        HookCase{"WindowExecScript", "window.execScript", "z", " window.execScript", "z;", ""},
        HookCase{"WindowEval", "window.eval", "", " window.eval", ";", ""},
        HookCase{"AppSetTimeOut", "app.setTimeOut", "t", " app.setTimeOut", "", ""},
        HookCase{"InnerHtmlWithoutText", "element.innerHTML", nullptr, " element.innerHTML", "",
                 ""},
        HookCase{"InnerHtmlWithText", "element.innerHTML", "<b>", " element.innerHTML", "", "<b>"},
        HookCase{"WindowAlert", "window.alert", "text", " window.alert", "", ""}),
    [](const ::testing::TestParamInfo<HookCase>& info) { return std::string(info.param.label); });

// document.write through the call hook only logs its name; the text is written only through
// HookOnWrite. Each entry is preceded by a space.
TEST_F(JsContextTest, CallLogKeepsOrderAndNothingElse) {
  {
    TJSBracket bracket(ctx);
    HookOnCall(bracket.cx(), "document.write", "ignored");
    HookOnCall(bracket.cx(), "window.open", nullptr);
  }
  EXPECT_EQ(ctx->GetCallLog(), " document.write window.open");
}

TEST_F(JsContextTest, WrittenTextAndUrls) {
  {
    TJSBracket bracket(ctx);
    HookOnWrite(bracket.cx(), "", "document.write");
    HookOnWrite(bracket.cx(), nullptr, "document.write");
    HookOnWrite(bracket.cx(), "<p>", "document.write");
    HookOnNewUrl(bracket.cx(), "", "window.open");
    HookOnNewUrl(bracket.cx(), nullptr, "window.open");
    HookOnNewUrl(bracket.cx(), "http://a.example/", "window.open");
  }
  EXPECT_EQ(ctx->GetWrittenHtml(), "<p>");
  EXPECT_EQ(ctx->GetNewUrls(), (std::vector<std::string>{"", "http://a.example/"}));
}

// A run empties the written HTML at its start; the call log, eval code and URLs build up across
// runs until ClearOutput.
TEST_F(JsContextTest, EachRunEmptiesOnlyTheWrittenHtml) {
  {
    TJSBracket bracket(ctx);
    HookOnWrite(bracket.cx(), "<p>", "document.write");
  }
  ASSERT_TRUE(RunPage(ctx, "open('http://a.example/'); eval('1');"));
  EXPECT_EQ(ctx->GetWrittenHtml(), "");
  ASSERT_TRUE(RunPage(ctx, "var unused = 0;"));
  EXPECT_EQ(ctx->GetCallLog(), " window.open window.eval");
  EXPECT_EQ(ctx->GetEvalCode(), "1;");
  EXPECT_EQ(ctx->GetNewUrls().size(), 1u);
  ctx->ClearOutput();
  EXPECT_EQ(ctx->GetCallLog(), "");
  EXPECT_EQ(ctx->GetEvalCode(), "");
  EXPECT_TRUE(ctx->GetNewUrls().empty());
}

TEST_F(JsContextTest, GlobalsSurviveFromRunToRun) {
  ASSERT_TRUE(RunPage(ctx, "var kept = 'yes'; function later() { return kept + '!'; }"));
  EXPECT_EQ(EvalString(ctx, "later()"), "yes!");
}

TEST_F(JsContextTest, MissingFileFailsAndRunsNothing) {
  // With a file name the script text is ignored and the file is read; a missing file ends the run
  // as Failed and the message names the file.
  EXPECT_FALSE(ctx->Execute("no-such-file-here.js", ""));
  EXPECT_EQ(ctx->lastRunEnd, TJSRunEnd::Failed);
  EXPECT_NE(ctx->lastError.find("no-such-file-here.js"), std::string::npos);
}

TEST_F(JsContextTest, FailuresSetTheErrorFieldsAndClearOutputKeepsThem) {
  // The syntax error on the second line sets errorLine 2 and errorCode 3; ClearOutput clears
  // output only, not these fields.
  EXPECT_FALSE(RunPage(ctx, "var a = 1;\nvar b = ;"));
  EXPECT_EQ(ctx->errorLine, 2);
  EXPECT_EQ(ctx->errorCode, 3);
  std::string error = ctx->lastError;
  EXPECT_FALSE(error.empty());
  ctx->ClearOutput();
  EXPECT_EQ(ctx->lastError, error);
  EXPECT_EQ(ctx->errorLine, 2);
  EXPECT_EQ(ctx->errorCode, 3);
}

TEST_F(JsContextTest, ContextsOfOneEngineAreSeparateWindows) {
  TJSContext* other = engine.CreateContext();
  ASSERT_TRUE(RunPage(ctx, "var mine = 1; alert('a');"));
  EXPECT_EQ(EvalString(other, "typeof mine"), "undefined");
  EXPECT_EQ(other->GetCallLog(), "");
}

TEST_F(JsContextTest, ScriptRunsManyTimes) {
  // Compiled once and run twice: n goes from undefined to 1, then 2, because globals persist
  // between runs.
  TJSScript script(ctx, "counter", "var n = (typeof n == 'number' ? n : 0) + 1;");
  ASSERT_NE(script.GetScript(), nullptr);
  EXPECT_TRUE(ctx->ExecuteScript(&script));
  EXPECT_TRUE(ctx->ExecuteScript(&script));
  EXPECT_EQ(EvalString(ctx, "n"), "2");
}

TEST(JsEngineLifetime, EnginesComeAndGoAndTheLibraryKeepsWorking) {
  // Each engine is destroyed at the end of its iteration, so this checks that a new engine after
  // one is torn down still evaluates.
  for (int i = 0; i < 3; i++) {
    auto engine = std::make_unique<TJSEngine>(kEngineBytes);
    TJSContext* ctx = engine->CreateContext();
    EXPECT_EQ(EvalString(ctx, "1 + " + std::to_string(i)), std::to_string(1 + i));
  }
  // Two engines alive on one thread share the thread's runtime.
  TJSEngine a(kEngineBytes), b(kEngineBytes);
  // Both engines report the same runtime, the one belonging to this thread.
  EXPECT_EQ(a.GetRuntime(), b.GetRuntime());
  EXPECT_EQ(EvalString(a.CreateContext(), "'a'"), "a");
  EXPECT_EQ(EvalString(b.CreateContext(), "'b'"), "b");
  EXPECT_TRUE(JsLibraryInitialised());
}

}  // namespace
