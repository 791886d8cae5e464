// What this library relies on in SpiderMonkey beyond what the engine's public API
// promises, all in one place:
//   - the dense elements of a plain array, read in place (the registry index);
//   - the self-hosted code, decoded from the copy encoded at build time;
//   - the beautifier scripts, decoded from their build-time encoding.
// Each reliance
//   - is pinned at compile time to the engine version it was checked on
//     (kEngineInternalsPinned): built against any other version, it is never taken and
//     the plain way (a property read, a parse, a compilation) serves instead;
//   - is checked at run time before it is first taken, reading nothing the check has
//     not shown valid, and falls back where the check fails;
//   - has one switch that forces its fallback: ForceEngineFallback (tests), or the
//     environment variable KESTRELIA_ENGINE_FALLBACK, read once per process: a comma
//     separated list of "dense-elements", "selfhosted-cache", "beautifier-cache", or
//     "all" (in any case, blanks around the names allowed); what it does not
//     understand is said on standard error and ignored.
// Forcing a fallback changes how fast an answer comes, never the answer.
#pragma once

#include <jsapi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class TJSContext;
class TJSScript;

// The engine version every reliance here was checked on: SpiderMonkey 102.15 (checked
// on 102.15.1, Debian 12's 102.15.1-1~deb12u1), 64-bit values, a release build.
#if MOZJS_MAJOR_VERSION == 102 && MOZJS_MINOR_VERSION == 15 && defined(JS_PUNBOX64) && \
    !defined(JS_DEBUG)
constexpr bool kEngineInternalsPinned = true;
#else
constexpr bool kEngineInternalsPinned = false;
#endif

enum class TEngineInternal { kDenseElements, kSelfHostedCache, kBeautifierCache };

// The fallbacks a KESTRELIA_ENGINE_FALLBACK value asks for: bit i for the TEngineInternal
// of value i. Names the list holds that are none of the known ones are appended to
// *unknown, quoted and separated by ", "; empty names (",,", a trailing comma) are
// passed over.
unsigned ParseEngineFallbacks(std::string_view list, std::string* unknown);

// Forces the fallback of one reliance (true), or lets it be taken where it holds
// (false); either way the environment variable no longer counts for it.
void ForceEngineFallback(TEngineInternal which, bool force);
bool EngineFallbackForced(TEngineInternal which);

// ---- Dense elements ----

// The entries of a plain array as the engine keeps them: `initialized` values from
// `values` on (a hole is a magic value), and the array's length. Valid until the next
// allocation in the engine (a GC may move or resize them).
struct TDenseElements {
  const JS::Value* values = nullptr;
  uint32_t initialized = 0;
  uint32_t length = 0;
};

// Reads array's entries in place: false when array is not a plain array, when the
// layout is not known to hold in this process (pinned version, run-time check, switch),
// or when the entries do not look like a plain array's. The first call of the process
// checks the layout (it makes a few arrays in cx's current realm and runs no page code);
// a check that could not make its arrays (out of memory) is tried again by a later call.
bool ReadDenseElements(JSContext* cx, JSObject* array, TDenseElements* out);

enum class TDenseLayout { kUnknown, kHolds, kFails };
// What the run-time check found (kUnknown before it could run).
TDenseLayout DenseLayoutState();

// ---- Encoded caches ----

// Readies cx's self-hosted code: with useCache, from the copy encoded at build time
// when its key is this library's build id (else parsed by the process's first runtime
// and kept, encoded, for its later ones); without, parsed as usual. False when the
// engine refused (then the caller makes another context and parses).
bool InitSelfHosted(JSContext* cx, bool useCache);

// The beautifier file `name` (in the current directory) decoded from its build-time
// encoding, when the file holds the very text encoded and this process runs the
// library that encoded it; null otherwise (the caller compiles the file).
std::unique_ptr<TJSScript> DecodedBeautifier(TJSContext* ctx, const char* name);

// How often a build-time cache was taken, and offered but not taken (its key or text
// did not match, its fallback was forced, or the engine refused it), in this process.
// kDenseElements has no counts.
struct TCacheUse {
  uint64_t taken = 0;
  uint64_t refused = 0;
};
TCacheUse EngineCacheUse(TEngineInternal cache);
