// String.prototype's searches: our linear search gives what the engine's own gives,
// conversions and errors included, and a costly search ends within the run's bounds.
#include "string_search.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "script_test_util.h"

namespace {

using namespace std::chrono_literals;

// Each expression may push to log, to show the order of conversions.
const char* const kCalls[] = {
    // indexOf, lastIndexOf, includes and their positions
    "'abcabc'.indexOf('bc')",
    "'abcabc'.indexOf('bc', 2)",
    "'abcabc'.indexOf('bc', -1)",
    "'abcabc'.indexOf('bc', 100)",
    "'abcabc'.indexOf('bc', NaN)",
    "'abcabc'.indexOf('bc', '3.9')",
    "'abcabc'.indexOf('zz')",
    "'abcabc'.indexOf('abcabcd')",
    "'abcabc'.indexOf('')",
    "'abcabc'.indexOf('', 4)",
    "'abcabc'.lastIndexOf('bc')",
    "'abcabc'.lastIndexOf('bc', 3)",
    "'abcabc'.lastIndexOf('bc', 0)",
    "'abcabc'.lastIndexOf('ab', 0)",
    "'abcabc'.lastIndexOf('bc', NaN)",
    "'abcabc'.lastIndexOf('bc', -5)",
    "'abcabc'.lastIndexOf('', 2)",
    "'abcabc'.includes('ca')",
    "'abcabc'.includes('ca', 3)",
    "'abcabc'.includes({[Symbol.match]: false, toString() { return 'bc'; }})",
    "'abcabc'.includes(/a/)",
    "'aaaa'.indexOf('aa', 1) + ',' + 'aaaa'.lastIndexOf('aa')",
    // two-byte texts and patterns, and the two mixed
    "'\\u0101b\\u0101b'.indexOf('\\u0101b', 1)",
    "'\\u0101b\\u0101b'.lastIndexOf('b\\u0101')",
    "'abab'.indexOf('\\u0101b')",
    "'\\u0101bab'.indexOf('ab')",
    // conversions, in order
    "String.prototype.indexOf.call({toString() { log.push('this'); return 'xyz'; }},"
    " {toString() { log.push('pattern'); return 'yz'; }},"
    " {valueOf() { log.push('position'); return 0; }})",
    "String.prototype.lastIndexOf.call(12345, 34)",
    "String.prototype.indexOf.call(null, 'a')",
    "String.prototype.includes.call(undefined, 'a')",
    "String.prototype.indexOf.call(Symbol('s'), 'a')",
    // split
    "'abcabc'.split('bc')",
    "'abcabc'.split('bc', 1)",
    "'abcabc'.split('bc', 0)",
    "'abcabc'.split('bc', -1)",
    "'abcabc'.split('zz')",
    "'bcbc'.split('bc')",
    "''.split('ab')",
    "'abc'.split('')",
    "'abc'.split(undefined)",
    "'a1b1c'.split(/1/)",
    "String.prototype.split.call({toString() { log.push('this'); return 'a-b-c'; }},"
    " {toString() { log.push('separator'); return '-'; }},"
    " {valueOf() { log.push('limit'); return 2; }})",
    // replace and replaceAll
    "'abcabc'.replace('bc', '[$&|$`|$\\'|$$|$1|$<x>|$]')",
    "'abcabc'.replace('bc', function(m, p, s) { log.push(m, p, s); return '#'; })",
    "'abcabc'.replace('zz', 'x')",
    "'abcabc'.replace('bc', {toString() { return 'R'; }})",
    "'abcabc'.replace(/b/g, 'x')",
    "'abcabc'.replace('bc', '$')",
    "String.prototype.replace.call({toString() { log.push('this'); return 'abcabc'; }},"
    " {toString() { log.push('pattern'); return 'bc'; }},"
    " {toString() { log.push('replacement'); return 'R'; }})",
    "'abcabc'.replaceAll('bc', '<$&$`>')",
    "'abcabc'.replaceAll('b', function(m, p) { log.push(p); return p; })",
    "'aaaa'.replaceAll('aa', 'b')",
    "'abc'.replaceAll('zz', 'x')",
    "'abc'.replaceAll('', '-')",
    "'abcabc'.replaceAll(/b/, 'x')",
    "'abcabc'.replaceAll(/b/g, 'x')",
    // a page's own methods on String.prototype: called, or passed over when not set
    "(String.prototype[Symbol.replace] = undefined, 'abcabc'.replace('bc', 'x'))",
    "(String.prototype[Symbol.split] = null, 'abcabc'.split('bc'))",
    "(String.prototype[Symbol.split] = function(s, l) { log.push(typeof this, s, l); return 7; },"
    " 'abcabc'.split('bc', 2))",
};

std::string Wrapped(const char* call) {
  return std::string("(function() { var log = []; try { var r = ") + call +
         "; return JSON.stringify([r, log]); } catch (e) { return 'throws ' + e.name + ': ' +"
         " e.message + ' ' + JSON.stringify(log); } })()";
}

class StringSearchTest : public ScriptContextTest {
 protected:
  void TearDown() override { SetStringSearchLimits(2, uint64_t(1) << 26); }
};

TEST_F(StringSearchTest, AnswersAsTheEngineDoes) {
  for (const char* call : kCalls) {
    SetStringSearchLimits(0, UINT64_MAX);
    const std::string engineAnswer = EvalString(ctx, Wrapped(call));
    SetStringSearchLimits(0, 0);  // every search with a pattern takes ours
    EXPECT_EQ(EvalString(ctx, Wrapped(call)), engineAnswer) << call;
  }
}

// The wrappers look like the engine's own functions to a page.
TEST_F(StringSearchTest, LookLikeTheEnginesFunctions) {
  EXPECT_EQ(EvalString(ctx,
                       "['indexOf', 'lastIndexOf', 'includes', 'split', 'replace', 'replaceAll']"
                       ".map(function(n) { var f = String.prototype[n],"
                       " d = Object.getOwnPropertyDescriptor(String.prototype, n);"
                       " return [f.name, f.length, d.writable, d.enumerable, d.configurable,"
                       " /native code/.test(String(f)), 'prototype' in f].join(' '); }).join(';')"),
            "indexOf 1 true false true true false;lastIndexOf 1 true false true true false;"
            "includes 1 true false true true false;split 2 true false true true false;"
            "replace 2 true false true true false;replaceAll 2 true false true true false");
}

// A long pattern in a long text that the engine would compare for minutes.
TEST_F(StringSearchTest, CostlySearchesAreLinear) {
  ASSERT_TRUE(RunPage(ctx, "var s = 'a'.repeat(1 << 22), n = 'a'.repeat(1 << 15) + 'b';"));
  const struct {
    const char* call;
    const char* answer;
  } cases[] = {
      {"s.indexOf(n)", "-1"},
      {"s.lastIndexOf(n)", "-1"},
      {"s.includes(n)", "false"},
      {"s.split(n).length", "1"},
      {"s.replace(n, 'x') === s", "true"},
      {"s.replaceAll(n, 'x') === s", "true"},
      {"(s + n).indexOf(n)", "4194304"},
      {"(s + n + s).split(n).length", "2"},
  };
  for (const auto& c : cases) EXPECT_EQ(EvalString(ctx, c.call), c.answer) << c.call;
}

TEST_F(StringSearchTest, CostlySearchEndsWithTheRunsBudget) {
  ASSERT_TRUE(RunPage(ctx, "var s = 'ab'.repeat(1 << 24), n = 'ab'.repeat(400) + 'c';"));
  engine.SetRunBudget(10ms, 0);
  EXPECT_FALSE(RunPage(ctx, "var i = s.indexOf(n); var after = 1;"));
  EXPECT_EQ(ctx->lastRunEnd, TJSRunEnd::TimedOut);
  EXPECT_EQ(EvalString(ctx, "typeof after"), "undefined");
}

}  // namespace
