// The browser tables: pages with the marks a real browser's run of their scripts
// leaves, frozen into tests/browser/*.json (scripts/browser-check compares them with
// headless Chromium; the suite only reads them). Each file is an array of cases:
//
//   {"name": "two-elements",                 unique across all files, [a-z0-9-]
//    "page": "<script>W(1)</script>",        the page's text (UTF-8), or instead
//    "page_base64": "...",                   its raw bytes
//    "headers": [["Content-Type", "..."]],   optional; default Content-Type: text/html
//    "gzip": true,                           optional: body sent gzip-compressed
//    "files": {"/x.js": "W(2)"},             optional: other paths the server answers, each
//                                            a text or {"text"|"base64": ..., "headers": [...]}
//    "ran": ["1", "2"],                      the sorted marks the browser made
//    "note": "..."}                          optional: why the case is there
//
// A page is served at /p/<name>.html; code that runs opens /m/<mark>.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

struct TBrowserFile {
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type by the extension
                                                             // when none is given
};

struct TBrowserCase {
  std::string file;  // the table it came from, for messages
  std::string name;
  std::string page;  // bytes
  std::vector<std::pair<std::string, std::string>> headers;
  bool gzip = false;
  std::map<std::string, TBrowserFile> files;
  std::vector<std::string> ran;
};

// Names the case in a failing row's message.
void PrintTo(const TBrowserCase& c, std::ostream* os);

// Every case of every *.json file of `dir`, files in name order, cases in their order.
// What cannot be read (a file that is not JSON, a case missing its name or "ran", a
// field of the wrong type, a name used twice or not of [a-z0-9-], "ran" not sorted or
// with a mark twice) is said in *errors, one line each, and the case is left out.
std::vector<TBrowserCase> LoadBrowserCases(const std::string& dir,
                                           std::vector<std::string>* errors);

// The path a case's page is served at.
std::string BrowserCasePath(const TBrowserCase& c);

// The body as gzip would send it (one member, no name), for cases with "gzip".
std::string GzipBytes(const std::string& body);
