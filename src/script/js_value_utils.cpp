#include "js_value_utils.h"

#include <js/Array.h>
#include <js/CallAndConstruct.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/Exception.h>
#include <js/GCVector.h>
#include <js/PropertyAndElement.h>
#include <js/Realm.h>
#include <js/SourceText.h>
#include <js/String.h>
#include <js/Utility.h>

#include <cstring>
#include <string>

#include "builtin_bound_wrappers.h"
#include "code_in_scope.h"
#include "js_error_report.h"
#include "run_memory.h"

TJSHooks* JsGetHooks(JSContext* cx) {
  JS::Realm* realm = cx ? js::GetContextRealm(cx) : nullptr;
  return realm ? static_cast<TJSHooks*>(JS::GetRealmPrivate(realm)) : nullptr;
}

bool JsContextRunning(JSContext* cx) {
  if (JsRunEnded(cx)) return false;
  TJSHooks* hooks = JsGetHooks(cx);
  return !hooks || hooks->running != 0;
}

void JsReportCall(JSContext* cx, const char* callName, const char* text) {
  TJSHooks* hooks = JsGetHooks(cx);
  if (hooks && hooks->OnCall) hooks->OnCall(cx, callName, text);
}

void JsReportNewUrl(JSContext* cx, const char* url, const char* callName) {
  TJSHooks* hooks = JsGetHooks(cx);
  if (hooks && hooks->OnNewUrl) hooks->OnNewUrl(cx, url, callName);
}

void JsReportWrite(JSContext* cx, const char* text, const char* callName) {
  TJSHooks* hooks = JsGetHooks(cx);
  if (hooks && hooks->OnWrite) hooks->OnWrite(cx, text, callName);
}

JS::Value JsStringValue(JSContext* cx, const char* text) {
  if (!text) text = "";
  JSString* str = JS_NewStringCopyUTF8Z(cx, JS::ConstUTF8CharsZ(text, std::strlen(text)));
  if (!str) {
    // Not valid UTF-8: keep the bytes, one character each.
    JS_ClearPendingException(cx);
    str = JS_NewStringCopyZ(cx, text);
  }
  if (!str) {
    JS_ClearPendingException(cx);
    return JS::UndefinedValue();
  }
  return JS::StringValue(str);
}

JS::UniqueChars JsValueToCString(JSContext* cx, JS::HandleValue v) {
  JS::RootedString str(cx, JS::ToString(cx, v));
  if (!str) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  if (v.isUndefined()) return nullptr;
  JS::UniqueChars text = JS_EncodeStringToUTF8(cx, str);
  if (!text) JS_ClearPendingException(cx);
  return text;
}

bool JsValueToString(JSContext* cx, JS::HandleValue v, std::string& out) {
  JS::UniqueChars text = JsValueToCString(cx, v);
  if (!text) return false;
  out = text.get();
  return true;
}

JSObject* JsGetObjectProperty(JSContext* cx, JS::HandleObject obj, const char* name) {
  JS::RootedValue v(cx);
  if (!obj || !JS_GetProperty(cx, obj, name, &v)) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  return v.isObject() ? &v.toObject() : nullptr;
}

namespace {

// Walks all but the last component of path; last gets the last component.
JSObject* ResolveParent(JSContext* cx, const char* path, std::string& last) {
  if (!path || !*path) return nullptr;
  JS::RootedObject current(cx, JS::CurrentGlobalOrNull(cx));
  const char* rest = path;
  while (current) {
    const char* dot = std::strchr(rest, '.');
    if (!dot) {
      last = rest;
      return last.empty() ? nullptr : current.get();
    }
    std::string component(rest, dot - rest);
    current = JsGetObjectProperty(cx, current, component.c_str());
    rest = dot + 1;
  }
  return nullptr;
}

}  // namespace

JSObject* JsResolveObject(JSContext* cx, const char* path) {
  std::string last;
  JS::RootedObject parent(cx, ResolveParent(cx, path, last));
  if (!parent) return nullptr;
  return JsGetObjectProperty(cx, parent, last.c_str());
}

bool JsResolveValue(JSContext* cx, const char* path, JS::MutableHandleValue vp) {
  vp.setNull();
  std::string last;
  JS::RootedObject parent(cx, ResolveParent(cx, path, last));
  if (!parent) return false;
  JS::RootedValue v(cx);
  if (!JS_GetProperty(cx, parent, last.c_str(), &v)) {
    JS_ClearPendingException(cx);
    return false;
  }
  if (v.isUndefined() || v.isNull()) return false;
  vp.set(v);
  return true;
}

