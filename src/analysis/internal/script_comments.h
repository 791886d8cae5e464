// Comment removal for the joined script text of a page.
#pragma once

#include <string>

// The text without its block comments, line comments and lines opened by "<!--"; string
// literals pass through untouched, and marker lines beginning with "//[" stay (all but
// their line feed). A block comment leaves a line feed when it spans lines, a blank when
// it stood between two bytes of words (letters, digits, '_', '$', non-ASCII), and nothing
// otherwise. Works byte by byte; the input is not changed.
std::string StripScriptComments(std::string text);

// True when every byte is a carriage return, a line feed or a space (also for "").
bool IsBlankText(const std::string& text);
