// What the emulated browser knows about one document (a page, a frame or a script):
// its URL, its nesting level under the URL the user typed, its title and the
// document that led to it. TJSContext::SetDocumentEnvironment shows it to a page's
// scripts.
#pragma once

#include <cstdint>
#include <string>

// The referrer that makes a page believe it was reached from a web search: "http://"
// and eleven public search hosts, "?" after the first and "&" between the others.
constexpr char kFakeReferrer[] =
    "http://www.google.com?www.bing.com&search.yahoo.com&duckduckgo.com&www.baidu.com"
    "&yandex.com&www.ask.com&www.ecosia.org&search.aol.com&www.startpage.com&www.qwant.com";

class TDOMEnv {
 public:
  // level is 1 without parent, the parent's level plus 1 otherwise. The parent is not
  // owned and must outlive this environment.
  TDOMEnv(std::string url, TDOMEnv* parent);
  ~TDOMEnv();

  int32_t GetLevel() const { return level; }
  // Stores the text percent re-encoded; an empty text changes nothing.
  void SetUrl(std::string text);
  std::string GetUrl() const { return url; }
  void SetTitle(std::string text) { title = std::move(text); }
  std::string GetTitle() const { return title; }
  TDOMEnv* GetParent() const { return parent; }

 private:
  int32_t level = 1;
  std::string url;
  std::string title;
  TDOMEnv* parent = nullptr;
};
