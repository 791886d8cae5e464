#include "html_walk.h"

#include <htmlcxx/html/ParserDom.h>

#include <cctype>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "html_reading.h"
#include "pipeline_text.h"
#include "url_escape.h"

namespace {

bool IsBlankName(const std::string& name) {
  return name.find_first_not_of("\r\n ") == std::string::npos;
}

using HtmlTree = tree<htmlcxx::HTML::Node>;

// The library's DOM parser, with two costs of hostile pages taken out and the tree it
// builds unchanged:
// - a closing tag looks for its opening tag by climbing the chain of unclosed elements
//   one by one, and a match far up flattens the elements in between from the innermost
//   out, which moves the same nodes again and again: a page of many unclosed tags,
//   with stray or distant closing tags, took minutes. Here the unclosed elements are
//   indexed by name, and the ones a closing tag ends are flattened from the outermost
//   in, which gives the same order of nodes with every node moved once.
// - the tree frees a node's children by recursing once per level, so a page with
//   hundreds of thousands of unclosed tags overflowed the stack when its tree went
//   away. Before the tree is destroyed, every node is moved up to the top level.
//
// A parse also ends part-way when keepGoing says so: the parse of a large page is the
// longest step between two checks of Stop.
//
// It parses html as a browser reads it (html_reading.h): where the library's own
// reading differs, it parses a text of the same length that it reads the browser's
// way, and every node gets back the page's bytes and the tag's own name.
class TLinearDomParser : public htmlcxx::HTML::ParserDom {
 public:
  // The tree of html; false when keepGoing ended the parse (the tree is then partial).
  bool Parse(const std::string& html, const std::function<bool()>& keepGoing) {
    asked = keepGoing ? &keepGoing : nullptr;
    std::string readable;
    marks.clear();
    nextMark = 0;
    page = ReadAsBrowser(html, &readable, &marks) ? &html : nullptr;
    text = &html;
    bool whole = true;
    try {
      parseTree(page ? readable : html);
    } catch (const TParseEnded&) {
      whole = false;
    }
    asked = nullptr;
    page = nullptr;
    text = nullptr;
    marks.clear();
    return whole;
  }
  HtmlTree& Tree() { return mHtmlTree; }
  ~TLinearDomParser() override {
    for (auto it = mHtmlTree.begin(); it != mHtmlTree.end(); ++it) mHtmlTree.flatten(it);
  }

 protected:
  void beginParsing() override {
    ParserDom::beginParsing();
    unclosed.clear();
    unclosedByName.clear();
  }

  void foundTag(htmlcxx::HTML::Node node, bool isEnd) override {
    // The library has no way to end a parse early; an exception unwinds out of it
    // before the tree is touched, and the tree stays whole for the destructor.
    if (asked && ++tagsSinceCheck >= kTagsPerCheck) {
      tagsSinceCheck = 0;
      if (!(*asked)()) throw TParseEnded{};
    }
    // Tag names match as the library matches them: strcasecmp, byte by byte, on the
    // names it parsed (where a name holds other bytes than letters and digits, those
    // stand for them).
    std::string key = node.tagName();
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (page) {
      node.tagName(page->substr(node.offset() + (isEnd ? 2 : 1), node.tagName().size()));
      Restore(node);
    }
    // The tree builder's namespace, or a script it never runs, shows in the name: the
    // element is then no HTML element of that name to the walk's visitors.
    if (!isEnd) {
      while (nextMark < marks.size() && marks[nextMark].offset < node.offset()) ++nextMark;
      if (nextMark < marks.size() && marks[nextMark].offset == node.offset()) {
        static const char* const kPrefixes[] = {kSvgPrefix, kMathPrefix, kInertPrefix};
        node.tagName(kPrefixes[marks[nextMark].kind] + node.tagName());
      }
    }

    if (!isEnd) {
      mCurrentState = mHtmlTree.append_child(mCurrentState, node);
      unclosedByName[key].push_back(unclosed.size());
      unclosed.push_back({mCurrentState, std::move(key)});
      return;
    }
    const auto named = unclosedByName.find(key);
    if (named == unclosedByName.end() || named->second.empty()) {
      // Nothing open by that name: the closing tag stays in the tree as a comment.
      node.isTag(false);
      node.isComment(true);
      mHtmlTree.append_child(mCurrentState, node);
      return;
    }
    const size_t match = named->second.back();
    const HtmlTree::iterator opening = unclosed[match].node;
    opening->length(node.offset() + node.length() - opening->offset());
    opening->closingText(node.text());
    // The elements left open inside it end here; their contents become their
    // following siblings.
    for (size_t i = match + 1; i < unclosed.size(); ++i) mHtmlTree.flatten(unclosed[i].node);
    mCurrentState = mHtmlTree.parent(opening);
    while (unclosed.size() > match) {
      unclosedByName[unclosed.back().name].pop_back();
      unclosed.pop_back();
    }
  }

  void foundText(htmlcxx::HTML::Node node) override {
    if (page) {
      Restore(node);
      node.tagName(node.text());
    }
    ParserDom::foundText(node);
  }

