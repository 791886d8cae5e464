/*
 * Tests TDOMEnv, a document's environment of URL, title and parent, and how
 * TJSContext::SetDocumentEnvironment shows it to scripts. The plain tests check the level counted
 * along the parent chain, the URL stored percent-reencoded, the kept title and the shape of
 * kFakeReferrer. The fixture tests set an environment on a live context and read document.URL,
 * location, title and referrer back through scripts. They also check that setting an environment
 * clears the earlier records and error line, and that passing null clears only some state.
 */
#include "dom_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "emulated_document.h"
#include "script_test_util.h"

namespace {

// The level starts at 1 for an environment without a parent and grows by one with each parent.
TEST(DOMEnvTest, LevelsCountFromTheTypedUrl) {
  TDOMEnv top("http://a.example/", nullptr);
  TDOMEnv child("http://b.example/", &top);
  TDOMEnv grandchild("http://c.example/", &child);
  EXPECT_EQ(top.GetLevel(), 1);
  EXPECT_EQ(child.GetLevel(), 2);
  EXPECT_EQ(grandchild.GetLevel(), 3);
  EXPECT_EQ(grandchild.GetParent(), &child);
  EXPECT_EQ(top.GetParent(), nullptr);
}

// given is passed to the constructor; stored is what GetUrl must return for it.
struct UrlCase {
  const char* name;
  const char* given;
  const char* stored;
};

// Without it the test's name in ctest's list holds the bytes of the pointers, which
// change from build to build.
void PrintTo(const UrlCase& c, std::ostream* os) { *os << '"' << c.given << '"'; }

class DOMEnvUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(DOMEnvUrlTest, StoresTheUrlPercentReencoded) {
  TDOMEnv env(GetParam().given, nullptr);
  EXPECT_EQ(env.GetUrl(), GetParam().stored);
}

// The last argument names each instantiated test after the row's name instead of its index.
INSTANTIATE_TEST_SUITE_P(
    Urls, DOMEnvUrlTest,
    ::testing::Values(UrlCase{"Blank", "http://a.example/x y", "http://a.example/x%20y"},
                      UrlCase{"QueryAndFragment", "http://a.example/p?q=1#f",
                              "http://a.example/p?q=1#f"},
                      UrlCase{"StrayPercent", "http://a.example/%41%zz",
                              "http://a.example/%41%25zz"},
                      UrlCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<UrlCase>& info) { return info.param.name; });

// An empty URL passed to SetUrl is ignored, and the URL from the constructor stays.
TEST(DOMEnvTest, EmptyUrlLeavesTheStoredOneAndTitleIsKept) {
  TDOMEnv env("http://a.example/", nullptr);
  env.SetUrl("");
  EXPECT_EQ(env.GetUrl(), "http://a.example/");
  env.SetTitle("Title");
  EXPECT_EQ(env.GetTitle(), "Title");
}

TEST(DOMEnvTest, FakeReferrerNamesElevenHosts) {
  const std::string referrer = kFakeReferrer;
  ASSERT_EQ(referrer.rfind("http://", 0), 0u);
  const std::string hosts = referrer.substr(7);
  EXPECT_EQ(std::count(hosts.begin(), hosts.end(), '?'), 1);
  EXPECT_EQ(std::count(hosts.begin(), hosts.end(), '&'), 9);
  EXPECT_LT(hosts.find('?'), hosts.find('&'));
  EXPECT_EQ(hosts.find('/'), std::string::npos);
  EXPECT_NE(hosts.back(), '&');
}

class DocumentEnvironmentTest : public ScriptContextTest {};

TEST_F(DocumentEnvironmentTest, TopDocumentShowsUrlHostAndFakeReferrer) {
  // Earlier output and an earlier error are cleared.
  ASSERT_FALSE(RunPage(ctx, "document.write('old'); window.open('http://old/');\n(;"));
  ASSERT_NE(ctx->errorLine, -1);
  TDOMEnv env("http://WWW.Example.ORG:8080/a b.html?q=1", nullptr);
  EXPECT_EQ(ctx->SetDocumentEnvironment(&env), 0);
  EXPECT_EQ(ctx->GetCallLog(), "");
  EXPECT_EQ(ctx->GetWrittenHtml(), "");
  EXPECT_EQ(ctx->GetEvalCode(), "");
  EXPECT_TRUE(ctx->GetNewUrls().empty());
  EXPECT_EQ(ctx->errorLine, -1);

  const std::string url = "http://WWW.Example.ORG:8080/a%20b.html?q=1";
  // With no title set, the title reads as the stored URL. The URL keeps the host's case and port,
  // while location.host below is lower-cased and has no port.
  EXPECT_EQ(EvalString(ctx, "document.title"), url);
  EXPECT_EQ(EvalString(ctx, "document.URL"), url);
  EXPECT_EQ(EvalString(ctx, "location.href"), url);
  EXPECT_EQ(EvalString(ctx, "location.host"), "www.example.org");
  EXPECT_EQ(EvalString(ctx, "document.referrer"), kFakeReferrer);
  // Only the reads of document.URL and document.referrer are logged; title, location.href and
  // location.host reads are not.
  EXPECT_EQ(ctx->GetCallLog(), " document.URL document.referrer");
}

TEST_F(DocumentEnvironmentTest, FrameReferrerStartsWithTheParentUrl) {
  TDOMEnv page("http://p.example/index.html", nullptr);
  TDOMEnv frame("http://f.example/frame.html", &page);
  ctx->SetDocumentEnvironment(&frame);
  // In a frame, the referrer is the parent's URL, then '?', then the fake referrer.
  EXPECT_EQ(EvalString(ctx, "document.referrer"),
            std::string("http://p.example/index.html?") + kFakeReferrer);
  EXPECT_EQ(EvalString(ctx, "location.host"), "f.example");
}

// A relative URL gives no host, so location.host keeps the context's earlier value while
// document.URL takes the text as given.
TEST_F(DocumentEnvironmentTest, UnparsableUrlLeavesTheHost) {
  const std::string defaultHost = EvalString(ctx, "location.host");
  TDOMEnv env("/relative/page.html", nullptr);
  ctx->SetDocumentEnvironment(&env);
  EXPECT_EQ(EvalString(ctx, "location.host"), defaultHost);
  EXPECT_EQ(EvalString(ctx, "document.URL"), "/relative/page.html");
}

TEST_F(DocumentEnvironmentTest, QuotesInTheUrlReachScriptsUnchanged) {
  TDOMEnv env("http://a.example/it's\"here\\", nullptr);
  ctx->SetDocumentEnvironment(&env);
  // The title reaches scripts with its quote, double quotes and backslash unchanged.
  EXPECT_EQ(EvalString(ctx, "document.title"), env.GetUrl());
}

TEST_F(DocumentEnvironmentTest, NoEnvironmentEmptiesRegistryAndTitleOnly) {
  TDOMEnv env("http://a.example/", nullptr);
  ctx->SetDocumentEnvironment(&env);
  {
    TJSBracket bracket(ctx);
    ASSERT_TRUE(bracket.ok());
    ASSERT_NE(NewElementObject(bracket.cx(), "a", "b", "c"), nullptr);
  }
  ASSERT_TRUE(RunPage(ctx, "document.createElement('p'); document.cookie = 'k=v';"));
  // Passing null clears the call log, the element registry and the title. The URL, location and
  // cookie from the earlier environment stay, as checked below.
  EXPECT_EQ(ctx->SetDocumentEnvironment(nullptr), 0);
  EXPECT_EQ(ctx->GetCallLog(), "");
  EXPECT_EQ(EvalString(ctx, "document.elements.length"), "0");
  EXPECT_EQ(EvalString(ctx, "'[' + document.title + ']'"), "[]");
  EXPECT_EQ(EvalString(ctx, "document.URL"), "http://a.example/");
  EXPECT_EQ(EvalString(ctx, "location.href"), "http://a.example/");
  EXPECT_EQ(EvalString(ctx, "document.cookie"), "k=v");
}

}  // namespace
