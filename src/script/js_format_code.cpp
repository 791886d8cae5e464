#include <js/CallAndConstruct.h>
#include <js/CompileOptions.h>
#include <js/Conversions.h>
#include <js/PropertyAndElement.h>
#include <sys/stat.h>

#include <deque>
#include <memory>
#include <unordered_map>

#include "engine_internals.h"
#include "js_engine.h"
#include "js_error_report.h"
#include "js_value_utils.h"

// The two beautifier files as last compiled. Compiling them (258 KB) costs far more
// than most formattings, so a file is read again only when it no longer looks like
// the one compiled: another size, modification time or file. Running them again
// would make fresh functions and lose what the engine learned running the old ones
// (a 4 KB script formats in a few milliseconds warm, ten times that cold), so they
// run only after a compilation or a formatting that failed part-way.
struct TJSFormatScripts {
  struct Compiled {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    std::unique_ptr<TJSScript> script;
  };
  Compiled files[2];
  bool loaded = false;  // both ran, in order, since the last compilation or failure

  // Formatted texts by their cleaned copy. The beautifiers give the same text for the
  // same input, and the frames of a page, or its passes, hand over the same scripts
  // again and again; a warm formatting of a few kilobytes still costs milliseconds.
  // Only what the files compiled now gave is kept, oldest out first.
  std::unordered_map<std::string, std::string> memo;
  std::deque<const std::string*> memoOrder;  // keys of memo, oldest first
  size_t memoBytes = 0;

  const std::string* Remembered(const std::string& cleaned) const {
    auto found = memo.find(cleaned);
    return found == memo.end() ? nullptr : &found->second;
  }
  void Remember(const std::string& cleaned, const std::string& formatted);
  void Forget() {
    memo.clear();
    memoOrder.clear();
    memoBytes = 0;
  }
};

void TJSEngine::TJSFormatScriptsDeleter::operator()(TJSFormatScripts* scripts) const {
  delete scripts;
}

namespace {

// Bytes of cleaned and formatted text the memo holds at most, and the largest pair it
// takes: enough for every script a run formats (those are under kFormatLimitBytes),
// little beside the engine's heap.
constexpr size_t kFormatMemoBytes = size_t(8) << 20;
constexpr size_t kFormatMemoLargestPair = size_t(1) << 20;

}  // namespace

namespace {

// What one remembered pair costs: its texts, and the map node and order slot that hold
// them, so that many tiny texts stay within the bound as well.
size_t MemoCost(const std::string& cleaned, const std::string& formatted) {
  return cleaned.size() + formatted.size() + 2 * sizeof(std::string) + 4 * sizeof(void*);
}

}  // namespace

void TJSFormatScripts::Remember(const std::string& cleaned, const std::string& formatted) {
  const size_t bytes = MemoCost(cleaned, formatted);
  if (bytes > kFormatMemoLargestPair || memo.count(cleaned)) return;
  while (!memoOrder.empty() && memoBytes + bytes > kFormatMemoBytes) {
    auto oldest = memo.find(*memoOrder.front());
    memoOrder.pop_front();
    memoBytes -= MemoCost(oldest->first, oldest->second);
    memo.erase(oldest);
  }
  auto entry = memo.emplace(cleaned, formatted).first;
  memoOrder.push_back(&entry->first);
  memoBytes += bytes;
}

namespace {

bool SameFile(const TJSFormatScripts::Compiled& compiled, const struct stat& now) {
  return compiled.known && compiled.device == now.st_dev && compiled.inode == now.st_ino &&
         compiled.size == now.st_size && compiled.modified.tv_sec == now.st_mtim.tv_sec &&
         compiled.modified.tv_nsec == now.st_mtim.tv_nsec;
}

// The compiled script of the named file in the current directory, compiled again when
// the file changed; null when the file is missing or does not compile.
TJSScript* BeautifierScript(TJSContext* ctx, TJSFormatScripts& scripts, int index,
                            const char* name) {
  TJSFormatScripts::Compiled& compiled = scripts.files[index];
  struct stat now {};
  if (stat(name, &now) != 0) {
    compiled = {};
    scripts.loaded = false;
    scripts.Forget();
    return nullptr;
  }
  if (SameFile(compiled, now)) return compiled.script.get();
  compiled = {};
  scripts.loaded = false;
  // Another file may format otherwise.
  scripts.Forget();
  std::unique_ptr<TJSScript> script = DecodedBeautifier(ctx, name);
  if (!script) script = std::make_unique<TJSScript>(ctx, name, std::string());
  if (!script->GetScript()) return nullptr;
  compiled.known = true;
  compiled.device = now.st_dev;
  compiled.inode = now.st_ino;
  compiled.size = now.st_size;
  compiled.modified = now.st_mtim;
  compiled.script = std::move(script);
  return compiled.script.get();
}

// Line breaks collapse into one CR LF, none at the start; blanks and tabs at the start
// of a line go; a NUL ends the text.
std::string CleanedCopy(const std::string& text) {
  std::string copy;
  bool lineStart = true;
  bool inBreak = false;
  for (char c : text) {
    if (c == '\0') break;
    if (c == '\r' || c == '\n') {
      if (!inBreak && !copy.empty()) copy += "\r\n";
      inBreak = true;
      lineStart = true;
      continue;
    }
    inBreak = false;
    if (lineStart && (c == ' ' || c == '\t')) continue;
    copy += c;
    lineStart = false;
  }
  return copy;
}

}  // namespace

