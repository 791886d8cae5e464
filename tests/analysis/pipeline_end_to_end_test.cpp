// Whole analyses of small fixture sites, served from a loopback server and read as
// "file:///" URLs: the process list and the notifications the front end relies on.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "builtin_bounds.h"
#include "code_format.h"
#include "http_client.h"
#include "recording_context.h"
#include "browser_cases.h"
#include "test_http_server.h"
#include "time_guard.h"
#include "url_process_list.h"
#include "url_processor.h"
#include "url_whitelist.h"
#include "yara_engine.h"

namespace {

const std::string kFixtures = std::string(KESTRELIA_FIXTURES_DIR) + "/pipeline";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every notification of a run, as one line each, with URLs relative to the site.
class Recorder {
 public:
  explicit Recorder(std::string base) : base(std::move(base)) {}
  std::string Name(const std::string& url) const {
    return url.rfind(base, 0) == 0 ? url.substr(base.size()) : url;
  }
  std::vector<std::string> events;
  std::string base;
};

class RecordingList : public TUrlProcessList {
 public:
  explicit RecordingList(Recorder* recorder) : recorder(recorder) {}
  void OnAdd(TUrlProcess* p) override {
    std::string line = "add " + recorder->Name(p->GetUrl()) + " " + p->GetStateText();
    line += p->IsScript() ? " script" : " html";
    if (p->GetParent()) line += " from " + recorder->Name(p->GetParent()->GetUrl());
    recorder->events.push_back(line);
  }
  Recorder* recorder;
};

class RecordingProcessor : public TAbsUrlProcessor {
 public:
  RecordingProcessor(TUrlProcessList* list, TExtJSEngine* engine, Recorder* recorder)
      : TAbsUrlProcessor(list, engine), recorder(recorder) {}
  void OnUrlStarted(TUrlProcess* p) override {
    recorder->events.push_back("start " + recorder->Name(p->GetUrl()) + " " + p->GetStateText());
  }
  void OnMaliceFound(TJSContext* cx, TUrlProcess* p, std::vector<TYaraRulePtr>* rules) override {
    std::string line = "malice " + recorder->Name(p->GetUrl()) + " " + p->GetStateText();
    for (const auto& rule : *rules) line += " " + rule->identifier;
    if (rules->empty()) line += " hidden " + p->GetShellcode();
    recorder->events.push_back(line);
  }
  Recorder* recorder;
};

class PipelineTest : public ::testing::Test {
 protected:
  PipelineTest()
      : recorder(server.Url("/")),
        list(&recorder),
        engine(kEngineMaxBytes),
        processor(&list, &engine, &recorder) {
    server.ServeDirectory(kFixtures, "/");
    processor.SetContinueOnMalice(true);
    TAnalysisBounds bounds;
    bounds.scriptRunMilliseconds = 2000;
    bounds.urlMilliseconds = 10000;
    bounds.fetchMilliseconds = 5000;
    processor.SetBounds(bounds);
  }

  bool Run(const std::string& path) {
    return processor.Process(server.Url(path), false, nullptr, false);
  }
  TUrlProcess* At(const std::string& path) { return list.Find(server.Url(path)); }
  std::string ParentOf(const std::string& path) {
    TUrlProcess* p = At(path);
    return p && p->GetParent() ? recorder.Name(p->GetParent()->GetUrl()) : "";
  }

