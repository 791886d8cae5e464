// Bounds on single engine calls: past a bound, code compiled from a string and the
// costly built-ins fail at once as a script error and the run goes on; within them
// the wrapped built-ins answer, convert and fail as the engine's own do.
#include "builtin_bounds.h"

#include <gtest/gtest.h>

#include <string>

#include "script_test_util.h"

namespace {

class BuiltinBoundsTest : public ScriptContextTest {
 protected:
  void TearDown() override { SetBuiltinBounds(TBuiltinBounds{}); }

  static void SetSmallBounds() {
    TBuiltinBounds small;
    small.maxCompiledCode = 1000;
    small.maxRegExpPattern = 1000;
    small.maxBuiltinText = 1000;
    small.maxJsonText = 1000;
    small.maxTypedArraySort = 1000;
    SetBuiltinBounds(small);
  }
};

std::string Caught(const std::string& call) {
  return "(function() { var log = []; try { var r = " + call +
         "; return JSON.stringify([r, log]); } catch (e) { return 'throws ' + e + ' ' +"
         " JSON.stringify(log); } })()";
}

// One call of each bounded family just past its small bound, and the same call just
// within it.
const struct {
  const char* past;
  const char* within;
  const char* answerWithin;
} kFamilies[] = {
    {"Function('a,'.repeat(500) + 'a', '').length", "Function('a,'.repeat(400) + 'a', '').length",
     "401"},
    {"(function*() {}).constructor('x;'.repeat(600))",
     "typeof (function*() {}).constructor('x;'.repeat(400))", "\"function\""},
    {"(async function() {}).constructor('x;'.repeat(600))",
     "typeof (async function() {}).constructor('x;'.repeat(400))", "\"function\""},
    {"(async function*() {}).constructor('x;'.repeat(600))",
     "typeof (async function*() {}).constructor('x;'.repeat(400))", "\"function\""},
    {"'\\u1e9b\\u0323'.repeat(501).normalize('NFKD').length",
     "'\\u1e9b\\u0323'.repeat(500).normalize('NFKD').length", "1500"},
    {"'\\u00df'.repeat(1001).toUpperCase().length", "'\\u00df'.repeat(1000).toUpperCase().length",
     "2000"},
    {"'A'.repeat(1001).toLowerCase().length", "'A'.repeat(1000).toLowerCase().length", "1000"},
    {"'a'.repeat(1001).toLocaleUpperCase().length", "'a'.repeat(1000).toLocaleUpperCase().length",
     "1000"},
    {"'A'.repeat(1001).toLocaleLowerCase().length", "'A'.repeat(1000).toLocaleLowerCase().length",
     "1000"},
    {"'a'.localeCompare('a'.repeat(1001))", "'a'.repeat(1000).localeCompare('a')", "1"},
    {"'a'.repeat(1001).localeCompare('a')", "'a'.localeCompare('a'.repeat(1000))", "-1"},
    {"parseFloat('1' + '0'.repeat(1000))", "parseFloat('1' + '0'.repeat(999)) > 1e300", "true"},
    {"Number.parseFloat('1' + '0'.repeat(1000))", "Number.parseFloat('1' + '0'.repeat(5))",
     "100000"},
    {"Date.parse('Jan 1 2000 ' + '0'.repeat(990))", "Date.parse('2000-01-01T00:00:00Z')",
     "946684800000"},
    {"JSON.parse('['.repeat(501) + ']'.repeat(501)).length",
     "JSON.parse('['.repeat(500) + ']'.repeat(500)).length", "1"},
    {"/a/.compile('a'.repeat(1001)).source.length", "/a/.compile('a'.repeat(1000)).source.length",
     "1000"},
    {"new Float64Array(1001).sort().length", "new Float64Array(1000).sort().length", "1000"},
};

TEST_F(BuiltinBoundsTest, CallsPastTheirBoundFailAsScriptErrors) {
  SetSmallBounds();
  for (const auto& f : kFamilies) {
    const std::string past = EvalString(ctx, Caught(f.past));
    // The function constructors fail as the engine fails code it may not compile.
    const bool compiles = std::string(f.past).find("onstructor(") != std::string::npos ||
                          std::string(f.past).rfind("Function(", 0) == 0;
    EXPECT_EQ(past, compiles ? "throws EvalError: call to Function() blocked by CSP []"
                             : "throws out of memory []")
        << f.past;
    EXPECT_EQ(EvalString(ctx, Caught(f.within)), "[" + std::string(f.answerWithin) + ",[]]")
        << f.within;
  }
}

// The function constructors count the page's text, parameters and body, not what the
// engine puts around them before it asks: a body as long as the bound compiles.
TEST_F(BuiltinBoundsTest, FunctionConstructorsCountThePagesTextNotTheirWrapper) {
  SetSmallBounds();
  const struct {
    const char* call;
    const char* answer;
  } rows[] = {
      {"typeof Function('x'.repeat(1000))", "\"function\""},
      {"typeof Function('a', 'x'.repeat(999))", "\"function\""},
      {"typeof (function*() {}).constructor('x'.repeat(1000))", "\"function\""},
      {"typeof (async function() {}).constructor('x'.repeat(1000))", "\"function\""},
      {"typeof (async function*() {}).constructor('x'.repeat(1000))", "\"function\""},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(EvalString(ctx, Caught(r.call)), "[" + std::string(r.answer) + ",[]]") << r.call;
  }
  EXPECT_EQ(EvalString(ctx, Caught("Function('x'.repeat(1001))")),
            "throws EvalError: call to Function() blocked by CSP []");
  EXPECT_EQ(EvalString(ctx, Caught("Function('a', 'x'.repeat(1000))")),
            "throws EvalError: call to Function() blocked by CSP []");
}

// Uncaught, a refused function constructor ends the run as the EvalError it is, at its
// line, not as out of memory.
TEST_F(BuiltinBoundsTest, UncaughtFunctionRefusalIsAnErrorOfItsLine) {
  SetSmallBounds();
  EXPECT_FALSE(RunPage(ctx, "var before = 1;\nFunction('x'.repeat(2000));\nvar after = 1;"));
  EXPECT_EQ(ctx->lastRunEnd, TJSRunEnd::Failed);
  EXPECT_EQ(ctx->stopLine, 2);
  EXPECT_NE(ctx->lastError.find("EvalError"), std::string::npos) << ctx->lastError;
}

// Code handed to the window's natives past the bound is reported as the engine's
// out-of-memory, and the calling script goes on, as after any error in such code.
TEST_F(BuiltinBoundsTest, CodeRunByNativesPastTheBoundFailsAndTheScriptGoesOn) {
  SetSmallBounds();
  for (const char* call : {"eval", "window.execScript", "window.attachEvent('x', ", "app.eval"}) {
    SCOPED_TRACE(call);
    const std::string code = std::string(call).back() == ' '
                                 ? std::string(call) + "'var ran = 1;' + ' '.repeat(1000))"
                                 : std::string(call) + "('var ran = 1;' + ' '.repeat(1000))";
    ASSERT_TRUE(RunPage(ctx, "var ran = 0, after = 0; " + code + "; after = 1;"));
    EXPECT_EQ(EvalString(ctx, "ran + ',' + after"), "0,1");
    EXPECT_NE(ctx->lastError.find("out of memory"), std::string::npos) << ctx->lastError;
    EXPECT_EQ(ctx->errorCode, 5);
  }
  ASSERT_TRUE(RunPage(ctx, "var ran = 0; eval('var ran = 1;' + ' '.repeat(900));"));
  EXPECT_EQ(EvalString(ctx, "ran"), "1");
}

// Uncaught, the refusal ends the script as out of memory; the next run goes on.
TEST_F(BuiltinBoundsTest, UncaughtRefusalEndsTheRunAsOutOfMemory) {
  SetSmallBounds();
  EXPECT_FALSE(RunPage(ctx, "var before = 1; JSON.parse(' '.repeat(2000)); var after = 1;"));
  EXPECT_EQ(ctx->lastRunEnd, TJSRunEnd::OutOfMemory);
  EXPECT_EQ(ctx->errorCode, 5);
  EXPECT_EQ(EvalString(ctx, "before + ',' + typeof after"), "1,undefined");
}

// Within the bounds the wrapped built-ins convert what the engine's own functions
// convert, once each and in the same order, and throw the same errors.
TEST_F(BuiltinBoundsTest, WrappersConvertAndFailAsTheEngineDoes) {
  const struct {
    const char* call;
    const char* answer;
  } cases[] = {
      {"String.prototype.localeCompare.call({toString() { log.push('this'); return 'a'; }},"
       " {toString() { log.push('that'); return 'b'; }})",
       "[-1,[\"this\",\"that\"]]"},
      {"String.prototype.normalize.call({toString() { log.push('this'); return 'e\\u0301'; }},"
       " {toString() { log.push('form'); return 'NFC'; }})",
       "[\"\u00e9\",[\"this\",\"form\"]]"},
      {"String.prototype.toUpperCase.call(12)", "[\"12\",[]]"},
      {"parseFloat({toString() { log.push('arg'); return ' 2.5x'; }})", "[2.5,[\"arg\"]]"},
      {"Date.parse({toString() { log.push('arg'); return '2000-01-01T00:00:00Z'; }})",
       "[946684800000,[\"arg\"]]"},
      {"JSON.parse({toString() { log.push('text'); return '[1]'; }}, function(k, v) {"
       " log.push('reviver'); return v; }).length",
       "[1,[\"text\",\"reviver\",\"reviver\"]]"},
      {"/a/.compile({toString() { log.push('pattern'); return 'b'; }},"
       " {toString() { log.push('flags'); return 'g'; }}).toString()",
       "[\"/b/g\",[\"pattern\",\"flags\"]]"},
      {"RegExp.prototype.compile.call({}, {toString() { log.push('pattern'); return 'b'; }})",
       "throws TypeError: compile method called on incompatible Object []"},
      {"/a/.compile(/b/, 'g')",
       "throws TypeError: can't supply flags when constructing one RegExp from another []"},
      {"String.prototype.normalize.call(null)",
       "throws TypeError: String.prototype.normalize called on incompatible null []"},
      {"String.prototype.localeCompare.call(undefined, 'a')",
       "throws TypeError: String.prototype.localeCompare called on incompatible undefined []"},
      {"'a'.normalize('x')",
       "throws RangeError: form must be one of 'NFC', 'NFD', 'NFKC', or 'NFKD' []"},
      {"JSON.parse('{')",
       "throws SyntaxError: JSON.parse: end of data while reading object contents at line 1 "
       "column 2 of the JSON data []"},
      {"new Float64Array([3, 1, 2]).sort().join()", "[\"1,2,3\",[]]"},
      {"new Int8Array([3, 1, 2]).sort(function(a, b) { log.push('cmp'); return b - a; }).join()",
       "[\"3,2,1\",[\"cmp\",\"cmp\",\"cmp\"]]"},
      {"Float64Array.prototype.sort.call([3, 1])",
       "throws TypeError: sort method called on incompatible Array []"},
      {"Number.parseFloat === parseFloat", "[true,[]]"},
  };
  for (const auto& c : cases) EXPECT_EQ(EvalString(ctx, Caught(c.call)), c.answer) << c.call;
}

// The wrappers look like the engine's own functions to a page.
TEST_F(BuiltinBoundsTest, WrappersLookLikeTheEnginesFunctions) {
  EXPECT_EQ(EvalString(ctx,
                       "[[String.prototype, 'normalize'], [String.prototype, 'toUpperCase'],"
                       " [String.prototype, 'localeCompare'], [this, 'parseFloat'],"
                       " [Number, 'parseFloat'], [Date, 'parse'], [JSON, 'parse'],"
                       " [RegExp.prototype, 'compile'],"
                       " [Object.getPrototypeOf(Int8Array.prototype), 'sort']]"
                       ".map(function(p) { var f = p[0][p[1]],"
                       " d = Object.getOwnPropertyDescriptor(p[0], p[1]);"
                       " return [f.name, f.length, d.writable, d.enumerable, d.configurable,"
                       " /native code/.test(String(f)), 'prototype' in f].join(' '); }).join(';')"),
            "normalize 0 true false true true false;toUpperCase 0 true false true true false;"
            "localeCompare 1 true false true true false;parseFloat 1 true false true true false;"
            "parseFloat 1 true false true true false;parse 1 true false true true false;"
            "parse 2 true false true true false;compile 2 true false true true false;"
            "sort 1 true false true true false");
}

// Too much recursion, in script or in a native, ends the run at the line it would have
// had with no exception before it: one the script caught earlier lends it none of its own.
TEST_F(BuiltinBoundsTest, TooMuchRecursionTakesNoLineFromAnEarlierCaughtError) {
  const char* kCaught = "try { null.x; } catch (e) {}\n";
  for (const char* page : {"var a = [];\nfor (var i = 0; i < 100000; i++) a = [a];\nString(a);\n",
                           "function f() { f(); }\nvar b = 1;\nf();\n"}) {
    EXPECT_FALSE(RunPage(ctx, std::string("\n") + page));
    ASSERT_EQ(ctx->lastRunEnd, TJSRunEnd::Failed) << page;
    const int32_t uncaughtOnly = ctx->stopLine;
    EXPECT_FALSE(RunPage(ctx, kCaught + std::string(page)));
    ASSERT_EQ(ctx->lastRunEnd, TJSRunEnd::Failed) << page;
    EXPECT_EQ(ctx->stopLine, uncaughtOnly) << page << ctx->lastError;
  }
}

}  // namespace
