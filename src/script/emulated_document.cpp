#include "emulated_document.h"

#include <js/Array.h>
#include <js/Interrupt.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/String.h>
#include <js/shadow/Object.h>
#include <jsfriendapi.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "emulated_location.h"
#include "emulated_native_helpers.h"
#include "js_class_table.h"
#include "js_value_utils.h"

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
// Where a registry index has the element filed: the document whose index it is, that
// index's build number, and the element's position in it (kFiledSeveral when it
// stands at more than one, kFiledShared when the indexes of two documents hold it).
constexpr uint32_t kElementSlotFiledBy = kJsTableSlots + 5;
constexpr uint32_t kElementSlotFiledBuild = kJsTableSlots + 6;
constexpr uint32_t kElementSlotFiledAt = kJsTableSlots + 7;
constexpr int32_t kFiledSeveral = -1;
constexpr int32_t kFiledShared = -2;

// Counts the changes that can alter what an element's id or name row answers to a
// search (row assigned, defined or deleted), on this thread, where the engine that
// owns the elements runs. A registry index is only trusted while the count is the
// one it was built at.
thread_local uint64_t elementChanges = 0;

bool NoteFiledChange(JSObject* element);

void NoteElementChange(JSObject* element) {
  if (!NoteFiledChange(element)) ++elementChanges;
}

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

// The document keeps its registry index (below) in a reserved slot of its own.
constexpr uint32_t kDocumentSlotIndex = kJsTableSlots;
void DocumentFinalize(JS::GCContext*, JSObject* document);
void DocumentTrace(JSTracer* trc, JSObject* document);

constexpr JSClassOps DocumentClassOps() {
  JSClassOps ops{};
  ops.finalize = DocumentFinalize;
  ops.trace = DocumentTrace;
  return ops;
}

const JSClassOps documentClassOps = DocumentClassOps();
const JSClass documentClass = {
    "document",        JSCLASS_HAS_RESERVED_SLOTS(kJsTableSlots + 1) | JSCLASS_FOREGROUND_FINALIZE,
    &documentClassOps, JS_NULL_CLASS_SPEC,
    JS_NULL_CLASS_EXT, JS_NULL_OBJECT_OPS};
const JSClass elementClass = {"element",         JSCLASS_HAS_RESERVED_SLOTS(kJsTableSlots + 8),
                              &elementClassOps,  JS_NULL_CLASS_SPEC,
                              JS_NULL_CLASS_EXT, JS_NULL_OBJECT_OPS};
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

// The row a registry search compares (id or name) and the text it wants (null: none).
struct TSearchKey {
  int tinyId;
  const char* property;
  const char* wanted;
  uint32_t wantedHash;
};

enum class TEntryAnswer { kRead, kNoMatch, kMatch };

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

// The entries of a plain array as the engine keeps them: `initialized` values from
// `values` on (a hole is a magic value), and the array's length. A script gets no way
// to write an array's entries that a native could watch without the page noticing, so
// a search has to look at every entry before its answer; reading them in place costs
// a memory compare instead of a property read per entry. The layout is the engine's
// own (the object's element pointer, four 32-bit words before it: flags, initialized
// length, capacity, length); it is checked against arrays of known content once per
// process, and where it does not hold nothing is read in place.
struct TDenseEntries {
  const JS::Value* values = nullptr;
  uint32_t initialized = 0;
  uint32_t length = 0;
};

// Whether the layout holds: unknown until a check could make its arrays.
enum class TLayout { kUnknown, kHolds, kFails };
std::atomic<TLayout> denseLayout{TLayout::kUnknown};
std::atomic<const JSClass*> arrayClass{nullptr};

bool ReadDenseUnchecked(JSObject* array, TDenseEntries* out) {
  const auto* object = reinterpret_cast<const JS::shadow::Object*>(array);
  const auto* values = static_cast<const JS::Value*>(object->_1);
  if (!values) return false;
  const auto* header = reinterpret_cast<const uint32_t*>(values) - 4;
  out->values = values;
  out->initialized = header[1];
  out->length = header[3];
  return out->initialized <= out->length && out->initialized <= header[2];
}

