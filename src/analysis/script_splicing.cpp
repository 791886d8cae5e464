#include <htmlcxx/html/ParserDom.h>

#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "html_reading.h"
#include "html_walk.h"
#include "pipeline_text.h"
#include "url_processor.h"
#include "url_whitelist.h"

namespace {

const char kSpliceOpen[] = "//[++++++++++++++++++";
const char kSpliceClose[] = "\r\n//[-------------------\r\n";

// Bytes of page text that RemoveKnownScripts may scan in all to find the elements
// that the page holds otherwise than as its own script elements; past it the others
// count as new (a page writing very many scripts would make each search scan it all).
constexpr size_t kKnownScriptSearchBudget = size_t(256) << 20;

}  // namespace

int TAbsUrlProcessor::InlineExternalScripts(TJSContext* cx, TUrlProcess* p, const std::string& html,
                                            TSharedParse* parsed) {
  if (!p) return kPageGoesOn;
  p->SetDecoded(html);
  const std::string base = PageUrlOf(p);
  int result = kPageGoesOn;
  // Every copy of an element is replaced at its first visit; the later copies have
  // nothing left to do (and a page of many copies would scan the page for each).
  std::unordered_set<std::string_view> spliced;
  bool changed = false;
  const std::function<bool()> keepGoing = [this] { return KeepGoing(); };
  // The tree of another text goes first.
  if (parsed) parsed->reset();
  // Held to the end: the set above holds views into its text.
  const auto parse = std::make_shared<TParsedHtml>(html, keepGoing);
  if (parsed && parse->Whole()) *parsed = parse;
  parse->Walk(keepGoing, [&](htmlcxx::HTML::Node& node, std::string_view element) {
    if (!KeepGoing()) return false;
    if (!IsHtmlScriptTagName(node.tagName())) return true;
    if (spliced.count(element)) return true;
    std::string src;
    for (const auto& [name, value] : TagAttributes(node))
      if (name == "src") src = value;
    if (src.empty() || LeftUnfetched(src, true, p)) return true;
    std::string url = ResolvePageLink(base, src);
    if (!UrlNotWhitelisted(url.c_str())) return true;
    bool endPage = false;
    TUrlProcess* script = ProcessPageScript(cx, url, p, &endPage);
    if (endPage) {
      result = kPageScriptMalicious;
      return false;
    }
    if (!script) return true;
    std::string replacement = kSpliceOpen + url + "\r\n" + script->GetDecoded() + kSpliceClose;
    WithoutWrittenTextStarts(&replacement);  // whatever step left the script's text as it came
    if (element.empty()) return true;
    spliced.insert(element);
    std::string page = p->GetDecoded();
    // Every copy of the element is replaced; a page that repeats a large script many
    // times would multiply its text, so the splice is left out past the size bound.
    size_t copies = CountText(page, element, std::string::npos);
    if (copies == 0) return true;
    if (replacement.size() > element.size() &&
        page.size() + copies * (replacement.size() - element.size()) > bounds.maxPageText)
      return true;
    ReplaceAll(page, element, replacement);
    p->SetDecoded(std::move(page));
    changed = true;
    return true;
  });
  // A tree of the text before the splices would only sit beside the next step's parse.
  if (parsed && changed) parsed->reset();
  return result;
}

void RemoveKnownScripts(TUrlProcess* p, std::string* html, const std::function<bool()>& keepGoing,
                        TSharedParse* writtenParse) {
  if (!p || !html || html->empty()) return;
  // A text without a script element has none to remove, and its parse, the costliest
  // step here, is spared.
  if (!HoldsScriptWord(*html)) return;
  TSharedParse parse;
  if (writtenParse) {
    if (*writtenParse && (*writtenParse)->Whole() && (*writtenParse)->Text() == *html) {
      parse = *writtenParse;
    } else {
      writtenParse->reset();  // one tree at a time
      parse = std::make_shared<TParsedHtml>(*html, keepGoing, TParsedHtml::TOwnText{});
      if (parse->Whole()) *writtenParse = parse;
    }
  }
  const std::string page = p->GetDecoded();
  // The page's own script elements answer most questions without a search.
  std::unordered_set<std::string_view> pageScripts;
  std::unique_ptr<TMarkupPlaces> markup;  // made when first asked
  bool pageWalked = false;
  size_t searched = 0;
  auto pageHolds = [&](std::string_view element) {
    if (!pageWalked) {
      pageWalked = true;
      WalkHtmlTags(page, keepGoing, [&](htmlcxx::HTML::Node& node, std::string_view text) {
        if (IsScriptTagName(node.tagName())) pageScripts.insert(text);
        return true;
      });
    }
    if (pageScripts.count(element)) return true;
    if (searched + page.size() > kKnownScriptSearchBudget) return false;
    searched += page.size();
    if (!markup) markup = std::make_unique<TMarkupPlaces>(page);
    return markup->CountCopies(element, 1) > 0;
  };

  std::unordered_set<std::string_view> known, unknown;
  std::vector<std::string_view> knownVisits;          // views into the walked text
  std::vector<std::pair<size_t, size_t>> knownSpans;  // offset, length in html
  // The parse's own copy of the text is walked: the views must live as long as it.
  const std::string& text = parse ? parse->Text() : *html;
  const auto visit = [&](htmlcxx::HTML::Node& node, std::string_view element) {
    if (!IsScriptTagName(node.tagName()) || element.empty()) return true;
    bool isKnown = known.count(element) != 0;
    if (!isKnown && !unknown.count(element)) {
      isKnown = pageHolds(element);
      if (isKnown)
        known.insert(element);
      else
        unknown.insert(element);
    }
    if (isKnown) {
      knownVisits.push_back(element);
      knownSpans.emplace_back(node.offset(), element.size());
    }
    return true;
  };
  if (parse)
    parse->Walk(keepGoing, visit);
  else
    WalkHtmlTags(text, keepGoing, visit);
  if (knownVisits.empty() || (keepGoing && !keepGoing())) return;

  if (known.size() <= kKnownScriptsReplacedByText) {
    // Every visit removes its element's copies in turn, as they stand then: taking one
    // element out can join the text around it into a new copy of another, or of
    // itself, which that element's next visit takes out. A visit is passed over when
    // the text has not changed since the same element last left no copy behind; past
    // the scan budget only first visits remove.
    std::string cleaned = *html;
    std::unordered_map<std::string_view, uint64_t> absentAt;
    uint64_t version = 0;
    size_t scanned = 0;
    for (std::string_view element : knownVisits) {
      auto [it, first] = absentAt.try_emplace(element, ~uint64_t(0));
      if (!first && (it->second == version || scanned > kKnownScriptSearchBudget)) continue;
      if (!first && keepGoing && !keepGoing()) break;
      scanned += cleaned.size();
      if (ReplaceAll(cleaned, element, "") > 0)
        ++version;
      else
        it->second = version;
    }
    *html = std::move(cleaned);
    return;
  }
  std::string cleaned;
  cleaned.reserve(html->size());
  size_t copied = 0;
  for (const auto& [offset, length] : knownSpans) {
    if (offset < copied) continue;  // inside one already cut out
    cleaned.append(*html, copied, offset - copied);
    copied = offset + length;
  }
  cleaned.append(*html, copied, std::string::npos);
  *html = std::move(cleaned);
}
