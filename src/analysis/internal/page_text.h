// Page text decoding: turns a response body into UTF-8 text.
#pragma once

#include <string>

// The body as UTF-8, or its own bytes when no code page is found or the conversion
// fails. The encoding is found as browsers find it: the charset parameter of the
// Content-Type, else a byte-order mark (which outranks that charset too, and is
// dropped), else a meta element in the page (see TPrescan in page_text.cpp), else
// detection. Labels count only when the Encoding standard lists them
// (EncodingLabelToCodePage); a label that names its "replacement" encoding reads the
// page as one U+FFFD and says so in `*note`. A page labelled windows-1252, ISO-8859-1
// or US-ASCII, or detected as Western, is read as windows-1252, unless its text is
// Chinese in GBK (see LooksLikeGbk in page_text.cpp; text that is well-formed UTF-8
// never is). NUL characters become U+FFFD, as a browser's tokenizer reads them; a
// skipped byte-order mark lowers `*len`.
std::string DecodePageText(std::string contentType, char* data, int* len,
                           std::string* note = nullptr);

// Code page of the bytes as the detector guesses it; 0 when it cannot tell.
int DetectCodePage(const char* data, unsigned len);

// False when the first character that is not a blank, tab, CR or LF is '<' (an HTML
// page); true otherwise, also for an empty or blank text (a bare script).
bool IsScriptText(const std::string& text);
