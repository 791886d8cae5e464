// How a browser splits an HTML text into tags, comments and text, told to htmlcxx.
//
// htmlcxx tokenizes by rules of its own: a "<!--" starts a comment wherever it stands,
// inside a script, a style or a title too, and the comment runs to the next "-->"; a
// script ends only at "</script" followed by blanks and ">"; "<%" opens a comment; a
// quote after any "=" in a tag is a quoted value. A page can use each of these to hide
// the scripts after it from the analysis while a browser runs them. The parser stays,
// but it parses a text in which those readings cannot arise: every byte keeps its
// place, so offsets and lengths still point into the page, and the nodes get the
// page's own bytes back before anyone reads them.
//
// The reading has two parts, as a browser's has: the tokenizer, and the part of the
// tree builder that steers it (the stack of svg and math elements, and which start
// tags switch the tokenizer to raw text). Both live in html_reading.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// A start tag the tree builder gives another meaning than its name's in HTML.
struct TTagMark {
  enum TKind : uint8_t {
    kSvg,          // an element of svg (its script runs, with its text read as markup)
    kMath,         // an element of MathML (its script never runs)
    kInertScript,  // an HTML script a browser never runs: inside a template, after a
                   // frameset, or cut off by the end of the text
  };
  size_t offset;  // of the tag's "<"
  TKind kind;
};

// The text htmlcxx is to parse in place of html, or false when html needs no change.
// The text has html's length, and htmlcxx splits it exactly where the HTML standard's
// tokenizer splits html (scripting on): the content of script, style, xmp, iframe,
// noembed, noframes, noscript, plaintext, title and textarea is text (a script's
// content ends where the script data states say, "<!--<script>" included); comments
// end at "-->", "--!>", "<!-->" and "<!--->"; bogus comments at the first ">"; a tag
// ends at the first ">" outside the values that the standard quotes; a tag, comment or
// raw text cut off by the end of the text (or by kWrittenTextStart) is dropped as the
// standard drops it. A tag's name in the parsed text has the length of its name in
// html. marks, when given, receives the start tags of TTagMark, in document order.
// Linear in html's size.
bool ReadAsBrowser(std::string_view html, std::string* parsed,
                   std::vector<TTagMark>* marks = nullptr);

// What the analysis puts between a page's text and the text its scripts wrote: the
// reading starts afresh there, in the data state with no element open, whatever state
// the text before it ended in. It is U+FFFF; WithoutWrittenTextStarts makes any that a
// page or a script brings along U+FFFD, so that no page can forge one.
inline constexpr std::string_view kWrittenTextStart = "\xEF\xBF\xBF";
// False when text holds none (and is left alone).
bool WithoutWrittenTextStarts(std::string* text);

// Where text is read as markup: at the offsets where the tokenizer reading page is in
// its data state, not inside a comment, a tag, raw text or the like.
class TMarkupPlaces {
 public:
  explicit TMarkupPlaces(std::string_view page);
  bool IsMarkupAt(size_t offset) const;
  // The copies of text in page that start where page is read as markup, up to limit.
  size_t CountCopies(std::string_view text, size_t limit) const;

 private:
  std::string_view page;
  std::vector<std::pair<size_t, size_t>> spans;  // [from, to), sorted
};

// The attributes of a start tag's text ("<name ...>") as the tokenizer gives them: a
// "/" separates two, names are lower-cased, values have their character references
// decoded (by the rules for attribute values), a NUL is U+FFFD, and of two attributes
// with one name the first counts.
std::map<std::string, std::string> ReadTagAttributes(std::string_view tag);

// text with its character references decoded: named, decimal and hexadecimal, with the
// standard's rules (inAttribute: a named reference without ";" before "=" or a letter
// or digit stays as written).
std::string DecodeCharacterReferences(std::string_view text, bool inAttribute);

// The text a browser runs for the content of an svg script, which the tokenizer reads
// as markup: CDATA sections unwrapped, character references decoded, tags and comments
// left out.
std::string ForeignScriptText(std::string_view content);

// A URL taken from an attribute, as the URL standard cleans it before parsing: leading
// and trailing C0 controls and spaces trimmed, tabs, line feeds and carriage returns
// removed.
std::string CleanAttributeUrl(std::string_view url);
