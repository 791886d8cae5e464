#include "page_text.h"

#include <uchardet/uchardet.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

#include "charsets.h"
#include "safe_ctype.h"

namespace {

constexpr int kCodePageWindows1252 = 1252;
constexpr int kCodePageGbk = 936;
constexpr int kCodePageLatin1 = 28591;
constexpr int kCodePageLatin3 = 28593;
constexpr int kCodePageUsAscii = 20127;
constexpr int kCodePageMacCentralEurope = 10029;
constexpr int kCodePageIso2022Kr = 50225;
constexpr int kCodePageIso2022Cn = 50227;
constexpr int kCodePageIso2022CnExt = 50229;
constexpr int kCodePageHz = 52936;

constexpr char kNoteReplacement[] =
    "not analysed: its charset is one that browsers read as nothing (ISO-2022-KR, HZ and the "
    "like)";

// Names the detector gives that the MIME charset table spells differently.
struct DetectorName {
  const char* name;
  int codePage;
};
constexpr DetectorName kDetectorNames[] = {
    {"mac-cyrillic", 10007}, {"mac-centraleurope", 10029}, {"cp737", 737}, {"uhc", 949},
    {"cp949", 949},          {"iso-2022-cn", 50227},
};

bool IsHttpWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The token characters of HTTP: what a MIME type's type, subtype and parameter names
// are made of.
bool IsHttpToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    const bool ok = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                    std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    if (!ok || u == 0) return false;
  }
  return true;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The value of the charset parameter of a Content-Type, read as the MIME Sniffing
// standard parses a MIME type: parameters split at ";" outside quoted strings, so that
// 'foo="charset=gbk"; charset=windows-1252' names windows-1252; the first charset
// parameter counts. Nothing when the type is no valid MIME type or has no charset.
std::optional<std::string> HeaderCharset(std::string_view type) {
  while (!type.empty() && IsHttpWhitespace(type.front())) type.remove_prefix(1);
  while (!type.empty() && IsHttpWhitespace(type.back())) type.remove_suffix(1);
  const size_t slash = type.find('/');
  if (slash == std::string_view::npos || !IsHttpToken(type.substr(0, slash))) return std::nullopt;
  size_t pos = type.find(';', slash + 1);
  std::string_view subtype =
      type.substr(slash + 1, pos == std::string_view::npos ? pos : pos - slash - 1);
  while (!subtype.empty() && IsHttpWhitespace(subtype.back())) subtype.remove_suffix(1);
  if (!IsHttpToken(subtype)) return std::nullopt;
  while (pos < type.size()) {
    ++pos;  // past the ';'
    while (pos < type.size() && IsHttpWhitespace(type[pos])) ++pos;
    const size_t nameEnd = std::min(type.find_first_of(";=", pos), type.size());
    const std::string name = AsciiLower(type.substr(pos, nameEnd - pos));
    pos = nameEnd;
    if (pos < type.size()) {
      if (type[pos] == ';') continue;
      ++pos;  // past the '='
    }
    if (pos >= type.size()) break;
    std::string value;
    if (type[pos] == '"') {
      // A quoted string: a backslash takes the next character as it is.
      ++pos;
      while (pos < type.size() && type[pos] != '"') {
        if (type[pos] == '\\' && pos + 1 < type.size()) ++pos;
        value += type[pos++];
      }
      pos = std::min(type.find(';', pos), type.size());
    } else {
      const size_t end = std::min(type.find(';', pos), type.size());
      std::string_view raw = type.substr(pos, end - pos);
      while (!raw.empty() && IsHttpWhitespace(raw.back())) raw.remove_suffix(1);
      value = std::string(raw);
      pos = end;
      if (value.empty()) continue;
    }
    if (name == "charset" && IsHttpToken(name)) return value;
  }
  return std::nullopt;
}

