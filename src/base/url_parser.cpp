#include "url_parser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "safe_ctype.h"
#include "url_check.h"
#include "url_escape.h"

// Rows are indexed by find_scheme's result. The final row with null strings ends the search loop
// in find_scheme, and row 3 is also the value of kSchemeUnsupported.
const SchemeRow SchemeTable[5] = {
    {"http", "http://", 80}, {"https", "https://", 443}, {"ftp", "ftp://", 21},
    {"sftp", "sftp://", 22}, {nullptr, nullptr, -1},
};

namespace {

constexpr int kSchemeRows = 5;
constexpr int kMaxPort = 65535;
// Becomes the file when the path ends in '/' or is empty.
constexpr const char* kDefaultFile = "index.html.d";
// A static literal, so url_to_text must never free it.
constexpr const char* kHiddenPassword = "*password*";

char* AllocText(std::size_t size) {
  char* res = static_cast<char*>(std::malloc(size));
  URL_CHECK(res != NULL);
  return res;
}

// Copies [begin, end) into a new NUL-terminated allocation; an empty range gives a one-byte empty
// text.
char* copy_range(const char* begin, const char* end) {
  const std::size_t len = static_cast<std::size_t>(end - begin);
  char* res = static_cast<char*>(std::malloc(len + 1));
  URL_CHECK(res != NULL);
  std::memcpy(res, begin, len);
  res[len] = '\0';
  return res;
}

char* copy_text(const char* text) { return copy_range(text, text + std::strlen(text)); }

// Past the user information's '@' when there is one, else the text itself.
const char* skip_user_info(const char* p) {
  // '@' only counts before the first '/', '?', '#' or ';', so "u:p@h/x" skips to "h/x" while
  // "h/x@y" is returned unchanged.
  const char* q = find_first_of_or_end(p, "@/?#;");
  return *q == '@' ? q + 1 : p;
}

// Splits [begin, end) at its first ':' into user and password; 0 when it is empty or has
// no user name.
int split_user_info(const char* begin, const char* end, char** user, char** password) {
  // Returning before any copy means refused user information leaves nothing to free.
  if (begin == end || *begin == ':') return 0;
  const char* colon =
      static_cast<const char*>(std::memchr(begin, ':', static_cast<std::size_t>(end - begin)));
  *user = copy_range(begin, colon ? colon : end);
  *password = colon ? copy_range(colon + 1, end) : nullptr;
  percent_decode_inplace(*user);
  if (*password) percent_decode_inplace(*password);
  return 1;
}

// Must count exactly what write_request_path writes, one separator byte each for ';' and '?',
// because url_to_text checks the total it wrote.
std::size_t request_path_length(const ParsedUrl* url) {
  std::size_t len = std::strlen(url->path);
  if (url->params) len += 1 + std::strlen(url->params);
  if (url->query) len += 1 + std::strlen(url->query);
  return len;
}

char* write_text(char* p, const char* text) {
  const std::size_t len = std::strlen(text);
  std::memcpy(p, text, len);
  return p + len;
}

char* write_request_path(char* p, const ParsedUrl* url) {
  p = write_text(p, url->path);
  if (url->params) {
    *p++ = ';';
    p = write_text(p, url->params);
  }
  if (url->query) {
    *p++ = '?';
    p = write_text(p, url->query);
  }
  return p;
}

std::size_t decimal_length(int n) {
  char buf[16];
  // Uses the same format as write_decimal, so the size computed in url_to_text matches the bytes
  // written.
  return static_cast<std::size_t>(std::snprintf(buf, sizeof buf, "%d", n));
}

char* write_decimal(char* p, int n) {
  char buf[16];
  const int len = std::snprintf(buf, sizeof buf, "%d", n);
  std::memcpy(p, buf, static_cast<std::size_t>(len));
  return p + len;
}

const char* leading_string(int scheme) {
  // The end row has no leading string, so it yields null as well.
  return scheme >= 0 && scheme < kSchemeRows ? SchemeTable[scheme].leading : nullptr;
}

// Turns A-Z into a-z; true when anything changed.
bool lowercase_inplace(char* text) {
  bool changed = false;
  for (char* p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (safe_isupper(c)) {
      *p = static_cast<char>(safe_tolower(c));
      changed = true;
    }
  }
  return changed;
}

ParsedUrl* fail(const char* text, char* enc, int code, int* error) {
  // enc equals text when no separate re-encoded copy was made, and text belongs to the caller; a
  // null enc makes free do nothing.
  if (enc != text) std::free(enc);
  if (error) *error = code;
  return nullptr;
}

}  // namespace

