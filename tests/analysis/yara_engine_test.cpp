#include "yara_engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "default_rules.h"

namespace fs = std::filesystem;

namespace {

const char kRefRules[] = R"(
rule WithRef { meta: ref = "CVE-1" impact = 3 hide = true
  strings: $a = "alpha" fullword condition: 1 of them }
rule IntegerRef { meta: ref = 7 strings: $a = "beta" fullword condition: 1 of them }
rule NoRef { meta: impact = 9 strings: $a = "gamma" fullword condition: 1 of them }
rule RefLookalike { meta: reference = "x" strings: $a = "delta" fullword condition: 1 of them }
)";

std::vector<std::string> Identifiers(const TYaraRuleList& rules) {
  std::vector<std::string> ids;
  for (const TYaraRulePtr& r : rules) ids.push_back(r->identifier);
  return ids;
}

TEST(TYaraEngine, ReportsOnlyMatchedRulesWithARefEntry) {
  TYaraEngine engine;
  ASSERT_EQ(engine.LoadRulesFromString(kRefRules), 0);
  ASSERT_EQ(engine.Scan("alpha beta gamma delta"), kYaraSuccess);
  EXPECT_EQ(Identifiers(engine.GetMatches()), (std::vector<std::string>{"WithRef", "IntegerRef"}));

  const TYaraRule& first = *engine.GetMatches()[0];
  ASSERT_EQ(first.metas.size(), 3u);
  EXPECT_EQ(first.metas[0].name, "ref");
  EXPECT_EQ(first.metas[0].value, "CVE-1");
  EXPECT_EQ(first.metas[1].name, "impact");
  EXPECT_EQ(first.metas[1].value, "");
  EXPECT_EQ(first.metas[2].name, "hide");
  EXPECT_EQ(first.metas[2].value, "");

  ASSERT_EQ(engine.Scan("gamma delta"), kYaraSuccess);
  EXPECT_TRUE(engine.GetMatches().empty());
}

TEST(TYaraEngine, EachScanReplacesTheMatches) {
  TYaraEngine engine;
  ASSERT_EQ(engine.LoadRulesFromString(kRefRules), 0);
  ASSERT_EQ(engine.Scan("alpha"), kYaraSuccess);
  const TYaraRulePtr kept = engine.GetMatches().at(0);
  ASSERT_EQ(engine.Scan("beta"), kYaraSuccess);
  EXPECT_EQ(Identifiers(engine.GetMatches()), std::vector<std::string>{"IntegerRef"});
  // Rule objects handed out earlier stay valid.
  EXPECT_EQ(kept->identifier, "WithRef");
}

TEST(TYaraEngine, TextsShorterThanTwoBytesAreNotScanned) {
  TYaraEngine engine;
  ASSERT_EQ(engine.LoadRulesFromString(
                "rule One { meta: ref = \"r\" strings: $a = \"x\" condition: $a }"),
            0);
  ASSERT_EQ(engine.Scan("xx"), kYaraSuccess);
  EXPECT_EQ(engine.GetMatches().size(), 1u);
  EXPECT_EQ(engine.Scan("x"), kYaraSuccess);
  EXPECT_TRUE(engine.GetMatches().empty());
  EXPECT_EQ(engine.Scan(""), kYaraSuccess);
  EXPECT_TRUE(engine.GetMatches().empty());
}

TEST(TYaraEngine, ScanWithoutRulesReportsNothing) {
  TYaraEngine engine;
  EXPECT_EQ(engine.Scan("util.printf(1)"), kYaraSuccess);
  EXPECT_TRUE(engine.GetMatches().empty());
}

TEST(TYaraEngine, FailedCompileKeepsThePreviousRules) {
  TYaraEngine engine;
  ASSERT_EQ(engine.LoadRulesFromString(kRefRules), 0);
  EXPECT_GT(engine.LoadRulesFromString("rule Broken { condition: nonsense ( }"), 0);
  EXPECT_GT(engine.LoadRulesFromString("rule A { condition: true } rule A { condition: true }"), 0);
  ASSERT_EQ(engine.Scan("alpha"), kYaraSuccess);
  EXPECT_EQ(Identifiers(engine.GetMatches()), std::vector<std::string>{"WithRef"});
}

// A scratch directory tree: <root>/parent/prog, removed afterwards.
class RuleDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kestrelia-rules-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    programDir_ = root_ / "parent" / "prog";
    fs::create_directories(programDir_);
  }
  void TearDown() override { fs::remove_all(root_); }

  static void Write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }
  void WriteProgramRules(const std::string& text) { Write(programDir_ / "rules", text); }
  void WriteParentRules(const std::string& text) { Write(root_ / "parent" / "rules", text); }

  fs::path root_;
  fs::path programDir_;
};

