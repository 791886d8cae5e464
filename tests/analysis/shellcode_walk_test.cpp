// The hidden-URL search as the analysis makes it: a page script builds raw-byte
// strings with unescape("%u..."), and a heap walk from the page's window hands every
// string to the shellcode callback.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "js_engine.h"
#include "code_format.h"
#include "recording_context.h"
#include "shellcode_callback.h"
#include "url_process_list.h"

namespace {

// The %u escapes whose unescape gives these bytes, two per unit, low byte first (the
// way shellcode is laid into script strings). An odd length gets a NUL to pad.
std::string Escapes(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    unsigned lo = static_cast<unsigned char>(bytes[i]);
    unsigned hi = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    char unit[8];
    std::snprintf(unit, sizeof unit, "%%u%02x%02x", hi, lo);
    out += unit;
  }
  return out;
}

std::string Xor(std::string bytes, unsigned char key) {
  for (char& c : bytes) c = static_cast<char>(c ^ key);
  return bytes;
}

std::string Repeat(const std::string& s, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += s;
  return out;
}

// The same units as a string literal's \u escapes.
std::string Literal(std::string escapes) {
  for (size_t at = escapes.find("%u"); at != std::string::npos; at = escapes.find("%u", at))
    escapes[at] = '\\';
  return escapes;
}

// A few units of typical x86 decoder stub: raw bytes that no text holds.
const std::string kStub = "%u9090%ue8fc%u0044%u0000%u5b00";

struct WalkCase {
  const char* name;
  std::string script;
  std::string hidden;  // what the search must find; empty: nothing
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class ShellcodeWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(ShellcodeWalk, FindsWhatThePageHides) {
  TExtJSEngine engine(kEngineMaxBytes);
  TJSContext* cx = engine.CreateContext();
  ASSERT_TRUE(cx->Execute("", GetParam().script)) << cx->lastError;
  TUrlProcess target("http://page.example/", nullptr, nullptr, false);
  JS::RootedValue start(engine.GetRuntime(), JS::ObjectValue(*cx->GetGlobalObject()));
  ASSERT_TRUE(engine.WalkHeap(cx, start, "string", ShellcodeStringCallback, &target));
  EXPECT_EQ(target.GetShellcode(), GetParam().hidden);
}

const std::string kUrl = "http://bad.example/load.exe";
const std::string kUrlZ = kUrl + std::string(1, '\0');

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellcodeWalk,
    ::testing::Values(
        WalkCase{"plain_url_after_stub",
                 "var sc = unescape('" + kStub + Escapes(kUrlZ) + "');", kUrl},
        WalkCase{"url_under_xor_key",
                 "var sc = unescape('" + kStub + Escapes(Xor(kUrlZ, 0x37)) + "');", kUrl},
        WalkCase{"text_string_is_never_searched", "var t = 'see " + kUrl + " for details';", ""},
        WalkCase{"http_beats_an_earlier_ftp",
                 "var sc = unescape('" + kStub +
                     Escapes(std::string("ftp://files.example/a") + '\0' + kUrlZ) + "');",
                 kUrl},
        WalkCase{"only_www_gives_nothing",
                 "var sc = unescape('" + kStub + Escapes(std::string("www.bad.example") + '\0') +
                     "');",
                 ""},
        // 32,767 units: still searched; 32,768: never.
        WalkCase{"largest_searched_string",
                 "var sc = unescape('" + Repeat("%u9090", 32767 - 2 - kUrlZ.size() / 2) +
                     Escapes(kUrlZ) + "%u9090%u9090');",
                 kUrl},
        WalkCase{"too_long_to_search",
                 "var sc = unescape('" + Repeat("%u9090", 32768 - 2 - kUrlZ.size() / 2) +
                     Escapes(kUrlZ) + "%u9090%u9090');",
                 ""},
        // Ten units or fewer: only with the first unit 0x00E8 or 0x00EB.
        WalkCase{"short_string_with_call_opcode",
                 "var sc = unescape('%u00e8%u9090" + Escapes("http://a.b/" + std::string(1, '\0')) +
                     "');",
                 "http://a.b/"},
        WalkCase{"short_string_with_jump_opcode",
                 "var sc = unescape('%u00eb%u9090" + Escapes("http://a.b/" + std::string(1, '\0')) +
                     "');",
                 "http://a.b/"},
        WalkCase{"short_string_without_opcode",
                 "var sc = unescape('%u00e9%u9090" + Escapes("http://a.b/" + std::string(1, '\0')) +
                     "');",
                 ""},
        // A literal is in the heap with its script, also inside a function that is
        // never called.
        WalkCase{"literal_of_a_function_never_called",
                 "function neverCalled() { var p = \"" + Literal(kStub + Escapes(kUrlZ)) +
                     "\"; return p; }",
                 kUrl},
        WalkCase{"literal_of_a_nested_function_never_called",
                 "var o = {f: function () { return function () { return \"" +
                     Literal(kStub + Escapes(Xor(kUrlZ, 0x21))) + "\"; }; }};",
                 kUrl},
        WalkCase{"string_held_deep_in_objects",
                 "var o = {a: [1, {b: [unescape('" + kStub + Escapes(Xor(kUrlZ, 0xff)) + "')]}]};",
                 kUrl}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
