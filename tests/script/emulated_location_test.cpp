/*
 * Checks the emulated location and history objects: what reading and assigning their members
 * stores, which calls reach the call log, and which assignments become new URLs. A table of
 * ScriptCase rows runs through CheckScriptCase. The standalone tests compare every way of
 * assigning the location against a plain href assignment, try to remove href before navigating,
 * and trace how script URLs are trimmed. They also show how a stopped context or missing hooks
 * change the outcome. Stored values live in their context, so each check uses a fresh context from
 * the engine.
 */
#include "emulated_location.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script_case_util.h"

namespace {

const std::string kHost = kLocationDefaultHost;
const std::string kHref = "http://" + kHost;

// Plain fixture whose inherited engine and ctx the single tests below use directly.
class LocationTest : public ScriptContextTest {};

class LocationCaseTest : public ScriptCaseTest {};

// Each row is run and checked by CheckScriptCase using the fixture's engine.
TEST_P(LocationCaseTest, RecordsAndReadsBack) { CheckScriptCase(engine, GetParam()); }

// Fields in order: name, script, expected call log, expected new URLs, a field empty in every row,
// an expression evaluated afterwards, and its expected text; one row adds false. In
// ValuesConvertAsForHref, 42 and null report "42" and "null", undefined logs and reports nothing,
// and the object reports "o.html" but is stored itself, so typeof href is "object". Reading hash
// gives host, and an href assignment leaves host unchanged. assign() with no argument makes href
// read the default again.
INSTANTIATE_TEST_SUITE_P(
    Location, LocationCaseTest,
    ::testing::Values(
        ScriptCase{"DefaultHost", "", "", {}, "", "location.host", kHost},
        ScriptCase{"HashAnswersHost", "", "", {}, "", "location.hash", kLocationDefaultHost},
        ScriptCase{"DefaultHref", "", "", {}, "", "location.href", kHref},
        ScriptCase{"UnstoredRowsAreUndefined",
                   "",
                   "",
                   {},
                   "",
                   "[typeof location.hostname, typeof location.pathname, typeof location.port,"
                   " typeof location.protocol, typeof location.search].join()",
                   "undefined,undefined,undefined,undefined,undefined"},
        ScriptCase{"HrefAssignmentNavigates",
                   "location.href = 'http://evil.example/a.exe';",
                   " location.href",
                   {"http://evil.example/a.exe"},
                   "",
                   "location.href + ' ' + location.host",
                   ("http://evil.example/a.exe " + kHost)},
        ScriptCase{"HostAssignmentIsNoUrl",
                   "location.host = 'h.example';",
                   " location.host",
                   {},
                   "",
                   "location.host + ' ' + location.hash",
                   "h.example h.example"},
        ScriptCase{"ReadOnlyRowsIgnoreAssignment",
                   "location.hash = 'x'; location.pathname = '/p'; location.port = 8;"
                   "location.search = '?q'; location.protocol = 'ftp:'; location.hostname = 'n';",
                   "",
                   {},
                   "",
                   "location.hash + typeof location.pathname + typeof location.port + "
                   "typeof location.search + typeof location.protocol + typeof location.hostname",
                   (kHost + "undefinedundefinedundefinedundefinedundefined")},
        ScriptCase{"ReadOnlyRowsIgnoreAssignmentInStrictCode",
                   "'use strict'; location.hash = 'x';",
                   "",
                   {},
                   "",
                   "location.hash",
                   kLocationDefaultHost},
        // Assigning the location itself navigates, as in a browser; location stays the
        // one location object.
        ScriptCase{"AssigningLocationNavigates",
                   "location = 'http://a.example/';",
                   " location.href",
                   {"http://a.example/"},
                   "",
                   "location.href + ' ' + (location === window.location) + ' ' + typeof location",
                   "http://a.example/ true object"},
        ScriptCase{"EveryPathToTheLocationNavigates",
                   "window.location = 'w.html'; document.location = 'd.html';"
                   "self.location = 's.html'; parent.location = 'p.html'; top.location = 't.html';",
                   " location.href location.href location.href location.href location.href",
                   {"w.html", "d.html", "s.html", "p.html", "t.html"},
                   "",
                   "location.href + ' ' + (document.location === location)",
                   "t.html true"},
        ScriptCase{"TopLevelVarAssignsTheWindowsLocation",
                   "var location = 'v.html';",
                   " location.href",
                   {"v.html"},
                   "",
                   "typeof location + ' ' + location.href",
                   "object v.html"},
        ScriptCase{"AssignmentInsideAFunctionNavigates",
                   "(function () { 'use strict'; window.location = 'f.html'; })();",
                   " location.href",
                   {"f.html"},
                   "",
                   "location.href",
                   "f.html"},
        ScriptCase{"ValuesConvertAsForHref",
                   "location = 42; location = null; location = undefined;"
                   "location = {toString: function () { return 'o.html'; }};",
                   " location.href location.href location.href",
                   {"42", "null", "o.html"},
                   "",
                   "typeof location.href",
                   "object"},
        // The location converts to its URL, as a browser's does: assigned to itself it
        // asks for its own URL again (a reload), and href keeps the text.
        ScriptCase{"LocationAssignedToItself",
                   "location = location;",
                   " location.href",
                   {kHref},
                   "",
                   "typeof location.href + ' ' + location.href",
                   "string " + kHref},
        ScriptCase{"FrameBustingLineAsksForTheSameUrl",
                   "location.href = 'http://a.example/p.html';"
                   "top.location = self.location; window.location.href = document.location;",
                   " location.href location.href location.href",
                   {"http://a.example/p.html", "http://a.example/p.html", "http://a.example/p.html"},
                   "",
                   "typeof location.href + ' ' + location.href",
                   "string http://a.example/p.html"},
        // An accessor like a browser's: the page can neither delete nor replace it.
        ScriptCase{"WindowLocationIsAPermanentAccessor",
                   "var d = Object.getOwnPropertyDescriptor(window, 'location');"
                   "var e = Object.getOwnPropertyDescriptor(document, 'location');"
                   "var r = [typeof d.get, typeof d.set, d.enumerable, d.configurable, 'value' in d,"
                   "         typeof e.get, typeof e.set, e.configurable, delete window.location,"
                   "         delete document.location];",
                   "",
                   {},
                   "",
                   "r.join() + ' ' + typeof location + ' ' + typeof document.location",
                   "function,function,true,false,false,function,function,false,false,false"
                   " object object"},
        ScriptCase{"TopLevelFunctionCannotReplaceTheLocation",
                   "function location() {}",
                   "",
                   {},
                   "",
                   "typeof location",
                   "object",
                   false},
        ScriptCase{"AssignLogsThenNavigates",
                   "location.assign('http://a.example/');",
                   " location.assign location.href",
                   {"http://a.example/"},
                   "",
                   "location.href",
                   "http://a.example/"},
        ScriptCase{"ReplaceKeepsItsCallName",
                   "var r = location.replace('http://b.example/');",
                   " location.repalce location.href",
                   {"http://b.example/"},
                   "",
                   "typeof r",
                   "undefined"},
        ScriptCase{"AssignWithoutArgumentStoresUndefined",
                   "location.href = 'http://a.example/'; location.assign();",
                   " location.href location.assign",
                   {"http://a.example/"},
                   "",
                   "location.href",
                   kHref},
        ScriptCase{"NullHrefIsReportedAsText",
                   "location.href = null;",
                   " location.href",
                   {"null"},
                   "",
                   "location.href",
                   kHref},
        ScriptCase{"UnconvertibleValueIsStoredSilently",
                   "var bad = {toString: function() { throw 1; }}; location.href = bad;",
                   "",
                   {},
                   "",
                   "location.href === bad",
                   "true"},
        ScriptCase{"NumberHostIsKept",
                   "location.host = 5;",
                   " location.host",
                   {},
                   "",
                   "typeof location.host",
                   "number"},
        ScriptCase{"ReloadLogsOnly",
                   "var r = location.reload(true);",
                   " location.reload",
                   {},
                   "",
                   "typeof r",
                   "undefined"},
        ScriptCase{"AssignOnAnotherObjectSetsItsHref",
                   "var o = {}; location.assign.call(o, 'http://c.example/');",
                   " location.assign",
                   {},
                   "",
                   "o.href",
                   "http://c.example/"},
        // Every conversion of the location gives its URL, as in a browser.
        ScriptCase{"ConvertsToItsHref",
                   "location.href = 'http://a.example/';",
                   " location.href",
                   {"http://a.example/"},
                   "",
                   "[String(location), location + '', `${location}`, location.toString(),"
                   " location.valueOf() === location, location == 'http://a.example/',"
                   " '' + history].join(' ')",
                   "http://a.example/ http://a.example/ http://a.example/ http://a.example/ true"
                   " true [object Object]"},
        ScriptCase{"ConvertsToTheDefaultHrefBeforeAnyIsStored",
                   "",
                   "",
                   {},
                   "",
                   "String(location)",
                   kHref},
        // Own members that a page can neither replace nor remove, as in a browser.
        ScriptCase{"ConversionsAreFixedOwnMembers",
                   "location.toString = function () { return 'x.html'; };"
                   "location.valueOf = function () { return 'y.html'; };"
                   "delete location.toString; delete location.valueOf;"
                   "Object.prototype.toString = function () { return 'z.html'; };",
                   "",
                   {},
                   "",
                   "[JSON.stringify(['toString', 'valueOf'].map(function (n) {"
                   "   var d = Object.getOwnPropertyDescriptor(location, n);"
                   "   return [d.writable, d.enumerable, d.configurable]; })),"
                   " location + ''].join(' ')",
                   "[[false,true,false],[false,false,false]] " + kHref},
        ScriptCase{"ToStringOfAnotherObjectThrows",
                   "var r; try { location.toString.call({}); } catch (e) { r = e.message; }",
                   "",
                   {},
                   "",
                   "r",
                   "Illegal invocation"},
        ScriptCase{"LocationIsEnumerableOnWindow",
                   "",
                   "",
                   {},
                   "",
                   "window.propertyIsEnumerable('location') && "
                   "location.propertyIsEnumerable('href') && location.propertyIsEnumerable('hash')",
                   "true"},
        ScriptCase{"HistoryCallsLogAndGiveTrue",
                   "var r = [history.back(), history.forward(), history.go(-1)].join();",
                   " history.back history.forward history.go",
                   {},
                   "",
                   "r",
                   "true,true,true"},
        ScriptCase{"HistoryLengthIsEmptyText",
                   "history.length = 3;",
                   "",
                   {},
                   "",
                   "typeof history.length + '[' + history.length + ']'",
                   "string[]"},
        ScriptCase{"DeclaredArgumentCounts",
                   "",
                   "",
                   {},
                   "",
                   "[location.assign.length, location.reload.length, location.replace.length,"
                   " history.back.length, history.forward.length, history.go.length].join()",
                   "1,1,1,0,0,1"}),
    ScriptCaseName);

// Each way of assigning the location takes the path of an assignment to href: the same
// reports, the same stored value, whatever the value.
TEST(LocationAssignment, EveryFormRecordsWhatAnHrefAssignmentRecords) {
  // The values cover text, a number, null, undefined, an object converted by toString, one whose
  // toString throws, and the location itself, each written as script source.
  const char* const values[] = {
      "'next.html'",
      "'http://a.example/x?y#z'",
      "7",
      "null",
      "undefined",
      "{toString: function () { return 'o.html'; }}",
      "{toString: function () { throw 1; }}",
      "location",
  };
  // The var form assigns rather than shadows, because a top-level var location reaches the
  // window's accessor.
  const char* const forms[] = {"location", "window.location", "document.location",
                               "top.location", "var location"};
  // One engine serves every context that both loops create: eight baselines plus forty form
  // contexts.
  TJSEngine engine{32u << 20};
  for (const char* value : values) {
    // hrefCx holds the baseline: whatever a plain href assignment of this value logs, reports and
    // stores, every other form must match.
    TJSContext* hrefCx = engine.CreateContext();
    ASSERT_TRUE(RunPage(hrefCx, std::string("location.href = ") + value + ";")) << value;
    // Gives typeof plus String of the stored href; the catch keeps a value whose conversion throws
    // comparable as "<type> throws" instead of ending the evaluation.
    const std::string stored =
        "(function (h) { try { return typeof h + ' ' + String(h); }"
        "                catch (e) { return typeof h + ' throws'; } })(location.href)";
    for (const char* form : forms) {
      // A new context for each form, since stored values and logs persist in a context across
      // runs.
      TJSContext* cx = engine.CreateContext();
      const std::string script = std::string(form) + " = " + value + ";";
      EXPECT_TRUE(RunPage(cx, script)) << script << ": " << cx->lastError;
      EXPECT_EQ(cx->GetCallLog(), hrefCx->GetCallLog()) << script;
      // Reported URLs are compared in full, so undefined and a throwing toString must report
      // nothing in every form, just as they do for href.
      EXPECT_EQ(cx->GetNewUrls(), hrefCx->GetNewUrls()) << script;
      EXPECT_EQ(EvalString(cx, stored), EvalString(hrefCx, stored)) << script;
      // Assignment must leave the location object in place, not replace it with the assigned
      // value.
      EXPECT_EQ(EvalString(cx, "location === window.location"), "true") << script;
    }
  }
}

// A page cannot take href away from under the navigations that go through it: the
// location's members are permanent, as in a browser.
TEST(LocationAssignment, HrefCannotBeDeletedOrRedefinedToSilenceANavigation) {
  // Each attempt swallows its own error, so the navigation appended after it still runs; that
  // makes nine scripts in all.
  const char* const attempts[] = {
      "delete location.href;",
      "try { Object.defineProperty(location, 'href', {set: function () {}}); } catch (e) {}",
      "try { Object.defineProperty(location, 'href', {value: 1}); } catch (e) {}",
  };
  const char* const navigations[] = {"location = 'n.html';", "document.location = 'n.html';",
                                     "location.assign('n.html');"};
  TJSEngine engine{32u << 20};
  for (const char* attempt : attempts) {
    for (const char* navigation : navigations) {
      TJSContext* cx = engine.CreateContext();
      const std::string script = std::string(attempt) + navigation;
      EXPECT_TRUE(RunPage(cx, script)) << script << ": " << cx->lastError;
      // Exactly one URL, n.html, shows the navigation still went through href's setter despite the
      // attempt before it.
      EXPECT_EQ(cx->GetNewUrls(), std::vector<std::string>{"n.html"}) << script;
      // The setter must still be a function afterwards, so neither defineProperty call replaced
      // it.
      EXPECT_EQ(EvalString(cx, "typeof Object.getOwnPropertyDescriptor(location, 'href').set"),
                "function")
          << script;
    }
  }
}

// URLs from scripts are cleaned as the URL standard cleans its input: C0 controls and
// spaces around them trimmed, tabs and line ends inside removed; nothing else changes.
TEST_F(LocationTest, UrlsFromScriptsAreCleanedAsBrowsersCleanThem) {
  // The sources use doubled backslashes, so the script engine, not C++, turns them into control
  // characters.
  ASSERT_TRUE(RunPage(ctx,
                      "location = '  /a  ';"
                      "location.href = '\\t\\n\\x01 http://h/b\\x1f\\x00 ';"
                      "window.open('/c\\td\\r\\n/e');"
                      "location.assign('/f%20g h\\x7f');"
                      "location.replace(' \\u00a0/i ');"
                      "window.open('\\t\\n ');"));
  // Traced in order: "  /a  " loses its spaces. The second loses its leading tab, line feed, 0x01
  // and space, and its trailing 0x1f, NUL and space. "/c\td\r\n/e" drops its tab and line ends.
  // The %20, inner space and DEL of the fourth stay. Only ASCII spaces are trimmed from the fifth,
  // so the no-break space stays, reported as UTF-8 bytes C2 A0. The last is empty after trimming
  // and is still reported.
  const std::vector<std::string> expected = {
      "/a", "http://h/b", "/cd/e", "/f%20g h\x7f", "\xC2\xA0/i", ""};
  EXPECT_EQ(ctx->GetNewUrls(), expected);
}

TEST_F(LocationTest, LocationAssignmentOnAStoppedContextEndsTheScript) {
  // running = 0 marks the context stopped; the location assignment then makes the run fail, so the
  // var after it never executes.
  ctx->GetHooks()->running = 0;
  EXPECT_FALSE(RunPage(ctx, "window.location = 'http://a.example/'; var after = 1;"));
  // Restored before evaluating so that EvalString runs normally.
  ctx->GetHooks()->running = 1;
  EXPECT_EQ(EvalString(ctx, "typeof after"), "undefined");
  // The assignment is still logged before the run ends.
  EXPECT_EQ(ctx->GetCallLog(), " location.href");
}

// Values stored by RunPage are read back by a later EvalString in the same context, and hash
// follows the stored host.
TEST_F(LocationTest, StoredValuesSurviveRunsAndEachContextHasItsOwn) {
  ASSERT_TRUE(RunPage(ctx, "location.href = 'http://one.example/'; location.host = 'one';"));
  EXPECT_EQ(EvalString(ctx, "location.href + ' ' + location.hash"), "http://one.example/ one");
  // A second context from the same engine starts with the default href and an empty log.
  TJSContext* other = engine.CreateContext();
  EXPECT_EQ(EvalString(other, "location.href"), kHref);
  EXPECT_EQ(other->GetCallLog(), "");
}

// Same as the location assignment case but through href directly: both paths log, then stop the
// run.
TEST_F(LocationTest, HrefNavigationOnAStoppedContextEndsTheScript) {
  ctx->GetHooks()->running = 0;
  EXPECT_FALSE(RunPage(ctx, "location.href = 'http://a.example/'; var after = 1;"));
  ctx->GetHooks()->running = 1;
  EXPECT_EQ(EvalString(ctx, "typeof after"), "undefined");
  EXPECT_EQ(ctx->GetCallLog(), " location.href");
}

TEST_F(LocationTest, ContextWithoutHooksStoresWithoutReports) {
  // A copy of the hooks is kept so they can be restored before the checks run.
  TJSHooks saved = *ctx->GetHooks();
  ctx->GetHooks()->OnCall = nullptr;
  ctx->GetHooks()->OnNewUrl = nullptr;
  // With OnCall and OnNewUrl null the calls still run: assign stores its URL in href.
  ASSERT_TRUE(RunPage(ctx, "location.assign('http://a.example/'); history.back();"));
  *ctx->GetHooks() = saved;
  EXPECT_EQ(EvalString(ctx, "location.href"), "http://a.example/");
  // Nothing was logged or reported, because neither hook was set during the run.
  EXPECT_EQ(ctx->GetCallLog(), "");
  EXPECT_TRUE(ctx->GetNewUrls().empty());
}

}  // namespace
