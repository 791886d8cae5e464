#include "url_whitelist.h"

#include <cstring>

const char* const UrlWhitelist[kUrlWhitelistSize] = {
    "http://www.statcounter.com",             // statistics counter script
    "http://www.google.com",                  // search engine
    "http://pagead2.googlesyndication.com",   // advertising
    "http://webcache.googleusercontent.com",  // search engine cache
    "http://s10.histats.com",                 // statistics counter script
    "http://www.google-analytics.com",        // web analytics
    "http://mc.yandex.ru",                    // search engine statistics
    "http://ajax.googleapis.com",             // search engine services
};

namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (*text == '\0' || AsciiLower(*text) != AsciiLower(*prefix)) return false;
  return true;
}

// True when the listed host is the URL's whole host: the prefix ends where the host
// does. "http://www.google.com.evil.test/" and "http://www.google.com@127.0.0.1/" name
// other hosts.
bool HostMatches(const char* url, const char* prefix) {
  if (!StartsWithNoCase(url, prefix)) return false;
  const char* rest = url + std::strlen(prefix);
  switch (*rest) {
    case '\0':
    case '/':
    case '?':
    case '#':
      return true;
    case ':':
      break;
    default:
      return false;
  }
  // A colon begins a port, or a password when user info follows ("host:pw@evil");
  // user info ends at the first '@' before the path.
  for (const char* c = rest; *c && *c != '/' && *c != '?' && *c != '#'; ++c)
    if (*c == '@') return false;
  return true;
}

}  // namespace

bool UrlNotWhitelisted(const char* url) {
  if (!url) return true;
  for (const char* prefix : UrlWhitelist)
    if (HostMatches(url, prefix)) return false;
  return true;
}
