#include "string_search.h"

#include <js/Array.h>
#include <js/CallAndConstruct.h>
#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/MemoryFunctions.h>
#include <js/RegExp.h>
#include <js/String.h>
#include <js/Symbol.h>
#include <js/friend/ErrorMessages.h>
#include <jsfriendapi.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "engine_function_wrapper.h"
#include "js_engine.h"

namespace {

std::atomic<size_t> minPattern{2};
// About a tenth of a second of plain comparisons at worst.
std::atomic<uint64_t> maxProduct{uint64_t(1) << 26};
std::atomic<bool> passThrough{false};

constexpr size_t kCheckEvery = size_t(1) << 20;  // places between looks at the run's bounds

// ---------------------------------------------------------------------------
// Searching a pattern in a text. A plain search compares the pattern at each place;
// where the text's length times the pattern's could take longer than a moment, a
// Rabin-Karp search over 2^61 - 1, with a base drawn per process so that a page
// cannot aim collisions at it, keeps it linear; every hash hit is compared in full.

constexpr uint64_t kMod = (uint64_t(1) << 61) - 1;

uint64_t MulMod(uint64_t a, uint64_t b) {
  unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  uint64_t r = static_cast<uint64_t>(p & kMod) + static_cast<uint64_t>(p >> 61);
  return r >= kMod ? r - kMod : r;
}
uint64_t AddMod(uint64_t a, uint64_t b) {
  uint64_t r = a + b;
  return r >= kMod ? r - kMod : r;
}
uint64_t SubMod(uint64_t a, uint64_t b) { return a >= b ? a - b : a + kMod - b; }

uint64_t Base() {
  static const uint64_t base = [] {
    std::random_device device;
    std::mt19937_64 draw((uint64_t(device()) << 32) ^ device());
    return 65537 + draw() % (kMod - 131074);
  }();
  return base;
}

uint64_t PowMod(uint64_t b, size_t e) {
  uint64_t r = 1;
  for (; e; e >>= 1, b = MulMod(b, b))
    if (e & 1) r = MulMod(r, b);
  return r;
}

// A linear string's characters, either width.
struct TChars {
  const JS::Latin1Char* latin1 = nullptr;
  const char16_t* twoByte = nullptr;
  size_t length = 0;
};

TChars CharsOf(const JS::AutoRequireNoGC& nogc, JSLinearString* s) {
  TChars c;
  c.length = JS::GetLinearStringLength(s);
  if (JS::LinearStringHasLatin1Chars(s))
    c.latin1 = JS::GetLatin1LinearStringChars(nogc, s);
  else
    c.twoByte = JS::GetTwoByteLinearStringChars(nogc, s);
  return c;
}

template <typename T, typename P>
bool Same(const T* t, const P* p, size_t m) {
  if constexpr (sizeof(T) == sizeof(P)) {
    if (m > 16) return std::memcmp(t, p, m * sizeof(T)) == 0;
  }
  for (size_t k = 0; k < m; ++k)
    if (char16_t(t[k]) != char16_t(p[k])) return false;
  return true;
}

enum class TFound { Yes, No, Ended };

// The first place in [from, last] whose unit is c, or SIZE_MAX.
template <typename T>
size_t NextUnit(const T* t, size_t from, size_t last, char16_t c) {
  if constexpr (sizeof(T) == 1) {
    if (c > 0xFF) return SIZE_MAX;
    const void* hit = std::memchr(t + from, int(c), last - from + 1);
    return hit ? size_t(static_cast<const T*>(hit) - t) : SIZE_MAX;
  } else {
    for (size_t i = from; i <= last; ++i)
      if (t[i] == c) return i;
    return SIZE_MAX;
  }
}

// The first place at or after from where p stands in t: plain comparisons, a look at
// the run's bounds between stretches of the text.
template <typename T, typename P>
TFound PlainForward(JSContext* cx, const T* t, size_t n, const P* p, size_t m, size_t from,
                    size_t* at) {
  const size_t last = n - m;  // m <= n - from
  for (size_t start = from; start <= last; start += kCheckEvery) {
    if (start != from && !JsRunGoesOn(cx)) return TFound::Ended;
    const size_t end = std::min(last, start + kCheckEvery - 1);
    for (size_t i = start; i <= end; ++i) {
      i = NextUnit(t, i, end, char16_t(p[0]));
      if (i == SIZE_MAX) break;
      if (Same(t + i + 1, p + 1, m - 1)) {
        *at = i;
        return TFound::Yes;
      }
    }
  }
  return TFound::No;
}

// The last place at or before start where p stands in t (start <= n - m).
template <typename T, typename P>
TFound PlainBackward(JSContext* cx, const T* t, const P* p, size_t m, size_t start, size_t* at) {
  const char16_t first = char16_t(p[0]);
  for (size_t i = start, k = 0;; --i, ++k) {
    if (char16_t(t[i]) == first && Same(t + i + 1, p + 1, m - 1)) {
      *at = i;
      return TFound::Yes;
    }
    if (i == 0) return TFound::No;
    if (k % kCheckEvery == kCheckEvery - 1 && !JsRunGoesOn(cx)) return TFound::Ended;
  }
}

template <typename T, typename P>
TFound HashedForward(JSContext* cx, const T* t, size_t n, const P* p, size_t m, size_t from,
                     size_t* at) {
  const uint64_t base = Base(), top = PowMod(base, m - 1);
  uint64_t hp = 0, h = 0;
  for (size_t k = 0; k < m; ++k) {
    hp = AddMod(MulMod(hp, base), char16_t(p[k]));
    h = AddMod(MulMod(h, base), char16_t(t[from + k]));
  }
  for (size_t i = from;; ++i) {
    if (h == hp && Same(t + i, p, m)) {
      *at = i;
      return TFound::Yes;
    }
    if (i + m == n) return TFound::No;
    h = AddMod(MulMod(SubMod(h, MulMod(char16_t(t[i]), top)), base), char16_t(t[i + m]));
    if ((i - from) % kCheckEvery == kCheckEvery - 1 && !JsRunGoesOn(cx)) return TFound::Ended;
  }
}

template <typename T, typename P>
TFound HashedBackward(JSContext* cx, const T* t, const P* p, size_t m, size_t start, size_t* at) {
  const uint64_t base = Base(), top = PowMod(base, m - 1);
  uint64_t hp = 0, h = 0;
  for (size_t k = m; k-- > 0;) {
    hp = AddMod(MulMod(hp, base), char16_t(p[k]));
    h = AddMod(MulMod(h, base), char16_t(t[start + k]));
  }
  for (size_t i = start;; --i) {
    if (h == hp && Same(t + i, p, m)) {
      *at = i;
      return TFound::Yes;
    }
    if (i == 0) return TFound::No;
    h = AddMod(MulMod(SubMod(h, MulMod(char16_t(t[i + m - 1]), top)), base), char16_t(t[i - 1]));
    if ((start - i) % kCheckEvery == kCheckEvery - 1 && !JsRunGoesOn(cx)) return TFound::Ended;
  }
}

bool IsCostly(size_t textLength, size_t patternLength) {
  return patternLength >= minPattern.load(std::memory_order_relaxed) &&
         uint64_t(textLength) * patternLength > maxProduct.load(std::memory_order_relaxed);
}

// Where pattern stands in text: the first place at or after from, or (backward) the
// last place at or before it. Ended: the run's bounds ended the search, and the native
// must return false.
TFound Find(JSContext* cx, JSLinearString* text, JSLinearString* pattern, size_t from,
            bool backward, size_t* at) {
  JS::AutoCheckCannotGC nogc;
  const TChars t = CharsOf(nogc, text), p = CharsOf(nogc, pattern);
  const size_t n = t.length, m = p.length;
  if (m > n || (!backward && from > n - m)) return TFound::No;
  const size_t start = backward ? std::min(from, n - m) : from;
  if (m == 0) {
    *at = start;
    return TFound::Yes;
  }
  const bool hashed = IsCostly(n, m);
  if (!backward && !hashed && t.latin1 && p.latin1 && n <= kCheckEvery) {
    // The common search of a page, short and Latin-1, without looks at the bounds.
    const JS::Latin1Char* const last = t.latin1 + (n - m);
    for (const JS::Latin1Char* c = t.latin1 + start; c <= last; ++c) {
      c = static_cast<const JS::Latin1Char*>(std::memchr(c, p.latin1[0], size_t(last - c) + 1));
      if (!c) break;
      if (Same(c + 1, p.latin1 + 1, m - 1)) {
        *at = size_t(c - t.latin1);
        return TFound::Yes;
      }
    }
    return TFound::No;
  }
  auto search = [&](const auto* tc, const auto* pc) {
    if (backward)
      return hashed ? HashedBackward(cx, tc, pc, m, start, at)
                    : PlainBackward(cx, tc, pc, m, start, at);
    return hashed ? HashedForward(cx, tc, n, pc, m, start, at)
                  : PlainForward(cx, tc, n, pc, m, start, at);
  };
  if (t.latin1) return p.latin1 ? search(t.latin1, p.latin1) : search(t.latin1, p.twoByte);
  return p.latin1 ? search(t.twoByte, p.latin1) : search(t.twoByte, p.twoByte);
}

// The places of up to room successive matches of a non-empty pattern, the first at or
// after from, each after the end of the one before; *count says how many were found
// (fewer than room: there are no more).
TFound FindMany(JSContext* cx, JSLinearString* text, JSLinearString* pattern, size_t from,
                size_t* places, size_t room, size_t* count) {
  JS::AutoCheckCannotGC nogc;
  const TChars t = CharsOf(nogc, text), p = CharsOf(nogc, pattern);
  const size_t n = t.length, m = p.length;
  const bool hashed = IsCostly(n, m);
  *count = 0;
  auto search = [&](const auto* tc, const auto* pc) {
    if (m == 1) {
      // One unit, the common separator: one pass over the rest of the text.
      const char16_t unit = char16_t(pc[0]);
      for (size_t i = from; i < n && *count < room;) {
        const size_t end = std::min(n, i + kCheckEvery);
        for (; i < end && *count < room; ++i)
          if (char16_t(tc[i]) == unit) places[(*count)++] = i;
        if (i < n && *count < room && !JsRunGoesOn(cx)) return TFound::Ended;
      }
      return TFound::No;
    }
    while (*count < room && m <= n && from <= n - m) {
      size_t at = 0;
      const TFound found = hashed ? HashedForward(cx, tc, n, pc, m, from, &at)
                                  : PlainForward(cx, tc, n, pc, m, from, &at);
      if (found != TFound::Yes) return found;
      places[(*count)++] = at;
      from = at + m;
    }
    return TFound::No;
  };
  if (t.latin1) return p.latin1 ? search(t.latin1, p.latin1) : search(t.latin1, p.twoByte);
  return p.latin1 ? search(t.twoByte, p.latin1) : search(t.twoByte, p.twoByte);
}

// ---------------------------------------------------------------------------
// The characters of a new string, appended piece by piece: Latin-1 until a piece needs
// two bytes. A page can make a result far longer than its text (a replacement that
// repeats the match or the text around it), so the builder refuses to pass the
// engine's longest string, as the engine does, and looks at the run's bounds as it
// grows.

class TBuilder {
 public:
  explicit TBuilder(JSContext* cx) : cx(cx) {}
  ~TBuilder() {
    if (heap) JS_string_free(cx, heap);
  }
  TBuilder(const TBuilder&) = delete;
  TBuilder& operator=(const TBuilder&) = delete;

