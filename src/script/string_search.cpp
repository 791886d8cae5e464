#include "string_search.h"

#include <js/Array.h>
#include <js/CallAndConstruct.h>
#include <js/Conversions.h>
#include <js/RegExp.h>
#include <js/String.h>
#include <js/Symbol.h>
#include <jsfriendapi.h>

#include <atomic>
#include <cmath>
#include <new>
#include <random>
#include <vector>

#include "js_engine.h"

namespace {

std::atomic<size_t> minPattern{2};
// About a tenth of a second of the engine's comparisons at worst.
std::atomic<uint64_t> maxProduct{uint64_t(1) << 26};

// ---------------------------------------------------------------------------
// Linear search: Rabin-Karp over 2^61 - 1 with a base drawn per process, so that a
// page cannot aim collisions at it; every hash hit is compared in full.

constexpr uint64_t kMod = (uint64_t(1) << 61) - 1;
constexpr size_t kCheckEvery = size_t(1) << 20;  // places between looks at the run's bounds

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

TChars CharsOf(const JS::AutoCheckCannotGC& nogc, JSLinearString* s) {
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
  for (size_t k = 0; k < m; ++k)
    if (char16_t(t[k]) != char16_t(p[k])) return false;
  return true;
}

enum class TFound { Yes, No, Ended };

// The first place at or after from where p stands in t.
template <typename T, typename P>
TFound Forward(JSContext* cx, const T* t, size_t n, const P* p, size_t m, size_t from, size_t* at) {
  if (from > n || m > n - from) return TFound::No;
  if (m == 0) {
    *at = from;
    return TFound::Yes;
  }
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

// The last place at or before from where p stands in t.
template <typename T, typename P>
TFound Backward(JSContext* cx, const T* t, size_t n, const P* p, size_t m, size_t from,
                size_t* at) {
  if (m > n) return TFound::No;
  size_t start = std::min(from, n - m);
  if (m == 0) {
    *at = start;
    return TFound::Yes;
  }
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

template <typename Search>
TFound Dispatch(const TChars& t, const TChars& p, Search search) {
  if (t.latin1) return p.latin1 ? search(t.latin1, p.latin1) : search(t.latin1, p.twoByte);
  return p.latin1 ? search(t.twoByte, p.latin1) : search(t.twoByte, p.twoByte);
}

// Where pattern stands in text, searching forward from `from` or backward from it.
// Ended: the run's bounds ended the search, and the native must return false.
TFound Find(JSContext* cx, JSLinearString* text, JSLinearString* pattern, size_t from,
            bool backward, size_t* at) {
  JS::AutoCheckCannotGC nogc;
  const TChars t = CharsOf(nogc, text), p = CharsOf(nogc, pattern);
  return Dispatch(t, p, [&](const auto* tc, const auto* pc) {
    return backward ? Backward(cx, tc, t.length, pc, p.length, from, at)
                    : Forward(cx, tc, t.length, pc, p.length, from, at);
  });
}

// ---------------------------------------------------------------------------
// The wrappers

enum TSearchCall { kIndexOf, kLastIndexOf, kIncludes, kSplit, kReplace, kReplaceAll };

// The engine's own function of a wrapper, in its reserved slot.
constexpr size_t kEngineFunctionSlot = 0;

// The engine's own function with thisv and the given arguments.
bool CallEngine(JSContext* cx, const JS::CallArgs& args, JS::HandleValue thisv,
                const JS::HandleValueArray& callArgs) {
  JS::RootedValue engineFunction(
      cx, js::GetFunctionNativeReserved(&args.callee(), kEngineFunctionSlot));
  return JS::Call(cx, thisv, engineFunction, callArgs, args.rval());
}

bool CallEngineUnchanged(JSContext* cx, const JS::CallArgs& args) {
  return CallEngine(cx, args, args.thisv(),
                    JS::HandleValueArray::fromMarkedLocation(args.length(), args.array()));
}

bool IsCostly(size_t textLength, size_t patternLength) {
  return patternLength >= minPattern.load() &&
         uint64_t(textLength) * patternLength > maxProduct.load();
}

// ToIntegerOrInfinity, clamped to [0, length].
bool ClampedPosition(JSContext* cx, JS::HandleValue v, size_t length, bool nanIsInfinity,
                     size_t* position) {
  double d = 0;
  if (!v.isUndefined() && !JS::ToNumber(cx, v, &d)) return false;
  if (v.isUndefined()) d = nanIsInfinity ? HUGE_VAL : 0;
  if (std::isnan(d)) d = nanIsInfinity ? HUGE_VAL : 0;
  d = std::trunc(d);
  *position = d <= 0 ? 0 : d >= double(length) ? length : size_t(d);
  return true;
}

// Whether v is a regular expression as String.prototype.includes asks (Symbol.match
// first, then the class).
bool IsRegExpValue(JSContext* cx, JS::HandleValue v, bool* isRegExp) {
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

// Whether the method named by code would dispatch the call to the pattern's own
// method (split and replace with a regular expression, or a page's own method): the
// standard's GetMethod, read with the pattern itself as the receiver.
bool HasSymbolMethod(JSContext* cx, JS::HandleValue pattern, JS::SymbolCode code, bool* has) {
  *has = false;
  if (pattern.isNullOrUndefined()) return true;
  JS::RootedId key(cx, JS::GetWellKnownSymbolKey(cx, code));
  JS::RootedObject holder(cx, JS::ToObject(cx, pattern));
  JS::RootedValue method(cx);
  if (!holder || !JS_ForwardGetPropertyTo(cx, holder, key, pattern, &method)) return false;
  *has = !method.isNullOrUndefined();
  return true;
}

bool Linear(JSContext* cx, JS::HandleString s, JS::MutableHandle<JSLinearString*> out) {
  out.set(JS_EnsureLinearString(cx, s));
  return out != nullptr;
}

JSString* Slice(JSContext* cx, JS::HandleString s, size_t start, size_t length) {
  return JS_NewDependentString(cx, s, start, length);
}

bool Append(JSContext* cx, JS::MutableHandleString to, JS::HandleString piece) {
  JSString* joined = JS_ConcatStrings(cx, to, piece);
  if (!joined) return false;
  to.set(joined);
  return true;
}

// A replacement template read once for all matches: runs of its text copied as they
// are, and the references $&, $` and $' ($$ keeps one '$'; a string pattern has no
// groups, so $1 and $<name> stay as written).
struct TTemplatePiece {
  char kind;  // 'r' a run of the template, or '&', '`', '\''
  size_t start, length;
};

bool ReadTemplate(JSContext* cx, JS::HandleString replacement,
                  std::vector<TTemplatePiece>* pieces) {
  JS::Rooted<JSLinearString*> tmpl(cx);
  if (!Linear(cx, replacement, &tmpl)) return false;
  JS::AutoCheckCannotGC nogc;
  const TChars c = CharsOf(nogc, tmpl);
  auto at = [&](size_t i) { return c.latin1 ? char16_t(c.latin1[i]) : c.twoByte[i]; };
  size_t run = 0;
  for (size_t i = 0; i + 1 < c.length; ++i) {
    if (at(i) != u'$') continue;
    const char16_t next = at(i + 1);
    const char kind = next == u'$'    ? '$'
                      : next == u'&'  ? '&'
                      : next == u'`'  ? '`'
                      : next == u'\'' ? '\''
                                      : 0;
    if (!kind) continue;
    if (kind == '$') {
      pieces->push_back({'r', run, i + 1 - run});
    } else {
      pieces->push_back({'r', run, i - run});
      pieces->push_back({kind, 0, 0});
    }
    run = i + 2;
    ++i;
  }
  pieces->push_back({'r', run, c.length - run});
  return true;
}

// The template expanded for a match of matched at position in text.
bool Expand(JSContext* cx, const std::vector<TTemplatePiece>& pieces, JS::HandleString tmpl,
            JS::HandleString text, JS::HandleString matched, size_t position,
            JS::MutableHandleString out) {
  const size_t textLength = JS_GetStringLength(text);
  const size_t after = std::min(textLength, position + JS_GetStringLength(matched));
  out.set(JS_GetEmptyString(cx));
  JS::RootedString piece(cx);
  for (size_t k = 0; k < pieces.size(); ++k) {
    const TTemplatePiece& p = pieces[k];
    if (k % 4096 == 4095 && !JsRunGoesOn(cx)) return false;
    switch (p.kind) {
      case 'r':
        if (p.length == 0) continue;
        piece = Slice(cx, tmpl, p.start, p.length);
        break;
      case '&':
        piece = matched;
        break;
      case '`':
        piece = Slice(cx, text, 0, position);
        break;
      default:
        piece = Slice(cx, text, after, textLength - after);
        break;
    }
    if (!piece || !Append(cx, out, piece)) return false;
  }
  return true;
}

// The replacement of one match: the replacer's answer, or the expanded template.
bool ReplacementFor(JSContext* cx, JS::HandleValue replacer,
                    const std::vector<TTemplatePiece>& pieces, JS::HandleString tmpl,
                    JS::HandleString text, JS::HandleString matched, size_t position,
                    JS::MutableHandleString out) {
  if (!replacer.isUndefined()) {
    JS::RootedValueArray<3> callArgs(cx);
    callArgs[0].setString(matched);
    callArgs[1].setNumber(double(position));
    callArgs[2].setString(text);
    JS::RootedValue result(cx);
    if (!JS::Call(cx, JS::UndefinedHandleValue, replacer, callArgs, &result)) return false;
    out.set(JS::ToString(cx, result));
    return out != nullptr;
  }
  return Expand(cx, pieces, tmpl, text, matched, position, out);
}

// indexOf, lastIndexOf and includes.
bool SearchNative(JSContext* cx, const JS::CallArgs& args, TSearchCall call) {
  JS::RootedString text(cx, JS::ToString(cx, args.thisv()));
  if (!text) return false;
  JS::RootedValue patternValue(cx, args.get(0));
  if (call == kIncludes) {
    bool isRegExp = false;
    if (!IsRegExpValue(cx, patternValue, &isRegExp)) return false;
    // The engine's own function gives the error (reading Symbol.match once more).
    if (isRegExp) {
      JS::RootedValue thisv(cx, JS::StringValue(text));
      return CallEngine(cx, args, thisv,
                        JS::HandleValueArray::fromMarkedLocation(args.length(), args.array()));
    }
  }
  JS::RootedString pattern(cx, JS::ToString(cx, patternValue));
  if (!pattern) return false;
  if (!IsCostly(JS_GetStringLength(text), JS_GetStringLength(pattern))) {
    JS::RootedValueArray<2> callArgs(cx);
    callArgs[0].setString(pattern);
    callArgs[1].set(args.get(1));
    JS::RootedValue thisv(cx, JS::StringValue(text));
    return CallEngine(cx, args, thisv, callArgs);
  }
  JS::Rooted<JSLinearString*> t(cx), p(cx);
  if (!Linear(cx, text, &t) || !Linear(cx, pattern, &p)) return false;
  size_t from = 0;
  if (!ClampedPosition(cx, args.get(1), JS::GetLinearStringLength(t), call == kLastIndexOf, &from))
    return false;
  size_t at = 0;
  const TFound found = Find(cx, t, p, from, call == kLastIndexOf, &at);
  if (found == TFound::Ended) return false;
  if (call == kIncludes)
    args.rval().setBoolean(found == TFound::Yes);
  else
    args.rval().setNumber(found == TFound::Yes ? double(at) : -1.0);
  return true;
}

bool SplitNative(JSContext* cx, const JS::CallArgs& args) {
  bool dispatched = false;
  if (!HasSymbolMethod(cx, args.get(0), JS::SymbolCode::split, &dispatched)) return false;
  if (dispatched || args.get(0).isUndefined()) return CallEngineUnchanged(cx, args);
  JS::RootedString text(cx, JS::ToString(cx, args.thisv()));
  if (!text) return false;
  uint32_t limit = UINT32_MAX;
  if (!args.get(1).isUndefined() && !JS::ToUint32(cx, args.get(1), &limit)) return false;
  JS::RootedString separator(cx, JS::ToString(cx, args.get(0)));
  if (!separator) return false;
  const size_t n = JS_GetStringLength(text), m = JS_GetStringLength(separator);
  if (m == 0 || !IsCostly(n, m)) {
    JS::RootedValueArray<2> callArgs(cx);
    callArgs[0].setString(separator);
    callArgs[1].setNumber(double(limit));
    JS::RootedValue thisv(cx, JS::StringValue(text));
    return CallEngine(cx, args, thisv, callArgs);
  }
  JS::RootedValueVector pieces(cx);
  JS::Rooted<JSLinearString*> t(cx), p(cx);
  if (!Linear(cx, text, &t) || !Linear(cx, separator, &p)) return false;
  size_t start = 0, at = 0;
  while (limit > 0 && pieces.length() < limit) {
    const TFound found = Find(cx, t, p, start, false, &at);
    if (found == TFound::Ended) return false;
    JSString* piece = Slice(cx, text, start, (found == TFound::Yes ? at : n) - start);
    if (!piece || !pieces.append(JS::StringValue(piece))) return false;
    if (found == TFound::No) break;
    if (pieces.length() % 4096 == 0 && !JsRunGoesOn(cx)) return false;
    start = at + m;
  }
  JSObject* array = JS::NewArrayObject(cx, pieces);
  if (!array) return false;
  args.rval().setObject(*array);
  return true;
}

// replace and replaceAll.
bool ReplaceNative(JSContext* cx, const JS::CallArgs& args, bool all) {
  if (all) {
    bool isRegExp = false;
    if (!IsRegExpValue(cx, args.get(0), &isRegExp)) return false;
    if (isRegExp) return CallEngineUnchanged(cx, args);
  }
  bool dispatched = false;
  if (!HasSymbolMethod(cx, args.get(0), JS::SymbolCode::replace, &dispatched)) return false;
  if (dispatched) return CallEngineUnchanged(cx, args);
  JS::RootedString text(cx, JS::ToString(cx, args.thisv()));
  if (!text) return false;
  JS::RootedString pattern(cx, JS::ToString(cx, args.get(0)));
  if (!pattern) return false;
  const size_t n = JS_GetStringLength(text), m = JS_GetStringLength(pattern);
  if (!IsCostly(n, m)) {
    JS::RootedValueArray<2> callArgs(cx);
    callArgs[0].setString(pattern);
    callArgs[1].set(args.get(1));
    JS::RootedValue thisv(cx, JS::StringValue(text));
    return CallEngine(cx, args, thisv, callArgs);
  }
  JS::RootedValue replacer(cx);
  JS::RootedString replacement(cx);
  if (args.get(1).isObject() && JS::IsCallable(&args.get(1).toObject())) {
    replacer = args.get(1);
  } else {
    replacement = JS::ToString(cx, args.get(1));
    if (!replacement) return false;
  }
  // Every match is found before the first replacer runs.
  std::vector<size_t> matches;
  {
    JS::Rooted<JSLinearString*> t(cx), p(cx);
    if (!Linear(cx, text, &t) || !Linear(cx, pattern, &p)) return false;
    size_t from = 0, at = 0;
    for (;;) {
      const TFound found = Find(cx, t, p, from, false, &at);
      if (found == TFound::Ended) return false;
      if (found == TFound::No) break;
      matches.push_back(at);
      if (!all) break;
      if (matches.size() % 4096 == 0 && !JsRunGoesOn(cx)) return false;
      from = at + std::max<size_t>(m, 1);
    }
  }
  std::vector<TTemplatePiece> pieces;
  if (replacer.isUndefined() && !matches.empty() && !ReadTemplate(cx, replacement, &pieces))
    return false;
  JS::RootedString result(cx, JS_GetEmptyString(cx));
  JS::RootedString piece(cx);
  size_t kept = 0;
  for (size_t k = 0; k < matches.size(); ++k) {
    if (k % 4096 == 4095 && !JsRunGoesOn(cx)) return false;
    const size_t at = matches[k];
    piece = Slice(cx, text, kept, at - kept);
    if (!piece || !Append(cx, &result, piece)) return false;
    if (!ReplacementFor(cx, replacer, pieces, replacement, text, pattern, at, &piece) ||
        !Append(cx, &result, piece))
      return false;
    kept = at + m;
  }
  if (kept < n || matches.empty()) {
    piece = matches.empty() ? text.get() : Slice(cx, text, kept, n - kept);
    if (!piece || !Append(cx, &result, piece)) return false;
  }
  args.rval().setString(result);
  return true;
}

template <TSearchCall Call>
bool Wrapper(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (maxProduct.load() == UINT64_MAX) return CallEngineUnchanged(cx, args);
  // The engine's own function throws its own error for these, before converting
  // anything.
  if (args.thisv().isNullOrUndefined()) return CallEngineUnchanged(cx, args);
  // The common call, a short pattern or text, goes to the engine untouched.
  if (args.thisv().isString() && args.get(0).isString() &&
      !IsCostly(JS_GetStringLength(args.thisv().toString()),
                JS_GetStringLength(args.get(0).toString())))
    return CallEngineUnchanged(cx, args);
  // A page can make the lists of matches or template pieces as long as its strings.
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
  unsigned nargs;
  JSNative native;
};
const TWrapped kWrapped[] = {
    {"indexOf", 1, Wrapper<kIndexOf>},   {"lastIndexOf", 1, Wrapper<kLastIndexOf>},
    {"includes", 1, Wrapper<kIncludes>}, {"split", 2, Wrapper<kSplit>},
    {"replace", 2, Wrapper<kReplace>},   {"replaceAll", 2, Wrapper<kReplaceAll>},
};

}  // namespace

void SetStringSearchLimits(size_t pattern, uint64_t product) {
  minPattern = pattern;
  maxProduct = product;
}

JSObject* InitStringSearch(JSContext* cx, JS::HandleObject global) {
  JS::RootedObject proto(cx);
  if (!JS_GetClassPrototype(cx, JSProto_String, &proto) || !proto) return nullptr;
  for (const TWrapped& w : kWrapped) {
    JS::RootedValue engineFunction(cx);
    if (!JS_GetProperty(cx, proto, w.name, &engineFunction)) return nullptr;
    if (!engineFunction.isObject()) continue;
    JSFunction* fun = js::NewFunctionWithReserved(cx, w.native, w.nargs, 0, w.name);
    if (!fun) return nullptr;
    JS::RootedObject wrapper(cx, JS_GetFunctionObject(fun));
    js::SetFunctionNativeReserved(wrapper, kEngineFunctionSlot, engineFunction);
    // The same attributes as the engine's own: writable, configurable, not enumerable.
    if (!JS_DefineProperty(cx, proto, w.name, wrapper, 0)) return nullptr;
  }
  return proto;
}
