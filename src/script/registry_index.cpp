#include "registry_index.h"

#include <js/Interrupt.h>
#include <js/Object.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "emulated_document.h"
#include "engine_internals.h"

namespace {

// Where a registry index has the element filed: the document whose index it is, that
// index's build number, and the element's position in it (kFiledSeveral when it
// stands at more than one, kFiledShared when the indexes of two documents hold it).
constexpr uint32_t kElementSlotFiledBy = kIndexElementSlots;
constexpr uint32_t kElementSlotFiledBuild = kIndexElementSlots + 1;
constexpr uint32_t kElementSlotFiledAt = kIndexElementSlots + 2;
constexpr int32_t kFiledSeveral = -1;
constexpr int32_t kFiledShared = -2;
static_assert(kIndexElementSlotCount == 3);

// Counts the changes that can alter what an element's id or name row answers to a
// search (row assigned, defined or deleted), on this thread, where the engine that
// owns the elements runs. A registry index is only trusted while the count is the
// one it was built at.
thread_local uint64_t elementChanges = 0;

bool NoteFiledChange(JSObject* element);

// A script gets no way to write an array's entries that a native could watch without
// the page noticing, so a search has to look at every entry before its answer; the
// index reads them in place (ReadDenseElements, engine_internals.h), a memory compare
// instead of a property read per entry, and where they cannot be read in place every
// search reads in order.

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
  JS::Value slot = JS::GetReservedSlot(document, kIndexDocumentSlot);
  if (!slot.isUndefined()) return static_cast<TRegistryIndex*>(slot.toPrivate());
  auto* index = new TRegistryIndex;
  JS::SetReservedSlot(document, kIndexDocumentSlot, JS::PrivateValue(index));
  return index;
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
  if (!entry.isObject() || JS::GetClass(&entry.toObject()) != ElementClass()) return;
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
  JS::Value slot = JS::GetReservedSlot(&by.toObject(), kIndexDocumentSlot);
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
  TDenseElements dense;
  if (!ReadDenseElements(cx, registry, &dense) || dense.initialized > kMaxIndexedEntries)
    return false;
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

}  // namespace

void NoteElementChange(JSObject* element) {
  if (!NoteFiledChange(element)) ++elementChanges;
}

void FinalizeRegistryIndex(JSObject* document) {
  JS::Value slot = JS::GetReservedSlot(document, kIndexDocumentSlot);
  if (!slot.isUndefined()) delete static_cast<TRegistryIndex*>(slot.toPrivate());
}

void TraceRegistryIndex(JSTracer* trc, JSObject* document) {
  JS::Value slot = JS::GetReservedSlot(document, kIndexDocumentSlot);
  if (!slot.isUndefined()) static_cast<TRegistryIndex*>(slot.toPrivate())->Trace(trc);
}

// Keeps the index of the registry in step with an entry just appended by our own
// registration; an index that cannot follow is dropped.
void IndexAppended(JSContext* cx, JS::HandleObject document, JS::HandleObject registry,
                   JS::HandleObject element) {
  if (!document || JS::GetClass(document) != DocumentClass()) return;
  JS::Value slot = JS::GetReservedSlot(document, kIndexDocumentSlot);
  if (slot.isUndefined()) return;
  TRegistryIndex& index = *static_cast<TRegistryIndex*>(slot.toPrivate());
  if (!index.built) return;
  TDenseElements dense;
  const uint32_t position = uint32_t(index.entries.size());
  if (position >= kMaxIndexedEntries || index.array != registry ||
      index.builtAt != elementChanges || !ReadDenseElements(cx, registry, &dense) ||
      dense.initialized != position + 1 || dense.values[position] != JS::ObjectValue(*element)) {
    index.Clear();
    return;
  }
  index.entries.emplace_back(JS::ObjectValue(*element));
  IndexEntry(cx, document, index, position);
  ++index.generation;
}

TIndexed SearchIndex(JSContext* cx, JS::HandleObject document, JS::HandleObject registry,
                     uint32_t length, JS::HandleId id, const TSearchKey& key,
                     const TRegistryMatch& match, uint32_t* from) {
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
  TDenseElements dense;
  if (!ReadDenseElements(cx, registry, &dense)) {
    index.Clear();
    return TIndexed::kRead;
  }
  const uint32_t limit = std::min({length, dense.initialized, uint32_t(index.entries.size())});
  // Entries before `checked` are the index's own.
  uint32_t checked = 0;
  auto check = [&](uint32_t upTo) {
    if (!ReadDenseElements(cx, registry, &dense) || dense.initialized < upTo) return false;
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
