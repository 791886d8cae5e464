// The detection rules built into the program, used when no rule file is found.
#pragma once

extern const char DefaultRuleText[];

#include <cstddef>

// DefaultRuleText compiled at build time by the same rule library (see CMakeLists).
extern const unsigned char DefaultRulesCompiled[];
extern const size_t DefaultRulesCompiledSize;
