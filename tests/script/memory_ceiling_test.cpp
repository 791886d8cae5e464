// Pages that sit at their run's memory ceiling while the engine does work whose failed
// allocation it cannot survive (its regular-expression interpreter, its collector):
// the run ends, the process does not. Each case runs in a child process, which says how
// its run ended and how a next run in it went, and exits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "script_test_util.h"

namespace {

// The child's side of a case: one run of page at the budget, then a next run.
void RunAtCeiling(const std::string& page, size_t budgetMiB) {
  TJSEngine engine(32u << 20);
  engine.SetRunBudget(std::chrono::seconds(120), budgetMiB << 20);
  TJSContext* ctx = engine.CreateContext();
  RunPage(ctx, page);
  std::fprintf(stderr, "run ended: code %d; next run: %s\n", ctx->errorCode,
               EvalString(ctx, "'alive'").c_str());
  std::fflush(stderr);
  std::_Exit(0);
}

struct TCeilingShape {
  const char* name;
  size_t budgetMiB;
  std::string (*page)(size_t budgetMiB);
};

// Strings kept, mib of them, then the given code.
std::string Filled(size_t mib, const std::string& code) {
  return "var kept = []; for (var i = 0; i < " + std::to_string(mib) +
         "; i++) kept.push(('' + i).padEnd(1 << 19, 'x') + '\\u1234');" + code;
}

const TCeilingShape kCeilingShapes[] = {
    // The interpreter's backtrack stack grows with the subject.
    {"BacktrackStackNearTheCeiling", 48,
     [](size_t mib) {
       return Filled(mib - 18, "/(?:a|b)*c/.test('ab'.repeat(4e6) + 'a');");
     }},
    {"BacktrackStackPastTheBudget", 32,
     [](size_t mib) {
       return Filled(mib + 8, "/(?:a|b)*c/.test('ab'.repeat(4e6) + 'a');");
     }},
    // Ropes kept in the tenured heap, then a flatten and a collection with the run at
    // its ceiling: the collector's setup allocates before it is known to collect.
    {"CollectionOverManyRopesAtTheCeiling", 32,
     [](size_t mib) {
       return Filled(mib + 30,
                     "var r = []; for (var i = 0; i < 300000; i++) r.push('ab' + i + kept[i & 7]);"
                     "for (var j = 0; j < 50; j++) { var s = 'q' + j + kept[j & 7]; s < ''; }");
     }},
};

void PrintTo(const TCeilingShape& shape, std::ostream* os) { *os << shape.name; }

class MemoryCeilingDeathTest : public ::testing::TestWithParam<TCeilingShape> {};

TEST_P(MemoryCeilingDeathTest, RunAtTheCeilingEndsAsOutOfMemoryAndTheProcessGoesOn) {
  const TCeilingShape& shape = GetParam();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunAtCeiling(shape.page(shape.budgetMiB), shape.budgetMiB),
              testing::ExitedWithCode(0), "run ended: code 5; next run: alive");
}

INSTANTIATE_TEST_SUITE_P(Shapes, MemoryCeilingDeathTest, ::testing::ValuesIn(kCeilingShapes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
