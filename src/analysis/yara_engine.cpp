#include "yara_engine.h"

#include "charsets.h"

#include <sys/stat.h>
#include <yara.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "default_rules.h"
#include "program_paths.h"

static_assert(kYaraSuccess == ERROR_SUCCESS && kYaraScanTimedOut == ERROR_SCAN_TIMEOUT,
              "yara_engine.h names the library's error codes");

namespace {

// The library keeps process-wide state; it is set up once and never torn down, since
// the process-wide rule set lives until exit.
int InitialiseLibrary() {
  static std::once_flag once;
  static int result = ERROR_SUCCESS;
  std::call_once(once, [] { result = yr_initialize(); });
  return result;
}

// A compiler that frees itself; each load gets a fresh one, since the library's
// compiler is unusable after an error.
struct CompilerHolder {
  YR_COMPILER* compiler = nullptr;
  ~CompilerHolder() {
    if (compiler != nullptr) yr_compiler_destroy(compiler);
  }
};

}  // namespace

TYaraRule::TYaraRule(const YR_RULE* rule) {
  if (rule == nullptr) return;
  if (rule->identifier != nullptr) identifier = rule->identifier;
  const YR_META* meta;
  yr_rule_metas_foreach(rule, meta) {
    _meta_t entry;
    if (meta->identifier != nullptr) entry.name = meta->identifier;
    if (meta->type == META_TYPE_STRING && meta->string != nullptr) entry.value = meta->string;
    metas.push_back(std::move(entry));
  }
}

TYaraEngine::TYaraEngine() : context(nullptr) { InitialiseLibrary(); }

TYaraEngine::~TYaraEngine() {
  matches.clear();
  if (context != nullptr) yr_rules_destroy(context);
}

namespace {

// Compiles with add (which feeds the compiler and returns its error count) and on
// success hands the new rule set over through rules. -1 when the library could not
// even start a compile.
template <typename AddFn>
int CompileRules(void* reportData, AddFn add, YR_RULES** rules) {
  *rules = nullptr;
  if (InitialiseLibrary() != ERROR_SUCCESS) return -1;
  CompilerHolder holder;
  if (yr_compiler_create(&holder.compiler) != ERROR_SUCCESS) return -1;
  yr_compiler_set_callback(holder.compiler, ReportCompileError, reportData);
  const int errors = add(holder.compiler);
  if (errors != 0) return errors;
  if (yr_compiler_get_rules(holder.compiler, rules) != ERROR_SUCCESS) {
    *rules = nullptr;
    return 1;  // out of memory while building the rule set: count it as an error
  }
  return 0;
}

}  // namespace

int TYaraEngine::LoadRulesFromFile(const std::string& path) {
  // fopen accepts a directory and the compiler would read it as an empty rule set,
  // silently switching detection off; only a regular file counts.
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return -1;
  YR_RULES* rules = nullptr;
  const int errors = CompileRules(
      this,
      [&](YR_COMPILER* compiler) {
        return yr_compiler_add_file(compiler, file, nullptr, path.c_str());
      },
      &rules);
  std::fclose(file);
  if (errors != 0) return errors;
  if (context != nullptr) yr_rules_destroy(context);
  context = rules;
  return 0;
}

int TYaraEngine::LoadRulesFromString(const std::string& text) {
  YR_RULES* rules = nullptr;
  const int errors = CompileRules(
      this,
      [&](YR_COMPILER* compiler) {
        return yr_compiler_add_string(compiler, text.c_str(), nullptr);
      },
      &rules);
  if (errors != 0) return errors;
  if (context != nullptr) yr_rules_destroy(context);
  context = rules;
  return 0;
}

namespace {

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

}  // namespace

int TYaraEngine::LoadCompiledRules(const unsigned char* data, size_t size) {
  if (InitialiseLibrary() != ERROR_SUCCESS) return ERROR_INTERNAL_FATAL_ERROR;
  MemoryReader in{data, size};
  YR_STREAM stream{};
  stream.user_data = &in;
  stream.read = ReadFromMemory;
  YR_RULES* rules = nullptr;
  const int result = yr_rules_load_stream(&stream, &rules);
  if (result != ERROR_SUCCESS) return result;
  if (context != nullptr) yr_rules_destroy(context);
  context = rules;
  return 0;
}

namespace {

// A scanner that frees itself.
struct ScannerHolder {
  YR_SCANNER* scanner = nullptr;
  ~ScannerHolder() {
    if (scanner != nullptr) yr_scanner_destroy(scanner);
  }
};

}  // namespace

