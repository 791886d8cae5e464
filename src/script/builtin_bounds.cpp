#include "builtin_bounds.h"

#include <js/CallAndConstruct.h>
#include <js/Conversions.h>
#include <js/PropertyAndElement.h>
#include <js/RegExp.h>
#include <js/String.h>
#include <js/experimental/TypedData.h>
#include <jsfriendapi.h>

#include <atomic>
#include <string_view>

#include "builtin_bound_wrappers.h"
#include "engine_function_wrapper.h"
#include "js_engine.h"
#include "js_value_utils.h"

namespace {

std::atomic<size_t> maxCompiledCode{TBuiltinBounds{}.maxCompiledCode};
std::atomic<size_t> maxRegExpPattern{TBuiltinBounds{}.maxRegExpPattern};
std::atomic<size_t> maxBuiltinText{TBuiltinBounds{}.maxBuiltinText};
std::atomic<size_t> maxJsonText{TBuiltinBounds{}.maxJsonText};
std::atomic<size_t> maxTypedArraySort{TBuiltinBounds{}.maxTypedArraySort};

bool Refuse(JSContext* cx) {
  JS_ReportOutOfMemory(cx);
  return false;
}

// Code refused is code of the page that never ran: its context keeps a mark of it for
// the analysis to tell.
bool RefuseCode(JSContext* cx) {
  if (TJSHooks* hooks = JsGetHooks(cx); hooks && hooks->owner) hooks->owner->NoteCodeRefused();
  return Refuse(cx);
}

bool StartsWithAscii(JSContext* cx, JS::HandleString s, size_t at, std::string_view text) {
  if (at + text.size() > JS_GetStringLength(s)) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = 0;
    if (!JS_GetStringCharAt(cx, s, at + i, &c)) {
      JS_ClearPendingException(cx);
      return false;
    }
    if (c != static_cast<unsigned char>(text[i])) return false;
  }
  return true;
}

// What a function constructor adds around the page's parameters and body before it
// asks ("function anonymous(" ... "\n) {\n" ... "\n}", with "async " and "*" for the
// other kinds): the bound counts the page's text, not these. 0 for other code.
size_t FunctionWrapperLength(JSContext* cx, JS::HandleString code) {
  static constexpr std::string_view kHeads[] = {"function anonymous(", "function* anonymous(",
                                                "async function anonymous(",
                                                "async function* anonymous("};
  static constexpr size_t kRest = std::string_view("\n) {\n").size() + std::string_view("\n}").size();
  const size_t length = JS_GetStringLength(code);
  if (length < kRest || !StartsWithAscii(cx, code, length - 2, "\n}")) return 0;
  for (std::string_view head : kHeads)
    if (length >= head.size() + kRest && StartsWithAscii(cx, code, 0, head))
      return head.size() + kRest;
  return 0;
}

// The engine asks before it compiles a string handed to eval or a function
// constructor; `code` is the whole text it would compile (null for WebAssembly).
// Refused, the engine throws its own EvalError, an ordinary error of the page.
bool CodeAllowed(JSContext* cx, JS::RuntimeCode, JS::HandleString code) {
  if (!code) return true;
  const size_t length = JS_GetStringLength(code);
  if (length <= maxCompiledCode.load()) return true;
  if (length - FunctionWrapperLength(cx, code) <= maxCompiledCode.load()) return true;
  if (TJSHooks* hooks = JsGetHooks(cx); hooks && hooks->owner) hooks->owner->NoteCodeRefused();
  return false;
}

const JSSecurityCallbacks kSecurityCallbacks = {CodeAllowed, nullptr};

// ---------------------------------------------------------------------------
// The wrappers. Each converts what the engine's own function converts first, in the
// same order, looks at the length, and hands the converted value to the engine's
// function, for which converting it again is a step no page can observe.

enum TBoundedCall {
  kThisText,         // String.prototype methods that work through this
  kThisAndThatText,  // localeCompare: this and its first argument
  kArgumentText,     // parseFloat, Date.parse
  kJsonText,         // JSON.parse
  kRegExpCompile,    // RegExp.prototype.compile
  kTypedArraySort,   // %TypedArray%.prototype.sort
};

bool Fits(JS::HandleValue v, size_t bound) {
  return !v.isString() || JS_GetStringLength(v.toString()) <= bound;
}

