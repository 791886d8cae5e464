/*
 * Loads the browser tables from disk into TBrowserCase values. A small JSON reader turns each
 * *.json file of a directory into a TJson tree, and ReadCase checks each element of the top-level
 * array and converts it, adding a Content-Type header where none is given. LoadBrowserCases reads
 * the files in sorted path order, writes each parse or field problem as one error line, and drops
 * a case whose name an earlier case already took. BrowserCasePath and GzipBytes give the path a
 * case's page is served at and the body a "gzip" case is sent with.
 */
#include "browser_cases.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>

namespace {

// Just enough JSON for the tables: objects keep their members in order.
struct TJson {
  // kind says which of the other fields hold the value. A default TJson is null, so "null" is read
  // without setting kind.
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = Kind::kNull;
  bool boolean = false;
  std::string text;  // a string's UTF-8, or a number's spelling
  std::vector<TJson> items;
  // An object's members, in order: names[i] names values[i]. (A vector of pairs
  // would need TJson complete where it is declared.)
  std::vector<std::string> names;
  std::vector<TJson> values;

  // A linear search over names. When a name is repeated, the first member with it wins. It returns
  // nullptr when the member is absent, which callers treat as an optional field left out.
  const TJson* Member(const std::string& key) const {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == key) return &values[i];
    return nullptr;
  }
};

// A recursive-descent reader over a borrowed string. `at` is the offset of the next unread
// character, and every error throws std::runtime_error naming the line `at` is on.
class TJsonReader {
 public:
  // s is a reference, so the text must outlive the reader. In LoadBrowserCases the temporary from
  // text.str() lives until the full expression that calls ReadDocument ends.
  explicit TJsonReader(const std::string& text) : s(text) {}

  // Accepts one value followed only by blanks: "[1] x" fails with "text after the value".
  TJson ReadDocument() {
    TJson value = ReadValue(0);
    SkipBlanks();
    if (at != s.size()) Fail("text after the value");
    return value;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    const size_t line = std::count(s.begin(), s.begin() + std::min(at, s.size()), '\n') + 1;
    throw std::runtime_error("line " + std::to_string(line) + ": " + what);
  }
  void SkipBlanks() {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r'))
      ++at;
  }
  // Skips blanks first, so callers can look for punctuation without skipping it themselves. It
  // consumes c only when it matches.
  bool Take(char c) {
    SkipBlanks();
    if (at < s.size() && s[at] == c) {
      ++at;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Take(c)) Fail(std::string("'") + c + "' expected");
  }
  // compare stops at the end of the text, so a truncated "tru" compares unequal to "true" and
  // fails.
  void Word(const char* word) {
    const std::string w(word);
    if (s.compare(at, w.size(), w) != 0) Fail("unknown word");
    at += w.size();
  }

  TJson ReadValue(int depth) {
    // Each object or array reads its values one level deeper. A value more than 64 levels below
    // the top fails before the recursion grows further.
    if (depth > 64) Fail("nested too deep");
    SkipBlanks();
    if (at >= s.size()) Fail("value expected");
    TJson v;
    const char c = s[at];
    if (c == '{') {
      ++at;
      v.kind = TJson::Kind::kObject;
      // "{}" returns here. Otherwise members are read while commas follow, so a trailing comma as
      // in {"a":1,} fails at the member-name check.
      if (Take('}')) return v;
      do {
        SkipBlanks();
        if (at >= s.size() || s[at] != '"') Fail("member name expected");
        std::string key = ReadString();
        Expect(':');
        v.names.push_back(std::move(key));
        v.values.push_back(ReadValue(depth + 1));
      } while (Take(','));
      Expect('}');
    } else if (c == '[') {
      ++at;
      v.kind = TJson::Kind::kArray;
      if (Take(']')) return v;
      // As with objects, "[1,]" fails in the next ReadValue with "value expected".
      do v.items.push_back(ReadValue(depth + 1));
      while (Take(','));
      Expect(']');
    } else if (c == '"') {
      v.kind = TJson::Kind::kString;
      v.text = ReadString();
    } else if (c == 't') {
      Word("true");
      v.kind = TJson::Kind::kBool;
      v.boolean = true;
    } else if (c == 'f') {
      Word("false");
      v.kind = TJson::Kind::kBool;
    } else if (c == 'n') {
      // kind stays kNull from the default.
      Word("null");
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      // A number is kept as its characters: the run of sign, digit, point and exponent characters
      // from here becomes text, so -1.5e3 is stored as "-1.5e3".
      v.kind = TJson::Kind::kNumber;
      while (at < s.size() && std::string_view("+-.eE0123456789").find(s[at]) != std::string::npos)
        v.text += s[at++];
    } else {
      Fail("value expected");
    }
    return v;
  }