int find_scheme(const char* text) {
  if (!text) return kSchemeUnsupported;
  for (int row = 0; SchemeTable[row].leading; ++row) {
    const char* lead = SchemeTable[row].leading;
    std::size_t i = 0;
    while (lead[i] &&
           safe_tolower(static_cast<unsigned char>(text[i])) == static_cast<unsigned char>(lead[i]))
      ++i;
    if (!lead[i]) return row;
  }
  return kSchemeUnsupported;
}

int scheme_port(int scheme) {
  return scheme >= 0 && scheme < kSchemeRows ? SchemeTable[scheme].default_port : -1;
}

bool simplify_url_path(char* path) {
  std::size_t r = 0;     // read position
  std::size_t w = 0;     // write position
  std::size_t prot = 0;  // end of the prefix that ".." never removes
  // A leading '/' is kept and protected from removal by "..".
  if (path[0] == '/') r = w = prot = 1;

  while (path[r]) {
    const char* slash = std::strchr(path + r, '/');
    const std::size_t name_len =
        slash ? static_cast<std::size_t>(slash - (path + r)) : std::strlen(path + r);
    const std::size_t seg_len = slash ? name_len + 1 : name_len;

    // A "." segment is dropped along with its '/', so "a/./b" becomes "a/b".
    if (name_len == 1 && path[r] == '.') {
      r += seg_len;
      continue;
    }
    // For "/a/b/../c", w is 5 at "..", q walks back from 4 to 3, the start of "b", and "c" is
    // later written there, giving "/a/c".
    if (name_len == 2 && path[r] == '.' && path[r + 1] == '.' && w > prot) {
      // Every written segment but a final one ends with '/', and a final one has no
      // segment after it, so path[w - 1] is the '/' of the segment to remove.
      std::size_t q = w - 1;
      while (q > prot && path[q - 1] != '/') --q;
      w = q;
      r += seg_len;
      continue;
    }
    std::memmove(path + w, path + r, seg_len);
    w += seg_len;
    r += seg_len;
    // A ".." kept because nothing before it could be removed moves prot past itself, so "../../a"
    // stays as it is instead of the second ".." removing the first.
    if (name_len == 2 && path[w - seg_len] == '.' && path[w - seg_len + 1] == '.') prot = w;
  }
  // Segments are only copied leftward, so w < r exactly when something was dropped; otherwise the
  // text is untouched and still terminated.
  if (w < r) {
    path[w] = '\0';
    return true;
  }
  return false;
}

void split_dir_and_file(const char* path, char** dir, char** file) {
  const char* slash = std::strrchr(path, '/');
  if (slash) {
    *dir = copy_range(path, slash + 1);
    *file = copy_text(slash + 1);
  } else {
    *dir = copy_text("/");
    *file = copy_text(path);
  }
  // An empty file name, from a path ending in '/' or an empty path, becomes kDefaultFile: "/a/"
  // gives dir "/a/", and "" gives dir "/".
  if (**file == '\0') {
    std::free(*file);
    *file = copy_text(kDefaultFile);
  }
}

