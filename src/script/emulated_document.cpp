#include "emulated_document.h"

#include <js/Array.h>
#include <js/Object.h>
#include <js/Interrupt.h>
#include <js/PropertyAndElement.h>
#include <jsfriendapi.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "emulated_native_helpers.h"
#include "js_class_table.h"
#include "js_value_utils.h"

namespace {

// Beyond the table's slots: the document keeps the registry it indexes and the index;
// an element keeps its position in that registry.
constexpr uint32_t kDocumentSlotRegistry = kJsTableSlots;
constexpr uint32_t kDocumentSlotIndex = kJsTableSlots + 1;
constexpr uint32_t kElementSlotPosition = kJsTableSlots;

void DocumentFinalize(JS::GCContext* gcx, JSObject* obj);

const JSClassOps documentClassOps = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, DocumentFinalize, nullptr, nullptr, nullptr};
const JSClass documentClass = {
    "document",        JSCLASS_HAS_RESERVED_SLOTS(kJsTableSlots + 2) | JSCLASS_FOREGROUND_FINALIZE,
    &documentClassOps, JS_NULL_CLASS_SPEC,
    JS_NULL_CLASS_EXT, JS_NULL_OBJECT_OPS};
const JSClass elementClass = JsPlainClass("element", kJsTableSlots + 1);
const JSClass styleClass = JsPlainClass("style");

// Tiny ids that the class getter and setter act on.
enum DocumentProp {
  kCookie = 7,
  kLocation = 23,
  kPlugins = 24,
  kReferrer = 25,
  kUrl = 28,
  kElementId = 33,
  kElementName = 34,
  kInnerHtml = 36,
};

// The registry's id and name values by position, kept beside the registry so that a
// look-up costs a hash probe instead of a read of every entry. It follows what our
// natives do to the registry (append, empty) and every assignment to an element's id
// or name row. Whatever else changes the registry (a script pushing into it,
// shortening it or replacing it, a value that is an object) breaks the index, and the
// look-ups read the entries one by one as before, until the registry is emptied.
struct TElementIndex {
  using Positions = std::vector<uint32_t>;  // ascending: registry order
  uint32_t count = 0;
  bool broken = false;
  std::vector<std::optional<std::string>> values[2];  // per position: id, name
  std::unordered_map<std::string, Positions> byValue[2];

  void Reset() { *this = TElementIndex(); }

  void Append() {
    for (auto& v : values) v.emplace_back();
    ++count;
  }

  void Set(int which, uint32_t position, std::optional<std::string> value) {
    std::optional<std::string>& current = values[which][position];
    if (current == value) return;
    if (current) {
      auto found = byValue[which].find(*current);
      Positions& list = found->second;
      list.erase(std::lower_bound(list.begin(), list.end(), position));
      if (list.empty()) byValue[which].erase(found);
    }
    current = std::move(value);
    if (current) {
      Positions& list = byValue[which][*current];
      list.insert(std::lower_bound(list.begin(), list.end(), position), position);
    }
  }

  const Positions* Find(int which, const char* wanted) const {
    static const Positions none;
    if (!wanted) return &none;
    auto found = byValue[which].find(wanted);
    return found == byValue[which].end() ? &none : &found->second;
  }
};

void DocumentFinalize(JS::GCContext*, JSObject* obj) {
  const JS::Value& v = JS::GetReservedSlot(obj, kDocumentSlotIndex);
  if (!v.isUndefined()) delete static_cast<TElementIndex*>(v.toPrivate());
}

constexpr char kInnerHtmlCall[] = "elelment.innerHTML";

// How often a registry search looks for a pending Stop or an expired time budget.
constexpr uint32_t kInterruptCheckInterval = 1024;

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

// Reports the assignment of the two rows that are watched; the engine then stores
// the value unchanged.
void NoteElementValue(JSContext* cx, JS::HandleObject element, int tinyId, JS::HandleValue v);

bool DocumentSetProperty(JSContext* cx, JS::HandleObject obj, int tinyId,
                         JS::MutableHandleValue vp) {
  if (tinyId == kElementId || tinyId == kElementName) NoteElementValue(cx, obj, tinyId, vp);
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
    {"links", 22, kRo},         {"location", kLocation, kRo},
    {"plugins", kPlugins, kRo}, {"referrer", kReferrer, kRw},
    {"styleSheets", 26, kRo},   {"title", 27, kRw},
    {"URL", kUrl, kRw},         {"width", 29, kRo},
    {"xmlEncoding", 30, kRo},   {"xmlStandalone", 31, kRo},
    {"xmlVersion", 32, kRo},
};
static_assert(std::size(documentProps) == 31);

