// The URL processor: analyses one URL and, recursively, every URL it leads to.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "ext_url.h"
#include "pipeline_text.h"
#include "url_process_list.h"
#include "yara_engine.h"

class GenericHTTPClient;
class TDOMEnv;
class TJSContext;
class TExtJSEngine;
class TYaraRule;
using TYaraRulePtr = std::shared_ptr<TYaraRule>;

// Limits that keep a hostile page from hanging a run or exhausting memory. A page
// that hits one is analysed as far as it got; the run goes on with the next URL.
struct TAnalysisBounds {
  int maxNestingLevel = 32;          // ProcessUrl calls deep; deeper URLs are not processed
  int maxPasses = 30;                // passes of the analysis loop for one URL
  size_t maxPageText = 4u << 20;     // bytes of working text one URL may grow to
  int scriptRunMilliseconds = 5000;  // one script execution, then it is interrupted
  size_t scriptRunMemory = size_t(512) << 20;  // bytes one script execution's own blocks
                                               // may hold; past it the execution ends
  int urlMilliseconds = 60000;       // one URL's own analysis, its children not counted
  int fetchMilliseconds = 30000;     // one whole transfer, connect time-out aside
  int maxUrls = 1000;                // URLs one run records; a site that keeps making
                                     // new ones is cut off there
  int maxElementsPerContext = 5000;  // element registrations in one page's context (every
                                     // pass registers again); past it the heap would fill
                                     // and each allocation would force a full collection
};

// The script elements of one pass: their texts joined as ExtractPage joins them, and
// where each begins in that text.
struct TScriptElements {
  const std::string* text = nullptr;
  const std::vector<size_t>* starts = nullptr;
};

class TParsedHtml;
// A parse of a page's text (html_walk.h), handed from the step of a pass that parsed the
// page to the next one that reads it, which then parses again only when a step between
// them changed the text.
using TSharedParse = std::shared_ptr<TParsedHtml>;

// Results of the steps of a pass that may fetch a script (ExtractPage,
// InlineExternalScripts). Never negative.
enum TPageStepResult : int {
  kPageGoesOn = 0,
  kPageScriptMalicious = 1,  // a fetched script was malicious without continue-on-malice:
                             // the step stopped at once and the page's analysis ends
};

// The Info notes of cuts made inside a page's analysis: what lay past them was not
// analysed, and the page's row says so.
inline constexpr char kNotePageTextBound[] = "analysed in part: page text bound reached";
inline constexpr char kNotePassBound[] = "analysed in part: pass bound reached";
inline constexpr char kNoteStringWalkCut[] =
    "analysed in part: string search for hidden URLs cut at its bound";
inline constexpr char kNoteCompileBound[] = "code past the compile bound not run";
inline constexpr char kNoteScriptTimeBound[] = "analysed in part: script time bound reached";
inline constexpr char kNoteMemoryBudget[] = "analysed in part: memory budget reached";

// Says on p's row, once each, that a run of cx ended at its time or memory budget.
void NoteRunBounds(TJSContext* cx, TUrlProcess* p);

// Results of RunScript. Never negative; the pass goes on after each.
enum TScriptRunResult : int {
  kScriptRunDone = 0,            // ran to its end, ran out of retries, was stopped, or
                                 // there was nothing to run
  kScriptFailedOnLastLine = 2,   // no line follows the failing one to run again from
  kScriptFailedWithoutLine = 3,  // the error gave no line to run again after
};

// Where TAbsUrlProcessor's methods live: analysis_loop.cpp reads as one pass from top
// to bottom and calls each step, whose file is named for it.
//   url_processor.cpp    construction, Process/ProcessUrl, bounds and Stop, fetching,
//                        page URLs and environments, element registration, cut rows
//   analysis_loop.cpp    Analyse (the passes over one URL's text), Follow
//   page_extraction.cpp  ExtractPage
//   script_splicing.cpp  InlineExternalScripts, and RemoveKnownScripts (below)
//   script_running.cpp   RunWriteAndEval, RunScript, AppendRunOutputs
//   rule_scan.cpp        ScanWithRules, WalkStrings
class TAbsUrlProcessor {
 public:
  // Without an engine the processor makes and owns one of 32 MiB.
  TAbsUrlProcessor(TUrlProcessList* list, TExtJSEngine* engine);
  virtual ~TAbsUrlProcessor();
  TAbsUrlProcessor(const TAbsUrlProcessor&) = delete;
  TAbsUrlProcessor& operator=(const TAbsUrlProcessor&) = delete;

