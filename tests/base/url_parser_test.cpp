/*
 * Tests url_parser. parse_url splits text into a ParsedUrl record holding canonical text, host,
 * port, "host:port", path with dir and file, params, query, fragment and user information, or
 * returns null and sets an error code. url_to_text writes a record back as text. simplify_url_path
 * removes dot segments in place. complete_typed_url and parse_typed_url accept addresses typed
 * without a scheme. Records are held in UrlPtr so they are released through free_parsed_url even
 * when an assertion ends a test early.
 */
#include "url_parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "c_text.h"

namespace {

struct FreeParsedUrl {
  void operator()(ParsedUrl* url) const { free_parsed_url(url); }
};
using UrlPtr = std::unique_ptr<ParsedUrl, FreeParsedUrl>;

// Maps null to "<null>" so absent fields compare as strings and a failure shows which side was
// null.
std::string Or(const char* text, const char* none = "<null>") { return text ? text : none; }

TEST(SchemeTableTest, RowsAndLookup) {
  // Matching ignores case and needs "://"; only rows 0 to 2 are found by name.
  EXPECT_EQ(find_scheme("http://h"), 0);
  EXPECT_EQ(find_scheme("HtTpS://h"), 1);
  EXPECT_EQ(find_scheme("ftp://h"), 2);
  EXPECT_EQ(find_scheme("sftp://h"), kSchemeUnsupported);
  EXPECT_EQ(find_scheme("http:/h"), kSchemeUnsupported);
  EXPECT_EQ(find_scheme("http"), kSchemeUnsupported);
  EXPECT_EQ(find_scheme(""), kSchemeUnsupported);
  EXPECT_EQ(find_scheme(nullptr), kSchemeUnsupported);
  EXPECT_EQ(scheme_port(0), 80);
  EXPECT_EQ(scheme_port(1), 443);
  EXPECT_EQ(scheme_port(2), 21);
  EXPECT_EQ(scheme_port(3), 22);
  EXPECT_EQ(scheme_port(4), -1);
  EXPECT_EQ(scheme_port(-1), -1);
  EXPECT_EQ(SchemeTable[4].name, nullptr);
}

struct ParseCase {
  const char* input;
  const char* url;
  const char* host;
  int port;
  const char* path;
  const char* dir;
  const char* file;
  // The last three fields default to null, so rows without them expect them absent.
  const char* params = nullptr;  // null when absent
  const char* query = nullptr;
  const char* fragment = nullptr;
};

TEST(ParseUrlTest, SplitsAndCanonicalises) {
  // The record's text is rebuilt when the host changes case, when a fragment is present or when
  // there is no path; a rebuild drops the default port and the fragment, while unchanged text
  // keeps ":80" or an empty port. A path that is empty or ends in '/' gets dir "/…/" and the
  // default file name "index.html.d", and an escaped ':' in the host is decoded, so the rebuilt
  // text puts the host in brackets.
  const ParseCase cases[] = {
      // A changed host or a fragment rebuilds the text; the rebuilt text has no fragment.
      {"http://Example/a", "http://example/a", "example", 80, "/a", "/", "a"},
      {"http://h/a#f", "http://h/a", "h", 80, "/a", "/", "a", nullptr, nullptr, "f"},
      {"HTTP://H/", "http://h/", "h", 80, "/", "/", "index.html.d"},
      // No path: rebuilt, with the defaults for dir and file.
      {"http://h", "http://h", "h", 80, "", "/", "index.html.d"},
      // Unchanged text stays as typed, default port included; a rebuild drops it.
      {"http://h:80/a", "http://h:80/a", "h", 80, "/a", "/", "a"},
      {"http://H:80/a", "http://h/a", "h", 80, "/a", "/", "a"},
      {"http://H:8080/a", "http://h:8080/a", "h", 8080, "/a", "/", "a"},
      {"http://h:/a", "http://h:/a", "h", 80, "/a", "/", "a"},
      {"http://h:65535/", "http://h:65535/", "h", 65535, "/", "/", "index.html.d"},
      {"https://h/x/", "https://h/x/", "h", 443, "/x/", "/x/", "index.html.d"},
      {"ftp://h/", "ftp://h/", "h", 21, "/", "/", "index.html.d"},
      // Dot segments.
      {"http://h/a/../b", "http://h/b", "h", 80, "/b", "/", "b"},
      {"http://h/../b", "http://h/../b", "h", 80, "/../b", "/../", "b"},
      {"http://h/./a/.", "http://h/a/", "h", 80, "/a/", "/a/", "index.html.d"},
      // Escaping and decoding.
      {"http://a%3Ab/", "http://[a:b]/", "a:b", 80, "/", "/", "index.html.d"},
      {"http://h/a b", "http://h/a%20b", "h", 80, "/a%20b", "/", "a%20b"},
      // Params, query and fragment, in that order only.
      {"http://h/d/f;p?q#r", "http://h/d/f;p?q", "h", 80, "/d/f", "/d/", "f", "p", "q", "r"},
      {"http://h?q", "http://h?q", "h", 80, "", "/", "index.html.d", nullptr, "q"},
      {"http://h/a?b;c#", "http://h/a?b;c", "h", 80, "/a", "/", "a", nullptr, "b;c", ""},
      {"http://h;p", "http://h;p", "h", 80, "", "/", "index.html.d", "p"},
      // '@' after the first '/' is no user information.
      {"http://h/a@b", "http://h/a@b", "h", 80, "/a@b", "/", "a@b"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.input);
    int error = -1;
    UrlPtr url(parse_url(c.input, &error));
    ASSERT_NE(url, nullptr);
    // On success the error out-parameter is left untouched, so it still holds -1.
    EXPECT_EQ(error, -1);  // untouched on success
    EXPECT_STREQ(url->url, c.url);
    EXPECT_STREQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    // host_port always holds host, ':' and the decimal port, even when the port is the scheme's
    // default.
    EXPECT_EQ(std::string(url->host_port), std::string(c.host) + ":" + std::to_string(c.port));
    EXPECT_STREQ(url->path, c.path);
    EXPECT_STREQ(url->dir, c.dir);
    EXPECT_STREQ(url->file, c.file);
    EXPECT_EQ(Or(url->params), Or(c.params));
    EXPECT_EQ(Or(url->query), Or(c.query));
    EXPECT_EQ(Or(url->fragment), Or(c.fragment));
    EXPECT_EQ(url->user, nullptr);
    EXPECT_EQ(url->password, nullptr);
    // The record keeps its own copy, never the caller's pointer.
    EXPECT_NE(url->url, c.input);
  }
}

// Port 65536, a non-digit, a sign or a number too large for any integer type all give kUrlBadPort,
// an empty user name gives kUrlInvalidUserName, and bracketed hosts are refused as IPv6.
TEST(ParseUrlTest, FailuresGiveCodes) {
  const struct {
    const char* input;
    int code;
  } cases[] = {
      {"sftp://h/", kUrlUnsupportedScheme},
      {"mailto:x", kUrlUnsupportedScheme},
      {"", kUrlUnsupportedScheme},
      {"http:///a", kUrlInvalidHost},
      {"http://", kUrlInvalidHost},
      {"http://:80/", kUrlInvalidHost},
      {"http://h:65536/", kUrlBadPort},
      {"http://h:8x/", kUrlBadPort},
      {"http://h:-1/", kUrlBadPort},
      {"http://h:99999999999999999999/", kUrlBadPort},
      {"http://@h/", kUrlInvalidUserName},
      {"http://:pw@h/", kUrlInvalidUserName},
      {"http://@h:8x/", kUrlBadPort},  // the port is checked before the user information
      {"http://@/", kUrlInvalidHost},
      {"http://[::1]/", kUrlIpv6NotSupported},
      {"http://[::1/", kUrlUnterminatedIpv6},
      {"http://u@[::1]/", kUrlIpv6NotSupported},
  };
  for (const auto& c : cases) {
    int error = -1;
    EXPECT_EQ(parse_url(c.input, &error), nullptr) << c.input;
    EXPECT_EQ(error, c.code) << c.input;
  }
  // The error pointer may be null, and a null input gives null.
  EXPECT_EQ(parse_url("http://h:8x/", nullptr), nullptr);  // no out-parameter
  EXPECT_EQ(parse_url(nullptr, nullptr), nullptr);
}

// user and password are stored decoded, while the record's text keeps the typed escapes.
// url_to_text escapes them again, and with true it replaces any password that is present, even an
// empty one, with "*password*".
TEST(ParseUrlTest, UserInformation) {
  const struct {
    const char* input;
    const char* user;
    const char* password;
    const char* url;     // the record's text
    const char* shown;   // url_to_text
    const char* hidden;  // url_to_text with the password hidden
  } cases[] = {
      {"http://us%20er:p%40ss@H/", "us er", "p@ss", "http://us%20er:p%40ss@h/",
       "http://us%20er:p%40ss@h/", "http://us%20er:*password*@h/"},
      {"http://u:@h/", "u", "", "http://u:@h/", "http://u:@h/", "http://u:*password*@h/"},
      {"http://u@h/", "u", nullptr, "http://u@h/", "http://u@h/", "http://u@h/"},
      // Only the first ':' splits; a ':' in the password is escaped when written.
      {"http://u:a:b@h/", "u", "a:b", "http://u:a:b@h/", "http://u:a%3Ab@h/",
       "http://u:*password*@h/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    UrlPtr url(parse_url(c.input, nullptr));
    ASSERT_NE(url, nullptr);
    EXPECT_STREQ(url->user, c.user);
    EXPECT_EQ(Or(url->password), Or(c.password));
    EXPECT_STREQ(url->host, "h");
    EXPECT_STREQ(url->url, c.url);
    CText shown(url_to_text(url.get(), false));
    EXPECT_STREQ(shown.get(), c.shown);
    CText hidden(url_to_text(url.get(), true));
    EXPECT_STREQ(hidden.get(), c.hidden);
  }
}

TEST(UrlToTextTest, BracketsHostWithColonAndDropsFragment) {
  UrlPtr url(parse_url("http://a%3Ab:81/p?q#f", nullptr));
  ASSERT_NE(url, nullptr);
  CText text(url_to_text(url.get(), false));
  // The host holds a ':', so it is written in brackets; the non-default port 81 stays and the
  // fragment is dropped.
  EXPECT_STREQ(text.get(), "http://[a:b]:81/p?q");
}

TEST(UrlToTextDeathTest, BadSchemeIndexEndsProcessNamingTheCheck) {
  UrlPtr url(parse_url("http://h/", nullptr));
  ASSERT_NE(url, nullptr);
  // Index 4 is the table's end row with a null name, which makes url_to_text end the process with
  // a message naming the check, the source file and the line.
  url->scheme = 4;
  EXPECT_DEATH(url_to_text(url.get(), false), "scheme_str != NULL.*url_parser\\.cpp.*line");
  // Puts back the parsed scheme before the UrlPtr frees the record.
  url->scheme = 0;
}

// The return value says whether the text changed. ".." at the root is kept, the ".." in "/a//../b"
// removes the empty segment, names such as "..b" and ".c" are ordinary segments, and
// "/a/b/../../.." climbs to "/..".
TEST(SimplifyUrlPathTest, DotSegments) {
  const struct {
    const char* input;
    const char* expected;
    bool changed;
  } cases[] = {
      {"/a/../b", "/b", true},
      {"/../b", "/../b", false},
      {"/../../a/../b", "/../../b", true},
      {"/./a/.", "/a/", true},
      {"/a/b/..", "/a/", true},
      {"/a//../b", "/a/b", true},  // the empty segment is the one removed
      {"/a//b", "/a//b", false},
      {"/a/..b/.c/", "/a/..b/.c/", false},
      {"/a/b/../../..", "/..", true},
      {"a/../b", "b", true},
      {"../a", "../a", false},
      {"/", "/", false},
      {"", "", false},
      {".", "", true},
  };
  for (const auto& c : cases) {
    std::string buf = c.input;
    EXPECT_EQ(simplify_url_path(buf.data()), c.changed) << c.input;
    EXPECT_STREQ(buf.c_str(), c.expected) << c.input;
  }
}

TEST(CompleteTypedUrlTest, AddsHttpOrRefuses) {
  const struct {
    const char* input;
    const char* expected;  // null: refused
  } cases[] = {
      {"h", "http://h"},       {"h:8080/x", "http://h:8080/x"},
      {"h:80", "http://h:80"}, {"h/x:y", "http://h/x:y"},
      {"ftp://h", "ftp://h"},  {"HTTPS://h", "HTTPS://h"},
      {"h:", nullptr},         {"h:80x", nullptr},
      {"", nullptr},           {"/x", nullptr},
      {":x", nullptr},         {"sftp://h", nullptr},
      {"mailto:x", nullptr},   {"file:///etc/passwd", nullptr},
  };
  for (const auto& c : cases) {
    CText out(complete_typed_url(c.input));
    EXPECT_EQ(Or(out.get()), Or(c.expected)) << c.input;
    // Accepted text is always a new buffer, never the input pointer.
    EXPECT_NE(out.get(), c.input);
  }
  EXPECT_EQ(complete_typed_url(nullptr), nullptr);
}

TEST(ParseTypedUrlTest, GivesLowerCaseHostOrNull) {
  UrlPtr url(parse_typed_url("WWW.Example.com:8080/x"));
  ASSERT_NE(url, nullptr);
  EXPECT_STREQ(url->host, "www.example.com");
  EXPECT_EQ(url->port, 8080);
  EXPECT_STREQ(url->url, "http://www.example.com:8080/x");

  // Refuses null, empty text, a non-numeric port, an unsupported scheme, and port 99999, which is
  // out of range.
  for (const char* bad : {static_cast<const char*>(nullptr), "", "h:80x", "sftp://h", "h:99999"})
    EXPECT_EQ(parse_typed_url(bad), nullptr) << Or(bad);
}

// Random texts made of the bytes the parser cares about: every result must be
// consistent, and (under a memory checker) no read or write may leave its buffer.
TEST(ParseUrlTest, RandomTextsGiveConsistentRecords) {
  // The bytes that drive the parser's decisions, plus a space, a quote and two high bytes that
  // must be escaped.
  const std::string alphabet = "hH:/?#;@[]%.09aF \x80\xff\"";
  const char* prefixes[] = {"http://", "HTTPS://", "ftp://", "", "sftp://"};
  // A fixed seed gives the same 3000 texts on every run, so a failure can be repeated.
  std::mt19937 rng(12345);
  for (int i = 0; i < 3000; ++i) {
    // Prefixes include an upper-case scheme, an unsupported one and none at all, so every error
    // path is reached.
    std::string text = prefixes[rng() % 5];
    const int len = static_cast<int>(rng() % 14);
    for (int k = 0; k < len; ++k) text += alphabet[rng() % alphabet.size()];
    SCOPED_TRACE(text);

    int error = 0;
    UrlPtr url(parse_url(text.c_str(), &error));
    if (!url) {
      // Any failure sets one of the six codes, 1 to 6.
      EXPECT_GE(error, 1);
      EXPECT_LE(error, 6);
    } else {
      EXPECT_GE(url->scheme, 0);
      EXPECT_LE(url->scheme, 2);
      EXPECT_EQ(std::string(url->host_port),
                std::string(url->host) + ":" + std::to_string(url->port));
      // dir followed by file rebuilds the path, except when the file is the default name.
      EXPECT_TRUE(std::string(url->dir) + url->file == url->path ||
                  std::string(url->file) == "index.html.d");
      CText shown(url_to_text(url.get(), true));
      EXPECT_NE(shown, nullptr);
    }
    // These two results are not checked; only that each call returns and what it returns is freed.
    CText completed(complete_typed_url(text.c_str()));
    UrlPtr typed(parse_typed_url(text.c_str()));
  }
}

}  // namespace
