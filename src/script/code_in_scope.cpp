// Code that a native runs with an object as its scope must see the object's members
// first and have the object as this, while what it declares with var and function goes
// to the global, as if it were global code. The engine runs code with an object as
// scope only by making that object (or a hidden object of its own) the one that
// receives the declarations as well: which object gets this and which gets the
// declarations cannot be chosen apart. So the code is split in two with the engine's
// own parser: a global script that declares, on the global, exactly the names the code
// declares (and runs nothing), then the code itself, its declarations turned into the
// assignments they make, run with the object as scope. No name, property or binding
// that page code could see or block is added for it. The functions the code declares
// at its top level are made a second time with the object in their scope chain
// (JsExecScript puts them in the global bindings), so that inside them, too, the
// object's members come first; the let, const and class names of the code's top level
// are not in their chain, as they are in that of the body. Code the split does not
// carry (see kCodeReaderSource, kMaxCodeToSplit) runs whole with the object as its
// environment: this and the names are right, but its declarations land on the object.
//
// The parser runs in a realm of its own that shares the page's compartment, made on
// first use and kept in a reserved slot of the window; page code cannot reach it.
#include "code_in_scope.h"

#include <js/CallAndConstruct.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/SourceText.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>

#include "emulated_window.h"
#include "js_class_table.h"
#include "js_value_utils.h"

