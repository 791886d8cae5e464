#include "recording_context.h"

#include <cstring>
#include <memory>

TExtJSContext::TExtJSContext(TJSEngine* engine, unsigned int maxbytes)
    : TJSContext(engine, maxbytes) {}

bool TExtJSContext::InSource(const char* text) const {
  // An empty text occurs everywhere, also in an empty source, so it is never recorded.
  if (!text || !*text) return true;
  return source.find(text, 0, std::strlen(text)) != std::string::npos;
}

void TExtJSContext::LogCall(JSContext* cx, const char* name, const char* text) {
  if (InSource(name)) return;
  TJSContext::LogCall(cx, name, text);
}

void TExtJSContext::AddWrittenHtml(const char* text) { TJSContext::AddWrittenHtml(text); }

void TExtJSContext::AddEvalCode(const char* text) {
  if (InSource(text)) return;
  TJSContext::AddEvalCode(text);
}

TExtJSEngine::TExtJSEngine(unsigned int maxbytes) : TJSEngine(maxbytes) {}

TJSContext* TExtJSEngine::CreateContext() {
  auto* cx = new TExtJSContext(this, kContextBytes);
  contexts.push_back(TJSContextPtr(cx));
  return cx;
}
