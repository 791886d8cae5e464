#include "engine_internals.h"

#include <js/Array.h>
#include <js/CompileOptions.h>
#include <js/Initialization.h>
#include <js/Object.h>
#include <js/Transcoding.h>
#include <js/experimental/JSStencil.h>
#include <js/shadow/Object.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

#include "beautifier_cache.h"
#include "beautifier_script_options.h"
#include "js_engine.h"
#include "selfhosted_build_id.h"

// Written at build time (selfhosted_cache/make_selfhosted_cache.cpp).
extern const char SelfHostedCacheIdentity[];
extern const unsigned char SelfHostedCacheData[];
extern const size_t SelfHostedCacheSize;

#define KESTRELIA_STRING_OF(x) #x
#define KESTRELIA_STRING(x) KESTRELIA_STRING_OF(x)

namespace {

// ---------------------------------------------------------------------------
// Switches

constexpr int kInternals = 3;
constexpr const char* kSwitchNames[kInternals] = {"dense-elements", "selfhosted-cache",
                                                  "beautifier-cache"};

// What KESTRELIA_ENGINE_FALLBACK asks for, read once: bit i forces internal i. What it
// held and was not understood is said once on standard error, so that a mistyped
// name does not pass for a fallback in force.
unsigned EnvironmentFallbacks() {
  static const unsigned forced = [] {
    const char* value = std::getenv("KESTRELIA_ENGINE_FALLBACK");
    std::string unknown;
    const unsigned bits = ParseEngineFallbacks(value ? value : "", &unknown);
    if (!unknown.empty())
      std::fprintf(stderr,
                   "KESTRELIA_ENGINE_FALLBACK: not understood, ignored: %s (known: all, "
                   "dense-elements, selfhosted-cache, beautifier-cache)\n",
                   unknown.c_str());
    return bits;
  }();
  return forced;
}

// Per internal: 0 follows the environment, 1 forced, 2 not forced (ForceEngineFallback).
std::atomic<int> switches[kInternals];

// ---------------------------------------------------------------------------
// Cache keys

// Use counts per internal (the dense elements keep none).
std::atomic<uint64_t> taken[kInternals];
std::atomic<uint64_t> refused[kInternals];

void CountUse(TEngineInternal cache, bool wasTaken) { (wasTaken ? taken : refused)[int(cache)]++; }

// Whether an encoding made at build time may be offered to the engine. It is keyed by
// the GNU build id of the libmozjs binary that made it (selfhosted_build_id.h), the same
// id the engine stamps on what it encodes (KestreliaBuildIdOp) and checks when it
// decodes. Assumed: the build id note names the library's code, so that the binary this
// process loaded encodes and decodes as the one that made the cache did; the engine
// itself only promises to refuse an encoding whose stamped id differs from the one the
// process hands it, and the one we hand it is ours. A library without a note gives an
// empty identity and no cache was made for it. A forced fallback compares as a
// mismatched id, down the very path a library upgraded after the build takes.
bool CacheKeyMatches(TEngineInternal cache, const char* builtIdentity) {
  static const std::string identity = MozjsLibraryIdentity();
  if (!kEngineInternalsPinned || EngineFallbackForced(cache)) return false;
  return builtIdentity[0] != '\0' && identity == builtIdentity;
}

// ---------------------------------------------------------------------------
// Dense elements
//
// What the engine's public headers promise: JS::shadow::Object, the first words of
// every native object (its shape, its slots, then a word the engine's inline functions
// such as JS::GetReservedSlot step over). What is assumed, as the engine 102.15 keeps
// a plain array (js::ArrayObject, a native object):
//   1. the third word (_1) points at the array's first element, a JS::Value;
//   2. right before that element lies the elements header, four 32-bit words: flags,
//      initialized length, capacity, length (js::ObjectElements);
//   3. a small array keeps its header and elements in the object itself, right after
//      those three words; a large one keeps them apart;
//   4. the `initialized` entries are the array's elements in order, a hole being the
//      magic value JS_ELEMENTS_HOLE.
// The run-time check makes arrays of known content and reads them back, every read
// first shown to be inside memory the process can read (ProbeRead), before any entry
// of a page's array is read in place.

// Offsets from the elements pointer to the header, in 32-bit words.
constexpr int kHeaderWords = 4;
constexpr int kHeaderInitialized = 1;
constexpr int kHeaderCapacity = 2;
constexpr int kHeaderLength = 3;
static_assert(kHeaderWords * sizeof(uint32_t) == 2 * sizeof(JS::Value));
static_assert(sizeof(JS::Value) == sizeof(uint64_t));

std::atomic<TDenseLayout> denseLayout{TDenseLayout::kUnknown};
// The class of plain arrays, taken from one the check made.
std::atomic<const JSClass*> arrayClass{nullptr};

// Copies size bytes from address through the kernel, which answers EFAULT where a plain
// read of memory the process cannot read would fault; false then, or where the kernel
// does not offer the call (a sandbox), which keeps the check from trusting anything.
bool ProbeRead(const void* address, void* out, size_t size) {
  iovec local{out, size};
  iovec remote{const_cast<void*>(address), size};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == ssize_t(size);
}

// Assumption 1. The word is inside the object's public header, which every native
// object has (the caller has checked the class: plain arrays are native).
const JS::Value* ElementsPointer(JSObject* array) {
  return static_cast<const JS::Value*>(reinterpret_cast<const JS::shadow::Object*>(array)->_1);
}

// Assumption 3: where a small array's elements start, inside the object itself.
const JS::Value* InlineElements(JSObject* array) {
  const auto* object = reinterpret_cast<const JS::shadow::Object*>(array);
  return object->fixedSlots() + 2;
}

bool Aligned(const JS::Value* values) {
  return values && reinterpret_cast<uintptr_t>(values) % alignof(JS::Value) == 0;
}

// One array of known content read back the careful way: the pointer where assumption 3
// puts it (an address compare, nothing read), then the header and the entries through
// ProbeRead only, each compared with what was made.
bool ReadsBack(JS::HandleObject array, const JS::RootedValueVector& made, uint32_t length,
               bool small) {
  const JS::Value* values = ElementsPointer(array);
  if (!Aligned(values) || (values == InlineElements(array)) != small) return false;
  uint32_t header[kHeaderWords];
  if (!ProbeRead(reinterpret_cast<const uint32_t*>(values) - kHeaderWords, header, sizeof header))
    return false;
  const uint32_t count = uint32_t(made.length());
  if (header[kHeaderInitialized] != count || header[kHeaderLength] != length ||
      header[kHeaderCapacity] < count ||
      (small && header[kHeaderCapacity] > JS::shadow::Object::MAX_FIXED_SLOTS))
    return false;
  for (uint32_t i = 0; i < count; i++) {
    JS::Value entry;
    if (!ProbeRead(values + i, &entry, sizeof entry) || entry != made[i]) return false;
  }
  return true;
}

// Arrays of known content: a small one (entries in the object) and a large one
// (entries apart), each with a length past its entries. Runs no page code: the arrays
// are made and lengthened by the engine's own operations, never through a property
// lookup a page could have changed.
TDenseLayout CheckDenseLayout(JSContext* cx) {
  if (!kEngineInternalsPinned) return TDenseLayout::kFails;
  // The library this process loaded must be of the version pinned at build time too
  // (a library upgraded without a rebuild).
  constexpr char kPinnedLibrary[] = "JavaScript-C" KESTRELIA_STRING(
      MOZJS_MAJOR_VERSION) "." KESTRELIA_STRING(MOZJS_MINOR_VERSION) ".";
  if (std::strncmp(JS_GetImplementationVersion(), kPinnedLibrary, sizeof kPinnedLibrary - 1) != 0)
    return TDenseLayout::kFails;
  JS::RootedObject a(cx, JS_NewPlainObject(cx));
  JS::RootedObject b(cx, JS_NewPlainObject(cx));
  if (!a || !b) return TDenseLayout::kUnknown;
  for (uint32_t count : {3u, 40u}) {
    JS::RootedValueVector made(cx);
    for (uint32_t i = 0; i < count; i++)
      if (!made.append(i % 3 == 1 ? JS::Int32Value(int32_t(i)) : JS::ObjectValue(i % 3 ? *b : *a)))
        return TDenseLayout::kUnknown;
    JS::RootedObject array(cx, JS::NewArrayObject(cx, made));
    if (!array || !JS::SetArrayLength(cx, array, count + 5)) return TDenseLayout::kUnknown;
    bool isArray = false;
    if (!JS::IsArrayObject(cx, array, &isArray) || !isArray) return TDenseLayout::kFails;
    arrayClass = JS::GetClass(array);
    if (!ReadsBack(array, made, count + 5, count < 10)) return TDenseLayout::kFails;
  }
  return TDenseLayout::kHolds;
}

// ---------------------------------------------------------------------------
// Self-hosted code

// Encoded by the process's first runtime that parsed, for its later ones (each worker
// thread has its own runtime). The engine's own encoding in this very process: no key.
std::mutex selfHostedMutex;
std::string selfHostedEncoded;

bool KeepSelfHostedCode(JSContext*, JS::SelfHostedCache cache) {
  selfHostedEncoded.assign(reinterpret_cast<const char*>(cache.data()), cache.size());
  return true;
}

}  // namespace

