#include <algorithm>
#include <string>
#include <string_view>

#include "charsets.h"
#include "html_walk.h"
#include "js_engine.h"
#include "pipeline_text.h"
#include "url_processor.h"

namespace {

// Runs after a script error start again after the failing line, this many times at most.
constexpr int kMaxRuns = 21;

// Appends text to out, but lets out grow no further than limit bytes: the outputs are
// appended again after every run, and a page must not make them grow without bound.
void AppendBounded(std::string* out, const std::string& text, size_t limit) {
  if (!out || out->size() >= limit) return;
  out->append(text, 0, limit - out->size());
}

// Runs the functions the scripts handed to the window's timers, once the scripts have
// run as a browser's event loop would, and appends what they wrote, evaluated and
// logged: only what the records gained meanwhile, since the runs' outputs are in
// already.
void RunTimersAfterScript(TJSContext* cx, std::string* written, std::string* evalCode,
                          std::string* callLog, size_t limit) {
  if (!cx->PendingTimers()) return;
  const size_t evalBefore = cx->GetEvalCode().size();
  const size_t writtenBefore = cx->GetWrittenHtml().size();
  const size_t logBefore = cx->GetCallLog().size();
  cx->RunTimers();
  cx->NoteRunEnd();
  auto appendGrowth = [limit](std::string* out, const std::string& record, size_t before) {
    if (record.size() > before) AppendBounded(out, record.substr(before), limit);
  };
  appendGrowth(evalCode, cx->GetEvalCode(), evalBefore);
  appendGrowth(written, cx->GetWrittenHtml(), writtenBefore);
  appendGrowth(callLog, cx->GetCallLog(), logBefore);
}

// A URL that is the page's own but for a fragment it names ("location = location.href +
// '#x'") moves within the page: a browser fetches nothing, as for a reload of the page,
// which the list already holds. Left in, each analysis of it would add one more "#x".
bool OnlyTheFragmentDiffers(const std::string& url, const std::string& page) {
  const size_t hash = url.find('#');
  if (hash == std::string::npos || page.empty()) return false;
  return std::string_view(url).substr(0, hash) ==
         std::string_view(page).substr(0, page.find('#'));
}

// The text as the engine reads it: without what is not ASCII. A copy is made in *copy only
// when something is dropped.
const std::string& AsciiSource(const std::string& text, std::string* copy) {
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return text;
  *copy = Utf8ToAscii(text);
  return *copy;
}

}  // namespace

void TAbsUrlProcessor::AppendRunOutputs(TJSContext* cx, std::string* written, std::string* evalCode,
                                        std::string* callLog) {
  const size_t limit = bounds.maxPageText;
  AppendBounded(evalCode, cx->GetEvalCode(), limit);
  AppendBounded(written, cx->GetWrittenHtml(), limit);
  AppendBounded(callLog, cx->GetCallLog(), limit);
}

int TAbsUrlProcessor::RunScript(const std::string& script, std::vector<TExtUrlPtr>* urls,
                                std::string* written, std::string* evalCode, std::string* callLog,
                                TJSContext* cx, const TScriptElements* elements) {
  if (evalCode) evalCode->clear();
  if (!cx) return kScriptRunDone;

  if (deeply) {
    // The engine reads the script as ASCII: a copy is made only to drop what it would
    // not read.
    std::string code;
    const std::string& source = AsciiSource(script, &code);
    // Each line by itself; names one line defines are seen by the lines after it.
    // An empty line adds nothing; it is not run, since an empty source would name a file.
    auto runLine = [&](const std::string& line) {
      if (line.empty() || StopRequested() || UrlTimeUp()) return;
      const bool completed = cx->Execute("", line);
      cx->NoteRunEnd();
      if (completed) AppendRunOutputs(cx, written, evalCode, callLog);
    };
    std::string line;
    for (char c : source) {
      if (c == '\n') {
        runLine(line);
        line.clear();
      } else {
        line += c;
      }
    }
    runLine(line);
    if (!StopRequested() && !UrlTimeUp())
      RunTimersAfterScript(cx, written, evalCode, callLog, bounds.maxPageText);
    return kScriptRunDone;
  }

  const bool byElements = elements && elements->text && elements->starts &&
                          elements->starts->size() > 1;
  TRetriedRun whole = RunAfterErrors(cx, script, written, evalCode, callLog, true, byElements);
  int result = whole.result;
  bool ran = whole.ran;
  if (!whole.compiled) {
    // The joined text does not compile: the elements run one by one, each as the whole
    // text would have run (again after a failing line), in the order of the page. The
    // context's eval code and call log hold every run's, so they are taken once.
    result = kScriptRunDone;
    const std::string& text = *elements->text;
    const std::vector<size_t>& starts = *elements->starts;
    for (size_t i = 0; i < starts.size() && !StopRequested() && !UrlTimeUp(); ++i) {
      const size_t begin = std::min(starts[i], text.size());
      const size_t end = i + 1 < starts.size() ? std::min(starts[i + 1], text.size()) : text.size();
      if (end <= begin) continue;
      const std::string element = text.substr(begin, end - begin);
      ran |= RunAfterErrors(cx, element, written, evalCode, callLog, false, false).ran;
    }
    AppendBounded(evalCode, cx->GetEvalCode(), bounds.maxPageText);
    AppendBounded(callLog, cx->GetCallLog(), bounds.maxPageText);
  }
  if (ran && !StopRequested() && !UrlTimeUp())
    RunTimersAfterScript(cx, written, evalCode, callLog, bounds.maxPageText);
  // URLs a script reported stay reported however its run ended: a page that throws
  // after setting its location has still tried to go there.
  if (ran && urls) {
    // A script names URLs as a browser reads them: relative to its page.
    const std::string base = PageUrlOfContext(cx);
    for (const std::string& url : cx->GetNewUrls()) {
      std::string merged = MergePageLink(base, url);
      if (!OnlyTheFragmentDiffers(merged, base))
        urls->push_back(std::make_shared<TExtUrl>(std::move(merged), false));
    }
  }
  return result;
}

