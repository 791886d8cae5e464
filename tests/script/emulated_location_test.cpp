#include "emulated_location.h"

#include <gtest/gtest.h>

#include <string>

#include "script_case_util.h"

namespace {

const std::string kHost = kLocationDefaultHost;
const std::string kHref = "http://" + kHost;

class LocationTest : public ScriptContextTest {};

class LocationCaseTest : public ScriptCaseTest {};

TEST_P(LocationCaseTest, RecordsAndReadsBack) { CheckScriptCase(engine, GetParam()); }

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
        ScriptCase{"GlobalLocationCannotBeReplaced",
                   "location = 'http://a.example/'; window.location = 'http://b.example/';",
                   "",
                   {},
                   "",
                   "location.href",
                   kHref},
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
        // The engine's default text for an object, never the URL.
        ScriptCase{"ObjectToStringIsNotTheUrl",
                   "",
                   "",
                   {},
                   "",
                   "'' + location + ' ' + history",
                   "[object Object] [object Object]"},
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

TEST_F(LocationTest, StoredValuesSurviveRunsAndEachContextHasItsOwn) {
  ASSERT_TRUE(RunPage(ctx, "location.href = 'http://one.example/'; location.host = 'one';"));
  EXPECT_EQ(EvalString(ctx, "location.href + ' ' + location.hash"), "http://one.example/ one");
  TJSContext* other = engine.CreateContext();
  EXPECT_EQ(EvalString(other, "location.href"), kHref);
  EXPECT_EQ(other->GetCallLog(), "");
}

TEST_F(LocationTest, HrefNavigationOnAStoppedContextEndsTheScript) {
  ctx->GetHooks()->running = 0;
  EXPECT_FALSE(RunPage(ctx, "location.href = 'http://a.example/'; var after = 1;"));
  ctx->GetHooks()->running = 1;
  EXPECT_EQ(EvalString(ctx, "typeof after"), "undefined");
  EXPECT_EQ(ctx->GetCallLog(), " location.href");
}

TEST_F(LocationTest, ContextWithoutHooksStoresWithoutReports) {
  TJSHooks saved = *ctx->GetHooks();
  ctx->GetHooks()->OnCall = nullptr;
  ctx->GetHooks()->OnNewUrl = nullptr;
  ASSERT_TRUE(RunPage(ctx, "location.assign('http://a.example/'); history.back();"));
  *ctx->GetHooks() = saved;
  EXPECT_EQ(EvalString(ctx, "location.href"), "http://a.example/");
  EXPECT_EQ(ctx->GetCallLog(), "");
  EXPECT_TRUE(ctx->GetNewUrls().empty());
}

}  // namespace
