// Code that enters the engine other than as a page script: code text and functions
// handed to natives, promise jobs, and contexts made when the engine heap is full.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "code_in_scope.h"
#include "script_test_util.h"

namespace {

using namespace std::chrono_literals;

struct CodeCase {
  const char* name;
  std::string script;
  std::string readBack;  // expression read back after the script
  std::string value;
};

// Each row in a fresh context: the script runs to its end without an error report,
// the expression reads back as expected, and no split of code run in an object failed
// to compile (which would have run it whole in the object instead).
void CheckCases(const std::vector<CodeCase>& cases) {
  TJSEngine engine(32u << 20);
  for (const CodeCase& c : cases) {
    const uint64_t splitsFailed = JsScopeSplitsNotCompiled();
    TJSContext* ctx = engine.CreateContext();
    EXPECT_TRUE(RunPage(ctx, c.script)) << c.name << ": " << ctx->lastError;
    EXPECT_EQ(ctx->lastError, "") << c.name;
    EXPECT_EQ(ctx->errorLine, -1) << c.name;
    EXPECT_EQ(EvalString(ctx, c.readBack), c.value) << c.name;
    EXPECT_EQ(JsScopeSplitsNotCompiled(), splitsFailed) << c.name;
    engine.ReleaseContext(ctx);
  }
}

TEST(CodeEntry, DeclarationsOfCodeRunByNativesLandOnTheGlobal) {
  CheckCases({
      {"app.setTimeOut",
       "app.setTimeOut(\"var target = 'http://bad.example/x.exe';\", 1);"
       "location.href = target;",
       "location.href + ' ' + typeof app.target", "http://bad.example/x.exe undefined"},
      {"app.setInterval", "app.setInterval('var v = 1; function f() { return 2; }', 5);",
       "v + f() + typeof app.v + typeof app.f", "3undefinedundefined"},
      {"app.eval", "app.eval('var e = viewerType');", "e + ' ' + typeof app.e", "Reader undefined"},
      {"window.eval on document", "window.eval.call(document, 'var x = 1; write(\"<b>\")');",
       "x + ' ' + typeof document.x", "1 undefined"},
      {"execScript", "execScript('var s = 1', 'JScript');", "s", "1"},
      // Names the scope already has stay the scope's.
      {"scope members first", "app.eval('viewerType = 5; var t = alert === app.alert');",
       "t + ' ' + typeof viewerType", "true undefined"},
      // A var and a function of one name, as in global code: the assignment wins.
      {"var and function of one name", "app.eval('var g1 = 1; function g1() {}');",
       "typeof g1 + ' ' + typeof app.g1", "number undefined"},
      {"functions are hoisted", "app.eval('var r = h(); function h() { return 7; }');",
       "r + ' ' + typeof app.h", "7 undefined"},
      {"var in loop heads", "app.eval('for (var i = 0; i < 2; i++); for (var k in {a: 1});');",
       "i + k + typeof app.i + typeof app.k", "2aundefinedundefined"},
      // What the engine keeps apart from page scripts: lexical declarations stay with
      // the object's code.
      {"let, const and class stay with the object's code",
       "app.eval('let l1 = 1; const c1 = 2; class K1 {}');"
       "app.eval('var seen = l1 + c1 + typeof K1');",
       "seen + ' ' + typeof l1 + typeof c1 + typeof K1 + typeof app.l1",
       "3function undefinedundefinedundefinedundefined"},
  });
}

// The functions such code declares at its top level are the window's, and inside them,
// as in the rest of the code, the object's members come first.
TEST(CodeEntry, FunctionsDeclaredByCodeRunInAnObjectSeeItsMembersFirst) {
  CheckCases({
      {"called by the code", "app.eval('function g() { return alert === app.alert; } var r = g();');",
       "r + ' ' + g() + ' ' + typeof app.g", "true true undefined"},
      {"called before its declaration",
       "app.eval('var r = h(); function h() { return viewerType; }');", "r + ' ' + h()",
       "Reader Reader"},
      {"one function calling another", "app.eval('function a() { return b(); } function b() { "
       "return viewerVersion; }');",
       "a()", "8.0"},
      {"a name the page changes later", "app.eval('function v() { return n; } var n = 1'); n = 2;",
       "v()", "2"},
      {"a name of the object's own", "app.eval('function alert() { return 1; } var r = alert();');",
       "typeof r + ' ' + window.alert() + ' ' + typeof app.alert()", "undefined 1 undefined"},
      {"strict code",
       "app.eval('\"use strict\"; function s() { return this; } var r = s() === undefined;');",
       "r + ' ' + s.call(5) + ' ' + typeof s.call(5)", "true 5 number"},
      {"a generator", "app.eval('function* gen() { yield viewerType; }');", "gen().next().value",
       "Reader"},
      {"the last of two declarations of one name",
       "app.eval('function w() { return 1; } function w() { return viewerType; }');", "w()",
       "Reader"},
  });
}

// Code the split does not carry (a function declared in a block of sloppy code, code
// over 64 KiB) runs whole with the object as its scope: the object's members come
// first and the object is this, but var and function declarations land on the object.
TEST(CodeEntry, CodeTheSplitDoesNotCarryRunsWithTheObjectAsScope) {
  const std::string padding = "/*" + std::string(70000, ' ') + "*/";
  CheckCases({
      {"function declared in a block",
       "app.eval('if (true) { function bf() { return viewerType; } } var r = bf() + (this === app);');",
       "typeof bf + ' ' + app.bf() + ' ' + app.r", "undefined Reader Readertrue"},
      {"code over 64 KiB",
       "app.eval('var r = this === app; function f() { return alert === app.alert; }" + padding +
           "');",
       "typeof r + ' ' + typeof f + ' ' + app.r + ' ' + app.f()", "undefined undefined true true"},
      {"strict code over 64 KiB",
       "app.eval('\"use strict\"; var r = this === app;" + padding + "');",
       "typeof r + ' ' + app.r", "undefined true"},
  });
}

// The split of code run in an object compiles whatever its var statements end with:
// the engine's parser ends an initialiser whose last operand is parenthesised before
// the closing parenthesis, and the split's own closing parenthesis goes after it. A
// split that does not compile would run the code whole in the object (go on app, not
// on the window), so each row also asks that none failed.
TEST(CodeEntry, TheSplitCompilesWhateverAVarStatementEndsWith) {
  const struct {
    const char* name;
    const char* declarations;  // code that declares t (and maybe u), run by app.setTimeOut
    const char* value;         // t + ' ' + u, read back on the window
  } cases[] = {
      {"a parenthesised operand", "var t = base + ('x');", "ax undefined"},
      {"a parenthesised literal alone", "var t = ('x');", "x undefined"},
      {"a negation", "var t = !(y);", "false undefined"},
      {"a conditional", "var t = y ? (base) : ('c');", "a undefined"},
      {"an arrow function's body", "var t = (() => (base))();", "a undefined"},
      {"an arrow function", "var f = () => (base); var t = f();", "a undefined"},
      {"nested parentheses", "var t = 1 + ((2));", "3 undefined"},
      {"comments and spaces between", "var t = 1 + ( (2) /* c */ ) // d\n;", "3 undefined"},
      {"line ends between", "var t = (\n(\nbase\n)\n)\n", "a undefined"},
      {"without semicolon, then a statement", "var t = base + ('x')\nvar u = 2", "ax 2"},
      {"two declarators", "var t = (1), u = (2);", "1 2"},
      {"a declarator without value last", "var t = (1), u;", "1 undefined"},
      {"a declarator without value first", "var u, t = (1);", "1 undefined"},
      {"a chained assignment", "var t = u = (base);", "a a"},
      {"typeof and void", "var t = typeof (base) + void (0);", "stringundefined undefined"},
      {"a for head", "for (var t = (0); t < (3); t++);", "3 undefined"},
      {"a for head with two declarators", "for (var t = (0), u = (1); t < u; t++);", "1 1"},
  };
  TJSEngine engine(32u << 20);
  for (const auto& c : cases) {
    const uint64_t failedBefore = JsScopeSplitsNotCompiled();
    TJSContext* ctx = engine.CreateContext();
    {
      TJSBracket bracket(ctx);
      const std::string code =
          std::string(c.declarations) + "\nfunction go() { return t + ' ' + typeof u; }";
      JS::RootedValue text(bracket.cx(), JsStringValue(bracket.cx(), code.c_str()));
      JS::RootedObject global(bracket.cx(), ctx->GetGlobalObject());
      ASSERT_TRUE(JS_SetProperty(bracket.cx(), global, "codeText", text));
    }
    EXPECT_TRUE(RunPage(ctx, "var base = 'a', y = 1; app.setTimeOut(codeText, 1);"))
        << c.name << ": " << ctx->lastError;
    EXPECT_EQ(ctx->lastError, "") << c.name;
    EXPECT_EQ(JsScopeSplitsNotCompiled(), failedBefore) << c.name;
    EXPECT_EQ(EvalString(ctx, "typeof app.t + typeof app.go + typeof window.go"),
              "undefinedundefinedfunction")
        << c.name;
    EXPECT_EQ(EvalString(ctx, "t + ' ' + (typeof u == 'undefined' ? 'undefined' : u)"), c.value)
        << c.name;
    engine.ReleaseContext(ctx);
  }
}

// The case as pages write it: a function declared by code run in an object, called by
// the page afterwards, reports where it sends the page.
TEST(CodeEntry, AFunctionDeclaredInAnObjectAfterAParenthesisedVarNavigates) {
  TJSEngine engine(32u << 20);
  TJSContext* ctx = engine.CreateContext();
  const uint64_t failedBefore = JsScopeSplitsNotCompiled();
  EXPECT_TRUE(RunPage(ctx,
                      "var base = 'http://bad.example/';"
                      "app.setTimeOut(\"var target = base + ('x'); function go() { location.href = "
                      "target; }\"); go();"))
      << ctx->lastError;
  EXPECT_EQ(ctx->GetNewUrls(), std::vector<std::string>{"http://bad.example/x"});
  EXPECT_EQ(JsScopeSplitsNotCompiled(), failedBefore);
}

// Code evaluated again, also the very text evaluated before (which the context may run
// from the script it compiled then), runs as new code each time: fresh functions,
// regular expressions, objects and template call sites, its effects again, and code
// that evaluates itself runs nested as often as it says.
TEST(CodeEntry, CodeEvaluatedAgainRunsAsNewCode) {
  CheckCases({
      {"functions", "eval('function f() {}'); var g = f; eval('function f() {}');",
       "String(g !== f)", "true"},
      {"regular expression literals",
       "eval('var re = /a/g; re.lastIndex = 1;'); var first = re; eval('var re = /a/g;');",
       "(first !== re) + ' ' + re.lastIndex", "true 0"},
      {"object literals", "eval('var o = {a: 1}'); var p = o; p.a = 2; eval('var o = {a: 1}');",
       "o.a + ' ' + (o !== p)", "1 true"},
      {"template call sites",
       "var sites = []; function t(s) { sites.push(s); } eval('t`x`'); eval('t`x`');",
       "(sites[0] !== sites[1]) + ' ' + sites[0][0] + sites[1][0]", "true xx"},
      {"code evaluating itself", "var n = 0, code = 'n++; if (n < 3) eval(code);'; eval(code);",
       "String(n)", "3"},
      {"execScript", "execScript('var k = (k || 0) + 1'); execScript('var k = (k || 0) + 1');",
       "String(k)", "2"},
      {"in an object and globally",
       "app.eval('var w = (w || 0) + 1'); eval('var w = (w || 0) + 1');", "w + typeof app.w",
       "2undefined"},
  });
}

// Code handed to a native that runs it in its object: this is the object, and nothing
// the page can see or block is added to get there. Each row in a fresh context.
TEST(CodeEntry, CodeRunInAnObjectHasItAsThis) {
  const struct {
    const char* name;
    std::string script;
    std::string written;            // the run's written HTML
    std::vector<std::string> urls;  // URLs the run reported
    std::string callLog;            // the run's call log
    std::string readBack, value;    // read back after the run, if any
  } cases[] = {
      {"window.eval on document",
       "window.eval.call(document, \"this.write('<iframe src=\\\"framed.html\\\"></iframe>')\");",
       "<iframe src=\"framed.html\"></iframe>",
       {},
       " window.eval document.write",
       "",
       ""},
      {"a function the code declares, on document",
       "window.eval.call(document, \"function wr() { write('<b>x</b>'); } wr();\");",
       "<b>x</b>",
       {},
       " window.eval document.write",
       "typeof wr + ' ' + typeof document.wr",
       "function undefined"},
      {"app.setTimeOut sets the app's member",
       "app.setTimeOut('this.zz = 1', 1);",
       "",
       {},
       " app.setTimeOut",
       "typeof app.zz + ' ' + typeof window.zz",
       "number undefined"},
      {"app.setTimeOut calls the app's alert",
       "app.setTimeOut(\"this.alert('hi')\", 1);",
       "",
       {},
       " app.setTimeOut app.alert",
       "",
       ""},
      {"app.eval",
       "app.eval('var same = this === app');",
       "",
       {},
       " app.eval",
       "same + ' ' + typeof app.same",
       "true undefined"},
      {"own names of the window",
       "var same, before = Object.getOwnPropertyNames(window).join();"
       "app.setTimeOut('same = Object.getOwnPropertyNames(window).join() === before', 1);",
       "",
       {},
       " app.setTimeOut",
       "same",
       "true"},
      {"a property defined by the page",
       "Object.defineProperty(window, '__kestrelia_exec_scope__', {value: 0});"
       "app.setTimeOut(\"window.open('opened.html')\", 1);",
       "",
       {"opened.html"},
       " app.setTimeOut window.open",
       "",
       ""},
      {"a window that takes no new properties",
       "Object.preventExtensions(window); app.setTimeOut(\"window.open('opened.html')\", 1);",
       "",
       {"opened.html"},
       " app.setTimeOut window.open",
       "",
       ""},
      {"a sealed window",
       "Object.seal(window); app.setTimeOut(\"window.open('opened.html')\", 1);",
       "",
       {"opened.html"},
       " app.setTimeOut window.open",
       "",
       ""},
      {"a frozen window",
       "Object.freeze(window); app.setTimeOut(\"window.open('opened.html')\", 1);",
       "",
       {"opened.html"},
       " app.setTimeOut window.open",
       "",
       ""},
  };
  TJSEngine engine(32u << 20);
  for (const auto& c : cases) {
    TJSContext* ctx = engine.CreateContext();
    EXPECT_TRUE(RunPage(ctx, c.script)) << c.name << ": " << ctx->lastError;
    EXPECT_EQ(ctx->lastError, "") << c.name;
    EXPECT_EQ(ctx->GetWrittenHtml(), c.written) << c.name;
    EXPECT_EQ(ctx->GetNewUrls(), c.urls) << c.name;
    EXPECT_EQ(ctx->GetCallLog(), c.callLog) << c.name;
    if (!c.readBack.empty()) {
      EXPECT_EQ(EvalString(ctx, c.readBack), c.value) << c.name;
    }
    engine.ReleaseContext(ctx);
  }
}

// The message of an error report, without the script's name and line.
std::string ErrorMessage(const std::string& report) {
  size_t start = report.find("Error");
  return start == std::string::npos ? report : report.substr(start, report.find('\r') - start);
}

// The same code as a page script and as code app.eval runs: the same declarations on
// the window, the same strictness, the same error and line. Sloppy code also tells, on
// its first line, whether it ran with app as this (as page code: with window).
TEST(CodeEntry, CodeRunByANativeDeclaresAndFailsAsPageCode) {
  const struct {
    const char* name;
    std::string code;
    std::string readBack;
  } cases[] = {
      {"var forms", "var a = 1, b; var {c, d: [e, ...f]} = {c: 2, d: [3, 4]}; if (1) var r = 5;",
       "JSON.stringify([a, b, c, e, f, r, Object.getOwnPropertyDescriptor(window, 'a')])"},
      {"functions", "var n = k(); function k() { return 6; } async function ak() {}",
       "JSON.stringify([n, typeof k, typeof ak, Object.getOwnPropertyDescriptor(window, 'k')"
       ".enumerable])"},
      {"strict code", "'use strict'; var s = 1; function sf() { return this; }",
       "JSON.stringify([s, sf() === undefined])"},
      {"strict code assigning an undeclared name", "'use strict';\nleaked = 1;", "typeof leaked"},
      {"an error on a later line", "var before = 1;\nfunction later() {}\nnull.x;\nvar after = 2;",
       "JSON.stringify([before, typeof later, typeof after, after])"},
      {"statements without semicolons",
       "var a = 1\nvar b\n(function () { b = 2; })()\nx = 3\nfunction h() {}\n"
       "(function () { y = 4; })()\nvar c = [b]",
       "JSON.stringify([a, b, c, x, y, typeof h])"},
      {"a call across lines", "var {p} = {p: 1}\n(function () {})()", "typeof p"},
      {"comments around declarations",
       "/* a */ var a = 1; // b\n<!-- c\n/* d */ function f() { return a; } /* e */ var b = f();",
       "JSON.stringify([a, b])"},
      {"characters outside the basic plane",
       "var s = '\U0001F600\u00e9'; var t = s.length; function u() { return '\U0001F600'; }\n"
       "var w = u(); null.x;",
       "JSON.stringify([s, t, w])"},
      // A function that names itself finds the global binding, as declared ones do.
      {"a function naming itself",
       "function f() { return f; } var same = f() === f; var h = f; f = 1; var after = h();",
       "JSON.stringify([same, after])"},
      {"generators and async functions",
       "function* gen() { yield 1; } async function af() {} async function* ag() {}",
       "JSON.stringify([gen().next().value, Object.getPrototypeOf(af) === "
       "Object.getPrototypeOf(async function () {}), Object.prototype.toString.call(ag())])"},
      {"function text, name and arguments",
       "function  t ( x ) { /* c */ return arguments.length }",
       "JSON.stringify([t.toString(), t.name, t.length, t(1, 2)])"},
      {"two declarations of one name", "function w() { return 1; } function w() { return 2; }",
       "JSON.stringify([w(), Object.getOwnPropertyDescriptor(window, 'w').configurable])"},
      {"line ends of every kind",
       "var a = 1;\r\nvar b = 2;\u2028function f() { return a + b; }\rvar c = f();\nnull.x;",
       "JSON.stringify([a, b, c])"},
  };
  TJSEngine engine(32u << 20);
  for (const auto& c : cases) {
    const bool strict = c.code.rfind("'use strict'", 0) == 0;
    TJSContext* page = engine.CreateContext();
    RunPage(page, (strict ? "" : "var scoped = this === window; ") + c.code);
    TJSContext* native = engine.CreateContext();
    {
      TJSBracket bracket(native);
      const std::string text = (strict ? "" : "var scoped = this === app; ") + c.code;
      JS::RootedValue code(bracket.cx(), JsStringValue(bracket.cx(), text.c_str()));
      JS::RootedObject global(bracket.cx(), native->GetGlobalObject());
      ASSERT_TRUE(JS_SetProperty(bracket.cx(), global, "codeText", code));
    }
    const uint64_t splitsFailed = JsScopeSplitsNotCompiled();
    EXPECT_TRUE(RunPage(native, "app.eval(codeText);")) << c.name;
    EXPECT_EQ(JsScopeSplitsNotCompiled(), splitsFailed) << c.name;
    EXPECT_EQ(ErrorMessage(native->lastError), ErrorMessage(page->lastError)) << c.name;
    EXPECT_EQ(native->errorLine, page->errorLine) << c.name;
    EXPECT_EQ(EvalString(native, c.readBack), EvalString(page, c.readBack)) << c.name;
    EXPECT_EQ(EvalString(native, "typeof scoped == 'undefined' ? 'none' : scoped"),
              strict ? "none" : "true")
        << c.name;
  }
}

TEST(CodeEntry, FunctionObjectsHandedToNativesRun) {
  const std::string handler =
      "function () { ran.push(this === app ? 'app' : this === window ? 'window' : typeof this); }";
  auto run = [&](const std::string& call) { return "var ran = []; " + call + ";"; };
  CheckCases({
      {"addEventListener", run("addEventListener('load', " + handler + ", false)"), "ran.join()",
       "window"},
      {"attachEvent", run("attachEvent('onload', " + handler + ")"), "ran.join()", "window"},
      {"window.eval", run("window.eval(" + handler + ")"), "ran.join()", "window"},
      {"window.eval on app", run("window.eval.call(app, " + handler + ")"), "ran.join()", "app"},
      {"execScript", run("execScript(" + handler + ")"), "ran.join()", "window"},
      {"app.eval", run("app.eval(" + handler + ")"), "ran.join()", "app"},
      {"app.setTimeOut", run("app.setTimeOut(" + handler + ", 1)"), "ran.join()", "app"},
      {"app.setInterval", run("app.setInterval(" + handler + ", 1)"), "ran.join()", "app"},
  });
}

TEST(CodeEntry, PromiseJobsRunAtTheEndOfTheRun) {
  TJSEngine engine(32u << 20);
  const struct {
    const char* name;
    const char* script;
    std::string written;
    std::vector<std::string> urls;
  } cases[] = {
      {"then",
       "Promise.resolve().then(function () { document.write('<iframe src=\"x.html\">"
       "</iframe>'); });",
       "<iframe src=\"x.html\"></iframe>",
       {}},
      {"await", "(async function () { await 0; window.open('y.html'); })();", "", {"y.html"}},
      {"chain",
       "Promise.resolve(1).then(function (v) { return v + 1; })"
       ".then(function (v) { window.open('z' + v + '.html'); });",
       "",
       {"z2.html"}},
      {"after an error",
       "Promise.resolve().then(function () { window.open('e.html'); });\n"
       "null.x;",
       "",
       {"e.html"}},
  };
  for (const auto& c : cases) {
    TJSContext* ctx = engine.CreateContext();
    RunPage(ctx, c.script);
    EXPECT_EQ(ctx->GetWrittenHtml(), c.written) << c.name;
    EXPECT_EQ(ctx->GetNewUrls(), c.urls) << c.name;
  }
}

TEST(CodeEntry, PromiseJobsRunInsideTheBudgetAndAreDroppedWithTheRun) {
  TJSEngine engine(32u << 20);
  engine.SetRunBudget(100ms, 0);
  TJSContext* ctx = engine.CreateContext();
  // A chain that never ends, and a job left behind when the budget ends the run.
  EXPECT_FALSE(RunPage(ctx,
                       "function f() { Promise.resolve().then(f); } f();"
                       "Promise.resolve().then(function () { for (;;) {} });"
                       "Promise.resolve().then(function () { window.after = 1; });"));
  EXPECT_EQ(ctx->lastRunEnd, TJSRunEnd::TimedOut);
  EXPECT_EQ(ctx->lastError, "script ran out of time\r\n");
  EXPECT_TRUE(RunPage(ctx, "var quick = 1;"));
  EXPECT_EQ(EvalString(ctx, "typeof after"), "undefined");

  // Stop from another thread ends the jobs too.
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    engine.RequestStop();
  });
  engine.SetRunBudget(0ms, 0);
  EXPECT_FALSE(RunPage(ctx, "function g() { Promise.resolve().then(g); } g();"));
  stopper.join();
  EXPECT_EQ(ctx->lastRunEnd, TJSRunEnd::Stopped);
}