  TestHttpServer server;
  Recorder recorder;
  RecordingList list;
  TExtJSEngine engine;
  RecordingProcessor processor;
};

TEST_F(PipelineTest, LayeredWritesAddAnIframeThatIsFollowed) {
  EXPECT_FALSE(Run("/layered/index.html"));
  ASSERT_NE(At("/layered/frame.html"), nullptr);
  EXPECT_EQ(ParentOf("/layered/frame.html"), "layered/index.html");
  EXPECT_FALSE(At("/layered/frame.html")->IsScript());
  EXPECT_EQ(At("/layered/frame.html")->GetState(), usOk);
  EXPECT_EQ(At("/layered/index.html")->GetState(), usOk);
  // The page text of later passes holds the decoded layers.
  EXPECT_NE(At("/layered/index.html")->GetDecoded().find("<iframe src=\"frame.html\">"),
            std::string::npos);
  const std::vector<std::string> expected = {
      "add layered/index.html unknown html",
      "start layered/index.html working",
      "add layered/frame.html unknown html from layered/index.html",
      "start layered/frame.html working",
  };
  EXPECT_EQ(recorder.events, expected);
}

TEST_F(PipelineTest, ExternalScriptIsSplicedBetweenMarkersAndFetchedOnce) {
  EXPECT_FALSE(Run("/splice/index.html"));
  TUrlProcess* lib = At("/splice/lib.js");
  ASSERT_NE(lib, nullptr);
  EXPECT_TRUE(lib->IsScript());
  EXPECT_EQ(ParentOf("/splice/lib.js"), "splice/index.html");
  EXPECT_EQ(server.RequestCount("/splice/lib.js"), 1);
  EXPECT_EQ(lib->GetContent(), ReadFile(kFixtures + "/splice/lib.js"));
  // A script's working text is its text inside a script element.
  EXPECT_EQ(lib->GetDecoded().rfind("\r\n<script>\r\nvar libValue = 41;", 0), 0u);

  const std::string page = At("/splice/index.html")->GetDecoded();
  const std::string spliced = "//[++++++++++++++++++" + server.Url("/splice/lib.js") + "\r\n" +
                              lib->GetDecoded() + "\r\n//[-------------------\r\n";
  size_t first = page.find(spliced);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(page.find(spliced, first + 1), std::string::npos);  // both elements replaced
  EXPECT_EQ(page.find("<script src=\"lib.js\">"), std::string::npos);
  const std::vector<std::string> expected = {
      "add splice/index.html unknown html", "start splice/index.html working",
      "add splice/lib.js unknown script from splice/index.html", "start splice/lib.js working"};
  EXPECT_EQ(recorder.events, expected);
}

TEST_F(PipelineTest, EvalAndTimerStringsRunAndLeadOn) {
  EXPECT_FALSE(Run("/evals/index.html"));
  EXPECT_NE(At("/evals/evalframe.html"), nullptr);
  EXPECT_NE(At("/evals/timer.html"), nullptr);
  EXPECT_EQ(ParentOf("/evals/timer.html"), "evals/index.html");
  // Evaluated code is fed back into the page inside a script element.
  EXPECT_NE(At("/evals/index.html")->GetDecoded().find("<script>\r\n;"), std::string::npos);
}

// A function handed to a timer runs once the page's scripts have run, as a browser
// runs it: a timer that sends the page on, opens a window or writes a frame leads there.
TEST_F(PipelineTest, TimerFunctionsRunAndLeadOn) {
  const struct {
    const char* name;
    const char* script;
  } cases[] = {
      {"redirect", "setTimeout(function () { location.href = '%s'; }, 3000);"},
      {"closure", "(function () { var to = '%s'; setTimeout(function () { location = to; }); })();"},
      {"arguments", "setTimeout(function (u) { window.open(u); }, 10, '%s');"},
      {"countdown", "var n = 5, t = setInterval(function () { if (--n == 0) { clearInterval(t);"
                    " location.replace('%s'); } }, 1000);"},
      {"frame written", "setTimeout(function () { document.write('<iframe src=\"%s\"></iframe>');"
                        " }, 100);"},
      {"after an error", "setTimeout(function () { location.href = '%s'; });\nundefinedCall();"},
      {"nested", "setTimeout(function () { setTimeout(function () { top.location = '%s'; }); });"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string target = "/timers/target" + std::to_string(++n) + ".html";
    std::string script = c.script;
    script.replace(script.find("%s"), 2, target);
    const std::string path = "/timers/page" + std::to_string(n) + ".html";
    server.Serve(path, "<html><body><script>\n" + script + "\n</script></body></html>");
    server.Serve(target, "<html>landed</html>");
    EXPECT_FALSE(Run(path)) << c.name;
    ASSERT_NE(At(target), nullptr) << c.name;
    EXPECT_EQ(ParentOf(target), path.substr(1)) << c.name;
    // The function's source is no code of its own: nothing of it is fed back.
    EXPECT_EQ(At(path)->GetDecoded().find("<script>\r\n;function"), std::string::npos) << c.name;
  }
}

// Comments, patterns and literals as the engine reads them: each page runs the marks a
// browser runs (W(n) opens /marks<page>/n), and no other.
TEST_F(PipelineTest, ScriptsRunAsTheEngineReadsTheirCommentsAndLiterals) {
  const std::string ls = "\xE2\x80\xA8", ps = "\xE2\x80\xA9";
  const struct {
    const char* name;
    std::string script;
    std::vector<int> ran;
    std::vector<int> notRan;
  } cases[] = {
      {"pattern after a block",
       "function f() {}\n/\"/.test('a'); W(1); var u = \"http://h/\"; W(2);", {1, 2}, {}},
      {"slash-asterisk-slash closes nothing", "W(1)/*/ x /*/\nW(2);", {1, 2}, {}},
      {"comment of slashes", "/*////\nW(9);\n*/\nW(1);", {1}, {9}},
      {"marker text inside a comment", "W(1) //[draft\nW(2);", {1, 2}, {}},
      {"line separator in a string", "var s = \"a" + ls + "b\"; W(1);", {1}, {}},
      {"paragraph separator in a template", "var t = `a" + ps + "b`; W(s = 2);", {2}, {}},
      {"separators outside literals end lines", "W(1)" + ls + "W(2)" + ps + "W(3)", {1, 2, 3}, {}},
  };
  // A bare script and a script a page names read their literals the same way.
  server.Serve("/marks/bare.js", "var s = '" + ls + "'; location.href = '/marks/bare';");
  server.Serve("/marks/named.js", "var s = '" + ps + "'; window.open('/marks/named');");
  server.Serve("/marks/page.html", "<script src='named.js'></script>");
  for (const char* mark : {"/marks/bare", "/marks/named"}) server.Serve(mark, "<html>m</html>");
  Run("/marks/bare.js");
  Run("/marks/page.html");
  EXPECT_NE(At("/marks/bare"), nullptr);
  EXPECT_NE(At("/marks/named"), nullptr);
  int n = 0;
  for (const auto& c : cases) {
    const std::string dir = "/marks" + std::to_string(++n) + "/";
    server.Serve(dir + "index.html",
                 "<html><body><script>function W(n) { window.open('" + dir +
                     "' + n); }</script><script>\n" + c.script + "\n</script></body></html>");
    for (int mark : {1, 2, 3, 9}) server.Serve(dir + std::to_string(mark), "<html>m</html>");
    Run(dir + "index.html");
    for (int mark : c.ran) EXPECT_NE(At(dir + std::to_string(mark)), nullptr) << c.name << " " << mark;
    for (int mark : c.notRan)
      EXPECT_EQ(At(dir + std::to_string(mark)), nullptr) << c.name << " " << mark;
  }
}

// Moving to the page's own URL with a fragment fetches nothing and adds no row, as a
// reload does not; a URL with blanks and line ends around or inside it leads where a
// browser cleans it to.
TEST_F(PipelineTest, FragmentMovesStayOnThePageAndUrlsAreCleaned) {
  const struct {
    const char* name;
    const char* script;
    std::vector<std::string> rows;
  } cases[] = {
      {"fragment added", "location = location.href + '#x';", {"index.html"}},
      {"fragment only", "location.href = '#top'; location.replace('#x');", {"index.html"}},
      {"own URL and fragment by a window",
       "window.open(document.URL + '#x'); location.assign(String(location) + '#y');",
       {"index.html"}},
      {"another page's fragment", "location = 'next.html#x';", {"index.html", "next.html#x"}},
      {"blanks around", "location = '  next.html  ';", {"index.html", "next.html"}},
      {"line ends inside", "location = '\\tne\\nxt.ht\\r\\nml';", {"index.html", "next.html"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string dir = "/moves" + std::to_string(++n) + "/";
    server.Serve(dir + "index.html",
                 std::string("<html><body><script>\n") + c.script + "\n</script></body></html>");
    server.Serve(dir + "next.html", "<html>next</html>");
    recorder.events.clear();
    EXPECT_FALSE(Run(dir + "index.html")) << c.name;
    std::vector<std::string> rows;
    const std::string added = "add " + dir.substr(1);
    for (const std::string& event : recorder.events)
      if (event.rfind(added, 0) == 0)
        rows.push_back(event.substr(added.size(), event.find(' ', added.size()) - added.size()));
    EXPECT_EQ(rows, c.rows) << c.name;
  }
}

TEST_F(PipelineTest, LocationChangeIsFollowed) {
  EXPECT_FALSE(Run("/moved/index.html"));
  ASSERT_NE(At("/moved/next.html"), nullptr);
  EXPECT_EQ(ParentOf("/moved/next.html"), "moved/index.html");
  EXPECT_EQ(At("/moved/next.html")->GetState(), usOk);
}

// Five characters in a string, a title or a style must not hide the scripts after them:
// each page's last script sends it on, as it does in a browser; a script a browser
// reads as text sends it nowhere.
TEST_F(PipelineTest, ScriptsAfterACommentOpenerInTextStillRun) {
  const struct {
    std::string page;
    bool leadsOn;
  } cases[] = {
      {"<script>var s = \"<!--\"; location.href = \"%s\";</script>", true},
      {"<title>a <!-- b</title><script>location.href = \"%s\";</script>", true},
      {"<style>p:before { content: \"<!--\"; }</style><script>location.href = \"%s\";</script>",
       true},
      {"<xmp><!--</xmp><script>location.href = \"%s\";</script>", true},
      {"<noscript><!--</noscript><script>location.href = \"%s\";</script>", true},
      {"<!-- note --!><script>location.href = \"%s\";</script>", true},
      {"<script><!--\nlocation.href = \"%s\";\n//--></script>", true},
      {"<script>document.write(\"</scr\" + \"ipt>\"); location.href = \"%s\";</script >", true},
      {"<textarea><script>location.href = \"%s\";</script></textarea>", false},
      {"<!-- a -- ><script>location.href = \"%s\";</script> -->", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string target = "/hidden/target" + std::to_string(++n) + ".html";
    std::string page = c.page;
    page.replace(page.find("%s"), 2, target);
    const std::string path = "/hidden/page" + std::to_string(n) + ".html";
    server.Serve(path, "<html><body>" + page + "</body></html>");
    server.Serve(target, "<html>landed</html>");
    Run(path);
    EXPECT_EQ(At(target) != nullptr, c.leadsOn) << page;
  }
}

// Assigning the location itself redirects as assigning its href does.
TEST_F(PipelineTest, AssigningTheLocationIsFollowed) {
  EXPECT_FALSE(Run("/moved/assigned.html"));
  ASSERT_NE(At("/moved/next.html"), nullptr);
  EXPECT_EQ(ParentOf("/moved/next.html"), "moved/assigned.html");
  EXPECT_EQ(At("/moved/next.html")->GetState(), usOk);
}

// A script that ends with an error has still tried to go where it sent the page.
TEST_F(PipelineTest, RedirectBeforeAThrowOnTheLastLineIsFollowed) {
  EXPECT_FALSE(Run("/moved/thrown.html"));
  ASSERT_NE(At("/moved/next.html"), nullptr);
  EXPECT_EQ(ParentOf("/moved/next.html"), "moved/thrown.html");
}

// Every way to the location leads on as an href assignment does: in the normal mode to
// a row of its own, line by line ("Deeply") to none.
TEST_F(PipelineTest, EveryFormOfLocationAssignmentLeadsOnAsHrefDoes) {
  const char* const forms[] = {
      "location.href = 'next.html';",
      "location = 'next.html';",
      "window.location = 'next.html';",
      "document.location = 'next.html';",
      "top.location = 'next.html';",
      "var location = 'next.html';",
      "function go() { parent.location = 'next.html'; } go();",
  };
  int page = 0;
  for (bool deeply : {false, true}) {
    processor.SetDeeply(deeply);
    for (const char* form : forms) {
      const std::string dir = "/forms" + std::to_string(page++) + "/";
      server.Serve(dir + "index.html",
                   std::string("<html><body><script>\n") + form + "\n</script></body></html>");
      server.Serve(dir + "next.html", "<html><body>next</body></html>");
      EXPECT_FALSE(Run(dir + "index.html")) << form;
      if (deeply) {
        EXPECT_EQ(At(dir + "next.html"), nullptr) << form;
      } else {
        ASSERT_NE(At(dir + "next.html"), nullptr) << form;
        EXPECT_EQ(ParentOf(dir + "next.html"), dir.substr(1) + "index.html") << form;
      }
    }
  }
}

// A short page's script is formatted before it runs, which ends its lines with CR CR LF;
// after the error the run starts again on the line after it, so both the location
// change and the frame made after it lead on.
TEST_F(PipelineTest, FormattedScriptRunsAgainFromTheLineAfterTheError) {
  const std::string page = ReadFile(kFixtures + "/retry/index.html");
  ASSERT_LT(page.size(), kFormatLimitBytes);
  std::string formatted = page.substr(page.find("var a"));
  formatted.resize(formatted.find("</script>"));
  ASSERT_EQ(engine.FormatCode(formatted), kFormatDone) << "the beautifiers beside the tests";
  ASSERT_NE(formatted.find("\r\r\n"), std::string::npos);

  EXPECT_FALSE(Run("/retry/index.html"));
  ASSERT_NE(At("/retry/one.html"), nullptr);
  EXPECT_EQ(ParentOf("/retry/one.html"), "retry/index.html");
  ASSERT_NE(At("/retry/two.html"), nullptr);
  EXPECT_EQ(ParentOf("/retry/two.html"), "retry/index.html");
}

// Many small writes log the name of the call once: the page's text grows by what was
// written, stays within its bound, and the script written last runs in the next pass.
TEST_F(PipelineTest, ManySmallWritesStayWithinThePageTextBound) {
  TAnalysisBounds bounds;
  bounds.maxPageText = 64 << 10;
  bounds.scriptRunMilliseconds = 2000;
  bounds.urlMilliseconds = 10000;
  processor.SetBounds(bounds);
  // 20,000 writes of one byte: their names alone, one a call, would pass 64 KiB.
  server.Serve("/small-writes.html",
               "<script>function W(n) { window.open('/m/' + n); }\n"
               "for (var i = 0; i < 20000; i++) document['wr' + 'ite']('x');\n"
               "document.write('<script>W(1)<\\/script>');</script>");
  EXPECT_FALSE(Run("/small-writes.html"));
  EXPECT_EQ(At("/small-writes.html")->GetNote(), "");
  EXPECT_NE(At("/m/1"), nullptr);
}

// A block comment left open in one element does not reach into the next one, which
// runs. (The open comment is dropped from its own element, so what stands before it in
// that element runs too, where a browser runs none of that element.)
TEST_F(PipelineTest, ABlockCommentLeftOpenEndsWithItsElement) {
  server.Serve("/open-comment.html",
               "<script>function W(n) { window.open('/m/' + n); }</script>"
               "<script>var a = 1; /* left open</script><script>W(2)</script>");
  EXPECT_FALSE(Run("/open-comment.html"));
  EXPECT_NE(At("/m/2"), nullptr);
}

TEST_F(PipelineTest, WhitelistedScriptIsNeitherRecordedNorFetched) {
  EXPECT_FALSE(Run("/whitelist/index.html"));
  EXPECT_EQ(list.Find("http://www.google-analytics.com/ga.js"), nullptr);
  EXPECT_NE(At("/whitelist/own.js"), nullptr);
  EXPECT_NE(At("/whitelist/index.html")
                ->GetDecoded()
                .find("<script src=\"http://www.google-analytics.com/ga.js\"></script>"),
            std::string::npos);
}

TEST_F(PipelineTest, BareScriptUrlIsAnalysedAsAPageHoldingIt) {
  EXPECT_FALSE(Run("/bare/payload.js"));
  TUrlProcess* p = At("/bare/payload.js");
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->IsScript());  // the record keeps the type it was reached with
  EXPECT_EQ(p->GetContent(), ReadFile(kFixtures + "/bare/payload.js"));
  EXPECT_EQ(p->GetDecoded().rfind("\r\n<script>\r\nvar bare", 0), 0u);
  EXPECT_NE(p->GetDecoded().find("<b>script</b>"), std::string::npos);
}

TEST_F(PipelineTest, MissingPageEndsOkWithNothingToShow) {
  EXPECT_FALSE(Run("/no/such/page.html"));
  TUrlProcess* p = At("/no/such/page.html");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->GetState(), usOk);
  EXPECT_EQ(p->GetContent(), "");
  EXPECT_EQ(p->GetDecoded(), "");
  const std::vector<std::string> expected = {"add no/such/page.html unknown html",
                                             "start no/such/page.html working"};
  EXPECT_EQ(recorder.events, expected);
}

TEST_F(PipelineTest, UrlReachedFromTwoFramesIsAnalysedOnce) {
  EXPECT_FALSE(Run("/frames/index.html"));
  EXPECT_EQ(ParentOf("/frames/a.html"), "frames/index.html");
  EXPECT_EQ(ParentOf("/frames/b.html"), "frames/index.html");
  EXPECT_EQ(ParentOf("/frames/shared.html"), "frames/a.html");
  EXPECT_EQ(server.RequestCount("/frames/shared.html"), 1);
  const std::vector<std::string> expected = {
      "add frames/index.html unknown html",
      "start frames/index.html working",
      "add frames/a.html unknown html from frames/index.html",
      "start frames/a.html working",
      "add frames/shared.html unknown html from frames/a.html",
      "start frames/shared.html working",
      "add frames/b.html unknown html from frames/index.html",
      "start frames/b.html working",
  };
  EXPECT_EQ(recorder.events, expected);
}

TEST_F(PipelineTest, DeeplyRunsEachLineButCollectsNoReportedUrl) {
  processor.SetDeeply(true);
  EXPECT_FALSE(Run("/deeply/index.html"));
  // The broken first line does not keep the others from running ...
  EXPECT_NE(At("/deeply/written.html"), nullptr);
  // ... but URLs that scripts try to open are not followed in this mode.
  EXPECT_EQ(At("/deeply/moved.html"), nullptr);
}

TEST_F(PipelineTest, WithoutDeeplyTheSamePageFollowsTheLocationChange) {
  EXPECT_FALSE(Run("/deeply/index.html"));
  EXPECT_NE(At("/deeply/written.html"), nullptr);
  EXPECT_NE(At("/deeply/moved.html"), nullptr);
}

TEST_F(PipelineTest, RuleHitInExternalScriptMarksThePage) {
  // The page's own text, scanned before its one pass spliced the script in, matches
  // nothing: its result stays false, yet the malicious script makes it "malice".
  EXPECT_FALSE(Run("/malice/index.html"));
  EXPECT_EQ(At("/malice/evil.js")->GetState(), usMalice);
  EXPECT_TRUE(At("/malice/evil.js")->GetYaraMatched());
  EXPECT_EQ(At("/malice/index.html")->GetState(), usMalice);
  EXPECT_FALSE(At("/malice/index.html")->GetYaraMatched());
  const std::vector<std::string> expected = {
      "add malice/index.html unknown html",
      "start malice/index.html working",
      "add malice/evil.js unknown script from malice/index.html",
      "start malice/evil.js working",
      "malice malice/evil.js working Utilprintf",
  };
  EXPECT_EQ(recorder.events, expected);
}

// Browsers read a page that declares UTF-16 in a meta element, yet holds ASCII bytes, as
// UTF-8: so must the analysis, or the declaration would hide the page's scripts from it.
TEST_F(PipelineTest, Utf16DeclaredInsideAnAsciiPageStillGivesTheVerdict) {
  EXPECT_TRUE(Run("/text/utf16-meta.html"));
  TUrlProcess* p = At("/text/utf16-meta.html");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->GetState(), usMalice);
  EXPECT_TRUE(p->GetYaraMatched());
  const std::vector<std::string> expected = {"add text/utf16-meta.html unknown html",
                                             "start text/utf16-meta.html working",
                                             "malice text/utf16-meta.html working Utilprintf"};
  EXPECT_EQ(recorder.events, expected);
  EXPECT_NE(p->GetDecoded().find("util.printf(\"%45000.45000f\", num);"), std::string::npos);
}

// A block comment between two words parts them, as it does for the engine of a browser.
TEST_F(PipelineTest, BlockCommentBetweenWordsKeepsTheScriptRunning) {
  EXPECT_FALSE(Run("/text/block-comment.html"));
  ASSERT_NE(At("/text/cm.html"), nullptr);
  EXPECT_EQ(ParentOf("/text/cm.html"), "text/block-comment.html");
  EXPECT_EQ(At("/text/cm.html")->GetState(), usOk);
}

TEST_F(PipelineTest, WithoutContinueOnMaliceTheFirstFindingEndsThePage) {
  processor.SetContinueOnMalice(false);
  server.Serve("/first.html",
               "<html><body><script src=\"malice/evil.js\"></script>"
               "<iframe src=\"frames/a.html\"></iframe></body></html>");
  EXPECT_TRUE(Run("/first.html"));
  EXPECT_EQ(At("/first.html")->GetState(), usMalice);
  EXPECT_EQ(At("/frames/a.html"), nullptr);  // the analysis ended before the frame
}

TEST_F(PipelineTest, HiddenUrlInSprayStringIsAnnouncedWithoutRule) {
  EXPECT_FALSE(Run("/spray/index.html"));
  TUrlProcess* p = At("/spray/index.html");
  EXPECT_EQ(p->GetShellcode(), "http://127.0.0.1/payload.exe");
  EXPECT_EQ(p->GetState(), usOk);
  const std::vector<std::string> expected = {
      "add spray/index.html unknown html", "start spray/index.html working",
      "malice spray/index.html working hidden http://127.0.0.1/payload.exe"};
  EXPECT_EQ(recorder.events, expected);
}

// A heap the string search cannot walk within half the run's memory budget is searched
// in part, and the row says so; within it, the search is whole and says nothing.
TEST_F(PipelineTest, StringSearchCutByItsBoundSaysSo) {
  server.Serve("/walkcut/index.html",
               "<html><body><script>\nvar kept = [];\n"
               "for (var i = 0; i < 450000; i++) kept.push('k' + i);\n</script></body></html>");
  const struct {
    size_t budgetMiB;
    const char* note;
  } rows[] = {{24, "analysed in part: string search for hidden URLs cut at its bound"},
              {96, ""}};
  for (const auto& r : rows) {
    TAnalysisBounds bounds;
    bounds.scriptRunMilliseconds = 10000;
    bounds.urlMilliseconds = 60000;
    bounds.scriptRunMemory = r.budgetMiB << 20;
    processor.SetBounds(bounds);
    list.Clear();
    EXPECT_FALSE(Run("/walkcut/index.html")) << r.budgetMiB;
    ASSERT_NE(At("/walkcut/index.html"), nullptr);
    EXPECT_EQ(At("/walkcut/index.html")->GetNote(), r.note) << r.budgetMiB;
  }
}

// A string built by thousands of small appends is a chain of ropes, each holding the
// one before: the walk reads it once, not once per prefix (HeapWalkTest counts the
// units read), and reaches the hidden URL beside it. The bounds leave room for a busy
// machine and a sanitizer; the walk shares the script's.
TEST_F(PipelineTest, HiddenUrlIsFoundBesideAStringBuiltByAppends) {
  TAnalysisBounds bounds;
  bounds.scriptRunMilliseconds = 60000;
  bounds.urlMilliseconds = 120000;
  processor.SetBounds(bounds);
  EXPECT_FALSE(Run("/spray/appended.html"));
  EXPECT_EQ(At("/spray/appended.html")->GetShellcode(), "http://127.0.0.1/hidden.exe");
}

TEST_F(PipelineTest, EndlessLoopEndsWithinTheScriptBound) {
  TAnalysisBounds bounds;
  bounds.scriptRunMilliseconds = 100;
  bounds.urlMilliseconds = 1000;
  processor.SetBounds(bounds);
  EXPECT_FALSE(Run("/hostile/endless.html"));
  EXPECT_EQ(At("/hostile/endless.html")->GetState(), usOk);
}

// Code that a native runs in its object acts on that object, whatever the page did to
// its window first: each page leads to exactly the expected frame or opened page.
TEST_F(PipelineTest, CodeRunInAnObjectLeadsToItsPages) {
  const struct {
    const char* name;
    std::string script;
    std::string child;
  } cases[] = {
      {"window.eval on document",
       "window.eval.call(document, \"this.write('<iframe src=\\\"framed.html\\\"></iframe>')\");",
       "framed.html"},
      {"app.setTimeOut", "app.setTimeOut(\"window.open('opened.html')\", 1);", "opened.html"},
      {"after defining a property of the window",
       "Object.defineProperty(window, '__kestrelia_exec_scope__', {value: 0});"
       "app.setTimeOut(\"window.open('opened.html')\", 1);",
       "opened.html"},
      {"after making the window take no new properties",
       "Object.preventExtensions(window); app.setTimeOut(\"window.open('opened.html')\", 1);",
       "opened.html"},
  };
  int page = 0;
  for (const auto& c : cases) {
    const std::string dir = "/scoped" + std::to_string(page++) + "/";
    server.Serve(dir + "index.html", "<html><body><script>" + c.script + "</script></body></html>");
    server.Serve(dir + c.child, "<html><body>child</body></html>");
    EXPECT_FALSE(Run(dir + "index.html")) << c.name;
    ASSERT_NE(At(dir + c.child), nullptr) << c.name;
    EXPECT_EQ(ParentOf(dir + c.child), dir.substr(1) + "index.html") << c.name;
    EXPECT_EQ(At(dir + c.child)->GetState(), usOk) << c.name;
  }
}

// What a browser runs of a page in other encodings, the analysis runs too: a line
// separator ends a comment and a statement, a no-break space parts two words, and a
// byte-order mark decides the encoding whatever the header says.
TEST_F(PipelineTest, PagesInUnicodeRunAsInABrowser) {
  auto utf16le = [](const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) bytes += std::string{c, '\0'};
    return bytes;
  };
  const std::string open = "window.open('opened.html');";
  const struct {
    const char* name;
    std::string body;
    std::string contentType;
  } cases[] = {
      {"line separator ends a comment",
       "<script>// note\xE2\x80\xA8" + open + "</script>", "text/html; charset=utf-8"},
      {"paragraph separator ends a statement",
       "<script>var u = 'opened.html'\xE2\x80\xA9window.open(u);</script>",
       "text/html; charset=utf-8"},
      {"no-break space parts two words",
       "<script>var\xC2\xA0u = 'opened.html'; window.open(u);</script>",
       "text/html; charset=utf-8"},
      {"UTF-16 with its mark under a Western header",
       utf16le("<html><body><script>" + open + "</script></body></html>"),
       "text/html; charset=windows-1252"},
  };
  int page = 0;
  for (const auto& c : cases) {
    const std::string dir = "/unicode" + std::to_string(page++) + "/";
    server.Serve(dir + "index.html", c.body, c.contentType);
    server.Serve(dir + "opened.html", "<html><body>child</body></html>");
    EXPECT_FALSE(Run(dir + "index.html")) << c.name;
    ASSERT_NE(At(dir + "opened.html"), nullptr) << c.name;
    EXPECT_EQ(ParentOf(dir + "opened.html"), dir.substr(1) + "index.html") << c.name;
  }
}

// A promise job the parent's run left behind when its bound ended it never runs in the
// frame's run: the frame's own script opens its URL.
TEST_F(PipelineTest, JobsOfARunEndedByItsBoundDoNotRunInTheFramesRun) {
  TAnalysisBounds bounds;
  // The parent's runs never end by themselves, whatever the bound; the frame's own short
  // run must end within one on a busy machine under a sanitizer, and the parent's
  // passes within the URL's bound, so that the frame is followed.
  bounds.scriptRunMilliseconds = 1000;
  bounds.urlMilliseconds = 120000;
  processor.SetBounds(bounds);
  server.Serve("/jobs/parent.html",
               "<html><body><script>document.write('<iframe src=\"child.html\"></iframe>');"
               "Promise.resolve().then(function () { for (;;) {} }); for (;;) {}"
               "</script></body></html>");
  server.Serve("/jobs/child.html",
               "<html><body><script>window.open('opened-by-child.html');</script></body></html>");
  EXPECT_FALSE(Run("/jobs/parent.html"));
  ASSERT_NE(At("/jobs/child.html"), nullptr);
  ASSERT_NE(At("/jobs/opened-by-child.html"), nullptr);
  EXPECT_EQ(ParentOf("/jobs/opened-by-child.html"), "jobs/child.html");
}

TEST_F(PipelineTest, PageThatNeverSettlesEndsAfterThePassBound) {
  TAnalysisBounds bounds;
  bounds.maxPasses = 4;
  processor.SetBounds(bounds);
  EXPECT_FALSE(Run("/hostile/unsettled.html"));
  const std::string text = At("/hostile/unsettled.html")->GetDecoded();
  size_t written = 0;
  for (size_t at = text.find("<p>0."); at != std::string::npos; at = text.find("<p>0.", at + 1))
    ++written;
  EXPECT_GE(written, 1u);
  EXPECT_LE(written, 4u);
  EXPECT_EQ(At("/hostile/unsettled.html")->GetNote(), "analysed in part: pass bound reached");
}

// The frame that the last pass's run wrote is still followed, though no pass runs its
// text: a write inside a function is read only when the text is parsed again.
TEST_F(PipelineTest, FramesWrittenInTheLastPassAreFollowed) {
  TAnalysisBounds bounds;
  bounds.maxPasses = 3;
  processor.SetBounds(bounds);
  server.Serve("/passes/index.html",
               "<html><body><script>\nfunction w(s) {\n  document.write(s);\n}\n"
               "w('<iframe src=\"f' + Math.random() + '.html\"></iframe>');\n</script>"
               "</body></html>");
  EXPECT_FALSE(Run("/passes/index.html"));
  TUrlProcess* page = At("/passes/index.html");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GetNote(), "analysed in part: pass bound reached");
  const std::string text = page->GetDecoded();
  size_t frames = 0;
  for (size_t at = text.find("src=\"f0."); at != std::string::npos;
       at = text.find("src=\"f0.", at + 1)) {
    const std::string name = text.substr(at + 5, text.find('"', at + 5) - at - 5);
    TUrlProcess* frame = At("/passes/" + name);
    ASSERT_NE(frame, nullptr) << name;
    EXPECT_EQ(frame->GetParent(), page) << name;
    ++frames;
  }
  EXPECT_EQ(frames, 3u);
}