const TJsPropertyRow elementProps[] = {
    {"id", kElementId, kRw}, {"name", kElementName, kRw}, {"content", 35, kRw},
    {"innerHTML", kInnerHtml, kRw},
    {"innerText", 37, kRw},
};
const TJsPropertyRow elementKeyProps[] = {{"id", kElementId, kRw}, {"name", kElementName, kRw}};

JSObject* ResolveRegistry(JSContext* cx) { return JsResolveObject(cx, kElementRegistryPath); }

// The index of registry, when the page's document keeps one for that very array.
TElementIndex* IndexOf(JSContext* cx, JS::HandleObject registry) {
  if (!registry) return nullptr;
  JSObject* document = JsResolveObject(cx, "window.document");
  if (!document || JS::GetClass(document) != &documentClass) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  const JS::Value& indexed = JS::GetReservedSlot(document, kDocumentSlotRegistry);
  if (!indexed.isObject() || &indexed.toObject() != registry) return nullptr;
  const JS::Value& index = JS::GetReservedSlot(document, kDocumentSlotIndex);
  return index.isUndefined() ? nullptr : static_cast<TElementIndex*>(index.toPrivate());
}

// The index when it still describes registry entry for entry; null when the entries
// must be read one by one.
TElementIndex* UsableIndex(JSContext* cx, JS::HandleObject registry) {
  TElementIndex* index = IndexOf(cx, registry);
  if (!index || index->broken) return nullptr;
  uint32_t length = 0;
  if (!JS::GetArrayLength(cx, registry, &length)) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  if (length != index->count) {
    index->broken = true;
    return nullptr;
  }
  return index;
}

// Records that element was just appended to registry by one of our natives.
void NoteAppended(JSContext* cx, JS::HandleObject registry, JS::HandleObject element) {
  TElementIndex* index = IndexOf(cx, registry);
  if (!index || index->broken) return;
  uint32_t length = 0;
  if (!JS::GetArrayLength(cx, registry, &length)) {
    JS_ClearPendingException(cx);
    index->broken = true;
    return;
  }
  if (length != index->count + 1 || JS::GetClass(element) != &elementClass) {
    index->broken = true;
    return;
  }
  JS::SetReservedSlot(element, kElementSlotPosition, JS::Int32Value(int32_t(index->count)));
  index->Append();
}

// The entry at position when it is the element the index put there; else null.
JSObject* IndexedEntry(JSContext* cx, JS::HandleObject registry, uint32_t position) {
  JS::RootedValue entry(cx);
  if (!JS_GetElement(cx, registry, position, &entry)) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  if (!entry.isObject() || JS::GetClass(&entry.toObject()) != &elementClass) return nullptr;
  const JS::Value& at = JS::GetReservedSlot(&entry.toObject(), kElementSlotPosition);
  if (!at.isInt32() || uint32_t(at.toInt32()) != position) return nullptr;
  return &entry.toObject();
}

void NoteElementValue(JSContext* cx, JS::HandleObject element, int tinyId, JS::HandleValue v) {
  if (!element || JS::GetClass(element) != &elementClass) return;
  const JS::Value& at = JS::GetReservedSlot(element, kElementSlotPosition);
  if (!at.isInt32()) return;
  JS::RootedObject registry(cx, ResolveRegistry(cx));
  TElementIndex* index = UsableIndex(cx, registry);
  const uint32_t position = uint32_t(at.toInt32());
  // An element emptied out of the registry, or one the registry no longer holds there.
  if (!index || position >= index->count || IndexedEntry(cx, registry, position) != element) return;
  std::optional<std::string> value;
  if (v.isObject()) {
    // Its text may change with every reading (toString): only reading it will do.
    index->broken = true;
    return;
  }
  if (!v.isUndefined() && !v.isSymbol()) {
    JS::UniqueChars text = StringValue(cx, v);
    if (text) value = text.get();
  }
  index->Set(tinyId == kElementId ? 0 : 1, position, std::move(value));
}

// Calls match(entry) for the indexed entries whose id (which 0) or name (1) is wanted,
// in registry order, until match gives false. False when the index cannot answer (the
// caller then reads the entries one by one).
template <typename Match>
bool SearchIndex(JSContext* cx, JS::HandleObject registry, int which, const char* wanted,
                 Match match) {
  TElementIndex* index = UsableIndex(cx, registry);
  if (!index) return false;
  // Every entry is checked before any is handed over, so that a refused answer leaves
  // nothing behind for the reading that replaces it.
  JS::RootedObjectVector entries(cx);
  for (uint32_t position : *index->Find(which, wanted)) {
    JSObject* entry = IndexedEntry(cx, registry, position);
    if (!entry) {
      index->broken = true;
      return false;
    }
    if (!entries.append(entry)) {
      JS_ClearPendingException(cx);
      return false;
    }
    if (which == 0) break;  // an id look-up wants the first only
  }
  for (size_t i = 0; i < entries.length(); i++)
    if (!match(entries[i])) break;
  return true;
}

