#include "url_whitelist.h"

#include <cstring>

// A plain prefix test: a host that only begins with one of these names matches too.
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

}  // namespace

bool UrlNotWhitelisted(const char* url) {
  if (!url) return true;
  for (const char* prefix : UrlWhitelist)
    if (StartsWithNoCase(url, prefix)) return false;
  return true;
}