TEST_F(PipelineTest, PageTextStopsGrowingAtTheSizeBound) {
  TAnalysisBounds bounds;
  bounds.maxPageText = 2000;
  processor.SetBounds(bounds);
  server.Serve("/grow.html",
               "<html><body><script>document.write('<p>' + new Array(300).join('x') + "
               "Math.random() + '</p>');</script></body></html>");
  EXPECT_FALSE(Run("/grow.html"));
  EXPECT_LE(At("/grow.html")->GetDecoded().size(), 2000u);
}

// The read of a text cut at its bound records nothing of its own, which no pass would
// take; a script it names is still analysed in the page's context, and records what it
// evaluates.
TEST_F(PipelineTest, ScriptNamedInACutTextRecordsWhatItEvaluates) {
  TAnalysisBounds bounds;
  bounds.maxPageText = 2000;
  processor.SetBounds(bounds);
  server.Serve("/cutscript/index.html",
               "<html><body><script>\nfunction w(s) {\n  document.write(s);\n}\n"
               "w('<script src=\"s.js\"></scr' + 'ipt>' + new Array(3000).join('x'));\n"
               "</script></body></html>");
  server.Serve("/cutscript/s.js", "eval('var q' + '=' + '1');");
  EXPECT_FALSE(Run("/cutscript/index.html"));
  TUrlProcess* page = At("/cutscript/index.html");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GetNote(), "analysed in part: page text bound reached");
  TUrlProcess* script = At("/cutscript/s.js");
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(script->GetParent(), page);
  EXPECT_NE(script->GetDecoded().find(";var q=1"), std::string::npos);
}

