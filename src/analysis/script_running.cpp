#include <string>

#include "charsets.h"
#include "html_walk.h"
#include "js_engine.h"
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
                                TJSContext* cx) {
  std::string code = Utf8ToAscii(script);
  if (evalCode) evalCode->clear();
  if (!cx) return kScriptRunDone;

  if (deeply) {
    // Each line by itself; names one line defines are seen by the lines after it.
    // An empty line adds nothing; it is not run, since an empty source would name a file.
    auto runLine = [&](const std::string& line) {
      if (line.empty() || StopRequested() || UrlTimeUp()) return;
      if (cx->Execute("", line)) AppendRunOutputs(cx, written, evalCode, callLog);
    };
    std::string line;
    for (char c : code) {
      if (c == '\n') {
        runLine(line);
        line.clear();
      } else {
        line += c;
      }
    }
    runLine(line);
    return kScriptRunDone;
  }

  for (int run = 0; run < kMaxRuns; ++run) {
    if (code.empty() || StopRequested() || UrlTimeUp()) return kScriptRunDone;
    bool completed = cx->Execute("", code);
    AppendRunOutputs(cx, written, evalCode, callLog);
    if (completed) {
      // A script names URLs as a browser reads them: relative to its page.
      if (urls) {
        const std::string base = PageUrlOfContext(cx);
        for (const std::string& url : cx->GetNewUrls())
          urls->push_back(std::make_shared<TExtUrl>(MergePageLink(base, url), false));
      }
      return kScriptRunDone;
    }
    int errorLine = cx->errorLine;
    if (errorLine < 1) return kScriptFailedWithoutLine;
    size_t start = 0;
    for (int i = 0; i < errorLine; ++i) {
      size_t lineFeed = code.find('\n', start);
      if (lineFeed == std::string::npos) return kScriptFailedOnLastLine;
      start = lineFeed + 1;
    }
    code.erase(0, start);
  }
  return kScriptRunDone;
}
