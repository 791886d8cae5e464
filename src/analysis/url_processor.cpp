#include "url_processor.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>

#include "charsets.h"
#include "document_binding.h"
#include "code_format.h"
#include "debug_output.h"
#include "http_client.h"
#include "js_engine.h"
#include "page_text.h"
#include "pipeline_text.h"
#include "recording_context.h"

namespace {

const char kUserAgent[] =
    "Mozilla/5.0 (Windows; U; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727)";

// Any spelling of the file scheme, not only "file:///": the HTTP layer must never be
// asked for a local file on behalf of a page that came from the network.
bool IsLocalFileUrl(const std::string& url) { return StartsWithNoCase(url, "file:"); }

// The debugger output of the analysis: one line per call, dropped rather than waited
// for when nobody reads standard error.
void DebugLine(const std::string& text) { WriteDebugLine(text); }

// The Info notes of URLs that a bound or a failed fetch kept from being analysed.
const char kNoteUrlBound[] = "not analysed: URL bound reached";
const char kNoteNestingBound[] = "not analysed: nesting bound reached";
const char kNoteStopped[] = "not analysed: stopped";
const char kNoteLocalFile[] = "not fetched: local file refused for a web page";
const char kNoteTimeBound[] = "analysis time bound reached";
static_assert(GenericHTTPClient::kBodyCapacity == 100000, "the note names the body bound");
const char kNoteBodyCut[] = "analysed in part: body cut at 100,000 bytes";

void AddNote(TUrlProcess* p, const std::string& text) { p->AddNote(text); }

}  // namespace

TAbsUrlProcessor::TAbsUrlProcessor(TUrlProcessList* list, TExtJSEngine* engine)
    : list(list), engine(engine) {
  if (!this->engine) {
    ownedEngine = std::make_unique<TExtJSEngine>(kEngineMaxBytes);
    this->engine = ownedEngine.get();
  }
  SetBounds(bounds);
}

TAbsUrlProcessor::~TAbsUrlProcessor() = default;

static_assert(TAnalysisBounds{}.scriptRunMemory == TJSEngine::kDefaultRunMemoryBudget);

void TAbsUrlProcessor::SetBounds(const TAnalysisBounds& value) {
  bounds = value;
  if (!engine) return;
  engine->SetRunBudget(std::chrono::milliseconds(bounds.scriptRunMilliseconds),
                       bounds.scriptRunMemory);
  // What a script run records past the page's text bound could never reach the text.
  engine->SetOutputLimit(bounds.maxPageText);
}

void TAbsUrlProcessor::RequestStop() {
  stopRequested = true;
  if (engine) engine->RequestStop();
  scanAbort.Abort();
  std::lock_guard<std::mutex> lock(fetchMutex);
  if (fetching) fetching->Abort();
}

bool TAbsUrlProcessor::Process(const std::string& url, bool isScript, TUrlProcess* parent,
                               bool noFollow) {
  if (active.empty()) {
    urlsRecorded = 0;
    cutRows.clear();
    leftOut.clear();
    elementsRegistered.clear();
  }
  return ProcessUrl(nullptr, url, isScript, parent, noFollow);
}

TDOMEnv* TAbsUrlProcessor::EnvOf(TUrlProcess* p) const {
  // The environment of a running call, not the record's own link: a record taken up
  // again may carry a link to an environment that is gone.
  for (auto it = active.rbegin(); it != active.rend(); ++it)
    if (it->process == p) return it->env;
  return nullptr;
}

std::string TAbsUrlProcessor::PageUrlOf(TUrlProcess* p) const {
  for (auto it = active.rbegin(); it != active.rend(); ++it) {
    if (it->process != p) continue;
    std::string url = DocumentUrl(it->env);
    return url.empty() ? it->process->GetUrl() : url;
  }
  return p ? p->GetUrl() : std::string();
}

