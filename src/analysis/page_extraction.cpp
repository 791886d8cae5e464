#include <htmlcxx/html/ParserDom.h>

#include <string>

#include "html_reading.h"
#include "html_walk.h"
#include "js_engine.h"
#include "pipeline_text.h"
#include "script_comments.h"
#include "url_processor.h"
#include "url_whitelist.h"

namespace {

enum class TElementKind { Script, ForeignScript, Title, Frame, Other };

TElementKind KindOf(const std::string& name) {
  if (IsHtmlScriptTagName(name)) return TElementKind::Script;
  if (IsScriptTagName(name)) return TElementKind::ForeignScript;
  if (EqualsNoCase(name, "title")) return TElementKind::Title;
  if (EqualsNoCase(name, "frame") || EqualsNoCase(name, "iframe")) return TElementKind::Frame;
  return TElementKind::Other;
}

// The text between the opening and the closing tag; empty when there is none.
std::string InnerText(const htmlcxx::HTML::Node& node, std::string_view element) {
  size_t open = node.text().size(), close = node.closingText().size();
  if (element.size() <= open + close) return std::string();
  return std::string(element.substr(open, element.size() - open - close));
}

// The notes of the rows of URLs that name no place to fetch.
const char kNoteJavascriptUrl[] = "not fetched: javascript: URL";
const char kNoteDataUrl[] = "not fetched: data: URL";
// Bytes of such a URL its row keeps: a data: URL may be megabytes long.
constexpr size_t kUnfetchedUrlShown = 1024;

// Appends one script element's text, cleaned by itself and on lines of its own: a
// browser compiles each element by itself, so a comment left open or a last line
// without its line end must not reach into the next element.
void AppendElement(std::string* scripts, std::vector<size_t>* starts, std::string text) {
  if (text.empty()) return;
  text = StripScriptComments(std::move(text));
  RemoveSemicolonBeforeFinally(text);
  if (!scripts->empty()) *scripts += '\n';
  if (starts) starts->push_back(scripts->size());
  *scripts += text;
}

}  // namespace

bool TAbsUrlProcessor::LeftUnfetched(const std::string& link, bool isScript, TUrlProcess* p) {
  std::string url = CleanAttributeUrl(link);
  const char* note = StartsWithNoCase(url, "javascript:") ? kNoteJavascriptUrl
                     : StartsWithNoCase(url, "data:")     ? kNoteDataUrl
                                                          : nullptr;
  if (!note) return false;
  if (url.size() > kUnfetchedUrlShown) url.resize(kUnfetchedUrlShown);
  if (list) RecordCutRow(url, isScript, p, note);
  return true;
}

int TAbsUrlProcessor::ExtractPage(TJSContext* cx, TUrlProcess* p, const std::string& html,
                                  std::vector<TExtUrlPtr>* urls, std::string* scripts,
                                  std::string* events, const TSharedParse& pageParse,
                                  std::vector<size_t>* elementStarts) {
  if (!p || !urls || !scripts || !events) return kPageGoesOn;
  const std::string base = PageUrlOf(p);
  int handlers = 0;
  int result = kPageGoesOn;
  // Registration enters page code; once the run's bounds have ended it, the rest of
  // this extraction registers nothing more (else each element would take a budget).
  bool registering = true;
  const std::function<bool()> keepGoing = [this] { return KeepGoing(); };
  // Held to the end: scripts fetched on the way may parse other texts in its place.
  const TSharedParse parsed = ParseHtmlOnce(html, keepGoing, pageParse);
  parsed->Walk(keepGoing, [&](htmlcxx::HTML::Node& node, std::string_view element) {
    if (!KeepGoing()) return false;
    const TElementKind kind = KindOf(node.tagName());
    if (kind == TElementKind::Script || kind == TElementKind::ForeignScript) {
      AppendElement(scripts, elementStarts, ScriptElementText(node, element));
    } else if (kind == TElementKind::Title) {
      std::string title = InnerText(node, element);
      if (!title.empty()) SetPageTitle(p, title);
    }
    std::string id, name;
    for (const auto& [attribute, value] : TagAttributes(node)) {
      if (StartsWithNoCase(attribute, "on")) {
        *events += HandlerFunction(++handlers, value);
      } else if (EqualsNoCase(attribute, "id")) {
        id = value;
      } else if (EqualsNoCase(attribute, "name")) {
        name = value;
      } else if (EqualsNoCase(attribute, "src") &&
                 (kind == TElementKind::Script || kind == TElementKind::Frame) &&
                 value.size() > 3) {
        if (LeftUnfetched(value, kind == TElementKind::Script, p)) continue;
        std::string url = ResolvePageLink(base, value);
        if (kind == TElementKind::Frame) {
          urls->push_back(std::make_shared<TExtUrl>(url, false));
        } else if (!UrlNotWhitelisted(url.c_str())) {
          urls->push_back(std::make_shared<TExtUrl>(url, true));
        } else {
          std::string fetched = "\r\n//[--------" + url + "----------//\r\n";
          bool endPage = false;
          TUrlProcess* script = ProcessPageScript(cx, url, p, &endPage);
          if (endPage) {
            result = kPageScriptMalicious;
            return false;
          }
          // A page that names many large scripts must not grow its script text past
          // the size bound; the marker line still shows where the script belonged.
          if (script && scripts->size() + script->GetContent().size() <= bounds.maxPageText)
            fetched += script->GetContent();
          else if (script)
            p->AddNote(kNotePageTextBound);
          AppendElement(scripts, elementStarts, std::move(fetched));
        }
      }
    }
    if ((!id.empty() || !name.empty()) && cx && registering)
      registering = RegisterElement(cx, id, name, element);
    return true;
  });
  return result;
}