namespace {

// An error is reported and cleared, so that the caller's script goes on; a run ended
// for good (no exception) ends the caller's script too.
bool AfterFailure(JSContext* cx, bool withStack = true) {
  if (JsReportPendingException(cx, withStack)) return !JsRunEnded(cx);
  return false;
}

bool CompileCode(JSContext* cx, const char* code, size_t length, JS::MutableHandleScript script,
                 bool nonSyntactic) {
  JS::CompileOptions options(cx);
  options.setFileAndLine("[ExecScript]", 1);
  // Inner functions are compiled with the code, so their literals are in the heap
  // even when they are never called.
  options.setForceFullParse();
  if (nonSyntactic) options.setNonSyntacticScope(true);
  JS::SourceText<mozilla::Utf8Unit> text;
  if (text.init(cx, code, length, JS::SourceOwnership::Borrowed))
    script.set(JS::Compile(cx, options, text));
  return script != nullptr;
}

// The scripts of code split for obj's scope (code_in_scope.h), compiled; false when
// any does not compile, and then nothing has run.
struct TScopedScripts {
  explicit TScopedScripts(JSContext* cx) : declarations(cx), functions(cx), body(cx) {}
  bool Compile(JSContext* cx, const TScopeScripts& texts) {
    if (CompileCode(cx, texts.declarations.data(), texts.declarations.size(), &declarations,
                    false) &&
        (texts.functions.empty() ||
         CompileCode(cx, texts.functions.data(), texts.functions.size(), &functions, true)) &&
        CompileCode(cx, texts.body.data(), texts.body.size(), &body, true))
      return true;
    JS_ClearPendingException(cx);
    return false;
  }
  JS::RootedScript declarations;
  JS::RootedScript functions;  // null when the code declares no function at its top level
  JS::RootedScript body;
};

// Makes the code's top-level functions again, with obj in their scope chain, and puts
// them in the global bindings that the declaring script made, before any of the code
// runs: inside them obj's members come first, as in the rest of the code. The engine
// declares them on the innermost object of the chain it is given, a holder of their
// own that nothing else reaches; once they are handed over, the holder declares their
// names unscopable, so that a name inside them resolves from obj and then the global
// (a function that names itself finds the global binding, as a declared one does).
bool PlaceScopedFunctions(JSContext* cx, JS::HandleObject global, JS::HandleObject obj,
                          JS::HandleScript functions) {
  JS::RootedObject holder(cx, JS_NewObjectWithGivenProto(cx, nullptr, nullptr));
  JS::RootedObject unscopable(cx, JS_NewObjectWithGivenProto(cx, nullptr, nullptr));
  if (!holder || !unscopable) return false;
  JS::RootedObjectVector environment(cx);
  JS::RootedValue value(cx);
  if (!environment.append(holder) || !environment.append(obj) ||
      !JS_ExecuteScript(cx, environment, functions, &value))
    return false;
  JS::Rooted<JS::IdVector> names(cx, JS::IdVector(cx));
  if (!JS_Enumerate(cx, holder, &names)) return false;
  for (size_t i = 0; i < names.length(); i++) {
    if (!JS_GetPropertyById(cx, holder, names[i], &value) ||
        !JS_SetPropertyById(cx, global, names[i], value) ||
        !JS_DefinePropertyById(cx, unscopable, names[i], JS::TrueHandleValue, 0))
      return false;
  }
  JS::RootedId key(cx, JS::GetWellKnownSymbolKey(cx, JS::SymbolCode::unscopables));
  value.setObject(*unscopable);
  return JS_DefinePropertyById(cx, holder, key, value, 0);
}

}  // namespace

bool JsExecScript(JSContext* cx, JS::HandleObject obj, const char* code) {
  if (!code || !obj) return true;
  const size_t length = std::strlen(code);
  if (!JsCodeWithinBounds(cx, length)) return AfterFailure(cx, false);
  JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
  TJSHooks* hooks = JsGetHooks(cx);
  TJSContext* owner = hooks ? hooks->owner : nullptr;
  // The same code compiled before in this context runs from its script (a compilation
  // is the costliest part of evaluating large code); it goes back to the memo when
  // this run of it is over, however that ends.
  JS::RootedScript script(cx, owner ? owner->TakeCompiledCode(code, length) : nullptr);
  // Compiled as it is first, so that a syntax error is reported against the code
  // itself.
  if (!script && !CompileCode(cx, code, length, &script, false)) return AfterFailure(cx, false);
  struct TKeep {
    TJSContext* owner;
    const char* code;
    size_t length;
    JS::HandleScript script;
    ~TKeep() {
      if (owner) owner->KeepCompiledCode(code, length, script);
    }
  } keep{owner, code, length, script};
  JS::RootedValue result(cx);
  if (obj != global) {
    // With obj as scope, obj's members come first and obj is this, while what the code
    // declares goes to the global as it would from global code: the declarations run
    // first as a global script, then the rest of the code with obj as its environment.
    TScopeScripts texts;
    TScopeSplit split = JsSplitForScope(cx, global, code, texts);
    if (split == TScopeSplit::RunEnded) return false;
    JS::RootedObjectVector environment(cx);
    if (!environment.append(obj)) return AfterFailure(cx);
    TScopedScripts scoped(cx);
    bool compiled = split == TScopeSplit::Split && scoped.Compile(cx, texts);
    if (split == TScopeSplit::Split && !compiled) {
      if (JsRunEnded(cx)) return false;
      JsCountScopeSplitNotCompiled();
    }
    if (compiled) {
      if (!JS_ExecuteScript(cx, scoped.declarations, &result) ||
          (scoped.functions && !PlaceScopedFunctions(cx, global, obj, scoped.functions)))
        return AfterFailure(cx);
      if (JS_ExecuteScript(cx, environment, scoped.body, &result)) return true;
      return AfterFailure(cx);
    }
    // Code the split does not carry runs whole with obj as its environment: obj's
    // members come first and obj is this, but what the code declares with var and
    // function lands on obj, as the engine binds it there.
    // Its own script: the one kept for this text must stay the one compiled as global
    // code.
    JS::RootedScript whole(cx);
    if (!CompileCode(cx, code, std::strlen(code), &whole, true)) return AfterFailure(cx, false);
    if (JS_ExecuteScript(cx, environment, whole, &result)) return true;
    return AfterFailure(cx);
  }
  if (JS_ExecuteScript(cx, script, &result)) return true;
  return AfterFailure(cx);
}