// Arrays of known content (inline and separately allocated entries, a length past the
// initialized entries) must read back as they were made. Runs no page code.
TLayout CheckDenseLayout(JSContext* cx) {
  JS::RootedObject a(cx, JS_NewPlainObject(cx));
  JS::RootedObject b(cx, JS_NewPlainObject(cx));
  if (!a || !b) return TLayout::kUnknown;
  for (uint32_t count : {3u, 40u}) {
    JS::RootedValueVector made(cx);
    for (uint32_t i = 0; i < count; i++)
      if (!made.append(i % 3 == 1 ? JS::Int32Value(int32_t(i)) : JS::ObjectValue(i % 3 ? *b : *a)))
        return TLayout::kUnknown;
    JS::RootedObject array(cx, JS::NewArrayObject(cx, made));
    if (!array || !JS::SetArrayLength(cx, array, count + 5)) return TLayout::kUnknown;
    arrayClass = JS::GetClass(array);
    TDenseEntries dense;
    if (!ReadDenseUnchecked(array, &dense) || dense.initialized != count ||
        dense.length != count + 5)
      return TLayout::kFails;
    for (uint32_t i = 0; i < count; i++)
      if (dense.values[i] != made[i]) return TLayout::kFails;
  }
  return TLayout::kHolds;
}

bool ReadDense(JSContext* cx, JSObject* array, TDenseEntries* out) {
  if (denseLayout == TLayout::kUnknown) {
    // A check that could not make its arrays (the run's memory budget) is tried again
    // by a later search.
    const TLayout layout = CheckDenseLayout(cx);
    if (layout == TLayout::kUnknown) JS_ClearPendingException(cx);
    denseLayout = layout;
  }
  return denseLayout == TLayout::kHolds && JS::GetClass(array) == arrayClass &&
         ReadDenseUnchecked(array, out);
}

// The most entries an index covers: beyond it (only a page that fills the registry
// itself gets there) searches read in order, and the index costs no memory.
constexpr uint32_t kMaxIndexedEntries = 1u << 18;

// What a registry search may take as known about a registry without reading it: the
// entries as they stood (each one's identity), and for each row the positions of the
// elements whose rows are as made, by the hash of their text, and the positions whose
// answer takes a look at the entry itself (any other object). Everything else never
// matches. A change to an element that it holds at one position files that position
// again; any other change to an element (the change count) puts it out of date. It is
// checked against the live entries up to each answer, where anything a page may do to
// the registry itself shows. Out of date, it gives way to the in-order reading until
// two searches in a row find nothing changed between them.
struct TRegistryIndex {
  JS::Heap<JSObject*> array;
  std::vector<JS::Heap<JS::Value>> entries;
  std::unordered_map<uint32_t, std::vector<uint32_t>> byText[2];
  std::vector<uint32_t> toLook[2];
  bool built = false;
  uint64_t builtAt = 0;
  // The last search that found the index out of date, so that an index is rebuilt
  // only for a second search in a row without changes.
  JS::Heap<JSObject*> lastArray;
  uint64_t lastChanges = ~uint64_t(0);
  // Counts every change to the index, so that a search notices one made by page code
  // that ran inside it.
  uint64_t generation = 0;
  // Numbers the builds, so that an element filed by an earlier one is told apart.
  int32_t build = 0;
  // How each position is filed per row (the text's hash, kNever or kToLook), and the
  // positions whose element changed since, to be filed again by the next search.
  static constexpr int64_t kNever = -1;
  static constexpr int64_t kToLook = -2;
  std::vector<int64_t> filedAs[2];
  std::vector<uint32_t> changed;
  std::vector<bool> isChanged;

  void Clear() {
    built = false;
    array = nullptr;
    entries.clear();
    for (int row = 0; row < 2; row++) {
      byText[row].clear();
      toLook[row].clear();
      filedAs[row].clear();
    }
    changed.clear();
    isChanged.clear();
    ++generation;
  }

