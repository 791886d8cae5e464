#include "emulated_document.h"

#include <js/Array.h>
#include <js/Interrupt.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/String.h>
#include <jsfriendapi.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "emulated_location.h"
#include "emulated_native_helpers.h"
#include "js_class_table.h"
#include "js_value_utils.h"
#include "registry_index.h"

namespace {

// What a registry search has learnt about an element's id and name rows, kept in the
// element's own reserved slots (nothing a script can see). Per row: the getter function
// the row was made with, and the hash of the text its stored value reads as (a number),
// false for a stored value that matches nothing, or undefined when not known (yet).
// The setter forgets the hash whenever the row is assigned. One more slot is true while
// both rows are still the accessors they were made as: the engine calls the class's
// add hook for every definition of a property, a redefinition included, and its delete
// hook for every deletion, and both clear it.
constexpr uint32_t kElementSlotIdGetter = kJsTableSlots;
constexpr uint32_t kElementSlotNameGetter = kJsTableSlots + 1;
constexpr uint32_t kElementSlotIdText = kJsTableSlots + 2;
constexpr uint32_t kElementSlotNameText = kJsTableSlots + 3;
constexpr uint32_t kElementSlotRowsAsMade = kJsTableSlots + 4;
// The registry index keeps its own slots after these.
static_assert(kElementSlotRowsAsMade < kIndexElementSlots);

void ForgetRows(JSObject* element, JS::HandleId id) {
  if (!id.isString()) return;
  JSLinearString* name = id.toLinearString();
  if (JS_LinearStringEqualsLiteral(name, "id") || JS_LinearStringEqualsLiteral(name, "name")) {
    JS::SetReservedSlot(element, kElementSlotRowsAsMade, JS::UndefinedValue());
    NoteElementChange(element);
  }
}

bool ElementAddProperty(JSContext*, JS::HandleObject element, JS::HandleId id, JS::HandleValue) {
  ForgetRows(element, id);
  return true;
}

bool ElementDelProperty(JSContext*, JS::HandleObject element, JS::HandleId id,
                        JS::ObjectOpResult& result) {
  ForgetRows(element, id);
  return result.succeed();
}

constexpr JSClassOps ElementClassOps() {
  JSClassOps ops{};
  ops.addProperty = ElementAddProperty;
  ops.delProperty = ElementDelProperty;
  return ops;
}

const JSClassOps elementClassOps = ElementClassOps();

// The document keeps its registry index (registry_index.h) in a reserved slot of its own.
void DocumentFinalize(JS::GCContext*, JSObject* document) { FinalizeRegistryIndex(document); }
void DocumentTrace(JSTracer* trc, JSObject* document) { TraceRegistryIndex(trc, document); }

constexpr JSClassOps DocumentClassOps() {
  JSClassOps ops{};
  ops.finalize = DocumentFinalize;
  ops.trace = DocumentTrace;
  return ops;
}

const JSClassOps documentClassOps = DocumentClassOps();
const JSClass documentClass = {
    "document",
    JSCLASS_HAS_RESERVED_SLOTS(kIndexDocumentSlot + 1) | JSCLASS_FOREGROUND_FINALIZE,
    &documentClassOps,
    JS_NULL_CLASS_SPEC,
    JS_NULL_CLASS_EXT,
    JS_NULL_OBJECT_OPS};
const JSClass elementClass = {
    "element",         JSCLASS_HAS_RESERVED_SLOTS(kIndexElementSlots + kIndexElementSlotCount),
    &elementClassOps,  JS_NULL_CLASS_SPEC,
    JS_NULL_CLASS_EXT, JS_NULL_OBJECT_OPS};
const JSClass styleClass = JsPlainClass("style");

// Tiny ids that the class getter and setter act on (and kElementId, kElementName).
enum DocumentProp {
  kCookie = 7,
  kLocation = 23,
  kPlugins = 24,
  kReferrer = 25,
  kUrl = 28,
  kInnerHtml = 36,
};

constexpr char kInnerHtmlCall[] = "elelment.innerHTML";

// The string value of v (null for undefined or a failed conversion).
JS::UniqueChars StringValue(JSContext* cx, JS::HandleValue v) { return JsValueToCString(cx, v); }

// Answers the stored value after reporting callName with its string value.
void ReportStoredValue(JSContext* cx, JS::HandleValue stored, const char* callName) {
  JS::UniqueChars text = StringValue(cx, stored);
  JsReportCall(cx, callName, text.get());
}

bool DocumentGetProperty(JSContext* cx, JS::HandleObject, int tinyId, JS::MutableHandleValue vp) {
  JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
  switch (tinyId) {
    case kCookie:
      if (vp.isNullOrUndefined()) vp.set(JS_GetEmptyStringValue(cx));
      break;
    case kLocation: {
      JS::RootedValue location(cx);
      if (global && JS_GetProperty(cx, global, "location", &location))
        vp.set(location);
      else
        JS_ClearPendingException(cx);
      break;
    }
    case kPlugins: {
      JS::RootedValue navigator(cx);
      JS::RootedObject navigatorObj(cx);
      JS::RootedValue plugins(cx);
      if (global && JS_GetProperty(cx, global, "navigator", &navigator) &&
          JS_ValueToObject(cx, navigator, &navigatorObj) && navigatorObj &&
          JS_GetProperty(cx, navigatorObj, "plugins", &plugins))
        vp.set(plugins);
      else
        JS_ClearPendingException(cx);
      break;
    }
    case kReferrer:
      ReportStoredValue(cx, vp, "document.referrer");
      break;
    case kUrl:
      ReportStoredValue(cx, vp, "document.URL");
      break;
    case kInnerHtml:
      ReportStoredValue(cx, vp, kInnerHtmlCall);
      break;
    default:
      break;
  }
  return JsContextRunning(cx);
}

uint32_t TextSlot(int tinyId) {
  return tinyId == kElementId ? kElementSlotIdText : kElementSlotNameText;
}

// Assigning to the document's location navigates as assigning to the window's does;
// the row then keeps the location object, which is what it answers anyway.
bool AssignDocumentLocation(JSContext* cx, JS::MutableHandleValue vp) {
  JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
  JS::RootedValue location(cx);
  if (!global || !JS_GetProperty(cx, global, "location", &location)) return false;
  if (!location.isObject()) return JsContextRunning(cx);
  JS::RootedObject locationObj(cx, &location.toObject());
  if (!JsLocationNavigate(cx, locationObj, vp)) return false;
  vp.set(location);
  return JsContextRunning(cx);
}

// Reports the assignment of the two rows that are watched; the engine then stores
// the value unchanged.
bool DocumentSetProperty(JSContext* cx, JS::HandleObject obj, int tinyId,
                         JS::MutableHandleValue vp) {
  if (tinyId == kLocation) return AssignDocumentLocation(cx, vp);
  // Forgotten before the value is stored, so that no way of storing it can leave a
  // stale text behind.
  if ((tinyId == kElementId || tinyId == kElementName) && JS::GetClass(obj) == &elementClass) {
    JS::SetReservedSlot(obj, TextSlot(tinyId), JS::UndefinedValue());
    NoteElementChange(obj);
  }
  const char* callName = tinyId == kCookie      ? "document.cookie"
                         : tinyId == kInnerHtml ? kInnerHtmlCall
                                                : nullptr;
  if (callName) {
    JS::UniqueChars text = StringValue(cx, vp);
    if (text) JsReportCall(cx, callName, text.get());
  }
  return JsContextRunning(cx);
}

// One getter and setter serve the three classes; each class with a table needs its
// own class description (the table helper checks the class of the object it acts on).
const TJsClassSpec documentSpec = {&documentClass, DocumentGetProperty, DocumentSetProperty};
const TJsClassSpec elementSpec = {&elementClass, DocumentGetProperty, DocumentSetProperty};

constexpr unsigned kRo = JSPROP_ENUMERATE | JSPROP_READONLY;
constexpr unsigned kRw = JSPROP_ENUMERATE;

const TJsPropertyRow documentProps[] = {
    {"anchors", 1, kRo},        {"applets", 2, kRo},
    {"body", 3, kRo},           {"characterSet", 4, kRo},
    {"compatMode", 5, kRo},     {"contentType", 6, kRo},
    {"cookie", kCookie, kRw},   {"defaultView", 8, kRo},
    {"designMode", 9, kRo},     {"dir", 10, kRo},
    {"doctype", 11, kRo},       {"domain", 13, kRo},
    {"domConfig", 14, kRo},     {"embeds", 15, kRo},
    {"forms", 16, kRo},         {"height", 17, kRo},
    {"images", 18, kRo},        {"implementation", 19, kRo},
    {"inputEncoding", 20, kRo}, {"lastModified", 21, kRo},
    {"links", 22, kRo},         {"location", kLocation, kRw | JSPROP_PERMANENT},
    {"plugins", kPlugins, kRo}, {"referrer", kReferrer, kRw},
    {"styleSheets", 26, kRo},   {"title", 27, kRw},
    {"URL", kUrl, kRw},         {"width", 29, kRo},
    {"xmlEncoding", 30, kRo},   {"xmlStandalone", 31, kRo},
    {"xmlVersion", 32, kRo},
};
static_assert(std::size(documentProps) == 31);

const TJsPropertyRow elementProps[] = {
    {"id", kElementId, kRw},        {"name", kElementName, kRw}, {"content", 35, kRw},
    {"innerHTML", kInnerHtml, kRw}, {"innerText", 37, kRw},
};

bool ReportOnly(JSContext* cx, const char* callName) {
  JsReportCall(cx, callName, "");
  return JsContextRunning(cx);
}

// write and writeln: report the joined text and hand it to the written HTML.
bool WriteJoined(JSContext* cx, const JS::CallArgs& args, const char* callName, bool newLine) {
  JS::UniqueChars joined = JsJoinArgs(cx, args);
  if (!joined && JS_IsExceptionPending(cx)) return false;  // out of memory
  std::string text;
  const char* out = joined.get();
  if (newLine) {
    if (joined) text = joined.get();
    text += "\r\n";
    out = text.c_str();
  }
  JsReportCall(cx, callName, out);
  if (out) JsReportWrite(cx, out, callName);
  args.rval().setUndefined();
  return JsContextRunning(cx);
}

bool DocumentWrite(JSContext* cx, unsigned argc, JS::Value* vp) {
  return WriteJoined(cx, JS::CallArgsFromVp(argc, vp), "document.write", false);
}

bool DocumentWriteln(JSContext* cx, unsigned argc, JS::Value* vp) {
  return WriteJoined(cx, JS::CallArgsFromVp(argc, vp), "document.writeln", true);
}

bool DocumentCreateElement(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JsReportCall(cx, "document.createElement", "");
  args.rval().setNull();
  JS::RootedObject self(cx, JsNativeThisOrGlobal(cx, args));
  JS::RootedObject element(cx, self ? JsDefineObject(cx, self, "element", &elementClass) : nullptr);
  if (element) {
    DecorateElement(cx, element);
    RegisterElement(cx, element);
    args.rval().setObject(*element);
  }
  return JsContextRunning(cx);
}

// FNV-1a over a text up to its first NUL, where the comparison of texts stops too.
uint32_t TextHash(const char* text) {
  uint32_t hash = 2166136261u;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    hash ^= *p;
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace

// What an element whose rows are as made answers for a row without anything being
// read: the hash of its stored value's text (a number), false for a stored value that
// matches nothing, or undefined when only reading will do (an object's text may
// change with every reading). Kept in the element's slot until the row is assigned.
JS::Value KnownRowText(JSContext* cx, JS::HandleObject entry, int tinyId) {
  JS::Value known = JS::GetReservedSlot(entry, TextSlot(tinyId));
  if (!known.isUndefined()) return known;
  JS::RootedValue stored(cx);
  if (!JsGetStoredValue(cx, entry, tinyId, &stored)) {
    JS_ClearPendingException(cx);
    return JS::UndefinedValue();
  }
  if (stored.isObject()) return JS::UndefinedValue();
  if (stored.isUndefined() || stored.isSymbol()) {
    known = JS::BooleanValue(false);  // skipped, or a text that cannot be made
  } else {
    JS::UniqueChars text = StringValue(cx, stored);
    if (!text) return JS::UndefinedValue();
    known = JS::Int32Value(int32_t(TextHash(text.get())));
  }
  JS::SetReservedSlot(entry, TextSlot(tinyId), known);
  return known;
}

bool RowsAsMade(JSObject* entry) {
  return JS::GetClass(entry) == &elementClass &&
         JS::GetReservedSlot(entry, kElementSlotRowsAsMade).isTrue();
}

// Whether entry's row matches, when reading the row would run no page code and its
// text is known without reading it; kRead when only reading it will do. A registry
// search costs one such check per entry instead of a property read and a text
// conversion, and answers exactly as reading every entry would: nothing here runs
// page code, and anything a page may have changed (the row redefined or deleted, a
// getter or prototype of its own, a value that is an object) sends the entry to the
// ordinary read.
TEntryAnswer KnownAnswer(JSContext* cx, JS::HandleObject entry, JS::HandleId id,
                         const TSearchKey& key) {
  if (JS::GetClass(entry) != &elementClass) return TEntryAnswer::kRead;
  // Both rows as made need no look at the row itself.
  if (!RowsAsMade(entry)) {
    JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
    if (!JS_GetOwnPropertyDescriptorById(cx, entry, id, &desc)) {
      JS_ClearPendingException(cx);
      return TEntryAnswer::kRead;
    }
    if (desc.isNothing()) {
      // An element without the row (made by createElement) reads it from its
      // prototype: nothing there while that is the plain Object.prototype without the
      // property.
      JS::RootedObject proto(cx);
      if (!JS_GetPrototype(cx, entry, &proto)) {
        JS_ClearPendingException(cx);
        return TEntryAnswer::kRead;
      }
      if (!proto || proto != JS::GetRealmObjectPrototype(cx)) return TEntryAnswer::kRead;
      if (!JS_GetOwnPropertyDescriptorById(cx, proto, id, &desc)) {
        JS_ClearPendingException(cx);
        return TEntryAnswer::kRead;
      }
      return desc.isNothing() ? TEntryAnswer::kNoMatch : TEntryAnswer::kRead;
    }
    // The row as it was made reads its stored value and runs nothing else.
    const JS::Value& made = JS::GetReservedSlot(
        entry, key.tinyId == kElementId ? kElementSlotIdGetter : kElementSlotNameGetter);
    if (!desc->isAccessorDescriptor() || !made.isObject() || desc->getter() != &made.toObject())
      return TEntryAnswer::kRead;
  }
  JS::Value known = KnownRowText(cx, entry, key.tinyId);
  if (known.isUndefined()) return TEntryAnswer::kRead;
  if (!known.isInt32() || !key.wanted || uint32_t(known.toInt32()) != key.wantedHash)
    return TEntryAnswer::kNoMatch;
  // The same hash: compare the texts themselves.
  JS::RootedValue stored(cx);
  if (!JsGetStoredValue(cx, entry, key.tinyId, &stored)) {
    JS_ClearPendingException(cx);
    return TEntryAnswer::kRead;
  }
  JS::UniqueChars text = StringValue(cx, stored);
  if (!text) return TEntryAnswer::kRead;
  return std::strcmp(key.wanted, text.get()) == 0 ? TEntryAnswer::kMatch : TEntryAnswer::kNoMatch;
}

namespace {

// Calls match(entry) for each object entry of the registry whose row (id or name) has
// the string value wanted, in registry order, until match gives false. False when the
// run was ended meanwhile.
bool SearchRegistry(JSContext* cx, JS::HandleObject document, JS::HandleObject registry, int tinyId,
                    const char* wanted, const TRegistryMatch& match) {
  uint32_t length = 0;
  if (!registry || !JS::GetArrayLength(cx, registry, &length)) {
    JS_ClearPendingException(cx);
    return true;
  }
  const TSearchKey key{tinyId, tinyId == kElementId ? "id" : "name", wanted,
                       wanted ? TextHash(wanted) : 0};
  JS::RootedId id(cx);
  JS::RootedString name(cx, JS_AtomizeString(cx, key.property));
  if (!name || !JS_StringToId(cx, name, &id)) {
    JS_ClearPendingException(cx);
    return true;
  }
  uint32_t from = 0;
  if (document && JS::GetClass(document) == &documentClass) {
    switch (SearchIndex(cx, document, registry, length, id, key, match, &from)) {
      case TIndexed::kDone:
        return true;
      case TIndexed::kEnded:
        return false;
      case TIndexed::kRead:
        break;
    }
  }
  JS::RootedValue entry(cx);
  JS::RootedObject entryObj(cx);
  JS::RootedValue value(cx);
  for (uint32_t i = from; i < length; i++) {
    // A script may give the registry any length; let Stop and the time budget end
    // a search that would take too long.
    if (i % kInterruptCheckInterval == kInterruptCheckInterval - 1 && !JS_CheckForInterrupt(cx))
      return false;
    if (!JS_GetElement(cx, registry, i, &entry)) {
      JS_ClearPendingException(cx);
      break;
    }
    if (!entry.isObject()) continue;
    entryObj = &entry.toObject();
    TEntryAnswer answer = KnownAnswer(cx, entryObj, id, key);
    if (answer == TEntryAnswer::kRead) {
      if (!JS_GetPropertyById(cx, entryObj, id, &value)) {
        JS_ClearPendingException(cx);
        continue;
      }
      if (value.isUndefined()) continue;
      JS::UniqueChars text = StringValue(cx, value);
      answer = wanted && text && std::strcmp(wanted, text.get()) == 0 ? TEntryAnswer::kMatch
                                                                      : TEntryAnswer::kNoMatch;
    }
    if (answer == TEntryAnswer::kMatch && !match(entryObj)) break;
  }
  return true;
}

// The document and its registry, read as the path to the registry reads them.
JSObject* ResolveDocument(JSContext* cx, JS::MutableHandleObject registry) {
  JS::RootedObject document(cx, JsResolveObject(cx, "window.document"));
  registry.set(document ? JsGetObjectProperty(cx, document, "elements") : nullptr);
  return document;
}

bool DocumentGetElementById(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject registry(cx);
  JS::RootedObject document(cx, ResolveDocument(cx, &registry));
  JsReportCall(cx, "document.getElementById", "");
  args.rval().setUndefined();
  JS::UniqueChars wanted = StringValue(cx, args.get(0));
  auto first = [&](JS::HandleObject found) {
    args.rval().setObject(*found);
    return false;
  };
  bool ok = SearchRegistry(cx, document, registry, kElementId, wanted.get(), first);
  return ok && JsContextRunning(cx);
}

bool DocumentGetElementsByName(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject registry(cx);
  JS::RootedObject document(cx, ResolveDocument(cx, &registry));
  JsReportCall(cx, "document.getElementsByName", "");
  args.rval().setUndefined();
  JS::RootedObject result(cx, JS::NewArrayObject(cx, 0));
  if (!result) {
    JS_ClearPendingException(cx);
    return JsContextRunning(cx);
  }
  args.rval().setObject(*result);
  JS::UniqueChars wanted = StringValue(cx, args.get(0));
  uint32_t next = 0;
  auto collect = [&](JS::HandleObject found) {
    JS::RootedValue v(cx, JS::ObjectValue(*found));
    if (!JS_SetElement(cx, result, next++, v)) {
      JS_ClearPendingException(cx);
      return false;
    }
    return true;
  };
  bool ok = SearchRegistry(cx, document, registry, kElementName, wanted.get(), collect);
  return ok && JsContextRunning(cx);
}

bool DocumentGetElementsByTagName(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JsReportCall(cx, "document.getElementsByTagName", "");
  args.rval().setUndefined();
  JSObject* result = JS::NewArrayObject(cx, 0);
  if (result)
    args.rval().setObject(*result);
  else
    JS_ClearPendingException(cx);
  return JsContextRunning(cx);
}

template <const char* Name>
bool ElementReturnFirst(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().set(args.get(0));
  return ReportOnly(cx, Name);
}

// createTextNode and createComment: a registered element holding argument 1 as text.
template <const char* Name>
bool ElementCreateTextElement(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::UniqueChars text = StringValue(cx, args.get(0));
  JsReportCall(cx, Name, "");
  JSObject* element = NewElementObject(cx, "", "", text ? text.get() : "");
  args.rval().setObjectOrNull(element);
  return JsContextRunning(cx);
}

bool ElementCreateDocumentFragment(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JsReportCall(cx, "element.createDocumentFragment", "");
  args.rval().setObjectOrNull(NewElementObject(cx, "", "", ""));
  return JsContextRunning(cx);
}

bool ElementSetAttribute(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::UniqueChars name = StringValue(cx, args.get(0));
  JS::UniqueChars value = StringValue(cx, args.get(1));
  JsReportCall(cx, "element.setAttribute", "");
  if (name && std::strcmp(name.get(), "src") == 0)
    JsReportNewUrl(cx, value.get(), "element.setAttribute");
  args.rval().setUndefined();
  return JsContextRunning(cx);
}

constexpr char kOnclick[] = "element.onclick";
constexpr char kAppendChild[] = "element.appendChild";
constexpr char kCreateTextNode[] = "element.createTextNode";
constexpr char kCreateComment[] = "element.createComment";
constexpr char kInsertBefore[] = "element.insertBefore";
constexpr char kRemoveChild[] = "element.removeChild";
constexpr char kAddBehavior[] = "element.addBehavior";

const JSFunctionSpec documentFunctions[] = {
    JS_FN("createElement", DocumentCreateElement, 1, 0),
    JS_FN("getElementById", DocumentGetElementById, 1, 0),
    JS_FN("getElementsByName", DocumentGetElementsByName, 1, 0),
    JS_FN("getElementsByTagName", DocumentGetElementsByTagName, 1, 0),
    JS_FN("write", DocumentWrite, 0, 0),
    JS_FN("writeln", DocumentWriteln, 0, 0),
    JS_FS_END,
};

const JSFunctionSpec elementFunctions[] = {
    JS_FN("onclick", JsReportingNative<kOnclick>, 1, 0),
    JS_FN("appendChild", JsReportingNative<kAppendChild>, 1, 0),
    JS_FN("createTextNode", ElementCreateTextElement<kCreateTextNode>, 1, 0),
    JS_FN("createComment", ElementCreateTextElement<kCreateComment>, 1, 0),
    JS_FN("insertBefore", ElementReturnFirst<kInsertBefore>, 2, 0),
    JS_FN("removeChild", ElementReturnFirst<kRemoveChild>, 2, 0),
    JS_FN("setAttribute", ElementSetAttribute, 2, 0),
    JS_FN("addBehavior", JsReportingNative<kAddBehavior>, 1, 0),
    JS_FN("createDocumentFragment", ElementCreateDocumentFragment, 0, 0),
    JS_FS_END,
};

// An ordinary assignment (through the class setter for table rows); failures are
// dropped like a script's assignment whose result nobody looks at.
void AssignString(JSContext* cx, JS::HandleObject obj, const char* name, const char* text) {
  JS::RootedValue v(cx, JsStringValue(cx, text ? text : ""));
  if (!JS_SetProperty(cx, obj, name, v)) JS_ClearPendingException(cx);
}

// Keeps the getter that a row of element was made with, which a registry search
// recognises as reading the row's stored value and nothing else.
bool KeepRowGetter(JSContext* cx, JS::HandleObject element, const char* name, uint32_t slot) {
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
  if (!JS_GetOwnPropertyDescriptor(cx, element, name, &desc)) {
    JS_ClearPendingException(cx);
    return false;
  }
  if (desc.isNothing() || !desc->isAccessorDescriptor() || !desc->getter()) return false;
  JS::SetReservedSlot(element, slot, JS::ObjectValue(*desc->getter()));
  return true;
}

}  // namespace

const JSClass* DocumentClass() { return &documentClass; }
const JSClass* ElementClass() { return &elementClass; }
const JSClass* StyleClass() { return &styleClass; }

bool DecorateElement(JSContext* cx, JS::HandleObject element) {
  JS::RootedObject style(cx, JsDefineObject(cx, element, "style", &styleClass));
  if (style) JsDefineString(cx, style, "display", "none", false);
  if (!JS_DefineFunctions(cx, element, elementFunctions)) JS_ClearPendingException(cx);
  if (!JS_DefineFunctions(cx, element, documentFunctions)) {
    JS_ClearPendingException(cx);
    return false;
  }
  return true;
}

JSObject* RegisterElement(JSContext* cx, JS::HandleObject element) {
  if (!element) return nullptr;
  JS::RootedObject registry(cx);
  JS::RootedObject document(cx, ResolveDocument(cx, &registry));
  if (registry) {
    JS::RootedValue v(cx, JS::ObjectValue(*element));
    if (!JsArrayPushValue(cx, v, registry)) JS_ClearPendingException(cx);
    IndexAppended(cx, document, registry, element);
  }
  return element;
}

JSObject* NewElementObject(JSContext* cx, const char* id, const char* name, const char* text) {
  JS::RootedObject registry(cx);
  JS::RootedObject document(cx, ResolveDocument(cx, &registry));
  if (!registry) return nullptr;
  JS::RootedObject element(cx, JsDefineObject(cx, registry, "element", &elementClass));
  if (!element) return nullptr;
  JS::RootedValue v(cx, JS::ObjectValue(*element));
  if (!JsArrayPushValue(cx, v, registry)) JS_ClearPendingException(cx);
  if (JsDefinePropertyTable(cx, element, elementSpec, elementProps)) {
    // No page code runs between making the rows and taking their getters.
    if (KeepRowGetter(cx, element, "id", kElementSlotIdGetter) &&
        KeepRowGetter(cx, element, "name", kElementSlotNameGetter))
      JS::SetReservedSlot(element, kElementSlotRowsAsMade, JS::TrueValue());
  } else {
    JS_ClearPendingException(cx);
  }
  AssignString(cx, element, "id", id);
  AssignString(cx, element, "name", name);
  AssignString(cx, element, "innerHTML", text);
  AssignString(cx, element, "innerText", text);
  AssignString(cx, element, "value", text);
  DecorateElement(cx, element);
  IndexAppended(cx, document, registry, element);
  return element;
}

void ClearElements(JSContext* cx) {
  JS::RootedObject registry(cx);
  ResolveDocument(cx, &registry);
  if (!registry) return;
  JS::RootedIdVector keys(cx);
  if (js::GetPropertyKeys(cx, registry, JSITER_OWNONLY | JSITER_HIDDEN | JSITER_SYMBOLS, &keys)) {
    JS::RootedId key(cx);
    for (size_t i = 0; i < keys.length(); i++) {
      // The array's own length cannot go; every other own property does.
      key = keys[i];
      JS::ObjectOpResult deleted;
      if (!JS_DeletePropertyById(cx, registry, key, deleted)) JS_ClearPendingException(cx);
    }
  } else {
    JS_ClearPendingException(cx);
  }
  if (!JS::SetArrayLength(cx, registry, 0)) JS_ClearPendingException(cx);
}

JSObject* InitDocument(JSContext* cx, JS::HandleObject global) {
  JS::RootedObject document(cx, JsDefineObject(cx, global, "document", &documentClass));
  if (!document) return nullptr;
  if (!JsDefinePropertyTable(cx, document, documentSpec, documentProps) ||
      !JsDefinePropertyTable(cx, document, documentSpec, elementProps) ||
      !JS_DefineFunctions(cx, document, documentFunctions) ||
      !JS_DefineFunctions(cx, document, elementFunctions))
    return nullptr;
  JS::RootedObject root(cx, JsDefineObject(cx, document, "documentElement", &elementClass));
  if (root) {
    JS::RootedValue v(cx, JS::ObjectValue(*root));
    JsDefineValue(cx, global, "documentElement", v, true);
    DecorateElement(cx, root);
  }
  if (!JsDefineArray(cx, document, "elements", false)) JS_ClearPendingException(cx);
  return document;
}
