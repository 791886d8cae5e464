#include "js_heap_walk.h"

#include <gtest/gtest.h>
#include <js/String.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "script_test_util.h"

namespace {

struct Seen {
  std::vector<std::pair<void*, uint32_t>> things;
  std::vector<std::string> strings;  // low bytes of each string thing
  std::vector<bool> stringWasLinear;
  int stopAfter = -1;
};

bool Collect(JSContext* cx, void* thing, uint32_t kind, void* data) {
  auto* seen = static_cast<Seen*>(data);
  seen->things.emplace_back(thing, kind);
  if (kind == kHeapKindString) {
    seen->stringWasLinear.push_back(JS_StringIsLinear(static_cast<JSString*>(thing)));
    std::u16string units;
    EXPECT_TRUE(JsHeapStringUnits(cx, thing, units));
    EXPECT_EQ(units.size(), JsHeapStringLength(thing));
    std::string bytes;
    for (char16_t u : units) bytes += char(u & 0xFF);
    seen->strings.push_back(bytes);
  }
  return seen->stopAfter < 0 || int(seen->things.size()) < seen->stopAfter;
}

class HeapWalkTest : public ::testing::Test {
 protected:
  bool Walk(Seen& seen, const char* kindName = "string") {
    JS::RootedValue start(engine.GetRuntime(), JS::ObjectValue(*ctx->GetGlobalObject()));
    return engine.WalkHeap(ctx, start, kindName, Collect, &seen);
  }
  size_t Count(const Seen& seen, const std::string& text) {
    return std::count(seen.strings.begin(), seen.strings.end(), text);
  }