TEST_F(PipelineTest, DeepFrameChainStopsAtTheNestingBound) {
  for (int i = 0; i < 200; ++i)
    server.Serve(
        "/chain/" + std::to_string(i) + ".html",
        "<html><body><iframe src=\"" + std::to_string(i + 1) + ".html\"></iframe></body></html>");
  TAnalysisBounds bounds;
  bounds.maxNestingLevel = 12;
  processor.SetBounds(bounds);
  EXPECT_FALSE(Run("/chain/0.html"));
  ASSERT_NE(At("/chain/11.html"), nullptr);
  EXPECT_EQ(At("/chain/11.html")->GetState(), usOk);
  // The refused URL stays visible where the analysis stopped: a row, not fetched.
  TUrlProcess* cut = At("/chain/12.html");
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->GetParent(), At("/chain/11.html"));
  EXPECT_EQ(cut->GetState(), usUnknown);
  EXPECT_EQ(cut->GetNote(), "not analysed: nesting bound reached");
  EXPECT_EQ(cut->GetContent(), "");
  EXPECT_EQ(server.RequestCount("/chain/12.html"), 0);
  EXPECT_EQ(At("/chain/13.html"), nullptr);
}

TEST_F(PipelineTest, UrlCutByTheNestingBoundIsAnalysedWhenReachedWithinIt) {
  // deep.html is first met at the bound, then again by a page near the top.
  server.Serve("/cut/a.html",
               "<html><body><iframe src=\"b.html\"></iframe>"
               "<iframe src=\"deep.html\"></iframe></body></html>");
  server.Serve("/cut/b.html", "<html><body><iframe src=\"deep.html\"></iframe></body></html>");
  server.Serve("/cut/deep.html", "<html><body>deep</body></html>");
  TAnalysisBounds bounds;
  bounds.maxNestingLevel = 2;
  processor.SetBounds(bounds);
  EXPECT_FALSE(Run("/cut/a.html"));
  ASSERT_NE(At("/cut/deep.html"), nullptr);
  EXPECT_EQ(At("/cut/deep.html")->GetContent(), "<html><body>deep</body></html>");
  EXPECT_EQ(At("/cut/deep.html")->GetState(), usOk);
  EXPECT_EQ(At("/cut/deep.html")->GetNote(), "");
  EXPECT_EQ(server.RequestCount("/cut/deep.html"), 1);
}

TEST_F(PipelineTest, SiteThatKeepsMakingUrlsIsCutOffAtTheUrlBound) {
  std::string page = "<html><body>";
  for (int i = 0; i < 20; ++i) page += "<iframe src=\"f" + std::to_string(i) + ".html\"></iframe>";
  server.Serve("/wide/index.html", page + "</body></html>", "text/html");
  TAnalysisBounds bounds;
  bounds.maxUrls = 5;
  processor.SetBounds(bounds);
  EXPECT_FALSE(Run("/wide/index.html"));
  EXPECT_NE(At("/wide/f3.html"), nullptr);
  EXPECT_EQ(server.TotalRequests(), 5);
  // Refused URLs are rows under their parent, not fetched, and as many as the bound.
  for (int i = 4; i < 9; ++i) {
    TUrlProcess* cut = At("/wide/f" + std::to_string(i) + ".html");
    ASSERT_NE(cut, nullptr) << i;
    EXPECT_EQ(cut->GetParent(), At("/wide/index.html"));
    EXPECT_EQ(cut->GetState(), usUnknown);
    EXPECT_EQ(cut->GetNote(), "not analysed: URL bound reached");
    EXPECT_EQ(cut->GetContent(), "");
  }
  EXPECT_EQ(At("/wide/f9.html"), nullptr);
  // What even the rows of refused URLs could not show, the page counts, each URL once
  // however many passes name it.
  EXPECT_EQ(At("/wide/index.html")->GetLeftOut(), 11);
  // The count belongs to one run: the next run starts afresh.
  list.Clear();
  EXPECT_FALSE(Run("/wide/index.html"));
  EXPECT_NE(At("/wide/f3.html"), nullptr);
  EXPECT_EQ(At("/wide/index.html")->GetLeftOut(), 11);
}

