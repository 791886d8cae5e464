#include "js_class_table.h"

#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <jsfriendapi.h>

#include "js_value_utils.h"

namespace {

// Reserved slots of each row's getter and setter function.
constexpr size_t kFunSlotRow = 0;   // tiny id, plus kReadOnlyBit for read-only rows
constexpr size_t kFunSlotSpec = 1;  // the class description, as a private value
constexpr int32_t kReadOnlyBit = 0x100;

struct RowAccess {
  int tinyId = 0;
  bool readOnly = false;
  const TJsClassSpec* classSpec = nullptr;
};

RowAccess ReadRow(const JS::CallArgs& args) {
  JSObject* callee = &args.callee();
  RowAccess row;
  int32_t packed = js::GetFunctionNativeReserved(callee, kFunSlotRow).toInt32();
  row.tinyId = packed & 0xFF;
  row.readOnly = (packed & kReadOnlyBit) != 0;
  row.classSpec = static_cast<const TJsClassSpec*>(
      js::GetFunctionNativeReserved(callee, kFunSlotSpec).toPrivate());
  return row;
}

// The object the property is accessed on, when it is one of the class's own;
// an object that merely inherits the accessor has no stored values.
JSObject* OwnObject(const JS::CallArgs& args, const TJsClassSpec* classSpec) {
  if (!args.thisv().isObject()) return nullptr;
  JSObject* obj = &args.thisv().toObject();
  return JS::GetClass(obj) == classSpec->clasp ? obj : nullptr;
}

JSObject* Store(JSObject* obj) {
  JS::Value v = JS::GetReservedSlot(obj, kJsTableSlotStore);
  return v.isObject() ? &v.toObject() : nullptr;
}

// The store of obj, made on first need: an object of a table class made without its
// table (an element made by createElement) may still have a row's setter called on it
// by a script, and keeps what it is given like any other.
JSObject* EnsureStore(JSContext* cx, JS::HandleObject obj) {
  if (JSObject* store = Store(obj)) return store;
  JSObject* store = JS_NewObjectWithGivenProto(cx, nullptr, nullptr);
  if (store) JS::SetReservedSlot(obj, kJsTableSlotStore, JS::ObjectValue(*store));
  return store;
}

bool RowGetter(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  RowAccess row = ReadRow(args);
  args.rval().setUndefined();
  JS::RootedObject obj(cx, OwnObject(args, row.classSpec));
  if (!obj) return JsContextRunning(cx);
  if (!JsGetStoredValue(cx, obj, row.tinyId, args.rval())) return false;
  if (row.classSpec->getProperty)
    return row.classSpec->getProperty(cx, obj, row.tinyId, args.rval());
  return JsContextRunning(cx);
}

bool RowSetter(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  RowAccess row = ReadRow(args);
  args.rval().setUndefined();
  if (row.readOnly) return true;
  JS::RootedObject obj(cx, OwnObject(args, row.classSpec));
  if (!obj) return JsContextRunning(cx);
  JS::RootedValue value(cx, args.get(0));
  if (row.classSpec->setProperty && !row.classSpec->setProperty(cx, obj, row.tinyId, &value))
    return false;
  if (!JsSetStoredValue(cx, obj, row.tinyId, value)) return false;
  return JsContextRunning(cx);
}

JSObject* MakeRowFunction(JSContext* cx, JSNative native, unsigned nargs, const char* name,
                          int32_t packedRow, const TJsClassSpec* classSpec) {
  JSFunction* fun = js::NewFunctionWithReserved(cx, native, nargs, 0, name);
  if (!fun) return nullptr;
  JSObject* obj = JS_GetFunctionObject(fun);
  js::SetFunctionNativeReserved(obj, kFunSlotRow, JS::Int32Value(packedRow));
  js::SetFunctionNativeReserved(obj, kFunSlotSpec,
                                JS::PrivateValue(const_cast<TJsClassSpec*>(classSpec)));
  return obj;
}

}  // namespace

bool JsDefinePropertyTable(JSContext* cx, JS::HandleObject obj, const TJsClassSpec& classSpec,
                           const TJsPropertyRow* rows, size_t count) {
  if (!obj || JS::GetClass(obj) != classSpec.clasp) return false;
  if (!EnsureStore(cx, obj)) return false;
  for (size_t i = 0; i < count; i++) {
    const TJsPropertyRow& r = rows[i];
    int32_t packed = r.tinyId | ((r.attrs & JSPROP_READONLY) ? kReadOnlyBit : 0);
    JS::RootedObject getter(cx, MakeRowFunction(cx, RowGetter, 0, r.name, packed, &classSpec));
    if (!getter) return false;
    JS::RootedObject setter(cx, MakeRowFunction(cx, RowSetter, 1, r.name, packed, &classSpec));
    if (!setter) return false;
    unsigned attrs = r.attrs & (JSPROP_ENUMERATE | JSPROP_PERMANENT);
    if (!JS_DefineProperty(cx, obj, r.name, getter, setter, attrs)) return false;
  }
  return true;
}

bool JsGetStoredValue(JSContext* cx, JS::HandleObject obj, int tinyId, JS::MutableHandleValue vp) {
  JS::RootedObject store(cx, Store(obj));
  if (!store) {
    vp.setUndefined();
    return true;
  }
  return JS_GetElement(cx, store, uint32_t(tinyId), vp);
}

bool JsSetStoredValue(JSContext* cx, JS::HandleObject obj, int tinyId, JS::HandleValue v) {
  JS::RootedObject store(cx, EnsureStore(cx, obj));
  if (!store) return false;
  return JS_SetElement(cx, store, uint32_t(tinyId), v);
}

void JsSetObjectPrivate(JSObject* obj, void* data) {
  JS::SetReservedSlot(obj, kJsTableSlotPrivate,
                      data ? JS::PrivateValue(data) : JS::UndefinedValue());
}

void* JsGetObjectPrivate(JSObject* obj) {
  JS::Value v = JS::GetReservedSlot(obj, kJsTableSlotPrivate);
  return v.isUndefined() ? nullptr : v.toPrivate();
}