  // Reads exactly four hex digits, most significant first, into 0..0xFFFF: "00e9" gives 0xE9.
  unsigned Hex4() {
    if (at + 4 > s.size()) Fail("short \\u escape");
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = s[at++];
      value <<= 4;
      if (h >= '0' && h <= '9') value |= h - '0';
      else if (h >= 'a' && h <= 'f') value |= h - 'a' + 10;
      else if (h >= 'A' && h <= 'F') value |= h - 'A' + 10;
      else Fail("bad \\u escape");
    }
    return value;
  }

  // UTF-8 by code point range. For example, 0xE9 becomes 0xC3 0xA9, since 0xC0|(0xE9>>6) is 0xC3
  // and 0x80|(0xE9&0x3F) is 0xA9.
  static void AppendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }

  // Called with `at` on the opening quote. It returns the unescaped bytes and leaves `at` just
  // past the closing quote. Raw bytes at or above 0x20 pass through unchanged, so UTF-8 in the
  // file stays UTF-8.
  std::string ReadString() {
    ++at;  // the opening quote
    std::string out;
    while (true) {
      if (at >= s.size()) Fail("unterminated string");
      const char c = s[at++];
      if (c == '"') return out;
      // Raw tabs and newlines inside a string fail here; they must be written as escapes.
      if (static_cast<unsigned char>(c) < 0x20) Fail("control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at >= s.size()) Fail("unterminated string");
      const char e = s[at++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp = Hex4();
          // A lone surrogate stays as its three bytes: a table may want to serve one.
          if (cp >= 0xD800 && cp < 0xDC00 && s.compare(at, 2, "\\u") == 0) {
            // back lets the second escape be read again on its own when it is not a low surrogate.
            const size_t back = at;
            at += 2;
            const unsigned low = Hex4();
            if (low >= 0xDC00 && low < 0xE000) cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            else at = back;
          }
          AppendUtf8(out, cp);
          break;
        }
        default: Fail("bad escape");
      }
    }
  }

  const std::string& s;
  size_t at = 0;
};

// Each character adds six bits to buffer, and whenever eight or more are held, the top eight are
// emitted. For "TWE=", T and W give 12 bits and the byte 77 ('M'). E gives 10 bits and the byte 97
// ('a'). '=' is skipped, and the 2 leftover bits are dropped, so the result is "Ma".
std::string DecodeBase64(const std::string& text) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=' || c == '\n' || c == '\r' || c == ' ') continue;
    else throw std::runtime_error("bad base64");
    // buffer keeps shifting left and may wrap. Being unsigned, it stays defined, and only its low
    // bits are ever read.
    buffer = (buffer << 6) | unsigned(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

// `what` names the field in the message. An absent member (nullptr) fails like a wrong type, so
// this serves for required strings.
const std::string& StringOf(const TJson* v, const std::string& what) {
  if (!v || v->kind != TJson::Kind::kString) throw std::runtime_error(what + " is not a string");
  return v->text;
}

// No "headers" member gives an empty list. Given headers keep their order and any repeats.
std::vector<std::pair<std::string, std::string>> HeadersOf(const TJson* v) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!v) return headers;
  if (v->kind != TJson::Kind::kArray) throw std::runtime_error("\"headers\" is not an array");
  for (const TJson& h : v->items) {
    if (h.kind != TJson::Kind::kArray || h.items.size() != 2)
      throw std::runtime_error("a header is not a [name, value] pair");
    headers.emplace_back(StringOf(&h.items[0], "a header name"),
                         StringOf(&h.items[1], "a header value"));
  }
  return headers;
}

