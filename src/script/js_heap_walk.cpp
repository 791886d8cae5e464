#include "js_heap_walk.h"

#include <js/GCAPI.h>
#include <js/String.h>
#include <js/TracingAPI.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "js_run_control.h"
#include "outer_frame_watch.h"

namespace {

const char* const kKindNames[] = {"all", "object", "double", "string", "namespace", "qname", "xml"};

uint32_t KindNumber(JS::TraceKind kind) {
  switch (kind) {
    case JS::TraceKind::Object:
      return kHeapKindObject;
    case JS::TraceKind::String:
      return kHeapKindString;
    default:
      return kHeapKindEngine + uint32_t(kind);
  }
}

// A set of cell addresses, open addressing in one array. A walk reaches tens of
// thousands of cells even for a small page (its window's classes, functions and
// atoms); a node allocated per cell, as a node-based set does, was most of the walk's
// cost in a page with many frames, each walked on its own.
class CellSet {
 public:
  // True when cell was not in the set.
  bool Insert(void* cell) {
    if ((count + 1) * 4 > slots.size() * 3) Grow();
    size_t at = Slot(cell, slots.size());
    while (slots[at]) {
      if (slots[at] == cell) return false;
      at = (at + 1) & (slots.size() - 1);
    }
    slots[at] = cell;
    ++count;
    return true;
  }
  // The bytes the set holds, and the most it holds while it grows by its next insert.
  size_t Bytes() const { return slots.size() * sizeof(void*); }
  size_t BytesOnInsert() const {
    return (count + 1) * 4 > slots.size() * 3
               ? Bytes() * 3 + (slots.empty() ? 1024 * sizeof(void*) : 0)
               : Bytes();
  }
  bool Contains(void* cell) const {
    if (slots.empty() || !cell) return false;
    size_t at = Slot(cell, slots.size());
    while (slots[at]) {
      if (slots[at] == cell) return true;
      at = (at + 1) & (slots.size() - 1);
    }
    return false;
  }

 private:
  static size_t Slot(void* cell, size_t size) {
    // Cells are aligned: the low bits say nothing; a multiplicative mix spreads the rest.
    uint64_t bits = reinterpret_cast<uintptr_t>(cell) >> 3;
    bits *= 0x9E3779B97F4A7C15ull;
    return size_t(bits >> 20) & (size - 1);
  }
  void Grow() {
    std::vector<void*> old(slots.empty() ? 1024 : slots.size() * 2, nullptr);
    old.swap(slots);
    for (void* cell : old) {
      if (!cell) continue;
      size_t at = Slot(cell, slots.size());
      while (slots[at]) at = (at + 1) & (slots.size() - 1);
      slots[at] = cell;
    }
  }

  std::vector<void*> slots;  // a power of two in size; null marks a free slot
  size_t count = 0;
};

// Collects the direct children of one thing (a rope's two halves). One collector
// serves every read of a walk.
class ChildCollector final : public JS::CallbackTracer {
 public:
  explicit ChildCollector(JSContext* cx) : JS::CallbackTracer(cx) {}
  void onChild(JS::GCCellPtr thing) override {
    if (thing && thing.kind() == JS::TraceKind::String) children.push_back(&thing.as<JSString>());
  }
  std::vector<JSString*> children;
};

// Reads string units through rope pieces. Within a walk it remembers every piece it
// went through, so that a string that is part of one already read (the prefixes of a
// string built by appends) need not be read again: reading stays linear in the bytes
// of the strings read rather than in the sum of all their prefixes.
class StringReader {
 public:
  explicit StringReader(JSContext* cx, bool remember) : halves(cx), remember(remember) {}

  // The bytes the reader holds for the walk (the pieces it remembers, its list of
  // pieces to go).
  size_t Bytes() const { return read.BytesOnInsert() + pending.capacity() * sizeof(JSString*); }

  void Read(JSString* start, std::u16string& out) {
    out.clear();
    JS::AutoCheckCannotGC noGC;
    pending.clear();
    pending.push_back(start);
    while (!pending.empty()) {
      JSString* str = pending.back();
      pending.pop_back();
      if (remember && str != start) read.Insert(str);
      if (JS_StringIsLinear(str)) {
        JSLinearString* linear = JS_ASSERT_STRING_IS_LINEAR(str);
        size_t length = JS::GetLinearStringLength(linear);
        if (JS::LinearStringHasLatin1Chars(linear)) {
          const JS::Latin1Char* chars = JS::GetLatin1LinearStringChars(noGC, linear);
          out.append(chars, chars + length);
        } else {
          const char16_t* chars = JS::GetTwoByteLinearStringChars(noGC, linear);
          out.append(chars, length);
        }
        continue;
      }
      // Pieces left to right; a rope is replaced by its two halves.
      halves.children.clear();
      JS::TraceChildren(&halves, JS::GCCellPtr(str));
      for (auto it = halves.children.rbegin(); it != halves.children.rend(); ++it)
        pending.push_back(*it);
    }
  }

  bool Covered(void* thing) const { return read.Contains(thing); }

