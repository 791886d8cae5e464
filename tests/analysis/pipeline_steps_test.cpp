// The steps of one analysis pass, each on its own: extraction, script runs and the
// recording contexts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "builtin_bounds.h"
#include "pipeline_text.h"
#include "code_format.h"
#include "recording_context.h"
#include "url_process_list.h"
#include "url_processor.h"
#include "yara_engine.h"

namespace {

class PipelineSteps : public ::testing::Test {
 protected:
  PipelineSteps() : engine(kEngineMaxBytes), processor(&list, &engine) {}
  TUrlProcessList list;
  TExtJSEngine engine;
  TAbsUrlProcessor processor;
  TUrlProcess page{"http://site.example/index.html", nullptr, nullptr, false};
};

struct ExtractCase {
  const char* name;
  std::string html;
  std::string scripts;
  std::string events;
};

TEST_F(PipelineSteps, ExtractionJoinsScriptsAndNamesHandlers) {
  const ExtractCase cases[] = {
      {"two inline scripts, each on lines of its own",
       "<script>a()</script><p>x</p><script>b()</script>", "a()\nb()", ""},
      {"tag names in any case", "<SCRIPT>a()</SCRIPT><JavaScript>b()</JavaScript>", "a()\nb()",
       ""},
      {"a line comment ends with its element",
       "<script>var n = 1 // one</script><script>n++</script>", "var n = 1 \nn++", ""},
      {"a block comment left open ends with its element",
       "<script>a() /* open</script><script>b()</script>", "a() \nb()", ""},
      {"the comment wrapper of old pages, ended without a line feed",
       "<script><!--\na()\n//--></script><script>b()</script>", "\na()\n\nb()", ""},
      {"empty script", "<script></script>", "", ""},
      {"handler", "<a onclick=\"go()\">x</a>", "",
       "function onEventCount_1() {go();} onEventCount_1();;"},
      {"handlers in ascending attribute order",
       "<body onload=\"l()\" onclick=\"c()\"><img onerror=\"e()\"></body>", "",
       "function onEventCount_1() {c();} onEventCount_1();;"
       "function onEventCount_2() {l();} onEventCount_2();;"
       "function onEventCount_3() {e();} onEventCount_3();;"},
      {"any attribute beginning with on", "<p one=\"x\">", "",
       "function onEventCount_1() {x;} onEventCount_1();;"},
      {"comments stripped, finally repaired",
       "<script>try { a(); } // note\n;\n  finally { b(); }</script>",
       "try { a(); } \nfinally { b(); }", ""},
  };
  for (const auto& c : cases) {
    std::vector<TExtUrlPtr> urls;
    std::string scripts, events;
    EXPECT_EQ(processor.ExtractPage(nullptr, &page, c.html, &urls, &scripts, &events), kPageGoesOn)
        << c.name;
    EXPECT_EQ(scripts, c.scripts) << c.name;
    EXPECT_EQ(events, c.events) << c.name;
  }
}

TEST_F(PipelineSteps, ExtractionNumbersHandlersAnewInEveryCall) {
  for (int call = 0; call < 2; ++call) {
    std::vector<TExtUrlPtr> urls;
    std::string scripts, events;
    processor.ExtractPage(nullptr, &page, "<a onclick=\"x()\">", &urls, &scripts, &events);
    EXPECT_EQ(events, "function onEventCount_1() {x();} onEventCount_1();;");
  }
}

TEST_F(PipelineSteps, ElementRegistrationStopsAtTheContextBound) {
  TAnalysisBounds bounds;
  bounds.maxElementsPerContext = 3;
  processor.SetBounds(bounds);
  TJSContext* cx = engine.CreateContext();
  const std::string html = "<div id=a></div><div id=b></div><p name=c></p><i id=d></i>";
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<TExtUrlPtr> urls;
    std::string scripts, events;
    EXPECT_EQ(processor.ExtractPage(cx, &page, html, &urls, &scripts, &events), kPageGoesOn);
  }
  ASSERT_TRUE(cx->Execute("", "document.write(document.elements.length)")) << cx->lastError;
  EXPECT_EQ(cx->GetWrittenHtml(), "3");
}

