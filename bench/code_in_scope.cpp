// Cost of code that a native runs in its object (app.eval): read with the engine's
// parser and split into declarations and body the first time a text is seen, taken
// from the kept splits when the same text comes again; against the same code run by
// window.eval as global code. The argument is the number of var statements.
#include <benchmark/benchmark.h>

#include <string>

#include "js_engine.h"

namespace {

// One line of var statements (it goes into a string literal as it is).
std::string Statements(int64_t count) {
  std::string code;
  for (int64_t i = 0; i < count; i++)
    code += "var a" + std::to_string(i) + " = a" + std::to_string(i) + " || [" + std::to_string(i) +
            "]; ";
  return code;
}

// Runs call(codeText) once per iteration; fresh makes each text new to the context.
void RunCode(benchmark::State& state, const char* call, bool fresh) {
  TJSEngine engine(32u << 20);
  TJSContext* ctx = engine.CreateContext();
  const std::string code = Statements(state.range(0));
  int64_t round = 0;
  for (auto _ : state) {
    const std::string text = fresh ? code + "/* " + std::to_string(round++) + " */" : code;
    if (!ctx->Execute("", "var codeText = '" + text + "';") ||
        !ctx->Execute("", std::string(call) + "(codeText);") || !ctx->lastError.empty()) {
      state.SkipWithError(("run failed: " + ctx->lastError).c_str());
      return;
    }
  }
  state.counters["code_bytes"] = static_cast<double>(code.size());
}

void BM_AppEvalNewText(benchmark::State& state) { RunCode(state, "app.eval", true); }
void BM_AppEvalSameText(benchmark::State& state) { RunCode(state, "app.eval", false); }
void BM_WindowEvalNewText(benchmark::State& state) { RunCode(state, "window.eval", true); }

BENCHMARK(BM_AppEvalNewText)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppEvalSameText)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WindowEvalNewText)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
