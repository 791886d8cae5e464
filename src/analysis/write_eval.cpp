#include <string>

#include "js_engine.h"
#include "pipeline_text.h"
#include "url_processor.h"

void TAbsUrlProcessor::RunWriteAndEval(TJSContext* cx, TUrlProcess* p, const std::string& script,
                                       std::vector<TExtUrlPtr>* urls) {
  if (script.empty() || !cx || StopRequested()) return;
  std::string statements = PickWriteAndEvalStatements(script);
  cx->ClearOutput();
  std::string written, evalCode, callLog;
  RunScript(statements, urls, &written, &evalCode, &callLog, cx);
  // Whatever the run gives, only its effects count: frames and scripts that the written
  // HTML names, and its elements with an id or a name. A malicious script found here
  // marks the page but does not end the analysis.
  std::string scripts, events;
  ExtractPage(cx, p, written, urls, &scripts, &events);
}
