// The heap walk's visit for the shellcode URL search.
#pragma once

#include <cstdint>

struct JSContext;

// A HeapThingCallback: for a script string (kind 2) that holds raw bytes hiding a URL,
// stores the URL in the TUrlProcess that data points to. Always true: the walk goes on.
bool ShellcodeStringCallback(JSContext* cx, void* thing, uint32_t kind, void* data);
