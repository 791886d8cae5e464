#include "recording_context.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "pipeline_text.h"

namespace {

// Start positions that one piece of a source search covers before it looks at Stop
// and the run's time budget again.
constexpr size_t kSourceSearchPiece = size_t(1) << 20;
// Whole scans of a source after which its searches go through an index; small
// sources are always scanned.
constexpr size_t kScansBeforeIndex = 8;
constexpr size_t kSmallestIndexedSource = size_t(64) << 10;

bool RunGoesOn(void* cx) { return JsRunGoesOn(static_cast<JSContext*>(cx)); }

}  // namespace

TExtJSContext::TExtJSContext(TJSEngine* engine, unsigned int maxbytes)
    : TJSContext(engine, maxbytes) {}

void TExtJSContext::SetSource(std::string text) {
  source = std::move(text);
  scanned = 0;
  index.Clear();
}

bool TExtJSContext::InSource(const char* text) const {
  // An empty text occurs everywhere, also in an empty source, so it is never recorded.
  if (!text || !*text) return true;
  // Called by natives, inside a script run that cannot be interrupted meanwhile: the
  // search is linear and goes in pieces, each ending with a look at Stop and the time
  // budget. A run ended meanwhile records nothing more.
  const std::string_view needle(text);
  const std::string_view haystack(source);
  if (needle.size() > haystack.size()) return false;
  if (!index.Built() && haystack.size() >= kSmallestIndexedSource &&
      scanned >= kScansBeforeIndex * haystack.size()) {
    if (!index.Build(haystack, RunGoesOn, cx)) return true;
  }
  if (index.Built()) return index.Contains(needle);
  const size_t last = haystack.size() - needle.size();
  const size_t piece = std::max(kSourceSearchPiece, needle.size());
  for (size_t start = 0; start <= last; start += piece) {
    size_t end = std::min(last, start + piece - 1) + needle.size();
    size_t at = FindText(haystack.substr(0, end), needle, start);
    scanned += (at == std::string::npos ? end : at + needle.size()) - start;
    if (at != std::string::npos) return true;
    if (!JsRunGoesOn(cx)) return true;
  }
  return false;
}

// A record that has reached its limit takes nothing more, so the search of the source
// that would decide whether to record is skipped: a page calling a native millions of
// times would otherwise pay one search per call.
//
// A name is logged once between two clearings of the output, too: the log tells the
// rules and the next pass which calls were made, and a page calling document.write a
// million times would otherwise log its name a million times, a log that alone would
// take the page's text past its bound.
void TExtJSContext::LogCall(JSContext* cx, const char* name, const char* text) {
  if (unread || callLog.Cut() || !name || InLog(name) || InSource(name)) return;
  TJSContext::LogCall(cx, name, text);
}

bool TExtJSContext::InLog(std::string_view name) const {
  // Names are few and short, each logged once: the log stays small.
  const std::string& log = callLog.Text();
  for (size_t at = log.find(name); at != std::string::npos; at = log.find(name, at + 1)) {
    const bool starts = at > 0 && log[at - 1] == ' ';
    const bool ends = at + name.size() == log.size() || log[at + name.size()] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

void TExtJSContext::AddWrittenHtml(const char* text) { TJSContext::AddWrittenHtml(text); }

void TExtJSContext::AddEvalCode(const char* text) {
  if (unread || evalCode.Cut() || InSource(text)) return;
  TJSContext::AddEvalCode(text);
}

TExtJSEngine::TExtJSEngine(unsigned int maxbytes) : TJSEngine(maxbytes) {}

TJSContext* TExtJSEngine::CreateContext() {
  auto* cx = new TExtJSContext(this, kContextBytes);
  cx->SetOutputLimit(outputLimit);
  contexts.push_back(TJSContextPtr(cx));
  return cx;
}

void TExtJSEngine::SetOutputLimit(size_t bytes) {
  outputLimit = bytes;
  for (const TJSContextPtr& cx : contexts) cx->SetOutputLimit(bytes);
}
