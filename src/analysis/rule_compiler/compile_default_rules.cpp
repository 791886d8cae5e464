// Build step: compiles the built-in rule text once and writes the compiled set as a
// C++ source, so the program loads it instead of compiling at every start.
//   compile_default_rules OUTPUT.cpp
#include <yara.h>

#include <cstdio>
#include <string>

#include "default_rules.h"
#include "generated_source.h"

namespace {

size_t Collect(const void* ptr, size_t size, size_t count, void* data) {
  static_cast<std::string*>(data)->append(static_cast<const char*>(ptr), size * count);
  return count;
}

int errors = 0;
void CountError(int level, const char* file, int line, const YR_RULE* rule, const char* message,
                void* data) {
  if (level != YARA_ERROR_LEVEL_ERROR) return;
  ++errors;
  std::fprintf(stderr, "built-in rules, line %d: %s\n", line, message);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  if (yr_initialize() != ERROR_SUCCESS) return 1;
  YR_COMPILER* compiler = nullptr;
  if (yr_compiler_create(&compiler) != ERROR_SUCCESS) return 1;
  yr_compiler_set_callback(compiler, CountError, nullptr);
  YR_RULES* rules = nullptr;
  if (yr_compiler_add_string(compiler, DefaultRuleText, nullptr) != 0 || errors != 0 ||
      yr_compiler_get_rules(compiler, &rules) != ERROR_SUCCESS) {
    std::fprintf(stderr, "the built-in rules do not compile\n");
    return 1;
  }
  std::string bytes;
  YR_STREAM stream{};
  stream.user_data = &bytes;
  stream.write = Collect;
  if (yr_rules_save_stream(rules, &stream) != ERROR_SUCCESS) return 1;

  std::string out =
      "// Generated at build time from the built-in rule text; do not edit.\n"
      "#include <cstddef>\n"
      "extern const unsigned char DefaultRulesCompiled[];\n"
      "extern const size_t DefaultRulesCompiledSize;\n"
      "alignas(16) const unsigned char DefaultRulesCompiled[] = {";
  out += ByteArrayElements(bytes);
  out += "\n};\nconst size_t DefaultRulesCompiledSize = " + std::to_string(bytes.size()) + ";\n";
  if (!WriteGeneratedSource(argv[1], out)) return 1;
  yr_rules_destroy(rules);
  yr_compiler_destroy(compiler);
  yr_finalize();
  return 0;
}