namespace {

constexpr uint32_t kWindowSlotCodeReader = kJsTableSlots;
// Longest code split for a scope (see JsSplitForScope).
constexpr size_t kMaxCodeToSplit = 64 * 1024;
// Splits kept per thread for code handed over again (at most three times this many
// times kMaxCodeToSplit bytes).
constexpr size_t kKeptSplits = 32;
static_assert(kWindowSlotCodeReader < JSCLASS_GLOBAL_APPLICATION_SLOTS);

const JSClass codeReaderClass = {
    "CodeReader",       JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps,
    JS_NULL_CLASS_SPEC, JS_NULL_CLASS_EXT,    JS_NULL_OBJECT_OPS};

// Takes the code's text; gives [body, declarations, functions], or null when the code uses a form
// the split does not carry (a function declared inside a block of sloppy code, whose
// name the engine would bind on the scope object; a legacy for-in initialiser) or the
// parser's positions cannot be placed. Positions are lines and columns counted in code
// points; the texts keep every line where it was.
const char kCodeReaderSource[] = R"JS(
(function () {
"use strict";
// Nothing is kept here: the reader is reachable from the window, and the heap walk of
// the page's strings must not meet copies of its code (JsSplitForScope keeps splits).
return read;

function read(src) {
  var program;
  try {
    program = Reflect.parse(src);
  } catch (e) {
    return null;
  }
  function Unplaced() {}

  var lineStarts = [0];
  var terminator = /\r\n|[\n\r\u2028\u2029]/g;
  for (var m = terminator.exec(src); m !== null; m = terminator.exec(src))
    lineStarts.push(m.index + m[0].length);
  var codePointLines = new Map();
  var surrogatePair = /[\uD800-\uDBFF][\uDC00-\uDFFF]/;
  function offset(pos) {
    if (!pos) throw new Unplaced();
    var line = pos.line - 1;
    var start = lineStarts[line];
    if (start === undefined) throw new Unplaced();
    var end = line + 1 < lineStarts.length ? lineStarts[line + 1] : src.length;
    var units = codePointLines.get(line);
    if (units === undefined) {
      units = null;
      if (surrogatePair.test(src.slice(start, end))) {
        units = [];
        for (var at = start; at <= end;) {
          units.push(at);
          var c = src.charCodeAt(at);
          var pair = c >= 0xD800 && c <= 0xDBFF && at + 1 < end &&
                     (src.charCodeAt(at + 1) & 0xFC00) === 0xDC00;
          at += pair ? 2 : 1;
        }
      }
      codePointLines.set(line, units);
    }
    var result = units === null ? start + pos.column : units[pos.column];
    if (result === undefined || result > end) throw new Unplaced();
    return result;
  }
  function blank(text) { return text.replace(/[^\r\n\u2028\u2029]/g, " "); }
  function lineEnd(at) {
    var next = /[\r\n\u2028\u2029]/g;
    next.lastIndex = at;
    var found = next.exec(src);
    return found ? found.index : src.length;
  }
  function skipSpaceAndComments(at) {
    for (;;) {
      if (at < src.length && /\s/.test(src.charAt(at))) {
        at++;
      } else if (src.startsWith("//", at) || src.startsWith("<!--", at) ||
                 src.startsWith("-->", at)) {
        at = lineEnd(at);
      } else if (src.startsWith("/*", at)) {
        var close = src.indexOf("*/", at + 2);
        if (close < 0) throw new Unplaced();
        at = close + 2;
      } else {
        return at;
      }
    }
  }
  // The parser ends an expression whose last operand is parenthesised ("b + (c)",
  // "!(y)", "() => (x)") before that operand's closing parentheses. After the last
  // declarator of a var statement nothing else can close a parenthesis (a for-in or
  // for-of head is not rewritten there), so every ")" that follows is its own.
  function closingParentheses(at) {
    for (;;) {
      var next = skipSpaceAndComments(at);
      if (src.charAt(next) !== ")") return at;
      at = next + 1;
    }
  }
  // The parser places a function declaration at its name: its text starts at the
  // first token after the statement before it (its closing parentheses and its
  // semicolon).
  function functionStart(previousEnd) {
    var at = skipSpaceAndComments(closingParentheses(previousEnd));
    if (previousEnd > 0 && src.charAt(at) === ";") at = skipSpaceAndComments(at + 1);
    if (!/^(?:async[^\S\r\n\u2028\u2029]+)?function(?![\w$])/.test(src.slice(at, at + 64)))
      throw new Unplaced();
    return at;
  }

  var edits = [];  // [start, end, replacement], for the body
  var names = [];  // var names, in order of appearance
  var named = new Set();
  var functions = [];  // [start, end] of top-level function declarations
  var strict = false;
  var carried = true;

  function bind(pattern) {
    if (pattern === null) return;
    switch (pattern.type) {
      case "Identifier":
        if (!named.has(pattern.name)) {
          named.add(pattern.name);
          names.push(pattern.name);
        }
        return;
      case "ObjectPattern":
        pattern.properties.forEach(function (p) {
          bind(p.type === "Property" ? p.value : p.expression);
        });
        return;
      case "ArrayPattern":
        pattern.elements.forEach(bind);
        return;
      case "AssignmentExpression":
        bind(pattern.left);
        return;
      case "SpreadExpression":
        bind(pattern.expression);
        return;
      default:
        throw new Unplaced();
    }
  }

  // var a = 1, b  ->  void ( a = 1, void 0);     (in a for head: ( ... ); for-in/of:
  // the target alone). The names are declared by the declaring script. The semicolon is
  // the one the engine would have inserted: without it, a parenthesis on the next line
  // would continue the expression as a call.
  function rewriteVar(node, parent, key) {
    var start = offset(node.loc.start);
    if (src.substr(start, 3) !== "var") throw new Unplaced();
    var declarators = node.declarations;
    declarators.forEach(function (d) { bind(d.id); });
    if ((parent.type === "ForInStatement" || parent.type === "ForOfStatement") &&
        key === "left") {
      if (declarators.length !== 1 || declarators[0].init !== null) carried = false;
      edits.push([start, start + 3, "   "]);
      return;
    }
    var forHead = parent.type === "ForStatement" && key === "init";
    edits.push([start, start + 3, forHead ? "(" : "void ("]);
    declarators.forEach(function (d) {
      if (d.init === null) edits.push([offset(d.id.loc.start), offset(d.id.loc.end), "void 0"]);
    });
    var end = closingParentheses(offset(declarators[declarators.length - 1].loc.end));
    var terminated = forHead || src.charAt(skipSpaceAndComments(end)) === ";";
    edits.push([end, end, terminated ? ")" : ");"]);
  }

  // Everything outside functions and classes; iterative, for deeply nested code.
  function visit(root, parent, key) {
    var pending = [[root, parent, key]];
    while (pending.length > 0) {
      var item = pending.pop();
      var node = item[0];
      if (node === null || typeof node !== "object") continue;
      if (Array.isArray(node)) {
        for (var i = node.length - 1; i >= 0; i--) pending.push([node[i], item[1], item[2]]);
        continue;
      }
      switch (node.type) {
        case "FunctionDeclaration":
          if (!strict) carried = false;
          continue;
        case "FunctionExpression":
        case "ArrowFunctionExpression":
        case "ClassStatement":
        case "ClassExpression":
          continue;
        case "VariableDeclaration":
          if (node.kind === "var") rewriteVar(node, item[1], item[2]);
          continue;
      }
      var keys = Object.keys(node);
      for (var k = keys.length - 1; k >= 0; k--)
        if (keys[k] !== "loc") pending.push([node[keys[k]], node, keys[k]]);
    }
  }

  try {
    var body = program.body;
    for (var i = 0; i < body.length; i++) {
      var statement = body[i];
      if (statement.type !== "ExpressionStatement" || statement.expression.type !== "Literal" ||
          typeof statement.expression.value !== "string")
        break;
      var at = offset(statement.loc.start);
      if (at === offset(statement.expression.loc.start) &&
          (src.startsWith('"use strict"', at) || src.startsWith("'use strict'", at)))
        strict = true;
    }
    var previousEnd = 0;
    for (i = 0; i < body.length; i++) {
      statement = body[i];
      var end = offset(statement.loc.end);
      if (statement.type === "FunctionDeclaration") {
        var start = functionStart(previousEnd);
        functions.push([start, end]);
        // An empty statement in its place keeps the statement before it ended.
        edits.push([start, end, ";" + blank(src.slice(start + 1, end))]);
      } else {
        visit(statement, program, "body");
      }
      previousEnd = end;
    }
  } catch (e) {
    if (e instanceof Unplaced) return null;
    throw e;
  }
  if (!carried) return null;

  edits.sort(function (a, b) { return a[0] - b[0] || a[1] - b[1]; });
  var out = [];
  var done = 0;
  for (i = 0; i < edits.length; i++) {
    if (edits[i][0] < done) return null;
    out.push(src.slice(done, edits[i][0]), edits[i][2]);
    done = edits[i][1];
  }
  out.push(src.slice(done));

  // The top-level function declarations at their own places, everything else blank.
  function onlyFunctions(prefix) {
    var text = [prefix];
    var from = 0;
    functions.forEach(function (f) {
      text.push(blank(src.slice(from, f[0])), src.slice(f[0], f[1]));
      from = f[1];
    });
    text.push(blank(src.slice(from)));
    return text.join("");
  }
  var directive = strict ? '"use strict";' : "";
  var declarations =
      onlyFunctions(directive + (names.length > 0 ? "var " + names.join(",") + ";" : ""));
  return [out.join(""), declarations, functions.length > 0 ? onlyFunctions(directive) : ""];
}
})()
)JS";