bool ReportOnly(JSContext* cx, const char* callName) {
  JsReportCall(cx, callName, "");
  return JsContextRunning(cx);
}

// write and writeln: report the joined text and hand it to the written HTML.
bool WriteJoined(JSContext* cx, const JS::CallArgs& args, const char* callName, bool newLine) {
  JS::UniqueChars joined = JsJoinArgs(cx, args);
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
    // The id and name rows let the registry's index see them change.
    if (!JsDefinePropertyTable(cx, element, elementSpec, elementKeyProps))
      JS_ClearPendingException(cx);
    DecorateElement(cx, element);
    RegisterElement(cx, element);
    args.rval().setObject(*element);
  }
  return JsContextRunning(cx);
}

// Calls match(entry) for each object entry of the registry whose property (id or name)
// has the string value wanted, in registry order, until match gives false. False
// when the run was ended meanwhile.
template <typename Match>
bool SearchRegistry(JSContext* cx, JS::HandleObject registry, const char* property,
                    const char* wanted, Match match) {
  uint32_t length = 0;
  if (!registry || !JS::GetArrayLength(cx, registry, &length)) {
    JS_ClearPendingException(cx);
    return true;
  }
  JS::RootedValue entry(cx);
  JS::RootedObject entryObj(cx);
  JS::RootedValue value(cx);
  for (uint32_t i = 0; i < length; i++) {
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
    if (!JS_GetProperty(cx, entryObj, property, &value)) {
      JS_ClearPendingException(cx);
      continue;
    }
    if (value.isUndefined()) continue;
    JS::UniqueChars text = StringValue(cx, value);
    if (!wanted || !text || std::strcmp(wanted, text.get()) != 0) continue;
    if (!match(entryObj)) break;
  }
  return true;
}

bool DocumentGetElementById(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject registry(cx, ResolveRegistry(cx));
  JsReportCall(cx, "document.getElementById", "");
  args.rval().setUndefined();
  JS::UniqueChars wanted = StringValue(cx, args.get(0));
  auto first = [&](JS::HandleObject found) {
    args.rval().setObject(*found);
    return false;
  };
  if (SearchIndex(cx, registry, 0, wanted.get(), first)) return JsContextRunning(cx);
  bool ok = SearchRegistry(cx, registry, "id", wanted.get(), first);
  return ok && JsContextRunning(cx);
}

bool DocumentGetElementsByName(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject registry(cx, ResolveRegistry(cx));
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
  if (SearchIndex(cx, registry, 1, wanted.get(), collect)) return JsContextRunning(cx);
  bool ok = SearchRegistry(cx, registry, "name", wanted.get(), collect);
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
  JS::RootedObject registry(cx, ResolveRegistry(cx));
  if (registry) {
    JS::RootedValue v(cx, JS::ObjectValue(*element));
    if (JsArrayPushValue(cx, v, registry))
      NoteAppended(cx, registry, element);
    else
      JS_ClearPendingException(cx);
  }
  return element;
}

JSObject* NewElementObject(JSContext* cx, const char* id, const char* name, const char* text) {
  JS::RootedObject registry(cx, ResolveRegistry(cx));
  if (!registry) return nullptr;
  JS::RootedObject element(cx, JsDefineObject(cx, registry, "element", &elementClass));
  if (!element) return nullptr;
  JS::RootedValue v(cx, JS::ObjectValue(*element));
  if (JsArrayPushValue(cx, v, registry))
    NoteAppended(cx, registry, element);
  else
    JS_ClearPendingException(cx);
  if (!JsDefinePropertyTable(cx, element, elementSpec, elementProps)) JS_ClearPendingException(cx);
  AssignString(cx, element, "id", id);
  AssignString(cx, element, "name", name);
  AssignString(cx, element, "innerHTML", text);
  AssignString(cx, element, "innerText", text);
  AssignString(cx, element, "value", text);
  DecorateElement(cx, element);
  return element;
}

void ClearElements(JSContext* cx) {
  JS::RootedObject registry(cx, ResolveRegistry(cx));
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
  if (TElementIndex* index = IndexOf(cx, registry)) index->Reset();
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
  JSObject* registry = JsDefineArray(cx, document, "elements", false);
  JS_ClearPendingException(cx);
  if (registry) {
    JS::SetReservedSlot(document, kDocumentSlotRegistry, JS::ObjectValue(*registry));
    JS::SetReservedSlot(document, kDocumentSlotIndex, JS::PrivateValue(new TElementIndex()));
  }
  return document;
}
