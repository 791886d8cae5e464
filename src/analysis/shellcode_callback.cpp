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
  std::u16string units;
  if (!JsHeapStringUnits(cx, thing, units) || units.empty()) return true;
  std::string url = FindUrlInScriptString(units.data(), units.size());
  if (!url.empty()) static_cast<TUrlProcess*>(data)->SetShellcode(url);
  return true;
}
