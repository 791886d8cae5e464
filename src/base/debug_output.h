// The analysis's debugger output: lines on standard error that nobody has to read.
//
// A launcher may hand the program a pipe for standard error and never drain it. Once
// such a pipe is full, a plain write waits for ever, and the analysis with it. These
// lines are written so that they never wait: where standard error cannot take a line
// at once, the line is dropped, as a debugger output without a debugger drops it.
#pragma once

#include <string>

// Writes text and a line end to standard error without waiting: a pipe, terminal or
// socket that is full (or whose reader has gone) drops the line, or the rest of it; a
// line that was cut short is ended before the next one. Standard error itself keeps its
// flags: the non-blocking writes go through a descriptor of their own. Safe to call
// from any thread.
void WriteDebugLine(const std::string& text);