TEST_F(PipelineSteps, ExtractionListsFramesAndWhitelistedScripts) {
  std::vector<TExtUrlPtr> urls;
  std::string scripts, events;
  processor.ExtractPage(nullptr, &page,
                        "<iframe src=\"http://a.example/f.html\"></iframe>"
                        "<frame src=\"http://www.google.com/frame\">"
                        "<script src=\"http://www.google-analytics.com/ga.js\"></script>"
                        "<iframe src=\"abc\"></iframe>",
                        &urls, &scripts, &events);
  ASSERT_EQ(urls.size(), 3u);
  EXPECT_EQ(urls[0]->GetUrl(), "http://a.example/f.html");
  EXPECT_FALSE(urls[0]->IsScript());
  // A whitelisted frame is listed all the same; the loop does not follow it.
  EXPECT_EQ(urls[1]->GetUrl(), "http://www.google.com/frame");
  EXPECT_FALSE(urls[1]->IsScript());
  EXPECT_EQ(urls[2]->GetUrl(), "http://www.google-analytics.com/ga.js");
  EXPECT_TRUE(urls[2]->IsScript());
  EXPECT_EQ(scripts, "");
}

TEST_F(PipelineSteps, RuleScanWithoutHitsEmptiesTheCallersList) {
  const std::pair<const char*, std::string> cases[] = {
      {"text that matches no rule", "<html><body><p>plain page</p></body></html>"},
      {"text too short to scan", "x"},
  };
  for (const auto& [name, text] : cases) {
    std::vector<TYaraRulePtr> hits = {std::make_shared<TYaraRule>(nullptr)};
    EXPECT_EQ(processor.ScanWithRules(nullptr, &page, text, &hits), kRulesNotMatched) << name;
    EXPECT_TRUE(hits.empty()) << name;
    EXPECT_FALSE(page.GetYaraMatched()) << name;
  }
}

TEST(HandlerFunction, NamesTheFunctionByItsNumber) {
  EXPECT_EQ(HandlerFunction(12, "a=1"), "function onEventCount_12() {a=1;} onEventCount_12();;");
  EXPECT_EQ(HandlerFunction(1, ""), "function onEventCount_1() {;} onEventCount_1();;");
}

struct RunCase {
  const char* name;
  std::string script;
  int result;
  const char* after = "";  // run in the same context afterwards; throws when the state is wrong
};

TEST_F(PipelineSteps, RunScriptResultCodes) {
  std::string thirtyBroken;
  for (int i = 0; i < 30; ++i) thirtyBroken += "x(;\n";
  const RunCase cases[] = {
      {"empty", "", kScriptRunDone},
      {"only non-ASCII", "\xC3\xA9\xC3\xA9", kScriptRunDone},
      {"completes", "var a = 1;\n", kScriptRunDone},
      {"broken first line, the rest runs", "var x = ;\nvar ranAfter = 7;\n", kScriptRunDone,
       "if (ranAfter !== 7) throw 1;"},
      {"error past the last line feed", "var a = 1;\nvar b = 2;\nnoSuchFunction();",
       kScriptFailedOnLastLine},
      {"every run fails", thirtyBroken, kScriptRunDone},
  };
  for (const auto& c : cases) {
    TJSContext* cx = engine.CreateContext();
    std::vector<TExtUrlPtr> urls;
    std::string written, evalCode = "stale", callLog;
    EXPECT_EQ(processor.RunScript(c.script, &urls, &written, &evalCode, &callLog, cx), c.result)
        << c.name;
    EXPECT_EQ(evalCode, "") << c.name;
    if (*c.after) {
      EXPECT_TRUE(cx->Execute("", c.after)) << c.name;
    }
  }
}

// A run cut off by its time budget reports no line, so there is no line to run again
// after.
TEST_F(PipelineSteps, RunScriptEndedWithoutALineIsNotRunAgain) {
  TAnalysisBounds bounds;
  bounds.scriptRunMilliseconds = 100;
  processor.SetBounds(bounds);
  TJSContext* cx = engine.CreateContext();
  std::vector<TExtUrlPtr> urls;
  std::string written, evalCode, callLog;
  EXPECT_EQ(processor.RunScript("var runs = (this.runs || 0) + 1; this.runs = runs;\n"
                                "while (true) {}\nvar after = 1;\n",
                                &urls, &written, &evalCode, &callLog, cx),
            kScriptFailedWithoutLine);
  EXPECT_TRUE(cx->Execute("", "if (runs !== 1 || typeof after !== 'undefined') throw 1;"));
}

