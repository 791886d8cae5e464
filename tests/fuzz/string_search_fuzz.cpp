// String.prototype's searches with a fuzzed text, pattern, call and extra argument,
// answered once by the engine's own functions and once by our linear search: the two
// answers (or errors) must be the same. Texts are made of a few characters, Latin-1
// and two-byte, so that matches and near matches are many.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "js_engine.h"
#include "js_value_utils.h"
#include "string_search.h"

namespace {

constexpr int kInputsPerEngine = 256;

struct Session {
  TJSEngine engine{32u << 20};
  TJSContext* cx = engine.CreateContext();
};

// A JavaScript string literal of the input's bytes, each one of four characters.
std::string Literal(const std::string& bytes) {
  static const char* const kChars[] = {"a", "b", "\\u0101", "$"};
  std::string out = "\"";
  for (unsigned char b : bytes) out += kChars[b & 3];
  return out + "\"";
}

const char* const kCalls[] = {"indexOf", "lastIndexOf", "includes",
                              "split",   "replace",     "replaceAll"};
const char* const kPositions[] = {"undefined", "-1", "0", "1", "3", "NaN", "1e9", "2.5"};
const char* const kReplacements[] = {
    "'[$&|$`|$\\'|$$|$1]'", "function(m, p, s) { return '<' + p + s.length + '>'; }", "''", "'x'"};
const char* const kLimits[] = {"undefined", "0", "1", "2", "5", "-1"};

std::string Answer(TJSContext* cx, const std::string& code) {
  if (!cx->Execute("", "var __answer = (function() { try { return JSON.stringify(" + code +
                           "); } catch (e) { return 'throws ' + e; } })();"))
    return "<run failed>";
  TJSBracket bracket(cx);
  JS::RootedValue v(bracket.cx());
  if (!JsResolveValue(bracket.cx(), "__answer", &v)) return "<missing>";
  std::string out;
  JsValueToString(bracket.cx(), v, out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 512) return 0;
  TJSContext* cx = FuzzSession<Session>(kInputsPerEngine).cx;
  const unsigned call = data[0] % 6, extra = data[1];
  const auto [text, pattern] = SplitAtNul(FuzzText(data + 2, size - 2));
  std::string code = Literal(text) + "." + kCalls[call] + "(" + Literal(pattern);
  if (call <= 2)
    code += std::string(", ") + kPositions[extra % 8];
  else if (call == 3)
    code += std::string(", ") + kLimits[extra % 6];
  else
    code += std::string(", ") + kReplacements[extra % 4];
  code += ")";

  SetStringSearchPassThrough(true);
  const std::string engineAnswer = Answer(cx, code);
  SetStringSearchPassThrough(false);
  SetStringSearchLimits(0, 0);
  const std::string ourAnswer = Answer(cx, code);
  if (ourAnswer != engineAnswer) {
    std::fprintf(stderr, "%s\nengine: %s\nours:   %s\n", code.c_str(), engineAnswer.c_str(),
                 ourAnswer.c_str());
    FUZZ_CHECK(false, "our search answers as the engine's own");
  }
  return 0;
}
