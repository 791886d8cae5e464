#include "html_walk.h"

#include <htmlcxx/html/ParserDom.h>

#include "pipeline_text.h"

namespace {

bool IsBlankName(const std::string& name) {
  return name.find_first_not_of("\r\n ") == std::string::npos;
}

}  // namespace

void WalkHtmlTags(const std::string& html,
                  const std::function<bool(htmlcxx::HTML::Node&, const std::string&)>& visit) {
  htmlcxx::HTML::ParserDom parser;
  tree<htmlcxx::HTML::Node> dom = parser.parseTree(html);
  for (auto it = dom.begin(); it != dom.end(); ++it) {
    if (!it->isTag() || IsBlankName(it->tagName())) continue;
    size_t offset = it->offset();
    std::string element = offset < html.size() ? html.substr(offset, it->length()) : "";
    if (!visit(*it, element)) return;
  }
}

bool IsScriptTagName(const std::string& name) {
  return EqualsNoCase(name, "script") || EqualsNoCase(name, "javascript");
}
