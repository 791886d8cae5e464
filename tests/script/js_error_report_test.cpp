/*
 * Checks how ErrorReporter turns an engine error record into the context's lastError text,
 * errorLine and errorCode. It covers the "file:line: " prefix on each message line, the warning
 * tag, the source line with a dotted caret, and the stack block for thrown objects. The fixture's
 * Report opens a bracket on its context, calls the reporter and reads lastError back. Later tests
 * run whole pages through RunPage and Execute and check the same text for real errors.
 */
#include "js_error_report.h"

#include <gtest/gtest.h>
#include <js/friend/ErrorMessages.h>

#include <ostream>
#include <string>

#include "script_test_util.h"

namespace {

// Banner before a stack: "Stack:", CR LF, 42 equals signs, CR LF.
const std::string kStackHeader = "Stack:\r\n" + std::string(42, '=') + "\r\n";

class ErrorReportTest : public ::testing::Test {
 protected:
  // Reports through the context's reporter as the engine would.
  std::string Report(const char* message, const TJSErrorInfo* info,
                     JS::HandleValue exception = JS::UndefinedHandleValue) {
    // The reporter is called inside a bracket, as the engine would call it during a run.
    TJSBracket bracket(ctx);
    EXPECT_TRUE(bracket.ok());
    ErrorReporter(bracket.cx(), message, info, exception);
    return ctx->lastError;
  }
  TJSErrorInfo Info(unsigned line, const char* file = nullptr) {
    TJSErrorInfo info;
    info.lineno = line;
    info.filename = file;
    return info;
  }