// After an error on line k the next run starts on line k+1, lines counted as the engine
// counts them whatever ends them (formatted text ends its lines with CR CR LF): every line
// runs exactly once, and the URL set on the line after the error is collected.
TEST_F(PipelineSteps, RunAfterAnErrorStartsOnTheNextLineWhateverEndsTheLines) {
  const std::pair<const char*, const char*> lineEnds[] = {
      {"LF", "\n"}, {"CR LF", "\r\n"}, {"CR CR LF", "\r\r\n"}, {"lone CR", "\r"}};
  constexpr int kLines = 5;
  for (const auto& [endName, end] : lineEnds) {
    for (int k = 1; k < kLines; ++k) {
      const std::string name = std::string(endName) + ", error on line " + std::to_string(k);
      std::string script;
      for (int i = 1; i <= kLines; ++i) {
        script += "seen.push(" + std::to_string(i) + ");";
        if (i == k) script += " noSuchFunction();";
        if (i == k + 1) script += " location.href = 'http://a.example/line" + std::to_string(i) + "';";
        script += end;
      }
      TJSContext* cx = engine.CreateContext();
      ASSERT_TRUE(cx->Execute("", "var seen = [];"));
      std::vector<TExtUrlPtr> urls;
      std::string written, evalCode, callLog;
      EXPECT_EQ(processor.RunScript(script, &urls, &written, &evalCode, &callLog, cx),
                kScriptRunDone)
          << name;
      EXPECT_TRUE(cx->Execute("", "if (seen.join() !== '1,2,3,4,5') throw seen.join();"))
          << name << ": " << cx->lastError;
      ASSERT_EQ(urls.size(), 1u) << name;
      EXPECT_EQ(urls[0]->GetUrl(), "http://a.example/line" + std::to_string(k + 1)) << name;
    }
  }
}

// The run after an error starts after the page line where the page's script stopped:
// an error in code it evaluated, or in a function such code made, counts at the page
// line that led there, and a line that the thrown value claims counts for nothing.
// Every page line runs once.
TEST_F(PipelineSteps, RunAfterAnErrorSkipsOnlyPageLinesThatRan) {
  const struct {
    const char* name;
    std::string script;
    const char* seen;  // the page lines that ran, in order
    int result = kScriptRunDone;
  } cases[] = {
      {"an error in evaluated code",
       "seen.push(1);\nseen.push(2); eval('1;\\n2;\\n3;\\n4;\\nnoSuch();');\nseen.push(3);\n"
       "seen.push(4);\n",
       "1,2,3,4"},
      {"a syntax error in evaluated code",
       "seen.push(1);\nseen.push(2); eval('\\n\\n\\nvar = ;');\nseen.push(3);\n", "1,2,3"},
      {"an error in a function that evaluated code made, called later",
       "seen.push(1); eval('function f() {\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\n\\nnoSuch(); }');\n"
       "seen.push(2);\nseen.push(3); f();\nseen.push(4);\nseen.push(5);\nseen.push(6);\n"
       "seen.push(7);\nseen.push(8);\n",
       "1,2,3,4,5,6,7,8"},
      {"an error in a function that code run in an object made",
       "seen.push(1); app.eval('function g() {\\n\\n\\n\\n\\nnoSuch(); }');\nseen.push(2); g();\n"
       "seen.push(3);\n",
       "1,2,3"},
      {"an error in a page function declared above",
       "seen.push(1); function h() {\n  noSuch();\n}\nseen.push(4);\nseen.push(5); h();\n"
       "seen.push(6);\n",
       "1,4,5,6"},
      {"an Error that claims a far line",
       "seen.push(1);\nseen.push(2); throw new Error('', '', 100000);\nseen.push(3);\n", "1,2,3"},
      {"an Error that claims an earlier line",
       "seen.push(1);\nseen.push(2);\nseen.push(3); throw new Error('', '', 1);\nseen.push(4);\n",
       "1,2,3,4"},
      {"an object that claims a line",
       "seen.push(1);\nseen.push(2); throw {lineNumber: 100000, fileName: ''};\nseen.push(3);\n",
       "1,2,3"},
      {"a thrown error made on another line",
       "seen.push(1); var made = new Error('x');\nseen.push(2);\nseen.push(3); throw made;\n"
       "seen.push(4);\n",
       "1,2,3,4"},
      // The line is the outermost page frame's at any depth of the stack.
      {"an error thrown 200 frames deep in a function declared above",
       "function deep(n) {\n  if (n > 0) return deep(n - 1);\n  noSuch();\n}\n"
       "seen.push(5); deep(200);\nseen.push(6);\nseen.push(7);\n",
       "5,6,7"},
      {"an error thrown 200 frames deep in a function declared below",
       "seen.push(1); deep(200);\nseen.push(2);\nseen.push(3);\n"
       "function deep(n) {\n  if (n > 0) return deep(n - 1);\n  noSuch();\n}\nseen.push(8);\n",
       "1,2,3,8"},
      // Nothing of a script that does not compile runs.
      {"a syntax error of the page", "seen.push(1);\nvar = ;\nseen.push(3);\n", "3"},
  };
  for (const auto& c : cases) {
    TJSContext* cx = engine.CreateContext();
    ASSERT_TRUE(cx->Execute("", "var seen = [];"));
    std::vector<TExtUrlPtr> urls;
    std::string written, evalCode, callLog;
    EXPECT_EQ(processor.RunScript(c.script, &urls, &written, &evalCode, &callLog, cx), c.result)
        << c.name;
    EXPECT_TRUE(cx->Execute("", std::string("if (seen.join() !== '") + c.seen +
                                    "') throw seen.join();"))
        << c.name << ": " << cx->lastError;
  }
}