bool JsExecCode(JSContext* cx, JS::HandleObject obj, JS::HandleValue code) {
  if (!obj) return true;
  if (code.isObject() && JS::IsCallable(&code.toObject())) {
    // A function handed over in place of code text runs as it is, with obj as this.
    JS::RootedValue thisv(cx, JS::ObjectValue(*obj));
    JS::RootedValue result(cx);
    if (JS::Call(cx, thisv, code, JS::HandleValueArray::empty(), &result)) return true;
    return AfterFailure(cx);
  }
  JS::UniqueChars text = JsValueToCString(cx, code);
  if (!text) return true;
  return JsExecScript(cx, obj, text.get());
}

JS::UniqueChars JsJoinArgs(JSContext* cx, const JS::CallArgs& args) {
  if (args.length() == 0) return nullptr;
  std::string joined;
  bool any = false;
  for (unsigned i = 0; i < args.length(); i++) {
    JS::RootedString str(cx, JS::ToString(cx, args[i]));
    JS::UniqueChars text = str ? JS_EncodeStringToUTF8(cx, str) : nullptr;
    if (!text) {
      JS_ClearPendingException(cx);
      break;
    }
    // The text is page-sized and taken by operator new, which is never refused: the
    // run's account is asked first (run_memory.h), for it and for the copy below.
    const size_t length = std::strlen(text.get());
    if (run_memory::PastCeiling(2 * (joined.size() + length) + 1)) {
      JS_ReportOutOfMemory(cx);
      return nullptr;
    }
    joined += text.get();
    any = true;
  }
  if (!any) return nullptr;
  JS::UniqueChars result(js_pod_malloc<char>(joined.size() + 1));
  if (!result) {
    JS_ReportOutOfMemory(cx);
    return nullptr;
  }
  std::memcpy(result.get(), joined.c_str(), joined.size() + 1);
  return result;
}

bool JsDefineValue(JSContext* cx, JS::HandleObject obj, const char* name, JS::HandleValue v,
                   bool readOnly) {
  return JS_DefineProperty(cx, obj, name, v, readOnly ? kJsAttrsReadOnly : kJsAttrsWritable);
}

bool JsDefineString(JSContext* cx, JS::HandleObject obj, const char* name, const char* text,
                    bool readOnly) {
  JS::RootedValue v(cx, text && *text ? JsStringValue(cx, text) : JS_GetEmptyStringValue(cx));
  return JsDefineValue(cx, obj, name, v, readOnly);
}

bool JsDefineInt(JSContext* cx, JS::HandleObject obj, const char* name, int32_t n, bool readOnly) {
  JS::RootedValue v(cx, JS::Int32Value(n));
  return JsDefineValue(cx, obj, name, v, readOnly);
}

bool JsDefineBool(JSContext* cx, JS::HandleObject obj, const char* name, bool value,
                  bool readOnly) {
  JS::RootedValue v(cx, JS::BooleanValue(value));
  return JsDefineValue(cx, obj, name, v, readOnly);
}

JSObject* JsDefineArray(JSContext* cx, JS::HandleObject obj, const char* name, bool readOnly) {
  JS::RootedObject array(cx, JS::NewArrayObject(cx, 0));
  if (!array) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  JS::RootedValue v(cx, JS::ObjectValue(*array));
  JsDefineValue(cx, obj, name, v, readOnly);
  return array;
}

JSObject* JsDefineObject(JSContext* cx, JS::HandleObject obj, const char* name,
                         const JSClass* clasp) {
  JSObject* child = JS_DefineObject(cx, obj, name, clasp, JSPROP_ENUMERATE | JSPROP_READONLY);
  if (!child) JS_ClearPendingException(cx);
  return child;
}

bool JsArrayPushValue(JSContext* cx, JS::HandleValue v, JS::HandleObject array) {
  uint32_t length = 0;
  if (!array || !JS::GetArrayLength(cx, array, &length)) {
    JS_ClearPendingException(cx);
    return false;
  }
  return JS_SetElement(cx, array, length, v);
}

bool JsArrayPushString(JSContext* cx, JS::HandleObject array, const char* text) {
  JS::RootedValue v(cx, JsStringValue(cx, text));
  return JsArrayPushValue(cx, v, array);
}