  void Trace(JSTracer* trc) {
    JS::TraceEdge(trc, &array, "registry index array");
    JS::TraceEdge(trc, &lastArray, "registry index last array");
    for (JS::Heap<JS::Value>& entry : entries) JS::TraceEdge(trc, &entry, "registry index entry");
  }
};
static_assert(sizeof(JS::Heap<JS::Value>) == sizeof(JS::Value));

int RowOf(int tinyId) { return tinyId == kElementId ? 0 : 1; }

TRegistryIndex* IndexOf(JSObject* document) {
  JS::Value slot = JS::GetReservedSlot(document, kDocumentSlotIndex);
  if (!slot.isUndefined()) return static_cast<TRegistryIndex*>(slot.toPrivate());
  auto* index = new TRegistryIndex;
  JS::SetReservedSlot(document, kDocumentSlotIndex, JS::PrivateValue(index));
  return index;
}

void DocumentFinalize(JS::GCContext*, JSObject* document) {
  JS::Value slot = JS::GetReservedSlot(document, kDocumentSlotIndex);
  if (!slot.isUndefined()) delete static_cast<TRegistryIndex*>(slot.toPrivate());
}

void DocumentTrace(JSTracer* trc, JSObject* document) {
  JS::Value slot = JS::GetReservedSlot(document, kDocumentSlotIndex);
  if (!slot.isUndefined()) static_cast<TRegistryIndex*>(slot.toPrivate())->Trace(trc);
}

void InsertPosition(std::vector<uint32_t>& positions, uint32_t position) {
  positions.insert(std::lower_bound(positions.begin(), positions.end(), position), position);
}

void ErasePosition(std::vector<uint32_t>& positions, uint32_t position) {
  auto it = std::lower_bound(positions.begin(), positions.end(), position);
  if (it != positions.end() && *it == position) positions.erase(it);
}

// Files the entry at position in the index, in both rows. Runs no page code.
void FileEntry(JSContext* cx, TRegistryIndex& index, uint32_t position) {
  const JS::Value entry = index.entries[position].get();
  if (!entry.isObject()) return;  // never matches
  JS::RootedObject element(cx, &entry.toObject());
  for (int tinyId : {int(kElementId), int(kElementName)}) {
    const int row = RowOf(tinyId);
    JS::Value known =
        RowsAsMade(element) ? KnownRowText(cx, element, tinyId) : JS::UndefinedValue();
    int64_t& filed = index.filedAs[row][position];
    if (known.isInt32()) {
      filed = uint32_t(known.toInt32());
      InsertPosition(index.byText[row][uint32_t(filed)], position);
    } else if (known.isUndefined()) {
      filed = TRegistryIndex::kToLook;
      InsertPosition(index.toLook[row], position);
    } else {
      filed = TRegistryIndex::kNever;
    }
  }
}

// Files a new entry and notes its position in the element, so that a change to the
// element refiles that position alone.
void IndexEntry(JSContext* cx, JS::HandleObject document, TRegistryIndex& index,
                uint32_t position) {
  for (int row = 0; row < 2; row++) index.filedAs[row].push_back(TRegistryIndex::kNever);
  index.isChanged.push_back(false);
  FileEntry(cx, index, position);
  const JS::Value entry = index.entries[position].get();
  if (!entry.isObject() || JS::GetClass(&entry.toObject()) != &elementClass) return;
  JSObject* element = &entry.toObject();
  const JS::Value by = JS::GetReservedSlot(element, kElementSlotFiledBy);
  int32_t at = int32_t(position);
  if (by.isObject() && &by.toObject() != document) {
    at = kFiledShared;
  } else if (by.isObject() &&
             JS::GetReservedSlot(element, kElementSlotFiledBuild) == JS::Int32Value(index.build)) {
    const JS::Value was = JS::GetReservedSlot(element, kElementSlotFiledAt);
    at = was.isInt32() && was.toInt32() == kFiledShared ? kFiledShared : kFiledSeveral;
  }
  JS::SetReservedSlot(element, kElementSlotFiledBy, JS::ObjectValue(*document));
  JS::SetReservedSlot(element, kElementSlotFiledBuild, JS::Int32Value(index.build));
  JS::SetReservedSlot(element, kElementSlotFiledAt, JS::Int32Value(at));
}

