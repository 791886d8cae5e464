// String.prototype's searches: our linear search gives what the engine's own gives,
// conversions and errors included, and a costly search ends within the run's bounds.
#include "string_search.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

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
  void TearDown() override {
    SetStringSearchPassThrough(false);
    SetStringSearchLimits(2, uint64_t(1) << 26);
  }
  // The answer of the engine's own functions, then ours comparing at each place and
  // ours hashing.
  std::vector<std::string> Answers(const std::string& code) {
    std::vector<std::string> answers;
    SetStringSearchPassThrough(true);
    answers.push_back(EvalString(ctx, code));
    SetStringSearchPassThrough(false);
    SetStringSearchLimits(UINT64_MAX, UINT64_MAX);
    answers.push_back(EvalString(ctx, code));
    SetStringSearchLimits(0, 0);
    answers.push_back(EvalString(ctx, code));
    SetStringSearchLimits(2, uint64_t(1) << 26);
    return answers;
  }
};

TEST_F(StringSearchTest, AnswersAsTheEngineDoes) {
  for (const char* call : kCalls) {
    const std::vector<std::string> answers = Answers(Wrapped(call));
    EXPECT_EQ(answers[1], answers[0]) << "compared: " << call;
    EXPECT_EQ(answers[2], answers[0]) << "hashed: " << call;
  }
}