std::string TAbsUrlProcessor::PageUrlOfContext(TJSContext* cx) const {
  for (auto it = active.rbegin(); it != active.rend(); ++it)
    if (it->context == cx && it->ownsContext) return PageUrlOf(it->process);
  return std::string();
}

void TAbsUrlProcessor::SetPageTitle(TUrlProcess* p, const std::string& title) {
  SetDocumentTitle(EnvOf(p), title);
}

bool TAbsUrlProcessor::RegisterElement(TJSContext* cx, const std::string& id,
                                       const std::string& name, std::string_view element) {
  if (++elementsRegistered[cx] > bounds.maxElementsPerContext) return true;
  return RegisterDocumentElement(cx, id, name, std::string(element));
}

bool TAbsUrlProcessor::UrlTimeUp() const {
  if (active.empty()) return false;
  const TActiveUrl& current = active.back();
  auto own = Clock::now() - current.start - current.children;
  return own > std::chrono::milliseconds(bounds.urlMilliseconds);
}

TUrlProcess* TAbsUrlProcessor::ProcessPageScript(TJSContext* cx, const std::string& url,
                                                 TUrlProcess* p, bool* endPage) {
  if (ProcessUrl(cx, url, true, p, false)) {
    p->SetMalice();
    if (!continueOnMalice) {
      *endPage = true;
      return nullptr;
    }
  }
  return list ? list->Find(url) : nullptr;
}

bool TAbsUrlProcessor::FetchAllowed(const std::string& url, TUrlProcess* parent) const {
  if (!IsLocalFileUrl(url)) return true;
  return parent == nullptr || IsLocalFileUrl(parent->GetUrl());
}

bool TAbsUrlProcessor::Fetch(const std::string& url, std::string* text, std::string* note) {
  // The client keeps its response buffers inside itself: on the heap, not on the
  // stack of a call that may be nested deeply. It is gone before the analysis starts.
  auto client = std::make_unique<GenericHTTPClient>();
  client->SetTransferTimeoutMs(bounds.fetchMilliseconds);
  client->SetAbortFlag(&stopRequested);
  {
    std::lock_guard<std::mutex> lock(fetchMutex);
    if (StopRequested()) {
      *note = kNoteStopped;
      return false;
    }
    fetching = client.get();
  }
  bool ok = client->Request(url, kUserAgent);
  {
    std::lock_guard<std::mutex> lock(fetchMutex);
    fetching = nullptr;
  }
  if (StopRequested()) {
    *note = kNoteStopped;
    return false;
  }
  const int status = client->GetStatusCode();
  const std::string failure = client->GetFailureText();
  // The status tells first: a 404 page is no page of the site, whatever its body.
  if (status != 0 && status != 200) {
    *note = "HTTP " + std::to_string(status);
    return false;
  }
  if (!ok) {
    *note = failure.empty() ? (status == 200 ? "empty page" : "not fetched") : "not fetched: " + failure;
    return false;
  }
  if (status != 200) {  // an empty local file
    *note = "empty page";
    return false;
  }
  if (!failure.empty())
    *note = "analysed in part: " + failure;
  else if (client->BodyCut())
    *note = kNoteBodyCut;
  int length = client->GetBodyLength();
  std::string decodeNote;
  *text = DecodePageText(client->GetContentType(), client->GetBody(), &length, &decodeNote);
  if (!decodeNote.empty()) *note = note->empty() ? decodeNote : *note + "; " + decodeNote;
  return true;
}

