// The engine's places whose failed allocations end only the script (safe_sites.h):
// learnt once per process by making the kinds of contents whose refusal the engine
// reports as out of memory, less every place that also serves its regular expressions
// or its collector.
#include "safe_sites.h"

#include <dlfcn.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Array.h>
#include <js/GCAPI.h>
#include <js/GlobalObject.h>
#include <js/RegExp.h>
#include <js/RegExpFlags.h>
#include <js/SourceText.h>
#include <jsapi.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "run_memory.h"

namespace {

// Fixed tables, written by the one learning thread and read by any: the program's
// malloc asks Known before it refuses a block, at any time, on any thread.
struct TSiteTable {
  static constexpr size_t kMax = 512;
  std::atomic<const void*> sites[kMax];
  std::atomic<size_t> count{0};

  bool Holds(const void* site) const {
    size_t n = count.load(std::memory_order_acquire);
    for (size_t i = 0; i < n; i++)
      if (sites[i].load(std::memory_order_relaxed) == site) return true;
    return false;
  }
  // Only ever called by one thread at a time (the learning one).
  void Add(const void* site) {
    if (Holds(site)) return;
    size_t n = count.load(std::memory_order_relaxed);
    if (n == kMax) return;
    sites[n].store(site, std::memory_order_relaxed);
    count.store(n + 1, std::memory_order_release);
  }
};

TSiteTable candidates;
TSiteTable excluded;
TSiteTable known;
// Set when a table overflowed during the learning: then nothing is known safe.
std::atomic<bool> overflowed{false};

enum TMode { kNotLearning, kCandidates, kExcluding };
__attribute__((tls_model("initial-exec"))) constinit thread_local TMode mode = kNotLearning;

void LearnIn(TMode learning, void (*work)(void*), void* data) {
  TMode before = mode;
  mode = learning;
  work(data);
  mode = before;
}

// The candidates never excluded, inside the engine's own library (a place of another
// library, ICU's allocator say, serves callers the learning never saw).
void Settle() {
  if (overflowed.load() || candidates.count.load() == TSiteTable::kMax ||
      excluded.count.load() == TSiteTable::kMax)
    return;
  Dl_info engine{};
  if (!dladdr(reinterpret_cast<const void*>(&JS_NewContext), &engine) || !engine.dli_fbase) return;
  for (size_t i = 0; i < candidates.count.load(); i++) {
    const void* site = candidates.sites[i].load();
    Dl_info where{};
    if (excluded.Holds(site) || !dladdr(site, &where) || where.dli_fbase != engine.dli_fbase)
      continue;
    known.Add(site);
  }
}

const JSClass kLearningGlobalClass = {"LearningGlobal",           JSCLASS_GLOBAL_FLAGS,
                                      &JS::DefaultGlobalClassOps, JS_NULL_CLASS_SPEC,
                                      JS_NULL_CLASS_EXT,          JS_NULL_OBJECT_OPS};

bool Evaluate(JSContext* cx, const char* code, JS::MutableHandleValue result) {
  JS::CompileOptions options(cx);
  options.setFileAndLine("learning", 1);
  JS::SourceText<mozilla::Utf8Unit> source;
  if (!source.init(cx, code, std::strlen(code), JS::SourceOwnership::Borrowed)) return false;
  return JS::Evaluate(cx, options, source, result);
}

// Contents whose failed allocation the engine reports as the script's out of memory,
// each made from operands of 128 Ki units (one-byte L, two-byte T) made beforehand.
// Every function is called once in the learning.
const char kContentMakers[] = R"(
var L = 'a'.repeat(1 << 17), T = '\u1234'.repeat(1 << 17), B = new Uint8Array(1 << 17);
var D = ['\u1234b', 'ab', 'a\u1234'];
for (var i = 0; i < 17; i++) D = D.map(d => d + d);
var E = [L + L, T + T, L + T];
[
  () => D[0].indexOf('z'), () => D[1].indexOf('z'), () => D[2].indexOf('z'),
  () => E[0].indexOf('z'), () => E[1].indexOf('z'), () => E[2].indexOf('z'),
  () => escape(T + T + T + T) + escape(L + L + L + L), () => escape(D[2] + D[2]),
  () => (L + L).indexOf('z'), () => (T + T).indexOf('z'), () => (L + T).indexOf('z'),
  () => L.repeat(3), () => T.repeat(3), () => L.padEnd(3 << 17, 'xy'),
  () => T.padStart(3 << 17, '\u1235'), () => L.concat(T, L), () => [L, T, L].join(''),
  () => [L, L].join(','), () => escape(T), () => escape(L), () => unescape(escape(T)),
  () => encodeURIComponent(L + T), () => encodeURI(T), () => decodeURIComponent(encodeURI(T)),
  () => L.toUpperCase(), () => T.toLowerCase(), () => '\u00df'.repeat(1 << 17).toUpperCase(),
  () => L.toLocaleUpperCase('tr'), () => T.normalize('NFD'),
  () => (L + 'b').replace(/b/g, T), () => (T + 'b').replace(/b/, L), () => L.replace('a', T),
  () => JSON.stringify([L, T]),
  () => JSON.parse(JSON.stringify(T + L)), () => `${L}${T}${L}`.indexOf('z'),
  () => new Intl.ListFormat('en').format([L, T, L]), () => T.localeCompare(L),
  () => new ArrayBuffer(1 << 18), () => new Uint8Array(1 << 18), () => new Float64Array(1 << 16),
  () => B.slice(1), () => B.buffer.slice(1), () => new Uint8Array(B), () => new Int32Array(B),
];
)";