// Harmless URLs ahead of an exploit page use up the URL bound: the exploit's row must not
// read as a clean page, and the cut row keeps its place in the notifications.
TEST_F(PipelineTest, ExploitPastTheUrlBoundReadsUnknown) {
  std::string page = "<html><body>";
  for (int i = 0; i < 3; ++i) page += "<iframe src=\"h" + std::to_string(i) + ".html\"></iframe>";
  page += "<iframe src=\"exploit.html\"></iframe></body></html>";
  server.Serve("/bound/index.html", page);
  for (int i = 0; i < 3; ++i) server.Serve("/bound/h" + std::to_string(i) + ".html", "<p>h</p>");
  server.Serve("/bound/exploit.html", "<script>app.setTimeOut('x', 1);</script>");
  TAnalysisBounds bounds;
  bounds.maxUrls = 4;
  processor.SetBounds(bounds);
  EXPECT_FALSE(Run("/bound/index.html"));
  TUrlProcess* exploit = At("/bound/exploit.html");
  ASSERT_NE(exploit, nullptr);
  EXPECT_EQ(exploit->GetState(), usUnknown);
  EXPECT_STREQ(exploit->GetStateText(), "unknown");
  EXPECT_EQ(exploit->GetNote(), "not analysed: URL bound reached");
  EXPECT_EQ(server.RequestCount("/bound/exploit.html"), 0);
  EXPECT_EQ(At("/bound/h2.html")->GetState(), usOk);
  EXPECT_EQ(At("/bound/h2.html")->GetNote(), "");
  EXPECT_EQ(recorder.events.back(), "add bound/exploit.html unknown html from bound/index.html");
}

// Rows left "unknown" by a bound are taken up when a later run on the same list reaches
// them, and each counts against that run's bound on URLs like a new one.
TEST_F(PipelineTest, UnknownRowsTakenUpAgainStayWithinTheUrlBound) {
  std::string page = "<html><body>";
  for (int i = 0; i < 10; ++i) page += "<iframe src=\"f" + std::to_string(i) + ".html\"></iframe>";
  server.Serve("/again/index.html", page + "</body></html>");
  server.Serve("/again/other.html", page + "</body></html>");
  for (int i = 0; i < 10; ++i) server.Serve("/again/f" + std::to_string(i) + ".html", "<p>f</p>");
  TAnalysisBounds bounds;
  bounds.maxUrls = 4;
  processor.SetBounds(bounds);
  EXPECT_FALSE(Run("/again/index.html"));
  ASSERT_NE(At("/again/f3.html"), nullptr);
  EXPECT_EQ(At("/again/f3.html")->GetState(), usUnknown);

  EXPECT_FALSE(Run("/again/other.html"));  // other, f3, f4, f5; then the bound
  for (int i = 3; i < 6; ++i) {
    TUrlProcess* taken = At("/again/f" + std::to_string(i) + ".html");
    EXPECT_EQ(taken->GetState(), usOk) << i;
    EXPECT_EQ(taken->GetNote(), "") << i;
    EXPECT_EQ(server.RequestCount("/again/f" + std::to_string(i) + ".html"), 1) << i;
  }
  EXPECT_EQ(At("/again/f6.html")->GetState(), usUnknown);
  EXPECT_EQ(At("/again/f6.html")->GetNote(), "not analysed: URL bound reached");
  EXPECT_EQ(server.RequestCount("/again/f6.html"), 0);
}

// A fetch that brought nothing to analyse ends "ok", as before, and says why.
TEST_F(PipelineTest, FailedFetchesSayWhyNothingWasAnalysed) {
  const int closedPort = ClosedLoopbackPort();
  ASSERT_NE(closedPort, 0);
  const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort) + "/r.html";
  const std::string unresolved = "http://nonexistent.invalid/x.html";
  const std::string local = "file:///etc/hostname";
  server.Serve("/fail/index.html",
               "<html><body><iframe src=\"missing.html\"></iframe>"
               "<iframe src=\"gone.html\"></iframe><iframe src=\"empty.html\"></iframe>"
               "<iframe src=\"" + unresolved + "\"></iframe><iframe src=\"" + refused +
                   "\"></iframe><iframe src=\"" + local + "\"></iframe>"
               "<iframe src=\"silent.html\"></iframe><iframe src=\"slow.html\"></iframe>"
               "<iframe src=\"fine.html\"></iframe></body></html>");
  server.Serve("/fail/gone.html", TestHttpServer::Response{410, "Gone", {}, "<p>gone</p>"});
  server.Serve("/fail/empty.html", "");
  server.ServeHostile("/fail/silent.html", TestHttpServer::Hostile::kNoAnswer);
  server.ServeHostile("/fail/slow.html", TestHttpServer::Hostile::kSlowBody);
  server.Serve("/fail/fine.html", "<p>fine</p>");
  TAnalysisBounds bounds;
  bounds.scriptRunMilliseconds = 2000;
  bounds.urlMilliseconds = 10000;
  // Room for a loaded machine to get the answer's head, not its slow body (50 s).
  bounds.fetchMilliseconds = 4000;
  processor.SetBounds(bounds);
  EXPECT_FALSE(Run("/fail/index.html"));

  const struct {
    std::string url, note;
  } rows[] = {
      {server.Url("/fail/missing.html"), "HTTP 404"},
      {server.Url("/fail/gone.html"), "HTTP 410"},
      {server.Url("/fail/empty.html"), "empty page"},
      {unresolved, "not fetched: host not found"},
      {refused, "not fetched: connection refused"},
      {local, "not fetched: local file refused for a web page"},
      {server.Url("/fail/silent.html"), "not fetched: timed out"},
      {server.Url("/fail/slow.html"), "analysed in part: transfer cut at its time bound"},
      {server.Url("/fail/fine.html"), ""},
      {server.Url("/fail/index.html"), ""},
  };
  for (const auto& row : rows) {
    TUrlProcess* p = list.Find(row.url);
    ASSERT_NE(p, nullptr) << row.url;
    EXPECT_EQ(p->GetState(), usOk) << row.url;
    EXPECT_EQ(p->GetNote(), row.note) << row.url;
  }
  EXPECT_EQ(list.Find(server.Url("/fail/slow.html"))->GetContent().substr(0, 1), "x");
}