// However a run ends, the promise jobs it queued are run or dropped within it: the
// next run, in another context, spends its budget on its own script only.
TEST(CodeEntry, PromiseJobsNeverOutliveTheirRun) {
  const char* const endless =
      "Promise.resolve().then(function () { window.late = 1; for (;;) {} }); for (;;) {}";
  const struct {
    const char* name;
    std::function<void(TJSEngine&, TJSContext*)> firstRun;
  } cases[] = {
      {"ended by time",
       [&](TJSEngine& engine, TJSContext* ctx) {
         engine.SetRunBudget(100ms, 0);
         EXPECT_FALSE(RunPage(ctx, endless));
         EXPECT_EQ(ctx->lastRunEnd, TJSRunEnd::TimedOut);
       }},
      {"ended by Stop",
       [&](TJSEngine& engine, TJSContext* ctx) {
         std::thread stopper([&] {
           std::this_thread::sleep_for(50ms);
           engine.RequestStop();
         });
         EXPECT_FALSE(RunPage(ctx, endless));
         stopper.join();
         EXPECT_EQ(ctx->lastRunEnd, TJSRunEnd::Stopped);
         engine.ClearStop();
       }},
      {"queued by page code a step of ours entered",
       [&](TJSEngine&, TJSContext* ctx) {
         TJSBracket bracket(ctx);
         ASSERT_TRUE(bracket.ok());
         JS::RootedObject global(bracket.cx(), ctx->GetGlobalObject());
         JsExecScript(bracket.cx(), global,
                      "Promise.resolve().then(function () { window.late = 1; for (;;) {} });");
         EXPECT_TRUE(bracket.Finish());
       }},
  };
  for (const auto& c : cases) {
    TJSEngine engine(32u << 20);
    TJSContext* first = engine.CreateContext();
    c.firstRun(engine, first);
    engine.SetRunBudget(1000ms, 0);
    TJSContext* next = engine.CreateContext();
    EXPECT_TRUE(RunPage(next, "window.open('next.html');")) << c.name << ": " << next->lastError;
    EXPECT_EQ(next->lastRunEnd, TJSRunEnd::Completed) << c.name;
    EXPECT_EQ(next->GetNewUrls(), std::vector<std::string>{"next.html"}) << c.name;
    EXPECT_EQ(EvalString(first, "typeof late"), "undefined") << c.name;
  }
}