  TJSEngine engine{32u << 20};
  TJSContext* ctx = engine.CreateContext();
};

TEST_F(ErrorReportTest, LinePrefixAndFilePrefix) {
  TJSErrorInfo info = Info(12);
  EXPECT_EQ(Report("bad thing", &info), "12: bad thing\r\n");
  EXPECT_EQ(ctx->errorLine, 12);
  EXPECT_EQ(ctx->errorCode, 3);
  info = Info(12, "beautify.js");
  EXPECT_EQ(Report("bad thing", &info), "beautify.js:12: bad thing\r\n");
  info = Info(0, "");
  EXPECT_EQ(Report("no place", &info), "no place\r\n");
  EXPECT_EQ(ctx->errorLine, 12);
}

TEST_F(ErrorReportTest, WarningsKeepTheCodeButTakeTheLine) {
  TJSErrorInfo info = Info(4);
  info.isWarning = true;
  EXPECT_EQ(Report("careful", &info), "4: warning: careful\r\n");
  // A warning sets errorCode to 0 yet still records its line.
  EXPECT_EQ(ctx->errorCode, 0);
  EXPECT_EQ(ctx->errorLine, 4);
}

TEST_F(ErrorReportTest, EachMessageLineGetsThePrefixOnce) {
  TJSErrorInfo info = Info(3, "f");
  // Each line of a two-line message gets the "f:3: " prefix, and only the last line ends in CR LF.
  EXPECT_EQ(Report("first\nsecond", &info), "f:3: first\nf:3: second\r\n");
}

struct CaretCase {
  const char* label;  // the test's name
  const char16_t* line;
  size_t token;
  const char* expected;
};

void PrintTo(const CaretCase& c, std::ostream* os) { *os << c.label; }

class CaretTest : public ErrorReportTest, public ::testing::WithParamInterface<CaretCase> {};

// With tab stops every 8 columns, "\tab=c" with token 3 gives 8 dots for the tab and 2 for "ab",
// 10 in all. "ab\tc" reaches column 8 at its tab, so it gives 8 dots.
TEST_P(CaretTest, DotsUpToTheTokenWithTabStops) {
  const CaretCase& c = GetParam();
  std::u16string line(c.line);
  TJSErrorInfo info = Info(7);
  // linebuf points into line, which outlives the Report call.
  info.linebuf = line.c_str();
  info.linebufLength = line.size();
  info.tokenOffset = c.token;
  EXPECT_EQ(Report("msg", &info), c.expected);
}

// The name generator makes each case's label its test name.
INSTANTIATE_TEST_SUITE_P(
    Lines, CaretTest,
    ::testing::Values(
        CaretCase{"TabAtTheStart", u"\tab=c", 3, "7: msg:\r\n7: \tab=c\r\n7: ..........^\r\n"},
        CaretCase{"NoTab", u"var x = ;", 8, "7: msg:\r\n7: var x = ;\r\n7: ........^\r\n"},
        CaretCase{"TabAfterText", u"ab\tc", 3, "7: msg:\r\n7: ab\tc\r\n7: ........^\r\n"},
        CaretCase{"TokenAtTheStart", u"x", 0, "7: msg:\r\n7: x\r\n7: ^\r\n"},
        // Dots count bytes: the two-byte "é" gives two.
        CaretCase{"TwoByteCharacter", u"\u00e9=", 1, "7: msg:\r\n7: \u00e9=\r\n7: ..^\r\n"}),
    [](const ::testing::TestParamInfo<CaretCase>& info) { return std::string(info.param.label); });

TEST_F(ErrorReportTest, WithoutRecordOnlyTheMessage) {
  TJSErrorInfo info = Info(9);
  Report("x", &info);
  // With no record there is no prefix, and errorLine and errorCode keep 9 and 3 from the earlier
  // report.
  EXPECT_EQ(Report("plain", nullptr), "plain\r\n");
  EXPECT_EQ(ctx->errorLine, 9);
  EXPECT_EQ(ctx->errorCode, 3);
}

TEST_F(ErrorReportTest, OutOfMemoryGivesCodeFive) {
  TJSErrorInfo info;
  info.errorNumber = JSMSG_OUT_OF_MEMORY;
  // A record with no line and no file gives the bare message, and JSMSG_OUT_OF_MEMORY sets code 5.
  EXPECT_EQ(Report("out of memory", &info), "out of memory\r\n");
  EXPECT_EQ(ctx->errorCode, 5);
}

TEST_F(ErrorReportTest, StackBlockOnlyForExceptionObjects) {
  TJSErrorInfo info = Info(1);
  TJSBracket bracket(ctx);
  JSContext* cx = bracket.cx();
  JS::RootedValue plain(cx, JS::ObjectValue(*JS_NewPlainObject(cx)));
  // A plain object has no stack property, so the block under the banner reads "undefined". A
  // thrown string gives no block.
  EXPECT_EQ(Report("m", &info, plain), "1: m\r\n" + kStackHeader + "undefined\r\n");
  JS::RootedValue text(cx, JsStringValue(cx, "thrown"));
  EXPECT_EQ(Report("m", &info, text), "1: m\r\n");
}

TEST_F(ErrorReportTest, RunTimeErrorCarriesTheStack) {
  EXPECT_FALSE(RunPage(ctx, "function f() {\n  throw new Error('boom');\n}\nf();"));
  const std::string& e = ctx->lastError;
  // rfind at position 0 checks that lastError starts with the message followed by the banner.
  EXPECT_EQ(e.rfind("2: Error: boom\r\n" + kStackHeader, 0), 0u) << e;
  EXPECT_NE(e.find("f@"), std::string::npos) << e;
  EXPECT_EQ(ctx->errorLine, 2);
  EXPECT_EQ(ctx->errorCode, 3);
}

TEST_F(ErrorReportTest, ThrownStringHasNoStackBlock) {
  EXPECT_FALSE(RunPage(ctx, "\nthrow 'plain';"));
  EXPECT_EQ(ctx->lastError, "2: uncaught exception: plain\r\n");
}

TEST_F(ErrorReportTest, SyntaxErrorShowsTheLineAndCaret) {
  EXPECT_FALSE(RunPage(ctx, "var ok = 1;\nvar x = ;"));
  EXPECT_EQ(ctx->lastError.find("2: SyntaxError: "), 0u) << ctx->lastError;
  EXPECT_NE(ctx->lastError.find(":\r\n2: var x = ;\r\n2: ........^\r\n"), std::string::npos)
      << ctx->lastError;
  EXPECT_EQ(ctx->lastError.find("Stack:"), std::string::npos);
  EXPECT_FALSE(ctx->Execute("named.js", "(;"));
  EXPECT_EQ(ctx->lastError.find("named.js:1: SyntaxError"), 0u) << ctx->lastError;
}

TEST_F(ErrorReportTest, ContextWithoutHooksDropsReports) {
  TJSErrorInfo info = Info(5);
  {
    TJSBracket bracket(ctx);
    // With the realm's private pointer cleared, the reporter finds no hooks and drops the report.
    // The hooks are put back before the bracket closes, so later runs still report.
    JS::SetRealmPrivate(js::GetContextRealm(bracket.cx()), nullptr);
    ErrorReporter(bracket.cx(), "lost", &info);
    JS::SetRealmPrivate(js::GetContextRealm(bracket.cx()), ctx->GetHooks());
  }
  EXPECT_EQ(ctx->lastError, "");
  // errorLine stays -1, since nothing was reported on this context.
  EXPECT_EQ(ctx->errorLine, -1);
}

}  // namespace