  // The entry of a run. True when the URL was found malicious.
  bool Process(const std::string& url, bool isScript, TUrlProcess* parent, bool noFollow);
  bool ProcessUrl(TJSContext* cx, const std::string& url, bool isScript, TUrlProcess* parent,
                  bool noFollow);

  TUrlProcessList* GetList() const { return list; }
  void SetContinueOnMalice(bool value) { continueOnMalice = value; }
  void SetDeeply(bool value) { deeply = value; }
  // Also gives the engine its time budget for one script run.
  void SetBounds(const TAnalysisBounds& value);
  const TAnalysisBounds& GetBounds() const { return bounds; }

  // May be called from any thread: ends the running script, aborts the transfer
  // in flight, and makes Process return at its next step with no further
  // notification.
  void RequestStop();
  bool StopRequested() const { return stopRequested.load(); }

  virtual void OnUrlStarted(TUrlProcess* p) {}
  // p's content has just been set from its fetched text, before its analysis starts.
  virtual void OnUrlFetched(TUrlProcess* p) {}
  virtual void OnMaliceFound(TJSContext* cx, TUrlProcess* p, std::vector<TYaraRulePtr>* rules) {}

  bool Analyse(TJSContext* cx, TUrlProcess* p, bool isScript, const std::string& text,
               bool noFollow);
  // ExtractPage and InlineExternalScripts give a TPageStepResult.
  // pageParse, when it is a parse of html's text, spares parsing that again.
  // ExtractPage joins the script elements, each cleaned of comments by itself, with a
  // line feed between two; elementStarts, when given, receives where each begins.
  int ExtractPage(TJSContext* cx, TUrlProcess* p, const std::string& html,
                  std::vector<TExtUrlPtr>* urls, std::string* scripts, std::string* events,
                  const TSharedParse& pageParse = nullptr,
                  std::vector<size_t>* elementStarts = nullptr);
  // Leaves its parse of html in *parsed when given; that parse borrows html.
  int InlineExternalScripts(TJSContext* cx, TUrlProcess* p, const std::string& html,
                            TSharedParse* parsed = nullptr);
  // writtenParse, when given, holds the parse of the last written text read (it holds
  // its own copy of the text): a run writing what that was spares parsing it again,
  // and it is left holding the parse of this run's written text.
  void RunWriteAndEval(TJSContext* cx, TUrlProcess* p, const std::string& script,
                       std::vector<TExtUrlPtr>* urls, TSharedParse* writtenParse = nullptr);
  // A TScriptRunResult.
  // elements, when given, are the pass's script elements that script was made from:
  // when script does not compile, they run one by one, as a browser runs them, and one
  // that does not compile costs only itself.
  int RunScript(const std::string& script, std::vector<TExtUrlPtr>* urls, std::string* written,
                std::string* evalCode, std::string* callLog, TJSContext* cx,
                const TScriptElements* elements = nullptr);
  // A TRulesResult (yara_engine.h).
  int ScanWithRules(TJSContext* cx, TUrlProcess* p, const std::string& text,
                    std::vector<TYaraRulePtr>* hits);

 protected:
  TUrlProcessList* list;
  TExtJSEngine* engine;
  bool continueOnMalice = false;
  bool findShellcode = true;
  bool deeply = false;

 private:
  using Clock = std::chrono::steady_clock;
  // One URL whose ProcessUrl call is running, innermost last.
  struct TActiveUrl {
    TUrlProcess* process;
    TDOMEnv* env;
    Clock::time_point start;
    Clock::duration children{};     // time spent in the calls for its children
    TJSContext* context = nullptr;  // the context its scripts run in
    bool ownsContext = false;       // a page: the context is its own
  };