const char kBroken[] = "rule Broken { strings: $a = \"x\" condition: $b }";
const char kFileRule[] =
    "// from a file\nrule FromFile { meta: ref = \"file\" strings: $a = \"marker\" condition: $a }";
const char kOtherFileRule[] =
    "rule FromOtherFile { meta: ref = \"file2\" strings: $a = \"marker\" condition: $a }";

TEST_F(RuleDirs, LoadRulesFromFileRefusesMissingFilesAndDirectories) {
  TYaraEngine engine;
  EXPECT_EQ(engine.LoadRulesFromFile((programDir_ / "rules").string()), -1);
  fs::create_directory(programDir_ / "rules");
  EXPECT_EQ(engine.LoadRulesFromFile((programDir_ / "rules").string()), -1);
  fs::remove(programDir_ / "rules");
  WriteProgramRules(kBroken);
  EXPECT_GT(engine.LoadRulesFromFile((programDir_ / "rules").string()), 0);
  WriteProgramRules(kFileRule);
  EXPECT_EQ(engine.LoadRulesFromFile((programDir_ / "rules").string()), 0);
}

TEST_F(RuleDirs, RuleFilesAreLookedForBesideTheProgramThenAboveItThenBuiltIn) {
  const struct {
    const char* name;
    const char* programRules;  // null: no file
    const char* parentRules;   // null: no file
    bool programDirKnown;
    TRuleSource source;
    const char* scanned;
    std::vector<std::string> hits;
  } cases[] = {
      {"program first", kFileRule, kOtherFileRule, true, TRuleSource::ProgramDir, "a marker",
       {"FromFile"}},
      {"broken program file", kBroken, kOtherFileRule, true, TRuleSource::ParentDir, "a marker",
       {"FromOtherFile"}},
      {"both broken", kBroken, kBroken, true, TRuleSource::BuiltIn, "util.printf(\"%45000f\", 1)",
       {"Utilprintf"}},
      {"unknown program directory", kFileRule, kOtherFileRule, false, TRuleSource::BuiltIn,
       "util.printf(\"%45000f\", 1)", {"Utilprintf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(programDir_ / "rules");
    fs::remove(root_ / "parent" / "rules");
    if (c.programRules) WriteProgramRules(c.programRules);
    if (c.parentRules) WriteParentRules(c.parentRules);
    TYaraEngine engine;
    EXPECT_EQ(LoadRulesFromSources(engine, c.programDirKnown ? programDir_.string() : ""),
              c.source);
    ASSERT_EQ(engine.Scan(c.scanned), kYaraSuccess);
    EXPECT_EQ(Identifiers(engine.GetMatches()), c.hits);
  }
}

// The built-in rules load as the set compiled at build time; a set the library does not
// take (saved by another format version, or missing) gives way to the text, which finds
// the same. A compiled set that never loaded would otherwise go unnoticed.
TEST(BuiltInRules, CompiledSetIsTakenAndOneOfAnotherVersionIsNot) {
  std::vector<unsigned char> otherVersion(DefaultRulesCompiled,
                                          DefaultRulesCompiled + DefaultRulesCompiledSize);
  // A saved set starts with "YARA" and the version of its format.
  ASSERT_GT(otherVersion.size(), 5u);
  ASSERT_EQ(std::string(otherVersion.begin(), otherVersion.begin() + 4), "YARA");
  otherVersion[4] ^= 0x7f;
  const struct {
    const char* name;
    const unsigned char* set;
    size_t size;
    TBuiltInRuleForm form;
  } cases[] = {
      {"built", DefaultRulesCompiled, DefaultRulesCompiledSize, TBuiltInRuleForm::Compiled},
      {"another version", otherVersion.data(), otherVersion.size(), TBuiltInRuleForm::Text},
      {"none", otherVersion.data(), 0, TBuiltInRuleForm::Text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TYaraEngine engine;
    EXPECT_EQ(LoadBuiltInRules(engine, c.set, c.size), c.form);
    ASSERT_EQ(engine.Scan("util.printf(\"%45000f\", 1)"), kYaraSuccess);
    EXPECT_EQ(Identifiers(engine.GetMatches()), std::vector<std::string>{"Utilprintf"});
  }
}

TEST_F(RuleDirs, RulesAreLoadedOnceAndKept) {
  TDetectionRules rules(programDir_.string());
  TYaraRuleList hits;
  EXPECT_EQ(rules.Scan("util.printf(1)", hits), kRulesMatched);
  EXPECT_EQ(rules.Source(), TRuleSource::BuiltIn);

  // A rule file that appears later is not looked for again.
  WriteProgramRules(kFileRule);
  EXPECT_EQ(rules.Scan("a marker", hits), kRulesNotMatched);
  EXPECT_EQ(rules.Source(), TRuleSource::BuiltIn);
}

TEST_F(RuleDirs, ScanResults) {
  TDetectionRules rules(programDir_.string());
  TYaraRuleList hits;

  // A page that calls util.printf: one hit with its metas.
  ASSERT_EQ(rules.Scan("<script>util.printf(\"%45000f\", 1);</script>", hits), kRulesMatched);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]->identifier, "Utilprintf");
  ASSERT_EQ(hits[0]->metas.size(), 2u);
  EXPECT_EQ(hits[0]->metas[0].name, "ref");
  EXPECT_EQ(hits[0]->metas[0].value, "CVE-2008-2992");
  EXPECT_EQ(hits[0]->metas[1].name, "hide");
  EXPECT_EQ(hits[0]->metas[1].value, "");

  // Only a rule without "ref" matches: nothing is reported.
  EXPECT_EQ(rules.Scan("<iframe src=\"http://example.test/\"></iframe>", hits), kRulesNotMatched);
  EXPECT_TRUE(hits.empty());

  EXPECT_EQ(rules.Scan("", hits), kRulesNotMatched);
  EXPECT_EQ(rules.Scan("x", hits), kRulesNotMatched);
}

TEST_F(RuleDirs, ConcurrentFirstScansLoadOnceAndAgree) {
  WriteProgramRules(kFileRule);
  TDetectionRules rules(programDir_.string());
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        TYaraRuleList hits;
        if (rules.Scan("one marker here", hits) == kRulesMatched && hits.size() == 1 &&
            hits[0]->identifier == "FromFile") {
          ++good;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good.load(), 8 * 20);
  EXPECT_EQ(rules.Source(), TRuleSource::ProgramDir);
}

TEST(ProcessDetectionRules, IsOneRuleSetForTheProcess) {
  TDetectionRules& a = ProcessDetectionRules();
  EXPECT_EQ(&a, &ProcessDetectionRules());
  TYaraRuleList hits;
  // The build tree holds no rule file, so the built-in rules answer.
  EXPECT_EQ(a.Scan("Collab.getIcon(s)", hits), kRulesMatched);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]->identifier, "CollabgetIcon");
}

}  // namespace

