// Runs the ECMAScript conformance suite's tests (test262) of String.prototype's six
// searches side by side: in a bare SpiderMonkey global, in a global with our wrappers,
// and in one with our wrappers hashing every search, and prints the pass count of each
// per directory and every test whose outcome differs from the bare engine's. Needs a
// test262 checkout (https://github.com/tc39/test262) and no network.
//   bench_test262_strings [--failures] TEST262_DIR [test directory...]
//   (--failures also lists the tests that the bare engine fails)
//   (default: test/built-ins/String/prototype/{indexOf,lastIndexOf,includes,split,
//   replace,replaceAll})
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/Exception.h>
#include <js/SourceText.h>
#include <jsapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "js_engine.h"
#include "string_search.h"

namespace {

namespace fs = std::filesystem;

// Every global that Run creates uses this class with the default class operations, and each run
// gets a new global, so no test sees globals left by an earlier one.
JSClass globalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr,
                       nullptr};

// The modes double as array indices: kModes is their count and sizes the outcome arrays and
// TCounts::passed, and kModeNames must list the names in this same order.
enum TMode { kBare, kWrapped, kHashed, kModes };
const char* const kModeNames[] = {"bare", "wrapped", "hashed"};

// Reads the whole file as bytes. A path that cannot be opened gives an empty string, and main's
// prelude size check depends on that.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The parts of a test's front matter that decide how it runs.
struct TTest {
  std::vector<std::string> includes;
  // raw runs the body alone, with no harness and no strict variant; unsupported marks async or
  // module tests, which main skips and counts.
  bool onlyStrict = false, noStrict = false, raw = false, unsupported = false;
  std::string negativeType;  // the error a negative test must throw
};