  void foundComment(htmlcxx::HTML::Node node) override {
    if (page) {
      Restore(node);
      node.tagName(node.text());
    }
    ParserDom::foundComment(node);
  }

 private:
  void Restore(htmlcxx::HTML::Node& node) const {
    node.text(page->substr(node.offset(), node.text().size()));
  }

  struct TParseEnded {};
  static constexpr unsigned kTagsPerCheck = 1024;

  const std::function<bool()>* asked = nullptr;  // keepGoing, while a parse runs
  const std::string* page = nullptr;  // the page, while a text read from it is parsed
  const std::string* text = nullptr;  // the text being parsed
  std::vector<TTagMark> marks;        // of the text being parsed
  size_t nextMark = 0;
  unsigned tagsSinceCheck = 0;
  struct TUnclosed {
    HtmlTree::iterator node;
    std::string name;  // folded for matching
  };
  std::vector<TUnclosed> unclosed;  // the chain of unclosed elements, outermost first
  std::unordered_map<std::string, std::vector<size_t>> unclosedByName;  // innermost last
};

bool WalkTree(HtmlTree& dom, const std::string& html, const std::function<bool()>& keepGoing,
              const std::function<bool(htmlcxx::HTML::Node&, std::string_view)>& visit) {
  unsigned nodesSinceCheck = 0;
  for (auto it = dom.begin(); it != dom.end(); ++it) {
    if (keepGoing && ++nodesSinceCheck >= 1024) {
      nodesSinceCheck = 0;
      if (!keepGoing()) return false;
    }
    if (!it->isTag() || IsBlankName(it->tagName())) continue;
    size_t offset = it->offset();
    std::string_view element =
        offset < html.size() ? std::string_view(html).substr(offset, it->length()) : "";
    if (!visit(*it, element)) return true;
  }
  return true;
}

}  // namespace

class TParsedHtml::TParser : public TLinearDomParser {};

TParsedHtml::TParsedHtml(const std::string& html, const std::function<bool()>& keepGoing)
    : text(html), parser(std::make_unique<TParser>()) {
  whole = parser->Parse(text, keepGoing);
}

TParsedHtml::TParsedHtml(std::string html, const std::function<bool()>& keepGoing, TOwnText)
    : owned(std::move(html)), text(owned), parser(std::make_unique<TParser>()) {
  whole = parser->Parse(text, keepGoing);
}

TParsedHtml::~TParsedHtml() = default;

bool TParsedHtml::Walk(const std::function<bool()>& keepGoing,
                       const std::function<bool(htmlcxx::HTML::Node&, std::string_view)>& visit) {
  return whole && WalkTree(parser->Tree(), text, keepGoing, visit);
}

std::shared_ptr<TParsedHtml> ParseHtmlOnce(const std::string& html,
                                           const std::function<bool()>& keepGoing,
                                           const std::shared_ptr<TParsedHtml>& given) {
  if (given && given->Whole() && given->Text() == html) return given;
  return std::make_shared<TParsedHtml>(html, keepGoing);
}

bool WalkHtmlTags(const std::string& html, const std::function<bool()>& keepGoing,
                  const std::function<bool(htmlcxx::HTML::Node&, std::string_view)>& visit) {
  TLinearDomParser parser;
  if (!parser.Parse(html, keepGoing)) return false;
  return WalkTree(parser.Tree(), html, keepGoing, visit);
}

bool IsScriptTagName(const std::string& name) {
  return IsHtmlScriptTagName(name) || EqualsNoCase(name, "svg:script");
}

bool IsHtmlScriptTagName(const std::string& name) {
  return EqualsNoCase(name, "script") || EqualsNoCase(name, "javascript");
}

std::string ScriptElementText(const htmlcxx::HTML::Node& node, std::string_view element) {
  const size_t open = node.text().size(), close = node.closingText().size();
  if (element.size() <= open + close) return std::string();
  const std::string_view inner = element.substr(open, element.size() - open - close);
  if (StartsWithNoCase(node.tagName(), kSvgPrefix)) return ForeignScriptText(inner);
  return std::string(inner);
}

std::map<std::string, std::string> TagAttributes(const htmlcxx::HTML::Node& node) {
  return ReadTagAttributes(node.text());
}

bool HoldsScriptWord(std::string_view text) {
  static constexpr std::string_view kWord = "script";
  for (size_t at = 0; at + kWord.size() <= text.size(); ++at) {
    size_t i = 0;
    while (i < kWord.size() && (text[at + i] | 0x20) == kWord[i]) ++i;
    if (i == kWord.size()) return true;
  }
  return false;
}

std::string ResolvePageLink(const std::string& base, const std::string& link) {
  char* merged = merge_link_with_base(base.c_str(), CleanAttributeUrl(link).c_str());
  if (!merged) return std::string();
  percent_decode_inplace(merged);
  std::string url = merged;
  std::free(merged);
  return url;
}

std::string MergePageLink(const std::string& base, const std::string& link) {
  if (link.empty() || base.empty()) return link;
  char* merged = merge_link_with_base(base.c_str(), link.c_str());
  if (!merged) return link;
  std::string url = merged;
  std::free(merged);
  return url;
}
