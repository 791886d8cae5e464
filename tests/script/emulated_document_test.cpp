#include "emulated_document.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "script_test_util.h"

namespace {

// What one page script left in its context.
struct RunOutput {
  bool ran = false;
  std::string callLog;
  std::string writtenHtml;
  std::string evalCode;
  std::vector<std::string> newUrls;
};

class DocumentTest : public ::testing::Test {
 protected:
  RunOutput Run(const std::string& code) {
    RunOutput out;
    out.ran = RunPage(ctx, code);
    out.callLog = ctx->GetCallLog();
    out.writtenHtml = ctx->GetWrittenHtml();
    out.evalCode = ctx->GetEvalCode();
    out.newUrls = ctx->GetNewUrls();
    ctx->ClearOutput();
    return out;
  }

  // Registers a page element as the page extraction does, inside a bracket.
  bool Register(const char* id, const char* name, const char* text) {
    TJSBracket bracket(ctx);
    return bracket.ok() && NewElementObject(bracket.cx(), id, name, text) != nullptr;
  }

  void Clear() {
    TJSBracket bracket(ctx);
    ASSERT_TRUE(bracket.ok());
    ClearElements(bracket.cx());
  }

  TJSEngine engine{32u << 20};
  TJSContext* ctx = engine.CreateContext();
};

struct DocCase {
  const char* label;
  const char* script;  // leaves its answer in r
  const char* value;
  const char* callLog;
  const char* writtenHtml;
  std::vector<std::string> newUrls;
};

void PrintTo(const DocCase& c, std::ostream* os) { *os << c.label; }

class DocumentCaseTest : public DocumentTest, public ::testing::WithParamInterface<DocCase> {};

TEST_P(DocumentCaseTest, ReportsAndAnswers) {
  const DocCase& c = GetParam();
  RunOutput out = Run(c.script);
  ASSERT_TRUE(out.ran) << ctx->lastError;
  EXPECT_EQ(out.callLog, c.callLog);
  EXPECT_EQ(out.writtenHtml, c.writtenHtml);
  EXPECT_EQ(out.newUrls, c.newUrls);
  EXPECT_EQ(out.evalCode, "");
  EXPECT_EQ(EvalString(ctx, "r"), c.value);
}

const std::vector<std::string> kNoUrls;

INSTANTIATE_TEST_SUITE_P(
    Document, DocumentCaseTest,
    ::testing::Values(
        DocCase{"CookieUnsetReadsEmpty", "var r = typeof document.cookie + ':' + document.cookie;",
                "string:", "", "", kNoUrls},
        DocCase{"CookieNullReadsEmpty",
                "document.cookie = null; var r = '[' + document.cookie + ']';", "[]",
                " document.cookie", "", kNoUrls},
        DocCase{"CookieTextIsReportedAndKept", "document.cookie = 'a=1'; var r = document.cookie;",
                "a=1", " document.cookie", "", kNoUrls},
        DocCase{"CookieUndefinedIsNotReported",
                "document.cookie = undefined; var r = '[' + document.cookie + ']';", "[]", "", "",
                kNoUrls},
        DocCase{"WriteJoinsArguments", "var r = typeof document.write('a', 1);", "undefined",
                " document.write", "a1", kNoUrls},
        DocCase{"WriteWithoutArgumentsWritesNothing", "document.write(); var r = 0;", "0",
                " document.write", "", kNoUrls},
        DocCase{"WritelnWithoutArgumentsWritesLineEnd", "document.writeln(); var r = 0;", "0",
                " document.writeln", "\r\n", kNoUrls},
        DocCase{"WritelnAppendsLineEnd",
                "document.writeln('<b>', 2); document.write('c'); var r=0;", "0",
                " document.writeln document.write", "<b>2\r\nc", kNoUrls},
        DocCase{"ReadOnlyRowsIgnoreAssignments",
                "document.domain = 'x'; document.location = 'http://a/'; document.body = 1;"
                "var r = [typeof document.domain, document.location === window.location,"
                "         typeof document.body].join();",
                "undefined,true,undefined", "", "", kNoUrls},
        DocCase{"ReadOnlyRowsIgnoreAssignmentsInStrictCode",
                "'use strict'; document.forms = 1; var r = typeof document.forms;", "undefined", "",
                "", kNoUrls},
        DocCase{"LocationHrefReachesTheLocationObject",
                "document.location.href = 'http://a/b'; var r = 0;",
                "0",
                " location.href",
                "",
                {"http://a/b"}},
        DocCase{
            "PluginsComeFromTheNavigator",
            "var r = document.plugins === (typeof navigator == 'undefined' ? undefined"
            "                                                             : navigator.plugins);",
            "true", "", "", kNoUrls},
        DocCase{"TitleIsStoredSilently", "document.title = 't'; var r = document.title;", "t", "",
                "", kNoUrls},
        DocCase{"UrlReadsAreReported", "document.URL = 'u'; var r = document.URL + document.URL;",
                "uu", " document.URL document.URL", "", kNoUrls},
        DocCase{"UndefinedUrlReadIsStillReported", "var r = typeof document.URL;", "undefined",
                " document.URL", "", kNoUrls},
        DocCase{"ReferrerReadIsReported", "document.referrer = 'x'; var r = document.referrer;",
                "x", " document.referrer", "", kNoUrls},
        DocCase{"InnerHtmlWritesAndReadsAreWritten",
                "document.innerHTML = '<i>'; var r = document.innerHTML;", "<i>",
                " elelment.innerHTML elelment.innerHTML", "<i><i>", kNoUrls},
        DocCase{"GetElementsByTagNameIsAlwaysEmpty",
                "var r = document.getElementsByTagName('div').length + ','"
                "  + Array.isArray(document.getElementsByTagName());",
                "0,true", " document.getElementsByTagName document.getElementsByTagName", "",
                kNoUrls},
        DocCase{"SetAttributeSrcIsANewUrl",
                "var r = typeof documentElement.setAttribute('src', 'http://x/y.js');",
                "undefined",
                " element.setAttribute",
                "",
                {"http://x/y.js"}},
        DocCase{"SetAttributeOtherNamesOnlyReport",
                "document.setAttribute('SRC', 'u'); document.setAttribute('href', 'v');"
                "document.setAttribute(undefined, 'w'); var r = 0;",
                "0", " element.setAttribute element.setAttribute element.setAttribute", "",
                kNoUrls},
        DocCase{"InsertBeforeAndRemoveChildGiveTheirFirstArgument",
                "var o = {}; var r = (documentElement.insertBefore(o, 1) === o) + ','"
                "  + (document.removeChild(o) === o);",
                "true,true", " element.insertBefore element.removeChild", "", kNoUrls},
        DocCase{"ReportOnlyFunctions",
                "var r = [document.onclick(), document.appendChild({}),"
                "         documentElement.addBehavior('x')].join();",
                ",,", " element.onclick element.appendChild element.addBehavior", "", kNoUrls},
        DocCase{"CreateTextNodeRegistersItsText",
                "var e = document.createTextNode('abc');"
                "var r = [e.innerText, e.value, document.elements[0] === e, e.id === '',"
                "         document.elements.element === e].join();",
                "abc,abc,true,true,true", " element.createTextNode elelment.innerHTML", "abc",
                kNoUrls},
        DocCase{"CreateCommentWithoutTextRegistersEmptyText",
                "var e = document.createComment(); var r = e.value === '' && e.innerText === '';",
                "true", " element.createComment elelment.innerHTML", "", kNoUrls},
        DocCase{"CreateDocumentFragmentRegisters",
                "var e = document.createDocumentFragment();"
                "var r = document.elements.length + ',' + (document.elements.element === e);",
                "1,true", " element.createDocumentFragment elelment.innerHTML", "", kNoUrls},
        DocCase{"CreateElementHasNoPropertyTable",
                "var e = document.createElement('div'); e.innerHTML = 'x';"
                "var r = [e === document.element, e.style.display, typeof e.id, e.innerHTML,"
                "         document.elements.length, document.elements[0] === e].join();",
                "true,none,undefined,x,1,true", " document.createElement", "", kNoUrls},
        DocCase{"CreateElementAgainReplacesTheProperty",
                "var a = document.createElement(); var b = document.createElement();"
                "var r = (document.element === b) + ',' + document.elements.length;",
                "true,2", " document.createElement document.createElement", "", kNoUrls},
        DocCase{"CreateElementOnAnElementMakesItsProperty",
                "var a = document.createElement(); var b = a.createElement();"
                "var r = (a.element === b) + ',' + (document.element === a) + ','"
                "  + document.elements.length;",
                "true,true,2", " document.createElement document.createElement", "", kNoUrls},
        DocCase{"DocumentElementIsSharedAndDecorated",
                "var r = [document.documentElement === documentElement,"
                "         documentElement.style.display, typeof documentElement.getElementById,"
                "         typeof document.style, document.elements.length].join();",
                "true,none,function,undefined,0", "", "", kNoUrls},
        DocCase{"StyleIsReadOnlyAndDisplayWritable",
                "documentElement.style = 1; documentElement.style.display = 'block';"
                "var r = documentElement.style.display;",
                "block", "", "", kNoUrls},
        DocCase{"MissingRegistry",
                "document.elements = 0;"
                "var r = [typeof document.getElementById('a'), document.createComment('c'),"
                "         document.createTextNode('t') === null,"
                "         document.getElementsByName('n').length,"
                "         typeof document.createElement('p')].join();",
                "undefined,,true,0,object",
                " document.getElementById element.createComment element.createTextNode"
                " document.getElementsByName document.createElement",
                "", kNoUrls}),
    [](const ::testing::TestParamInfo<DocCase>& info) { return std::string(info.param.label); });

TEST_F(DocumentTest, DocumentElementDisplayIsNone) {
  EXPECT_EQ(EvalString(ctx, "documentElement.style.display"), "none");
}

TEST_F(DocumentTest, DocumentAndElementsCarryTheirTables) {
  EXPECT_EQ(EvalString(ctx,
                       "Object.keys(document).filter(function (k) {"
                       "  return typeof document[k] != 'function'; }).length"),
            // 31 document rows, 5 element rows, documentElement, elements
            "38");
  ctx->ClearOutput();
  const char* functions =
      "['createElement', 'getElementById', 'getElementsByName', 'getElementsByTagName',"
      " 'write', 'writeln', 'onclick', 'appendChild', 'createTextNode', 'createComment',"
      " 'insertBefore', 'removeChild', 'setAttribute', 'addBehavior',"
      " 'createDocumentFragment'].filter(function (f) { return typeof OBJ[f] == 'function'; })"
      ".length";
  for (const char* obj : {"document", "documentElement", "document.createElement()",
                          "document.createTextNode('t')"}) {
    std::string expr = functions;
    expr.replace(expr.find("OBJ"), 3, std::string("(") + obj + ")");
    EXPECT_EQ(EvalString(ctx, expr), "15") << obj;
  }
  EXPECT_EQ(EvalString(ctx,
                       "[document.write.length, document.insertBefore.length,"
                       " document.createDocumentFragment.length].join()"),
            "0,2,0");
}

TEST_F(DocumentTest, RegisteringAPageElementReportsItsText) {
  ASSERT_TRUE(Register("a", "n1", "x"));
  ASSERT_TRUE(Register("b", nullptr, ""));
  EXPECT_EQ(ctx->GetCallLog(), " elelment.innerHTML elelment.innerHTML");
  EXPECT_EQ(ctx->GetWrittenHtml(), "x");
  ctx->ClearOutput();
  ASSERT_TRUE(RunPage(ctx, "var e = document.elements[1];"));
  EXPECT_EQ(EvalString(ctx,
                       "[e.id, e.name === '', e.innerText === '', e.value === '',"
                       " typeof e.content, e.style.display, document.elements.length,"
                       " document.elements.element === e].join()"),
            "b,true,true,true,undefined,none,2,true");
}

TEST_F(DocumentTest, SearchesFollowRegistrationOrder) {
  ASSERT_TRUE(Register("a", "n1", "first"));
  ASSERT_TRUE(Register("a", "n2", "second"));
  ASSERT_TRUE(Register("b", "n1", "third"));
  ASSERT_TRUE(Register("undefined", "null", "fourth"));
  ctx->ClearOutput();
  EXPECT_EQ(EvalString(ctx, "document.getElementById('a').value"), "first");
  EXPECT_EQ(EvalString(ctx, "documentElement.getElementById('b').value"), "third");
  EXPECT_EQ(EvalString(ctx,
                       "document.getElementsByName('n1').map(function (e) {"
                       "  return e.value; }).join()"),
            "first,third");
  EXPECT_EQ(EvalString(ctx, "document.getElementsByName('zz').length"), "0");
  EXPECT_EQ(EvalString(ctx, "typeof document.getElementById('A')"), "undefined");
  // An absent string matches nothing, not even the text "undefined"; null is "null".
  EXPECT_EQ(EvalString(ctx, "typeof document.getElementById()"), "undefined");
  EXPECT_EQ(EvalString(ctx, "document.getElementsByName(null).length"), "1");
  EXPECT_EQ(ctx->GetCallLog().find("elelment"), std::string::npos);
}

TEST_F(DocumentTest, SearchesSkipEntriesThatAreNotElements) {
  ASSERT_TRUE(Register("a", "n", "real"));
  ASSERT_TRUE(RunPage(ctx,
                      "document.elements.unshift(null, 5, 'a', {id: undefined},"
                      "  {get id() { throw 1; }}, {id: 'a', name: 'n', value: 'plain'});"));
  EXPECT_EQ(EvalString(ctx, "document.getElementById('a').value"), "plain");
  EXPECT_EQ(EvalString(ctx, "document.getElementsByName('n').length"), "2");
}

// Look-ups answer from an index kept beside the registry; whatever a script does to the
// elements or to the registry itself, the answer stays that of reading the entries in
// registry order. Three page elements come first: a (n1), a (n2), b (n1).
struct LookupCase {
  const char* name;
  const char* script;
  const char* expression;
  const char* expected;
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class RegistryLookup : public DocumentTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(RegistryLookup, AnswersAsTheRegistryReadsInOrder) {
  ASSERT_TRUE(Register("a", "n1", "first"));
  ASSERT_TRUE(Register("a", "n2", "second"));
  ASSERT_TRUE(Register("b", "n1", "third"));
  ASSERT_TRUE(RunPage(ctx, GetParam().script)) << ctx->lastError;
  EXPECT_EQ(EvalString(ctx, GetParam().expression), GetParam().expected);
}

const char kNames[] = "document.getElementsByName('n1').map(function (e) { return e.value; }).join()";

INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryLookup,
    ::testing::Values(
        LookupCase{"created_then_given_an_id",
                   "var d = document.createElement('div'); d.id = 'new';",
                   "document.getElementById('new') === d", "true"},
        LookupCase{"first_renamed_gives_the_next", "document.getElementById('a').id = 'z';",
                   "document.getElementById('a').value + document.getElementById('z').value",
                   "secondfirst"},
        LookupCase{"renamed_back_comes_first_again",
                   "var f = document.getElementById('a'); f.id = 'z'; f.id = 'a';",
                   "document.getElementById('a').value", "first"},
        LookupCase{"names_follow_renames",
                   "document.elements[1].name = 'n1'; document.elements[0].name = 'x';",
                   kNames, "second,third"},
        LookupCase{"id_cleared", "document.elements[0].id = undefined;",
                   "document.getElementById('a').value", "second"},
        LookupCase{"number_id", "document.elements[2].id = 5;",
                   "document.getElementById('5').value + document.getElementById(5).value",
                   "thirdthird"},
        LookupCase{"object_id_read_as_text",
                   "document.elements[2].id = {toString: function () { return 'o'; }};",
                   "document.getElementById('o').value", "third"},
        LookupCase{"entry_pushed_by_the_script",
                   "document.elements.push({id: 'p', value: 'pushed'});",
                   "document.getElementById('p').value", "pushed"},
        LookupCase{"entry_replaced_in_place",
                   "document.elements[0] = {id: 'a', value: 'replaced'};",
                   "document.getElementById('a').value", "replaced"},
        LookupCase{"registry_shortened", "document.elements.length = 1;",
                   "typeof document.getElementById('b')", "undefined"},
        LookupCase{"registry_replaced",
                   "document.elements = [{id: 'b', value: 'other'}];",
                   "document.getElementById('b').value", "other"},
        LookupCase{"created_elements_keep_order",
                   "var d1 = document.createElement('p'); var d2 = document.createElement('p');"
                   "d2.name = 'n1'; d1.name = 'n1'; d1.value = 'd1'; d2.value = 'd2';",
                   kNames, "first,third,d1,d2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DocumentTest, ClearElementsEmptiesTheRegistry) {
  ASSERT_TRUE(Register("a", "n", "x"));
  ASSERT_TRUE(RunPage(ctx, "document.createElement(); document.elements.extra = 1;"));
  Clear();
  EXPECT_EQ(EvalString(ctx,
                       "[document.elements.length, typeof document.elements.element,"
                       " typeof document.elements.extra, typeof document.getElementById('a'),"
                       " Array.isArray(document.elements)].join()"),
            "0,undefined,undefined,undefined,true");
  ASSERT_TRUE(Register("c", "", ""));
  EXPECT_EQ(EvalString(ctx, "document.elements.length"), "1");
}

TEST_F(DocumentTest, ClearElementsLeavesAReplacedRegistryAlone) {
  ASSERT_TRUE(RunPage(ctx, "document.elements = 0;"));
  Clear();
  EXPECT_FALSE(Register("a", "n", "x"));
  EXPECT_EQ(EvalString(ctx, "document.elements"), "0");
}

TEST_F(DocumentTest, WithoutCallHookTheNativesStillWork) {
  ctx->GetHooks()->OnCall = nullptr;
  RunOutput out =
      Run("document.write('a'); var e = document.createTextNode('t');"
          "document.cookie = 'c=1'; var r = e.value + document.cookie;");
  ASSERT_TRUE(out.ran);
  EXPECT_EQ(out.callLog, "");
  EXPECT_EQ(out.writtenHtml, "a");
  EXPECT_EQ(EvalString(ctx, "r"), "tc=1");
}

TEST_F(DocumentTest, ConversionErrorsEndTheJoinedTextButNotTheScript) {
  RunOutput out =
      Run("document.write('a', {toString: function () { throw 1; }}, 'c');"
          "document.cookie = {toString: function () { throw 2; }};"
          "var r = 'after';");
  ASSERT_TRUE(out.ran) << ctx->lastError;
  EXPECT_EQ(out.writtenHtml, "a");
  EXPECT_EQ(out.callLog, " document.write");
  EXPECT_EQ(EvalString(ctx, "r"), "after");
}

TEST_F(DocumentTest, HugeRegistryLengthCannotHangASearch) {
  engine.SetRunBudget(std::chrono::milliseconds(200), 0);
  EXPECT_FALSE(RunPage(ctx,
                       "document.elements = {length: 4294967295};"
                       "document.getElementById('x');"));
  EXPECT_EQ(ctx->lastRunEnd, TJSRunEnd::TimedOut);
}

}  // namespace
