// What String.prototype's search wrappers cost an ordinary page: one million calls of
// each kind on short strings, timed in a bare global and in a global with the wrappers,
// both in the program's engine, interleaved round by round so that both see the same
// machine. Prints the best round of each (CPU time of the thread) and their ratio.
// Both globals live in one engine of this process, where the JIT backend is off for
// every engine (as in the program): page code and the engine's own String functions,
// some of them written in JavaScript inside the engine, run on the interpreter on both
// sides. The bench reads the compiler options back and says so.
// Then runs replacements that grow the text far beyond it under the program's budgets
// of one script run (5 s, 512 MiB) and prints how each ended, its wall time and the
// process's peak resident size so far.
//   bench_string_search [rounds [call [calls]]]
//   (default 7 rounds, every call, 1000000 calls of each)
#include "string_search.h"

#include <js/CompilationAndEvaluation.h>
#include <js/SourceText.h>
#include <jsapi.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "js_engine.h"

namespace {

JSClass globalClass = {"bench", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr,
                       nullptr};

// Each case is the body of a loop over i; strings vary with i so nothing folds away.
struct TCase {
  const char* name;
  const char* body;
};
const TCase kCases[] = {
    {"indexOf", "r += t[i & 3].indexOf(p[i & 3]);"},
    {"lastIndexOf", "r += t[i & 3].lastIndexOf(p[i & 3]);"},
    {"includes", "r += t[i & 3].includes(p[i & 3]) ? 1 : 0;"},
    {"split", "r += t[i & 3].split(p[i & 3]).length;"},
    {"replace", "r += t[i & 3].replace(p[i & 3], 'X').length;"},
    {"replace $&", "r += t[i & 3].replace(p[i & 3], '<$&>').length;"},
    {"replace fn", "r += t[i & 3].replace(p[i & 3], function(m) { return m; }).length;"},
    {"replaceAll", "r += t[i & 3].replaceAll(p[i & 3], 'X').length;"},
    {"replaceAll fn", "r += t[i & 3].replaceAll(p[i & 3], function(m) { return m; }).length;"},
    {"indexOf number", "r += t[i & 3].indexOf(i & 7);"},
    {"split number", "r += t[i & 3].split(i & 7).length;"},
    {"split limit", "r += t[i & 3].split(p[i & 3], 2).length;"},
    {"replace number", "r += t[i & 3].replace(i & 7, 'X').length;"},
};

const char kSetUp[] =
    "var t = ['the quick brown fox jumps over the lazy dog', 'a,b,c,d,e,f,g,h',"
    " 'http://example.com/path/to/page.html?x=1&y=2', 'lorem ipsum dolor sit amet 0123456'],"
    " p = ['o', ',', '/', 'um'];";

// CPU time of this thread: on a shared machine, time spent waiting for a core is not
// the wrappers' cost.
double ThreadMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

const char* const kGrowing[] = {
    "'ab'.repeat(2 ** 24).replaceAll('a', '$&$&$&$&').length",
    "'ab'.repeat(2 ** 26).replaceAll('a', '$&$&$&$&').length",
    "'ab'.repeat(2 ** 26).replaceAll('ab', 'abababab').length",
    "'ab'.repeat(2 ** 24).replaceAll('b', function(m) { return m + m + m; }).length",
    "'ab'.repeat(2 ** 12).replaceAll('a', '$`').length",
};

const char* EndName(TJSRunEnd end) {
  switch (end) {
    case TJSRunEnd::Completed:
      return "completed";
    case TJSRunEnd::TimedOut:
      return "timed out";
    case TJSRunEnd::OutOfMemory:
      return "out of memory";
    case TJSRunEnd::Stopped:
      return "stopped";
    default:
      return "failed";
  }
}

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

bool Evaluate(JSContext* cx, const std::string& code, JS::MutableHandleValue rval) {
  JS::CompileOptions options(cx);
  options.setFileAndLine("bench", 1);
  JS::SourceText<mozilla::Utf8Unit> source;
  if (!source.init(cx, code.data(), code.size(), JS::SourceOwnership::Borrowed)) return false;
  return JS::Evaluate(cx, options, source, rval);
}

// A global of the standard classes, with or without the wrappers, that holds one loop
// function per case.
JSObject* MakeGlobal(JSContext* cx, bool wrapped) {
  JS::RootedObject global(cx, JS_NewGlobalObject(cx, &globalClass, nullptr, JS::FireOnNewGlobalHook,
                                                 JS::RealmOptions()));
  if (!global) return nullptr;
  JSAutoRealm realm(cx, global);
  if (!JS::InitRealmStandardClasses(cx)) return nullptr;
  if (wrapped && !InitStringSearch(cx, global)) return nullptr;
  std::string code = kSetUp;
  for (size_t k = 0; k < std::size(kCases); ++k)
    code += "function case" + std::to_string(k) +
            "(n) { var r = 0; for (var i = 0; i < n; i++) { " + kCases[k].body + " } return r; }";
  JS::RootedValue ignored(cx);
  return Evaluate(cx, code, &ignored) ? global.get() : nullptr;
}

double RunCase(JSContext* cx, JS::HandleObject global, size_t k, int calls, double* result) {
  JSAutoRealm realm(cx, global);
  JS::RootedValue rval(cx);
  const std::string code = "case" + std::to_string(k) + "(" + std::to_string(calls) + ")";
  const double start = ThreadMs();
  if (!Evaluate(cx, code, &rval)) return -1;
  const double end = ThreadMs();
  *result = rval.isNumber() ? rval.toNumber() : -1;
  return end - start;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const int kCalls = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1000000;
  TJSEngine engine(32u << 20);
  JSContext* cx = engine.GetRuntime();
  JS::RootedObject bare(cx, MakeGlobal(cx, false)), wrapped(cx, MakeGlobal(cx, true));
  if (!bare || !wrapped) {
    std::fprintf(stderr, "could not set up the globals\n");
    return 1;
  }
  // The options as the engine reports them: zero means that tier is off.
  const std::pair<JSJitCompilerOption, const char*> kTiers[] = {
      {JSJITCOMPILER_BASELINE_INTERPRETER_ENABLE, "baseline interpreter"},
      {JSJITCOMPILER_BASELINE_ENABLE, "baseline compiler"},
      {JSJITCOMPILER_ION_ENABLE, "optimising compiler"},
      {JSJITCOMPILER_NATIVE_REGEXP_ENABLE, "regular-expression compiler"}};
  bool interpreterOnly = true;
  std::printf("engine tiers, one setting for the whole process (bare and wrapped alike):");
  for (const auto& [option, name] : kTiers) {
    uint32_t value = 1;
    if (!JS_GetGlobalJitCompilerOption(cx, option, &value)) value = 1;
    interpreterOnly = interpreterOnly && value == 0;
    std::printf(" %s %s;", name, value ? "ON" : "off");
  }
  std::printf("\n%s\n\n", interpreterOnly ? "both sides run on the interpreter"
                                          : "WARNING: a compiler tier is on, for both sides");
  std::printf("%-16s %12s %12s %8s   (best of %d rounds of %d calls)\n", "call", "bare ms",
              "wrapped ms", "ratio", rounds, kCalls);
  for (size_t k = 0; k < std::size(kCases); ++k) {
    if (argc > 2 && std::string(argv[2]) != kCases[k].name) continue;
    double bestBare = 1e300, bestWrapped = 1e300, bareResult = 0, wrappedResult = 0;
    for (int round = 0; round < rounds; ++round) {
      bestBare = std::min(bestBare, RunCase(cx, bare, k, kCalls, &bareResult));
      bestWrapped = std::min(bestWrapped, RunCase(cx, wrapped, k, kCalls, &wrappedResult));
    }
    std::printf("%-16s %12.1f %12.1f %8.2f%s\n", kCases[k].name, bestBare, bestWrapped,
                bestWrapped / bestBare, bareResult == wrappedResult ? "" : "   (answers differ!)");
  }

  std::printf("\n%-78s %14s %8s %10s\n", "growing replacement (program's budgets)", "end", "ms",
              "peak MiB");
  TJSContext* ctx = engine.CreateContext();
  engine.SetRunBudget(std::chrono::milliseconds(5000), TJSEngine::kDefaultRunMemoryBudget);
  for (const char* code : kGrowing) {
    const auto start = std::chrono::steady_clock::now();
    ctx->Execute("", std::string("var grown = ") + code + ";");
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-78s %14s %8.0f %10.0f\n", code, EndName(ctx->lastRunEnd), ms,
                PeakKilobytes() / 1024.0);
    ctx->Execute("", "grown = undefined;");
    JS_GC(cx);
  }
  return 0;
}
