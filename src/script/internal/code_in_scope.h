// Splitting code that a native runs with an object as its scope (JsExecScript) into
// the two scripts that give it the scope it needs (see code_in_scope.cpp).
#pragma once

#include <jsapi.h>

#include <cstdint>
#include <string>

enum class TScopeSplit {
  Split,        // body and declarations hold the two scripts
  Unsupported,  // the code uses a form the split does not carry: run it whole in the object
  RunEnded,     // Stop or a budget ended the run while the code was read
};

// The scripts that together run code with an object as its scope. declarations: a
// global script that declares on the global what the code declares there (its var
// names and its top-level function declarations, at their own lines) and runs nothing
// else. functions: empty, or those function declarations again, alone at their places,
// to be made once more with the object in their scope chain; their values then replace
// the global ones. body: the code with its declarations taken out (a var declaration
// becomes the assignments it makes), for running with the object as scope. All keep
// the code's lines and its strictness.
struct TScopeScripts {
  std::string body, declarations, functions;
};

// Reads code with the engine's own parser.
TScopeSplit JsSplitForScope(JSContext* cx, JS::HandleObject global, const char* code,
                            TScopeScripts& scripts);

// Splits that did not compile although the code they were made from did. Each is a
// fault of the split, after which the code ran whole in its object, its declarations
// landing there: tests and developer checks read the count (process-wide), since the
// run itself goes on as if nothing had happened.
uint64_t JsScopeSplitsNotCompiled();
void JsCountScopeSplitNotCompiled();
