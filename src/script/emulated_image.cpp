#include "emulated_image.h"

#include <js/PropertyAndElement.h>

#include "js_class_table.h"
#include "safe_ctype.h"
#include "js_value_utils.h"

namespace {

const JSClass imageClass = JsPlainClass("Image", kJsTableSlots);

constexpr int kSrc = 12;

// Reading src gives the value last assigned to this image (the stored value), as
// every other row does.
bool ImageGetProperty(JSContext* cx, JS::HandleObject, int, JS::MutableHandleValue) {
  return JsContextRunning(cx);
}

bool ShadowRow(JSContext* cx, JS::HandleObject obj, int tinyId);

bool ImageSetProperty(JSContext* cx, JS::HandleObject obj, int tinyId, JS::MutableHandleValue vp) {
  if (!ShadowRow(cx, obj, tinyId)) return false;
  if (tinyId != kSrc) return JsContextRunning(cx);
  JS::UniqueChars src = JsValueToCString(cx, vp);
  if (!src) return JsContextRunning(cx);
  JsReportCall(cx, "image.src", src.get());
  // A resource URL of the browser itself never loads: the image's error event fires.
  if (safe_strncasecmp(src.get(), "res://", 6) == 0) {
    JS::RootedValue result(cx);
    if (!JS_CallFunctionName(cx, obj, "onerror", JS::HandleValueArray::empty(), &result))
      JS_ClearPendingException(cx);
  }
  return JsContextRunning(cx);
}

const TJsClassSpec imageSpec = {&imageClass, ImageGetProperty, ImageSetProperty};

constexpr unsigned kRo = JSPROP_ENUMERATE | JSPROP_READONLY;
constexpr unsigned kRw = JSPROP_ENUMERATE;

const TJsPropertyRow imageProps[] = {
    {"align", 1, kRo},    {"alt", 2, kRo},     {"border", 3, kRo},   {"complete", 4, kRo},
    {"height", 5, kRo},   {"hspace", 6, kRo},  {"id", 7, kRo},       {"isMap", 8, kRo},
    {"longDesc", 9, kRo}, {"lowsrc", 10, kRo}, {"name", 11, kRo},    {"src", kSrc, kRw},
    {"useMap", 13, kRo},  {"vspace", 14, kRo}, {"width", 15, kRo},   {"className", 16, kRo},
    {"title", 17, kRo},   {"onload", 18, kRw}, {"onerror", 19, kRw}, {"onabort", 20, kRw},
};

const JSFunctionSpec imageFunctions[] = {JS_FS_END};

// An image that is assigned a writable row gets the row as its own property, as an
// ordinary object does when it shadows an inherited data property; the value itself
// is kept in the image's own store either way.
bool ShadowRow(JSContext* cx, JS::HandleObject obj, int tinyId) {
  for (const TJsPropertyRow& row : imageProps) {
    if (row.tinyId != tinyId) continue;
    bool own = false;
    if (!JS_HasOwnProperty(cx, obj, row.name, &own)) return false;
    return own || JsDefinePropertyTable(cx, obj, imageSpec, &row, 1);
  }
  return true;
}

// The rows live on the prototype; each image keeps its own stored values, so that
// two images have separate src, onload, onerror and onabort.
bool ImageConstruct(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().setUndefined();
  if (!args.isConstructing()) return true;
  JS::RootedObject image(cx, JS_NewObjectForConstructor(cx, &imageClass, args));
  if (!image) return false;
  if (!JsDefinePropertyTable(cx, image, imageSpec, imageProps, 0)) {
    JS_ReportOutOfMemory(cx);
    return false;
  }
  args.rval().setObject(*image);
  return true;
}

}  // namespace

const JSClass* ImageClass() { return &imageClass; }

JSObject* InitImageClass(JSContext* cx, JS::HandleObject global) {
  JS::RootedObject proto(cx, JS_InitClass(cx, global, nullptr, &imageClass, ImageConstruct, 0,
                                          nullptr, nullptr, nullptr, nullptr));
  if (!proto) return nullptr;
  if (!JsDefinePropertyTable(cx, proto, imageSpec, imageProps) ||
      !JS_DefineFunctions(cx, proto, imageFunctions))
    return nullptr;
  return proto;
}
