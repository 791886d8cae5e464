// Detection rules: a thin owner of one compiled YARA rule set and of the rules that
// the last scan reported, plus the process-wide rule set that the pipeline scans with.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Library records, kept opaque here so that users of this header need no YARA headers.
struct YR_RULES;
struct YR_RULE;
struct YR_SCAN_CONTEXT;

// Time one scan may take unless the caller gives another bound: a rule file that
// backtracks badly on a large text must not hold a run.
constexpr int kRuleScanMilliseconds = 5000;

// The library's error codes that TYaraEngine's callers look at, under this header's
// names so that they need no YARA headers (yara_engine.cpp checks them against the
// library's). Any other result is another library error.
enum TYaraResult : int {
  kYaraSuccess = 0,       // ERROR_SUCCESS
  kYaraScanTimedOut = 26  // ERROR_SCAN_TIMEOUT: the time bound, or TScanAbort, ended it
};

// Results of TDetectionRules::Scan and TAbsUrlProcessor::ScanWithRules.
enum TRulesResult : int {
  kRulesMatched = 0,       // rules were reported
  kRulesUnavailable = -1,  // no rule source could be loaded
  kRulesNotMatched = -2,   // the scan failed, ran out of time, was aborted, or reported
                           // no rule
};

// Lets another thread end scans early (Stop): the scan running under it ends within a
// few KiB of text, and later ones end at once. A scan ended this way fails the way a
// scan that ran out of time does. Once aborted, it stays aborted.
class TScanAbort {
 public:
  void Abort();
  bool Aborted() const { return aborted.load(); }

 private:
  friend class TYaraEngine;
  // False when already aborted: the scan should not start.
  bool Enter(YR_SCAN_CONTEXT* scanner);
  void Leave();

  std::mutex mutex;
  YR_SCAN_CONTEXT* active = nullptr;
  std::atomic<bool> aborted{false};
};

// One meta entry of a reported rule; the value is empty for integer and boolean entries.
struct _meta_t {
  std::string name;
  std::string value;
};

// A rule that a scan reported: its identifier and its meta entries in declaration order.
class TYaraRule {
 public:
  explicit TYaraRule(const YR_RULE* rule);

  std::string identifier;
  std::vector<_meta_t> metas;
};

using TYaraRulePtr = std::shared_ptr<TYaraRule>;
using TYaraRuleList = std::vector<TYaraRulePtr>;

// Holds one compiled rule set. Not safe for concurrent use: one engine per thread, or a
// lock around it (see TDetectionRules).
class TYaraEngine {
 public:
  TYaraEngine();
  ~TYaraEngine();
  TYaraEngine(const TYaraEngine&) = delete;
  TYaraEngine& operator=(const TYaraEngine&) = delete;

  // -1 when the file cannot be opened (or is not a regular file); otherwise the number
  // of compile errors, 0 meaning the file's rules replaced the current ones.
  int LoadRulesFromFile(const std::string& path);
  // The number of compile errors, 0 meaning the text's rules replaced the current ones.
  int LoadRulesFromString(const std::string& text);
  // A rule set saved by the library (yr_rules_save_stream); 0 when it replaced the
  // current one (kYaraSuccess), else the library's error (a set from another library
  // version).
  int LoadCompiledRules(const unsigned char* data, size_t size);

  // Scans the text's bytes; afterwards GetMatches holds the matched rules that carry a
  // "ref" meta entry. kYaraSuccess, otherwise the library's error code
  // (kYaraScanTimedOut when the time bound, or abort, ended it). Texts shorter than
  // two bytes are not scanned (kYaraSuccess, nothing reported). milliseconds <= 0: no
  // time bound.
  int Scan(const std::string& text, int milliseconds = kRuleScanMilliseconds,
           TScanAbort* abort = nullptr);

  void AddMatchedRule(const YR_RULE* rule);
  const TYaraRuleList& GetMatches() const { return matches; }

 private:
  YR_RULES* context;
  TYaraRuleList matches;
};

// Scan callback: collects matched rules that have a meta entry named "ref".
int ScanRuleCallback(YR_SCAN_CONTEXT* scanContext, int message, void* messageData, void* userData);

// Compile-error report of every rule set: the library counts the errors; nothing is
// shown or logged.
void ReportCompileError(int errorLevel, const char* fileName, int lineNumber, const YR_RULE* rule,
                        const char* message, void* userData);

// Where the rules in use came from.
enum class TRuleSource { None, ProgramDir, ParentDir, BuiltIn };

// The rule file next to the program, the one in its parent directory, the built-in
// text: the first that compiles without errors is loaded into engine. programDir is
// UTF-8 without a trailing separator; when empty (unknown), only the built-in text is
// tried.
TRuleSource LoadRulesFromSources(TYaraEngine& engine, const std::string& programDir);

// A rule set loaded on first use from the rule sources of one directory and kept from
// then on; when no source loads, the next scan tries again. Safe to use from several
// threads (scans are serialised).
class TDetectionRules {
 public:
  explicit TDetectionRules(std::string programDir);

  // kRulesMatched when rules were reported (hits replaced by them); kRulesUnavailable
  // when no rule source could be loaded; kRulesNotMatched when the scan failed, ran out
  // of time or was aborted (hits untouched) or reported no rule (hits emptied).
  int Scan(const std::string& text, TYaraRuleList& hits,
           int milliseconds = kRuleScanMilliseconds, TScanAbort* abort = nullptr);

  TRuleSource Source() const;

 private:
  mutable std::mutex mutex_;
  std::string programDir_;
  TYaraEngine engine_;
  TRuleSource source_ = TRuleSource::None;
};

// The process's rule set, looked for beside the running program (GetProgramDir).
TDetectionRules& ProcessDetectionRules();
