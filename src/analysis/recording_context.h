// Script contexts that record a call name or an evaluated text only when the page
// text does not already hold it, so that each analysis pass adds only what is new.
#pragma once

#include <string>
#include <string_view>

#include "js_engine.h"
#include "pipeline_text.h"

class TExtJSContext : public TJSContext {
 public:
  TExtJSContext(TJSEngine* engine, unsigned int maxbytes);

  // The text against which call names and evaluated code are compared.
  void SetSource(std::string text);
  const std::string& GetSource() const { return source; }

  // While set, calls and evaluated code are not recorded: a read whose records nobody
  // takes (the last read of a text cut at its bound) spares one search of the source
  // per call, and the index that many searches would build.
  void SetUnread(bool on) { unread = on; }
  bool Unread() const { return unread; }

  void LogCall(JSContext* cx, const char* name, const char* text) override;
  void AddWrittenHtml(const char* text) override;
  void AddEvalCode(const char* text) override;

 private:
  bool InSource(const char* text) const;
  // The call log since the output was last cleared holds the name.
  bool InLog(std::string_view name) const;

  std::string source;
  bool unread = false;
  // Natives ask about the same source again and again (every eval of a page with
  // very many): past a few whole scans of it, an index answers instead.
  mutable size_t scanned = 0;
  mutable TTextIndex index;
};

class TExtJSEngine : public TJSEngine {
 public:
  // Stack chunk of every context this engine hands out.
  static constexpr unsigned int kContextBytes = 4194304;

  explicit TExtJSEngine(unsigned int maxbytes);

  TJSContext* CreateContext() override;
  // The output limit of every context of the engine, those made later included
  // (TJSContext::SetOutputLimit).
  void SetOutputLimit(size_t bytes);

 private:
  size_t outputLimit = TJSContext::kDefaultOutputLimit;
};
