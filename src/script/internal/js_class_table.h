// Property and function tables for the emulated browser classes.
//
// Every emulated object is an object of its own JSClass whose properties come from a
// table of rows (name, tiny id, attributes) and whose functions come from a
// JSFunctionSpec table. The class has one getter and one setter that act on the tiny
// ids they know:
//
//   - reading a row gives the row's stored value (undefined until something is
//     stored) to the class getter, which may replace it;
//   - assigning to a writable row hands the assigned value to the class setter, which
//     may change it; the engine then stores it as the row's stored value;
//   - assigning to a read-only row is ignored (no setter call, no error, also in
//     strict code);
//   - any other property is a plain data property of the object.
//
// Each row becomes an accessor whose getter and setter functions carry the row's id;
// stored values live in a hidden object without prototype in reserved slot
// kJsTableSlotStore. Slot kJsTableSlotPrivate holds the object's private pointer.
//
// Adding a class (see emulated_window.cpp for a complete example):
//
//   static const JSClass locationClass = JsPlainClass("Location", kJsTableSlots);
//   static bool LocationGet(JSContext* cx, JS::HandleObject obj, int tinyId,
//                           JS::MutableHandleValue vp) { ...; return JsContextRunning(cx); }
//   static bool LocationSet(...) { ...; return JsContextRunning(cx); }
//   static const TJsClassSpec locationSpec = {&locationClass, LocationGet, LocationSet};
//   static const TJsPropertyRow locationProps[] = {
//       {"href", 1, JSPROP_ENUMERATE}, {"host", 2, JSPROP_ENUMERATE | JSPROP_READONLY}};
//   static const JSFunctionSpec locationFuncs[] = {JS_FN("reload", LocationReload, 0, 0),
//                                                  JS_FS_END};
//   JSObject* InitLocation(JSContext* cx, JS::HandleObject global) {
//     JS::RootedObject obj(cx, JsDefineObject(cx, global, "location", &locationClass));
//     if (!obj || !JsDefinePropertyTable(cx, obj, locationSpec, locationProps) ||
//         !JS_DefineFunctions(cx, obj, locationFuncs))
//       return nullptr;
//     return obj;
//   }
//
// A global class (the window) uses JSCLASS_GLOBAL_FLAGS: its first application
// slots serve the same purpose. Specs and rows must have static storage duration.
#pragma once

#include <jsapi.h>

#include <cstddef>
#include <cstdint>

constexpr uint32_t kJsTableSlotStore = 0;
constexpr uint32_t kJsTableSlotPrivate = 1;
// Reserved slots a non-global class with a property table needs (put further slots
// of its own after these).
constexpr uint32_t kJsTableSlots = 2;

// A class with no hooks of its own, only reserved slots (kJsTableSlots for a property
// table, plus any of its own); every table class without a finalizer is one of these.
constexpr JSClass JsPlainClass(const char* name, uint32_t reservedSlots = 0) {
  return {name,
          JSCLASS_HAS_RESERVED_SLOTS(reservedSlots),
          JS_NULL_CLASS_OPS,
          JS_NULL_CLASS_SPEC,
          JS_NULL_CLASS_EXT,
          JS_NULL_OBJECT_OPS};
}

// The class getter or setter. vp holds the stored value (getter) or the assigned
// value (setter). The result is what the property access returns: false without a
// pending exception ends the running script (JsContextRunning gives that when the
// context is no longer running).
using TJsTinyIdHook = bool (*)(JSContext* cx, JS::HandleObject obj, int tinyId,
                               JS::MutableHandleValue vp);

struct TJsClassSpec {
  const JSClass* clasp;
  TJsTinyIdHook getProperty;  // may be null: the stored value is read
  TJsTinyIdHook setProperty;  // may be null: the assigned value is stored
};

struct TJsPropertyRow {
  const char* name;
  uint8_t tinyId;
  // JSPROP_ENUMERATE, JSPROP_READONLY, JSPROP_PERMANENT as in the object's table.
  unsigned attrs;
};

// Defines the rows on obj (an object of classSpec.clasp); false on failure.
bool JsDefinePropertyTable(JSContext* cx, JS::HandleObject obj, const TJsClassSpec& classSpec,
                           const TJsPropertyRow* rows, size_t count);
template <size_t N>
bool JsDefinePropertyTable(JSContext* cx, JS::HandleObject obj, const TJsClassSpec& classSpec,
                           const TJsPropertyRow (&rows)[N]) {
  return JsDefinePropertyTable(cx, obj, classSpec, rows, N);
}

// The stored value of a row (undefined when none); for hooks that need another row.
bool JsGetStoredValue(JSContext* cx, JS::HandleObject obj, int tinyId, JS::MutableHandleValue vp);
bool JsSetStoredValue(JSContext* cx, JS::HandleObject obj, int tinyId, JS::HandleValue v);

// The private pointer of an object with a property table (slot kJsTableSlotPrivate).
void JsSetObjectPrivate(JSObject* obj, void* data);
void* JsGetObjectPrivate(JSObject* obj);