  size_t Length() const { return length; }

  // s's units [start, start + count).
  bool Append(JS::Handle<JSLinearString*> s, size_t start, size_t count) {
    if (count == 0) return true;
    if (!JS::LinearStringHasLatin1Chars(s) && !twoByte && !Widen()) return false;
    if (!Reserve(count)) return false;
    JS::AutoCheckCannotGC nogc;
    const TChars c = CharsOf(nogc, s);
    // Single units, the pieces of a replacement that repeats a one-unit match, are
    // stored directly: a library copy costs more than the unit.
    if (twoByte) {
      char16_t* to = reinterpret_cast<char16_t*>(Buffer()) + length;
      if (count == 1)
        *to = c.latin1 ? c.latin1[start] : c.twoByte[start];
      else if (c.latin1)
        std::copy(c.latin1 + start, c.latin1 + start + count, to);
      else
        std::memcpy(to, c.twoByte + start, count * sizeof(char16_t));
    } else if (count == 1) {
      Buffer()[length] = c.latin1[start];
    } else {
      std::memcpy(Buffer() + length, c.latin1 + start, count);
    }
    length += count;
    return true;
  }

  JSString* Finish() {
    if (length == 0) return JS_GetEmptyString(cx);
    // A short result is copied into a string of the engine's own sizing.
    if (!heap || length <= kInline) {
      if (twoByte)
        return JS_NewUCStringCopyN(cx, reinterpret_cast<const char16_t*>(Buffer()), length);
      return JS_NewStringCopyN(cx, reinterpret_cast<const char*>(Buffer()), length);
    }
    // The engine takes the buffer over (and frees it when it fails).
    if (twoByte) {
      reinterpret_cast<char16_t*>(heap)[length] = 0;
      JS::UniqueTwoByteChars chars(reinterpret_cast<char16_t*>(heap));
      heap = nullptr;
      return JS_NewUCString(cx, std::move(chars), length);
    }
    heap[length] = 0;
    JS::UniqueLatin1Chars chars(heap);
    heap = nullptr;
    return JS_NewLatin1String(cx, std::move(chars), length);
  }