// v as a string (ToString), refused past bound.
bool TextWithin(JSContext* cx, JS::MutableHandleValue v, size_t bound) {
  JSString* text = JS::ToString(cx, v);
  if (!text) return false;
  v.setString(text);
  return JS_GetStringLength(text) <= bound || Refuse(cx);
}

// The arguments of args with the first replaced by first.
bool ArgumentsWithFirst(JSContext* cx, const JS::CallArgs& args, JS::HandleValue first,
                        JS::MutableHandleValueVector out) {
  if (!out.append(first)) return false;
  for (unsigned i = 1; i < args.length(); ++i)
    if (!out.append(args[i])) return false;
  return true;
}

bool ThisText(JSContext* cx, const JS::CallArgs& args, bool withThat) {
  // The engine's own function throws its own error for these, before converting.
  if (args.thisv().isNullOrUndefined()) return JsCallEngineFunction(cx, args);
  const size_t bound = maxBuiltinText.load();
  if (Fits(args.thisv(), bound) && args.thisv().isString() &&
      (!withThat || (args.get(0).isString() && Fits(args.get(0), bound))))
    return JsCallEngineFunction(cx, args);
  JS::RootedValue text(cx, args.thisv());
  if (!TextWithin(cx, &text, bound)) return false;
  if (!withThat) {
    return JsCallEngineFunction(cx, args, text,
                      JS::HandleValueArray::fromMarkedLocation(args.length(), args.array()));
  }
  JS::RootedValue that(cx, args.get(0));
  JS::RootedValueVector callArgs(cx);
  if (!TextWithin(cx, &that, bound) || !ArgumentsWithFirst(cx, args, that, &callArgs)) return false;
  return JsCallEngineFunction(cx, args, text, callArgs);
}

bool ArgumentText(JSContext* cx, const JS::CallArgs& args, size_t bound) {
  if (args.get(0).isString() && Fits(args.get(0), bound)) return JsCallEngineFunction(cx, args);
  if (!args.get(0).isString() && !args.get(0).isObject()) return JsCallEngineFunction(cx, args);
  JS::RootedValue text(cx, args.get(0));
  JS::RootedValueVector callArgs(cx);
  if (!TextWithin(cx, &text, bound) || !ArgumentsWithFirst(cx, args, text, &callArgs)) return false;
  return JsCallEngineFunction(cx, args, args.thisv(), callArgs);
}

bool IsRegExpObject(JSContext* cx, JS::HandleValue v, bool* is) {
  *is = false;
  if (!v.isObject()) return true;
  JS::RootedObject obj(cx, &v.toObject());
  return JS::ObjectIsRegExp(cx, obj, is);
}

// compile(pattern, flags): the engine looks at this first, then takes a regular
// expression's own source, else converts the pattern and then the flags.
bool RegExpCompile(JSContext* cx, const JS::CallArgs& args) {
  bool thisIsRegExp = false, patternIsRegExp = false;
  if (!IsRegExpObject(cx, args.thisv(), &thisIsRegExp) ||
      !IsRegExpObject(cx, args.get(0), &patternIsRegExp))
    return false;
  if (!thisIsRegExp || patternIsRegExp || args.get(0).isUndefined())
    return JsCallEngineFunction(cx, args);
  return ArgumentText(cx, args, maxRegExpPattern.load());
}

// sort(comparefn): the engine checks the function, then this; only the engine's own
// comparison runs as one call.
bool TypedArraySort(JSContext* cx, const JS::CallArgs& args) {
  if (!args.get(0).isUndefined() || !args.thisv().isObject()) return JsCallEngineFunction(cx, args);
  JSObject* array = &args.thisv().toObject();
  if (JS_IsTypedArrayObject(array) && JS_GetTypedArrayLength(array) > maxTypedArraySort.load())
    return Refuse(cx);
  return JsCallEngineFunction(cx, args);
}

template <TBoundedCall Call>
bool Wrapper(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  switch (Call) {
    case kThisText:
      return ThisText(cx, args, false);
    case kThisAndThatText:
      return ThisText(cx, args, true);
    case kArgumentText:
      return ArgumentText(cx, args, maxBuiltinText.load());
    case kJsonText:
      return ArgumentText(cx, args, maxJsonText.load());
    case kRegExpCompile:
      return RegExpCompile(cx, args);
    case kTypedArraySort:
      return TypedArraySort(cx, args);
  }
  return JsCallEngineFunction(cx, args);
}

// Where a wrapped function lives.
enum THolder { kStringPrototype, kGlobal, kDate, kJson, kRegExpPrototype, kTypedArrayPrototype };

