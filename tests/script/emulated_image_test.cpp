/*
 * Runs table-driven page scripts against the emulated Image constructor and checks what each one
 * leaves behind: the call log, the value left in r, and that no URL, written HTML or eval code was
 * recorded. Each row gets a fresh engine and context from the fixture. A separate test drives an
 * onerror handler that keeps reassigning a resource src until the stack limit stops it.
 */
#include "emulated_image.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "script_test_util.h"

namespace {

// One row of the table: label names the generated test, value is the expected text of r, and
// callLog is the expected log, with one space-led entry per logged call, such as " image.src".
struct ImageCase {
  const char* label;
  const char* script;  // leaves its answer in r
  const char* value;
  const char* callLog;
};

// gtest uses this overload to print a failing parameter, so the report shows the label rather than
// the raw struct.
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.label; }

class ImageTest : public ::testing::TestWithParam<ImageCase> {
 protected:
  // engine is declared before ctx, so it is built first and ctx can be created from it during
  // member initialisation.
  TJSEngine engine{32u << 20};
  TJSContext* ctx = engine.CreateContext();
};

TEST_P(ImageTest, ReportsOnlySrcAndFiresOnerrorForResourceUrls) {
  const ImageCase& c = GetParam();
  ASSERT_TRUE(RunPage(ctx, c.script)) << ctx->lastError;
  // The log is compared as one string, so both order and count matter; for example, three src
  // assignments made from onerror expect three " image.src" entries.
  EXPECT_EQ(ctx->GetCallLog(), c.callLog);
  // An image's src is never followed, written or run.
  EXPECT_TRUE(ctx->GetNewUrls().empty());
  EXPECT_EQ(ctx->GetWrittenHtml(), "");
  EXPECT_EQ(ctx->GetEvalCode(), "");
  // r is read after the run, so every row's script must declare it at top level.
  EXPECT_EQ(EvalString(ctx, "r"), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Image, ImageTest,
    ::testing::Values(
        ImageCase{"ConstructorMakesAnImageSilently",
                  "var i = new Image();"
                  "var r = [i instanceof Image,"
                  "         Object.getPrototypeOf(i) === Image.prototype,"
                  "         Object.keys(Image.prototype).length, Image.length,"
                  "         new Image() !== i].join();",
                  "true,true,20,0,true", ""},
        ImageCase{"ReadOnlyRowsReadUndefined",
                  "var i = new Image(); i.width = 5; i.complete = true; i.alt = 'a';"
                  "var r = [typeof i.width, typeof i.complete, typeof i.alt, typeof i.id].join();",
                  "undefined,undefined,undefined,undefined", ""},
        ImageCase{"HttpSrcIsLoggedOnceAndCallsNothing",
                  "var n = 0; var i = new Image();"
                  "i.onerror = function () { n++; }; i.onload = function () { n += 10; };"
                  "i.src = 'http://a.example/b.gif'; var r = n + ',' + i.src;",
                  "0,http://a.example/b.gif", " image.src"},
        ImageCase{"ResourceSrcInCapitalsCallsOnerrorOnce",
                  "var calls = []; var i = new Image();"
                  "i.onerror = function () { calls.push((this === i) + ':' + arguments.length); };"
                  "i.src = 'RES://shdoclc.dll/x.htm'; var r = calls.join();",
                  "true:0", " image.src"},
        ImageCase{"AlmostResourceSrcCallsNothing",
                  "var n = 0; var i = new Image(); i.onerror = function () { n++; };"
                  "i.src = 'res:/x'; i.src = 'res:'; i.src = 'xres://'; var r = n;",
                  "0", " image.src image.src image.src"},
        ImageCase{"UndefinedSrcReportsAndCallsNothing",
                  "var n = 0; var i = new Image(); i.onerror = function () { n++; };"
                  "i.src = undefined; var r = n;",
                  "0", ""},
        ImageCase{"ImagesKeepTheirOwnHandlers",
                  "var hits = ''; var a = new Image(), b = new Image();"
                  "a.onerror = function () { hits += 'a'; };"
                  "b.onerror = function () { hits += 'b'; }; b.onabort = 1;"
                  "b.src = 'res://x'; var r = hits + ',' + (a.onerror !== b.onerror) + ','"
                  "  + typeof a.onabort + ',' + typeof a.src;",
                  "b,true,undefined,undefined", " image.src"},
        ImageCase{"ResourceSrcWithoutOnerrorIsStored",
                  "var i = new Image(); i.src = 'res://x'; i.onerror = 3; i.src = 'res://y';"
                  "var r = i.src;",
                  "res://y", " image.src image.src"},
        ImageCase{"OnerrorThatSetsSrcAgainEnds",
                  "var n = 0; var i = new Image();"
                  "i.onerror = function () { n++; if (n < 3) this.src = 'res://again'; };"
                  "i.src = 'res://x'; var r = n;",
                  "3", " image.src image.src image.src"}),
    [](const ::testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.label); });

TEST(ImageHostileTest, EndlessOnerrorRecursionEndsAsAnError) {
  TJSEngine engine{32u << 20};
  TJSContext* ctx = engine.CreateContext();
  // The recursion runs into the stack limit; the setter drops that error, so only the
  // onerror calls end and the page script goes on.
  RunPage(ctx,
          "var i = new Image(); i.onerror = function () { this.src = 'res://loop'; };"
          "i.src = 'res://x'; var done = 1;");
  // A number here proves the statement after the src assignment ran, whatever RunPage returned.
  EXPECT_EQ(EvalString(ctx, "typeof done"), "number");
}

}  // namespace
