// The pre-order walk over the tags of an HTML text, shared by the page extraction and
// the external script splicing.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace htmlcxx::HTML {
class Node;
}

// The walk's node of an element that the tree builder puts in svg or MathML has its tag
// name behind one of these; so has an HTML script element that a browser never runs
// (inside a template, after a frameset, cut off by the end of the text). To the walk's
// visitors such an element is no HTML element of its name: "svg:iframe" is no frame.
inline constexpr char kSvgPrefix[] = "svg:";
inline constexpr char kMathPrefix[] = "math:";
inline constexpr char kInertPrefix[] = "inert:";

// Calls visit for every tag node of html whose name is not blank, in document order,
// with the node and its element text (from its offset, as many bytes as its length,
// clipped to html), a view into html: nested elements share their text, so copies of it
// would cost the page's size times its depth. visit returns false to end the walk. The
// node's attributes are not parsed yet: a visitor that needs them calls parseAttributes.
// keepGoing, when given, is asked every thousand or so tags, while parsing too (a large
// page's parse takes seconds): false ends the walk, and WalkHtmlTags returns false.
bool WalkHtmlTags(const std::string& html, const std::function<bool()>& keepGoing,
                  const std::function<bool(htmlcxx::HTML::Node&, std::string_view)>& visit);
inline void WalkHtmlTags(const std::string& html,
                         const std::function<bool(htmlcxx::HTML::Node&, std::string_view)>& visit) {
  WalkHtmlTags(html, nullptr, visit);
}

// One parse of an HTML text, walked as often as needed: the steps of a pass read the
// same page text, and on a large page its parse is the costliest part of each step. It
// borrows the text (a page's text may be megabytes, and the elements it gives are views
// into it): the text must outlive the parse, unchanged.
class TParsedHtml {
 public:
  // keepGoing as for WalkHtmlTags; when it ends the parse, the parse is not whole.
  TParsedHtml(const std::string& html, const std::function<bool()>& keepGoing);
  // A parse that holds its text, for one kept past the text it was made from.
  struct TOwnText {};
  TParsedHtml(std::string html, const std::function<bool()>& keepGoing, TOwnText);
  ~TParsedHtml();
  TParsedHtml(const TParsedHtml&) = delete;
  TParsedHtml& operator=(const TParsedHtml&) = delete;

  const std::string& Text() const { return text; }
  bool Whole() const { return whole; }
  // As WalkHtmlTags over the text; false, visiting nothing, when the parse was not whole.
  bool Walk(const std::function<bool()>& keepGoing,
            const std::function<bool(htmlcxx::HTML::Node&, std::string_view)>& visit);

 private:
  class TParser;
  std::string owned;  // the text, when the parse holds it
  const std::string& text;
  std::unique_ptr<TParser> parser;
  bool whole = false;
};

// given when it is a parse of html's text, else a new parse of html (borrowing it).
std::shared_ptr<TParsedHtml> ParseHtmlOnce(const std::string& html,
                                           const std::function<bool()>& keepGoing,
                                           const std::shared_ptr<TParsedHtml>& given);

// The name of a script element a browser runs: "script" or "javascript" in any case, or
// an svg script.
bool IsScriptTagName(const std::string& name);
// The same, HTML's own only (the ones whose src is fetched).
bool IsHtmlScriptTagName(const std::string& name);
// The text a browser runs for a script element (IsScriptTagName) whose element text is
// element: its inner text, or for an svg script the text its markup holds (CDATA
// unwrapped, character references decoded).
std::string ScriptElementText(const htmlcxx::HTML::Node& node, std::string_view element);
// A tag node's attributes as a browser's tokenizer gives them (ReadTagAttributes in
// html_reading.h): names lower-cased, values decoded; "/" separates attributes.
std::map<std::string, std::string> TagAttributes(const htmlcxx::HTML::Node& node);
// Whether text holds "script" in any case: a text without it holds no script element.
bool HoldsScriptWord(std::string_view text);

// The absolute, percent-decoded URL of a link found in a page whose URL is base (the
// link cleaned first as the URL standard cleans it: ends trimmed, tabs and line breaks
// removed); empty when the two cannot be merged.
std::string ResolvePageLink(const std::string& base, const std::string& link);

// A URL that a script of a page tried to open, made absolute against the page's URL
// (not percent-decoded); an absolute URL and an empty text stay as they are.
std::string MergePageLink(const std::string& base, const std::string& link);
