#include "url_whitelist.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

TEST(UrlWhitelistTest, EveryEntryIsHttpAndAHostOnly) {
  for (const char* prefix : UrlWhitelist) {
    const std::string p = prefix;
    ASSERT_EQ(p.rfind("http://", 0), 0u) << p;
    const std::string host = p.substr(7);
    EXPECT_FALSE(host.empty()) << p;
    EXPECT_EQ(host.find_first_of(":/?#@ "), std::string::npos) << p;
    EXPECT_FALSE(UrlNotWhitelisted(prefix)) << p;
  }
}

TEST(UrlWhitelistTest, ListedHostsAndTheirPathsOnlyAnyCase) {
  const std::string first = UrlWhitelist[0];
  const std::string last = UrlWhitelist[kUrlWhitelistSize - 1];
  std::string upper = last;
  // Uppercasing the last entry checks that matching ignores letter case.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  const struct {
    std::string url;
    bool followed;
  } cases[] = {
      {upper + "/SCRIPT.JS", false},
      {first + "/x.js?y", false},
      {first + "?q=1", false},
      {first + "#top", false},
      {first + ":8080/x", false},
      {"http://www.google.com/search?q=x", false},
      // Other hosts that only begin with a listed one.
      {first + "x/y", true},
      {first + ".evil.example/", true},
      {"http://www.google.com.evil.test/x.html", true},
      // The listed host as user info, the real host after it.
      {"http://www.google.com@127.0.0.1/x.html", true},
      {"http://www.google.com:pw@127.0.0.1/x.html", true},
      {"http://user@www.google.com/", true},
      {"https://" + first.substr(7) + "/", true},
      {first.substr(0, first.size() - 1), true},  // shorter than the prefix
      {"http://example.org/", true},
      {"", true},
  };
  // followed is the expected UrlNotWhitelisted result: true means the URL is not on the list.
  for (const auto& c : cases) EXPECT_EQ(UrlNotWhitelisted(c.url.c_str()), c.followed) << c.url;
  // A null URL counts as not whitelisted.
  EXPECT_TRUE(UrlNotWhitelisted(nullptr));
}

}  // namespace
