// Comment removal for the joined script text of a page.
#pragma once

#include <string>

// The text without its block comments, line comments and lines opened by "<!--"; string,
// template and regular expression literals pass through untouched (a slash opens a
// pattern where an expression starts, as the engine tells it from the token before, and
// divides after an operand; after the brace that ends a block a statement starts), and
// lines beginning with the marker "//[" stay (all but their line feed). A block comment
// leaves a line feed when it spans lines, a blank when it stood between two bytes of
// words (letters, digits, '_', '$', non-ASCII), and nothing otherwise. Inside string and
// template literals U+2028 and U+2029 become the escapes "\u2028" and "\u2029", so that
// the literal survives the script being made ASCII (where they end lines). Works byte
// by byte; the input is not changed.
std::string StripScriptComments(std::string text);

// True when every byte is a carriage return, a line feed or a space (also for "").
bool IsBlankText(const std::string& text);
