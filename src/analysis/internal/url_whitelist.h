// Hosts whose URLs are never followed: search engines, statistics counters, analytics
// and advertising. Their scripts are common on every page and say nothing about it.
#pragma once

#include <cstddef>

constexpr std::size_t kUrlWhitelistSize = 8;

// Each entry is "http://" followed by a host name (no port, path or trailing '/').
extern const char* const UrlWhitelist[kUrlWhitelistSize];

// False when the URL begins with one of the UrlWhitelist prefixes (ASCII case ignored)
// and the prefix ends where the URL's host ends (end of text, '/', ':' port, '?' or '#'),
// with no user info before the host; true otherwise. A null URL counts as the empty
// text: true.
bool UrlNotWhitelisted(const char* url);