// The code reader of the window global, made on first use.
JSObject* CodeReader(JSContext* cx, JS::HandleObject global) {
  JS::Value held = JS::GetReservedSlot(global, kWindowSlotCodeReader);
  if (held.isObject()) return &held.toObject();
  JS::RealmOptions options;
  options.creationOptions().setExistingCompartment(global);
  JS::RootedObject readerGlobal(
      cx, JS_NewGlobalObject(cx, &codeReaderClass, nullptr, JS::FireOnNewGlobalHook, options));
  if (!readerGlobal) return nullptr;
  JS::RootedValue reader(cx);
  {
    JSAutoRealm inReader(cx, readerGlobal);
    if (!JS::InitRealmStandardClasses(cx) || !JS_InitReflectParse(cx, readerGlobal)) return nullptr;
    JS::CompileOptions compileOptions(cx);
    compileOptions.setFileAndLine("[CodeReader]", 1);
    JS::SourceText<mozilla::Utf8Unit> text;
    if (!text.init(cx, kCodeReaderSource, sizeof(kCodeReaderSource) - 1,
                   JS::SourceOwnership::Borrowed) ||
        !JS::Evaluate(cx, compileOptions, text, &reader))
      return nullptr;
  }
  if (!reader.isObject()) return nullptr;
  JS::SetReservedSlot(global, kWindowSlotCodeReader, reader);
  return &reader.toObject();
}

