// The pre-order walk over the tags of an HTML text, shared by the page extraction and
// the external script splicing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace htmlcxx::HTML {
class Node;
}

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

// The name of a script element: "script" or "javascript" in any case.
bool IsScriptTagName(const std::string& name);
// Whether text holds "script" in any case: a text without it holds no script element.
bool HoldsScriptWord(std::string_view text);

// The absolute, percent-decoded URL of a link found in a page whose URL is base; empty
// when the two cannot be merged.
std::string ResolvePageLink(const std::string& base, const std::string& link);

// A URL that a script of a page tried to open, made absolute against the page's URL
// (not percent-decoded); an absolute URL and an empty text stay as they are.
std::string MergePageLink(const std::string& base, const std::string& link);
