/*
 * Tests the emulated document: its cookie, write, URL and element natives, and above all the
 * element registry document.elements that getElementById and getElementsByName search.
 * DocumentTest owns an engine and a context. It runs page scripts through Run, which copies the
 * context's records and then clears them, and registers page elements inside a TJSBracket.
 * ReadingTest forces the engine's dense-element reading on or off, so each registry test runs both
 * ways, and gives scripts a shrinkingGc native that moves objects. The registry tests compare the
 * searches with kInOrderReading, a script that reads every entry in order, after scripted changes,
 * random changes and collections.
 */
#include "emulated_document.h"

#include <gtest/gtest.h>
#include <js/GCAPI.h>

#include <chrono>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "engine_internals.h"
#include "script_test_util.h"

namespace {

// What one page script left in its context.
struct RunOutput {
  // ran is RunPage's result; the other fields are copies of the records as they stood right after
  // the run.
  bool ran = false;
  std::string callLog;
  std::string writtenHtml;
  std::string evalCode;
  std::vector<std::string> newUrls;
};

class DocumentTest : public ::testing::Test {
 protected:
  // Every record is copied before ClearOutput, so each Run starts with empty records and its
  // RunOutput holds only this script's output.
  RunOutput Run(const std::string& code) {
    RunOutput out;
    out.ran = RunPage(ctx, code);
    out.callLog = ctx->GetCallLog();
    out.writtenHtml = ctx->GetWrittenHtml();
    out.evalCode = ctx->GetEvalCode();
    out.newUrls = ctx->GetNewUrls();
    // Clearing here means a test's later EvalString calls do not add to this RunOutput.
    ctx->ClearOutput();
    return out;
  }

  // Registers a page element as the page extraction does, inside a bracket.
  bool Register(const char* id, const char* name, const char* text) {
    // The bracket gives the engine context the natives need. Register returns false instead of
    // asserting when it cannot open, so a caller can expect failure.
    TJSBracket bracket(ctx);
    // False both when the bracket failed and when NewElementObject returns null, as it does once
    // the registry was replaced by a non-array.
    return bracket.ok() && NewElementObject(bracket.cx(), id, name, text) != nullptr;
  }

  void Clear() {
    TJSBracket bracket(ctx);
    ASSERT_TRUE(bracket.ok());
    // ClearElements runs inside the bracket for the same reason as Register. The assert makes a
    // failed bracket fail the test.
    ClearElements(bracket.cx());
  }

  TJSEngine engine{32u << 20};
  // Members are initialised in declaration order, so the engine exists before the context is
  // created from it.
  TJSContext* ctx = engine.CreateContext();
};

// How the registry's entries are read: in place, where the registry index serves the
// searches, or with that reading's fallback forced, where every search reads in order.
// Both must answer alike.
enum class TReading { kInPlace, kFallback };

// These names become parts of test names, so they use only letters and underscores.
std::string ReadingName(TReading reading) {
  return reading == TReading::kInPlace ? "in_place" : "fallback";
}

// gtest prints parameter values through PrintTo, so failure messages show the reading's name.
void PrintTo(TReading reading, std::ostream* os) { *os << ReadingName(reading); }

// A native for the tests' page scripts: a full shrinking collection, which moves the
// elements, the registry and its entries.
bool ShrinkingGc(JSContext* cx, unsigned argc, JS::Value* vp) {
  // PrepareForFullGC puts every zone into the collection, and Shrink lets it compact, moving
  // objects. This shows whether the registry index follows objects that moved.
  JS::PrepareForFullGC(cx);
  JS::NonIncrementalGC(cx, JS::GCOptions::Shrink, JS::GCReason::API);
  // The native returns undefined to the script, and returning true tells the engine no exception
  // is pending.
  JS::CallArgsFromVp(argc, vp).rval().setUndefined();
  return true;
}

// A document test that reads the registry one way and gives its page scripts
// shrinkingGc().
class ReadingTest : public DocumentTest {
 protected:
  // The reading is forced before anything reads the registry, then shrinkingGc is defined on the
  // global object for the page scripts.
  void Use(TReading chosen) {
    reading = chosen;
    // The fallback is forced on only for kFallback; for kInPlace it is explicitly turned off.
    ForceEngineFallback(TEngineInternal::kDenseElements, reading == TReading::kFallback);
    TJSBracket bracket(ctx);
    ASSERT_TRUE(bracket.ok());
    // The global is rooted because defining a function can collect.
    JS::RootedObject global(bracket.cx(), ctx->GetGlobalObject());
    ASSERT_TRUE(JS_DefineFunction(bracket.cx(), global, "shrinkingGc", ShrinkingGc, 0, 0));
  }
  // The forced fallback is always reset, so the next test starts with the in-place reading however
  // this one ended.
  void TearDown() override {
    // The in-place reading was not turned down (engine_internals_test checks it holds).
    if (reading == TReading::kInPlace) {
      // After an in-place run, the dense layout must not have been recorded as failing, or the
      // test quietly read through the fallback instead.
      EXPECT_NE(DenseLayoutState(), TDenseLayout::kFails);
    }
    ForceEngineFallback(TEngineInternal::kDenseElements, false);
  }

