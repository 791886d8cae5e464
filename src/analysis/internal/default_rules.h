// The detection rules built into the program, used when no rule file is found.
#pragma once

extern const char DefaultRuleText[];

#include <cstddef>

// DefaultRuleText compiled at build time by the same rule library (see CMakeLists).
extern const unsigned char DefaultRulesCompiled[];
extern const size_t DefaultRulesCompiledSize;

class TYaraEngine;

// How the built-in rules were loaded: the compiled set, or (the library refused the
// set: another library version) the text, compiled there and then.
enum class TBuiltInRuleForm { None, Compiled, Text };

// Loads the built-in rules into engine from the given compiled set (DefaultRulesCompiled)
// when the library takes it, else from DefaultRuleText. The library itself checks that
// a saved set is of its own format version and refuses any other.
TBuiltInRuleForm LoadBuiltInRules(TYaraEngine& engine, const unsigned char* compiled, size_t size);
