/*
 * Exercises the script value helpers against a live context from the ScriptContextTest fixture:
 * the realm's running flag, value-to-text conversion, dotted-path lookup, argument joining, script
 * execution, property definitions and the class property-table helper. Native calls run inside a
 * TJSBracket scope, and several tests close that scope before RunPage or EvalString run page
 * script to check the results from JavaScript. The globals joined and setterCalls carry results
 * out of native callbacks back to the test bodies.
 */
#include "js_value_utils.h"

#include <gtest/gtest.h>
#include <js/Array.h>
#include <js/Realm.h>

#include <string>

#include "js_class_table.h"
#include "script_test_util.h"

namespace {

class ValueUtilsTest : public ScriptContextTest {};

// Maps a null conversion result to "<null>", so a failed conversion is told apart from an empty
// string.
std::string Text(JSContext* cx, const JS::Value& value) {
  JS::RootedValue v(cx, value);
  JS::UniqueChars text = JsValueToCString(cx, v);
  return text ? text.get() : "<null>";
}

TEST_F(ValueUtilsTest, RunningFlag) {
  TJSBracket bracket(ctx);
  JSContext* cx = bracket.cx();
  EXPECT_TRUE(JsContextRunning(cx));
  ctx->GetHooks()->running = 0;
  EXPECT_FALSE(JsContextRunning(cx));
  // With the realm's private record removed, JsContextRunning falls back to true whatever the
  // running field holds.
  JS::SetRealmPrivate(js::GetContextRealm(cx), nullptr);
  EXPECT_TRUE(JsContextRunning(cx));  // no record: true
  // Restores both the record and the flag so the context is left as the test found it.
  JS::SetRealmPrivate(js::GetContextRealm(cx), ctx->GetHooks());
  ctx->GetHooks()->running = 1;
}

TEST_F(ValueUtilsTest, Conversions) {
  TJSBracket bracket(ctx);
  JSContext* cx = bracket.cx();
  // Undefined converts to no text at all, while null yields the text "null".
  EXPECT_EQ(Text(cx, JS::UndefinedValue()), "<null>");
  EXPECT_EQ(Text(cx, JS::NullValue()), "null");
  EXPECT_EQ(Text(cx, JS::Int32Value(5)), "5");
  EXPECT_EQ(Text(cx, JsStringValue(cx, "h\xc3\xa9llo")), "h\xc3\xa9llo");
  // A nullptr source string becomes an empty JS string, not a failed value.
  EXPECT_EQ(Text(cx, JsStringValue(cx, nullptr)), "");
}

TEST_F(ValueUtilsTest, DottedPaths) {
  ASSERT_TRUE(RunPage(ctx, "var s = 'text'; var u; var n = null; var o = {p: {q: 3}};"));
  TJSBracket bracket(ctx);
  JSContext* cx = bracket.cx();
  EXPECT_EQ(JsResolveObject(cx, "window"), ctx->GetGlobalObject());
  EXPECT_EQ(JsResolveObject(cx, "window.window.self"), ctx->GetGlobalObject());
  EXPECT_NE(JsResolveObject(cx, "window.frames"), nullptr);
  EXPECT_NE(JsResolveObject(cx, "o.p"), nullptr);
  // Empty paths, a trailing dot, an unknown first or middle segment, and segments naming a
  // primitive or null all resolve to nullptr.
  for (const char* bad : {"", "window.", "missing.p", "o.missing.q", "s", "n"})
    EXPECT_EQ(JsResolveObject(cx, bad), nullptr) << bad;
  JS::RootedValue v(cx);
  EXPECT_TRUE(JsResolveValue(cx, "s", &v));
  EXPECT_EQ(Text(cx, v), "text");
  EXPECT_TRUE(JsResolveValue(cx, "window.o.p.q", &v));
  EXPECT_EQ(Text(cx, v), "3");
  // Undefined and null values fail like missing names, and each failure resets v to null.
  for (const char* missing : {"u", "n", "nothing", "", "o."}) {
    EXPECT_FALSE(JsResolveValue(cx, missing, &v)) << missing;
    EXPECT_TRUE(v.isNull());
  }
}

// Last text produced by JoinNative, read back by the JoinArgs test.
std::string joined;
bool JoinNative(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::UniqueChars text = JsJoinArgs(cx, args);
  joined = text ? text.get() : "<null>";
  args.rval().setUndefined();
  return true;
}

TEST_F(ValueUtilsTest, JoinArgs) {
  {
    TJSBracket bracket(ctx);
    JS::RootedObject global(bracket.cx(), ctx->GetGlobalObject());
    ASSERT_TRUE(JS_DefineFunction(bracket.cx(), global, "join", JoinNative, 0, 0));
  }
  ASSERT_TRUE(RunPage(ctx, "join('a', 1, true);"));
  EXPECT_EQ(joined, "a1true");
  // With no arguments the join yields null rather than an empty string.
  ASSERT_TRUE(RunPage(ctx, "join();"));
  EXPECT_EQ(joined, "<null>");
  // The throwing toString stops the join after "x" and drops "y", yet RunPage still succeeds.
  ASSERT_TRUE(RunPage(ctx, "join('x', {toString: function() { throw 1; }}, 'y');"));
  EXPECT_EQ(joined, "x");
}

TEST_F(ValueUtilsTest, ExecScriptKeepsDefinitionsAndReportsErrors) {
  {
    TJSBracket bracket(ctx);
    JS::RootedObject global(bracket.cx(), ctx->GetGlobalObject());
    EXPECT_TRUE(JsExecScript(bracket.cx(), global, "var fromExec = 4;"));
    // A syntax error still returns true; the message goes to ctx->lastError, which the check below
    // expects to begin with the "[ExecScript]:1: SyntaxError" prefix.
    EXPECT_TRUE(JsExecScript(bracket.cx(), global, "var = ;"));
    EXPECT_TRUE(JsExecScript(bracket.cx(), global, nullptr));
  }
  EXPECT_EQ(ctx->lastError.find("[ExecScript]:1: SyntaxError"), 0u) << ctx->lastError;
  EXPECT_EQ(EvalString(ctx, "fromExec"), "4");
}

TEST_F(ValueUtilsTest, Definitions) {
  {
    TJSBracket bracket(ctx);
    JSContext* cx = bracket.cx();
    JS::RootedObject global(cx, ctx->GetGlobalObject());
    EXPECT_TRUE(JsDefineString(cx, global, "emptyRo", nullptr, true));
    EXPECT_TRUE(JsDefineString(cx, global, "textRw", "t", false));
    EXPECT_TRUE(JsDefineInt(cx, global, "num", 42, true));
    EXPECT_TRUE(JsDefineBool(cx, global, "flag", true, true));
    JS::RootedObject array(cx, JsDefineArray(cx, global, "arr", true));
    ASSERT_NE(array, nullptr);
    JS::RootedValue v(cx, JS::Int32Value(1));
    // JsArrayPushValue takes the value before the array, unlike JsArrayPushString.
    EXPECT_TRUE(JsArrayPushValue(cx, v, array));
    EXPECT_TRUE(JsArrayPushString(cx, array, "two"));
    v.setInt32(3);
    EXPECT_TRUE(JsArrayPushValue(cx, v, array));
    EXPECT_NE(JsDefineObject(cx, global, "child", nullptr), nullptr);
  }
  // The last argument above marks a property read-only, so these assignments and the delete of num
  // are silently ignored in sloppy script.
  ASSERT_TRUE(RunPage(ctx, "emptyRo = 'changed'; textRw = 'new'; num = 1; delete num;"));
  EXPECT_EQ(EvalString(ctx, "'[' + emptyRo + ']'"), "[]");
  EXPECT_EQ(EvalString(ctx, "textRw"), "new");
  EXPECT_EQ(EvalString(ctx, "num + ' ' + flag"), "42 true");
  EXPECT_EQ(EvalString(ctx, "arr.join('|')"), "1|two|3");
  EXPECT_EQ(EvalString(ctx, "typeof child + (child instanceof Object)"), "objecttrue");
  EXPECT_EQ(EvalString(ctx, "window.propertyIsEnumerable('num')"), "true");
}

// A class built on the table helper, with a writable row whose setter changes
// the value and a read-only row answered by the getter.
const JSClass sampleClass = {"Sample",          JSCLASS_HAS_RESERVED_SLOTS(kJsTableSlots),
                             JS_NULL_CLASS_OPS, JS_NULL_CLASS_SPEC,
                             JS_NULL_CLASS_EXT, JS_NULL_OBJECT_OPS};
// Counts SampleSet calls so the test can prove which writes reach the setter.
int setterCalls = 0;
// Only tiny id 2 gets a value; other ids leave vp as it came, and the result follows the running
// flag.
bool SampleGet(JSContext* cx, JS::HandleObject obj, int tinyId, JS::MutableHandleValue vp) {
  if (tinyId == 2) vp.setInt32(99);
  return JsContextRunning(cx);
}
// The setter rewrites vp to "set:" plus the assigned text, and that rewritten value is what a
// later read returns.
bool SampleSet(JSContext* cx, JS::HandleObject obj, int tinyId, JS::MutableHandleValue vp) {
  setterCalls++;
  std::string text;
  if (JsValueToString(cx, vp, text)) vp.set(JsStringValue(cx, ("set:" + text).c_str()));
  return JsContextRunning(cx);
}
const TJsClassSpec sampleSpec = {&sampleClass, SampleGet, SampleSet};
// Each row gives a name, a tiny id and attributes; "kept" is read-only but SampleGet supplies
// nothing for id 3, so it reads as undefined.
const TJsPropertyRow sampleRows[] = {{"value", 1, JSPROP_ENUMERATE},
                                     {"fixed", 2, JSPROP_ENUMERATE | JSPROP_READONLY},
                                     {"kept", 3, JSPROP_ENUMERATE | JSPROP_READONLY}};

TEST_F(ValueUtilsTest, PropertyTableHelper) {
  {
    TJSBracket bracket(ctx);
    JSContext* cx = bracket.cx();
    JS::RootedObject global(cx, ctx->GetGlobalObject());
    JS::RootedObject obj(cx, JsDefineObject(cx, global, "sample", &sampleClass));
    ASSERT_NE(obj, nullptr);
    ASSERT_TRUE(JsDefinePropertyTable(cx, obj, sampleSpec, sampleRows));
    JsSetObjectPrivate(obj, ctx);
    EXPECT_EQ(JsGetObjectPrivate(obj), ctx);
    // A table for another class is refused.
    EXPECT_FALSE(JsDefinePropertyTable(cx, global, sampleSpec, sampleRows));
  }
  setterCalls = 0;
  ASSERT_TRUE(RunPage(ctx,
                      "sample.value = 'v'; sample.fixed = 1; sample.kept = 2; sample.other = 3;"
                      "(function () { 'use strict'; sample.fixed = 4;"
                      " window.strict = this === undefined; })();"));
  // The strict assignment to the read-only row is ignored too, without an error.
  EXPECT_EQ(EvalString(ctx, "strict"), "true");
  // Only the write to "value" reaches the setter; read-only rows and the plain "other" property
  // bypass it.
  EXPECT_EQ(setterCalls, 1);
  EXPECT_EQ(EvalString(ctx, "sample.value"), "set:v");
  EXPECT_EQ(EvalString(ctx, "sample.fixed"), "99");
  EXPECT_EQ(EvalString(ctx, "typeof sample.kept"), "undefined");
  EXPECT_EQ(EvalString(ctx, "sample.other"), "3");
  // Table rows enumerate in table order, ahead of properties added later by script.
  EXPECT_EQ(EvalString(ctx, "Object.keys(sample).join()"), "value,fixed,kept,other");
  // An object that merely inherits the rows has no stored values.
  EXPECT_EQ(EvalString(ctx, "typeof Object.create(sample).fixed"), "undefined");
}

}  // namespace
