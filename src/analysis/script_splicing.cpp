#include <htmlcxx/html/ParserDom.h>

#include "html_walk.h"
#include "pipeline_text.h"
#include "url_processor.h"
#include "url_whitelist.h"

namespace {

const char kSpliceOpen[] = "//[++++++++++++++++++";
const char kSpliceClose[] = "\r\n//[-------------------\r\n";

}  // namespace

int TAbsUrlProcessor::InlineExternalScripts(TJSContext* cx, TUrlProcess* p,
                                            const std::string& html) {
  if (!p) return 0;
  p->SetDecoded(html);
  const std::string base = PageUrlOf(p);
  int result = 0;
  WalkHtmlTags(html, [&](htmlcxx::HTML::Node& node, const std::string& element) {
    if (StopRequested()) return false;
    if (!IsScriptTagName(node.tagName())) return true;
    node.parseAttributes();
    std::string src;
    for (const auto& [name, value] : node.attributes())
      if (name == "src") src = value;
    if (src.empty()) return true;
    std::string url = ResolvePageLink(base, src);
    if (!UrlNotWhitelisted(url.c_str())) return true;
    bool endPage = false;
    TUrlProcess* script = ProcessPageScript(cx, url, p, &endPage);
    if (endPage) {
      result = 1;
      return false;
    }
    if (!script) return true;
    std::string replacement = kSpliceOpen + url + "\r\n" + script->GetDecoded() + kSpliceClose;
    if (element.empty()) return true;
    std::string page = p->GetDecoded();
    // Every copy of the element is replaced; a page that repeats a large script many
    // times would multiply its text, so the splice is left out past the size bound.
    size_t copies = 0;
    for (size_t at = page.find(element); at != std::string::npos;
         at = page.find(element, at + element.size()))
      ++copies;
    if (copies == 0) return true;
    if (replacement.size() > element.size() &&
        page.size() + copies * (replacement.size() - element.size()) > bounds.maxPageText)
      return true;
    ReplaceAll(page, element, replacement);
    p->SetDecoded(std::move(page));
    return true;
  });
  return result;
}

void RemoveKnownScripts(TUrlProcess* p, std::string* html) {
  if (!p || !html || html->empty()) return;
  const std::string page = p->GetDecoded();
  std::string cleaned = *html;
  WalkHtmlTags(*html, [&](htmlcxx::HTML::Node& node, const std::string& element) {
    if (IsScriptTagName(node.tagName()) && page.find(element) != std::string::npos)
      ReplaceAll(cleaned, element, "");
    return true;
  });
  *html = std::move(cleaned);
}