// The regular expressions the learning compiles and runs (each kind of pattern that
// has places of its own: long text, many alternatives, classes, case folding,
// Unicode, groups, look-around, back references), and a subject whose match grows the
// interpreter's backtrack stack.
struct TPattern {
  std::u16string source;
  JS::RegExpFlags flags;
};

constexpr size_t kDeepPatterns = 2;

std::vector<TPattern> Patterns() {
  std::u16string alternatives = u"(";
  for (int i = 0; i < 500; i++) alternatives += u"ab|";
  alternatives += u"c)*d";
  return {
      {std::u16string(5000, u'a'), JS::RegExpFlag::NoFlags},
      {alternatives, JS::RegExpFlag::Global},
      {u"(?:ab|cd|[e-g]x|\\d+|\\s\\w\\W.)*?(z)\\1$", JS::RegExpFlag::Multiline},
      {u"[\\u0100-\\u017f]+\\p{L}(?<n>\\u{1F600})\\k<n>[^a-z]",
       JS::RegExpFlag::IgnoreCase | JS::RegExpFlag::Unicode},
      {u"(?<=a|bc)b(?!c)(?=d)x{2,5}y+?[\\s\\S]", JS::RegExpFlag::Sticky | JS::RegExpFlag::DotAll},
      {u"(a*)*b|(?:[\\u00e0-\\u00ff]|\\u0130)+\\b", JS::RegExpFlag::IgnoreCase},
      // Sticky: one match from the start, not one from every position.
      {u"(?:a|b)*c", JS::RegExpFlag::Sticky},
      {u"(?:a|b|\\u1234)*c",
       JS::RegExpFlag::Sticky | JS::RegExpFlag::IgnoreCase | JS::RegExpFlag::Unicode},
  };
}

struct TLearning {
  JSContext* cx;
  JS::RootedObjectVector* made;
  JS::HandleObject makers;
  std::u16string subject;
};

void MakeContents(void* data) {
  auto* l = static_cast<TLearning*>(data);
  JSContext* cx = l->cx;
  uint32_t length = 0;
  if (!JS::GetArrayLength(cx, l->makers, &length)) return JS_ClearPendingException(cx);
  JS::RootedValue maker(cx), result(cx);
  for (uint32_t i = 0; i < length; i++) {
    if (!JS_GetElement(cx, l->makers, i, &maker) ||
        !JS_CallFunctionValue(cx, nullptr, maker, JS::HandleValueArray::empty(), &result))
      JS_ClearPendingException(cx);
  }
}

