// String.prototype's searches with a fuzzed text, pattern, call and extra argument,
// answered by the engine's own functions and by ours (comparing at each place, and
// hashing): the answers (or errors) and every step the page could see must be the
// same. The pattern comes as a string, a number, an object converted to it, an object
// whose method reads are logged, a String object or a regular expression, and a page
// may have put logging getters on String.prototype. Texts are made of a few
// characters, Latin-1 and two-byte, so that matches and near matches are many.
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
  static const char* const kChars[] = {"a", "1", "\\u0101", "$"};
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

// The pattern given the literal of its text; each read or conversion a page could see
// is logged.
std::string Pattern(unsigned kind, const std::string& literal, size_t length) {
  switch (kind) {
    case 1:
      return "{ toString() { log.push('toString'); return " + literal + "; } }";
    case 2:
      return "{ get [Symbol.match]() { log.push('match'); }, get [Symbol.split]() {"
             " log.push('split'); }, get [Symbol.replace]() { log.push('replace'); },"
             " toString() { log.push('toString'); return " +
             literal + "; } }";
    case 3:
      return std::to_string(length % 3);  // the digits are in the texts too
    case 4:
      return "new String(" + literal + ")";
    case 5:
      return "/a|\\u0101/g";
    default:
      return literal;
  }
}

// A page's logging getters on String.prototype's search methods, for string patterns.
const char kSpied[] =
    "['split', 'replace', 'match'].forEach(function(name) {"
    " Object.defineProperty(String.prototype, Symbol[name], { configurable: true,"
    " get: function() { log.push('String.prototype ' + name); } }); });";
const char kUnspied[] =
    "['split', 'replace', 'match'].forEach(function(name) {"
    " delete String.prototype[Symbol[name]]; });";

std::string Answer(TJSContext* cx, const std::string& code) {
  if (!cx->Execute("", "var __answer = (function() { var log = []; try { return JSON.stringify([" +
                           code +
                           ", log]); } catch (e) { return 'throws ' + e + ' ' +"
                           " JSON.stringify(log); } })();"))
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
  const unsigned call = data[0] % 6, kind = (data[0] / 6) % 6, extra = data[1];
  const bool spied = data[0] >= 36 * 3;
  const auto [text, pattern] = SplitAtNul(FuzzText(data + 2, size - 2));
  std::string code =
      Literal(text) + "." + kCalls[call] + "(" + Pattern(kind, Literal(pattern), pattern.size());
  if (call <= 2)
    code += std::string(", ") + kPositions[extra % 8];
  else if (call == 3)
    code += std::string(", ") + kLimits[extra % 6];
  else
    code += std::string(", ") + kReplacements[extra % 4];
  code += ")";
  if (spied)
    code = std::string("(function() { ") + kSpied + " try { return " + code + "; } finally { " +
           kUnspied + " } })()";

  SetStringSearchPassThrough(true);
  const std::string engineAnswer = Answer(cx, code);
  SetStringSearchPassThrough(false);
  std::string ourAnswers[2];
  SetStringSearchLimits(2, uint64_t(1) << 26);
  ourAnswers[0] = Answer(cx, code);
  SetStringSearchLimits(0, 0);
  ourAnswers[1] = Answer(cx, code);
  for (const std::string& ourAnswer : ourAnswers) {
    if (ourAnswer != engineAnswer) {
      std::fprintf(stderr, "%s\nengine: %s\nours:   %s\n", code.c_str(), engineAnswer.c_str(),
                   ourAnswer.c_str());
      FUZZ_CHECK(false, "our search answers and steps as the engine's own");
    }
  }
  return 0;
}
