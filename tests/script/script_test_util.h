// Helpers shared by the script sandbox tests.
#pragma once

#include <gtest/gtest.h>
#include <js/Conversions.h>

#include <string>

#include "js_engine.h"
#include "js_value_utils.h"

// The string form of a global expression, evaluated in ctx ("<error>" on failure).
inline std::string EvalString(TJSContext* ctx, const std::string& expr) {
  if (!ctx->Execute("", "var __testResult = String(" + expr + ");")) return "<error>";
  TJSBracket bracket(ctx);
  JS::RootedValue v(bracket.cx());
  if (!JsResolveValue(bracket.cx(), "__testResult", &v)) return "<missing>";
  std::string out;
  JsValueToString(bracket.cx(), v, out);
  return out;
}

// Runs code in ctx as a page script (empty name).
inline bool RunPage(TJSContext* ctx, const std::string& code) { return ctx->Execute("", code); }

// A fresh engine with one context, the starting point of most sandbox tests.
class ScriptContextTest : public ::testing::Test {
 protected:
  TJSEngine engine{32u << 20};
  TJSContext* ctx = engine.CreateContext();
};