// The scanner reads its time bound (nanoseconds, checked every 4 KiB of text and while
// the conditions run) from its own record, so a bound of 1 ns set from another thread
// ends the scan at its next check. The library reads the field without atomics; an
// aligned 64-bit store is seen whole, and the worst a late sight costs is one more
// 4 KiB step.
void TScanAbort::Abort() {
  std::lock_guard<std::mutex> lock(mutex);
  aborted = true;
  if (active != nullptr) std::atomic_ref<uint64_t>(active->timeout).store(1);
}

bool TScanAbort::Enter(YR_SCANNER* scanner) {
  std::lock_guard<std::mutex> lock(mutex);
  if (aborted) return false;
  active = scanner;
  return true;
}

void TScanAbort::Leave() {
  std::lock_guard<std::mutex> lock(mutex);
  active = nullptr;
}

int TYaraEngine::Scan(const std::string& text, int milliseconds, TScanAbort* abort) {
  matches.clear();
  if (text.size() < 2) return kYaraSuccess;
  // No rule set loaded yet: nothing can match.
  if (context == nullptr) return kYaraSuccess;
  ScannerHolder holder;
  int result = yr_scanner_create(context, &holder.scanner);
  if (result != ERROR_SUCCESS) return result;
  yr_scanner_set_callback(holder.scanner, ScanRuleCallback, this);
  yr_scanner_set_flags(holder.scanner, SCAN_FLAGS_REPORT_RULES_MATCHING);
  // The library's own setter takes whole seconds; the field holds nanoseconds.
  holder.scanner->timeout = milliseconds > 0 ? uint64_t(milliseconds) * 1000000u : 0;
  if (abort != nullptr && !abort->Enter(holder.scanner)) return kYaraScanTimedOut;
  result = yr_scanner_scan_mem(holder.scanner, reinterpret_cast<const uint8_t*>(text.data()),
                               text.size());
  if (abort != nullptr) abort->Leave();
  // Rules reported before the cut are not a finding.
  if (result != ERROR_SUCCESS) matches.clear();
  return result;
}

void TYaraEngine::AddMatchedRule(const YR_RULE* rule) {
  matches.push_back(std::make_shared<TYaraRule>(rule));
}

int ScanRuleCallback(YR_SCAN_CONTEXT* scanContext, int message, void* messageData, void* userData) {
  if (message != CALLBACK_MSG_RULE_MATCHING || messageData == nullptr || userData == nullptr) {
    return CALLBACK_CONTINUE;
  }
  const YR_RULE* rule = static_cast<const YR_RULE*>(messageData);
  const YR_META* meta;
  yr_rule_metas_foreach(rule, meta) {
    if (meta->identifier != nullptr && std::string_view(meta->identifier) == "ref") {
      static_cast<TYaraEngine*>(userData)->AddMatchedRule(rule);
      break;
    }
  }
  return CALLBACK_CONTINUE;
}

void ReportCompileError(int errorLevel, const char* fileName, int lineNumber, const YR_RULE* rule,
                        const char* message, void* userData) {}

TRuleSource LoadRulesFromSources(TYaraEngine& engine, const std::string& programDir) {
  if (!programDir.empty()) {
    if (engine.LoadRulesFromFile(programDir + "/rules") == 0) return TRuleSource::ProgramDir;
    std::string parent = programDir + "/../rules";
    SimplifyPathString(parent);
    if (engine.LoadRulesFromFile(parent) == 0) return TRuleSource::ParentDir;
  }
  if (LoadBuiltInRules(engine, DefaultRulesCompiled, DefaultRulesCompiledSize) !=
      TBuiltInRuleForm::None) {
    return TRuleSource::BuiltIn;
  }
  return TRuleSource::None;
}

TBuiltInRuleForm LoadBuiltInRules(TYaraEngine& engine, const unsigned char* compiled, size_t size) {
  if (engine.LoadCompiledRules(compiled, size) == kYaraSuccess) return TBuiltInRuleForm::Compiled;
  if (engine.LoadRulesFromString(DefaultRuleText) == 0) return TBuiltInRuleForm::Text;
  return TBuiltInRuleForm::None;
}

TDetectionRules::TDetectionRules(std::string programDir) : programDir_(std::move(programDir)) {}

int TDetectionRules::Scan(const std::string& text, TYaraRuleList& hits, int milliseconds,
                          TScanAbort* abort) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (source_ == TRuleSource::None) {
    source_ = LoadRulesFromSources(engine_, programDir_);
    if (source_ == TRuleSource::None) return kRulesUnavailable;
  }
  if (engine_.Scan(text, milliseconds, abort) != kYaraSuccess) return kRulesNotMatched;
  hits = engine_.GetMatches();
  return hits.empty() ? kRulesNotMatched : kRulesMatched;
}

TRuleSource TDetectionRules::Source() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return source_;
}

TDetectionRules& ProcessDetectionRules() {
  static TDetectionRules rules(WideToUtf8(GetProgramDir()));
  return rules;
}
