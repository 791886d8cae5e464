// The registry index: what a search of the element registry (document.elements) may
// take as known without reading every entry, so that getElementById and
// getElementsByName cost a look-up and a memory compare instead of a property read per
// entry, and answer exactly as reading the entries in order would.
//
// The document code (emulated_document.cpp) owns the search: it asks the index first
// (SearchIndex) and reads in order from where the index leaves off. It tells the index
// of every change to an element's id or name row (NoteElementChange) and of every entry
// its own registration appends (IndexAppended); anything else a page does to the
// registry shows when the index checks the live entries. It answers, for the index,
// what an element's rows hold (KnownRowText, RowsAsMade, KnownAnswer).
//
// Every function here runs inside its caller's bracket on the context, on the thread
// of the engine that owns the elements.
#pragma once

#include <jsapi.h>

#include <cstdint>
#include <functional>

#include "js_class_table.h"

// The two rows a search compares, by their tiny ids in the element's property table.
enum TRegistryRow : int { kElementId = 33, kElementName = 34 };

// Reserved slots the index keeps in the objects of the element class (kIndexElementSlotCount
// from kIndexElementSlots) and of the document class (kIndexDocumentSlot); the classes
// reserve them, and nothing else reads or writes them.
constexpr uint32_t kIndexElementSlots = kJsTableSlots + 5;
constexpr uint32_t kIndexElementSlotCount = 3;
constexpr uint32_t kIndexDocumentSlot = kJsTableSlots;

// How often a registry search looks for a pending Stop or an expired time budget.
constexpr uint32_t kInterruptCheckInterval = 1024;

// The row a registry search compares (id or name) and the text it wants (null: none).
struct TSearchKey {
  int tinyId;
  const char* property;
  const char* wanted;
  uint32_t wantedHash;
};

enum class TEntryAnswer { kRead, kNoMatch, kMatch };

// ---- What the element code answers for the index (none of them runs page code) ----

// For an element whose rows are as made: the hash of the row's text (a number), false
// for a stored value that matches nothing, or undefined when only reading will do.
JS::Value KnownRowText(JSContext* cx, JS::HandleObject entry, int tinyId);
// Whether entry is an element whose id and name rows are still as they were made.
bool RowsAsMade(JSObject* entry);
// Whether entry's row matches key without a property read; kRead when only a read will
// tell.
TEntryAnswer KnownAnswer(JSContext* cx, JS::HandleObject entry, JS::HandleId id,
                         const TSearchKey& key);

// ---- The index ----

// A change to element that can alter what its id or name row answers to a search (the
// row assigned, defined or deleted).
void NoteElementChange(JSObject* element);

// Keeps the index of document (of the document class) in step with element, just
// appended at the end of registry by our own registration.
void IndexAppended(JSContext* cx, JS::HandleObject document, JS::HandleObject registry,
                   JS::HandleObject element);

enum class TIndexed { kDone, kRead, kEnded };

// Called for each match in registry order; false ends the search.
using TRegistryMatch = std::function<bool(JS::HandleObject)>;

// The indexed part of a search of registry, document's (of the document class), whose
// length is length: calls match for the matches the index shows, in order, after
// checking every live entry up to each against the index. *from is where the in-order
// reading has to go on (kRead); kDone when match ended the search; kEnded when the run
// was ended meanwhile.
TIndexed SearchIndex(JSContext* cx, JS::HandleObject document, JS::HandleObject registry,
                     uint32_t length, JS::HandleId id, const TSearchKey& key,
                     const TRegistryMatch& match, uint32_t* from);

// The document class's finalize and trace hooks hand over to these.
void FinalizeRegistryIndex(JSObject* document);
void TraceRegistryIndex(JSTracer* trc, JSObject* document);