// Returns a key's items in flow form ("key: [a, b]") or block form (following "- item" lines). The
// search for a newline before the key only matches the key at a line start, which is why
// ReadFrontMatter puts a newline before meta.
std::vector<std::string> ListAfter(const std::string& meta, const std::string& key) {
  std::vector<std::string> items;
  const size_t at = meta.find("\n" + key + ":");
  if (at == std::string::npos) return items;
  // Skips the newline, the key and the colon: with key "flags" and "\nflags: [raw]" found at
  // position at, pos = at + 7 is the space before "[".
  size_t pos = at + key.size() + 2;
  const size_t lineEnd = meta.find('\n', pos);
  std::string line = meta.substr(pos, lineEnd - pos);
  auto trim = [](std::string s) {
    s.erase(0, s.find_first_not_of(" \t[]"));
    s.erase(s.find_last_not_of(" \t[]\r") + 1);
    return s;
  };
  // Flow form takes the text between the first "[" and the first "]", splits it on commas and
  // trims blanks and brackets; empty items are dropped, so "[]" yields nothing.
  if (line.find('[') != std::string::npos) {
    std::stringstream list(line.substr(line.find('[') + 1, line.find(']') - line.find('[') - 1));
    for (std::string item; std::getline(list, item, ',');)
      if (!trim(item).empty()) items.push_back(trim(item));
    return items;
  }
  // A block list: "  - item" lines.
  for (pos = lineEnd + 1; pos < meta.size();) {
    const size_t end = meta.find('\n', pos);
    line = meta.substr(pos, end - pos);
    const size_t dash = line.find_first_not_of(' ');
    if (dash == std::string::npos || line[dash] != '-') break;
    items.push_back(trim(line.substr(dash + 1)));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return items;
}

// If either marker is missing, the default TTest is returned: the harness is included, both sloppy
// and strict variants run, and no error is expected.
TTest ReadFrontMatter(const std::string& source) {
  TTest t;
  const size_t begin = source.find("/*---"), end = source.find("---*/");
  if (begin == std::string::npos || end == std::string::npos) return t;
  const std::string meta = "\n" + source.substr(begin + 5, end - begin - 5);
  t.includes = ListAfter(meta, "includes");
  // The flags are OR-ed together, so their order and any duplicates do not matter.
  for (const std::string& flag : ListAfter(meta, "flags")) {
    t.onlyStrict |= flag == "onlyStrict";
    t.noStrict |= flag == "noStrict";
    t.raw |= flag == "raw";
    t.unsupported |= flag == "async" || flag == "module";
  }
  // Only the type under negative is read. A negative test therefore passes whenever an error of
  // that name is thrown, whether compilation or evaluation throws it.
  const size_t negative = meta.find("\nnegative:");
  if (negative != std::string::npos) {
    const size_t type = meta.find("type:", negative);
    if (type != std::string::npos) {
      const size_t lineEnd = meta.find('\n', type);
      std::string name = meta.substr(type + 5, lineEnd - type - 5);
      name.erase(0, name.find_first_not_of(' '));
      name.erase(name.find_last_not_of(" \r") + 1);
      t.negativeType = name;
    }
  }
  return t;
}

// The guard thread in Run writes this and the interrupt callback reads it on the engine thread, so
// it is atomic.
std::atomic<bool> timeUp{false};
// Returning false ends the running script without a pending exception, and Run reports that as
// "timed out".
bool EndWhenTimeIsUp(JSContext*) { return !timeUp; }

// Runs source in a fresh global; empty when it passed, else why it failed.
std::string Run(JSContext* cx, TMode mode, const std::string& source, const TTest& test) {
  JS::RootedObject global(cx, JS_NewGlobalObject(cx, &globalClass, nullptr, JS::FireOnNewGlobalHook,
                                                 JS::RealmOptions()));
  if (!global) return "no global";
  JSAutoRealm realm(cx, global);
  if (!JS::InitRealmStandardClasses(cx)) return "no standard classes";
  if (mode != kBare && !InitStringSearch(cx, global)) return "no wrappers";
  // The limits apply to the whole process, so they are set again before every run: zeros for the
  // hashed mode, 2 and 2^26 for the others. main restores the second pair after all runs.
  SetStringSearchLimits(mode == kHashed ? 0 : 2, mode == kHashed ? 0 : uint64_t(1) << 26);
  JS::CompileOptions options(cx);
  options.setFileAndLine("test", 1);
  JS::SourceText<mozilla::Utf8Unit> text;
  if (!text.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed))
    return "no source";
  // Cleared before each run so that an earlier timeout cannot end this one.
  timeUp = false;
  std::atomic<bool> done{false};
  // Polls done every 10 ms, up to 1000 times, which gives a test about 10 s before the interrupt
  // is requested. Join waits for the thread before the outcome is read.
  std::thread guard([&] {
    for (int k = 0; k < 1000 && !done; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) {
      timeUp = true;
      JS_RequestInterruptCallback(cx);
    }
  });
  JS::RootedValue rval(cx);
  const bool ok = JS::Evaluate(cx, options, text, &rval);
  done = true;
  guard.join();
  // A run that completes passes unless the test expected an error.
  if (ok) return test.negativeType.empty() ? "" : "did not throw " + test.negativeType;
  if (!JS_IsExceptionPending(cx)) return timeUp ? "timed out" : "ended without an exception";
  JS::RootedValue exception(cx);
  JS_GetPendingException(cx, &exception);
  JS_ClearPendingException(cx);
  std::string name, message;
  // The name is read only from thrown objects. A thrown primitive leaves name empty and never
  // satisfies a negative test.
  if (exception.isObject()) {
    JS::RootedObject error(cx, &exception.toObject());
    JS::RootedValue v(cx);
    if (JS_GetProperty(cx, error, "name", &v) && v.isString()) {
      JS::UniqueChars chars = JS_EncodeStringToUTF8(cx, JS::RootedString(cx, v.toString()));
      if (chars) name = chars.get();
    }
  }
  // The string form of the exception becomes the failure reason. The second clear below drops any
  // exception that this conversion itself raises.
  if (JSString* s = JS::ToString(cx, exception)) {
    JS::RootedString rooted(cx, s);
    JS::UniqueChars chars = JS_EncodeStringToUTF8(cx, rooted);
    if (chars) message = chars.get();
  }
  JS_ClearPendingException(cx);
  if (!test.negativeType.empty() && name == test.negativeType) return "";
  return message.empty() ? "threw" : message;
}

// runs counts variants, not files, so a test run both sloppy and strict counts twice.
struct TCounts {
  int runs = 0;
  int passed[kModes] = {};
};

}  // namespace