// What a page can observe of a call: the reads of its pattern's methods, the
// conversions, their order and count, and the errors, each with the one answer the
// standard gives. Patterns that are not strings are not converted before their own
// methods are looked up, so a page's String.prototype methods do not take their calls.
TEST_F(StringSearchTest, TakesTheStandardsObservableSteps) {
  const struct {
    const char* code;
    const char* answer;
  } cases[] = {
      // a getter that answers differently the second time is read once
      {"(function() { var n = 0; var p = { get [Symbol.match]() { return ++n == 1 ? true :"
       " undefined; }, toString() { return 'b'; } };"
       " try { return 'abc'.includes(p) + ' ' + n; } catch (e) { return e.name + ' ' + n; } })()",
       "TypeError 1"},
      {"(function() { var n = 0; var p = { get [Symbol.split]() { n++; return undefined; },"
       " toString() { return 'b'; } }; return JSON.stringify('abc'.split(p)) + ' ' + n; })()",
       "[\"a\",\"c\"] 1"},
      {"(function() { var n = 0; var p = { get [Symbol.replace]() { n++; return undefined; },"
       " toString() { return 'b'; } }; return 'abc'.replace(p, 'x') + ' ' + n; })()",
       "axc 1"},
      {"(function() { var log = []; var p = { get [Symbol.match]() { log.push('match'); },"
       " get [Symbol.replace]() { log.push('replace'); },"
       " toString() { log.push('pattern'); return 'b'; } };"
       " var r = String.prototype.replaceAll.call({ toString() { log.push('this');"
       " return 'abcb'; } }, p, { toString() { log.push('replacement'); return 'x'; } });"
       " return r + ' ' + log.join(); })()",
       "axcx match,replace,this,pattern,replacement"},
      {"(function() { var n = 0, re = /./; Object.defineProperty(re, Symbol.match,"
       " { get() { n++; return true; } }); Object.defineProperty(re, 'flags',"
       " { get() { throw new RangeError('flags'); } });"
       " try { ''.replaceAll(re, 'x'); } catch (e) { return e.name + ' ' + n; } })()",
       "RangeError 1"},
      {"(function() { try { 'abc'.replaceAll(/b/, 'x'); } catch (e) { return e.name + ': ' +"
       " e.message; } })()",
       "TypeError: replaceAll must be called with a global RegExp"},
      {"(function() { try { 'abc'.replaceAll({ [Symbol.match]: true, flags: null }, 'x'); }"
       " catch (e) { return e.name + ': ' + e.message; } })()",
       "TypeError: 'flags' property must neither be undefined nor null"},
      {"(function() { try { 'abc'.split({ [Symbol.split]: 5 }); }"
       " catch (e) { return e.name + ': ' + e.message; } })()",
       "TypeError: number is not a function"},
      {"(function() { try { 'abc'.includes(/b/); }"
       " catch (e) { return e.name + ': ' + e.message; } })()",
       "TypeError: Invalid type: first can't be a Regular Expression"},
      // a page's own String.prototype methods take string patterns only
      {"(function() { String.prototype[Symbol.split] = function() { return 'hijacked'; };"
       " try { return JSON.stringify(['a1b'.split(1), 'a,b'.split({ toString() {"
       " return ','; } }), 'a,b'.split(',', 5)]); }"
       " finally { delete String.prototype[Symbol.split]; } })()",
       "[[\"a\",\"b\"],[\"a\",\"b\"],\"hijacked\"]"},
      {"(function() { String.prototype[Symbol.replace] = function() { return 'hijacked'; };"
       " try { return ['a1b'.replace(1, 'x'), 'a1b1'.replaceAll(1, 'x'),"
       " 'a1b'.replace('1', 'x')].join(); }"
       " finally { delete String.prototype[Symbol.replace]; } })()",
       "axb,axbx,hijacked"},
      // a primitive pattern's method is read from its prototype, with itself as this
      {"(function() { Object.defineProperty(Number.prototype, Symbol.split, { configurable: true,"
       " get() { 'use strict'; var self = this; return function(s, l) { 'use strict';"
       " return typeof self + ' ' + typeof this + ' ' + s + ' ' + l; }; } });"
       " try { return 'a1b'.split(1, 7); } finally { delete Number.prototype[Symbol.split]; }"
       " })()",
       "number number a1b 7"},
      // a replacer sees every match of the text it was given, in order
      {"(function() { var seen = []; var r = 'abab'.replaceAll('b', function(m, p, s) {"
       " seen.push(p + s); return '<' + m + '>'; }); return r + ' ' + seen.join(); })()",
       "a<b>a<b> 1abab,3abab"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> answers = Answers(c.code);
    EXPECT_EQ(answers[0], c.answer) << "engine: " << c.code;
    EXPECT_EQ(answers[1], c.answer) << "compared: " << c.code;
    EXPECT_EQ(answers[2], c.answer) << "hashed: " << c.code;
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

// A replacement that grows the text, whatever its pattern's length, is built within
// the run's bounds: the run ends as a time-out, out-of-memory or Stop.
TEST_F(StringSearchTest, GrowingReplacementEndsWithTheRun) {
  // Flattened before the budgets, so that only the replacement counts.
  ASSERT_TRUE(RunPage(ctx, "var s = 'ab'.repeat(1 << 24); s.indexOf('c');"));
  const char* const kGrowing[] = {
      "var r = s.replaceAll('a', '$&$&$&$&'); var after = 1;",
      "var r = s.replaceAll('ab', 'abababab'); var after = 1;",
      "var r = s.replaceAll('b', function(m) { return m + m + m; }); var after = 1;",
  };
  const struct {
    std::chrono::milliseconds time;
    size_t memory;
    bool stop;
    TJSRunEnd end;
  } bounds[] = {
      {20ms, 0, false, TJSRunEnd::TimedOut},
      {0ms, size_t(8) << 20, false, TJSRunEnd::OutOfMemory},
      {0ms, 0, true, TJSRunEnd::Stopped},
  };
  for (const auto& b : bounds) {
    for (const char* code : kGrowing) {
      engine.SetRunBudget(b.time, b.memory);
      std::atomic<bool> done{false};
      std::thread stopper([&] {
        if (!b.stop) return;
        std::this_thread::sleep_for(10ms);
        if (!done) engine.RequestStop();
      });
      EXPECT_FALSE(RunPage(ctx, code)) << code;
      done = true;
      stopper.join();
      // The end says which bound held: past the others, the engine's heap would end
      // the run as out of memory, and the stop row has no other bound.
      EXPECT_EQ(ctx->lastRunEnd, b.end) << code;
      engine.ClearStop();
      engine.SetRunBudget(0ms, 0);
      EXPECT_EQ(EvalString(ctx, "typeof after"), "undefined") << code;
    }
  }
}

}  // namespace
