// What the library relies on beyond the engine's public API: each reliance is taken on
// the engine it was checked on, read back right, and not taken where it does not hold
// or where its fallback is forced.
#include "engine_internals.h"

#include <gtest/gtest.h>
#include <js/Array.h>
#include <js/GCAPI.h>
#include <js/PropertyAndElement.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "script_test_util.h"

namespace fs = std::filesystem;

namespace {

// Forces one fallback for the life of the object.
class ForcedFallback {
 public:
  ForcedFallback(TEngineInternal which, bool force) : which(which) {
    ForceEngineFallback(which, force);
  }
  ~ForcedFallback() { ForceEngineFallback(which, false); }

 private:
  TEngineInternal which;
};

// ---- Dense elements ----

// Arrays a page can make, and whether their entries are read in place. Read in place,
// each entry before `initialized` that is not a hole must be the array's own element
// there, and the length its length; after a shrinking collection, which moves them,
// too.
struct DenseCase {
  const char* name;
  const char* array;  // an expression
  bool inPlace;
};

void PrintTo(const DenseCase& c, std::ostream* os) { *os << c.name; }

const DenseCase kDenseCases[] = {
    {"empty", "[]", true},
    {"small", "[1, 'two', {}, 4.5, null]", true},
    {"holes", "[1, , 3, , ]", true},
    {"length_past_its_entries", "new Array(50)", true},
    {"long", "Array.from({length: 500}, function (v, i) { return 'v' + i; })", true},
    {"shifted",
     "(function () { var a = Array.from({length: 40}, function (v, i) { return i; });"
     " a.shift(); a.shift(); return a; })()",
     true},
    {"spliced_and_reversed",
     "(function () { var a = [1, 2, 3, 4, 5, 6, 7]; a.splice(1, 3); return a.reverse(); })()",
     true},
    {"frozen", "Object.freeze([1, 2, 3])", true},
    {"length_not_writable",
     "(function () { var a = [1, 2]; Object.defineProperty(a, 'length', {writable: false});"
     " return a; })()",
     true},
    {"sparse", "(function () { var a = [1, 2]; a[1000000] = 3; return a; })()", true},
    {"element_getter",
     "(function () { var a = [1, 2, 3]; Object.defineProperty(a, 1, {get: function () {"
     " return 9; }}); return a; })()",
     true},
    {"subclass", "(function () { class A extends Array {} return A.of(1, 2, 3); })()", true},
    {"array_like", "({length: 2, 0: 1, 1: 2})", false},
    {"proxy_of_an_array", "new Proxy([1, 2], {})", false},
    {"typed_array", "new Int32Array(4)", false},
    {"arguments", "(function () { return arguments; })(1, 2)", false},
};

class DenseElementsTest : public ScriptContextTest,
                          public ::testing::WithParamInterface<DenseCase> {
 protected:
  // Reads subject in place; where it is read, checks every entry before `initialized`
  // against the array's own properties.
  void ReadAndCheck(JSContext* cx, JS::HandleObject subject, bool expected) {
    TDenseElements dense;
    ASSERT_EQ(ReadDenseElements(cx, subject, &dense), expected);
    if (!expected) return;
    uint32_t length = 0;
    ASSERT_TRUE(JS::GetArrayLength(cx, subject, &length));
    EXPECT_EQ(dense.length, length);
    ASSERT_LE(dense.initialized, length);
    // Copied first: the reads below may allocate.
    std::vector<JS::Value> entries(dense.values, dense.values + dense.initialized);
    for (uint32_t i = 0; i < entries.size(); i++) {
      JS::RootedId id(cx, JS::PropertyKey::Int(int32_t(i)));
      JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
      ASSERT_TRUE(JS_GetOwnPropertyDescriptorById(cx, subject, id, &desc));
      if (desc.isNothing()) {
        EXPECT_TRUE(entries[i].isMagic()) << "entry " << i;
        continue;
      }
      // A hole may stand for an element kept apart (an accessor, say): only what is not
      // a hole is taken as the element.
      if (entries[i].isMagic()) continue;
      ASSERT_TRUE(desc.isSome() && desc->isDataDescriptor()) << "entry " << i;
      EXPECT_EQ(entries[i], desc->value()) << "entry " << i;
    }
  }

  void Check(bool expected) {
    ASSERT_TRUE(RunPage(ctx, std::string("var subject = ") + GetParam().array + ";"))
        << ctx->lastError;
    TJSBracket bracket(ctx);
    ASSERT_TRUE(bracket.ok());
    JSContext* cx = bracket.cx();
    JS::RootedValue v(cx);
    ASSERT_TRUE(JsResolveValue(cx, "subject", &v));
    ASSERT_TRUE(v.isObject());
    JS::RootedObject subject(cx, &v.toObject());
    ReadAndCheck(cx, subject, expected);
    JS::PrepareForFullGC(cx);
    JS::NonIncrementalGC(cx, JS::GCOptions::Shrink, JS::GCReason::API);
    ReadAndCheck(cx, subject, expected);
  }
};

TEST_P(DenseElementsTest, ReadInPlaceAsTheArrayHoldsThem) {
  ForcedFallback released(TEngineInternal::kDenseElements, false);
  Check(GetParam().inPlace);
  // The engine the reading was checked on: the check holds there.
  EXPECT_TRUE(kEngineInternalsPinned);
  EXPECT_EQ(DenseLayoutState(), TDenseLayout::kHolds);
}

TEST_P(DenseElementsTest, NothingIsReadInPlaceWithTheFallbackForced) {
  ForcedFallback forced(TEngineInternal::kDenseElements, true);
  Check(false);
}

INSTANTIATE_TEST_SUITE_P(Arrays, DenseElementsTest, ::testing::ValuesIn(kDenseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Encoded caches ----

TCacheUse UseSince(TEngineInternal cache, TCacheUse before) {
  const TCacheUse now = EngineCacheUse(cache);
  return {now.taken - before.taken, now.refused - before.refused};
}

// The self-hosted code is readied once per thread's runtime: an engine on a new thread
// readies it afresh. Code that runs on it (map and padStart are self-hosted) answers
// alike whichever way it was readied.
TEST(EngineCaches, SelfHostedCodeIsDecodedOnlyWhenItsKeyMatches) {
  const struct {
    const char* name;
    bool forced;  // compares as another library's build id
    uint64_t taken, refused;
  } cases[] = {{"this library", false, 1, 0}, {"another library", true, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ForcedFallback fallback(TEngineInternal::kSelfHostedCache, c.forced);
    const TCacheUse before = EngineCacheUse(TEngineInternal::kSelfHostedCache);
    std::string answer;
    std::thread([&answer] {
      TJSEngine engine{32u << 20};
      answer = EvalString(engine.CreateContext(),
                          "[1, 2, 3].map(function (x) { return x * 2; }).join() +"
                          " 'abc'.padStart(5, '-')");
    }).join();
    EXPECT_EQ(answer, "2,4,6--abc");
    const TCacheUse use = UseSince(TEngineInternal::kSelfHostedCache, before);
    EXPECT_EQ(use.taken, c.taken);
    EXPECT_EQ(use.refused, c.refused);
  }
}

// The beautifiers beside the program are decoded from their build-time encoding; a file
// of other content (one byte more), or the fallback forced, has them compiled. Either
// way they format alike.
TEST(EngineCaches, BeautifiersAreDecodedOnlyForTheFilesEncoded) {
  const fs::path program = fs::current_path();  // tests run beside the program
  ASSERT_TRUE(fs::exists(program / "beautify.js"));
  const fs::path other =
      fs::temp_directory_path() / ("kestrelia-internals-" + std::to_string(getpid()));
  fs::remove_all(other);
  fs::create_directories(other);
  for (const char* name : {"beautify.js", "beautify-html.js"}) {
    std::ifstream in(program / name, std::ios::binary);
    std::ofstream(other / name, std::ios::binary) << in.rdbuf() << "\n";
  }
  const struct {
    const char* name;
    fs::path dir;
    bool forced;
    uint64_t taken, refused;
  } cases[] = {
      {"the program's files", program, false, 2, 0},
      {"files of other content", other, false, 0, 2},
      {"fallback forced", program, true, 0, 2},
  };
  std::string first;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ForcedFallback fallback(TEngineInternal::kBeautifierCache, c.forced);
    fs::current_path(c.dir);
    const TCacheUse before = EngineCacheUse(TEngineInternal::kBeautifierCache);
    std::string text = "var a=1;if(a){document.write('<p>'+a+'</p>')}";
    {
      TJSEngine engine{32u << 20};
      EXPECT_EQ(engine.FormatCode(text), kFormatDone);
    }
    fs::current_path(program);
    if (first.empty()) first = text;
    EXPECT_EQ(text, first);
    const TCacheUse use = UseSince(TEngineInternal::kBeautifierCache, before);
    EXPECT_EQ(use.taken, c.taken);
    EXPECT_EQ(use.refused, c.refused);
  }
  EXPECT_NE(first.find("\r\n"), std::string::npos);
  fs::remove_all(other);
}

}  // namespace

namespace {

// The value of KESTRELIA_ENGINE_FALLBACK: the documented names in any case, blanks
// around them allowed; the rest is named back, so that the program can say it on
// standard error.
TEST(EngineFallbackSwitch, ReadsTheDocumentedNamesAndNamesTheRest) {
  constexpr unsigned kDense = 1u << int(TEngineInternal::kDenseElements);
  constexpr unsigned kSelfHosted = 1u << int(TEngineInternal::kSelfHostedCache);
  constexpr unsigned kBeautifier = 1u << int(TEngineInternal::kBeautifierCache);
  const struct {
    const char* value;
    unsigned bits;
    const char* unknown;
  } cases[] = {
      {"", 0, ""},
      {"all", kDense | kSelfHosted | kBeautifier, ""},
      {"ALL", kDense | kSelfHosted | kBeautifier, ""},
      {"dense-elements", kDense, ""},
      {"Dense-Elements,SELFHOSTED-CACHE", kDense | kSelfHosted, ""},
      {"dense-elements, beautifier-cache", kDense | kBeautifier, ""},
      {" selfhosted-cache ,\tbeautifier-cache ", kSelfHosted | kBeautifier, ""},
      {"dense-elements,,", kDense, ""},
      {"selfhosted", 0, "\"selfhosted\""},
      {"dense-elements, selfhosted, beautifier", kDense, "\"selfhosted\", \"beautifier\""},
      {"dense-elements beautifier-cache", 0, "\"dense-elements beautifier-cache\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::string unknown;
    EXPECT_EQ(ParseEngineFallbacks(c.value, &unknown), c.bits);
    EXPECT_EQ(unknown, c.unknown);
  }
}

}  // namespace
