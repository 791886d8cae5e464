/*
 * Checks the emulated navigator and screen objects of a script context. A value-parameterized
 * suite evaluates one expression per ValueCase in the fixture's context and compares the resulting
 * text. It also requires that the read left the call log, the eval code and the new-URL list
 * empty. A second suite hands each ScriptCase, with the fixture's engine, to CheckScriptCase.
 * Fixture tests check that two contexts do not share these objects, that a context whose hooks are
 * stopped ends a page script at its next read, and, last, the order of the global's enumerable
 * properties.
 */
#include "emulated_navigator.h"

#include <gtest/gtest.h>

#include <string>

#include "script_case_util.h"
#include "row_name.h"

namespace {

// Adds nothing to ScriptContextTest; the tests use the `ctx` and `engine` members it supplies.
class NavigatorTest : public ScriptContextTest {};

// One row: an expression evaluated with EvalString and the exact text it must produce.
struct ValueCase {
  const char* expr;
  // Compared as text, so booleans read as "true" and sums of numbers as their decimal text, e.g.
  // the two function lengths 0 + 0 give "0".
  const char* value;
};

// Found by gtest through argument-dependent lookup, since it sits in the same namespace as
// ValueCase, so a failing row is printed as its expression rather than as raw bytes.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.expr; }

// GetParam() returns the current row.
class NavigatorValueTest : public NavigatorTest, public ::testing::WithParamInterface<ValueCase> {};

// Reading never reports anything.
TEST_P(NavigatorValueTest, ReadsTheFixedAnswer) {
  // The streamed expression puts the row's script into the failure message next to the two texts.
  EXPECT_EQ(EvalString(ctx, GetParam().expr), GetParam().value) << GetParam().expr;
  // A plain read must record nothing: no call name, no code handed to eval and no URL queued.
  EXPECT_EQ(ctx->GetCallLog(), "");
  EXPECT_EQ(ctx->GetEvalCode(), "");
  EXPECT_TRUE(ctx->GetNewUrls().empty());
}

// Each row becomes a test named by RowName applied to its expression. The plug-in list also
// answers by plugin_N with N one more than the index, so plugins[6] is plugin_7. The MIME list
// answers by type text, including the empty type at 48 and '*' at 65. The loop over all 66 entries
// requires each description to equal its suffixes and each entry to be the property named by its
// own type.
INSTANTIATE_TEST_SUITE_P(
    Navigator, NavigatorValueTest,
    ::testing::Values(
        ValueCase{"navigator.appCodeName", "Mozilla"},
        ValueCase{"navigator.appName", "Microsoft Internet Explorer"},
        ValueCase{"navigator.appVersion",
                  "4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322; "
                  "InfoPath.1)"},
        ValueCase{"navigator.platform", "Win32"},
        ValueCase{"navigator.userAgent",
                  "Mozilla/4.0 (compatible; MSIE 6.0; MSIE 7.0; MSIE 8.0; Firefox/3.5; "
                  "Firefox/3.6; Windows NT 5.1; SV1; .NET CLR 1.1.4322; InfoPath.1)"},
        ValueCase{"navigator.onLine === true && navigator.cookieEnabled === true", "true"},
        ValueCase{"navigator.appMinorVersion", ";SP2;"}, ValueCase{"navigator.cpuClass", "x86"},
        ValueCase{"typeof navigator.opsProfile + typeof navigator.userProfile",
                  "undefinedundefined"},
        ValueCase{"[navigator.systemLanguage, navigator.userLanguage, navigator.language,"
                  " navigator.browserLanguage].join()",
                  "en-us,en-us,en-us,en-us"},
        ValueCase{"navigator.osCpu", "Windows NT 6.0"}, ValueCase{"navigator.vendor", "Netscape"},
        ValueCase{"navigator.vendorSub", "8.0.4"}, ValueCase{"navigator.product", "Gecko"},
        ValueCase{"navigator.productSub", "20051012"}, ValueCase{"navigator.buildID", "2006120418"},
        ValueCase{"navigator.javaEnabled() === true && navigator.taintEnabled() === true", "true"},
        ValueCase{"navigator.javaEnabled.length + navigator.taintEnabled.length", "0"},
        // The 21 rows and the two arrays; functions are not enumerable.
        ValueCase{
            "(function () { var n = []; for (var k in navigator) n.push(k); return n.length; })()",
            "23"},
        ValueCase{"navigator.plugins.length + ' ' + navigator.mimeTypes.length", "12 66"},
        ValueCase{"navigator.plugins[6].name", "Shockwave Flash"},
        ValueCase{"navigator.plugins[6] === navigator.plugins.plugin_7", "true"},
        ValueCase{"navigator.plugins.plugin_1.filename + ' ' + navigator.plugins[11].description",
                  "np_gp.dll Next Generation Java Plug-in 1.6.0_14 for Mozilla browsers"},
        ValueCase{"navigator.plugins[9].name", "Windows Live? Photo Gallery"},
        ValueCase{"navigator.plugins[7].filename == navigator.plugins[9].filename && "
                  "navigator.plugins[7].description == navigator.plugins[9].description",
                  "true"},
        ValueCase{"navigator.mimeTypes['application/pdf'].suffixes", "pdf"},
        ValueCase{"navigator.mimeTypes[''] === navigator.mimeTypes[48] && "
                  "navigator.mimeTypes[''].suffixes",
                  "scr"},
        ValueCase{"navigator.mimeTypes['*'] === navigator.mimeTypes[65] && "
                  "'[' + navigator.mimeTypes['*'].description + navigator.mimeTypes['*'].suffixes"
                  " + ']'",
                  "[]"},
        ValueCase{"navigator.mimeTypes[4].type + ' ' + navigator.mimeTypes[4].description",
                  "video/x-ms-asf asf,asx,*"},
        ValueCase{"navigator.mimeTypes[52].suffixes + ' ' + navigator.mimeTypes[64].type",
                  "dir,dxr,dcr application/x-googlegears"},
        ValueCase{"Object.keys(navigator.plugins[0]).join()", "name,filename,description"},
        ValueCase{"Object.keys(navigator.mimeTypes[0]).join()", "type,description,suffixes"},
        ValueCase{"(function () { var same = true; for (var i = 0; i < 66; i++) {"
                  " var m = navigator.mimeTypes[i]; same = same && m.description === m.suffixes"
                  " && navigator.mimeTypes[m.type] === m; } return same; })()",
                  "true"},
        ValueCase{"[screen.availWidth, screen.availHeight, screen.width, screen.height,"
                  " screen.pixelDepth, screen.colorDepth].join()",
                  "1024,768,1024,768,32,32"},
        ValueCase{"Object.keys(screen).join()",
                  "availWidth,availHeight,width,height,pixelDepth,colorDepth"},
        ValueCase{"Object.prototype.toString.call(navigator.plugins)", "[object Array]"}),
    [](const auto& info) { return RowName(info.param.expr); });

// A ScriptCaseTest parameterized by ScriptCase; it adds nothing of its own.
class NavigatorCaseTest : public ScriptCaseTest {};

// Each row goes with the fixture's engine to CheckScriptCase; every row starts with a name and a
// script, and the read-back rows end with an expression and its expected text.
TEST_P(NavigatorCaseTest, RecordsAndReadsBack) { CheckScriptCase(engine, GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Navigator, NavigatorCaseTest,
    ::testing::Values(
        ScriptCase{"RowsIgnoreAssignment",
                   "navigator.userAgent = 'bot'; navigator.onLine = false;"
                   "navigator.opsProfile = 'p';",
                   "",
                   {},
                   "",
                   "navigator.userAgent.indexOf('MSIE 6.0') + ' ' + navigator.onLine + ' ' +"
                   " typeof navigator.opsProfile",
                   "25 true undefined"},
        ScriptCase{"ArraysAndEntriesAreReadOnly",
                   "navigator.plugins = []; navigator.mimeTypes = null;"
                   "navigator.plugins[0].name = 'x'; navigator.mimeTypes.plugin_1 = 1;"
                   "navigator.mimeTypes['application/pdf'] = 'gone';",
                   "",
                   {},
                   "",
                   "navigator.plugins.length + navigator.plugins[0].name + "
                   "navigator.mimeTypes['application/pdf'].type",
                   "12getPlusPlus for Adobe 16263application/pdf"},
        ScriptCase{"NewPropertiesAndReplacedEntriesAreKept",
                   "navigator.extra = 1; screen.extra = 2; navigator.plugins[0] = 'swapped';"
                   "navigator.mimeTypes[1].extra = 3;",
                   "",
                   {},
                   "",
                   "navigator.extra + screen.extra + navigator.plugins[0] +"
                   " navigator.mimeTypes[1].extra",
                   "3swapped3"},
        ScriptCase{"ScreenIgnoresAssignment",
                   "screen.width = 1; screen.colorDepth = 8;",
                   "",
                   {},
                   "",
                   "screen.width + ' ' + screen.colorDepth",
                   "1024 32"},
        ScriptCase{"FunctionsReportNothing",
                   "navigator.javaEnabled(1); navigator.taintEnabled();",
                   "",
                   {},
                   "",
                   nullptr,
                   ""}),
    ScriptCaseName);

// Both contexts come from one engine, yet the page run in ctx must not reach the other, whose
// plug-in list still has 12 entries and whose navigator has no mark.
TEST_F(NavigatorTest, EveryContextHasItsOwnObjectsWithTheSameAnswers) {
  TJSContext* other = engine.CreateContext();
  // ASSERT ends the test if the page fails, so the other context is only checked after the writes
  // really ran.
  ASSERT_TRUE(RunPage(ctx, "navigator.plugins.length = 0; navigator.mark = 1;"));
  EXPECT_EQ(EvalString(other, "navigator.plugins.length + typeof navigator.mark"), "12undefined");
}

// With the running flag at 0 the run reports failure. Because var hoists `after`, typeof gives
// "undefined" if the assignment never ran and "number" if it did.
TEST_F(NavigatorTest, StoppedContextEndsTheScriptAtTheNextRead) {
  ctx->GetHooks()->running = 0;
  EXPECT_FALSE(RunPage(ctx, "var ua = navigator.userAgent; var after = 1;"));
  // Restored before the read-back so that only the page run sees the stopped state.
  ctx->GetHooks()->running = 1;
  EXPECT_EQ(EvalString(ctx, "typeof after"), "undefined");
}

}  // namespace

namespace {

// The context's set-up installs the emulated objects in a fixed order, which shows in
// the order of the global's enumerable properties.
TEST(EmulatedObjectOrder, NavigatorAndScreenComeFirstThenLocationHistoryAppAndWindow) {
  // A fresh engine and context outside the fixture; 32u << 20 is 33,554,432.
  TJSEngine engine{32u << 20};
  TJSContext* ctx = engine.CreateContext();
  // The script maps each name to its index in Object.keys of the global and needs every index to
  // be found and greater than the one before. For example, indices 0, 1, 4, 5, 6, 9 pass, while a
  // missing name (-1) or two names out of order fail.
  EXPECT_EQ(EvalString(ctx,
                       "(function (k) { return ['navigator', 'screen', 'location', 'history',"
                       " 'app', 'window'].map(function (n) { return k.indexOf(n); }); })"
                       "(Object.keys(this)).every(function (v, i, a) {"
                       " return v >= 0 && (i == 0 || a[i - 1] < v); })"),
            "true");
}

}  // namespace