unsigned ParseEngineFallbacks(std::string_view list, std::string* unknown) {
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  unsigned bits = 0;
  for (;;) {
    const size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && isBlank(item.front())) item.remove_prefix(1);
    while (!item.empty() && isBlank(item.back())) item.remove_suffix(1);
    std::string name(item.size(), '\0');
    std::transform(item.begin(), item.end(), name.begin(), lower);
    bool known = name.empty();
    for (int i = 0; i < kInternals; ++i) {
      if (name == kSwitchNames[i] || name == "all") {
        bits |= 1u << i;
        known = true;
      }
    }
    if (!known && unknown) {
      if (!unknown->empty()) *unknown += ", ";
      *unknown += "\"" + std::string(item) + "\"";
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return bits;
}

void ForceEngineFallback(TEngineInternal which, bool force) {
  switches[int(which)] = force ? 1 : 2;
}

bool EngineFallbackForced(TEngineInternal which) {
  const int set = switches[int(which)];
  return set == 0 ? (EnvironmentFallbacks() >> int(which)) & 1 : set == 1;
}

TCacheUse EngineCacheUse(TEngineInternal cache) {
  return {taken[int(cache)].load(), refused[int(cache)].load()};
}

TDenseLayout DenseLayoutState() { return denseLayout; }

bool ReadDenseElements(JSContext* cx, JSObject* array, TDenseElements* out) {
  if (EngineFallbackForced(TEngineInternal::kDenseElements)) return false;
  if (denseLayout == TDenseLayout::kUnknown) {
    // A check that could not make its arrays (the run's memory budget) is tried again
    // by a later search.
    const TDenseLayout layout = CheckDenseLayout(cx);
    if (layout == TDenseLayout::kUnknown) JS_ClearPendingException(cx);
    denseLayout = layout;
  }
  // Past the check, every plain array of the process is kept alike: its header is read
  // in place, and taken only where it makes sense.
  if (denseLayout != TDenseLayout::kHolds || JS::GetClass(array) != arrayClass) return false;
  const JS::Value* values = ElementsPointer(array);
  if (!Aligned(values)) return false;
  const auto* header = reinterpret_cast<const uint32_t*>(values) - kHeaderWords;
  out->values = values;
  out->initialized = header[kHeaderInitialized];
  out->length = header[kHeaderLength];
  return out->initialized <= out->length && out->initialized <= header[kHeaderCapacity];
}

bool InitSelfHosted(JSContext* cx, bool useCache) {
  if (!useCache) return JS::InitSelfHostedCode(cx);
  if (SelfHostedCacheSize > 0 &&
      CacheKeyMatches(TEngineInternal::kSelfHostedCache, SelfHostedCacheIdentity)) {
    const bool ok =
        JS::InitSelfHostedCode(cx, JS::SelfHostedCache(SelfHostedCacheData, SelfHostedCacheSize));
    CountUse(TEngineInternal::kSelfHostedCache, ok);
    return ok;
  }
  CountUse(TEngineInternal::kSelfHostedCache, false);
  std::lock_guard<std::mutex> lock(selfHostedMutex);
  if (selfHostedEncoded.empty()) return JS::InitSelfHostedCode(cx, nullptr, KeepSelfHostedCode);
  return JS::InitSelfHostedCode(
      cx, JS::SelfHostedCache(reinterpret_cast<const uint8_t*>(selfHostedEncoded.data()),
                              selfHostedEncoded.size()));
}

namespace {

// The script of the named file decoded from the build's encoding, when the file holds
// the very text that was encoded and this process runs the library that encoded it;
// else null, and the file is compiled. Decoding takes a few milliseconds where
// compiling the beautifiers, every function in full, takes tens.
std::unique_ptr<TJSScript> DecodeBeautifier(TJSContext* ctx, const char* name) {
  const bool cacheFits =
      BeautifierCacheCount > 0 &&
      CacheKeyMatches(TEngineInternal::kBeautifierCache, BeautifierCacheIdentity);
  if (!cacheFits) return nullptr;
  const TEncodedScript* entry = nullptr;
  for (size_t i = 0; i < BeautifierCacheCount; ++i)
    if (std::strcmp(BeautifierCache[i].name, name) == 0) entry = &BeautifierCache[i];
  if (!entry) return nullptr;
  std::ifstream in(name, std::ios::binary | std::ios::ate);
  if (!in || in.tellg() != std::streamoff(entry->sourceSize)) return nullptr;
  std::string text(entry->sourceSize, '\0');
  in.seekg(0);
  if (!in.read(text.data(), std::streamsize(text.size())) ||
      std::memcmp(text.data(), entry->source, entry->sourceSize) != 0)
    return nullptr;
  JSContext* cx = ctx->GetJSContext();
  JS::CompileOptions options(cx);
  SetBeautifierScriptOptions(options, name);
  JS::DecodeOptions decodeOptions(options);
  RefPtr<JS::Stencil> stencil;
  const JS::TranscodeRange range(entry->encoded, entry->encodedSize);
  if (JS::DecodeStencil(cx, decodeOptions, range, getter_AddRefs(stencil)) !=
          JS::TranscodeResult::Ok ||
      !stencil) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  JS::InstantiateOptions instantiateOptions(options);
  JS::RootedScript script(cx, JS::InstantiateGlobalStencil(cx, instantiateOptions, stencil));
  if (!script) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  return std::make_unique<TJSScript>(ctx, name, script);
}

}  // namespace

std::unique_ptr<TJSScript> DecodedBeautifier(TJSContext* ctx, const char* name) {
  std::unique_ptr<TJSScript> script = DecodeBeautifier(ctx, name);
  CountUse(TEngineInternal::kBeautifierCache, script != nullptr);
  return script;
}