TAbsUrlProcessor::TRetriedRun TAbsUrlProcessor::RunAfterErrors(
    TJSContext* cx, const std::string& script, std::string* written, std::string* evalCode,
    std::string* callLog, bool appendAll, bool onlyIfCompiled) {
  TRetriedRun outcome;
  // The engine reads the script as ASCII. A script that already is (a large page's
  // almost always) runs from the caller's text; a copy is made only to drop what the
  // engine would not read, or for the runs after an error.
  std::string code;
  const std::string* source = &AsciiSource(script, &code);
  for (int run = 0; run < kMaxRuns; ++run) {
    if (source->empty() || StopRequested() || UrlTimeUp()) break;
    TJSScript compiled(cx, "", *source);
    if (run == 0 && onlyIfCompiled && !compiled.GetScript() &&
        cx->lastRunEnd == TJSRunEnd::Failed) {
      outcome.compiled = false;
      return outcome;
    }
    bool completed = cx->ExecuteScript(&compiled);
    cx->NoteRunEnd();
    outcome.ran = true;
    if (appendAll)
      AppendRunOutputs(cx, written, evalCode, callLog);
    else
      AppendBounded(written, cx->GetWrittenHtml(), bounds.maxPageText);
    if (completed) break;
    // The next run starts on the line after the one where the script stopped, lines
    // counted as the engine counts them: formatted text ends its lines with CR CR LF,
    // two line ends. That is a line of this script that ran, never the line of code it
    // evaluated nor one that a thrown value names: skipping by those would skip lines
    // that never ran, or all of them.
    int errorLine = cx->stopLine;
    if (errorLine < 1) {
      outcome.result = kScriptFailedWithoutLine;
      break;
    }
    size_t next = SkipScriptLines(*source, errorLine);
    if (next == std::string::npos) {
      outcome.result = kScriptFailedOnLastLine;
      break;
    }
    if (source == &code) {
      code.erase(0, next);
    } else {
      code.assign(*source, next, std::string::npos);
      source = &code;
    }
  }
  return outcome;
}

void NoteRunBounds(TJSContext* cx, TUrlProcess* p) {
  if (cx->TakeTimeBoundReached()) p->AddNote(kNoteScriptTimeBound);
  if (cx->TakeMemoryBudgetReached()) p->AddNote(kNoteMemoryBudget);
}

// The document.write and eval statements run on their own before the whole script, so
// that the elements, frames and scripts their output names are known when it runs.
void TAbsUrlProcessor::RunWriteAndEval(TJSContext* cx, TUrlProcess* p, const std::string& script,
                                       std::vector<TExtUrlPtr>* urls, TSharedParse* writtenParse) {
  if (script.empty() || !cx || StopRequested()) return;
  std::string statements = PickWriteAndEvalStatements(script);
  cx->ClearOutput();
  std::string written, evalCode, callLog;
  RunScript(statements, urls, &written, &evalCode, &callLog, cx);
  // Told before the written text is read: a script it names runs in this context and
  // would take the mark for its own row.
  if (p && cx->TakeCodeRefused()) p->AddNote(kNoteCompileBound);
  if (p) NoteRunBounds(cx, p);
  // Whatever the run gives, only its effects count: frames and scripts that the written
  // HTML names, and its elements with an id or a name. A malicious script found here
  // marks the page but does not end the analysis.
  std::string scripts, events;
  if (!writtenParse) {
    ExtractPage(cx, p, written, urls, &scripts, &events);
    return;
  }
  // The same text written again (the whole script's run writes what the picked
  // statements wrote, the next pass writes it once more) is parsed once. Its tree is
  // kept only for a text with script elements, which the removal of known scripts
  // parses too; else it would only take memory while the whole script runs.
  if (*writtenParse && (!(*writtenParse)->Whole() || (*writtenParse)->Text() != written))
    writtenParse->reset();  // one tree at a time
  if (!*writtenParse && !HoldsScriptWord(written)) {
    ExtractPage(cx, p, written, urls, &scripts, &events);
    return;
  }
  if (!*writtenParse) {
    auto parse = std::make_shared<TParsedHtml>(written, [this] { return KeepGoing(); },
                                               TParsedHtml::TOwnText{});
    if (parse->Whole()) *writtenParse = std::move(parse);
  }
  ExtractPage(cx, p, *writtenParse ? (*writtenParse)->Text() : written, urls, &scripts, &events,
              *writtenParse);
}