// Bytes the HTML standard's prescan counts as white space between attributes.
bool IsPrescanSpace(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

bool IsAsciiAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

unsigned char LowerByte(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 0x20 : c; }

// The meta element that names a page's encoding, found as browsers find it: the HTML
// standard's prescan of the bytes for a meta element with a charset attribute, or with an
// http-equiv of content-type and a content naming a charset; never text in a comment, in
// another element's attribute or in the page's text. Where Chromium, which reads the
// bytes with its tokenizer, parts from the standard's prescan, this follows Chromium:
// the text of a script, style, title, textarea and the like is skipped (a meta inside a
// script string names nothing); the search does not end at 1,024 bytes but at the first
// tag that belongs after the head, and only once the page is 1,024 bytes long (a short
// page is searched whole, a long one as long as its head lasts); and a meta's attributes
// count as Meta says. Every step that runs past the end of the bytes ends the search
// without an answer.
class TPrescan {
 public:
  TPrescan(const char* data, size_t len)
      : bytes(reinterpret_cast<const unsigned char*>(data)), size(len) {}

  // The code page the first such meta names; 0 when none does.
  int Run() {
    while (pos < size) {
      if (StartsWith("<!--")) {
        // The comment ends at the first "-->" whose dashes may be those of "<!--".
        const size_t end = Find("-->", pos + 2);
        if (end == kNone) return 0;
        pos = end + 2;
      } else if (StartsWithMeta()) {
        pos += 5;
        if (const int cp = Meta(); cp != 0) return cp;
        if (ended) return 0;
      } else if (bytes[pos] == '<' && pos + 1 < size &&
                 (IsAsciiAlpha(bytes[pos + 1]) ||
                  (bytes[pos + 1] == '/' && pos + 2 < size && IsAsciiAlpha(bytes[pos + 2])))) {
        const bool endTag = bytes[pos + 1] == '/';
        std::string tag;
        for (++pos; pos < size && !IsPrescanSpace(bytes[pos]) && bytes[pos] != '>'; ++pos) {
          if (bytes[pos] == '/' && !tag.empty()) break;
          if (bytes[pos] != '/') tag.push_back(static_cast<char>(LowerByte(bytes[pos])));
        }
        while (pos < size && !IsPrescanSpace(bytes[pos]) && bytes[pos] != '>') ++pos;
        std::string name, value;
        while (Attribute(&name, &value)) {
        }
        if (ended) return 0;
        if (!BelongsToHead(tag, endTag)) inHead = false;
        if (!inHead && size >= kHeadScanBytes) return 0;
        if (!endTag && !SkipText(tag)) return 0;
      } else if (StartsWith("<!") || StartsWith("</") || StartsWith("<?")) {
        const size_t end = Find(">", pos + 1);
        if (end == kNone) return 0;
        pos = end;
      }
      ++pos;
    }
    return 0;
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  static constexpr size_t kHeadScanBytes = 1024;

  // The tags that keep Chromium's search in the head.
  static bool BelongsToHead(const std::string& tag, bool endTag) {
    static constexpr std::string_view kHeadTags[] = {"script", "noscript", "style", "link",
                                                     "meta",   "object",   "title", "base"};
    for (const std::string_view head : kHeadTags) {
      if (tag == head) return true;
    }
    return !endTag && (tag == "html" || tag == "head");
  }

  // After the start tag of an element whose content is text, not markup: moves `pos` to
  // the '>' of the start tag still, but past the element's text, so that the next step
  // reads its end tag. False when nothing after it is markup (plaintext, or an element
  // the bytes never close).
  bool SkipText(const std::string& tag) {
    static constexpr std::string_view kTextElements[] = {
        "script", "style", "xmp", "iframe", "noembed", "noframes", "title", "textarea"};
    if (tag == "plaintext") return false;
    if (std::find(std::begin(kTextElements), std::end(kTextElements), tag) ==
        std::end(kTextElements))
      return true;
    for (size_t at = pos + 1; at + 2 + tag.size() <= size; ++at) {
      if (bytes[at] != '<' || bytes[at + 1] != '/') continue;
      bool same = true;
      for (size_t i = 0; i < tag.size() && same; ++i)
        same = LowerByte(bytes[at + 2 + i]) == static_cast<unsigned char>(tag[i]);
      if (!same) continue;
      const size_t after = at + 2 + tag.size();
      if (after < size &&
          (IsPrescanSpace(bytes[after]) || bytes[after] == '/' || bytes[after] == '>')) {
        pos = at - 1;  // the loop's step lands on the end tag's '<'
        return true;
      }
    }
    return false;
  }

  bool StartsWith(std::string_view text) const {
    return size - pos >= text.size() && std::memcmp(bytes + pos, text.data(), text.size()) == 0;
  }
  bool StartsWithMeta() const {
    if (size - pos < 6 || bytes[pos] != '<') return false;
    for (int i = 0; i < 4; ++i) {
      if (LowerByte(bytes[pos + 1 + i]) != static_cast<unsigned char>("meta"[i])) return false;
    }
    return IsPrescanSpace(bytes[pos + 5]) || bytes[pos + 5] == '/';
  }
  size_t Find(std::string_view text, size_t from) const {
    const std::string_view all(reinterpret_cast<const char*>(bytes), size);
    const size_t at = from <= size ? all.find(text, from) : std::string_view::npos;
    return at == std::string_view::npos ? kNone : at;
  }

  // One meta element's attributes; the code page it names, or 0. As in Chromium, every
  // attribute counts, a name given twice included: a charset attribute names the
  // encoding whatever comes before or after it (the last one counts), and a content
  // attribute only where no charset attribute came before it and beside an http-equiv of
  // content-type. (The standard's prescan keeps the first of each name, and lets a
  // content attribute before a charset attribute win.)
  int Meta() {
    bool gotPragma = false;
    enum { kNone, kCharset, kPragma } mode = kNone;
    std::string charset;
    std::string name, value;
    while (Attribute(&name, &value)) {
      if (name == "http-equiv") {
        if (value == "content-type") gotPragma = true;
      } else if (name == "charset") {
        charset = value;
        mode = kCharset;
      } else if (name == "content" && mode == kNone) {
        if (std::optional<std::string> label = CharsetInContent(value); label && !label->empty()) {
          charset = *label;
          mode = kPragma;
        }
      }
    }
    if (ended || mode == kNone || (mode == kPragma && !gotPragma)) return 0;
    const int cp = EncodingLabelToCodePage(charset);
    // A label read from ASCII-compatible bytes cannot mean UTF-16; x-user-defined in a
    // page means windows-1252.
    if (cp == static_cast<int>(kCodePageUtf16Le) || cp == static_cast<int>(kCodePageUtf16Be))
      return static_cast<int>(kCodePageUtf8);
    if (cp == kEncodingUserDefined) return kCodePageWindows1252;
    return cp;
  }

  // The standard's "get an attribute": false when the tag ends (or the bytes do, which
  // sets `ended`). Names and values come lower-cased.
  bool Attribute(std::string* name, std::string* value) {
    name->clear();
    value->clear();
    while (pos < size && (IsPrescanSpace(bytes[pos]) || bytes[pos] == '/')) ++pos;
    if (pos >= size) return End();
    if (bytes[pos] == '>') return false;
    for (;;) {  // the name
      if (pos >= size) return End();
      const unsigned char c = bytes[pos];
      if (c == '=' && !name->empty()) {
        ++pos;
        break;
      }
      if (IsPrescanSpace(c)) {
        while (pos < size && IsPrescanSpace(bytes[pos])) ++pos;
        if (pos >= size) return End();
        if (bytes[pos] != '=') return true;
        ++pos;
        break;
      }
      if (c == '/' || c == '>') return true;
      name->push_back(static_cast<char>(LowerByte(c)));
      ++pos;
    }
    while (pos < size && IsPrescanSpace(bytes[pos])) ++pos;  // the value
    if (pos >= size) return End();
    const unsigned char first = bytes[pos];
    if (first == '"' || first == '\'') {
      for (++pos; pos < size; ++pos) {
        if (bytes[pos] == first) {
          ++pos;
          return true;
        }
        value->push_back(static_cast<char>(LowerByte(bytes[pos])));
      }
      return End();
    }
    if (first == '>') return true;
    for (; pos < size; ++pos) {
      const unsigned char c = bytes[pos];
      if (IsPrescanSpace(c) || c == '>') return true;
      value->push_back(static_cast<char>(LowerByte(c)));
    }
    return End();
  }

  bool End() {
    ended = true;
    return false;
  }

  // The standard's "extracting a character encoding from a meta element" for a content
  // attribute (already lower-cased): the label it names, if any.
  static std::optional<std::string> CharsetInContent(std::string_view content) {
    auto isSpace = [](char c) { return IsPrescanSpace(static_cast<unsigned char>(c)); };
    size_t pos = 0;
    for (;;) {
      const size_t at = content.find("charset", pos);
      if (at == std::string_view::npos) return std::nullopt;
      pos = at + 7;
      while (pos < content.size() && isSpace(content[pos])) ++pos;
      if (pos < content.size() && content[pos] == '=') break;
    }
    ++pos;
    while (pos < content.size() && isSpace(content[pos])) ++pos;
    if (pos >= content.size()) return std::nullopt;
    const char first = content[pos];
    if (first == '"' || first == '\'') {
      const size_t close = content.find(first, pos + 1);
      if (close == std::string_view::npos) return std::nullopt;
      return std::string(content.substr(pos + 1, close - pos - 1));
    }
    size_t end = pos;
    while (end < content.size() && !isSpace(content[end]) && content[end] != ';') ++end;
    return std::string(content.substr(pos, end - pos));
  }

  const unsigned char* bytes;
  size_t size;
  size_t pos = 0;
  bool ended = false;
  bool inHead = true;
};

// True when text read as windows-1252 is Chinese text in GBK after all: every byte of
// 0x80 or above belongs to a GBK character (a lead byte of 0x81-0xFE followed by a trail
// byte of 0x80-0xFE), and at least half of those characters stand in runs
// of two or more characters whose bytes are all 0xA1 or above (GB2312's rows, which hold
// the common hanzi and the Chinese punctuation). Chinese is written in such runs. Western
// text has a lone high byte among ASCII letters ("It\x92s", "f\xFCr"), which passes for a
// lead byte with the letter after it as its trail, or now and then two ("a\xE7\xE3o"),
// but four high bytes in a row are no word of a Western language. GBK's trail bytes
// below 0x80 (its rarer extension characters) do not count: read as GBK, such a pair
// would swallow an ASCII byte (a quote or backslash of a script), so a page labelled
// Western could hide code from the analysis that a browser, reading the label, runs.
// A lead byte that ends the body is left out: the transfer may have cut its character
// in two.
bool LooksLikeGbk(const char* data, int len) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  int characters = 0;
  int inRuns = 0;
  int run = 0;  // GB2312 characters in a row so far
  auto endRun = [&] {
    if (run >= 2) inRuns += run;
    run = 0;
  };
  int i = 0;
  while (i < len) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      endRun();
      ++i;
      continue;
    }
    if (i + 1 == len && lead != 0x80 && lead != 0xFF) break;
    if (lead == 0x80 || lead == 0xFF || i + 1 >= len) return false;
    const unsigned char trail = bytes[i + 1];
    if (trail < 0x80 || trail == 0xFF) return false;
    ++characters;
    if (lead >= 0xA1 && trail >= 0xA1) {
      ++run;
    } else {
      endRun();
    }
    i += 2;
  }
  endRun();
  return characters > 0 && 2 * inRuns >= characters;
}