// A body longer than the client keeps is cut there, on the network and on disk, and
// the page's row says so: the redirect at its end is never seen. A body that fills the
// capacity exactly is whole.
TEST_F(PipelineTest, BodyCutAtTheClientsCapacitySaysSo) {
  const int capacity = GenericHTTPClient::kBodyCapacity;
  auto page = [](int size) {
    const std::string head = "<html><body><p>";
    const std::string tail = "</p><script>location.href = 'end.html';</script></body></html>";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kestrelia_body_cut_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const struct {
    const char* name;
    int size;
    bool onDisk;
    const char* note;
    bool redirectSeen;
  } rows[] = {
      {"half as long again, served", capacity * 3 / 2, false,
       "analysed in part: body cut at 100,000 bytes", false},
      // Only the last ">" is lost: the script is whole.
      {"one byte longer, served", capacity + 1, false,
       "analysed in part: body cut at 100,000 bytes", true},
      {"as long as the capacity, served", capacity, false, "", true},
      {"half as long again, on disk", capacity * 3 / 2, true,
       "analysed in part: body cut at 100,000 bytes", false},
      {"one byte longer, on disk", capacity + 1, true,
       "analysed in part: body cut at 100,000 bytes", true},
      {"as long as the capacity, on disk", capacity, true, "", true},
  };
  int row = 0;
  for (const auto& r : rows) {
    const std::string folder = "body" + std::to_string(row++);
    std::string url, end;
    if (r.onDisk) {
      std::filesystem::create_directories(dir / folder);
      std::ofstream(dir / folder / "page.html", std::ios::binary) << page(r.size);
      url = "file://" + (dir / folder / "page.html").string();
      end = "file://" + (dir / folder / "end.html").string();
    } else {
      server.Serve("/" + folder + "/page.html", page(r.size));
      url = server.Url("/" + folder + "/page.html");
      end = server.Url("/" + folder + "/end.html");
    }
    EXPECT_FALSE(processor.Process(url, false, nullptr, false)) << r.name;
    TUrlProcess* p = list.Find(url);
    ASSERT_NE(p, nullptr) << r.name;
    EXPECT_EQ(p->GetState(), usOk) << r.name;
    EXPECT_EQ(p->GetNote(), r.note) << r.name;
    EXPECT_EQ(p->GetContent().size(), size_t(std::min(r.size, capacity))) << r.name;
    EXPECT_EQ(list.Find(end) != nullptr, r.redirectSeen) << r.name;
  }
  std::filesystem::remove_all(dir);
}

// A compressed page is analysed as decoded, its cap counted on the decoded body; one
// whose body cannot be decoded, and one whose charset browsers read as nothing, say so.
TEST_F(PipelineTest, CompressedAndUnreadablePagesSayWhy) {
  auto gzipped = [](const std::string& body) {
    return TestHttpServer::Response{200, "OK", {{"Content-Encoding", "gzip"}}, GzipBytes(body)};
  };
  const std::string frame = "<iframe src=\"frame.html\"></iframe>";
  server.Serve("/enc/gz/page.html", gzipped("<html><body>" + frame + "</body></html>"));
  server.Serve("/enc/big/page.html", gzipped("<p>" + std::string(150000, 'x') + "</p>" + frame));
  server.Serve("/enc/bad/page.html",
               TestHttpServer::Response{200, "OK", {{"Content-Encoding", "gzip"}}, frame});
  server.Serve("/enc/kr/page.html", "<meta charset=\"iso-2022-kr\">" + frame);
  const struct {
    const char* folder;
    const char* note;
    bool frameSeen;
  } rows[] = {
      {"gz", "", true},
      {"big", "analysed in part: body cut at 100,000 bytes", false},
      {"bad", "not fetched: compressed body could not be decoded", false},
      {"kr",
       "not analysed: its charset is one that browsers read as nothing (ISO-2022-KR, HZ and "
       "the like)",
       false},
  };
  for (const auto& r : rows) {
    const std::string url = server.Url(std::string("/enc/") + r.folder + "/page.html");
    EXPECT_FALSE(processor.Process(url, false, nullptr, false)) << r.folder;
    TUrlProcess* p = list.Find(url);
    ASSERT_NE(p, nullptr) << r.folder;
    EXPECT_EQ(p->GetState(), usOk) << r.folder;
    EXPECT_EQ(p->GetNote(), r.note) << r.folder;
    EXPECT_EQ(list.Find(server.Url(std::string("/enc/") + r.folder + "/frame.html")) != nullptr,
              r.frameSeen)
        << r.folder;
  }
  EXPECT_EQ(list.Find(server.Url("/enc/big/page.html"))->GetContent().size(),
            size_t(GenericHTTPClient::kBodyCapacity));
}

// A pass whose output takes the page past its text bound ends the passes, and the row
// says so; what the text holds before the bound is still read, so the frame written
// ahead of the padding is followed, however the script wrote it.
TEST_F(PipelineTest, PageTextBoundSaysSoAndFramesBeforeItAreFollowed) {
  TAnalysisBounds bounds;
  bounds.maxPageText = 4000;
  bounds.scriptRunMilliseconds = 2000;
  bounds.urlMilliseconds = 10000;
  processor.SetBounds(bounds);
  const std::string padding = " + new Array(20000).join('x')";
  const struct {
    const char* name;
    std::string script;
    const char* note;
  } rows[] = {
      {"a write statement", "document.write('<iframe src=\"frame.html\"></iframe>'" + padding + ");",
       "analysed in part: page text bound reached"},
      {"a write inside a function",
       "function w(s) {\n  document.write(s);\n}\nw('<iframe src=\"frame.html\"></iframe>'" +
           padding + ");",
       "analysed in part: page text bound reached"},
      {"evaluated code that writes",
       "eval(\"document.write('<iframe src=\\\"frame.html\\\"></iframe>');\" + '//'" + padding +
           ");",
       "analysed in part: page text bound reached"},
      {"within the bound", "document.write('<iframe src=\"frame.html\"></iframe>');", ""},
  };
  int row = 0;
  for (const auto& r : rows) {
    const std::string folder = "/text" + std::to_string(row++) + "/";
    server.Serve(folder + "index.html",
                 "<html><body><script>\n" + r.script + "\n</script></body></html>");
    server.Serve(folder + "frame.html", "<html><body>frame</body></html>");
    EXPECT_FALSE(Run(folder + "index.html")) << r.name;
    EXPECT_EQ(At(folder + "index.html")->GetNote(), r.note) << r.name;
    EXPECT_LE(At(folder + "index.html")->GetDecoded().size(), 4000u) << r.name;
    TUrlProcess* frame = At(folder + "frame.html");
    ASSERT_NE(frame, nullptr) << r.name;
    EXPECT_EQ(frame->GetParent(), At(folder + "index.html")) << r.name;
    EXPECT_EQ(frame->GetState(), usOk) << r.name;
    EXPECT_EQ(frame->GetNote(), "") << r.name;
  }
}

// Code refused past the compile bound never ran, and the page's row says so; the
// script goes on after the refusal and its redirect is followed.
TEST_F(PipelineTest, CodePastTheCompileBoundSaysItWasNotRun) {
  TBuiltinBounds small;
  small.maxCompiledCode = 1000;
  SetBuiltinBounds(small);
  const std::string big = "'var a = 1;' + new Array(2000).join(' ')";
  const struct {
    const char* name;
    std::string call;
    const char* note;
  } rows[] = {
      {"eval", "eval(" + big + ")", "code past the compile bound not run"},
      {"the Function constructor", "Function(" + big + ")", "code past the compile bound not run"},
      {"window.eval on another object", "window.eval.call(document, " + big + ")",
       "code past the compile bound not run"},
      {"app.eval", "app.eval(" + big + ")", "code past the compile bound not run"},
      {"execScript", "execScript(" + big + ")", "code past the compile bound not run"},
      {"within the bound", "eval('var a = 1;')", ""},
  };
  int row = 0;
  for (const auto& r : rows) {
    const std::string folder = "/compile" + std::to_string(row++) + "/";
    server.Serve(folder + "index.html", "<html><body><script>\ntry { " + r.call +
                                            "; } catch (e) {}\nlocation.href = 'next.html';\n"
                                            "</script></body></html>");
    EXPECT_FALSE(Run(folder + "index.html")) << r.name;
    EXPECT_EQ(At(folder + "index.html")->GetNote(), r.note) << r.name;
    EXPECT_NE(At(folder + "next.html"), nullptr) << r.name;
  }
  SetBuiltinBounds(TBuiltinBounds{});
}

// A script ended by its time bound or its memory budget leaves the rest of the page's
// code unrun, and the row says so, once however many runs the bound ended.
TEST_F(PipelineTest, ScriptEndedByARunBoundSaysSoOnItsRow) {
  // The memory bomb's run gets a time bound it cannot reach first: under a sanitizer
  // its budget holds only through the resident size, read between interrupt checks,
  // and a busy machine must not make the time bound end it before that.
  constexpr int kShortRun = 1000, kLongRun = 30000;
  const struct {
    const char* name;
    const char* script;
    int runMilliseconds;
    const char* note;
  } rows[] = {
      {"an endless loop", "while (true) {}", kShortRun,
       "analysed in part: script time bound reached"},
      {"an endless loop run twice", "document.write('<b>x</b>'); while (true) {}", kShortRun,
       "analysed in part: script time bound reached"},
      {"a memory bomb", "var a = []; for (;;) a.push(new Float64Array(1 << 20).fill(1.5));",
       kLongRun, "analysed in part: memory budget reached"},
      {"within both", "var a = 1;", kShortRun, ""},
  };
  int row = 0;
  for (const auto& r : rows) {
    TAnalysisBounds bounds;
    bounds.scriptRunMilliseconds = r.runMilliseconds;
    bounds.scriptRunMemory = size_t(32) << 20;
    bounds.urlMilliseconds = 3 * kLongRun;
    processor.SetBounds(bounds);
    const std::string folder = "/runbound" + std::to_string(row++) + "/";
    server.Serve(folder + "index.html",
                 std::string("<html><body><script>") + r.script + "</script></body></html>");
    EXPECT_FALSE(Run(folder + "index.html")) << r.name;
    EXPECT_EQ(At(folder + "index.html")->GetNote(), r.note) << r.name;
  }
}

// The location converts to its URL: assigning it to itself, as frame-busting lines do,
// asks for the page itself again, which the run already holds, and adds no row.
TEST_F(PipelineTest, LocationAssignedToItselfAddsNoRow) {
  server.Serve("/self/index.html",
               "<html><body><script>\nif (top != self) top.location = self.location;\n"
               "top.location = self.location;\nlocation = location;\n"
               "location.href = document.location + '';\nlocation.href = 'next.html';\n"
               "</script></body></html>");
  server.Serve("/self/next.html", "<html><body>next</body></html>");
  EXPECT_FALSE(Run("/self/index.html"));
  const std::vector<std::string> expected = {
      "add self/index.html unknown html",
      "start self/index.html working",
      "add self/next.html unknown html from self/index.html",
      "start self/next.html working",
  };
  EXPECT_EQ(recorder.events, expected);
}

// A page whose own time ran out says so: the steps past that point never ran.
TEST_F(PipelineTest, PageCutByItsTimeBoundSaysSo) {
  server.Serve("/slow/index.html",
               "<html><body><script>var t = Date.now(); while (Date.now() - t < 40) {}"
               "document.write('<p>' + Math.random() + '</p>');</script></body></html>");
  TAnalysisBounds bounds;
  bounds.urlMilliseconds = 200;
  processor.SetBounds(bounds);
  EXPECT_FALSE(Run("/slow/index.html"));
  EXPECT_EQ(At("/slow/index.html")->GetState(), usOk);
  EXPECT_EQ(At("/slow/index.html")->GetNote(), "analysis time bound reached");
}

// Runs a whole analysis on a thread of its own, whose engine runtime then has the
// small heap of that engine: what a long or hostile run does to the heap shows at once.
bool RunWithEngineHeap(TUrlProcessList* list, Recorder* recorder, const std::string& url,
                       unsigned int engineBytes) {
  bool found = false;
  std::thread([&] {
    TExtJSEngine small(engineBytes);
    RecordingProcessor processor(list, &small, recorder);
    processor.SetContinueOnMalice(true);
    TAnalysisBounds bounds;
    bounds.scriptRunMilliseconds = 2000;
    processor.SetBounds(bounds);
    found = processor.Process(url, false, nullptr, false);
  }).join();
  return found;
}

TEST_F(PipelineTest, EveryPageOfALongRunRunsItsScripts) {
  // Far more pages than the small heap holds contexts at once: each finished page
  // must give its context back.
  const int frames = 120;
  std::string index = "<html><body>";
  for (int n = 1; n <= frames; ++n) {
    const std::string name = std::to_string(n);
    index += "<iframe src=\"f" + name + ".html\"></iframe>";
    server.Serve("/many/f" + name + ".html",
                 "<html><body><script>var n=" + name +
                     ";document.write(\"<iframe src=\\\"m\"+n+\".ht\"+\"ml\\\"></iframe>\")"
                     "</script></body></html>");
    server.Serve("/many/m" + name + ".html", "<html><body>marker</body></html>");
  }
  server.Serve("/many/index.html", index + "</body></html>");
  RunWithEngineHeap(&list, &recorder, server.Url("/many/index.html"), 2u << 20);
  int markers = 0;
  for (int n = 1; n <= frames; ++n) {
    TUrlProcess* m = At("/many/m" + std::to_string(n) + ".html");
    if (m && m->GetContent() == "<html><body>marker</body></html>") ++markers;
  }
  EXPECT_EQ(markers, frames);
}

TEST_F(PipelineTest, PageThatFillsTheEngineHeapDoesNotBlindThePagesItLeadsTo) {
  RunWithEngineHeap(&list, &recorder, server.Url("/fill/index.html"), 4u << 20);
  ASSERT_NE(At("/fill/landing.html"), nullptr);
  EXPECT_EQ(At("/fill/landing.html")->GetShellcode(), "http://127.0.0.1/payload.exe");
  const std::string found = "malice fill/landing.html working hidden http://127.0.0.1/payload.exe";
  EXPECT_NE(std::find(recorder.events.begin(), recorder.events.end(), found),
            recorder.events.end());
}

std::string LocalPage() {
  std::string page = ReadFile(kFixtures + "/local/names-local-script.html");
  std::string dir = kFixtures + "/local";
  page.replace(page.find("/LOCALDIR"), 9, dir);
  return page;
}

TEST_F(PipelineTest, HttpPageNeverMakesTheAnalyserReadALocalFile) {
  const std::string secret = kFixtures + "/local/secret.js";
  server.Serve("/local.html", LocalPage() + "<script src=\"FILE://localhost" + secret +
                                  "\"></script><iframe src=\"file:" + secret + "\"></iframe>");
  EXPECT_FALSE(Run("/local.html"));
  for (const std::string& url :
       {"file://" + secret, "FILE://localhost" + secret, "file:" + secret}) {
    TUrlProcess* script = list.Find(url);
    ASSERT_NE(script, nullptr) << url;
    EXPECT_EQ(script->GetContent(), "") << url;
    EXPECT_EQ(script->GetState(), usOk) << url;
  }
  EXPECT_EQ(At("/local.html")->GetDecoded().find("local file contents"), std::string::npos);
}

TEST_F(PipelineTest, LocalPageMayReadItsLocalScripts) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "kestrelia_local_page";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "page.html") << LocalPage();
  const std::string url = "file://" + (dir / "page.html").string();
  EXPECT_FALSE(processor.Process(url, false, nullptr, false));
  TUrlProcess* script = list.Find("file://" + kFixtures + "/local/secret.js");
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(script->GetContent(), ReadFile(kFixtures + "/local/secret.js"));
  EXPECT_NE(list.Find(url)->GetDecoded().find("local file contents"), std::string::npos);
  std::filesystem::remove_all(dir);
}