void RunPatternsAndCollect(void* data) {
  auto* l = static_cast<TLearning*>(data);
  JSContext* cx = l->cx;
  JS::RootedObject re(cx);
  JS::RootedValue result(cx);
  // An input short enough to live inside its string cell (nothing but the compile and
  // the match takes a block); the patterns that backtrack deep, the last ones, also run
  // on a long one.
  for (size_t i = 0; i < l->made->length(); i++) {
    re = (*l->made)[i];
    const bool deep = i + kDeepPatterns >= l->made->length();
    for (const std::u16string& input : {std::u16string(u"x"), l->subject}) {
      size_t index = 0;
      if (!deep && input.size() > 1) continue;
      if (!JS::ExecuteRegExpNoStatics(cx, re, input.data(), input.size(), &index, true, &result))
        JS_ClearPendingException(cx);
    }
  }
  JS::PrepareForFullGC(cx);
  JS::NonIncrementalGC(cx, JS::GCOptions::Shrink, JS::GCReason::API);
  JS_GC(cx);
}

void Learn(JSContext* cx) {
  JS::RealmOptions options;
  JS::RootedObject global(cx, JS_NewGlobalObject(cx, &kLearningGlobalClass, nullptr,
                                                 JS::FireOnNewGlobalHook, options));
  if (!global) return;
  JSAutoRealm inRealm(cx, global);
  if (!JS::InitRealmStandardClasses(cx)) return JS_ClearPendingException(cx);
  JS::RootedValue makers(cx);
  if (!Evaluate(cx, kContentMakers, &makers) || !makers.isObject())
    return JS_ClearPendingException(cx);
  JS::RootedObject makerList(cx, &makers.toObject());
  // The ropes made beforehand are flattened from the tenured heap, where the engine
  // takes their contents elsewhere than in the nursery.
  JS_GC(cx);
  JS::RootedObjectVector made(cx);
  for (const TPattern& pattern : Patterns()) {
    JSObject* re =
        JS::NewUCRegExpObject(cx, pattern.source.data(), pattern.source.size(), pattern.flags);
    if (!re || !made.append(re)) return JS_ClearPendingException(cx);
  }
  std::u16string subject;
  for (int i = 0; i < (1 << 12); i++) subject += u"ab";
  subject += u"a";
  TLearning learning{cx, &made, makerList, std::move(subject)};
  safe_sites::LearnCandidates(MakeContents, &learning);
  safe_sites::LearnExcluded(RunPatternsAndCollect, &learning);
  Settle();
}

}  // namespace

namespace safe_sites {

void Note(const void* site, size_t bytes, bool collecting) {
  if (mode == kNotLearning) return;
  TSiteTable& table = mode == kExcluding ? excluded : candidates;
  if (mode == kCandidates && (bytes < kLearntBytes || collecting)) return;
  if (table.count.load(std::memory_order_relaxed) == TSiteTable::kMax) {
    overflowed.store(true, std::memory_order_relaxed);
    return;
  }
  table.Add(site);
}

bool Known(const void* site) { return site && known.Holds(site); }

bool Excluded(const void* site) { return site && excluded.Holds(site); }

size_t KnownCount() { return known.count.load(); }
size_t ExcludedCount() { return excluded.count.load(); }

void LearnCandidates(void (*work)(void*), void* data) { LearnIn(kCandidates, work, data); }
void LearnExcluded(void (*work)(void*), void* data) { LearnIn(kExcluding, work, data); }

void LearnKnownForTesting(void (*work)(void*), void* data) {
  size_t before = candidates.count.load();
  LearnCandidates(work, data);
  for (size_t i = before; i < candidates.count.load(); i++) known.Add(candidates.sites[i].load());
}

void LearnEngineSites(JSContext* cx) {
  if (!run_memory::Counting()) return;  // nothing is refused under a sanitizer
  static std::once_flag learned;
  std::call_once(learned, [cx] { Learn(cx); });
}

}  // namespace safe_sites
