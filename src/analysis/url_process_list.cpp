/*
 * Keeps each URL's record, its state as text and its Info notes joined without repeats, plus the
 * list that owns records keyed by exact URL text.
 */
#include "url_process_list.h"

#include <string>

TUrlProcess::TUrlProcess(std::string url, TUrlProcess* parent, TDOMEnv* env, bool isScript)
    : url(std::move(url)), domEnv(env), isScript(isScript), parent(parent) {}

const char* UrlStateText(int state) {
  switch (state) {
    case usOk:
      return "ok";
    case usMalice:
      return "malice";
    case usWorking:
      return "working";
    default:
      return "unknown";
  }
}

const char* TUrlProcess::GetStateText() const { return UrlStateText(state); }

void TUrlProcess::AddNote(const std::string& text) {
  if (text.empty()) return;
  if (note.empty()) {
    note = text;
    return;
  }
  // Whole notes only: one note may be the start of another.
  for (size_t at = 0; at <= note.size();) {
    size_t end = note.find("; ", at);
    if (end == std::string::npos) end = note.size();
    if (note.compare(at, end - at, text) == 0) return;
    at = end + 2;
  }
  note += "; " + text;
}

bool TUrlProcessList::Add(TUrlProcess* p) {
  TUrlProcessPtr owned(p);
  auto [it, inserted] = processes.emplace(owned->GetUrl(), owned);
  if (inserted) OnAdd(p);
  // True even for a duplicate, whose only owner, owned, deletes it here.
  return true;
}

TUrlProcess* TUrlProcessList::Find(const std::string& url) const {
  auto it = processes.find(url);
  return it == processes.end() ? nullptr : it->second.get();
}

void TUrlProcessList::Clear() { processes.clear(); }