// A script run nested in another runs the jobs it queued itself when it ends; the
// outer run's jobs wait for the outer run.
TEST(CodeEntry, NestedRunRunsOnlyItsOwnJobs) {
  TJSEngine engine(32u << 20);
  TJSContext* ctx = engine.CreateContext();
  TJSBracket bracket(ctx);
  ASSERT_TRUE(bracket.ok());
  JS::RootedObject global(bracket.cx(), ctx->GetGlobalObject());
  JsExecScript(bracket.cx(), global,
               "var order = []; Promise.resolve().then(function () { order.push('outer'); });");
  EXPECT_TRUE(RunPage(ctx, "Promise.resolve().then(function () { order.push('inner'); });"));
  EXPECT_EQ(EvalString(ctx, "order.join()"), "inner");
}

// Runs fn on a thread of its own, whose runtime gets the heap of fn's first engine.
void OnOwnThread(const std::function<void()>& fn) { std::thread(fn).join(); }

TEST(CodeEntry, ContextWithoutRoomReportsOutOfMemoryAndReleasedContextsGiveItBack) {
  OnOwnThread([] {
    TJSEngine engine(2u << 20);
    // Each filler holds what one run may add: together they fill the engine heap.
    std::vector<TJSContext*> fillers;
    for (int i = 0; i < 2 * int(TJSEngine::kHeapShares); ++i) {
      TJSContext* filler = engine.CreateContext();
      RunPage(filler, "var keep = []; for (;;) keep.push({a: 1, b: 2});");
      fillers.push_back(filler);
    }
    TJSContext* blind = engine.CreateContext();
    EXPECT_FALSE(RunPage(blind, "var ran = 1;"));
    EXPECT_EQ(blind->lastRunEnd, TJSRunEnd::OutOfMemory);
    EXPECT_EQ(blind->errorCode, 5);
    EXPECT_EQ(blind->lastError, "out of memory\r\n");
    for (TJSContext* filler : fillers) engine.ReleaseContext(filler);
    TJSContext* later = engine.CreateContext();
    EXPECT_EQ(EvalString(later, "'runs'"), "runs");
  });
}

}  // namespace
