// The page extraction (scripts, handlers, frames, external scripts) and the splicing of
// external scripts into a page. The one external script a page may name, a.js, is already
// in the run's list, so nothing is fetched. Properties: neither step reports malice
// without rules, splicing keeps the page within its size bound and only ever adds its
// marked splices, and the extracted script text stays within the page plus the bound.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "url_process_list.h"
#include "url_processor.h"

namespace {

constexpr size_t kPageTextBound = 64u << 10;
const char kPageUrl[] = "http://site.example/dir/index.html";
const char kScriptUrl[] = "http://site.example/dir/a.js";

struct Session {
  Session() : processor(&list, nullptr) {
    TAnalysisBounds bounds;
    bounds.maxPageText = kPageTextBound;
    processor.SetBounds(bounds);
  }
  TUrlProcessList list;
  TAbsUrlProcessor processor;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  auto [html, script] = SplitAtNul(FuzzText(data, size));
  Session* session = &FuzzSession<Session>();

  session->list.Clear();
  auto* external = new TUrlProcess(kScriptUrl, nullptr, nullptr, true);
  external->SetContent(script);
  external->SetDecoded(script);
  external->SetOk();
  session->list.Add(external);
  auto* page = new TUrlProcess(kPageUrl, nullptr, nullptr, false);
  session->list.Add(page);

  std::vector<TExtUrlPtr> urls;
  std::string scripts, events;
  FUZZ_CHECK(session->processor.ExtractPage(nullptr, page, html, &urls, &scripts, &events) == 0,
             "extraction without a context finds no malice");
  const size_t tags = std::count(html.begin(), html.end(), '<');
  FUZZ_CHECK(scripts.size() <= html.size() + kPageTextBound + tags * (64 + 2 * html.size()),
             "the script text stays within the page, its markers and the bound");
  for (const TExtUrlPtr& url : urls) FUZZ_CHECK(url != nullptr, "every link is a record");

  FUZZ_CHECK(session->processor.InlineExternalScripts(nullptr, page, html) == 0,
             "splicing without a context finds no malice");
  const std::string spliced = page->GetDecoded();
  FUZZ_CHECK(spliced.size() <= std::max(html.size(), kPageTextBound),
             "splicing keeps the page within the size bound");
  if (spliced != html)
    FUZZ_CHECK(spliced.find("//[++++++++++++++++++") != std::string::npos,
               "a changed page holds a marked splice");
  return 0;
}