// A joined text that does not compile runs element by element, as a browser runs the
// elements: one that does not compile costs only itself (and runs again after its failing
// line, as a whole text does), one that fails at run time runs again after the line it
// stopped at, and what the context recorded is handed on once.
TEST_F(PipelineSteps, ElementsRunOneByOneWhenTheJoinedTextDoesNotCompile) {
  const struct {
    const char* name;
    std::string html;
    const char* seen;
    const char* written;
    const char* callLog;
    std::vector<std::string> urls;
  } cases[] = {
      {"a later element does not compile",
       "<script>seen.push(1); function f() { seen.push('f'); }</script>"
       "<script>seen.push(2); x = ;</script><script>f()</script>",
       "1,f", "", "", {}},
      {"the first element does not compile",
       "<script>seen.push(0) x</script><script>seen.push(1); document.write('a')</script>"
       "<script>document.write('b'); location.href = 'http://a.example/x'</script>",
       "1", "ab", " document.write location.href", {"http://a.example/x"}},
      {"a runtime error in an element runs it again after the failing line",
       "<script>x = ;</script><script>seen.push(1);\nnoSuch();\nseen.push(2)</script>"
       "<script>seen.push(3)</script>",
       "1,2,3", "", "", {}},
      {"a text that compiles runs whole", "<script>seen.push(1)</script><script>seen.push(2)</script>",
       "1,2", "", "", {}},
  };
  for (const auto& c : cases) {
    std::vector<TExtUrlPtr> pageUrls;
    std::string scripts, events;
    std::vector<size_t> starts;
    ASSERT_EQ(processor.ExtractPage(nullptr, &page, c.html, &pageUrls, &scripts, &events, nullptr,
                                    &starts),
              kPageGoesOn);
    ASSERT_EQ(starts.size(), size_t(std::count(c.html.begin(), c.html.end(), '<')) / 2) << c.name;
    TJSContext* cx = engine.CreateContext();
    ASSERT_TRUE(cx->Execute("", "var seen = [];"));
    cx->ClearOutput();
    std::vector<TExtUrlPtr> urls;
    std::string written, evalCode, callLog;
    const TScriptElements elements{&scripts, &starts};
    EXPECT_EQ(processor.RunScript(scripts, &urls, &written, &evalCode, &callLog, cx, &elements),
              kScriptRunDone)
        << c.name;
    EXPECT_TRUE(cx->Execute("", std::string("if (seen.join() !== '") + c.seen +
                                    "') throw seen.join();"))
        << c.name << ": " << cx->lastError;
    EXPECT_EQ(written, c.written) << c.name;
    EXPECT_EQ(callLog, c.callLog) << c.name;
    std::vector<std::string> collected;
    for (const TExtUrlPtr& url : urls) collected.push_back(url->GetUrl());
    EXPECT_EQ(collected, c.urls) << c.name;
  }
}