 private:
  static constexpr size_t kInline = 256;           // units held without an allocation
  static constexpr size_t kCheckBytes = 1u << 20;  // bytes written between looks at bounds
  static constexpr size_t kSmallCapacity = size_t(1) << 24;  // units; doubled up to here

  unsigned char* Buffer() { return heap ? heap : inlineUnits; }
  size_t UnitSize() const { return twoByte ? 2 : 1; }

  bool Reserve(size_t more) {
    if (more > JS::MaxStringLength - length) {
      JS_ReportAllocationOverflow(cx);
      return false;
    }
    const size_t needed = length + more;
    if (needed > capacity) {
      // A large buffer grows by a quarter: the memory budget counts what is allocated,
      // and doubling would claim up to twice what the result needs.
      const size_t step = capacity < kSmallCapacity ? capacity : capacity / 4;
      const size_t grown = std::max(needed, std::min<size_t>(capacity + step, JS::MaxStringLength));
      // One unit more for the terminator that the engine's strings carry.
      unsigned char* bigger = static_cast<unsigned char*>(
          heap ? JS_string_realloc(cx, heap, (capacity + 1) * UnitSize(), (grown + 1) * UnitSize())
               : JS_string_malloc(cx, (grown + 1) * UnitSize()));
      // The string allocator reports nothing: a refused allocation is the engine's
      // out-of-memory all the same.
      if (!bigger) {
        JS_ReportOutOfMemory(cx);
        return false;
      }
      if (!heap) std::memcpy(bigger, inlineUnits, length * UnitSize());
      heap = bigger;
      capacity = grown;
    }
    written += more * UnitSize();
    if (written >= kCheckBytes) {
      written = 0;
      if (!JsRunGoesOn(cx)) return false;
    }
    return true;
  }