int TJSEngine::FormatCode(std::string& text) {
  if (text.empty()) return kFormatEmptyText;
  TJSContext* ctx = defaultContext;
  if (!ctx) return kFormatContextFailed;
  std::string cleaned = CleanedCopy(text);
  // Loading the beautifiers and formatting are two runs, each with the engine's
  // budget: a formatting cut off by its budget must not be the cost of a load, which
  // then never finishes on a slow machine.
  {
    TJSBracket bracket(ctx);
    if (!bracket.ok()) return kFormatContextFailed;
    if (!formatScripts) formatScripts.reset(new TJSFormatScripts);
    TJSFormatScripts& scripts = *formatScripts;
    TJSScript* beautify = BeautifierScript(ctx, scripts, 0, "beautify.js");
    if (!beautify) return kFormatScriptFailed;
    TJSScript* beautifyHtml = BeautifierScript(ctx, scripts, 1, "beautify-html.js");
    if (!scripts.loaded) {
      if (!ctx->ExecuteScript(beautify)) return kFormatScriptFailed;
      if (!beautifyHtml || !ctx->ExecuteScript(beautifyHtml)) return kFormatHtmlScriptFailed;
      scripts.loaded = true;
    }
  }
  if (const std::string* remembered = formatScripts->Remembered(cleaned)) {
    text = *remembered;
    return kFormatDone;
  }
  // A text formatted before costs no page-sized string in the engine.
  TJSBracket bracket(ctx);
  if (!bracket.ok()) return kFormatContextFailed;
  JSContext* cx = bracket.cx();
  if (IsStopRequested()) {
    JsReportRunEnd(cx, TJSRunEnd::Stopped);
    ctx->lastRunEnd = TJSRunEnd::Stopped;
    return kFormatContextFailed;
  }
  JS::RootedObject global(cx, ctx->GetGlobalObject());
  JS::RootedValue value(cx, JsStringValue(cx, cleaned.c_str()));
  if (!value.isString()) {
    JS_ClearPendingException(cx);
    return kFormatScriptFailed;
  }
  // The beautifier is called as a plain call of the global function would call it; no
  // script is compiled for the call (in a frame's analysis, that was a good part of the
  // cost of formatting its few lines).
  const char* beautifier = !cleaned.empty() && cleaned[0] == '<' ? "style_html" : "js_beautify";
  JS::RootedValue function(cx);
  JS::RootedValue result(cx);
  JS::RootedValueArray<1> arguments(cx);
  arguments[0].set(value);
  if (!JS_GetProperty(cx, global, beautifier, &function) ||
      !JS::Call(cx, JS::UndefinedHandleValue, function, JS::HandleValueArray(arguments),
                &result)) {
    if (bracket.Finish()) {
      if (JS_IsExceptionPending(cx)) JsReportPendingException(cx);
      ctx->lastRunEnd = TJSRunEnd::Failed;
    }
    // A beautifier cut off by a budget or an error may have left its own state half
    // made: the next call starts it afresh.
    formatScripts->loaded = false;
    return kFormatRunFailed;
  }
  // Nothing given back reads as null, as the global it was once stored in did.
  if (result.isUndefined()) result.setNull();
  JS::RootedString str(cx, JS::ToString(cx, result));
  if (!str) {
    JS_ClearPendingException(cx);
    return kFormatResultUnreadable;
  }
  JS::UniqueChars bytes = JS_EncodeStringToUTF8(cx, str);
  if (!bytes) {
    JS_ClearPendingException(cx);
    return kFormatResultUnreadable;
  }
  std::string formatted;
  for (const char* p = bytes.get(); *p; p++) {
    if (*p == '\n') formatted += '\r';
    formatted += *p;
  }
  formatScripts->Remember(cleaned, formatted);
  text = std::move(formatted);
  return kFormatDone;
}