// A single call that would grow the process past the run's memory budget fails as the
// engine's out of memory and ends the script there; what the page did before it is
// analysed as usual (the frame it wrote is followed), and nothing after it runs (the
// write statement run on its own for the analysis has no name for the later frame).
// Each call crosses the budget on its own: garbage that an earlier pass left is
// collected when an allocation fails, and would make room for a call that grows the
// process by less.
TEST_F(PipelineTest, SingleCallPastTheMemoryBudgetEndsTheScriptAndTheAnalysisGoesOn) {
  const char* const calls[] = {
      "new Uint8Array(2**33 - 8).copyWithin(0, 1)",
      "eval('0+'.repeat(1.5e6) + '0')",
      "'\\u00df'.repeat(2e7).toUpperCase()",
      "parseFloat('1' + '0'.repeat(2e7))",
  };
  TAnalysisBounds bounds;
  bounds.scriptRunMemory = size_t(48) << 20;
  bounds.scriptRunMilliseconds = 60000;
  bounds.urlMilliseconds = 120000;
  processor.SetBounds(bounds);
  server.Serve("/before.html", "<html><body>before</body></html>");
  for (const char* call : calls) {
    SCOPED_TRACE(call);
    list.Clear();
    server.Serve("/bomb.html", std::string("<html><body><script>") +
                                   "document.write('<iframe src=\"before.html\"></iframe>');" +
                                   call + ";var next = 'after.html';" +
                                   "document.write('<iframe src=\"' + next + '\"></iframe>');" +
                                   "</script></body></html>");
    EXPECT_FALSE(Run("/bomb.html"));
    ASSERT_NE(At("/before.html"), nullptr);
    EXPECT_EQ(At("/before.html")->GetState(), usOk);
    EXPECT_EQ(At("/before.html")->GetContent(), "<html><body>before</body></html>");
    EXPECT_EQ(At("/after.html"), nullptr);
  }
}

TEST_F(PipelineTest, StopEndsARunningScriptAndAHangingFetch) {
  TAnalysisBounds bounds;
  bounds.scriptRunMilliseconds = 60000;
  bounds.urlMilliseconds = 120000;
  bounds.fetchMilliseconds = 120000;
  processor.SetBounds(bounds);
  server.ServeHostile("/hang.js", TestHttpServer::Hostile::kNoAnswer);
  server.Serve("/stop.html",
               "<html><body><script src=\"hang.js\"></script><script>while (true) {}</script>"
               "<iframe src=\"after.html\"></iframe></body></html>");
  std::thread stopper([this] {
    // Stop once the script's transfer is under way (the server never answers it).
    while (server.RequestCount("/hang.js") == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    processor.RequestStop();
  });
  EXPECT_FALSE(Run("/stop.html"));
  stopper.join();
  // Nothing is announced after the stop: the page's frame is never reached.
  EXPECT_EQ(At("/after.html"), nullptr);
  const std::vector<std::string> expected = {
      "add stop.html unknown html", "start stop.html working",
      "add hang.js unknown script from stop.html", "start hang.js working"};
  EXPECT_EQ(recorder.events, expected);
}

TEST_F(PipelineTest, StopDuringAnEndlessScript) {
  TAnalysisBounds bounds;
  bounds.scriptRunMilliseconds = 60000;
  bounds.urlMilliseconds = 120000;
  processor.SetBounds(bounds);
  server.Serve("/endless-then-frame.html",
               "<html><body><script>document.write('<iframe src=\"after.html\"></iframe>');"
               "var n = 0; while (true) { n++; }</script></body></html>");
  std::thread stopper([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    processor.RequestStop();
  });
  EXPECT_FALSE(Run("/endless-then-frame.html"));
  stopper.join();
  // Stop ends the script, not its time budget of a minute: after the budget the frame
  // it wrote would be followed. What the script wrote before the Stop is not followed:
  // nothing is announced after it.
  EXPECT_EQ(At("/endless-then-frame.html")->GetState(), usOk);
  EXPECT_EQ(At("/after.html"), nullptr);
  const std::vector<std::string> expected = {"add endless-then-frame.html unknown html",
                                             "start endless-then-frame.html working"};
  EXPECT_EQ(recorder.events, expected);
}

}  // namespace

namespace {

// Small hostile pages whose cost lands outside a plain script run: in page code that
// element registration enters, in text steps that grew with the square of the text
// (or of the nesting depth), in a native searching long, in the engine's own search of a
// long pattern in a long text, in the rule scan of a long text.
struct THostilePage {
  const char* path;
  size_t maxPageText;   // small, for the bounds case
  bool stopWithinScan;  // Stop may land in the rule scan of the whole text
  bool endsAlone;       // ends within a second by the default text bound: Stop may come
                        // after it
};

// The rule scan of the body tags is bounded by the scanner itself; here its text is
// kept small.
const THostilePage kHostilePages[] = {
    {"/hostile/setter-on-registration.html", 256u << 10, false, false},
    {"/hostile/body-tags-scan.html", 16u << 10, true, false},
    {"/hostile/eval-lines.html", 256u << 10, false, false},
    {"/hostile/written-scripts.html", 256u << 10, false, false},
    {"/hostile/repetitive-write.html", 256u << 10, false, true},
    {"/hostile/repetitive-timer.html", 256u << 10, false, true},
    {"/hostile/nested-elements.html", 256u << 10, false, false},
    {"/hostile/long-pattern-search.html", 256u << 10, false, false},
    {"/hostile/write-forever.html", 256u << 10, false, false},
};

using Clock = std::chrono::steady_clock;

TEST_F(PipelineTest, HostilePagesEndWithinSmallBounds) {
  for (const THostilePage& page : kHostilePages) {
    SCOPED_TRACE(page.path);
    list.Clear();
    TAnalysisBounds bounds;
    bounds.scriptRunMilliseconds = 200;
    bounds.urlMilliseconds = 1000;
    bounds.maxPageText = page.maxPageText;
    processor.SetBounds(bounds);
    auto start = Clock::now();
    EXPECT_FALSE(Run(page.path));
    // The bounds are what ends these pages, which would otherwise run for minutes: the
    // guard is ten times the URL's bound, far from the page's own time also on a
    // loaded machine.
    EXPECT_LT(Clock::now() - start,
              TimeGuard(std::chrono::milliseconds(10 * bounds.urlMilliseconds)));
    ASSERT_NE(At(page.path), nullptr);
    EXPECT_EQ(At(page.path)->GetState(), usOk);
  }
}

// Stop comes while each page is still at work, its own bounds far off (a minute for a
// script run, two for the URL), and must end the analysis well inside them: within a
// quarter of the URL's bound, which the page alone would run to. Stop's answer takes a
// fraction of a second on a quiet machine, so the guard holds also on a loaded one and
// under a sanitizer; a Stop that is not answered meets it.
TEST_F(PipelineTest, StopDuringHostilePagesIsAnsweredPromptly) {
  for (const THostilePage& page : kHostilePages) {
    if (page.stopWithinScan) continue;
    SCOPED_TRACE(page.path);
    // A stopped processor stays stopped: one per page.
    RecordingList pageList(&recorder);
    TExtJSEngine pageEngine(kEngineMaxBytes);
    RecordingProcessor pageProcessor(&pageList, &pageEngine, &recorder);
    TAnalysisBounds bounds;
    bounds.scriptRunMilliseconds = 60000;
    bounds.urlMilliseconds = 120000;
    pageProcessor.SetBounds(bounds);
    std::atomic<bool> done{false};
    bool stoppedAtWork = false;
    Clock::time_point stoppedAt{};
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      stoppedAt = Clock::now();
      stoppedAtWork = !done;
      pageProcessor.RequestStop();
    });
    pageProcessor.Process(server.Url(page.path), false, nullptr, false);
    const auto returned = Clock::now();
    done = true;
    stopper.join();
    if (!page.endsAlone) {
      EXPECT_TRUE(stoppedAtWork) << "the page ended before Stop came";
    }
    if (stoppedAtWork) {
      EXPECT_LT(returned - stoppedAt, std::chrono::milliseconds(bounds.urlMilliseconds / 4));
    }
    ASSERT_NE(pageList.Find(server.Url(page.path)), nullptr);
    EXPECT_EQ(pageList.Find(server.Url(page.path))->GetState(), usOk);
  }
}