// Names compare case-insensitively, so "content-type" counts as Content-Type.
bool HasHeader(const std::vector<std::pair<std::string, std::string>>& headers,
               const std::string& name) {
  for (const auto& [k, v] : headers) {
    if (k.size() != name.size()) continue;
    if (std::equal(k.begin(), k.end(), name.begin(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return true;
  }
  return false;
}

// The default Content-Type of a file, by its path's suffix. Any other path, including one with no
// extension, gets text/html.
std::string TypeOfPath(const std::string& path) {
  const auto ends = [&](const char* e) {
    const std::string x(e);
    return path.size() >= x.size() && path.compare(path.size() - x.size(), x.size(), x) == 0;
  };
  if (ends(".js")) return "application/javascript";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".css")) return "text/css";
  if (ends(".txt")) return "text/plain";
  return "text/html";
}

// Rows are named after their case with '-' as '_' (row_name.h): a name with no '-' at
// either end and none twice in a row is its row's alone.
bool GoodName(const std::string& name) {
  // "a-b2" passes, while "a--b", "-a", "a-" and "A" fail.
  if (name.empty() || name.front() == '-' || name.back() == '-' ||
      name.find("--") != std::string::npos)
    return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

TBrowserCase ReadCase(const TJson& v) {
  if (v.kind != TJson::Kind::kObject) throw std::runtime_error("a case is not an object");
  // A field name outside this set fails the case, so a misspelled optional field is reported
  // instead of ignored.
  static const std::set<std::string> known = {"name", "page", "page_base64", "headers",
                                              "gzip", "files", "ran", "note"};
  for (const std::string& k : v.names)
    if (!known.count(k)) throw std::runtime_error("unknown field \"" + k + "\"");
  TBrowserCase c;
  c.name = StringOf(v.Member("name"), "\"name\"");
  if (!GoodName(c.name)) throw std::runtime_error("name \"" + c.name + "\" is not words of [a-z0-9] joined by single '-'");
  const TJson* page = v.Member("page");
  const TJson* raw = v.Member("page_base64");
  // True when both fields are given or neither is.
  if ((page == nullptr) == (raw == nullptr))
    throw std::runtime_error(c.name + ": exactly one of \"page\" and \"page_base64\" is needed");
  c.page = page ? StringOf(page, "\"page\"") : DecodeBase64(StringOf(raw, "\"page_base64\""));
  c.headers = HeadersOf(v.Member("headers"));
  // The default is added after the given headers, and only when none of them is a Content-Type.
  if (!HasHeader(c.headers, "Content-Type")) c.headers.emplace_back("Content-Type", "text/html");
  if (const TJson* gzip = v.Member("gzip")) {
    if (gzip->kind != TJson::Kind::kBool) throw std::runtime_error(c.name + ": \"gzip\" is not true or false");
    c.gzip = gzip->boolean;
  }
  if (const TJson* files = v.Member("files")) {
    if (files->kind != TJson::Kind::kObject)
      throw std::runtime_error(c.name + ": \"files\" is not an object");
    for (size_t i = 0; i < files->names.size(); ++i) {
      const std::string& path = files->names[i];
      const TJson& f = files->values[i];
      // rfind(x, 0) == 0 tests for a prefix. File paths must be absolute and stay clear of /m/ and
      // /p/, where marks and pages are served.
      if (path.empty() || path[0] != '/' || path.rfind("/m/", 0) == 0 || path.rfind("/p/", 0) == 0)
        throw std::runtime_error(c.name + ": file path \"" + path + "\" must start with / and not /m/ or /p/");
      TBrowserFile file;
      if (f.kind == TJson::Kind::kString) {
        file.body = f.text;
      } else if (f.kind == TJson::Kind::kObject) {
        const TJson* text = f.Member("text");
        const TJson* bytes = f.Member("base64");
        if ((text == nullptr) == (bytes == nullptr))
          throw std::runtime_error(c.name + ": file " + path + " needs one of \"text\" and \"base64\"");
        file.body = text ? StringOf(text, "\"text\"") : DecodeBase64(StringOf(bytes, "\"base64\""));
        file.headers = HeadersOf(f.Member("headers"));
      } else {
        throw std::runtime_error(c.name + ": file " + path + " is neither a text nor an object");
      }
      if (!HasHeader(file.headers, "Content-Type"))
        file.headers.emplace_back("Content-Type", TypeOfPath(path));
      // map::emplace keeps an existing entry, so if "files" names a path twice, the first one is
      // kept.
      c.files.emplace(path, std::move(file));
    }
  }
  // "ran" is required but may be an empty array.
  const TJson* ran = v.Member("ran");
  if (!ran || ran->kind != TJson::Kind::kArray) throw std::runtime_error(c.name + ": \"ran\" is not an array");
  for (const TJson& mark : ran->items) c.ran.push_back(StringOf(&mark, c.name + ": a mark"));
  // On a sorted vector, adjacent_find finds any repeat. ["1","2"] passes, while ["2","1"] and
  // ["1","1"] fail. Order is by string, so "10" must come before "2".
  if (!std::is_sorted(c.ran.begin(), c.ran.end()) ||
      std::adjacent_find(c.ran.begin(), c.ran.end()) != c.ran.end())
    throw std::runtime_error(c.name + ": \"ran\" is not sorted or holds a mark twice");
  return c;
}

}  // namespace

// errors must not be null. If the directory cannot be listed, the error is recorded, and the
// failed iterator lists nothing.
std::vector<TBrowserCase> LoadBrowserCases(const std::string& dir,
                                           std::vector<std::string>* errors) {
  std::vector<std::filesystem::path> paths;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    if (entry.path().extension() == ".json") paths.push_back(entry.path());
  if (ec) errors->push_back(dir + ": " + ec.message());
  // Sorting makes file order, and so case order, independent of the directory's listing order.
  std::sort(paths.begin(), paths.end());

  std::vector<TBrowserCase> cases;
  // Names are unique across all files. The first case loaded with a name keeps it, and later ones
  // are reported and dropped.
  std::set<std::string> names;
  for (const auto& path : paths) {
    const std::string file = path.filename().string();
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    TJson doc;
    try {
      doc = TJsonReader(text.str()).ReadDocument();
    } catch (const std::exception& e) {
      errors->push_back(file + ": " + e.what());
      continue;
    }
    if (doc.kind != TJson::Kind::kArray) {
      errors->push_back(file + ": not an array of cases");
      continue;
    }
    for (const TJson& item : doc.items) {
      try {
        TBrowserCase c = ReadCase(item);
        // file is set after ReadCase, so PrintTo can name the table a case came from.
        c.file = file;
        if (!names.insert(c.name).second) {
          errors->push_back(file + ": name \"" + c.name + "\" used twice");
          continue;
        }
        cases.push_back(std::move(c));
      } catch (const std::exception& e) {
        errors->push_back(file + ": " + e.what());
      }
    }
  }
  return cases;
}

void PrintTo(const TBrowserCase& c, std::ostream* os) { *os << c.file << ": " << c.name; }

// "two-elements" is served at "/p/two-elements.html".
std::string BrowserCasePath(const TBrowserCase& c) { return "/p/" + c.name + ".html"; }

// One-shot deflate: all input goes into a single Z_FINISH call, writing into a buffer sized by
// deflateBound plus slack, so the stream must end in that call. The output is then cut to
// total_out.
std::string GzipBytes(const std::string& body) {
  z_stream z{};
  // 15 window bits plus 16: a gzip header and trailer around the deflate stream.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::string out(deflateBound(&z, body.size()) + 32, '\0');
  // next_in is not const in zlib's interface; deflate only reads the input.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  // deflateEnd runs before the check, so the stream's memory is freed on both paths.
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  return out;
}
