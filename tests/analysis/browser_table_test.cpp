// The browser tables (tests/browser/*.json, read by tests/support/browser_cases.h):
// each page is served from the loopback server and analysed headless, and the marks
// its scripts opened must be those a real browser's run made.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "browser_cases.h"
#include "row_name.h"
#include "test_http_server.h"
#include "url_process_list.h"
#include "url_processor.h"

namespace {

const std::string kBrowserDir = std::string(KESTRELIA_FIXTURES_DIR) + "/../browser";

struct TLoadedTables {
  std::vector<TBrowserCase> cases;
  std::vector<std::string> errors;
};

const TLoadedTables& Tables() {
  static const TLoadedTables tables = [] {
    TLoadedTables t;
    t.cases = LoadBrowserCases(kBrowserDir, &t.errors);
    return t;
  }();
  return tables;
}

// Every URL the analysis recorded, in the order the rows were added.
class TCollectingList : public TUrlProcessList {
 public:
  void OnAdd(TUrlProcess* p) override {
    urls.push_back(p->GetUrl());
    rows.push_back(p);
  }
  // The rows as the tree would show them, for a failure's message.
  std::string Listing() const {
    std::string out;
    for (const TUrlProcess* p : rows)
      out += "\n  " + p->GetUrl() + " " + p->GetStateText() + " " + p->GetNote();
    return out;
  }
  std::vector<std::string> urls;
  std::vector<TUrlProcess*> rows;
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += char(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The marks among the rows: URLs of the server's /m/ path, query and fragment left out.
std::vector<std::string> MarksOf(const std::vector<std::string>& urls, const std::string& prefix) {
  std::set<std::string> marks;
  for (const std::string& url : urls) {
    if (url.rfind(prefix, 0) != 0) continue;
    std::string mark = url.substr(prefix.size());
    mark = mark.substr(0, mark.find_first_of("?#"));
    marks.insert(PercentDecoded(mark));
  }
  return {marks.begin(), marks.end()};
}

std::string Joined(const std::vector<std::string>& marks) {
  std::string out = "[";
  for (const std::string& m : marks) out += (out.size() > 1 ? ", \"" : "\"") + m + "\"";
  return out + "]";
}

TEST(BrowserTable, EveryTableReads) {
  const TLoadedTables& tables = Tables();
  for (const std::string& error : tables.errors) ADD_FAILURE() << error;
  EXPECT_FALSE(tables.cases.empty()) << "no case under " << kBrowserDir;
}

class BrowserTableCase : public ::testing::TestWithParam<TBrowserCase> {};

TEST_P(BrowserTableCase, RunsWhatTheBrowserRan) {
  const TBrowserCase& c = GetParam();
  TestHttpServer server;
  TestHttpServer::Response page;
  page.headers = c.headers;
  page.body = c.page;
  if (c.gzip) {
    page.body = GzipBytes(c.page);
    page.headers.emplace_back("Content-Encoding", "gzip");
  }
  server.Serve(BrowserCasePath(c), page);
  for (const auto& [path, file] : c.files) {
    TestHttpServer::Response answer;
    answer.headers = file.headers;
    answer.body = file.body;
    server.Serve(path, answer);
  }

  TCollectingList list;
  TAbsUrlProcessor processor(&list, nullptr);
  processor.SetContinueOnMalice(true);
  // Small enough that a case that goes wrong ends soon, large enough that a busy
  // machine or a sanitizer build runs the well-behaved ones to their end.
  TAnalysisBounds bounds;
  bounds.maxNestingLevel = 8;
  bounds.scriptRunMilliseconds = 3000;
  bounds.scriptRunMemory = size_t(128) << 20;
  bounds.urlMilliseconds = 15000;
  bounds.fetchMilliseconds = 5000;
  bounds.maxUrls = 200;
  processor.SetBounds(bounds);
  processor.Process(server.Url(BrowserCasePath(c)), false, nullptr, false);

  EXPECT_EQ(Joined(MarksOf(list.urls, server.Url("/m/"))), Joined(c.ran))
      << c.file << ", case " << c.name << "; rows:" << list.Listing();
}

INSTANTIATE_TEST_SUITE_P(BrowserTable, BrowserTableCase, ::testing::ValuesIn(Tables().cases),
                         [](const ::testing::TestParamInfo<TBrowserCase>& info) {
                           return RowName(info.param.name);
                         });

}  // namespace