bool ElementText(JSContext* cx, JS::HandleObject array, uint32_t index, std::string& out) {
  JS::RootedValue v(cx);
  return JS_GetElement(cx, array, index, &v) && v.isString() && JsValueToString(cx, v, out);
}

TScopeSplit Refused(JSContext* cx) {
  if (JsRunEnded(cx)) return TScopeSplit::RunEnded;
  JS_ClearPendingException(cx);
  return TScopeSplit::Unsupported;
}

std::atomic<uint64_t> splitsNotCompiled{0};

}  // namespace

uint64_t JsScopeSplitsNotCompiled() { return splitsNotCompiled.load(); }

void JsCountScopeSplitNotCompiled() { splitsNotCompiled.fetch_add(1); }

TScopeSplit JsSplitForScope(JSContext* cx, JS::HandleObject global, const char* code,
                            TScopeScripts& scripts) {
  // Without the letters of var and function anywhere, the code declares nothing: it
  // runs as it is, and the parser is spared.
  if (!std::strstr(code, "var") && !std::strstr(code, "function")) {
    scripts.body = code;
    scripts.declarations.clear();
    scripts.functions.clear();
    return TScopeSplit::Split;
  }
  // The engine's parser hands its tree over as script objects, several for each token,
  // and makes them slowly: for longer code the split would take a large part of the
  // page's time and of its share of the engine heap, so such code runs as global code.
  if (std::strlen(code) > kMaxCodeToSplit) return TScopeSplit::Unsupported;
  if (!global || JS::GetClass(global) != WindowClass()) return TScopeSplit::Unsupported;
  // Timers hand the same code over and over. A split depends on the text alone, and is
  // kept here, outside the engine heap that the walk of the page's strings reads.
  struct TKept {
    TScopeSplit split;
    TScopeScripts scripts;
  };
  static thread_local std::unordered_map<std::string, TKept> kept;
  static thread_local std::deque<const std::string*> keptOrder;
  if (auto it = kept.find(code); it != kept.end()) {
    scripts = it->second.scripts;
    return it->second.split;
  }
  auto keep = [&](TScopeSplit split) {
    if (keptOrder.size() >= kKeptSplits) {
      kept.erase(*keptOrder.front());
      keptOrder.pop_front();
    }
    auto entry = kept.emplace(code, TKept{split, scripts}).first;
    keptOrder.push_back(&entry->first);
    return split;
  };
  JS::RootedObject reader(cx, CodeReader(cx, global));
  if (!reader) return Refused(cx);
  JS::RootedValueArray<1> args(cx);
  args[0].set(JsStringValue(cx, code));
  if (!args[0].isString()) return Refused(cx);
  JS::RootedValue result(cx);
  if (!JS::Call(cx, JS::UndefinedHandleValue, reader, args, &result)) return Refused(cx);
  if (!result.isObject()) return keep(TScopeSplit::Unsupported);
  JS::RootedObject parts(cx, &result.toObject());
  if (!ElementText(cx, parts, 0, scripts.body) ||
      !ElementText(cx, parts, 1, scripts.declarations) ||
      !ElementText(cx, parts, 2, scripts.functions))
    return Refused(cx);
  return keep(TScopeSplit::Split);
}
