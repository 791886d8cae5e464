// The floor a page's analysis is compared with: a bare SpiderMonkey that runs the
// page's inline scripts once (5 s budget) and a YARA scan of the page with the
// built-in rules compiled from their text, in one process, with nothing kept between
// processes (self-hosted code parsed, rules compiled every time).
//   bench_floor FILE
#include <jsapi.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Initialization.h>
#include <js/SourceText.h>
#include <yara.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "default_rules.h"

namespace {

JSClass globalClass = {"window", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps,
                       nullptr,  nullptr,             nullptr};
std::atomic<bool> timeUp{false};

bool StopWhenTimeIsUp(JSContext*) { return !timeUp; }

int Ignore(YR_SCAN_CONTEXT*, int, void*, void*) { return CALLBACK_CONTINUE; }

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string path = argv[1];
  if (path.rfind("file://", 0) == 0) path = path.substr(7);
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string page = buffer.str();

  if (!JS_Init()) return 1;
  JSContext* cx = JS_NewContext(32u << 20);
  if (!cx || !JS::InitSelfHostedCode(cx)) return 1;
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
  yr_initialize();
  YR_COMPILER* compiler = nullptr;
  YR_RULES* rules = nullptr;
  if (yr_compiler_create(&compiler) == ERROR_SUCCESS &&
      yr_compiler_add_string(compiler, DefaultRuleText, nullptr) == 0 &&
      yr_compiler_get_rules(compiler, &rules) == ERROR_SUCCESS) {
    yr_rules_scan_mem(rules, reinterpret_cast<const uint8_t*>(page.data()), page.size(), 0,
                      Ignore, nullptr, 0);
  }
  std::fflush(stdout);
  _exit(0);  // as a process that ends: no teardown
}
