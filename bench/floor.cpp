// The floor a page's analysis is compared with, in one process: a bare SpiderMonkey
// global whose document.write and writeln keep what they are given, the page's inline
// scripts run once (5 s budget), the written markup parsed once with htmlcxx (as any
// analyser must, to find the frames and scripts it brings) and one YARA scan of the
// page and the written text with the built-in rules.
//   bench_floor [--cached] FILE
// Plain, nothing is kept between processes: the engine parses its self-hosted code and
// the rules are compiled from their text. With --cached the floor starts as the program
// does: self-hosted code decoded from the build's encoding (when this process runs the
// library that encoded it) and the rules loaded compiled.
#include <htmlcxx/html/ParserDom.h>
#include <jsapi.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/Initialization.h>
#include <js/PropertyAndElement.h>
#include <js/SourceText.h>
#include <yara.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "default_rules.h"
#include "selfhosted_build_id.h"

// Written at build time, linked in with the engine library.
extern const char SelfHostedCacheIdentity[];
extern const unsigned char SelfHostedCacheData[];
extern const size_t SelfHostedCacheSize;

namespace {

JSClass globalClass = {"window", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps,
                       nullptr,  nullptr,             nullptr};
std::atomic<bool> timeUp{false};
std::string written;

bool StopWhenTimeIsUp(JSContext*) { return !timeUp; }

bool Write(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  for (unsigned i = 0; i < args.length(); ++i) {
    JS::RootedString str(cx, JS::ToString(cx, args[i]));
    if (!str) return false;
    JS::UniqueChars text = JS_EncodeStringToUTF8(cx, str);
    if (!text) return false;
    written += text.get();
  }
  args.rval().setUndefined();
  return true;
}

int Ignore(YR_SCAN_CONTEXT*, int, void*, void*) { return CALLBACK_CONTINUE; }

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

struct MemoryReader {
  const unsigned char* data;
  size_t size;
  size_t at = 0;
};

size_t ReadFromMemory(void* ptr, size_t size, size_t count, void* user) {
  auto* in = static_cast<MemoryReader*>(user);
  if (size == 0) return 0;
  const size_t items = std::min(count, (in->size - in->at) / size);
  std::memcpy(ptr, in->data + in->at, items * size);
  in->at += items * size;
  return items;
}

YR_RULES* Rules(bool cached) {
  YR_RULES* rules = nullptr;
  if (cached) {
    MemoryReader in{DefaultRulesCompiled, DefaultRulesCompiledSize};
    YR_STREAM stream{};
    stream.user_data = &in;
    stream.read = ReadFromMemory;
    if (yr_rules_load_stream(&stream, &rules) == ERROR_SUCCESS) return rules;
  }
  YR_COMPILER* compiler = nullptr;
  if (yr_compiler_create(&compiler) == ERROR_SUCCESS &&
      yr_compiler_add_string(compiler, DefaultRuleText, nullptr) == 0 &&
      yr_compiler_get_rules(compiler, &rules) == ERROR_SUCCESS)
    return rules;
  return nullptr;
}

bool InitSelfHosted(JSContext* cx, bool cached) {
  if (cached && SelfHostedCacheSize > 0 && std::strcmp(SelfHostedCacheIdentity, "") != 0 &&
      MozjsLibraryIdentity() == SelfHostedCacheIdentity)
    return JS::InitSelfHostedCode(cx, JS::SelfHostedCache(SelfHostedCacheData, SelfHostedCacheSize));
  return JS::InitSelfHostedCode(cx);
}

// What the written markup brings: the frames and scripts it names.
size_t LinkedUrls(const std::string& html) {
  htmlcxx::HTML::ParserDom parser;
  tree<htmlcxx::HTML::Node> dom = parser.parseTree(html);
  size_t urls = 0;
  for (auto it = dom.begin(); it != dom.end(); ++it) {
    if (!it->isTag()) continue;
    const std::string name = Lower(it->tagName());
    if (name != "script" && name != "iframe" && name != "frame") continue;
    it->parseAttributes();
    if (it->attribute("src").first) ++urls;
  }
  return urls;
}

}  // namespace

int main(int argc, char** argv) {
  const bool cached = argc > 2 && std::strcmp(argv[1], "--cached") == 0;
  if (argc < 2 + (cached ? 1 : 0)) return 2;
  std::string path = argv[cached ? 2 : 1];
  if (path.rfind("file://", 0) == 0) path = path.substr(7);
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string page = buffer.str();

  if (cached) JS::SetProcessBuildIdOp(KestreliaBuildIdOp);
  if (!JS_Init()) return 1;
  JSContext* cx = JS_NewContext(32u << 20);
  if (!cx || !InitSelfHosted(cx, cached)) return 1;
  JS_AddInterruptCallback(cx, StopWhenTimeIsUp);
  std::thread([cx] {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    timeUp = true;
    JS_RequestInterruptCallback(cx);
  }).detach();
  {
    JS::RootedObject global(cx, JS_NewGlobalObject(cx, &globalClass, nullptr,
                                                   JS::FireOnNewGlobalHook, JS::RealmOptions()));
    JSAutoRealm realm(cx, global);
    JS::InitRealmStandardClasses(cx);
    JS::RootedObject document(cx, JS_NewPlainObject(cx));
    if (!document || !JS_DefineFunction(cx, document, "write", Write, 1, 0) ||
        !JS_DefineFunction(cx, document, "writeln", Write, 1, 0) ||
        !JS_DefineProperty(cx, global, "document", document, JSPROP_ENUMERATE))
      return 1;
    // The scripts: the whole file for a script, else each inline script element's text.
    std::vector<std::string> scripts;
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".js") == 0) {
      scripts.push_back(page);
    } else {
      const std::string lower = Lower(page);
      for (size_t at = lower.find("<script"); at != std::string::npos;
           at = lower.find("<script", at + 1)) {
        const size_t open = lower.find('>', at);
        const size_t close = open == std::string::npos ? open : lower.find("</script", open);
        if (close == std::string::npos) break;
        if (lower.substr(at, open - at).find("src=") == std::string::npos)
          scripts.push_back(page.substr(open + 1, close - open - 1));
      }
    }
    for (const std::string& script : scripts) {
      if (timeUp) break;
      JS::CompileOptions options(cx);
      JS::SourceText<mozilla::Utf8Unit> source;
      JS::RootedValue result(cx);
      if (source.init(cx, script.data(), script.size(), JS::SourceOwnership::Borrowed))
        JS::Evaluate(cx, options, source, &result);
      JS_ClearPendingException(cx);
    }
  }
  const size_t urls = written.empty() ? 0 : LinkedUrls(written);
  yr_initialize();
  if (YR_RULES* rules = Rules(cached)) {
    const std::string text = page + written;
    yr_rules_scan_mem(rules, reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0,
                      Ignore, nullptr, 0);
  }
  std::printf("%zu\n", urls);
  std::fflush(stdout);
  _exit(0);  // as a process that ends: no teardown
}
