// The HTML walks: the tag walk of the extraction and splicing (one-off and over a parse
// kept for several steps), and the removal of scripts a page already holds. On small
// inputs the walk is compared with the tree of the library's own DOM parser over the
// text read as a browser reads it (the walk's parser must build the same tree, only
// faster), and the removal with a plain search-and-replace reference.
#include <htmlcxx/html/ParserDom.h>

#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz_check.h"
#include "html_reading.h"
#include "html_walk.h"
#include "url_process_list.h"
#include "url_processor.h"

namespace {

using Visit = std::tuple<std::string, unsigned, unsigned, std::string, std::string>;

Visit VisitOf(const htmlcxx::HTML::Node& node, std::string_view element) {
  return {node.tagName(), node.offset(), node.length(), node.closingText(), std::string(element)};
}

// The library's tree of the text read as a browser reads html, with html's own bytes
// and names put back, and the names of the tree builder's marks.
std::vector<Visit> LibraryWalk(const std::string& html) {
  std::string readable;
  std::vector<TTagMark> marks;
  const bool read = ReadAsBrowser(html, &readable, &marks);
  htmlcxx::HTML::ParserDom parser;
  tree<htmlcxx::HTML::Node> dom = parser.parseTree(read ? readable : html);
  std::vector<Visit> visits;
  size_t mark = 0;
  for (auto it = dom.begin(); it != dom.end(); ++it) {
    if (!it->isTag() || it->tagName().find_first_not_of("\r\n ") == std::string::npos) continue;
    size_t offset = it->offset();
    if (read) {
      it->tagName(html.substr(offset + 1, it->tagName().size()));
      it->text(html.substr(offset, it->text().size()));
      if (!it->closingText().empty())
        it->closingText(html.substr(offset + it->length() - it->closingText().size(),
                                    it->closingText().size()));
    }
    while (mark < marks.size() && marks[mark].offset < offset) ++mark;
    if (mark < marks.size() && marks[mark].offset == offset) {
      static const char* const kPrefixes[] = {kSvgPrefix, kMathPrefix, kInertPrefix};
      it->tagName(kPrefixes[marks[mark].kind] + it->tagName());
    }
    visits.push_back(VisitOf(*it, offset < html.size() ? html.substr(offset, it->length()) : ""));
  }
  return visits;
}

// Every script element of html that page holds as markup (not in a comment, raw text or
// a tag) is taken out of html, everywhere, visit by visit. Null past the distinct known
// elements that the removal takes out by text.
std::optional<std::string> ReferenceRemoval(const std::string& page, const std::string& html) {
  std::string cleaned = html;
  std::set<std::string> known;
  const TMarkupPlaces places(page);
  for (const Visit& v : LibraryWalk(html)) {
    const std::string& element = std::get<4>(v);
    if (!IsScriptTagName(std::get<0>(v)) || element.empty() || places.CountCopies(element, 1) == 0)
      continue;
    known.insert(element);
    for (size_t at = cleaned.find(element); at != std::string::npos; at = cleaned.find(element, at))
      cleaned.erase(at, element.size());
  }
  if (known.size() > kKnownScriptsReplacedByText) return std::nullopt;
  return cleaned;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string input = FuzzText(data, size);
  const bool small = size <= 2048;

  std::string readable;
  if (ReadAsBrowser(input, &readable))
    FUZZ_CHECK(readable.size() == input.size(), "the text parsed has the page's length");

  std::vector<Visit> visits;
  WalkHtmlTags(input, [&](htmlcxx::HTML::Node& node, std::string_view element) {
    FUZZ_CHECK(element.size() <= input.size(), "an element lies within the page");
    node.parseAttributes();
    for (const auto& attribute : TagAttributes(node))
      FUZZ_CHECK(attribute.first.find('\0') == std::string::npos, "a name holds no NUL");
    if (IsScriptTagName(node.tagName())) ScriptElementText(node, element);
    visits.push_back(VisitOf(node, element));
    return true;
  });
  if (small) FUZZ_CHECK(visits == LibraryWalk(input), "the walk visits the library's tree");
  {
    const TMarkupPlaces places(input);
    const bool fresh = input.rfind(kWrittenTextStart, 0) == 0;
    FUZZ_CHECK(places.CountCopies(input, 1) == (input.empty() || fresh ? 0u : 1u),
               "a text is read as markup at its start");
  }

  // A parse kept for the steps of a pass walks as the one-off walk does, every time.
  TParsedHtml parsed(input, nullptr);
  for (int round = 0; round < 2; ++round) {
    std::vector<Visit> again;
    FUZZ_CHECK(parsed.Walk(nullptr,
                           [&](htmlcxx::HTML::Node& node, std::string_view element) {
                             node.parseAttributes();
                             again.push_back(VisitOf(node, element));
                             return true;
                           }),
               "a whole parse walks to its end");
    FUZZ_CHECK(again == visits, "a kept parse walks as the one-off walk");
  }

  // Ending the walk early visits a prefix.
  size_t seen = 0;
  WalkHtmlTags(input, [&](htmlcxx::HTML::Node&, std::string_view) { return ++seen < 3; });
  FUZZ_CHECK(seen == std::min<size_t>(visits.size(), 3), "returning false ends the walk");

  // Known-script removal: the page's own text before the first NUL, the new HTML after.
  auto [page, html] = SplitAtNul(input);
  TUrlProcess process("http://site.example/index.html", nullptr, nullptr, false);
  process.SetDecoded(page);
  std::string cleaned = html;
  RemoveKnownScripts(&process, &cleaned);
  FUZZ_CHECK(cleaned.size() <= html.size(), "removal never lengthens the text");
  if (small && !html.empty()) {
    const std::optional<std::string> reference = ReferenceRemoval(page, html);
    if (reference) FUZZ_CHECK(cleaned == *reference, "removal matches a plain reference");
  }
  return 0;
}
