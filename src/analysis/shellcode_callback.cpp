#include "shellcode_callback.h"

#include <string>

#include "js_heap_walk.h"
#include "shellcode_finder.h"
#include "url_process_list.h"

bool ShellcodeStringCallback(JSContext* cx, void* thing, uint32_t kind, void* data) {
  if (kind != kHeapKindString || !thing || !data) return true;
  // Long strings are never searched; their units are not even copied.
  const size_t length = JsHeapStringLength(thing);
  if (length == 0 || length * 2 >= kMaxShellcodeStringBytes) return true;
  // A piece of a string searched before holds nothing that search missed (a marker in
  // the piece is one in the whole). Short strings are the exception: they are searched
  // only when they start like code, which a piece may do where the whole did not.
  if (length * 2 > kShortShellcodeStringBytes && JsHeapStringCovered(thing)) return true;
  // The search looks for bytes packed two to a unit, which no string of one-byte units
  // holds: most of a window's strings (names, atoms, short texts) are not even copied.
  if (JsHeapStringIsNarrow(thing)) return true;
  // One buffer for the whole walk: strings are read one at a time.
  thread_local std::u16string units;
  if (!JsHeapStringUnits(cx, thing, units) || units.empty()) return true;
  std::string url = FindUrlInScriptString(units.data(), units.size());
  if (!url.empty()) static_cast<TUrlProcess*>(data)->SetShellcode(url);
  return true;
}