// True when the bytes are well-formed UTF-8 holding at least one character of two bytes
// or more. A sequence that the end of the body cuts short counts as well-formed: the
// transfer may have cut it.
bool IsMultiByteUtf8(const char* data, int len) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  bool multiByte = false;
  int i = 0;
  while (i < len) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // no overlong form
      if (lead == 0xED) high = 0x9F;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
      return false;
    }
    for (int k = 1; k < length; ++k) {
      if (i + k == len) return multiByte;
      const unsigned char next = bytes[i + k];
      if (k == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) return false;
    }
    multiByte = true;
    i += length;
  }
  return multiByte;
}

// The code pages that browsers read as windows-1252 whatever the label says: its own
// name, ISO-8859-1 and US-ASCII.
bool IsWindows1252Label(int cp) {
  return cp == kCodePageWindows1252 || cp == kCodePageLatin1 || cp == kCodePageUsAscii;
}

// What the detector answers for short Western text besides windows-1252 itself:
// ISO-8859-1, and for a few lines of English, German or Dutch ISO-8859-3 or Mac Central
// European, which read the curly quotes and dashes as other letters or as controls.
bool IsDetectorWestern(int cp) {
  return IsWindows1252Label(cp) || cp == kCodePageLatin3 || cp == kCodePageMacCentralEurope;
}