int main(int argc, char** argv) {
  // --failures is recognised only as the first argument. Shifting argc and argv lets the rest of
  // the arguments be read as if it were absent.
  const bool listFailures = argc > 1 && std::string(argv[1]) == "--failures";
  if (listFailures) --argc, ++argv;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s [--failures] TEST262_DIR [test directory...]\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  std::vector<std::string> dirs, bareFailures;
  for (int k = 2; k < argc; ++k) dirs.push_back(argv[k]);
  if (dirs.empty())
    for (const char* name :
         {"indexOf", "lastIndexOf", "includes", "split", "replace", "replaceAll"})
      dirs.push_back(std::string("test/built-ins/String/prototype/") + name);
  // Missing harness files read as empty, so a prelude under 100 bytes means root holds no harness.
  const std::string prelude =
      ReadFile(root / "harness/assert.js") + "\n" + ReadFile(root / "harness/sta.js") + "\n";
  if (prelude.size() < 100) {
    std::fprintf(stderr, "no test262 harness under %s\n", root.c_str());
    return 1;
  }

  // One runtime serves every mode and test, and the interrupt callback is registered once for all
  // runs.
  TJSEngine engine(64u << 20);
  JSContext* cx = engine.GetRuntime();
  JS_AddInterruptCallback(cx, EndWhenTimeIsUp);
  std::map<std::string, TCounts> counts;
  std::vector<std::string> differences;
  int skipped = 0;
  for (const std::string& dir : dirs) {
    std::vector<fs::path> files;
    // Files named _FIXTURE are left out; they are not run as tests of their own.
    for (const auto& entry : fs::recursive_directory_iterator(root / dir))
      if (entry.is_regular_file() && entry.path().extension() == ".js" &&
          entry.path().filename().string().find("_FIXTURE") == std::string::npos)
        files.push_back(entry.path());
    // Sorting keeps the output order the same from one run of the bench to the next.
    std::sort(files.begin(), files.end());
    TCounts& c = counts[dir];
    for (const fs::path& file : files) {
      const std::string body = ReadFile(file);
      const TTest test = ReadFrontMatter(body);
      if (test.unsupported) {
        ++skipped;
        continue;
      }
      std::string source;
      if (!test.raw) {
        source = prelude;
        for (const std::string& include : test.includes)
          source += ReadFile(root / "harness" / include) + "\n";
      }
      source += body;
      std::vector<std::string> variants;
      // raw gives one unchanged run, noStrict gives sloppy only, onlyStrict gives strict only, and
      // any other test runs both ways. For example, flags [onlyStrict] yields only "'use
      // strict';\n" followed by the source.
      if (test.raw || test.noStrict || !test.onlyStrict) variants.push_back(source);
      if (!test.raw && !test.noStrict) variants.push_back("'use strict';\n" + source);
      for (size_t v = 0; v < variants.size(); ++v) {
        ++c.runs;
        std::string outcome[kModes];
        for (int mode = 0; mode < kModes; ++mode) {
          outcome[mode] = Run(cx, TMode(mode), variants[v], test);
          if (outcome[mode].empty()) ++c.passed[mode];
        }
        // The strict label is derived from the variant's prefix.
        const std::string name = fs::relative(file, root).string() +
                                 (variants[v].rfind("'use strict'", 0) == 0 ? " (strict)" : "");
        if (!outcome[kBare].empty()) bareFailures.push_back(name + ": " + outcome[kBare]);
        // A difference is recorded only when pass or fail differs from bare; two failures with
        // different messages are not listed.
        for (int mode = kWrapped; mode < kModes; ++mode)
          if (outcome[mode].empty() != outcome[kBare].empty())
            differences.push_back(name + ": " + kModeNames[mode] + " " +
                                  (outcome[mode].empty() ? "passes" : outcome[mode]) + "; bare " +
                                  (outcome[kBare].empty() ? "passes" : outcome[kBare]));
      }
      // Collecting after each file releases the globals of that file's runs before the next file.
      JS_GC(cx);
    }
  }
  SetStringSearchLimits(2, uint64_t(1) << 26);
  std::printf("%-42s %6s %8s %8s %8s\n", "directory", "runs", "bare", "wrapped", "hashed");
  TCounts total;
  // The map keeps its keys sorted, so directories print in name order rather than argument order.
  for (const auto& [dir, c] : counts) {
    std::printf("%-42s %6d %8d %8d %8d\n", dir.c_str(), c.runs, c.passed[kBare], c.passed[kWrapped],
                c.passed[kHashed]);
    total.runs += c.runs;
    for (int mode = 0; mode < kModes; ++mode) total.passed[mode] += c.passed[mode];
  }
  std::printf("%-42s %6d %8d %8d %8d\n", "all", total.runs, total.passed[kBare],
              total.passed[kWrapped], total.passed[kHashed]);
  if (skipped) std::printf("%d tests skipped (async or module)\n", skipped);
  std::printf("%zu outcomes differ from the bare engine's%s\n", differences.size(),
              differences.empty() ? "" : ":");
  for (const std::string& d : differences) std::printf("  %s\n", d.c_str());
  if (listFailures) {
    std::printf("the bare engine fails:\n");
    for (const std::string& f : bareFailures) std::printf("  %s\n", f.c_str());
  }
  return 0;
}
