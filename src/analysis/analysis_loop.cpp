#include <string>
#include <vector>

#include "code_format.h"
#include "html_walk.h"
#include "js_engine.h"
#include "pipeline_text.h"
#include "recording_context.h"
#include "url_processor.h"
#include "url_whitelist.h"
#include "yara_engine.h"

namespace {

// Written HTML that the page already holds this many times is not appended again.
constexpr int kKnownWrittenCopies = 10;

}  // namespace

bool TAbsUrlProcessor::Follow(TJSContext* cx, TUrlProcess* p, const std::vector<TExtUrlPtr>& urls,
                              bool noFollow, bool* found) {
  for (const TExtUrlPtr& entry : urls) {
    if (StopRequested()) return false;
    const std::string url = entry->GetUrl();
    if (TUrlProcess* known = list->Find(url); known && known->GetState() != usUnknown) continue;
    if (!UrlNotWhitelisted(url.c_str())) continue;
    if (ProcessUrl(cx, url, entry->IsScript(), p, noFollow)) {
      if (!continueOnMalice) return true;
      *found = true;
    }
  }
  return false;
}

bool TAbsUrlProcessor::Analyse(TJSContext* cx, TUrlProcess* p, bool isScript,
                               const std::string& text, bool noFollow) {
  if (text.empty() || !p || !list) return false;
  std::vector<TYaraRulePtr> matches;
  if (!continueOnMalice && ScanWithRules(cx, p, text, &matches) == kRulesMatched) return true;
  if (isScript) p->SetDecoded("\r\n<script>\r\n" + text + "\r\n</script>\r\n");

  auto* recording = dynamic_cast<TExtJSContext*>(cx);
  bool found = false;
  std::string scanText;
  // The parse of the last written text read, kept while the passes write that text.
  TSharedParse writtenParse;
  for (int pass = 1;; ++pass) {
    if (StopRequested()) return false;
    std::string scripts, events, written, evalCode, callLog;
    std::vector<TExtUrlPtr> pageUrls, runUrls;

    std::string pageText = p->GetDecoded();
    // The page's text is parsed once for the two steps that read it, and again only
    // after the splicing changed it. The tree, many times the text's size, goes before
    // the steps that may analyse other pages: frames within frames would hold one each.
    TSharedParse pageParse;  // borrows pageText
    if (InlineExternalScripts(cx, p, pageText, &pageParse) == kPageScriptMalicious) return true;
    // A parse still held is of the text as it stands: no splice changed it.
    const std::string splicedText = pageParse ? std::string() : p->GetDecoded();
    if (ExtractPage(cx, p, pageParse ? pageText : splicedText, &pageUrls, &scripts, &events,
                    pageParse) == kPageScriptMalicious)
      return true;
    pageParse.reset();
    std::string scriptText = std::move(scripts);
    if (!events.empty()) scriptText += ";" + events;
    // A page led on to keeps no tree of its own meanwhile: frames within frames would
    // hold one each.
    if (!noFollow && !pageUrls.empty()) writtenParse.reset();
    if (!noFollow && Follow(cx, p, pageUrls, noFollow, &found)) return true;

    // Joined script texts shorter than the limit are formatted before they run.
    if (scriptText.size() < kFormatLimitBytes) {
      std::string formatted = scriptText;
      if (engine->FormatCode(formatted) == kFormatDone) scriptText = std::move(formatted);
    }
    RunWriteAndEval(cx, p, scriptText, &runUrls, &writtenParse);
    RunScript(scriptText, &runUrls, &written, &evalCode, &callLog, cx);
    if (cx->TakeCodeRefused()) p->AddNote(kNoteCompileBound);
    NoteRunBounds(cx, p);
    if (StopRequested()) return false;

    // Written HTML the page already holds adds nothing.
    if (FindText(p->GetDecoded(), written) != std::string::npos) written.clear();
    RemoveKnownScripts(p, &written, [this] { return KeepGoing(); }, &writtenParse);
    if (!written.empty() &&
        CountText(p->GetDecoded(), written, kKnownWrittenCopies) >= kKnownWrittenCopies)
      written.clear();
    if (StopRequested()) return false;
    // A tree of another text than the one fed back only costs memory from here, and a
    // page led on to keeps none while what it leads to is analysed.
    if (writtenParse && (writtenParse->Text() != written || (!noFollow && !runUrls.empty())))
      writtenParse.reset();
    if (!noFollow && Follow(cx, p, runUrls, noFollow, &found)) return true;

    if (evalCode.empty() && written.empty()) {
      scanText = pageText + callLog;
      break;
    }
    std::string next = p->GetDecoded();
    if (!evalCode.empty()) next += "\r\n<script>\r\n;" + evalCode + "\r\n</script>\r\n";
    next += written;
    next += callLog;
    // A page that produces something new on every run never settles: past the bounds
    // the loop ends, and the rules see the text it has reached.
    bool bounded = false, cut = false;
    if (next.size() > bounds.maxPageText) {
      next.resize(bounds.maxPageText);
      p->AddNote(kNotePageTextBound);
      bounded = cut = true;
    }
    const bool lastPass = pass >= bounds.maxPasses;
    if (lastPass) p->AddNote(kNotePassBound);
    if (lastPass || UrlTimeUp()) bounded = true;
    if (recording) recording->SetSource(next);
    cx->ClearOutput();
    p->SetDecoded(next);
    if (bounded) {
      // What the text holds before its bound is still read: the frames and scripts that
      // this pass's run wrote there (only the write statements' own output has been
      // read so far) are listed and followed, though no further pass runs.
      if ((cut || lastPass) && !StopRequested()) {
        std::string cutScripts, cutEvents;
        std::vector<TExtUrlPtr> cutUrls;
        writtenParse.reset();
        if (ExtractPage(cx, p, next, &cutUrls, &cutScripts, &cutEvents) == kPageScriptMalicious)
          return true;
        if (!noFollow && Follow(cx, p, cutUrls, noFollow, &found)) return true;
      }
      scanText = std::move(next);
      break;
    }
  }

  writtenParse.reset();
  // Code compiled from strings was kept for the passes only: its memory goes back
  // before the scan and the heap walk.
  cx->ForgetCompiledCode();
  if (StopRequested()) return false;
  if (ScanWithRules(cx, p, scanText, &matches) == kRulesMatched) return true;
  if (found) return true;
  if (findShellcode && !p->IsScript()) {
    if (!WalkStrings(cx, p)) return false;
    // The walk sees the same strings for every target, so a process further up shows
    // a hidden URL only when its own analysis already found one.
    for (TUrlProcess* q = p; q; q = q->GetParent()) {
      if (q->GetShellcode().empty()) continue;
      matches.clear();
      if (!StopRequested()) OnMaliceFound(cx, p, &matches);
      break;
    }
  }
  return false;
}