TEST_F(PipelineTest, RegistrationEndedByItsBoundFailsAndTheAnalysisGoesOn) {
  TAnalysisBounds bounds;
  // Each registration costs the whole budget; the page's own script must still finish
  // inside one on a loaded machine under a sanitizer.
  bounds.scriptRunMilliseconds = 1000;
  processor.SetBounds(bounds);
  server.Serve("/child.html", "<html><body>child</body></html>");
  // The second pass registers d1 through the page's setter, which never returns;
  // the same pass then writes the frame.
  server.Serve("/setter.html",
               "<div id=\"d1\">x</div><script>if (typeof k == 'undefined') k = 0; k++;"
               "var f = k > 1 ? '<iframe src=\"child.html\"></iframe>' : '';"
               "Object.defineProperty(Object.prototype, 'value', {set: function(v) { for (;;) {} },"
               " configurable: true}); document.write('<p>' + 'more</p>');\n"
               "document.write(f);</script>");
  EXPECT_FALSE(Run("/setter.html"));
  ASSERT_NE(At("/child.html"), nullptr);
  EXPECT_EQ(At("/child.html")->GetState(), usOk);
}

}  // namespace

namespace {

// The compile of 20 MB of generated code, which would take about eight seconds inside
// one engine call, is refused at once with the program's own bounds, and the page sees
// the refusal (refused-EvalError.html); the frame written before it is followed. The
// run's time budget is far off, so that a compile let through would end and write
// compiled.html.
TEST_F(PipelineTest, LongCompileIsRefusedAndTheFrameBeforeItFollowed) {
  TAnalysisBounds bounds;
  bounds.scriptRunMilliseconds = 60000;
  bounds.urlMilliseconds = 120000;
  processor.SetBounds(bounds);
  EXPECT_FALSE(Run("/hostile/compile-after-frame.html"));
  ASSERT_NE(At("/hostile/written-frame.html"), nullptr);
  EXPECT_EQ(At("/hostile/written-frame.html")->GetState(), usOk);
  EXPECT_EQ(ParentOf("/hostile/written-frame.html"), "hostile/compile-after-frame.html");
  EXPECT_EQ(ParentOf("/hostile/refused-EvalError.html"), "hostile/compile-after-frame.html");
  EXPECT_EQ(At("/hostile/compiled.html"), nullptr);
}

// A page that writes a frame, then makes one engine call past its bound: the call
// fails as a script error, as a run past its time budget does, and the frame written
// before it is followed.
TEST_F(PipelineTest, CallPastItsBoundKeepsWhatThePageDidBefore) {
  TBuiltinBounds small;
  small.maxCompiledCode = small.maxRegExpPattern = small.maxBuiltinText = small.maxJsonText =
      small.maxTypedArraySort = 1000;
  SetBuiltinBounds(small);
  const char* const calls[] = {
      "eval('0+'.repeat(600) + '0')",
      "Function('a,'.repeat(600) + 'a', '')",
      "(function*() {}).constructor('x;'.repeat(600))",
      "/a/.compile('(' + 'ab|'.repeat(400) + 'c)*d')",
      "new Float64Array(2000).sort()",
      "parseFloat('1' + '0'.repeat(2000))",
      "'\\u1e9b\\u0323'.repeat(1000).normalize('NFKD')",
      "'\\u00df'.repeat(2000).toUpperCase()",
      "'a'.repeat(2000).localeCompare('b')",
      "JSON.parse('['.repeat(1000) + ']'.repeat(1000))",
      "Date.parse('Jan 1 2000 ' + '0'.repeat(2000))",
  };
  server.Serve("/bounded/child.html", "<html><body>child</body></html>");
  for (const char* call : calls) {
    SCOPED_TRACE(call);
    list.Clear();
    server.Serve("/bounded/page.html",
                 std::string("<html><body><script>"
                             "document.write('<iframe src=\"child.html\"></iframe>');"
                             "var r = ") +
                     call +
                     "; document.write('<iframe src=\"after.html\"></iframe>');"
                     "</script></body></html>");
    EXPECT_FALSE(Run("/bounded/page.html"));
    ASSERT_NE(At("/bounded/child.html"), nullptr);
    EXPECT_EQ(At("/bounded/child.html")->GetState(), usOk);
    EXPECT_EQ(At("/bounded/page.html")->GetState(), usOk);
  }
  SetBuiltinBounds(TBuiltinBounds{});
}

}  // namespace

namespace {

// "%s" in text, every one, replaced by with.
std::string Filled(std::string text, const std::string& with) {
  for (size_t at; (at = text.find("%s")) != std::string::npos;) text.replace(at, 2, with);
  return text;
}

}  // namespace

// A tag's attributes as a browser's tokenizer gives them: references decoded, a NUL
// no separator, "/" a separator, URLs cleaned as the URL standard cleans them. Each page
// leads on to its target (a page its code opens, a frame, a script) or does not.
TEST_F(PipelineTest, AttributesAreReadAsABrowserReadsThem) {
  using namespace std::string_literals;  // the NUL bytes inside the pages count
  const struct {
    std::string page;
    bool leadsOn;
  } cases[] = {
      {"<img src=x onerror=\"window.open(&quot;%s&quot;)\">", true},
      {"<img src=x onerror='window.open(\"&#x2F;attr&#050;&sol;target&period;html\")'>", true},
      {"<iframe src=\"&#47;%s\"></iframe>", true},  // the target's own "/" stays: "//" is no path
      {"<script/src=%s></script>", true},
      {"<iframe src=\"\n  %s\t \"></iframe>", true},
      {"<a\0title='><script>window.open(\"%s\")</script>'>"s, true},
      {"<script\0>window.open(\"%s\")</script>"s, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string dir = "/attr" + std::to_string(++n) + "/";
    const bool script = c.page.find("<script/src") != std::string::npos;
    const std::string target = dir + (script ? "t.js" : "target.html");
    std::string link = target;
    if (c.page.find("&#47;%s") != std::string::npos) link = target.substr(1);
    if (c.page.find("\n  %s") != std::string::npos) link.insert(3, "\t");
    server.Serve(dir + "index.html", "<html><body>" + Filled(c.page, link) + "</body></html>");
    server.Serve(target, script ? "window.open('landed.html')" : "<html>landed</html>");
    server.Serve(dir + "landed.html", "<html>landed</html>");
    Run(dir + "index.html");
    const bool ledOn = script ? At(dir + "landed.html") != nullptr : At(target) != nullptr;
    EXPECT_EQ(ledOn, c.leadsOn) << c.page;
    if (c.leadsOn && !script && c.page.find("iframe") != std::string::npos)
      EXPECT_EQ(server.RequestCount(target), 1) << c.page;
  }
}

// A javascript: or data: URL in a frame's or script's src names no place to fetch: it is
// listed, unfetched, and its row says why.
TEST_F(PipelineTest, JavascriptAndDataUrlsAreListedUnfetched) {
  server.Serve("/schemes/index.html",
               "<html><body><iframe src=\" JavaScript:window.open('x.html')\"></iframe>"
               "<script src=\"data:text/javascript,window.open('y.html')\"></script>"
               "<iframe src=\"da\nta:text/html,<p>\"></iframe></body></html>");
  Run("/schemes/index.html");
  const struct {
    const char* url;
    const char* note;
  } rows[] = {
      {"JavaScript:window.open('x.html')", "not fetched: javascript: URL"},
      {"data:text/javascript,window.open('y.html')", "not fetched: data: URL"},
      {"data:text/html,<p>", "not fetched: data: URL"},
  };
  for (const auto& row : rows) {
    TUrlProcess* p = list.Find(row.url);
    ASSERT_NE(p, nullptr) << row.url;
    EXPECT_EQ(p->GetNote(), row.note);
    EXPECT_EQ(p->GetState(), usUnknown);
    EXPECT_EQ(p->GetContent(), "");
    ASSERT_NE(p->GetParent(), nullptr);
    EXPECT_EQ(recorder.Name(p->GetParent()->GetUrl()), "schemes/index.html");
  }
  for (const char* path : {"/schemes/x.html", "/schemes/y.html"}) EXPECT_EQ(At(path), nullptr);
  EXPECT_EQ(server.RequestCount("/schemes/JavaScript:window.open('x.html')"), 0);
}

// What a page's scripts write is read afresh, whatever the page's own text ends in; and
// a written script is new unless the page holds it as markup.
TEST_F(PipelineTest, WrittenTextIsReadFromTheDataState) {
  const std::string write =
      "<script>document.write('<script>window.open(\"%s\");<\\/script>');</script>";
  const struct {
    std::string page;
    bool leadsOn;
  } cases[] = {
      {write + "<!--", true},
      {write + "<textarea>", true},
      {write + "<plaintext>", true},
      {write + "<a b='", true},
      {write + "<script>var s = 1;", true},
      {write + "<svg><style>", true},
      {"<!-- <script>window.open(\"%s\")</script> -->" + write, true},
      {"<textarea><script>window.open(\"%s\")</script></textarea>" + write, true},
      // what the scripts write is one text: a comment it opens holds what follows
      {"<script>document.write('<!--');</script>" + write, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string dir = "/fresh" + std::to_string(++n) + "/";
    server.Serve(dir + "index.html", "<html><body>" + Filled(c.page, dir + "target.html"));
    server.Serve(dir + "target.html", "<html>landed</html>");
    Run(dir + "index.html");
    EXPECT_EQ(At(dir + "target.html") != nullptr, c.leadsOn) << c.page;
  }
}