bool TAbsUrlProcessor::ProcessUrl(TJSContext* cx, const std::string& url, bool isScript,
                                  TUrlProcess* parent, bool noFollow) {
  if (!list || StopRequested()) return false;
  if (isScript && !cx && parent) return false;

  // A record still "unknown" was never taken up: a row that a bound cut off, in this
  // run or in an earlier one on the same list. Taking it up counts like a new URL, so
  // the bound on URLs holds however such rows are reached again.
  TUrlProcess* p = list->Find(url);
  if (p && p->GetState() != usUnknown) return false;
  if (static_cast<int>(active.size()) >= bounds.maxNestingLevel) {
    RecordCutRow(url, isScript, parent, kNoteNestingBound);
    return false;
  }
  if (urlsRecorded >= bounds.maxUrls) {
    RecordCutRow(url, isScript, parent, kNoteUrlBound);
    return false;
  }
  std::shared_ptr<TDOMEnv> env = MakeDocumentEnv(url, parent ? EnvOf(parent) : nullptr);
  ++urlsRecorded;
  if (p) {
    cutRows.erase(p);
    p->SetNote(std::string());
  } else {
    p = new TUrlProcess(url, parent, env.get(), isScript);
    list->Add(p);
  }
  if (StopRequested()) {
    p->SetNote(kNoteStopped);
    p->SetOk();
    return false;
  }
  p->SetWorking();
  OnUrlStarted(p);

  active.push_back({p, env.get(), Clock::now()});
  struct TPop {
    std::vector<TActiveUrl>& active;
    ~TPop() {
      auto elapsed = Clock::now() - active.back().start;
      active.pop_back();
      if (!active.empty()) active.back().children += elapsed;
    }
  } pop{active};

  TJSContext* context = cx;
  if (!isScript || !cx) {
    context = engine->CreateContext();
    ShowDocumentEnv(context, env.get());
    active.back().ownsContext = true;
  }
  active.back().context = context;

  bool result = false;
  std::string text, note;
  bool fetched = false;
  if (FetchAllowed(url, parent))
    fetched = Fetch(url, &text, &note);
  else
    note = kNoteLocalFile;
  if (!note.empty()) AddNote(p, note);
  if (fetched) {
    p->SetContent(text);
    p->SetDecoded(text);
    OnUrlFetched(p);
    std::string ascii = Utf8ToAscii(text);
    bool scriptText = isScript || IsScriptText(ascii);
    DebugLine("+++++++++++++");
    DebugLine(url);
    // A bare script keeps its characters until it runs, as a page's scripts do: the
    // comment stripper first makes the separators inside its literals escapes, which
    // made ASCII here would have ended lines inside them.
    result = Analyse(context, p, scriptText, scriptText ? text : ascii, noFollow);
    DebugLine("-------------");
    // Whatever step ran when the time came was cut short; what the page would have led
    // to past it was never seen.
    if (UrlTimeUp() && !StopRequested()) AddNote(p, kNoteTimeBound);
  }

  if (p->GetState() != usMalice) {
    if (result)
      p->SetMalice();
    else
      p->SetOk();
  }
  // Nothing runs in a finished page's context again: its heap goes back to the engine
  // for the pages after it.
  if (active.back().ownsContext) {
    elementsRegistered.erase(context);
    engine->ReleaseContext(context);
  }
  return result;
}

void TAbsUrlProcessor::RecordCutRow(const std::string& url, bool isScript, TUrlProcess* parent,
                                    const char* note) {
  // The row shows where a bound stopped the analysis. Rows of this kind are bounded
  // like the others, so that a page making URLs without end cannot fill the tree; past
  // that, the page that led to the URL counts what no row shows.
  if (list->Find(url)) return;
  if (cutRows.size() >= static_cast<size_t>(std::max(bounds.maxUrls, 0))) {
    // A page that names one URL in every pass counts it once. Only a hash is kept:
    // a page making URLs without end must not grow this record by their text.
    size_t key = std::hash<std::string>()(url) ^ (std::hash<const void*>()(parent) * 0x9e3779b97f4a7c15ull);
    if (parent && leftOut.insert(key).second) parent->AddLeftOut();
    return;
  }
  // Never fetched, so it has no verdict: "unknown", not "ok", or a page could put a
  // thousand harmless URLs ahead of its exploit and have the exploit read as clean.
  auto* p = new TUrlProcess(url, parent, nullptr, isScript);
  p->SetNote(note);
  cutRows.insert(p);
  list->Add(p);
}
