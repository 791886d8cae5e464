/*
 * Replaces a function property with a native wrapper that keeps the replaced function in a
 * reserved slot, so the wrapper's native can call through to it later.
 */
#include "engine_function_wrapper.h"

#include <js/CallAndConstruct.h>
#include <js/PropertyAndElement.h>

// Returns true with a null wrapper when the property is not a function, replacing nothing, and
// false only on an engine failure. The wrapper copies the original's arity and is defined with
// attributes 0.
bool JsWrapEngineFunction(JSContext* cx, JS::HandleObject holder, const char* name,
                          JSNative native, JS::MutableHandleValue engineFunction,
                          JS::MutableHandleObject wrapper) {
  wrapper.set(nullptr);
  if (!JS_GetProperty(cx, holder, name, engineFunction)) return false;
  if (!engineFunction.isObject() || !JS_ObjectIsFunction(&engineFunction.toObject())) return true;
  const unsigned nargs = JS_GetFunctionArity(JS_GetObjectFunction(&engineFunction.toObject()));
  JSFunction* fun = js::NewFunctionWithReserved(cx, native, nargs, 0, name);
  if (!fun) return false;
  JS::RootedObject made(cx, JS_GetFunctionObject(fun));
  js::SetFunctionNativeReserved(made, kEngineFunctionSlot, engineFunction);
  if (!JS_DefineProperty(cx, holder, name, made, 0)) return false;
  wrapper.set(made);
  return true;
}

// Reads the function from the callee's reserved slot, so it works only inside a native made by
// JsWrapEngineFunction. The result goes to args.rval().
bool JsCallEngineFunction(JSContext* cx, const JS::CallArgs& args, JS::HandleValue thisv,
                          const JS::HandleValueArray& callArgs) {
  JS::RootedValue engineFunction(
      cx, js::GetFunctionNativeReserved(&args.callee(), kEngineFunctionSlot));
  return JS::Call(cx, thisv, engineFunction, callArgs, args.rval());
}

// Passes the original this and every argument unchanged.
bool JsCallEngineFunction(JSContext* cx, const JS::CallArgs& args) {
  return JsCallEngineFunction(
      cx, args, args.thisv(), JS::HandleValueArray::fromMarkedLocation(args.length(), args.array()));
}
