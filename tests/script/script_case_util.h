// A table row for the emulated object tests: a page script, what the context should
// have recorded after it, and an expression whose string form is read back.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "script_test_util.h"

struct ScriptCase {
  const char* name;
  const char* script;
  const char* callLog;
  std::vector<std::string> newUrls;
  const char* evalCode;
  const char* readBack;  // expression; null: nothing is read back
  std::string value;     // its expected string form
  bool runs = true;      // whether the script runs to its end
};

// Table tests of ScriptCase rows; each row runs in a fresh context of engine.
class ScriptCaseTest : public ::testing::TestWithParam<ScriptCase> {
 protected:
  TJSEngine engine{32u << 20};
};

inline std::ostream& operator<<(std::ostream& os, const ScriptCase& c) { return os << c.name; }

inline std::string ScriptCaseName(const ::testing::TestParamInfo<ScriptCase>& info) {
  return info.param.name;
}

// Runs the case in a fresh context of engine and checks every recorded output.
inline void CheckScriptCase(TJSEngine& engine, const ScriptCase& c) {
  TJSContext* ctx = engine.CreateContext();
  // An empty source would name a file to compile.
  std::string script = *c.script ? c.script : ";";
  EXPECT_EQ(RunPage(ctx, script), c.runs) << ctx->lastError;
  // Reading back must not add to what the script recorded.
  std::string value = c.readBack ? EvalString(ctx, c.readBack) : "";
  EXPECT_EQ(ctx->GetCallLog(), c.callLog);
  EXPECT_EQ(ctx->GetNewUrls(), c.newUrls);
  EXPECT_EQ(ctx->GetEvalCode(), c.evalCode);
  EXPECT_EQ(ctx->GetWrittenHtml(), "");
  if (c.readBack) {
    EXPECT_EQ(value, c.value) << c.readBack;
  }
}
