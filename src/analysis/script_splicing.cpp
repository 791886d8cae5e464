#include <htmlcxx/html/ParserDom.h>

#include "html_walk.h"
#include "pipeline_text.h"
#include "url_processor.h"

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