// Files again the positions whose element changed since they were filed.
void RefileChanged(JSContext* cx, TRegistryIndex& index) {
  if (index.changed.empty()) return;
  for (uint32_t position : index.changed) {
    index.isChanged[position] = false;
    for (int row = 0; row < 2; row++) {
      const int64_t filed = index.filedAs[row][position];
      if (filed == TRegistryIndex::kToLook) {
        ErasePosition(index.toLook[row], position);
      } else if (filed >= 0) {
        auto it = index.byText[row].find(uint32_t(filed));
        if (it != index.byText[row].end()) {
          ErasePosition(it->second, position);
          if (it->second.empty()) index.byText[row].erase(it);
        }
      }
    }
    FileEntry(cx, index, position);
  }
  index.changed.clear();
  ++index.generation;
}

// A change to an element that the index of its document holds at one known position:
// noted there, to be refiled. False when no index can tell which of its positions
// changed (then every index is out of date); true too when no index holds it.
constexpr size_t kMaxRefiledChanges = 64;

bool NoteFiledChange(JSObject* element) {
  const JS::Value by = JS::GetReservedSlot(element, kElementSlotFiledBy);
  if (!by.isObject()) return true;
  JS::Value slot = JS::GetReservedSlot(&by.toObject(), kDocumentSlotIndex);
  if (slot.isUndefined()) return true;
  TRegistryIndex& index = *static_cast<TRegistryIndex*>(slot.toPrivate());
  if (!index.built ||
      JS::GetReservedSlot(element, kElementSlotFiledBuild) != JS::Int32Value(index.build))
    return true;  // not among this build's entries
  const int32_t at = JS::GetReservedSlot(element, kElementSlotFiledAt).toInt32();
  if (at < 0 || uint32_t(at) >= index.entries.size()) return false;
  if (!index.isChanged[at]) {
    // Past a few, refiling each change costs more than building the index again, which
    // is linear and answers Stop: the change then puts the whole index out of date.
    if (index.changed.size() >= kMaxRefiledChanges) return false;
    index.isChanged[at] = true;
    index.changed.push_back(uint32_t(at));
  }
  ++index.generation;
  return true;
}

// Builds the index of registry from its live entries; false when the registry is not
// a plain array or the run was ended meanwhile (then *ended).
bool BuildIndex(JSContext* cx, JS::HandleObject document, TRegistryIndex& index,
                JS::HandleObject registry, bool* ended) {
  index.Clear();
  ++index.build;
  TDenseEntries dense;
  if (!ReadDense(cx, registry, &dense) || dense.initialized > kMaxIndexedEntries) return false;
  index.entries.reserve(dense.initialized);
  for (uint32_t i = 0; i < dense.initialized && !dense.values[i].isMagic(); i++)
    index.entries.emplace_back(dense.values[i]);
  for (uint32_t i = 0; i < index.entries.size(); i++) {
    if (i % kInterruptCheckInterval == kInterruptCheckInterval - 1 && !JS_CheckForInterrupt(cx)) {
      index.Clear();
      *ended = true;
      return false;
    }
    IndexEntry(cx, document, index, i);
  }
  index.array = registry;
  index.builtAt = elementChanges;
  index.built = true;
  return true;
}

// Keeps the index of the registry in step with an entry just appended by our own
// registration; an index that cannot follow is dropped.
void IndexAppended(JSContext* cx, JS::HandleObject document, JS::HandleObject registry,
                   JS::HandleObject element) {
  if (!document || JS::GetClass(document) != &documentClass) return;
  JS::Value slot = JS::GetReservedSlot(document, kDocumentSlotIndex);
  if (slot.isUndefined()) return;
  TRegistryIndex& index = *static_cast<TRegistryIndex*>(slot.toPrivate());
  if (!index.built) return;
  TDenseEntries dense;
  const uint32_t position = uint32_t(index.entries.size());
  if (position >= kMaxIndexedEntries || index.array != registry ||
      index.builtAt != elementChanges || !ReadDense(cx, registry, &dense) ||
      dense.initialized != position + 1 || dense.values[position] != JS::ObjectValue(*element)) {
    index.Clear();
    return;
  }
  index.entries.emplace_back(JS::ObjectValue(*element));
  IndexEntry(cx, document, index, position);
  ++index.generation;
}

