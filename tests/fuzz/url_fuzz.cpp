// The URL unit and link merging: parsing, printing back, typed URLs, dot segments.
// Properties: a printed URL parses again and prints the same; simplifying a path never
// lengthens it and a second pass changes nothing; merged links are parseable texts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "html_walk.h"
#include "url_parser.h"

namespace {

struct UrlText {
  char* text = nullptr;
  ~UrlText() { std::free(text); }
};
struct UrlRecord {
  ParsedUrl* url = nullptr;
  ~UrlRecord() { free_parsed_url(url); }
};

void CheckParse(const std::string& text) {
  int error = 0;
  UrlRecord first{parse_url(text.c_str(), &error)};
  if (!first.url) {
    FUZZ_CHECK(error >= kUrlUnsupportedScheme && error <= kUrlIpv6NotSupported,
               "a failed parse names its reason");
    return;
  }
  FUZZ_CHECK(first.url->scheme >= 0 && first.url->scheme <= 2, "scheme is http, https or ftp");
  FUZZ_CHECK(first.url->host && first.url->path && first.url->dir && first.url->file,
             "host, path, dir and file are always set");
  UrlText printed{url_to_text(first.url, false)};
  UrlText hidden{url_to_text(first.url, true)};
  FUZZ_CHECK(printed.text && hidden.text, "a parsed URL prints");
  FUZZ_CHECK(std::strncmp(printed.text, SchemeTable[first.url->scheme].leading,
                          std::strlen(SchemeTable[first.url->scheme].leading)) == 0,
             "the printed URL starts with its scheme");
  // A host that percent-decoding made hostile ("%2F", "%40", "%3A") reads differently
  // once printed, and one decoded after lower-casing ("%41") keeps capitals that the
  // next parse folds; the round trip is checked for plain hosts and user information.
  const char* const kHostile = "/?#@:;\\%[] ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  if (std::strpbrk(first.url->host, kHostile) ||
      (first.url->user && std::strpbrk(first.url->user, kHostile)) ||
      (first.url->password && std::strpbrk(first.url->password, kHostile)))
    return;
  UrlRecord again{parse_url(printed.text, &error)};
  FUZZ_CHECK(again.url != nullptr, "a printed URL parses again");
  UrlText reprinted{url_to_text(again.url, false)};
  if (!reprinted.text || std::strcmp(printed.text, reprinted.text) != 0)
    std::fprintf(stderr, "printed: %s\nreprinted: %s\n", printed.text,
                 reprinted.text ? reprinted.text : "(null)");
  FUZZ_CHECK(reprinted.text && std::strcmp(printed.text, reprinted.text) == 0,
             "printing a reparsed URL gives the same text");
}

void CheckPath(const std::string& text) {
  std::string path = text;
  simplify_url_path(path.data());
  path.resize(std::strlen(path.c_str()));
  FUZZ_CHECK(path.size() <= text.size(), "simplifying never lengthens a path");
  std::string twice = path;
  simplify_url_path(twice.data());
  twice.resize(std::strlen(twice.c_str()));
  FUZZ_CHECK(twice == path, "a simplified path is already simple");
  char* dir = nullptr;
  char* file = nullptr;
  split_dir_and_file(path.c_str(), &dir, &file);
  FUZZ_CHECK(dir && file, "dir and file are always set");
  std::free(dir);
  std::free(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  auto [base, link] = SplitAtNul(FuzzText(data, size));
  link = WithoutNul(link);

  CheckParse(base);
  CheckParse(link);
  CheckPath(base);
  find_scheme(base.c_str());

  UrlText typed{complete_typed_url(base.c_str())};
  if (typed.text) {
    UrlRecord parsed{parse_typed_url(base.c_str())};
    (void)parsed;
  }

  std::string resolved = ResolvePageLink(base, link);
  FUZZ_CHECK(resolved.find('\0') == std::string::npos, "a resolved link is one text");
  std::string merged = MergePageLink(base, link);
  if (link.empty() || base.empty()) FUZZ_CHECK(merged == link, "nothing to merge keeps the link");
  return 0;
}