  TDOMEnv* EnvOf(TUrlProcess* p) const;
  std::string PageUrlOf(TUrlProcess* p) const;
  // The URL of the page whose own context cx is: what its scripts' links are relative to.
  std::string PageUrlOfContext(TJSContext* cx) const;
  void SetPageTitle(TUrlProcess* p, const std::string& title);
  // False when the run's bounds ended the registration.
  bool RegisterElement(TJSContext* cx, const std::string& id, const std::string& name,
                       std::string_view element);
  bool UrlTimeUp() const;
  // Neither Stop nor the URL's time bound has come: long text steps ask it as they go.
  bool KeepGoing() const { return !StopRequested() && !UrlTimeUp(); }
  // Fetches and analyses an external script of page p in p's context; a malicious
  // result marks p and, without continue-on-malice, sets *endPage. The script's record,
  // or null.
  TUrlProcess* ProcessPageScript(TJSContext* cx, const std::string& url, TUrlProcess* p,
                                 bool* endPage);
  bool Follow(TJSContext* cx, TUrlProcess* p, const std::vector<TExtUrlPtr>& urls, bool noFollow,
              bool* found);
  void AppendRunOutputs(TJSContext* cx, std::string* written, std::string* evalCode,
                        std::string* callLog);
  // One text run, and again after a failure from the line after the one it stopped at.
  // With onlyIfCompiled, a text that does not compile is not run (compiled false).
  // Every run's outputs are appended with appendAll, else only its written HTML.
  struct TRetriedRun {
    int result = 0;  // a TScriptRunResult
    bool ran = false;
    bool compiled = true;
  };
  TRetriedRun RunAfterErrors(TJSContext* cx, const std::string& script, std::string* written,
                             std::string* evalCode, std::string* callLog, bool appendAll,
                             bool onlyIfCompiled);
  bool WalkStrings(TJSContext* cx, TUrlProcess* target);
  bool FetchAllowed(const std::string& url, TUrlProcess* parent) const;
  // A javascript: or data: URL in a frame's or script's src names no place to fetch:
  // true for one, which is then listed as a row of p, unfetched, saying so.
  bool LeftUnfetched(const std::string& link, bool isScript, TUrlProcess* p);
  // A URL that a bound (nesting, URL count) refused is recorded as a row of its parent,
  // not fetched, state unknown, its note naming the bound. Such a row is analysed after
  // all when a later call reaches its URL within the bounds.
  void RecordCutRow(const std::string& url, bool isScript, TUrlProcess* parent,
                    const char* note);
  // True when a body to analyse arrived with status 200: then *text is its decoded
  // text. *note says why nothing is to be analysed, or that only part of the body is
  // (the transfer ended early, or the body ran past what the client keeps).
  bool Fetch(const std::string& url, std::string* text, std::string* note);

  std::unique_ptr<TExtJSEngine> ownedEngine;
  TAnalysisBounds bounds;
  std::atomic<bool> stopRequested{false};
  std::vector<TActiveUrl> active;
  int urlsRecorded = 0;                           // by this run, for maxUrls
  std::set<TUrlProcess*> cutRows;                 // rows of URLs a bound refused
  std::unordered_set<size_t> leftOut;             // hashes of (parent, URL) counted unlisted
  std::map<TJSContext*, int> elementsRegistered;  // by this run, for maxElementsPerContext
  std::mutex fetchMutex;
  GenericHTTPClient* fetching = nullptr;  // the transfer in flight, for RequestStop
  TScanAbort scanAbort;                   // ends the rule scan in flight, for RequestStop
};

// Removes from html every script element whose exact text the page already holds.
// When keepGoing ends it part-way, html may keep known elements.
// Up to this many distinct known elements, each visit of one removes every copy of its
// text as the text then stands; past it, a page writing many different scripts, they
// are cut out where the parser found them, in one pass (a copy of a known element's
// text that stands elsewhere, in a comment say, then stays).
inline constexpr size_t kKnownScriptsReplacedByText = 32;
// writtenParse as for RunWriteAndEval: a parse of html's text there is used, else the
// parse made here is left there (a text that holds no script element needs none).
void RemoveKnownScripts(TUrlProcess* p, std::string* html,
                        const std::function<bool()>& keepGoing = nullptr,
                        TSharedParse* writtenParse = nullptr);