// The URLs a script reported are collected however its run ends, except line by line.
TEST_F(PipelineSteps, ReportedUrlsAreCollectedHoweverTheRunEnds) {
  std::string everyRunFails;
  std::vector<std::string> firstTwentyOne;
  for (int i = 1; i <= 30; ++i) {
    const std::string url = "http://a.example/r" + std::to_string(i);
    everyRunFails += "location.href = '" + url + "'; throw " + std::to_string(i) + ";\n";
    if (i <= 21) firstTwentyOne.push_back(url);
  }
  const struct {
    const char* name;
    std::string script;
    int result;
    std::vector<std::string> urls;
    bool deeply = false;
  } cases[] = {
      {"completed", "location.href = 'http://a.example/x';\n", kScriptRunDone,
       {"http://a.example/x"}},
      {"error on the last line, without a line end",
       "location.href = 'http://a.example/x';\nthrow 1;", kScriptFailedOnLastLine,
       {"http://a.example/x"}},
      {"error on the last line, with a line end",
       "location.href = 'http://a.example/x';\nthrow 1;\r\n", kScriptRunDone,
       {"http://a.example/x"}},
      {"error without a line", "location.href = 'http://a.example/x';\nwhile (true) {}\n",
       kScriptFailedWithoutLine, {"http://a.example/x"}},
      {"out of runs", everyRunFails, kScriptRunDone, firstTwentyOne},
      {"line by line", "location.href = 'http://a.example/x';\nthrow 1;\n", kScriptRunDone, {},
       true},
  };
  TAnalysisBounds bounds;
  bounds.scriptRunMilliseconds = 100;  // ends the endless loop with no line
  processor.SetBounds(bounds);
  for (const auto& c : cases) {
    processor.SetDeeply(c.deeply);
    TJSContext* cx = engine.CreateContext();
    std::vector<TExtUrlPtr> urls;
    std::string written, evalCode, callLog;
    EXPECT_EQ(processor.RunScript(c.script, &urls, &written, &evalCode, &callLog, cx), c.result)
        << c.name;
    std::vector<std::string> collected;
    for (const TExtUrlPtr& url : urls) collected.push_back(url->GetUrl());
    EXPECT_EQ(collected, c.urls) << c.name;
  }
}

TEST_F(PipelineSteps, DeeplyRunsLineByLineInOneContext) {
  processor.SetDeeply(true);
  TJSContext* cx = engine.CreateContext();
  std::vector<TExtUrlPtr> urls;
  std::string written, evalCode, callLog;
  EXPECT_EQ(processor.RunScript("var a = 2;\r\nvar = ;\nvar b = a * 3;", &urls, &written, &evalCode,
                                &callLog, cx),
            kScriptRunDone);
  EXPECT_TRUE(cx->Execute("", "if (b !== 6) throw 1;"));
  EXPECT_TRUE(urls.empty());
}

// What a page's scripts record is bounded by the page's text bound, in every context of
// the engine, so that a page writing without end leaves the run small; what RunScript
// hands on is bounded the same way and keeps the records' notes.
TEST_F(PipelineSteps, RunScriptOutputsStayWithinThePageTextBound) {
  TJSContext* early = engine.CreateContext();
  TAnalysisBounds bounds;
  bounds.maxPageText = 8192;
  processor.SetBounds(bounds);
  TJSContext* cx = engine.CreateContext();
  EXPECT_EQ(early->GetOutputLimit(), bounds.maxPageText);
  EXPECT_EQ(cx->GetOutputLimit(), bounds.maxPageText);
  std::vector<TExtUrlPtr> urls;
  std::string written, evalCode, callLog;
  EXPECT_EQ(processor.RunScript("for (var i = 0; i < 100000; i++) {\n"
                                "  document.write('<p>line ' + i + '</p>');\n"
                                "  setTimeout('t' + i);\n"
                                "}\n",
                                &urls, &written, &evalCode, &callLog, cx),
            kScriptRunDone);
  EXPECT_EQ(written, cx->GetWrittenHtml());
  EXPECT_TRUE(written.ends_with(TJSContext::kWrittenHtmlNote));
  EXPECT_EQ(evalCode, cx->GetEvalCode());
  EXPECT_TRUE(evalCode.ends_with(TJSContext::kEvalCodeNote));
  // The call names a source already holds are not recorded (here none is), and each
  // name once: a hundred thousand calls log two names.
  EXPECT_EQ(callLog, " document.write window.setTimeout");
}

