// Cost of one rule scan of a page-sized text with the built-in rules, and of the
// shellcode search over the largest string it looks at.
#include <benchmark/benchmark.h>

#include <string>

#include "default_rules.h"
#include "shellcode_finder.h"
#include "yara_engine.h"

namespace {

// Script-like text with a sprinkling of the words the rules look for, so that the
// scan does real matching work rather than skipping an empty alphabet.
std::string PageText(size_t size) {
  static const char* const kLines[] = {
      "var node = document.getElementById('menu'); node.onclick = function () {};\n",
      "document.write('<div class=\"row\"><span>item</span></div>');\n",
      "for (var i = 0; i < list.length; i++) { total += list[i].value; }\n",
      "<object classid=\"clsid:D27CDB6E-AE6D-11cf-96B8-444553540000\"></object>\n",
      "var xhr = new ActiveXObject(\"Microsoft.XMLHTTP\"); xhr.open('GET', url);\n",
      "<iframe src=\"http://example.test/frame.html\" width=1 height=1></iframe>\n",
      "if (c == \"<\") { depth++; } else if (c == \">\") { depth--; }\n",
      "/* layout helpers */ function px(v) { return v + 'px'; }\n",
  };
  std::string text;
  text.reserve(size);
  for (size_t i = 0; text.size() < size; ++i) text += kLines[i % 8];
  text.resize(size);
  return text;
}

void BM_ScanBuiltInRules(benchmark::State& state) {
  TYaraEngine engine;
  if (engine.LoadRulesFromString(DefaultRuleText) != 0) {
    state.SkipWithError("built-in rules do not compile");
    return;
  }
  const std::string text = PageText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine.Scan(text));
    benchmark::DoNotOptimize(engine.GetMatches().size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ScanBuiltInRules)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_CompileBuiltInRules(benchmark::State& state) {
  TYaraEngine engine;
  for (auto _ : state) benchmark::DoNotOptimize(engine.LoadRulesFromString(DefaultRuleText));
}
BENCHMARK(BM_CompileBuiltInRules)->Unit(benchmark::kMillisecond);

// What the program pays instead: loading the set compiled at build time.
void BM_LoadCompiledBuiltInRules(benchmark::State& state) {
  TYaraEngine engine;
  for (auto _ : state)
    benchmark::DoNotOptimize(engine.LoadCompiledRules(DefaultRulesCompiled, DefaultRulesCompiledSize));
}
BENCHMARK(BM_LoadCompiledBuiltInRules)->Unit(benchmark::kMillisecond);

// The worst case of the shellcode search: the largest string searched, raw bytes with
// no URL under any key.
void BM_ShellcodeSearchNoUrl(benchmark::State& state) {
  std::u16string units(kMaxShellcodeStringBytes / 2 - 1, u'\x9090');
  for (auto _ : state) {
    benchmark::DoNotOptimize(FindUrlInScriptString(units.data(), units.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * units.size() * 2);
}
BENCHMARK(BM_ShellcodeSearchNoUrl)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
