#include <chrono>

#include "js_engine.h"
#include "shellcode_callback.h"
#include "url_processor.h"
#include "yara_engine.h"

namespace {

// What the bounded string walk hands to each visit.
struct TWalkTarget {
  TUrlProcess* process;
  const std::atomic<bool>* stop;
  std::chrono::steady_clock::time_point deadline;
};

// A walk over a large heap full of byte strings costs many XOR searches; it ends when
// the run is stopped or its time is up, like a script run.
bool BoundedShellcodeCallback(JSContext* cx, void* thing, uint32_t kind, void* data) {
  auto* target = static_cast<TWalkTarget*>(data);
  if (target->stop->load() || std::chrono::steady_clock::now() > target->deadline) return false;
  return ShellcodeStringCallback(cx, thing, kind, target->process);
}

}  // namespace

bool TAbsUrlProcessor::WalkStrings(TJSContext* cx, TUrlProcess* target) {
  if (!cx || !target || StopRequested()) return false;
  TWalkTarget walk{
      target, &stopRequested,
      std::chrono::steady_clock::now() + std::chrono::milliseconds(bounds.scriptRunMilliseconds)};
  JSObject* global = cx->GetGlobalObject();
  if (!global) return false;
  JS::RootedValue start(cx->GetJSContext(), JS::ObjectValue(*global));
  const bool whole = cx->GetEngine()->WalkHeap(cx, start, "string", BoundedShellcodeCallback, &walk);
  // A walk cut by its time or memory bound keeps the URL it found before the cut, and
  // the row says that the rest was not searched; only Stop ends the analysis here.
  if (StopRequested()) return false;
  if (!whole) target->AddNote(kNoteStringWalkCut);
  return true;
}

int TAbsUrlProcessor::ScanWithRules(TJSContext* cx, TUrlProcess* p, const std::string& text,
                                    std::vector<TYaraRulePtr>* hits) {
  // A scan that reports no rule leaves the caller's list empty; one that fails, or
  // finds no rules to load, leaves it as it was.
  TYaraRuleList own;
  TYaraRuleList& reported = hits ? *hits : own;
  // A scan is bounded like a script run, and Stop cuts it short; either way it fails.
  int result =
      ProcessDetectionRules().Scan(text, reported, bounds.scriptRunMilliseconds, &scanAbort);
  if (result != kRulesMatched) return result;
  if (p) p->SetYaraMatched();
  if (findShellcode && p) {
    // A hidden URL belongs to the nearest page from p upwards (p itself when p is a
    // page); the strings walked are those of cx either way.
    TUrlProcess* target = p;
    while (target && target->IsScript()) target = target->GetParent();
    WalkStrings(cx, target ? target : p);
  }
  if (!StopRequested()) OnMaliceFound(cx, p, &reported);
  return kRulesMatched;
}
