#include <string>

#include "html_walk.h"
#include "js_engine.h"
#include "pipeline_text.h"
#include "url_processor.h"

void TAbsUrlProcessor::RunWriteAndEval(TJSContext* cx, TUrlProcess* p, const std::string& script,
                                       std::vector<TExtUrlPtr>* urls, TSharedParse* writtenParse) {
  if (script.empty() || !cx || StopRequested()) return;
  std::string statements = PickWriteAndEvalStatements(script);
  cx->ClearOutput();
  std::string written, evalCode, callLog;
  RunScript(statements, urls, &written, &evalCode, &callLog, cx);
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
