// Page text decoding: turns a response body into UTF-8 text.
#pragma once

#include <string>

// The body as UTF-8, or its own bytes when no code page is found or the conversion
// fails. The code page comes from a byte-order mark (which outranks every label, and is
// dropped), else the Content-Type's charset, else a charset declaration in the body
// (searched up to the first NUL byte; a UTF-16 name there counts as UTF-8), else
// detection. A page labelled windows-1252, ISO-8859-1 or US-ASCII, or detected as
// Western, is read as windows-1252, unless its text is Chinese in GBK (see LooksLikeGbk
// in page_text.cpp; text that is well-formed UTF-8 never is). NUL characters become
// U+FFFD, as a browser's tokenizer reads them; a skipped byte-order mark lowers `*len`.
std::string DecodePageText(std::string contentType, char* data, int* len);

// Code page of the bytes as the detector guesses it; 0 when it cannot tell.
int DetectCodePage(const char* data, unsigned len);

// False when the first character that is not a blank, tab, CR or LF is '<' (an HTML
// page); true otherwise, also for an empty or blank text (a bare script).
bool IsScriptText(const std::string& text);
