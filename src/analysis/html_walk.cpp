#include "html_walk.h"

#include <htmlcxx/html/ParserDom.h>

#include <cstdlib>

#include "pipeline_text.h"
#include "url_escape.h"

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

std::string ResolvePageLink(const std::string& base, const std::string& link) {
  char* merged = merge_link_with_base(base.c_str(), link.c_str());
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