  // From Latin-1 to two-byte units, in place.
  bool Widen() {
    if (heap) {
      unsigned char* wide = static_cast<unsigned char*>(JS_string_malloc(cx, (capacity + 1) * 2));
      if (!wide) {
        JS_ReportOutOfMemory(cx);
        return false;
      }
      std::copy(heap, heap + length, reinterpret_cast<char16_t*>(wide));
      JS_string_free(cx, heap);
      heap = wide;
    } else {
      // The inline units hold kInline two-byte units: widen from the end.
      char16_t* wide = reinterpret_cast<char16_t*>(inlineUnits);
      for (size_t k = length; k-- > 0;) wide[k] = inlineUnits[k];
    }
    twoByte = true;
    return true;
  }

  JSContext* cx;
  bool twoByte = false;
  size_t length = 0;
  size_t capacity = kInline;
  size_t written = 0;
  unsigned char* heap = nullptr;
  alignas(char16_t) unsigned char inlineUnits[kInline * 2];
};

// ---------------------------------------------------------------------------
// The standard's steps that the six share

enum TSearchCall { kIndexOf, kLastIndexOf, kIncludes, kSplit, kReplace, kReplaceAll };

// The wrapper's reserved slot after the engine's own function: the realm's
// String.prototype, where a string pattern's methods are looked up.
constexpr size_t kStringPrototypeSlot = kEngineFunctionSlot + 1;

JSLinearString* ToLinear(JSContext* cx, JS::HandleValue v) {
  JSString* s = JS::ToString(cx, v);
  return s ? JS::StringToLinearString(cx, s) : nullptr;
}

// ToIntegerOrInfinity of a position, clamped to [0, length]. For lastIndexOf, NaN (and
// so undefined) stands for +Infinity.
bool ClampedPosition(JSContext* cx, JS::HandleValue v, size_t length, bool nanIsInfinity,
                     size_t* position) {
  double d;
  if (v.isInt32()) {
    d = v.toInt32();
  } else if (v.isUndefined()) {
    d = nanIsInfinity ? HUGE_VAL : 0;
  } else {
    if (!JS::ToNumber(cx, v, &d)) return false;
    if (std::isnan(d)) d = nanIsInfinity ? HUGE_VAL : 0;
  }
  d = std::trunc(d);
  *position = d <= 0 ? 0 : d >= double(length) ? length : size_t(d);
  return true;
}

// IsRegExp: the value's Symbol.match when it has one, else its class.
bool IsRegExp(JSContext* cx, JS::HandleValue v, bool* isRegExp) {
  *isRegExp = false;
  if (!v.isObject()) return true;
  JS::RootedObject obj(cx, &v.toObject());
  JS::RootedId match(cx, JS::GetWellKnownSymbolKey(cx, JS::SymbolCode::match));
  JS::RootedValue matcher(cx);
  if (!JS_GetPropertyById(cx, obj, match, &matcher)) return false;
  if (!matcher.isUndefined()) {
    *isRegExp = JS::ToBoolean(matcher);
    return true;
  }
  return JS::ObjectIsRegExp(cx, obj, isRegExp);
}

const char* TypeOf(JSContext* cx, JS::HandleValue v) {
  switch (JS_TypeOfValue(cx, v)) {
    case JSTYPE_UNDEFINED:
      return "undefined";
    case JSTYPE_FUNCTION:
      return "function";
    case JSTYPE_STRING:
      return "string";
    case JSTYPE_NUMBER:
      return "number";
    case JSTYPE_BOOLEAN:
      return "boolean";
    case JSTYPE_SYMBOL:
      return "symbol";
    case JSTYPE_BIGINT:
      return "bigint";
    default:
      return "object";
  }
}

// Whether reading key from a primitive finds nothing and runs nothing: its prototype
// (String.prototype for a string) inherits straight from Object.prototype, and neither
// has key as its own property. Neither is a proxy nor resolves symbols, so looking is
// not seen. The engine's own functions pass over the read on the same grounds.
bool PrototypeLacks(JSContext* cx, JS::HandleObject prototype, JS::HandleId key, bool* lacks) {
  *lacks = false;
  JS::RootedObject objectPrototype(cx), proto(cx);
  bool ordinary = false, found = true;
  if (!JS_GetClassPrototype(cx, JSProto_Object, &objectPrototype) ||
      !JS_GetPrototypeIfOrdinary(cx, prototype, &ordinary, &proto))
    return false;
  if (!ordinary || !proto || proto != objectPrototype) return true;
  if (!JS_AlreadyHasOwnPropertyById(cx, prototype, key, &found)) return false;
  if (found) return true;
  if (!JS_AlreadyHasOwnPropertyById(cx, objectPrototype, key, &found)) return false;
  *lacks = !found;
  return true;
}

// The prototype that a primitive's properties are read from (ToObject's), or null for
// an object.
bool PrimitivePrototype(JSContext* cx, const JS::CallArgs& args, JS::HandleValue v,
                        JS::MutableHandleObject proto) {
  if (v.isString()) {
    proto.set(&js::GetFunctionNativeReserved(&args.callee(), kStringPrototypeSlot).toObject());
    return true;
  }
  const JSProtoKey key = v.isNumber()    ? JSProto_Number
                         : v.isBoolean() ? JSProto_Boolean
                         : v.isSymbol()  ? JSProto_Symbol
                         : v.isBigInt()  ? JSProto_BigInt
                                         : JSProto_Null;
  if (key == JSProto_Null) {
    proto.set(nullptr);
    return true;
  }
  return JS_GetClassPrototype(cx, key, proto) && proto;
}

// GetMethod(v, code): v's method, read with v itself as the receiver (a primitive's
// from its prototype, as from the object ToObject would make); undefined when it is
// undefined or null.
bool GetMethod(JSContext* cx, const JS::CallArgs& args, JS::HandleValue v, JS::SymbolCode code,
               JS::MutableHandleValue method) {
  JS::RootedId key(cx, JS::GetWellKnownSymbolKey(cx, code));
  JS::RootedObject holder(cx);
  if (v.isObject()) {
    holder = &v.toObject();
  } else {
    bool lacks = false;
    if (!PrimitivePrototype(cx, args, v, &holder) || !PrototypeLacks(cx, holder, key, &lacks))
      return false;
    if (lacks) {
      method.setUndefined();
      return true;
    }
  }
  if (!JS_ForwardGetPropertyTo(cx, holder, key, v, method)) return false;
  if (method.isNullOrUndefined()) {
    method.setUndefined();
    return true;
  }
  if (!method.isObject() || !JS::IsCallable(&method.toObject())) {
    JS_ReportErrorNumberASCII(cx, js::GetErrorMessage, nullptr, JSMSG_NOT_FUNCTION,
                              TypeOf(cx, method));
    return false;
  }
  return true;
}

// Hands the call to the pattern's own method when it has one: method(pattern, « O, arg »).
bool CallPatternMethod(JSContext* cx, const JS::CallArgs& args, JS::SymbolCode code, bool* called) {
  *called = false;
  JS::HandleValue pattern = args.get(0);
  if (pattern.isNullOrUndefined()) return true;
  JS::RootedValue method(cx);
  if (!GetMethod(cx, args, pattern, code, &method)) return false;
  if (method.isUndefined()) return true;
  *called = true;
  JS::RootedValueArray<2> callArgs(cx);
  callArgs[0].set(args.thisv());
  callArgs[1].set(args.get(1));
  return JS::Call(cx, pattern, method, callArgs, args.rval());
}

// ---------------------------------------------------------------------------
// Replacement templates. A string pattern has no groups, so only $$, $&, $` and $'
// are references; $1 and $<name> stay as written.

struct TTemplatePiece {
  char kind;  // 'r' a run of the template, or '&', '`', '\''
  size_t start, length;
};

struct TTemplate {
  JS::Rooted<JSLinearString*> text;
  std::vector<TTemplatePiece> pieces;  // empty: the template is taken as it is
  explicit TTemplate(JSContext* cx) : text(cx) {}
};

template <typename C>
void ReadPieces(const C* c, size_t length, std::vector<TTemplatePiece>* pieces) {
  const C* dollar = std::find(c, c + length, C('$'));
  size_t run = 0;
  for (size_t i = size_t(dollar - c); i + 1 < length; ++i) {
    if (c[i] != C('$')) continue;
    const char16_t next = c[i + 1];
    const char kind = next == u'$'    ? '$'
                      : next == u'&'  ? '&'
                      : next == u'`'  ? '`'
                      : next == u'\'' ? '\''
                                      : 0;
    if (!kind) continue;
    if (pieces->empty()) pieces->reserve(8);
    if (kind == '$') {
      pieces->push_back({'r', run, i + 1 - run});
    } else {
      pieces->push_back({'r', run, i - run});
      pieces->push_back({kind, 0, 0});
    }
    run = i + 2;
    ++i;
  }
  if (!pieces->empty()) pieces->push_back({'r', run, length - run});
}

// Reads the template for matches of pattern. A template without $` or $' expands to
// the same text for every match (the match is the pattern itself), so it is expanded
// once and then taken as it is.
bool ReadTemplate(JSContext* cx, TTemplate* t, JS::Handle<JSLinearString*> pattern) {
  {
    JS::AutoCheckCannotGC nogc;
    const TChars c = CharsOf(nogc, t->text);
    if (c.latin1)
      ReadPieces(c.latin1, c.length, &t->pieces);
    else
      ReadPieces(c.twoByte, c.length, &t->pieces);
  }
  if (t->pieces.empty()) return true;
  for (const TTemplatePiece& p : t->pieces)
    if (p.kind == '`' || p.kind == '\'') return true;
  TBuilder expanded(cx);
  for (const TTemplatePiece& p : t->pieces) {
    const bool ok = p.kind == 'r' ? expanded.Append(t->text, p.start, p.length)
                                  : expanded.Append(pattern, 0, JS::GetLinearStringLength(pattern));
    if (!ok) return false;
  }
  JSString* s = expanded.Finish();
  if (!s || !(t->text = JS::StringToLinearString(cx, s))) return false;
  t->pieces.clear();
  return true;
}

// GetSubstitution for a match of m units at position in text.
bool AppendSubstitution(TBuilder& out, const TTemplate& tmpl, JS::Handle<JSLinearString*> text,
                        size_t position, size_t m) {
  if (tmpl.pieces.empty()) return out.Append(tmpl.text, 0, JS::GetLinearStringLength(tmpl.text));
  const size_t n = JS::GetLinearStringLength(text), after = position + m;
  for (const TTemplatePiece& p : tmpl.pieces) {
    bool ok = true;
    switch (p.kind) {
      case 'r':
        ok = out.Append(tmpl.text, p.start, p.length);
        break;
      case '&':
        ok = out.Append(text, position, m);
        break;
      case '`':
        ok = out.Append(text, 0, position);
        break;
      default:
        ok = out.Append(text, after, n - after);
        break;
    }
    if (!ok) return false;
  }
  return true;
}

// The replacement of a match: the replacer's answer converted to a string, or the
// template's substitution.
bool AppendReplacement(JSContext* cx, TBuilder& out, JS::HandleValue replacer,
                       const TTemplate& tmpl, JS::Handle<JSLinearString*> text,
                       JS::Handle<JSLinearString*> pattern, size_t position) {
  const size_t m = JS::GetLinearStringLength(pattern);
  if (replacer.isUndefined()) return AppendSubstitution(out, tmpl, text, position, m);
  JS::RootedValueArray<3> callArgs(cx);
  callArgs[0].setString(JS_FORGET_STRING_LINEARNESS(pattern));
  callArgs[1].setNumber(double(position));
  callArgs[2].setString(JS_FORGET_STRING_LINEARNESS(text));
  JS::RootedValue result(cx);
  if (!JS::Call(cx, JS::UndefinedHandleValue, replacer, callArgs, &result)) return false;
  JS::Rooted<JSLinearString*> replacement(cx, ToLinear(cx, result));
  return replacement && out.Append(replacement, 0, JS::GetLinearStringLength(replacement));
}

// ---------------------------------------------------------------------------
// The six

// indexOf, lastIndexOf or includes answered from a search of pattern in text.
bool AnswerSearch(JSContext* cx, const JS::CallArgs& args, TSearchCall call, JSLinearString* text,
                  JSLinearString* pattern, size_t from) {
  size_t at = 0;
  const TFound found = Find(cx, text, pattern, from, call == kLastIndexOf, &at);
  if (found == TFound::Ended) return false;
  if (call == kIncludes)
    args.rval().setBoolean(found == TFound::Yes);
  else
    args.rval().setNumber(found == TFound::Yes ? double(at) : -1.0);
  return true;
}

// indexOf, lastIndexOf and includes of a string in a string, where no step of the
// standard's can be seen: nothing to convert, and a string is no regular expression.
bool QuickSearchNative(JSContext* cx, const JS::CallArgs& args, TSearchCall call) {
  // Flattening, if needed, happens in place; the strings are read again after it
  // since a collection may have moved them.
  if (!JS::StringToLinearString(cx, args.thisv().toString()) ||
      !JS::StringToLinearString(cx, args[0].toString()))
    return false;
  JSLinearString* text = JS_ASSERT_STRING_IS_LINEAR(args.thisv().toString());
  JSLinearString* pattern = JS_ASSERT_STRING_IS_LINEAR(args[0].toString());
  const size_t n = JS::GetLinearStringLength(text);
  size_t from = call == kLastIndexOf ? n : 0;
  if (args.length() > 1 && args[1].isInt32())
    from = std::min<size_t>(n, size_t(std::max(0, args[1].toInt32())));
  return AnswerSearch(cx, args, call, text, pattern, from);
}

// indexOf, lastIndexOf and includes.
bool SearchNative(JSContext* cx, const JS::CallArgs& args, TSearchCall call) {
  if (args.thisv().isString() && args.get(0).isString() &&
      (args.get(1).isUndefined() || args.get(1).isInt32()))
    return QuickSearchNative(cx, args, call);
  JS::Rooted<JSLinearString*> text(cx, ToLinear(cx, args.thisv()));
  if (!text) return false;
  if (call == kIncludes) {
    bool isRegExp = false;
    if (!IsRegExp(cx, args.get(0), &isRegExp)) return false;
    if (isRegExp) {
      JS_ReportErrorNumberASCII(cx, js::GetErrorMessage, nullptr, JSMSG_INVALID_ARG_TYPE, "first",
                                "", "Regular Expression");
      return false;
    }
  }
  JS::Rooted<JSLinearString*> pattern(cx, ToLinear(cx, args.get(0)));
  if (!pattern) return false;
  size_t from = 0;
  if (!ClampedPosition(cx, args.get(1), JS::GetLinearStringLength(text), call == kLastIndexOf,
                       &from))
    return false;
  return AnswerSearch(cx, args, call, text, pattern, from);
}

bool SplitNative(JSContext* cx, const JS::CallArgs& args) {
  bool called = false;
  if (!CallPatternMethod(cx, args, JS::SymbolCode::split, &called)) return false;
  if (called) return true;
  JS::Rooted<JSLinearString*> text(cx, ToLinear(cx, args.thisv()));
  if (!text) return false;
  uint32_t limit = UINT32_MAX;
  if (!args.get(1).isUndefined() && !JS::ToUint32(cx, args.get(1), &limit)) return false;
  JS::Rooted<JSLinearString*> separator(cx, ToLinear(cx, args.get(0)));
  if (!separator) return false;
  JS::RootedValueVector pieces(cx);
  const size_t n = JS::GetLinearStringLength(text), m = JS::GetLinearStringLength(separator);
  JS::RootedString whole(cx, JS_FORGET_STRING_LINEARNESS(text));
  auto add = [&](size_t start, size_t length) {
    JSString* piece = length == n ? whole.get() : JS_NewDependentString(cx, whole, start, length);
    if (!piece || !pieces.append(JS::StringValue(piece))) return false;
    return pieces.length() % 4096 != 0 || JsRunGoesOn(cx);
  };
  if (limit == 0) {
    // no pieces
  } else if (args.get(0).isUndefined()) {
    if (!add(0, n)) return false;
  } else if (m == 0) {
    for (size_t i = 0; i < n && pieces.length() < limit; ++i)
      if (!add(i, 1)) return false;
  } else if (n == 0) {
    if (!add(0, 0)) return false;
  } else {
    // The separators are found a batch at a time, and the pieces between them made.
    size_t start = 0, places[64], count = 0;
    for (bool more = true; more && pieces.length() < limit;) {
      const size_t room = std::min<size_t>(std::size(places), limit - pieces.length());
      if (FindMany(cx, text, separator, start, places, room, &count) == TFound::Ended) return false;
      more = count == room;
      for (size_t k = 0; k < count; ++k) {
        if (!add(start, places[k] - start)) return false;
        start = places[k] + m;
      }
      if (!more && !add(start, n - start)) return false;
    }
  }
  JSObject* array = JS::NewArrayObject(cx, pieces);
  if (!array) return false;
  args.rval().setObject(*array);
  return true;
}

// replace and replaceAll.
bool ReplaceNative(JSContext* cx, const JS::CallArgs& args, bool all) {
  if (all && args.get(0).isObject()) {
    bool isRegExp = false;
    if (!IsRegExp(cx, args.get(0), &isRegExp)) return false;
    if (isRegExp) {
      JS::RootedObject regExp(cx, &args.get(0).toObject());
      JS::RootedValue flags(cx);
      if (!JS_GetProperty(cx, regExp, "flags", &flags)) return false;
      if (flags.isNullOrUndefined()) {
        JS_ReportErrorNumberASCII(cx, js::GetErrorMessage, nullptr, JSMSG_FLAGS_UNDEFINED_OR_NULL);
        return false;
      }
      JS::Rooted<JSLinearString*> flagsText(cx, ToLinear(cx, flags));
      if (!flagsText) return false;
      bool global = false;
      {
        JS::AutoCheckCannotGC nogc;
        const TChars c = CharsOf(nogc, flagsText);
        for (size_t k = 0; k < c.length && !global; ++k)
          global = (c.latin1 ? char16_t(c.latin1[k]) : c.twoByte[k]) == u'g';
      }
      if (!global) {
        JS_ReportErrorNumberASCII(cx, js::GetErrorMessage, nullptr, JSMSG_REQUIRES_GLOBAL_REGEXP,
                                  "replaceAll");
        return false;
      }
    }
  }
  bool called = false;
  if (!CallPatternMethod(cx, args, JS::SymbolCode::replace, &called)) return false;
  if (called) return true;
  JS::Rooted<JSLinearString*> text(cx, ToLinear(cx, args.thisv()));
  if (!text) return false;
  JS::Rooted<JSLinearString*> pattern(cx, ToLinear(cx, args.get(0)));
  if (!pattern) return false;
  JS::RootedValue replacer(cx);
  TTemplate tmpl(cx);
  if (args.get(1).isObject() && JS::IsCallable(&args.get(1).toObject())) {
    replacer = args.get(1);
  } else {
    tmpl.text = ToLinear(cx, args.get(1));
    if (!tmpl.text) return false;
  }
  const size_t n = JS::GetLinearStringLength(text), m = JS::GetLinearStringLength(pattern);
  if (!all) {
    size_t at = 0;
    const TFound found = Find(cx, text, pattern, 0, false, &at);
    if (found == TFound::Ended) return false;
    if (found == TFound::No) {
      args.rval().setString(JS_FORGET_STRING_LINEARNESS(text));
      return true;
    }
    if (replacer.isUndefined() && !ReadTemplate(cx, &tmpl, pattern)) return false;
    // The text around the one match is shared, not copied, as the engine does.
    JS::RootedString whole(cx, JS_FORGET_STRING_LINEARNESS(text));
    JS::RootedString result(cx, JS_NewDependentString(cx, whole, 0, at)), piece(cx);
    if (!result) return false;
    if (replacer.isUndefined() && tmpl.pieces.empty()) {
      piece = JS_FORGET_STRING_LINEARNESS(tmpl.text);
    } else {
      TBuilder middle(cx);
      if (!AppendReplacement(cx, middle, replacer, tmpl, text, pattern, at)) return false;
      piece = middle.Finish();
    }
    if (!piece || !(result = JS_ConcatStrings(cx, result, piece))) return false;
    piece = JS_NewDependentString(cx, whole, at + m, n - at - m);
    if (!piece || !(result = JS_ConcatStrings(cx, result, piece))) return false;
    args.rval().setString(result);
    return true;
  }
  // The matches of a string in a string do not depend on what a replacer does, so
  // they are found a batch at a time and each replacer runs after its batch is found,
  // in the same order as if all were found first.
  TBuilder out(cx);
  size_t kept = 0, from = 0, total = 0, places[64], count = 0;
  for (bool more = true; more;) {
    if (m == 0) {
      for (count = 0; count < std::size(places) && from <= n;) places[count++] = from++;
      more = from <= n;
    } else {
      if (FindMany(cx, text, pattern, from, places, std::size(places), &count) == TFound::Ended)
        return false;
      more = count == std::size(places);
      if (count) from = places[count - 1] + m;
    }
    if (total == 0) {
      if (count == 0) {
        args.rval().setString(JS_FORGET_STRING_LINEARNESS(text));
        return true;
      }
      if (replacer.isUndefined() && !ReadTemplate(cx, &tmpl, pattern)) return false;
    }
    for (size_t k = 0; k < count; ++k) {
      if (!out.Append(text, kept, places[k] - kept) ||
          !AppendReplacement(cx, out, replacer, tmpl, text, pattern, places[k]))
        return false;
      kept = places[k] + m;
      if (++total % 4096 == 0 && !JsRunGoesOn(cx)) return false;
    }
  }
  if (!out.Append(text, kept, n - kept)) return false;
  JSString* result = out.Finish();
  if (!result) return false;
  args.rval().setString(result);
  return true;
}

template <TSearchCall Call>
bool Wrapper(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  // The engine's own function throws its own error for these, before converting
  // anything.
  if (args.thisv().isNullOrUndefined() || passThrough.load(std::memory_order_relaxed))
    return JsCallEngineFunction(cx, args);
  // A page can make the list of pieces as long as its strings.
  try {
    switch (Call) {
      case kSplit:
        return SplitNative(cx, args);
      case kReplace:
        return ReplaceNative(cx, args, false);
      case kReplaceAll:
        return ReplaceNative(cx, args, true);
      default:
        return SearchNative(cx, args, Call);
    }
  } catch (const std::bad_alloc&) {
    JS_ReportOutOfMemory(cx);
    return false;
  }
}

struct TWrapped {
  const char* name;
  JSNative native;
};
const TWrapped kWrapped[] = {
    {"indexOf", Wrapper<kIndexOf>},   {"lastIndexOf", Wrapper<kLastIndexOf>},
    {"includes", Wrapper<kIncludes>}, {"split", Wrapper<kSplit>},
    {"replace", Wrapper<kReplace>},   {"replaceAll", Wrapper<kReplaceAll>},
};

}  // namespace

void SetStringSearchLimits(size_t pattern, uint64_t product) {
  minPattern = pattern;
  maxProduct = product;
}

void SetStringSearchPassThrough(bool on) { passThrough = on; }

JSObject* InitStringSearch(JSContext* cx, JS::HandleObject global) {
  JS::RootedObject proto(cx);
  if (!JS_GetClassPrototype(cx, JSProto_String, &proto) || !proto) return nullptr;
  for (const TWrapped& w : kWrapped) {
    JS::RootedValue engineFunction(cx);
    JS::RootedObject wrapper(cx);
    if (!JsWrapEngineFunction(cx, proto, w.name, w.native, &engineFunction, &wrapper))
      return nullptr;
    if (wrapper)
      js::SetFunctionNativeReserved(wrapper, kStringPrototypeSlot, JS::ObjectValue(*proto));
  }
  return proto;
}