ParsedUrl* parse_url(const char* text, int* error) {
  const int s = find_scheme(text);
  if (s == kSchemeUnsupported) return fail(text, nullptr, kUrlUnsupportedScheme, error);

  char* enc = percent_reencode(text);
  // find_scheme matched the leading string with case ignored, so its length is skipped rather than
  // compared again.
  const char* p = enc + std::strlen(SchemeTable[s].leading);

  const char* u_begin = p;
  p = skip_user_info(p);
  const char* u_end = p;

  const char* h_begin = p;
  // Bracketed hosts are refused either way; a closing ']' only chooses which code.
  if (*p == '[') {
    const int code = std::strchr(p + 1, ']') ? kUrlIpv6NotSupported : kUrlUnterminatedIpv6;
    return fail(text, enc, code, error);
  }
  p = find_first_of_or_end(p, ":/;?#");
  const char* h_end = p;
  if (h_begin == h_end) return fail(text, enc, kUrlInvalidHost, error);

  int port = SchemeTable[s].default_port;
  if (*p == ':') {
    ++p;
    const char* port_end = find_first_of_or_end(p, "/;?#");
    // An empty port as in "h:/x" keeps the default. Each digit is checked against kMaxPort as it
    // is added, so "99999" fails at its fifth digit and the int never overflows.
    if (port_end != p) {
      port = 0;
      for (; p != port_end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!safe_isdigit(c)) return fail(text, enc, kUrlBadPort, error);
        port = port * 10 + (c - '0');
        if (port > kMaxPort) return fail(text, enc, kUrlBadPort, error);
      }
    }
  }

  const char* path_begin = p;
  if (*p == '/') p = find_first_of_or_end(p + 1, ";?#");
  const char* path_end = p;

  const char *params_begin = nullptr, *params_end = nullptr;
  if (*p == ';') {
    params_begin = p + 1;
    p = params_end = find_first_of_or_end(params_begin, "?#");
  }
  const char *query_begin = nullptr, *query_end = nullptr;
  if (*p == '?') {
    query_begin = p + 1;
    p = query_end = find_first_of_or_end(query_begin, "#");
  }
  const char* fragment_begin = nullptr;
  if (*p == '#') {
    fragment_begin = p + 1;
    p = fragment_begin + std::strlen(fragment_begin);
  }
  // Every part up to the fragment has been consumed, so p can only be at the end of the text.
  URL_CHECK(*p == 0);

  char* user = nullptr;
  char* password = nullptr;
  // u_end - 1 leaves out the '@', so "@h" and ":p@h" are refused. Only enc has been allocated at
  // this point, and fail releases it.
  if (u_begin != u_end && !split_user_info(u_begin, u_end - 1, &user, &password))
    return fail(text, enc, kUrlInvalidUserName, error);

  ParsedUrl* url = static_cast<ParsedUrl*>(std::calloc(1, sizeof(ParsedUrl)));
  URL_CHECK(url != NULL);
  url->scheme = s;
  url->host = copy_range(h_begin, h_end);
  url->port = port;
  url->user = user;
  url->password = password;
  url->path = copy_range(path_begin, path_end);

  // The path is simplified before dir and file are split from it, so both reflect the simplified
  // path.
  const bool path_changed = simplify_url_path(url->path);
  split_dir_and_file(url->path, &url->dir, &url->file);

  // Both host steps report a change, so the stored url is rebuilt from the normalized host instead
  // of being kept as given.
  bool host_changed = lowercase_inplace(url->host);
  if (std::strchr(url->host, '%')) {
    percent_decode_inplace(url->host);
    host_changed = true;
  }

  if (params_begin) url->params = copy_range(params_begin, params_end);
  if (query_begin) url->query = copy_range(query_begin, query_end);
  if (fragment_begin) url->fragment = copy_text(fragment_begin);

  // The re-encoded text is kept as url only when path and host were left as given, there is no
  // fragment and the path is not empty. Otherwise url_to_text rebuilds it, which needs params and
  // query already set. enc is either owned by the record or freed, and text itself is copied
  // because the caller owns it.
  if (!path_changed && !url->fragment && !host_changed && url->path[0] != '\0') {
    url->url = enc == text ? copy_text(text) : enc;
  } else {
    url->url = url_to_text(url, false);
    if (enc != text) std::free(enc);
  }

  // port is at most kMaxPort, so "%s:%d" always fits; host "h" with port 80 gives "h:80".
  const std::size_t hp_size = std::strlen(url->host) + 7;  // ':' + 5 digits + NUL
  url->host_port = AllocText(hp_size);
  std::snprintf(url->host_port, hp_size, "%s:%d", url->host, url->port);
  return url;
}