// The detector's answers that the Encoding standard reads as its replacement encoding.
bool IsEscapeCodePage(int cp) {
  return cp == kCodePageHz || cp == kCodePageIso2022Kr || cp == kCodePageIso2022Cn ||
         cp == kCodePageIso2022CnExt;
}

struct DetectorDeleter {
  void operator()(uchardet_t detector) const { uchardet_delete(detector); }
};

}  // namespace

int DetectCodePage(const char* data, unsigned len) {
  if (data == nullptr || len == 0) return 0;
  std::unique_ptr<std::remove_pointer_t<uchardet_t>, DetectorDeleter> detector(uchardet_new());
  if (!detector) return 0;
  if (uchardet_handle_data(detector.get(), data, len) != 0) return 0;
  uchardet_data_end(detector.get());
  const char* name = uchardet_get_charset(detector.get());
  if (name == nullptr || name[0] == '\0') return 0;
  for (const DetectorName& row : kDetectorNames) {
    if (safe_strcasecmp(row.name, name) == 0) return row.codePage;
  }
  return CharsetToCodePage(name);
}

std::string DecodePageText(std::string contentType, char* data, int* len, std::string* note) {
  if (data == nullptr || len == nullptr || *len <= 0) return std::string();
  // The header's charset, when the Encoding standard knows it; a label it does not know
  // (EBCDIC, UTF-7, ...) counts for nothing, as in browsers.
  int cp = 0;
  const std::optional<std::string> headerLabel = HeaderCharset(contentType);
  if (headerLabel) cp = EncodingLabelToCodePage(*headerLabel);
  // A byte-order mark outranks every label, as in browsers: a UTF-16 page served as
  // windows-1252 must not turn into "\xFF\xFE< h t m l >" with nothing to run.
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  if (*len >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    data += 3;
    *len -= 3;
    cp = kCodePageUtf8;
  } else if (*len >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    data += 2;
    *len -= 2;
    cp = kCodePageUtf16Le;
  } else if (*len >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    data += 2;
    *len -= 2;
    cp = kCodePageUtf16Be;
  }
  if (cp == 0) cp = TPrescan(data, static_cast<size_t>(*len)).Run();

  if (cp == kEncodingReplacement) {
    // The Encoding standard reads a page in ISO-2022-KR, HZ and the like as one U+FFFD,
    // so that their escapes cannot smuggle markup past a filter: nothing of it runs.
    if (note != nullptr) *note = kNoteReplacement;
    return "\xEF\xBF\xBD";
  }
  if (cp == kEncodingUserDefined) {
    // x-user-defined (only a header names it; in a page it means windows-1252): ASCII
    // as it is, every other byte U+F780 + its value - 0x80.
    std::u16string text;
    text.reserve(static_cast<size_t>(*len));
    for (int i = 0; i < *len; ++i) {
      const auto byte = static_cast<unsigned char>(data[i]);
      text.push_back(byte == 0      ? u'\uFFFD'
                     : byte < 0x80 ? byte
                                   : static_cast<char16_t>(0xF700 + byte));
    }
    return WideToUtf8(text);
  }

  // Windows-1252 against GBK: a Western page and a Chinese one in GBK mislabelled as
  // Western (old servers sent ISO-8859-1 for every page) carry the same label, and the
  // detector cannot tell them apart on a short page either; the text itself decides.
  // Text in UTF-8 is no Chinese in GBK, even where its pairs of bytes would pass for it
  // ("a\xC3\xA7\xC3\xA3o"): under a Western label it reads as the label says, as in
  // browsers.
  auto gbk = [&] { return LooksLikeGbk(data, *len) && !IsMultiByteUtf8(data, *len); };
  if (cp != 0) {
    if (cp == kCodePageWindows1252) cp = gbk() ? kCodePageGbk : kCodePageWindows1252;
  } else {
    cp = DetectCodePage(data, static_cast<unsigned>(*len));
    // No browser decodes HZ or ISO-2022-KR/CN, labelled or guessed: their escapes would
    // turn the ASCII of a script into Chinese or Korean for the analysis alone.
    if (IsEscapeCodePage(cp)) cp = kCodePageWindows1252;
    if (gbk() && (cp == 0 || IsDetectorWestern(cp)))
      cp = kCodePageGbk;
    else if (IsDetectorWestern(cp))
      cp = kCodePageWindows1252;
  }

  if (cp > 0) {
    char16_t* wide = nullptr;
    int wideLength = 0;
    const int converted = AppendAsWide(data, *len, static_cast<unsigned>(cp), &wide, &wideLength);
    std::unique_ptr<char16_t[]> owner(wide);
    if (converted == 1) {
      std::u16string text(wide, static_cast<size_t>(wideLength));
      // A NUL is U+FFFD to a browser's tokenizer, in names and values as in text;
      // never a blank, which would separate what it stands between.
      for (char16_t& unit : text) {
        if (unit == u'\0') unit = u'\uFFFD';
      }
      return WideToUtf8(text);
    }
  }
  std::string text;
  text.reserve(static_cast<size_t>(*len));
  for (int i = 0; i < *len; ++i) {
    if (data[i] == '\0')
      text += "\xEF\xBF\xBD";
    else
      text += data[i];
  }
  return text;
}

bool IsScriptText(const std::string& text) {
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    return c != '<';
  }
  return true;
}
