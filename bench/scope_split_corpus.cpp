// A developer-time check of the split of code run in an object (code_in_scope.h) over a
// folder of real scripts: how many compile as they are, how many the split carries,
// and how many of those splits compile (every one should). Prints the counts and each
// script whose split does not compile; never fails.
//   bench_scope_split_corpus FOLDER [STRIDE]   (STRIDE n: every n-th script only)
#include <js/CompilationAndEvaluation.h>
#include <js/SourceText.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "code_in_scope.h"
#include "js_engine.h"

namespace {

bool Compiles(JSContext* cx, const std::string& code, bool nonSyntactic) {
  JS::CompileOptions options(cx);
  options.setFileAndLine("[check]", 1);
  if (nonSyntactic) options.setNonSyntacticScope(true);
  JS::SourceText<mozilla::Utf8Unit> text;
  JS::RootedScript script(cx);
  if (text.init(cx, code.data(), code.size(), JS::SourceOwnership::Borrowed))
    script = JS::Compile(cx, options, text);
  JS_ClearPendingException(cx);
  return script != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(argv[1]))
    if (entry.is_regular_file() && entry.path().extension() == ".js") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  const size_t stride = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  if (stride > 1) {
    std::vector<fs::path> picked;
    for (size_t i = 0; i < files.size(); i += stride) picked.push_back(files[i]);
    files.swap(picked);
  }

  TJSEngine engine(32u << 20);
  TJSContext* ctx = nullptr;
  int read = 0, compiled = 0, split = 0, notCarried = 0, ended = 0, splitCompiled = 0;
  std::vector<std::string> failed;
  for (const fs::path& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::string code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (code.empty() || code.find('\0') != std::string::npos) continue;
    ++read;
    // A fresh window now and then: the reader's realm and the parses stay in the heap.
    if (!ctx || read % 100 == 0) {
      if (ctx) engine.ReleaseContext(ctx);
      ctx = engine.CreateContext();
    }
    TJSBracket bracket(ctx);
    if (!bracket.ok()) continue;
    JSContext* cx = bracket.cx();
    if (!Compiles(cx, code, false)) continue;
    ++compiled;
    JS::RootedObject global(cx, ctx->GetGlobalObject());
    TScopeScripts scripts;
    const TScopeSplit result = JsSplitForScope(cx, global, code.c_str(), scripts);
    if (result == TScopeSplit::RunEnded) {
      ++ended;
      continue;
    }
    if (result != TScopeSplit::Split) {
      ++notCarried;
      continue;
    }
    ++split;
    if (Compiles(cx, scripts.declarations, false) &&
        (scripts.functions.empty() || Compiles(cx, scripts.functions, true)) &&
        Compiles(cx, scripts.body, true))
      ++splitCompiled;
    else
      failed.push_back(path.string());
  }
  if (ctx) engine.ReleaseContext(ctx);
  for (const std::string& name : failed) std::printf("split does not compile: %s\n", name.c_str());
  std::printf("scripts read %d, compile %d, split %d, split compiles %d, split fails %zu, "
              "not carried %d, run ended %d\n",
              read, compiled, split, splitCompiled, failed.size(), notCarried, ended);
  return 0;
}
