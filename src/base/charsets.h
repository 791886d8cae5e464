// Character sets and text conversion.
//
// Text inside the analysis is 8-bit UTF-8. These helpers take page bytes in a
// Windows-numbered code page to UTF-16 (through ICU converters) and UTF-16 back to
// UTF-8. Wide text is UTF-16 held in char16_t units, never the platform's wchar_t.
//
// Code page numbers keep their Windows meaning (65001 UTF-8, 1200 UTF-16LE, 936 GBK,
// ...). The "ANSI" code page (0, and the thread's ANSI code page 3) is UTF-8 here and
// the "OEM" code page (1) is IBM437.
#pragma once

#include <string>
#include <string_view>

// Code pages that callers name directly.
inline constexpr unsigned kCodePageUtf16Le = 1200;
inline constexpr unsigned kCodePageUtf16Be = 1201;
inline constexpr unsigned kCodePageUtf8 = 65001;

// One row of the charset table: a lower-case MIME charset name and its code page.
struct CharsetCodePage {
  const char* name;
  int codePage;
};

// Number of named rows in `CharsetCodePages` (the table ends with a row whose name
// is null).
inline constexpr int kCharsetCodePageCount = 407;

// MIME charset names and their Windows code pages, ordered by rising code page.
extern const CharsetCodePage CharsetCodePages[kCharsetCodePageCount + 1];

// Code page of the first row whose name equals `charset` without regard to ASCII
// case; 0 when no row matches (also for a null or empty name).
int CharsetToCodePage(const char* charset);

// Encodings of the Encoding standard that no code page stands for. Both are negative,
// so that no code page number is ever taken for them.
inline constexpr int kEncodingReplacement = -1;  // reads any non-empty input as one U+FFFD
inline constexpr int kEncodingUserDefined = -2;  // x-user-defined: 0x80..0xFF to U+F780..U+F7FF

// The encoding that a label names, as the Encoding standard's "get an encoding" finds it
// (ASCII white space around the label ignored, ASCII case ignored): the code page that
// decodes it here, kEncodingReplacement or kEncodingUserDefined; 0 for a label the
// standard does not list, which browsers ignore (EBCDIC, UTF-7 and the like). Unlike
// `CharsetToCodePage`, whose table holds every name Windows knows, this is what a
// browser accepts: ISO-8859-1 and US-ASCII name windows-1252, GBK names the gb18030
// decoder, EUC-KR names Windows' Korean code page 949.
int EncodingLabelToCodePage(std::string_view label);

// Converts exactly `len` bytes of `text` from `codePage` to UTF-16 and appends them to
// the NUL-terminated wide text in `*buffer` (null means empty). `*buffer` is always
// replaced by a new array (release with delete[]) holding the old text, the converted
// units and a NUL; `*outLen` receives the number of units this call converted.
// Returns 1 on success, 0 when nothing could be converted (the new array then holds
// only the old text). A code page that no converter here knows is read as the OEM
// code page (IBM437). Bytes that are no character of the code page become U+FFFD, as in
// the Encoding standard's decoders; an ASCII byte that a lead byte cannot pair with into
// a character stays itself rather than being swallowed into the U+FFFD. Never throws.
int AppendAsWide(const char* text, int len, unsigned codePage, char16_t** buffer, int* outLen);

// The text in UTF-8; a NUL character ends the result, and unpaired surrogates become
// U+FFFD.
std::string WideToUtf8(const std::u16string& text);

// The text in the system's 8-bit code page, which is UTF-8 here.
std::string WideToAnsi(const std::u16string& text);

// The UTF-8 text with every non-ASCII character (every lead byte with its
// continuation bytes, and every stray byte of 0x80 or above) left out. So that leaving
// them out joins no lines and no words as the script engine reads them, a line or
// paragraph separator (U+2028, U+2029) becomes a line feed, and a space (U+00A0 and the
// other space separators, and a byte-order mark U+FEFF) a blank. NEL (U+0085), which
// the engine reads as neither, is left out like any other character.
std::string Utf8ToAscii(const std::string& text);