  TJSEngine engine{32u << 20};
  TJSContext* ctx = engine.CreateContext();
};

TEST_F(HeapWalkTest, GlobalFirstThenStringsAtAnyDepthOnceEach) {
  ASSERT_TRUE(RunPage(ctx,
                      "var n = 'shell' + 'code-' + Date.now();"
                      "var deep = {a: [{b: {c: 'deep-' + n}}]};"
                      "var twice = 'twice-' + n; var again = [twice, {x: twice}];"));
  Seen seen;
  ASSERT_TRUE(Walk(seen));
  ASSERT_FALSE(seen.things.empty());
  EXPECT_EQ(seen.things[0].first, ctx->GetGlobalObject());
  EXPECT_EQ(seen.things[0].second, kHeapKindObject);
  std::string n = EvalString(ctx, "n");
  EXPECT_EQ(Count(seen, "deep-" + n), 1u);
  EXPECT_EQ(Count(seen, "twice-" + n), 1u);
  std::set<void*> unique;
  for (auto& t : seen.things) EXPECT_TRUE(unique.insert(t.first).second);
}

TEST_F(HeapWalkTest, RopesAreReadWithoutBeingFlattened) {
  ASSERT_TRUE(RunPage(ctx,
                      "var left = 'L'.repeat(40) + Date.now();"
                      "var rope = left + 'http://hidden.example/payload.exe' + left;"));
  std::string left = EvalString(ctx, "left");  // reading the rope here would flatten it
  std::string expected = left + "http://hidden.example/payload.exe" + left;
  Seen seen;
  ASSERT_TRUE(Walk(seen));
  auto it = std::find(seen.strings.begin(), seen.strings.end(), expected);
  ASSERT_NE(it, seen.strings.end());
  EXPECT_FALSE(seen.stringWasLinear[it - seen.strings.begin()]);
  // A second walk finds it unchanged (still a rope) and reports the same things again.
  Seen second;
  ASSERT_TRUE(Walk(second));
  EXPECT_EQ(second.things, seen.things);
}

// Reads every string the walk reports, except one read before as a piece of another.
bool ReadUncovered(JSContext* cx, void* thing, uint32_t kind, void* data) {
  if (kind != kHeapKindString || JsHeapStringCovered(thing)) return true;
  std::u16string units;
  EXPECT_TRUE(JsHeapStringUnits(cx, thing, units));
  *static_cast<size_t*>(data) += units.size();
  return true;
}

// A string built by thousands of small appends is a chain of ropes, each holding the
// one before. Its prefixes are pieces of the string read already, so the walk reads
// the chain once: 15,000 units, where reading every prefix would be some 10^8. This
// counts the work rather than timing it, and holds on a machine of any speed.
TEST_F(HeapWalkTest, StringBuiltByAppendsIsReadOnce) {
  auto unitsRead = [&](int appends) {
    TJSContext* page = engine.CreateContext();
    EXPECT_TRUE(RunPage(page, "var s = ''; for (var i = 0; i < " + std::to_string(appends) +
                                  "; i++) s += unescape('%0D');"));
    // The same collected heap for both: a collection drops caches that hold strings.
    JS_GC(engine.GetRuntime());
    JS::RootedValue start(engine.GetRuntime(), JS::ObjectValue(*page->GetGlobalObject()));
    size_t units = 0;
    EXPECT_TRUE(engine.WalkHeap(page, start, "string", ReadUncovered, &units));
    return units;
  };
  const size_t without = unitsRead(0);
  EXPECT_EQ(unitsRead(15000) - without, 15000u);
}

TEST_F(HeapWalkTest, StopsWhenTheCallbackSaysSo) {
  Seen seen;
  seen.stopAfter = 1;
  EXPECT_FALSE(Walk(seen));
  EXPECT_EQ(seen.things.size(), 1u);
}

TEST_F(HeapWalkTest, KindNames) {
  for (const char* name : {"all", "object", "double", "string", "namespace", "qname", "xml"}) {
    Seen seen;
    EXPECT_TRUE(Walk(seen, name)) << name;
    // The name does not filter: objects are reported with a string walk too.
    EXPECT_TRUE(std::any_of(seen.things.begin(), seen.things.end(),
                            [](auto& t) { return t.second == kHeapKindObject; }));
  }
  Seen all;
  EXPECT_TRUE(Walk(all, nullptr));
  for (const char* bad : {"strings", "STRING", "String", ""}) {
    Seen seen;
    EXPECT_FALSE(Walk(seen, bad)) << bad;
    EXPECT_TRUE(seen.things.empty());
  }
}

TEST_F(HeapWalkTest, StartValues) {
  JSContext* cx = engine.GetRuntime();
  for (JS::Value v :
       {JS::Int32Value(3), JS::BooleanValue(true), JS::UndefinedValue(), JS::DoubleValue(1.5)}) {
    JS::RootedValue start(cx, v);
    Seen seen;
    EXPECT_FALSE(engine.WalkHeap(ctx, start, nullptr, Collect, &seen));
    EXPECT_TRUE(seen.things.empty());
  }
  // Null walks every context of the engine.
  TJSContext* other = engine.CreateContext();
  ASSERT_TRUE(RunPage(other, "var elsewhere = 'other-' + Date.now();"));
  JS::RootedValue null(cx, JS::NullValue());
  Seen seen;
  EXPECT_TRUE(engine.WalkHeap(ctx, null, "string", Collect, &seen));
  EXPECT_EQ(Count(seen, EvalString(other, "elsewhere")), 1u);
  // A string start reports the string itself.
  std::string text = EvalString(other, "elsewhere");
  {
    TJSBracket bracket(other);
    JS::RootedValue str(cx);
    ASSERT_TRUE(JsResolveValue(cx, "elsewhere", &str));
    Seen one;
    EXPECT_TRUE(TraceHeap(cx, str, "string", Collect, &one));
    ASSERT_EQ(one.strings.size(), 1u);
    EXPECT_EQ(one.strings[0], text);
  }
}

TEST_F(HeapWalkTest, NullCallbackWalksToTheEnd) {
  JS::RootedValue start(engine.GetRuntime(), JS::ObjectValue(*ctx->GetGlobalObject()));
  EXPECT_TRUE(engine.WalkHeap(ctx, start, nullptr, nullptr, nullptr));
}

// The walk holds at most half its engine's run memory budget, in its own sets and in
// the units of a string read: a page that filled its budget does not grow the process
// by as much again after its run. Past that the walk ends, as a callback that stops it.
struct TWalkBound {
  size_t budgetMiB;
  bool walkedWhole;
};

const TWalkBound kWalkBounds[] = {{24, false}, {96, true}};

// The page's runs get room for a sanitizer's allocator, whose quarantine and shadow the
// resident size (all that holds a run's budget there) counts; the walks are held to the
// row's budget, which they count in their own bytes under any allocator.
#ifdef KESTRELIA_SANITIZED
constexpr size_t kRunRoom = 4;
#else
constexpr size_t kRunRoom = 1;
#endif

struct TStringsRead {
  size_t things = 0;
  size_t read = 0, refused = 0;
};

bool CountReads(JSContext* cx, void* thing, uint32_t kind, void* data) {
  auto* count = static_cast<TStringsRead*>(data);
  ++count->things;
  std::u16string units;
  if (kind == kHeapKindString)
    ++(JsHeapStringUnits(cx, thing, units) ? count->read : count->refused);
  return true;
}

TEST(HeapWalkBound, HoldsAtMostHalfTheRunsMemoryBudget) {
  for (const TWalkBound& c : kWalkBounds) {
    SCOPED_TRACE(c.budgetMiB);
    TJSEngine engine(32u << 20);
    const auto budget = [&](size_t times) {
      engine.SetRunBudget(std::chrono::milliseconds(0), (c.budgetMiB * times) << 20);
    };
    TJSContext* ctx = engine.CreateContext();
    // 450,000 cells: a set of them grows to 8 MiB (24 MiB while it grows).
    budget(kRunRoom);
    ASSERT_TRUE(
        RunPage(ctx, "var kept = []; for (var i = 0; i < 450000; i++) kept.push('k' + i);"));
    budget(1);
    JS::RootedValue everything(engine.GetRuntime(), JS::NullValue());
    TStringsRead count;
    EXPECT_EQ(engine.WalkHeap(ctx, everything, nullptr, CountReads, &count), c.walkedWhole);
    EXPECT_EQ(count.things > 450000, c.walkedWhole);
    // 4 million units, 8 MiB read (16 MiB in the reader's buffer as it grows): past
    // half of 24 MiB, within half of 96 MiB.
    budget(kRunRoom);
    ASSERT_TRUE(RunPage(ctx, "kept = 'x\\u1234'.repeat(2000000);"));
    budget(1);
    TStringsRead string;
    EXPECT_EQ(engine.WalkHeap(ctx, everything, nullptr, CountReads, &string), c.walkedWhole);
    EXPECT_EQ(string.refused, c.walkedWhole ? 0u : 1u);
  }
}

}  // namespace