struct TWrapped {
  THolder holder;
  const char* name;
  JSNative native;
};
const TWrapped kWrapped[] = {
    {kStringPrototype, "normalize", Wrapper<kThisText>},
    {kStringPrototype, "toUpperCase", Wrapper<kThisText>},
    {kStringPrototype, "toLowerCase", Wrapper<kThisText>},
    {kStringPrototype, "toLocaleUpperCase", Wrapper<kThisText>},
    {kStringPrototype, "toLocaleLowerCase", Wrapper<kThisText>},
    {kStringPrototype, "localeCompare", Wrapper<kThisAndThatText>},
    {kGlobal, "parseFloat", Wrapper<kArgumentText>},
    {kDate, "parse", Wrapper<kArgumentText>},
    {kJson, "parse", Wrapper<kJsonText>},
    {kRegExpPrototype, "compile", Wrapper<kRegExpCompile>},
    {kTypedArrayPrototype, "sort", Wrapper<kTypedArraySort>},
};

JSObject* HolderOf(JSContext* cx, JS::HandleObject global, THolder holder) {
  JS::RootedObject obj(cx);
  JS::RootedValue v(cx);
  switch (holder) {
    case kStringPrototype:
      return JS_GetClassPrototype(cx, JSProto_String, &obj) ? obj.get() : nullptr;
    case kRegExpPrototype:
      return JS_GetClassPrototype(cx, JSProto_RegExp, &obj) ? obj.get() : nullptr;
    case kTypedArrayPrototype:
      return JS_GetClassPrototype(cx, JSProto_TypedArray, &obj) ? obj.get() : nullptr;
    case kGlobal:
      return global;
    case kDate:
    case kJson:
      if (!JS_GetProperty(cx, global, holder == kDate ? "Date" : "JSON", &v)) return nullptr;
      return v.isObject() ? &v.toObject() : nullptr;
  }
  return nullptr;
}

// obj's property name takes wrapper when it holds engineFunction: one function object
// may stand under two names (Number.parseFloat is parseFloat).
bool ReplaceAlias(JSContext* cx, JS::HandleObject obj, const char* name,
                  JS::HandleValue engineFunction, JS::HandleObject wrapper) {
  JS::RootedValue v(cx);
  if (!JS_GetProperty(cx, obj, name, &v)) return false;
  if (v != engineFunction) return true;
  return JS_DefineProperty(cx, obj, name, wrapper, 0);
}

}  // namespace

void SetBuiltinBounds(const TBuiltinBounds& bounds) {
  maxCompiledCode = bounds.maxCompiledCode;
  maxRegExpPattern = bounds.maxRegExpPattern;
  maxBuiltinText = bounds.maxBuiltinText;
  maxJsonText = bounds.maxJsonText;
  maxTypedArraySort = bounds.maxTypedArraySort;
}

TBuiltinBounds GetBuiltinBounds() {
  TBuiltinBounds bounds;
  bounds.maxCompiledCode = maxCompiledCode;
  bounds.maxRegExpPattern = maxRegExpPattern;
  bounds.maxBuiltinText = maxBuiltinText;
  bounds.maxJsonText = maxJsonText;
  bounds.maxTypedArraySort = maxTypedArraySort;
  return bounds;
}

bool JsCodeWithinBounds(JSContext* cx, size_t length) {
  return length <= maxCompiledCode.load() || RefuseCode(cx);
}

JSObject* InitBuiltinBounds(JSContext* cx, JS::HandleObject global) {
  // One set of callbacks for every engine of the thread; the check reads the bound
  // when it runs.
  JS_SetSecurityCallbacks(cx, &kSecurityCallbacks);
  for (const TWrapped& w : kWrapped) {
    JS::RootedObject holder(cx, HolderOf(cx, global, w.holder));
    if (!holder) return nullptr;
    JS::RootedValue engineFunction(cx);
    JS::RootedObject wrapper(cx);
    if (!JsWrapEngineFunction(cx, holder, w.name, w.native, &engineFunction, &wrapper))
      return nullptr;
    if (!wrapper) continue;
    if (w.holder == kGlobal) {
      JS::RootedObject number(cx);
      JS::RootedValue v(cx);
      if (!JS_GetProperty(cx, global, "Number", &v)) return nullptr;
      if (v.isObject()) {
        number = &v.toObject();
        if (!ReplaceAlias(cx, number, w.name, engineFunction, wrapper)) return nullptr;
      }
    }
  }
  return global;
}