 private:
  ChildCollector halves;
  bool remember;
  std::vector<JSString*> pending;
  CellSet read;
};

class HeapWalker;
// The walk running on this thread, if any: the callback's string reads go through it.
thread_local HeapWalker* activeWalk = nullptr;

class HeapWalker final : public JS::CallbackTracer {
 public:
  // maxBytes: the most the walk may hold, in its sets and lists and in the units of
  // the string a callback reads (0: no bound). Past it the walk ends, as a callback
  // that stops it does: a page whose heap is as large as its run's memory budget
  // allowed does not grow the process by as much again after its run.
  HeapWalker(JSContext* cx, HeapThingCallback callback, void* data, size_t maxBytes)
      : JS::CallbackTracer(cx),
        cx(cx),
        callback(callback),
        data(data),
        maxBytes(maxBytes),
        reader(cx, true) {
    previous = activeWalk;
    activeWalk = this;
  }
  ~HeapWalker() { activeWalk = previous; }

  // Reports things not seen before, at the moment they are first reached, and
  // queues them for their children.
  void onChild(JS::GCCellPtr thing) override {
    if (!ok || !thing) return;
    if (thing.is<JSObject>() && IsOuterFrameWatchObject(&thing.as<JSObject>())) return;
    void* cell = thing.asCell();
    if (!Within(0)) {
      ok = false;
      return;
    }
    if (!visited.Insert(cell)) return;
    work.push_back(thing);
    if (callback && !callback(cx, cell, KindNumber(thing.kind()), data)) ok = false;
  }

  // The work list is a stack: the thing reported last is traced next.
  void Drain() {
    while (ok && !work.empty()) {
      JS::GCCellPtr next = work.back();
      work.pop_back();
      JS::TraceChildren(this, next);
    }
  }

  bool ok = true;
  StringReader& Reader() { return reader; }

  // Whether the walk may take more bytes (the units of a string, say) besides what
  // it holds and may take on its next step; ends the walk when not.
  bool Within(size_t more) {
    if (maxBytes == 0) return true;
    size_t held = visited.BytesOnInsert() + reader.Bytes() +
                  (work.capacity() + 1) * 2 * sizeof(JS::GCCellPtr);
    if (held <= maxBytes && more <= maxBytes - held) return true;
    ok = false;
    return false;
  }

 private:
  JSContext* cx;
  HeapThingCallback callback;
  void* data;
  size_t maxBytes;
  StringReader reader;
  HeapWalker* previous = nullptr;
  CellSet visited;
  std::vector<JS::GCCellPtr> work;
};

bool KnownKindName(const char* kindName) {
  if (!kindName) return true;
  for (const char* name : kKindNames)
    if (std::strcmp(name, kindName) == 0) return true;
  return false;
}

bool Walk(JSContext* cx, JS::HandleValueVector starts, const char* kindName,
          HeapThingCallback callback, void* data, size_t maxBytes) {
  if (!cx || !KnownKindName(kindName)) return false;
  // An incremental collection in progress would change things under the walk.
  if (JS::IsIncrementalGCInProgress(cx)) JS::FinishIncrementalGC(cx, JS::GCReason::API);
  JS::AutoCheckCannotGC noGC;
  HeapWalker walker(cx, callback, data, maxBytes);
  for (const JS::Value& v : starts) {
    walker.onChild(JS::GCCellPtr(v));
    walker.Drain();
  }
  return walker.ok;
}

bool Walkable(const JS::Value& v) {
  return v.isObject() || v.isString() || v.isSymbol() || v.isBigInt();
}

}  // namespace

bool TraceHeap(JSContext* cx, JS::HandleValue start, const char* kindName,
               HeapThingCallback callback, void* data) {
  if (!cx || !Walkable(start)) return false;
  JS::RootedValueVector starts(cx);
  if (!starts.append(start)) return false;
  return Walk(cx, starts, kindName, callback, data, 0);
}

bool TJSEngine::WalkHeap(TJSContext* ctx, JS::HandleValue start, const char* kindName,
                         HeapThingCallback callback, void* data) {
  if (!ctx || !ctx->GetJSContext() || !IsOwnerThread()) return false;
  JSContext* cx = ctx->GetJSContext();
  JS::RootedValueVector starts(cx);
  if (start.isNull()) {
    // The whole heap of this engine: from the global object of each of its contexts.
    for (const TJSContextPtr& c : contexts) {
      if (c && c->GetGlobalObject() && !starts.append(JS::ObjectValue(*c->GetGlobalObject())))
        return false;
    }
  } else if (!Walkable(start) || !starts.append(start)) {
    return false;
  }
  // The walk follows its engine's run: it holds at most half that run's memory budget.
  return Walk(cx, starts, kindName, callback, data, control->memoryBudget.load() / 2);
}

size_t JsHeapStringLength(void* thing) {
  return thing ? JS::GetStringLength(static_cast<JSString*>(thing)) : 0;
}

bool JsHeapStringIsNarrow(void* thing) {
  if (!thing) return false;
  JSString* str = static_cast<JSString*>(thing);
  return JS_StringIsLinear(str) && JS::LinearStringHasLatin1Chars(JS_ASSERT_STRING_IS_LINEAR(str));
}

bool JsHeapStringUnits(JSContext* cx, void* thing, std::u16string& out) {
  out.clear();
  if (!thing) return false;
  if (activeWalk) {
    // The units read, the string's copy held meanwhile by the caller's buffer.
    size_t units = JS::GetStringLength(static_cast<JSString*>(thing));
    if (!activeWalk->Within(units * sizeof(char16_t) * 2)) return false;
    activeWalk->Reader().Read(static_cast<JSString*>(thing), out);
  } else {
    StringReader(cx, false).Read(static_cast<JSString*>(thing), out);
  }
  return true;
}

bool JsHeapStringCovered(void* thing) {
  return thing && activeWalk && activeWalk->Reader().Covered(thing);
}