namespace {

// A rule that backtracks over most of the text from every "a": far too slow for a few
// MiB of them, the way a careless user rule file can be.
const char kSlowRule[] =
    "rule Slow { meta: ref = \"slow\" strings: $a = /a[^>]*b[^>]*c[^>]*d[^>]*e/ "
    "condition: $a }";

std::string SlowText() { return std::string(4u << 20, 'a'); }

}  // namespace

// The scanner looks at its clock and its abort only between stretches of text, each
// of which this rule makes cost a tenth of a second or more (seconds on a loaded
// machine): how soon a scan ends is the machine's, what ended it is the code's, and
// that is what these tests check. A scan that neither its bound nor the abort ended
// would run far past the test's time-out.
TEST_F(RuleDirs, ScanThatRunsOutOfTimeFailsAndTheNextScanWorks) {
  WriteProgramRules(std::string(kSlowRule) + "\n" + kFileRule);
  TDetectionRules rules(programDir_.string());
  TYaraRuleList hits;
  ASSERT_EQ(rules.Scan("a marker", hits), kRulesMatched);
  // The text holds the marker: only a failed scan reports nothing and leaves the hits of
  // the earlier scan as they were.
  EXPECT_EQ(rules.Scan(SlowText() + " marker", hits, 100), kRulesNotMatched);
  EXPECT_EQ(Identifiers(hits), std::vector<std::string>{"FromFile"});
  // A later scan is not affected.
  EXPECT_EQ(rules.Scan("another marker", hits), kRulesMatched);
}

TEST(TYaraEngine, TimeBoundEndsTheScan) {
  TYaraEngine engine;
  ASSERT_EQ(engine.LoadRulesFromString(kSlowRule), 0);
  EXPECT_EQ(engine.Scan(SlowText(), 100), kYaraScanTimedOut);
  EXPECT_TRUE(engine.GetMatches().empty());
  EXPECT_EQ(engine.Scan("a b c d e", 100), kYaraSuccess);
  EXPECT_EQ(engine.GetMatches().size(), 1u);
}

TEST(TYaraEngine, AbortEndsTheScanInFlightAndLaterOnes) {
  TYaraEngine engine;
  ASSERT_EQ(engine.LoadRulesFromString(kSlowRule), 0);
  TScanAbort abort;
  const std::string text = SlowText();
  std::atomic<bool> scanning{false};
  std::thread stopper([&] {
    while (!scanning) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    abort.Abort();
  });
  scanning = true;
  // No time bound: only the abort can end this scan as timed out.
  const int result = engine.Scan(text, 0, &abort);
  stopper.join();
  EXPECT_EQ(result, kYaraScanTimedOut);
  EXPECT_TRUE(engine.GetMatches().empty());
  EXPECT_EQ(engine.Scan("a b c d e", 0, &abort), kYaraScanTimedOut);
  EXPECT_TRUE(engine.GetMatches().empty());
}
