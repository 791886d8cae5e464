// Where the program lives, and tidying "." and ".." out of path texts.
//
// Both '/' and '\' separate path segments everywhere in this unit, so texts that
// came from either convention are handled alike.
#pragma once

#include <string>

// Removes "." segments, and ".." segments together with the segment before them,
// in place. Returns 1 when the text got shorter, 0 otherwise; an unchanged text is
// not written to. ".." segments that have nothing left to remove stay, and so does a
// leading separator (the root is never climbed out of).
int SimplifyPath(char* path);

// The same on UTF-16 text.
int SimplifyPathW(char16_t* path);

// SimplifyPath on a string's text; the string receives the result.
int SimplifyPathString(std::string& path);

// The directory of the running program's executable, without a trailing separator,
// simplified; the empty string when it cannot be found.
std::u16string GetProgramDir();