enum class TIndexed { kDone, kRead, kEnded };

// The indexed part of a search: calls match for the matches the index shows, in
// order, after checking every live entry up to each against the index. *from is where
// the in-order reading has to go on (kRead); kDone when match ended the search.
template <typename Match>
TIndexed SearchIndex(JSContext* cx, JS::HandleObject document, JS::HandleObject registry,
                     uint32_t length, JS::HandleId id, const TSearchKey& key, Match& match,
                     uint32_t* from) {
  *from = 0;
  TRegistryIndex& index = *IndexOf(document);
  if (!index.built || index.array != registry || index.builtAt != elementChanges) {
    const bool again = index.lastArray == registry && index.lastChanges == elementChanges;
    index.lastArray = registry;
    index.lastChanges = elementChanges;
    if (!again) return TIndexed::kRead;
    bool ended = false;
    if (!BuildIndex(cx, document, index, registry, &ended))
      return ended ? TIndexed::kEnded : TIndexed::kRead;
  }
  RefileChanged(cx, index);
  const uint64_t generation = index.generation;
  const int row = RowOf(key.tinyId);
  const std::vector<uint32_t>* found = nullptr;
  if (key.wanted) {
    auto it = index.byText[row].find(key.wantedHash);
    if (it != index.byText[row].end()) found = &it->second;
  }
  const std::vector<uint32_t>& toLook = index.toLook[row];
  TDenseEntries dense;
  if (!ReadDense(cx, registry, &dense)) {
    index.Clear();
    return TIndexed::kRead;
  }
  const uint32_t limit = std::min({length, dense.initialized, uint32_t(index.entries.size())});
  // Entries before `checked` are the index's own.
  uint32_t checked = 0;
  auto check = [&](uint32_t upTo) {
    if (!ReadDense(cx, registry, &dense) || dense.initialized < upTo) return false;
    const auto* indexed = reinterpret_cast<const JS::Value*>(index.entries.data());
    if (checked < upTo && std::memcmp(dense.values + checked, indexed + checked,
                                      (upTo - checked) * sizeof(JS::Value)) != 0) {
      while (dense.values[checked] == indexed[checked]) checked++;
      return false;
    }
    checked = std::max(checked, upTo);
    return true;
  };
  size_t nextFound = 0, nextLook = 0;
  JS::RootedObject entry(cx);
  for (;;) {
    uint32_t position = limit;
    if (found && nextFound < found->size()) position = std::min(position, (*found)[nextFound]);
    if (nextLook < toLook.size()) position = std::min(position, toLook[nextLook]);
    if (position >= limit) break;
    if (!check(position + 1)) {
      index.Clear();
      *from = checked;
      return TIndexed::kRead;
    }
    if (found && nextFound < found->size() && (*found)[nextFound] == position) nextFound++;
    if (nextLook < toLook.size() && toLook[nextLook] == position) nextLook++;
    entry = &index.entries[position].get().toObject();
    TEntryAnswer answer = KnownAnswer(cx, entry, id, key);
    if (answer == TEntryAnswer::kRead) {
      *from = position;
      return TIndexed::kRead;
    }
    if (answer != TEntryAnswer::kMatch) continue;
    if (!match(entry)) return TIndexed::kDone;
    // Storing the match may have run page code: what it changed only the reading sees.
    if (index.generation != generation || !index.built || index.builtAt != elementChanges) {
      *from = position + 1;
      return TIndexed::kRead;
    }
  }
  if (!check(limit)) {
    index.Clear();
    *from = checked;
    return TIndexed::kRead;
  }
  *from = limit;
  return TIndexed::kRead;
}

// Calls match(entry) for each object entry of the registry whose row (id or name) has
// the string value wanted, in registry order, until match gives false. False when the
// run was ended meanwhile.
template <typename Match>
bool SearchRegistry(JSContext* cx, JS::HandleObject document, JS::HandleObject registry, int tinyId,
                    const char* wanted, Match match) {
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
