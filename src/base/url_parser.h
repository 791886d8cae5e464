// Splitting URL texts into their parts, printing them back, completing typed URLs.
//
// Plain C style, like url_escape.h: texts are NUL-terminated byte strings, every text
// handed out is its own malloc allocation that the caller releases with free, failures
// are integer codes or a null result, and nothing throws. Only the schemes http, https
// and ftp parse.
#pragma once

#include <cstdint>

struct SchemeRow {
  const char* name;
  const char* leading;  // "http://" ...
  int default_port;
};

// http, https, ftp, sftp, then an end row {null, null, -1}.
extern const SchemeRow SchemeTable[5];

// find_scheme's answer for a text with no supported scheme (the sftp row: sftp does not
// parse either).
constexpr int kSchemeUnsupported = 3;

// Codes that parse_url stores through its out-parameter when it fails.
enum UrlParseError : int {
  kUrlUnsupportedScheme = 1,
  kUrlInvalidHost = 2,  // empty host name
  kUrlBadPort = 3,
  kUrlInvalidUserName = 4,
  kUrlUnterminatedIpv6 = 5,
  kUrlIpv6NotSupported = 6,
};

// The record and every text in it are separate allocations owned by the record; release
// it with free_parsed_url.
struct ParsedUrl {
  char* url;            // canonical text (no fragment once rebuilt)
  std::int32_t scheme;  // index into SchemeTable: 0, 1 or 2
  char* host;           // lower-cased, percent-decoded when it held a %
  std::int32_t port;    // the scheme's default when the URL gives none
  char* host_port;      // "host:port"
  char* path;           // leading '/' kept, dot segments simplified; "" when none
  char* params;         // after ';' up to '?' or '#'; null when no ';'
  char* query;          // after '?' up to '#'; null when no '?'
  char* fragment;       // after '#'; null when no '#'
  char* dir;            // path up to and including its last '/'; "/" when it has none
  char* file;           // path after its last '/'; "index.html.d" when that is empty
  char* user;           // percent-decoded; null when there is no user information
  char* password;       // percent-decoded; null when there is no ':' in it
};

// Index of the first SchemeTable row whose leading string begins the text (ASCII case
// ignored); kSchemeUnsupported when none, or when text is null.
int find_scheme(const char* text);

// The row's default port; -1 for the end row or an index outside the table.
int scheme_port(int scheme);

// A new record, or null with a UrlParseError code stored through error (when not null).
ParsedUrl* parse_url(const char* text, int* error);

// The record as URL text, without its fragment; the default port is not written. With
// hide_password the password is written as "*password*".
char* url_to_text(const ParsedUrl* url, bool hide_password);

// Releases the record and all its texts; null is ignored.
void free_parsed_url(ParsedUrl* url);

// A URL typed without a scheme gets "http://" in front; a URL with a supported scheme is
// copied; null for texts that cannot be completed (empty, starting with ':' or '/', an
// unsupported "scheme://", or a ':' not followed by a port number).
char* complete_typed_url(const char* text);

// complete_typed_url then parse_url; null when text is null or either step fails.
ParsedUrl* parse_typed_url(const char* text);

// In place: drops "./" segments and a final ".", resolves ".." against the segment
// before it (leading ".." segments stay). True when the path got shorter.
bool simplify_url_path(char* path);

// New texts for ParsedUrl::dir and ParsedUrl::file.
void split_dir_and_file(const char* path, char** dir, char** file);
