// The detection rules built into the program, used when no rule file is found.
#pragma once

extern const char DefaultRuleText[];