  // Stays kInPlace until Use is called; TearDown checks the layout only for the in-place reading.
  TReading reading = TReading::kInPlace;
};

// Each registry table is combined with both readings, so every case runs once each way.
const auto kReadings = ::testing::Values(TReading::kInPlace, TReading::kFallback);

// callLog lists each logged call with a leading space; writtenHtml and newUrls are what the script
// must leave in those records.
struct DocCase {
  const char* label;
  const char* script;  // leaves its answer in r
  const char* value;
  const char* callLog;
  const char* writtenHtml;
  std::vector<std::string> newUrls;
};

// The label alone is printed, so failure messages name the row.
void PrintTo(const DocCase& c, std::ostream* os) { *os << c.label; }

class DocumentCaseTest : public DocumentTest, public ::testing::WithParamInterface<DocCase> {};

// Each row runs in a fresh fixture, so its records start empty.
TEST_P(DocumentCaseTest, ReportsAndAnswers) {
  const DocCase& c = GetParam();
  RunOutput out = Run(c.script);
  // A failed run prints the context's last error, so a row's script error shows directly.
  ASSERT_TRUE(out.ran) << ctx->lastError;
  EXPECT_EQ(out.callLog, c.callLog);
  EXPECT_EQ(out.writtenHtml, c.writtenHtml);
  EXPECT_EQ(out.newUrls, c.newUrls);
  // None of these scripts pass code to be evaluated, so the evaluated-code record must stay empty.
  EXPECT_EQ(out.evalCode, "");
  // r is read after Run cleared the records, so this read is not checked against the row's call
  // log.
  EXPECT_EQ(EvalString(ctx, "r"), c.value);
}

// A named empty list shared by every row that opens no URL.
const std::vector<std::string> kNoUrls;

// Rows to note: assigning null to the cookie is logged but undefined is not, and both then read
// back as an empty string. writeln appends "\r\n" even with no arguments. innerHTML on the
// document logs and writes on both the set and the get, so "<i>" is written twice. Setting the
// attribute "src" in lower case records a new URL; "SRC" does not. Once the registry is replaced
// by 0, the searches and creators still log but answer empty or undefined, and createElement still
// returns an object.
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
                "document.domain = 'x'; document.body = 1;"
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

// The shared documentElement starts with display "none" before any script touches it.
TEST_F(DocumentTest, DocumentElementDisplayIsNone) {
  EXPECT_EQ(EvalString(ctx, "documentElement.style.display"), "none");
}

TEST_F(DocumentTest, DocumentAndElementsCarryTheirTables) {
  EXPECT_EQ(EvalString(ctx,
                       "Object.keys(document).filter(function (k) {"
                       "  return typeof document[k] != 'function'; }).length"),
            // 31 document rows, 5 element rows, documentElement, elements
            "38");
  // The filter above reads every document property, which runs logging getters such as
  // document.URL, so the records are cleared before the next checks.
  ctx->ClearOutput();
  // OBJ is a placeholder replaced for each object below; all four objects must carry the same 15
  // functions.
  const char* functions =
      "['createElement', 'getElementById', 'getElementsByName', 'getElementsByTagName',"
      " 'write', 'writeln', 'onclick', 'appendChild', 'createTextNode', 'createComment',"
      " 'insertBefore', 'removeChild', 'setAttribute', 'addBehavior',"
      " 'createDocumentFragment'].filter(function (f) { return typeof OBJ[f] == 'function'; })"
      ".length";
  for (const char* obj : {"document", "documentElement", "document.createElement()",
                          "document.createTextNode('t')"}) {
    std::string expr = functions;
    // The object expression is wrapped in parentheses so that, for example,
    // document.createElement() is called before [f] is applied to its result.
    expr.replace(expr.find("OBJ"), 3, std::string("(") + obj + ")");
    EXPECT_EQ(EvalString(ctx, expr), "15") << obj;
  }
  // The declared lengths of write, insertBefore and createDocumentFragment must be 0, 2 and 0.
  EXPECT_EQ(EvalString(ctx,
                       "[document.write.length, document.insertBefore.length,"
                       " document.createDocumentFragment.length].join()"),
            "0,2,0");
  // A registered element has the element rows; one made by createElement has none of
  // them, only its style among the enumerable properties.
  ASSERT_TRUE(RunPage(ctx, "var t = document.createTextNode('t'), c = document.createElement();"));
  // A registered text node has the element rows as own enumerable properties, in the order id,
  // name, content, innerHTML, innerText, value, with style last.
  EXPECT_EQ(EvalString(ctx, "['id' in t, 'name' in t, Object.keys(t).join('|')].join()"),
            "true,true,id|name|content|innerHTML|innerText|value|style");
  EXPECT_EQ(EvalString(ctx,
                       "['id' in c, 'name' in c, 'innerHTML' in c, c.hasOwnProperty('id'),"
                       " typeof Object.getOwnPropertyDescriptor(c, 'name'),"
                       " Object.keys(c).join('|')].join()"),
            "false,false,false,false,undefined,style");
}

// Registering logs one innerHTML write per element and writes its text. The second element's empty
// text adds only the log entry.
TEST_F(DocumentTest, RegisteringAPageElementReportsItsText) {
  ASSERT_TRUE(Register("a", "n1", "x"));
  // A null name is stored as an empty string, as the check below shows.
  ASSERT_TRUE(Register("b", nullptr, ""));
  EXPECT_EQ(ctx->GetCallLog(), " elelment.innerHTML elelment.innerHTML");
  EXPECT_EQ(ctx->GetWrittenHtml(), "x");
  ctx->ClearOutput();
  // elements[1] is the second registered element; document.elements.element points at the most
  // recently registered one.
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
  // Two elements share the id 'a'; the one registered first wins.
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
  // null is converted to "null", so it matches the fourth element, whose name is that text.
  EXPECT_EQ(EvalString(ctx, "document.getElementsByName(null).length"), "1");
  // Searches themselves log nothing; no innerHTML entry appears.
  EXPECT_EQ(ctx->GetCallLog().find("elelment"), std::string::npos);
}

// unshift places entries in front of the registered element. The null, the number, the string, the
// object with an undefined id and the object whose id getter throws are skipped. The plain object
// with id 'a' comes first, so it is found before the real element.
TEST_F(DocumentTest, SearchesSkipEntriesThatAreNotElements) {
  ASSERT_TRUE(Register("a", "n", "real"));
  ASSERT_TRUE(RunPage(ctx,
                      "document.elements.unshift(null, 5, 'a', {id: undefined},"
                      "  {get id() { throw 1; }}, {id: 'a', name: 'n', value: 'plain'});"));
  EXPECT_EQ(EvalString(ctx, "document.getElementById('a').value"), "plain");
  // Both the plain object and the registered element carry the name 'n', so both match.
  EXPECT_EQ(EvalString(ctx, "document.getElementsByName('n').length"), "2");
}

// Look-ups skip reading entries whose answer they already know; whatever a script does
// to the elements or to the registry itself, the answer stays that of reading the
// entries in registry order. Three page elements come first: a (n1), a (n2), b (n1).
struct LookupCase {
  // script changes things and expression reads the answer, which must equal expected.
  const char* name;
  const char* script;
  const char* expression;
  const char* expected;
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

// The name of a row of a table of cases, read both ways.
std::string CaseAndReading(const ::testing::TestParamInfo<std::tuple<LookupCase, TReading>>& info) {
  // Joining the row's name with the reading name gives each of the two instances its own test
  // name.
  return std::string(std::get<0>(info.param).name) + "_" + ReadingName(std::get<1>(info.param));
}

class RegistryLookup : public ReadingTest,
                       public ::testing::WithParamInterface<std::tuple<LookupCase, TReading>> {
 protected:
  // The reading is chosen before anything is registered, so the whole test runs one way.
  void SetUp() override { Use(std::get<1>(GetParam())); }
  const LookupCase& Case() const { return std::get<0>(GetParam()); }
};

// The three registrations give ids a, a, b and names n1, n2, n1, which every row's expected answer
// assumes.
TEST_P(RegistryLookup, AnswersAsTheRegistryReadsInOrder) {
  ASSERT_TRUE(Register("a", "n1", "first"));
  ASSERT_TRUE(Register("a", "n2", "second"));
  ASSERT_TRUE(Register("b", "n1", "third"));
  ASSERT_TRUE(RunPage(ctx, Case().script)) << ctx->lastError;
  EXPECT_EQ(EvalString(ctx, Case().expression), Case().expected);
}

// Values of the elements named n1, in registry order; with no changes this gives "first,third".
const char kNames[] =
    "document.getElementsByName('n1').map(function (e) { return e.value; }).join()";

// Example: in first_renamed_gives_the_next, renaming the first 'a' to 'z' makes the second element
// the answer for 'a', giving "second" then "first", so the expected text is "secondfirst".
const LookupCase kLookupCases[] = {
    LookupCase{"created_then_given_an_id", "var d = document.createElement('div'); d.id = 'new';",
               "document.getElementById('new') === d", "true"},
    LookupCase{"first_renamed_gives_the_next", "document.getElementById('a').id = 'z';",
               "document.getElementById('a').value + document.getElementById('z').value",
               "secondfirst"},
    LookupCase{"renamed_back_comes_first_again",
               "var f = document.getElementById('a'); f.id = 'z'; f.id = 'a';",
               "document.getElementById('a').value", "first"},
    LookupCase{"names_follow_renames",
               "document.elements[1].name = 'n1'; document.elements[0].name = 'x';", kNames,
               "second,third"},
    LookupCase{"id_cleared", "document.elements[0].id = undefined;",
               "document.getElementById('a').value", "second"},
    LookupCase{"number_id", "document.elements[2].id = 5;",
               "document.getElementById('5').value + document.getElementById(5).value",
               "thirdthird"},
    LookupCase{"object_id_read_as_text",
               "document.elements[2].id = {toString: function () { return 'o'; }};",
               "document.getElementById('o').value", "third"},
    LookupCase{"entry_pushed_by_the_script", "document.elements.push({id: 'p', value: 'pushed'});",
               "document.getElementById('p').value", "pushed"},
    LookupCase{"entry_replaced_in_place", "document.elements[0] = {id: 'a', value: 'replaced'};",
               "document.getElementById('a').value", "replaced"},
    LookupCase{"registry_shortened", "document.elements.length = 1;",
               "typeof document.getElementById('b')", "undefined"},
    LookupCase{"registry_replaced", "document.elements = [{id: 'b', value: 'other'}];",
               "document.getElementById('b').value", "other"},
    LookupCase{"created_elements_keep_order",
               "var d1 = document.createElement('p'); var d2 = document.createElement('p');"
               "d2.name = 'n1'; d1.name = 'n1'; d1.value = 'd1'; d2.value = 'd2';",
               kNames, "first,third,d1,d2"},
};

// Twelve cases times two readings give 24 tests.
INSTANTIATE_TEST_SUITE_P(Cases, RegistryLookup,
                         ::testing::Combine(::testing::ValuesIn(kLookupCases), kReadings),
                         CaseAndReading);

// A page script that reads the registry the plain way the searches must answer as:
// every entry in order, its id or name by an ordinary read, its text compared with
// the text wanted. inOrder gives the matches; compare(label) runs both searches and this
// reading for every wanted value and gives what differs, results and the order of
// what page code saw (getters and toString note themselves in seen). It keeps to
// strings and fresh objects, so that a page changing Array.prototype leaves it alone.
const char kInOrderReading[] = R"(
var seen = '';
function textOf(v) {
  if (v === undefined) return undefined;
  try { return `${v}`; } catch (e) { return undefined; }
}
function inOrder(property, wanted, all) {
  var want = textOf(wanted), found = {length: 0};
  var registry = window.document.elements;
  var length = registry.length;
  for (var i = 0; i < length; i++) {
    var entry;
    try { entry = registry[i]; } catch (e) { break; }
    if (entry === null || (typeof entry != 'object' && typeof entry != 'function')) continue;
    var value;
    try { value = entry[property]; } catch (e) { continue; }
    if (value === undefined) continue;
    var text = textOf(value);
    if (want === undefined || text === undefined || text !== want) continue;
    found[found.length++] = entry;
    if (!all) break;
  }
  return found;
}
function nameOf(e) {
  if (e === undefined) return 'none';
  if (e === null || typeof e != 'object') return typeof e;
  var d = Object.getOwnPropertyDescriptor(e, 'tag');
  return d && 'value' in d ? String(d.value) : 'object';
}
var wantedValues = [undefined, 'a', 'b', 'q', 'z', 'n1', 'n2', '5', 5, null, 'null', 'true',
                    'undefined', '', 'o'];
function compare(label) {
  var diffs = '';
  for (var k = 0; k < wantedValues.length; k++) {
    var w = wantedValues[k];
    seen = ''; var byId = document.getElementById(w); var idSeen = seen;
    seen = ''; var scanId = inOrder('id', w, false)[0]; var scanIdSeen = seen;
    if (byId !== scanId || idSeen !== scanIdSeen)
      diffs += label + ' id(' + String(w) + '): ' + nameOf(byId) + ' [' + idSeen + '] vs ' +
               nameOf(scanId) + ' [' + scanIdSeen + ']\n';
    seen = ''; var byName = document.getElementsByName(w); var nameSeen = seen;
    seen = ''; var scanName = inOrder('name', w, true); var scanNameSeen = seen;
    var same = byName.length === scanName.length && nameSeen === scanNameSeen;
    for (var j = 0; same && j < scanName.length; j++) same = byName[j] === scanName[j];
    if (!same) {
      var got = '', want = '';
      for (var j = 0; j < byName.length; j++) got += nameOf(byName[j]) + ' ';
      for (var j = 0; j < scanName.length; j++) want += nameOf(scanName[j]) + ' ';
      diffs += label + ' name(' + String(w) + '): ' + got + '[' + nameSeen + '] vs ' + want +
               '[' + scanNameSeen + ']\n';
    }
  }
  return diffs;
}
)";

// Three page elements a (n1), a (n2), b (n1) and one made by createElement, each with
// a tag naming it; then the row's script changes the registry or its entries.
class SearchesAsReadInOrder
    : public ReadingTest,
      public ::testing::WithParamInterface<std::tuple<LookupCase, TReading>> {
 protected:
  // Registers the three page elements, loads the in-order reading, creates a fourth element with
  // createElement, and tags e0 to e3 so nameOf can name them.
  void SetUp() override {
    Use(std::get<1>(GetParam()));
    ASSERT_TRUE(Register("a", "n1", "first"));
    ASSERT_TRUE(Register("a", "n2", "second"));
    ASSERT_TRUE(Register("b", "n1", "third"));
    // The reading script must load before the setup script, which calls compare.
    ASSERT_TRUE(RunPage(ctx, kInOrderReading)) << ctx->lastError;
    ASSERT_TRUE(RunPage(ctx,
                        "var r = document.elements; document.createElement('p');"
                        "var e0 = r[0], e1 = r[1], e2 = r[2], e3 = r[3];"
                        "[e0, e1, e2, e3].forEach(function (e, i) { e.tag = 'e' + i; });"
                        "var before = compare('before');"))
        << ctx->lastError;
    // The searches must agree with the in-order reading before any change, so a difference found
    // later comes from the row's own change.
    ASSERT_EQ(EvalString(ctx, "before"), "");
  }
  const LookupCase& Case() const { return std::get<0>(GetParam()); }
};

TEST_P(SearchesAsReadInOrder, AfterEveryChangeAPageCanMake) {
  // The change runs as a separate script, so its errors fail the test before any comparison.
  ASSERT_TRUE(RunPage(ctx, Case().script)) << ctx->lastError;
  // compare checks results and also the order of getter and toString calls recorded in seen, for
  // every wanted value and both searches.
  EXPECT_EQ(EvalString(ctx, "compare('after')"), "");
  EXPECT_EQ(EvalString(ctx, Case().expression), Case().expected);
}

// Example: in id_deleted, deleting e0's id leaves e1 as the first entry whose id is 'a'.
const LookupCase kChanges[] = {
    LookupCase{"id_redefined_as_data",
               "Object.defineProperty(e0, 'id', {value: 'q', writable: true,"
               "  enumerable: true, configurable: true});",
               "nameOf(document.getElementById('q'))", "e0"},
    LookupCase{"id_deleted", "delete e0.id;", "nameOf(document.getElementById('a'))", "e1"},
    LookupCase{"id_redefined_through_reflect",
               "Reflect.defineProperty(e0, 'id', {value: 'q', configurable: true});",
               "nameOf(document.getElementById('q'))", "e0"},
    LookupCase{"id_redefined_through_define_properties",
               "Object.defineProperties(e0, {id: {value: 'q'}});",
               "nameOf(document.getElementById('q'))", "e0"},
    LookupCase{"id_getter_from_define_getter",
               "e0.__defineGetter__('id', function () { seen += 'dg '; return 'q'; });",
               "nameOf(document.getElementById('q'))", "e0"},
    LookupCase{"id_given_by_a_class_field",
               "class Base { constructor(o) { return o; } }"
               "class Field extends Base { id = 'q'; }"
               "new Field(e0);",
               "nameOf(document.getElementById('q'))", "e0"},
    LookupCase{"id_redefined_through_a_proxy",
               "Object.defineProperty(new Proxy(e0, {}), 'id', {value: 'q'});",
               "nameOf(document.getElementById('q'))", "e0"},
    LookupCase{"name_deleted_through_reflect", "Reflect.deleteProperty(e0, 'name');",
               "nameOf(document.getElementsByName('n1')[0])", "e2"},
    LookupCase{"name_deleted", "delete e0.name;", "nameOf(document.getElementsByName('n1')[0])",
               "e2"},
    LookupCase{"id_redefined_as_getter",
               "Object.defineProperty(e1, 'id', {get: function () { seen += 'g1 ';"
               "  return 'b'; }, configurable: true});",
               "nameOf(document.getElementById('b'))", "e1"},
    LookupCase{"getter_of_another_row_moved_in",
               "Object.defineProperty(e0, 'id', Object.getOwnPropertyDescriptor(e2, 'name'));",
               "nameOf(document.getElementById('n1'))", "e0"},
    LookupCase{"setter_replaced_then_assigned",
               "Object.defineProperty(e0, 'id', {set: function (v) { seen += 's '; }});"
               "e0.id = 'z';",
               "nameOf(document.getElementById('a'))", "e0"},
    LookupCase{"row_setter_called_on_elements_without_the_row",
               "var set = Object.getOwnPropertyDescriptor(e1, 'id').set;"
               "set.call(e3, 'q'); set.call(documentElement, 'q');",
               "nameOf(document.getElementById('q')) + typeof e3.id", "noneundefined"},
    LookupCase{"row_setter_called_on_another_element",
               "Object.getOwnPropertyDescriptor(e1, 'id').set.call(e0, 'b');",
               "nameOf(document.getElementById('b'))", "e0"},
    LookupCase{"id_assigned_an_object",
               "e0.id = {toString: function () { seen += 'ts '; return 'b'; }};",
               "nameOf(document.getElementById('b'))", "e0"},
    LookupCase{"id_assigned_a_symbol", "e0.id = Symbol('a');",
               "nameOf(document.getElementById('a'))", "e1"},
    LookupCase{"ids_assigned_null_and_true", "e0.id = null; e1.id = true;",
               "nameOf(document.getElementById('null')) + nameOf(document.getElementById(true))",
               "e0e1"},
    LookupCase{"getter_that_throws",
               "Object.defineProperty(e0, 'id', {get: function () { seen += 't ';"
               "  throw 1; }});",
               "nameOf(document.getElementById('a'))", "e1"},
    LookupCase{"element_frozen_then_assigned", "Object.freeze(e0); e0.id = 'z';",
               "nameOf(document.getElementById('z'))", "e0"},
    LookupCase{"entry_replaced_in_place", "r[0] = {id: 'b', name: 'n2', tag: 'plain'};",
               "nameOf(document.getElementById('b'))", "plain"},
    LookupCase{"entries_swapped", "r[0] = e2; r[2] = e0;", "nameOf(document.getElementById('a'))",
               "e1"},
    LookupCase{"element_entered_twice", "r.unshift(e2);",
               "nameOf(document.getElementsByName('n1')[1])", "e0"},
    LookupCase{"element_entered_twice_then_renamed",
               "r.push(e0); r[0] = 0; compare('x'); r[0] = e0; compare('y'); e0.id = 'b';",
               "nameOf(document.getElementById('b'))", "e0"},
    LookupCase{"registry_reversed", "r.reverse();", "nameOf(document.getElementById('a'))", "e1"},
    LookupCase{"first_entry_spliced_out", "r.splice(0, 1);", "nameOf(document.getElementById('a'))",
               "e1"},
    LookupCase{"hole_read_through_array_prototype",
               "delete r[1]; Array.prototype[1] = {id: 'b', name: 'n1', tag: 'proto'};",
               "nameOf(document.getElementById('b'))", "proto"},
    LookupCase{"registry_index_getter",
               "var got = {id: 'b', tag: 'got'};"
               "Object.defineProperty(r, 1, {get: function () { seen += 'r1 '; return got; }});",
               "nameOf(document.getElementById('b'))", "got"},
    LookupCase{"registry_index_getter_that_throws_ends_the_search",
               "Object.defineProperty(r, 1, {get: function () { throw 2; }});",
               "nameOf(document.getElementById('b'))", "none"},
    LookupCase{"created_element_reads_object_prototype",
               "Object.prototype.id = 'q'; Object.prototype.name = 'n2';",
               "nameOf(document.getElementById('q'))", "e3"},
    LookupCase{"object_prototype_getter",
               "Object.defineProperty(Object.prototype, 'id', {get: function () {"
               "  seen += 'op '; return 'z'; }, configurable: true});",
               "nameOf(document.getElementById('z'))", "e3"},
    LookupCase{"created_element_given_a_prototype",
               "Object.setPrototypeOf(e3, {id: 'a', name: 'n1'}); delete e0.id;"
               "delete e1.id;",
               "nameOf(document.getElementById('a'))", "e3"},
    LookupCase{"deleted_row_read_from_a_new_prototype",
               "delete e1.id; Object.setPrototypeOf(e1, {id: 'b'});",
               "nameOf(document.getElementById('b'))", "e1"},
    LookupCase{"created_element_given_an_id", "e3.id = 'a'; delete e0.id; delete e1.id;",
               "nameOf(document.getElementById('a'))", "e3"},
    LookupCase{"document_entered", "r.unshift(document); document.id = 'b';",
               "typeof document.getElementById('b').cookie", "string"},
    LookupCase{"proxy_entered",
               "r.unshift(new Proxy({id: 'b', tag: 'proxy'}, {get: function (t, k) {"
               "  seen += 'p:' + String(k) + ' '; return t[k]; }}));",
               "nameOf(document.getElementById('b'))", "proxy"},
    LookupCase{"registry_shortened", "r.length = 1;", "nameOf(document.getElementById('b'))",
               "none"},
    LookupCase{"registry_lengthened_over_a_prototype_entry",
               "Array.prototype[5] = {id: 'b', tag: 'proto'}; r.length = 6; delete e2.id;",
               "nameOf(document.getElementById('b'))", "proto"},
    LookupCase{"first_entry_shifted_out", "r.shift();", "nameOf(document.getElementById('a'))",
               "e1"},
    LookupCase{"registry_sorted", "r.sort(function (x, y) { return x.tag < y.tag ? 1 : -1; });",
               "nameOf(document.getElementById('a'))", "e1"},
    LookupCase{"registry_filled", "r.fill(e2, 0, 2);",
               "nameOf(document.getElementsByName('n1')[1])", "e2"},
    LookupCase{"entries_copied_within", "r.copyWithin(0, 1, 2);",
               "nameOf(document.getElementById('a'))", "e1"},
    LookupCase{"entry_defined_in_place",
               "Object.defineProperty(r, 0, {value: {id: 'b', tag: 'defined'}});",
               "nameOf(document.getElementById('b'))", "defined"},
    LookupCase{"registry_replaced", "document.elements = [e2, {id: 'a', tag: 'new'}];",
               "nameOf(document.getElementById('a'))", "new"},
    LookupCase{"registry_replaced_by_an_array_like",
               "document.elements = {length: 2, 0: {id: 'b', tag: 'like'}, 1: e0};",
               "nameOf(document.getElementById('b'))", "like"},
    // Collections that move the registry, its entries and the elements between
    // searches and changes that the index follows.
    LookupCase{"shrinking_collections_between_changes",
               "compare('settled'); shrinkingGc(); compare('moved');"
               "e0.id = 'b'; shrinkingGc(); document.createElement('p').tag = 'e4';"
               "shrinkingGc(); compare('again'); r.shift(); shrinkingGc();",
               "nameOf(document.getElementById('b'))", "e2"},
};

// Every change is run with both readings.
INSTANTIATE_TEST_SUITE_P(Changes, SearchesAsReadInOrder,
                         ::testing::Combine(::testing::ValuesIn(kChanges), kReadings),
                         CaseAndReading);

// The tests below compare the searches with the in-order reading, reading both ways.
class RegistryReading : public ReadingTest, public ::testing::WithParamInterface<TReading> {
 protected:
  // Each test below picks its reading before registering anything.
  void SetUp() override { Use(GetParam()); }
};

// The generic lambda names each instance in_place or fallback.
INSTANTIATE_TEST_SUITE_P(Both, RegistryReading, kReadings,
                         [](const auto& info) { return ReadingName(info.param); });

// Random sequences of the changes above, each followed by a comparison with the
// in-order reading; the seed makes every sequence the same from run to run.
TEST_P(RegistryReading, SearchesAsReadInOrderAfterRandomChanges) {
  // The third element has an empty name, so '' is among the names the searches can match.
  ASSERT_TRUE(Register("a", "n1", "first"));
  ASSERT_TRUE(Register("b", "n2", "second"));
  ASSERT_TRUE(Register("a", "", "third"));
  ASSERT_TRUE(RunPage(ctx, kInOrderReading)) << ctx->lastError;
  // Each of 400 rounds picks an entry, or a new element when the picked entry is not an object,
  // then applies one random change and compares. The loop stops at the first difference, and the
  // change's own exceptions are swallowed so the rounds continue. The fixed seed makes the
  // sequence repeat from run to run.
  ASSERT_TRUE(RunPage(ctx, R"(
var state = 12345;
function random(n) { state = (state * 1103515245 + 12345) % 2147483648; return state % n; }
var values = ['a', 'b', 'q', 'n1', 'n2', 5, null, undefined, true, ''];
function pick(list) { return list[random(list.length)]; }
var made = 0;
var changes = [
  function (e) { e.id = pick(values); },
  function (e) { e.name = pick(values); },
  function (e) { delete e.id; },
  function (e) { delete e.name; },
  function (e) { var v = pick(values); Object.defineProperty(e, 'id', {value: v,
    writable: true, enumerable: true, configurable: true}); },
  function (e) { var v = pick(values); Object.defineProperty(e, 'name', {get: function () {
    seen += 'g '; return v; }, configurable: true}); },
  function (e) { var v = pick(values); e.id = {toString: function () { seen += 't ';
    return String(v); }}; },
  function (e) { var r = document.elements; if (r.length) Object.defineProperty(e, 'id',
    Object.getOwnPropertyDescriptor(r[random(r.length)], 'name') || {value: 'q'}); },
  function (e) { Object.setPrototypeOf(e, random(2) ? {id: pick(values)} : Object.prototype); },
  function (e) { var r = document.elements; r[random(r.length + 1)] = random(2) ? e :
    {id: pick(values), name: pick(values)}; },
  function (e) { var r = document.elements; r.push(r[random(r.length)]); },
  function (e) { document.elements.reverse(); },
  function (e) { var r = document.elements; r.splice(random(r.length), 1); },
  function (e) { var r = document.elements; delete r[random(r.length)]; },
  function (e) { var c = document.createElement('p'); c.tag = 'c' + made++; },
  function (e) { var t = document.createTextNode('t'); t.tag = 't' + made++; t.id = pick(values); },
  function (e) { var v = pick(values); if (random(2)) Object.prototype.name = v;
    else delete Object.prototype.name; },
  function (e) { Object.getOwnPropertyDescriptor(document.elements[0] || e, 'id') },
  function (e) { var d = Object.getOwnPropertyDescriptor(e, 'id');
    if (d && d.set) d.set.call(document.elements[random(3)] || e, pick(values)); },
  function (e) { if (random(4) == 0) document.elements = document.elements.slice(0); },
  function (e) { Reflect.defineProperty(e, random(2) ? 'id' : 'name', {value: pick(values)}); },
  function (e) { var v = pick(values); e.__defineGetter__('id', function () { return v; }); },
  function (e) { Reflect.deleteProperty(new Proxy(e, {}), random(2) ? 'id' : 'name'); },
  function (e) { shrinkingGc(); },
];
var diffs = '';
for (var round = 0; round < 400 && !diffs; round++) {
  var r = document.elements;
  var e = r[random(r.length || 1)];
  if (e === null || typeof e != 'object') e = document.createElement('p');
  if (!('tag' in e)) e.tag = 'm' + made++;
  var change = random(changes.length);
  try { changes[change](e); } catch (x) {}
  diffs = compare('round ' + round + ' change ' + change);
}
)")) << ctx->lastError;
  // compare found no difference in any round.
  EXPECT_EQ(EvalString(ctx, "diffs"), "");
  // round reaches 400 only when the loop finished without stopping early on a difference.
  EXPECT_EQ(EvalString(ctx, "round"), "400");
}

// A registry long enough that the engine keeps its entries apart from the array object
// and shifts them in place; every change comes after searches that had nothing to
// notice, and each is compared with the in-order reading.
TEST_P(RegistryReading, SearchesAsReadInOrderInALongRegistry) {
  // 300 elements with ids e0 to e99, each used three times, and names that alternate even, odd
  // starting from i = 0.
  for (int i = 0; i < 300; ++i) {
    const std::string id = "e" + std::to_string(i % 100);
    ASSERT_TRUE(Register(id.c_str(), i % 2 ? "odd" : "even", ""));
  }
  ASSERT_TRUE(RunPage(ctx, kInOrderReading)) << ctx->lastError;
  // Each change comes after a compare that settles the searches. It is compared right after the
  // change, then again after a shrinking collection moves the objects.
  ASSERT_TRUE(RunPage(ctx, R"(
var r = document.elements;
r.forEach(function (e, i) { e.tag = 'r' + i; });
wantedValues = ['e0', 'e1', 'e50', 'e99', 'odd', 'even', 'x'];
var changes = [
  function () { r.shift(); },
  function () { r.splice(120, 3); },
  function () { r[150] = {id: 'e0', name: 'even', tag: 'plain'}; },
  function () { r.reverse(); },
  function () { r.unshift(r.pop()); },
  function () { r[10].id = 'e99'; },
  function () { document.createTextNode('t').id = 'e1'; },
  function () { r.length = 200; },
  function () { r.sort(function (x, y) { return x.tag < y.tag ? -1 : 1; }); },
  function () { delete r[0]; Array.prototype[0] = {id: 'x', tag: 'proto'}; },
];
var diffs = compare('before');
for (var c = 0; c < changes.length && !diffs; c++) {
  compare('settled ' + c);
  changes[c]();
  diffs = compare('change ' + c);
  shrinkingGc();
  diffs += compare('moved ' + c);
}
)")) << ctx->lastError;
  // No change, before or after a collection, made the searches differ from the in-order reading.
  EXPECT_EQ(EvalString(ctx, "diffs"), "");
  // c reaches 10 only when every change ran without a difference stopping the loop.
  EXPECT_EQ(EvalString(ctx, "c"), "10");
}

// The searches keep nothing on the objects a page can reach: every own property, its
// attributes and its order stay as they were, however many searches ran.
TEST_F(DocumentTest, SearchesLeaveNothingAPageCanSee) {
  // One registered element, plus a created one in the script, covers both kinds of entry.
  ASSERT_TRUE(Register("a", "n1", "x"));
  ASSERT_TRUE(RunPage(ctx, R"(
function describe(o) {
  return Reflect.ownKeys(o).map(function (k) {
    var d = Object.getOwnPropertyDescriptor(o, k);
    return String(k) + ':' + ('value' in d ? typeof d.value + (d.writable ? 'w' : '')
                                           : typeof d.get + typeof d.set) +
           (d.enumerable ? 'e' : '') + (d.configurable ? 'c' : '');
  }).join('|') + ' keys ' + Object.keys(o).join('|') + ' proto ' +
         (Object.getPrototypeOf(o) === Object.prototype) + ' extensible ' +
         Object.isExtensible(o);
}
var page = document.elements[0], made = document.createElement('div');
function all() {
  return [document, document.elements, page, made, documentElement, Object.prototype,
          Array.prototype].map(describe).join('\n') +
         ['id' in made, 'name' in made, 'id' in page, 'name' in page].join();
}
var before = all();
for (var i = 0; i < 3; i++) {
  document.getElementById('a'); document.getElementById('zz');
  document.getElementsByName('n1'); made.getElementsByName('none');
  page.id = 'b' + i; page.name = i; document.getElementById('b' + i);
}
var after = all();
)")) << ctx->lastError;
  // The descriptions of document, the registry, both elements, documentElement and the two
  // prototypes must be unchanged after the searches and renames.
  EXPECT_EQ(EvalString(ctx, "after == before"), "true");
  // The created element's own property names, in order, must be exactly its style and functions,
  // with no id or name row and nothing added by the searches.
  EXPECT_EQ(EvalString(ctx, "Object.getOwnPropertyNames(made).join('|')"),
            "style|onclick|appendChild|createTextNode|createComment|insertBefore|removeChild|"
            "setAttribute|addBehavior|createDocumentFragment|createElement|getElementById|"
            "getElementsByName|getElementsByTagName|write|writeln");
  EXPECT_EQ(EvalString(ctx, "Object.getOwnPropertyNames(page).slice(0, 7).join('|')"),
            "id|name|content|innerHTML|innerText|value|style");
  // The registry holds only its two entries, length and element; no property kept by the searches
  // appears.
  EXPECT_EQ(EvalString(ctx, "Object.getOwnPropertyNames(document.elements).join('|')"),
            "0|1|length|element");
}

TEST_F(DocumentTest, ClearElementsEmptiesTheRegistry) {
  ASSERT_TRUE(Register("a", "n", "x"));
  // The created element sets element on the registry, and extra is a script-added property; Clear
  // must remove both.
  ASSERT_TRUE(RunPage(ctx, "document.createElement(); document.elements.extra = 1;"));
  Clear();
  // After Clear the registry is an empty array with neither property, and the earlier id no longer
  // matches.
  EXPECT_EQ(EvalString(ctx,
                       "[document.elements.length, typeof document.elements.element,"
                       " typeof document.elements.extra, typeof document.getElementById('a'),"
                       " Array.isArray(document.elements)].join()"),
            "0,undefined,undefined,undefined,true");
  // Registering after Clear works again and starts the registry at length 1.
  ASSERT_TRUE(Register("c", "", ""));
  EXPECT_EQ(EvalString(ctx, "document.elements.length"), "1");
}

TEST_F(DocumentTest, ClearElementsLeavesAReplacedRegistryAlone) {
  // Once the registry is replaced by 0, Clear does not recreate it, so Register fails and the
  // value stays 0.
  ASSERT_TRUE(RunPage(ctx, "document.elements = 0;"));
  Clear();
  EXPECT_FALSE(Register("a", "n", "x"));
  EXPECT_EQ(EvalString(ctx, "document.elements"), "0");
}

TEST_F(DocumentTest, WithoutCallHookTheNativesStillWork) {
  // The hook is not restored because each test builds its own engine and context.
  ctx->GetHooks()->OnCall = nullptr;
  RunOutput out =
      Run("document.write('a'); var e = document.createTextNode('t');"
          "document.cookie = 'c=1'; var r = e.value + document.cookie;");
  // With OnCall null the natives still write, create elements and store the cookie; only the call
  // log stays empty.
  ASSERT_TRUE(out.ran);
  EXPECT_EQ(out.callLog, "");
  EXPECT_EQ(out.writtenHtml, "a");
  EXPECT_EQ(EvalString(ctx, "r"), "tc=1");
}

TEST_F(DocumentTest, ConversionErrorsEndTheJoinedTextButNotTheScript) {
  // The throwing toString ends the joined text at "a", so "c" is not written either. The cookie
  // conversion also throws, yet the script runs on to set r.
  RunOutput out =
      Run("document.write('a', {toString: function () { throw 1; }}, 'c');"
          "document.cookie = {toString: function () { throw 2; }};"
          "var r = 'after';");
  ASSERT_TRUE(out.ran) << ctx->lastError;
  EXPECT_EQ(out.writtenHtml, "a");
  // The failed cookie assignment leaves no log entry.
  EXPECT_EQ(out.callLog, " document.write");
  EXPECT_EQ(EvalString(ctx, "r"), "after");
}

// Past the entries an index covers, searches still answer as the in-order reading,
// before and after a change to an element far down the registry.
TEST_P(RegistryReading, SearchesInARegistryPastTheIndexedLength) {
  ASSERT_TRUE(Register("a", "n", "first"));
  // 300000 numbers are pushed after the registered element, then a text node with id 'z' comes
  // last. This places it past the entries an index covers.
  ASSERT_TRUE(RunPage(ctx, R"(
var r = document.elements;
for (var i = 0; i < 300000; i++) r.push(i);
var last = document.createTextNode('t'); last.id = 'z';
var seen = [];
for (var k = 0; k < 3; k++) seen.push(document.getElementById('z') === last,
                                      document.getElementById('a') === r[0]);
last.id = 'a'; r[0].id = 'b';
seen.push(document.getElementById('a') === last, typeof document.getElementById('z'));
)")) << ctx->lastError;
  // Three rounds each find the last entry by 'z' and the first by 'a'. After the renames, 'a'
  // finds the last entry and 'z' finds nothing.
  EXPECT_EQ(EvalString(ctx, "seen.join()"), "true,true,true,true,true,true,true,undefined");
}

TEST_F(DocumentTest, HugeRegistryLengthCannotHangASearch) {
  // A 200 ms budget bounds the run.
  engine.SetRunBudget(std::chrono::milliseconds(200), 0);
  // Replacing the registry with an array-like of the largest array length would make an in-order
  // search read 4294967295 entries. The budget must stop it.
  EXPECT_FALSE(RunPage(ctx,
                       "document.elements = {length: 4294967295};"
                       "document.getElementById('x');"));
  // The run must end as timed out, not as an error.
  EXPECT_EQ(ctx->lastRunEnd, TJSRunEnd::TimedOut);
}

}  // namespace
