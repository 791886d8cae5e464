#include <memory>
#include <string>
#include <vector>

#include "code_format.h"
#include "html_reading.h"
#include "html_walk.h"
#include "js_engine.h"
#include "pipeline_text.h"
#include "recording_context.h"
#include "url_processor.h"
#include "url_whitelist.h"
#include "yara_engine.h"

namespace {

// Written HTML that the page already holds this many times is not appended again.
constexpr size_t kKnownWrittenCopies = 10;

// Whether a context records, while one of these lives; as before, after it.
class TUnreadWhileHere {
 public:
  TUnreadWhileHere(TExtJSContext* cx, bool unread) : cx(cx), before(cx && cx->Unread()) {
    if (cx) cx->SetUnread(unread);
  }
  ~TUnreadWhileHere() {
    if (cx) cx->SetUnread(before);
  }
  TUnreadWhileHere(const TUnreadWhileHere&) = delete;
  TUnreadWhileHere& operator=(const TUnreadWhileHere&) = delete;

 private:
  TExtJSContext* cx;
  bool before;
};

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
  // A script's text is spliced into the page that loads it: a U+FFFF it holds must not
  // read as a mark there either.
  if (isScript) p->SetDecoded("\r\n<script>\r\n" + text + "\r\n</script>\r\n");
  if (p->GetDecoded().find(kWrittenTextStart) != std::string::npos) {
    std::string page = p->GetDecoded();
    WithoutWrittenTextStarts(&page);
    p->SetDecoded(std::move(page));
  }

  auto* recording = dynamic_cast<TExtJSContext*>(cx);
  // A script that a read recording nothing (the read at a cut) analyses in its context
  // records its own runs.
  const TUnreadWhileHere recorded(recording, false);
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
    std::vector<size_t> elementStarts;
    if (ExtractPage(cx, p, pageParse ? pageText : splicedText, &pageUrls, &scripts, &events,
                    pageParse, &elementStarts) == kPageScriptMalicious)
      return true;
    pageParse.reset();
    std::string scriptText = std::move(scripts);
    // The handlers come last, on lines of their own, as one more element.
    if (!events.empty()) {
      if (!scriptText.empty()) scriptText += '\n';
      elementStarts.push_back(scriptText.size());
      scriptText += ";" + events;
    }
    // A page led on to keeps no tree of its own meanwhile: frames within frames would
    // hold one each.
    if (!noFollow && !pageUrls.empty()) writtenParse.reset();
    if (!noFollow && Follow(cx, p, pageUrls, noFollow, &found)) return true;

    // Joined script texts shorter than the limit are formatted before they run; the
    // elements as extracted stay for a text that does not compile.
    std::string formatted;
    if (scriptText.size() < kFormatLimitBytes) {
      formatted = scriptText;
      if (engine->FormatCode(formatted) != kFormatDone) formatted.clear();
    }
    const std::string& runText = formatted.empty() ? scriptText : formatted;
    const TScriptElements elements{&scriptText, &elementStarts};
    RunWriteAndEval(cx, p, runText, &runUrls, &writtenParse);
    RunScript(runText, &runUrls, &written, &evalCode, &callLog, cx, &elements);
    if (cx->TakeCodeRefused()) p->AddNote(kNoteCompileBound);
    NoteRunBounds(cx, p);
    if (StopRequested()) return false;

    // Written HTML the page already holds as markup adds nothing (a copy inside a
    // comment or a textarea is no markup of the page).
    WithoutWrittenTextStarts(&written);
    WithoutWrittenTextStarts(&evalCode);
    WithoutWrittenTextStarts(&callLog);
    std::unique_ptr<TMarkupPlaces> places;
    if (!written.empty()) {
      places = std::make_unique<TMarkupPlaces>(p->GetDecoded());
      if (places->CountCopies(written, 1) > 0) written.clear();
    }
    RemoveKnownScripts(p, &written, [this] { return KeepGoing(); }, &writtenParse);
    if (!written.empty() && places &&
        places->CountCopies(written, kKnownWrittenCopies) >= kKnownWrittenCopies)
      written.clear();
    places.reset();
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
    // What the scripts wrote is read from the data state, whatever the page's own text
    // ends in (an open comment, textarea or plaintext would swallow it).
    std::string next = p->GetDecoded() + std::string(kWrittenTextStart);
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
        // No pass runs this text's scripts, so what its registrations record is never
        // taken: they record nothing, and the read costs no more than a pass's (no
        // search of the text for each call, no index of it). A script the read or
        // the frames after it analyse records as ever.
        int extracted;
        {
          const TUnreadWhileHere unread(recording, true);
          extracted = ExtractPage(cx, p, next, &cutUrls, &cutScripts, &cutEvents);
        }
        if (extracted == kPageScriptMalicious) return true;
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
