// Splitting code that a native runs with an object as its scope (JsExecScript) into
// the two scripts that give it the scope it needs (see code_in_scope.cpp).
#pragma once

#include <jsapi.h>

#include <string>

enum class TScopeSplit {
  Split,        // body and declarations hold the two scripts
  Unsupported,  // the code uses a form the split does not carry: run it as global code
  RunEnded,     // Stop or a budget ended the run while the code was read
};

// Reads code with the engine's own parser. declarations: a global script that declares
// on the global what the code declares there (its var names and its top-level function
// declarations, at their own lines) and runs nothing else. body: the code with those
// declarations taken out (a var declaration becomes the assignments it makes), for
// running with the object as scope. Both keep the code's lines and its strictness.
TScopeSplit JsSplitForScope(JSContext* cx, JS::HandleObject global, const char* code,
                            std::string& body, std::string& declarations);