TEST(RecordingContext, RecordsOnlyWhatTheSourceDoesNotHold) {
  TExtJSEngine engine(kEngineMaxBytes);
  auto* cx = dynamic_cast<TExtJSContext*>(engine.CreateContext());
  ASSERT_NE(cx, nullptr);
  // Before any source is set, everything that is not empty is recorded.
  cx->LogCall(nullptr, "document.write", nullptr);
  cx->LogCall(nullptr, "", nullptr);
  cx->AddEvalCode("");
  EXPECT_EQ(cx->GetCallLog(), " document.write");
  EXPECT_EQ(cx->GetEvalCode(), "");

  cx->ClearOutput();
  cx->SetSource("x = 1; document.write(a); WINDOW.OPEN");
  cx->LogCall(nullptr, "document.write", nullptr);
  cx->LogCall(nullptr, "window.open", nullptr);  // case counts
  cx->AddWrittenHtml("<p>x</p>");                // written HTML is never filtered
  cx->AddEvalCode("x = 1");                      // inside a longer line
  cx->AddEvalCode(";");                          // the source holds a semicolon
  cx->AddEvalCode("y = 2");
  EXPECT_EQ(cx->GetCallLog(), " window.open");
  EXPECT_EQ(cx->GetWrittenHtml(), "<p>x</p>");
  EXPECT_EQ(cx->GetEvalCode(), "y = 2");
}

// Between two clearings of the output each call name is logged once, a whole name:
// "document.writeln" is another name than "document.write".
TEST(RecordingContext, LogsEachNameOncePerClearing) {
  TExtJSEngine engine(kEngineMaxBytes);
  auto* cx = dynamic_cast<TExtJSContext*>(engine.CreateContext());
  ASSERT_NE(cx, nullptr);
  cx->SetSource("<p>x</p>");
  for (const char* name : {"document.writeln", "document.write", "document.writeln", "write",
                           "document.write"})
    cx->LogCall(nullptr, name, nullptr);
  EXPECT_EQ(cx->GetCallLog(), " document.writeln document.write write");
  cx->ClearOutput();
  cx->LogCall(nullptr, "document.write", nullptr);
  EXPECT_EQ(cx->GetCallLog(), " document.write");
}

// A refused function constructor is an error of the page like any other: the run
// after it starts on the line after the refusal.
TEST_F(PipelineSteps, RefusedFunctionIsRunAgainAfterAsAnyError) {
  TBuiltinBounds small;
  small.maxCompiledCode = 1000;
  SetBuiltinBounds(small);
  TJSContext* cx = engine.CreateContext();
  ASSERT_TRUE(cx->Execute("", "var seen = [];"));
  std::vector<TExtUrlPtr> urls;
  std::string written, evalCode, callLog;
  EXPECT_EQ(processor.RunScript("seen.push(1);\nFunction('x;'.repeat(600));\nseen.push(3);\n",
                                &urls, &written, &evalCode, &callLog, cx),
            kScriptRunDone);
  SetBuiltinBounds(TBuiltinBounds{});
  EXPECT_TRUE(cx->Execute("", "if (seen.join() !== '1,3') throw seen.join();")) << cx->lastError;
  EXPECT_TRUE(cx->TakeCodeRefused());
}

TEST(RecordingContext, DefaultContextOfTheEngineIsPlain) {
  TExtJSEngine engine(kEngineMaxBytes);
  EXPECT_EQ(dynamic_cast<TExtJSContext*>(engine.GetDefaultContext()), nullptr);
  EXPECT_NE(dynamic_cast<TExtJSContext*>(engine.CreateContext()), nullptr);
  EXPECT_EQ(engine.CreateContext()->GetMaxBytes(), TExtJSEngine::kContextBytes);
}

}  // namespace
