// Bounds on the single engine calls that page data can make long: compiling code
// handed over as a string, and the built-ins whose cost grows with the text they are
// given. Such a call never reaches the engine's interrupt check, so neither the run's
// time budget nor Stop can end it; past one of these bounds it fails at once as the
// engine's out-of-memory, a script error, and the run goes on with the next step.
//
// Each figure keeps the worst input of its kind to about a second or two of work on a
// busy 8-core machine (bench_single_calls prints the figures), against the run's 5 s,
// and lies far above what ordinary pages hand these calls.
#pragma once

#include <cstddef>

struct TBuiltinBounds {
  // Characters of code compiled from a string at run time: eval, execScript, app.*
  // and the other natives that run code (counted in bytes of its UTF-8 form; past it:
  // the engine's out-of-memory, which the calling script outlives), and the
  // function constructors (Function, and GeneratorFunction, AsyncFunction and
  // AsyncGeneratorFunction reached through .constructor, counting the page's
  // parameters and body, not the text the engine wraps them in; past it the engine
  // throws its EvalError for code it may not compile, an ordinary error of the page).
  // The worst shapes compile at about 0.4 s per million characters, minified
  // libraries at about 0.1 s.
  size_t maxCompiledCode = size_t(4) << 20;
  // Characters of a pattern given to RegExp.prototype.compile: a pattern of
  // alternatives compiles at its first use at about 3 s per million characters. The
  // RegExp constructor itself is left alone: a stand-in for it would be the species
  // that split and matchAll look up on every regular expression, and would send them
  // from the engine's fast paths to the standard's slow ones.
  size_t maxRegExpPattern = size_t(256) << 10;
  // Characters of the text given to the built-ins that work through all of it in one
  // call: normalize, the case mappings, localeCompare (each side), parseFloat and
  // Date.parse. normalize, the slowest, takes about 120 ns a character.
  size_t maxBuiltinText = size_t(8) << 20;
  // Characters of the text given to JSON.parse: nested brackets cost about 2 us each.
  size_t maxJsonText = size_t(512) << 10;
  // Elements of a typed array sorted without a comparison function (the engine's own
  // sort, at about 0.35 s a million elements; with a function the sort is page code
  // and the run's bounds hold).
  size_t maxTypedArraySort = size_t(4) << 20;
};

// The bounds of every engine of the process, from now on; for tests, which set small
// ones. TBuiltinBounds{} gives the defaults back.
void SetBuiltinBounds(const TBuiltinBounds& bounds);
TBuiltinBounds GetBuiltinBounds();