char* url_to_text(const ParsedUrl* url, bool hide_password) {
  const char* scheme_str = leading_string(url->scheme);
  URL_CHECK(scheme_str != NULL);
  // leading_string returned non-null, so url->scheme indexes a real row here.
  const int default_port = SchemeTable[url->scheme].default_port;

  char* user = nullptr;
  char* password = nullptr;
  if (url->user) {
    user = escape_unsafe_chars(url->user);
    if (url->password)
      password =
          hide_password ? const_cast<char*>(kHiddenPassword) : escape_unsafe_chars(url->password);
  }
  char* host = escape_unsafe_chars(url->host);
  // A ':' in the host is put back unescaped so that the check below finds it and the host is
  // written in brackets.
  if (host != url->host) restore_escaped_char(host, ':');
  const bool brackets = std::strchr(host, ':') != nullptr;

  std::size_t size = std::strlen(scheme_str) + std::strlen(host) + (brackets ? 2 : 0) +
                     request_path_length(url) + 1;
  if (url->port != default_port) size += decimal_length(url->port) + 1;
  if (user) size += std::strlen(user) + 1;
  if (password) size += std::strlen(password) + 1;

  char* result = AllocText(size);
  char* p = write_text(result, scheme_str);
  if (user) {
    p = write_text(p, user);
    if (password) {
      *p++ = ':';
      p = write_text(p, password);
    }
    *p++ = '@';
  }
  if (brackets) *p++ = '[';
  p = write_text(p, host);
  if (brackets) *p++ = ']';
  if (url->port != default_port) {
    *p++ = ':';
    p = write_decimal(p, url->port);
  }
  p = write_request_path(p, url);
  *p++ = '\0';
  // The bytes written must equal the size counted above, so the counting and writing steps have to
  // stay in step.
  URL_CHECK(static_cast<std::size_t>(p - result) == size);

  // Each one is freed only when escape_unsafe_chars made a copy, never when it is the record's own
  // text or the literal.
  if (user != url->user) std::free(user);
  if (password && password != url->password && password != kHiddenPassword) std::free(password);
  if (host != url->host) std::free(host);
  return result;
}

void free_parsed_url(ParsedUrl* url) {
  // free ignores the null fields that calloc left for absent params, query, fragment, user and
  // password.
  if (!url) return;
  std::free(url->host_port);
  std::free(url->host);
  std::free(url->path);
  std::free(url->url);
  std::free(url->params);
  std::free(url->query);
  std::free(url->fragment);
  std::free(url->user);
  std::free(url->password);
  std::free(url->dir);
  std::free(url->file);
  std::free(url);
}

char* complete_typed_url(const char* text) {
  if (!text) return nullptr;
  if (find_scheme(text) != kSchemeUnsupported) return copy_text(text);

  const char* p = find_first_of_or_end(text, ":/");
  if (p == text) return nullptr;
  if (*p == ':') {
    if (p[1] == '/' && p[2] == '/') return nullptr;
    const char* q = p + 1;
    if (!safe_isdigit(static_cast<unsigned char>(*q))) return nullptr;
    while (safe_isdigit(static_cast<unsigned char>(*q))) ++q;
    if (*q != '/' && *q != '\0') return nullptr;
  }
  const std::size_t size = std::strlen(text) + 8;
  char* res = AllocText(size);
  std::snprintf(res, size, "http://%s", text);
  return res;
}

ParsedUrl* parse_typed_url(const char* text) {
  if (!text) return nullptr;
  char* completed = complete_typed_url(text);
  if (!completed) return nullptr;
  // A null error pointer drops the reason for a failure. The completed text is freed either way,
  // because parse_url copies whatever it keeps.
  ParsedUrl* url = parse_url(completed, nullptr);
  std::free(completed);
  return url;
}
