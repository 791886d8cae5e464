#include "html_reading.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "html_entities.h"

namespace {

// What htmlcxx must not read as markup becomes a byte it passes over: a blank where a
// "<" or a stray character stood, a letter inside a name, an "x" for a hyphen of a
// comment's text, "_" for a quote that quotes nothing.
constexpr char kNoMarkup = ' ';
constexpr char kNameByte = 'a';
constexpr char kNoDash = 'x';
constexpr char kNoQuote = '_';

constexpr size_t kNone = std::string_view::npos;

bool IsHtmlSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlnum(char c) { return IsAsciiAlpha(c) || IsAsciiDigit(c); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string Lowered(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = Lower(c);
  return lower;
}

bool EqualsFolded(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (Lower(text[i]) != lower[i]) return false;
  return true;
}

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (name == n) return true;
  return false;
}

// ---------------------------------------------------------------------------------
// The tokenizer's part.

// One tag as the tag states read it, from its "<".
struct TTagToken {
  struct TAttribute {
    size_t nameStart, nameEnd;
    size_t valueStart = kNone, valueEnd = kNone;  // kNone: no value
  };
  size_t nameStart = 0, nameEnd = 0;
  size_t end = kNone;  // past its ">"; kNone when the text ends first
  bool selfClosing = false;
  std::vector<TAttribute> attributes;
  std::vector<size_t> strayQuotes;  // quotes inside names and unquoted values
};

TTagToken ReadTag(std::string_view in, size_t lt, bool isEnd) {
  TTagToken tag;
  tag.nameStart = lt + (isEnd ? 2 : 1);
  size_t i = tag.nameStart;
  while (i < in.size() && !IsHtmlSpace(in[i]) && in[i] != '/' && in[i] != '>') ++i;
  tag.nameEnd = i;
  enum { BeforeName, Name, AfterName, BeforeValue, Quoted, Unquoted, AfterQuoted, SelfClosing };
  int state = BeforeName;
  char quote = 0;
  auto startAttribute = [&](size_t at) {
    tag.attributes.push_back({at, at});
    state = Name;
  };
  for (; i < in.size() && tag.end == kNone; ++i) {
    const char c = in[i];
    switch (state) {
      // Between attributes and after a name the same, but that an "=" after a name
      // starts its value, and before one starts a name.
      case BeforeName:
      case AfterName:
        if (IsHtmlSpace(c)) break;
        if (c == '/') {
          state = SelfClosing;
        } else if (c == '=' && state == AfterName) {
          state = BeforeValue;
        } else if (c == '>') {
          tag.end = i + 1;
        } else {
          if (c == '"' || c == '\'') tag.strayQuotes.push_back(i);
          startAttribute(i);
        }
        break;
      case Name:
        if (IsHtmlSpace(c) || c == '/' || c == '>' || c == '=') {
          tag.attributes.back().nameEnd = i;
          if (IsHtmlSpace(c)) state = AfterName;
          else if (c == '/') state = SelfClosing;
          else if (c == '>') tag.end = i + 1;
          else state = BeforeValue;
        } else if (c == '"' || c == '\'') {
          tag.strayQuotes.push_back(i);
        }
        break;
      case BeforeValue:
        if (IsHtmlSpace(c)) break;
        if (c == '"' || c == '\'') {
          quote = c;
          state = Quoted;
          tag.attributes.back().valueStart = i + 1;
        } else if (c == '>') {
          tag.end = i + 1;
        } else {
          state = Unquoted;
          tag.attributes.back().valueStart = i;
          if (c == '\'' || c == '"') tag.strayQuotes.push_back(i);
        }
        break;
      case Quoted:
        if (c == quote) {
          tag.attributes.back().valueEnd = i;
          state = AfterQuoted;
        }
        break;
      case Unquoted:
        if (IsHtmlSpace(c) || c == '>') {
          tag.attributes.back().valueEnd = i;
          if (c == '>') tag.end = i + 1;
          else state = BeforeName;
        } else if (c == '"' || c == '\'') {
          tag.strayQuotes.push_back(i);
        }
        break;
      case AfterQuoted:
        if (IsHtmlSpace(c)) state = BeforeName;
        else if (c == '/') state = SelfClosing;
        else if (c == '>') tag.end = i + 1;
        else {
          state = BeforeName;
          --i;
        }
        break;
      case SelfClosing:
        if (c == '>') {
          tag.end = i + 1;
          tag.selfClosing = true;
        } else {
          state = BeforeName;
          --i;
        }
        break;
    }
  }
  if (tag.end == kNone) return tag;
  // An attribute the ">" ended while its name or unquoted value was being read.
  if (!tag.attributes.empty()) {
    auto& last = tag.attributes.back();
    if (state == Name) last.nameEnd = tag.end - 1;
  }
  return tag;
}

void AppendUtf8(std::string* out, uint32_t code) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (code >> 18));
    *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The code points that a numeric reference to 0x80..0x9F stands for (windows-1252's);
// 0 where it stays.
constexpr uint16_t kC1Replacements[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The longest named reference that text starts with (text follows the "&").
const THtmlEntity* LongestEntity(std::string_view text) {
  constexpr size_t kLongest = 32;
  auto less = [](const THtmlEntity& e, std::string_view name) { return std::string_view(e.name) < name; };
  for (size_t n = std::min(text.size(), kLongest); n > 0; --n) {
    const std::string_view name = text.substr(0, n);
    const THtmlEntity* end = kHtmlEntities + kHtmlEntityCount;
    const THtmlEntity* it = std::lower_bound(kHtmlEntities, end, name, less);
    if (it != end && name == it->name) return it;
  }
  return nullptr;
}

// Decodes the reference at text[i] == '&' into out; returns where reading goes on.
size_t DecodeReference(std::string_view text, size_t i, bool inAttribute, std::string* out) {
  const size_t amp = i++;
  if (i < text.size() && text[i] == '#') {
    ++i;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const size_t digits = i;
    uint32_t code = 0;
    auto digitValue = [&](char c) -> int {
      if (IsAsciiDigit(c)) return c - '0';
      if (hex && Lower(c) >= 'a' && Lower(c) <= 'f') return Lower(c) - 'a' + 10;
      return -1;
    };
    for (int d; i < text.size() && (d = digitValue(text[i])) >= 0; ++i)
      code = std::min<uint32_t>(code * (hex ? 16 : 10) + d, 0x110000);
    if (i == digits) {  // no digits: not a reference
      out->append(text.substr(amp, i - amp));
      return i;
    }
    if (i < text.size() && text[i] == ';') ++i;
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      code = 0xFFFD;
    else if (code >= 0x80 && code <= 0x9F && kC1Replacements[code - 0x80])
      code = kC1Replacements[code - 0x80];
    AppendUtf8(out, code);
    return i;
  }
  const THtmlEntity* entity = LongestEntity(text.substr(i));
  if (!entity) {
    *out += '&';
    return i;
  }
  const size_t length = std::strlen(entity->name);
  const size_t after = i + length;
  if (inAttribute && entity->name[length - 1] != ';' && after < text.size() &&
      (text[after] == '=' || IsAsciiAlnum(text[after]))) {
    out->append(text.substr(amp, after - amp));
    return after;
  }
  *out += entity->value;
  return after;
}

std::string WithoutNul(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\0')
      out += "\xEF\xBF\xBD";
    else
      out += c;
  }
  return out;
}

// How the tokenizer reads what follows a start tag.
enum class TContent { Data, RawText, RcData, ScriptData, PlainText };

TContent ContentAfter(std::string_view name) {
  if (name == "script") return TContent::ScriptData;
  if (name == "title" || name == "textarea") return TContent::RcData;
  if (name == "plaintext") return TContent::PlainText;
  if (IsOneOf(name, {"style", "xmp", "iframe", "noembed", "noframes", "noscript"}))
    return TContent::RawText;
  return TContent::Data;
}

// ---------------------------------------------------------------------------------
// The tree builder's part: the elements open inside svg and math, and what a start tag
// does to the tokenizer. Outside svg and math nothing is kept but a count of open
// templates and whether a frameset has taken the page.

class TTreeState {
 public:
  struct TStart {
    TContent content = TContent::Data;
    bool marked = false;
    TTagMark::TKind mark = TTagMark::kSvg;
  };

  // Whether a "<![CDATA[" starts a CDATA section.
  bool InForeign() const { return !stack.empty() && stack.back().ns != kHtml; }
  bool InFrameset() const { return frameset; }

  // Text in the data state: any that is not blank ends the chance of a frameset.
  bool WantsText() const { return framesetOk && !frameset; }
  void Text(bool blank) {
    if (!blank) framesetOk = false;
  }

  // lower: the tag's name, lower-cased. attribute(name) gives a decoded attribute value
  // or nullptr.
  template <typename TAttributeOf>
  TStart StartTag(const std::string& lower, bool selfClosing, const TAttributeOf& attribute) {
    TStart start;
    if (frameset) {
      // Only frames and noframes are read after a frameset; other tags are dropped,
      // and the tokenizer stays in the data state.
      if (lower == "noframes") start.content = TContent::RawText;
      if (lower == "script") start = {TContent::Data, true, TTagMark::kInertScript};
      return start;
    }
    if (ForeignRulesTake(lower)) {
      if (!LeavesForeignContent(lower, attribute)) {
        const uint8_t ns = stack.back().ns;
        if (!selfClosing) Push(lower, ns, KindOf(lower, ns, attribute));
        start.marked = true;
        start.mark = ns == kSvg ? TTagMark::kSvg : TTagMark::kMath;
        return start;
      }
      PopForeign();
    }
    // HTML's own rules.
    if (lower == "svg" || lower == "math") {
      const uint8_t ns = lower == "svg" ? kSvg : kMath;
      if (!selfClosing) Push(lower, ns, kPlain);
      start.marked = true;
      start.mark = ns == kSvg ? TTagMark::kSvg : TTagMark::kMath;
      return start;
    }
    if (lower == "frameset" && framesetOk && stack.empty() && templates == 0) {
      frameset = true;
      return start;
    }
    // "image" is read as "img".
    if (IsOneOf(lower, {"body", "pre", "listing", "li", "dd", "dt", "button", "applet",
                        "marquee", "object", "table", "area", "br", "embed", "img", "image",
                        "keygen", "wbr", "hr", "textarea", "xmp", "iframe", "select"}))
      framesetOk = false;
    if (lower == "input") {
      const std::string* type = attribute("type");
      if (!type || Lowered(*type) != "hidden") framesetOk = false;
    }
    if (lower == "template") ++templates;
    if (!stack.empty() && ClosesParagraph(lower)) {
      const size_t p = Nearest("p", true);
      if (p != kNone && (integrationAt.empty() || p > integrationAt.back())) PopTo(p);
    }
    start.content = ContentAfter(lower);
    if (lower == "script" && templates > 0) {
      start.marked = true;
      start.mark = TTagMark::kInertScript;
    }
    // An HTML element inside an element that holds HTML: while it is open, the end
    // tags of the foreign elements around it are not theirs to take.
    if (!stack.empty() && !selfClosing && !IsVoid(lower) && start.content == TContent::Data)
      Push(lower, kHtml, kPlain);
    return start;
  }

  void EndTag(const std::string& lower) {
    ranSvgScript = false;
    // "</br>" is read as "<br>", which ends the chance of a frameset as its start tag does.
    if (lower == "br" && !frameset) framesetOk = false;
    if (stack.empty()) {
      if (lower == "template" && templates > 0) --templates;
      return;
    }
    if (stack.back().ns != kHtml) {
      // "</p>" and "</br>" leave foreign content, as their start tags would.
      if (lower == "p" || lower == "br") {
        PopForeign();
        return;
      }
      // The nearest foreign element of the name, above the nearest HTML element.
      if (const size_t at = Nearest(lower, false); at != kNone && (htmlAt.empty() || at > htmlAt.back())) {
        ranSvgScript = stack[at].ns == kSvg && lower == "script";
        PopTo(at);
        return;
      }
    }
    // HTML's rules: the nearest HTML element of the name, not beyond an element that
    // holds HTML; else the end tag is dropped.
    if (const size_t at = Nearest(lower, true);
        at != kNone && (integrationAt.empty() || at > integrationAt.back())) {
      PopTo(at);
      if (lower == "template" && templates > 0) --templates;
    }
  }

  // An svg script runs when its own end tag closes it; one taken off otherwise, or still
  // open at the end of the text, never does.
  size_t OpenSvgScripts() const { return svgScripts; }
  bool EndTagRanSvgScript() const { return ranSvgScript; }

  // The text after kWrittenTextStart is read as if nothing were open.
  void Reset() { *this = TTreeState(); }

 private:
  enum : uint8_t { kHtml, kSvg, kMath };
  enum : uint8_t { kPlain, kHoldsHtml, kMathText, kAnnotationXml };

  struct TEntry {
    uint32_t name;
    uint8_t ns;
    uint8_t kind;
  };

  // Whether the rules for foreign content take a start tag (the standard's "adjusted
  // current node" test).
  bool ForeignRulesTake(const std::string& lower) const {
    if (stack.empty()) return false;
    const TEntry& top = stack.back();
    if (top.ns == kHtml || top.kind == kHoldsHtml) return false;
    if (top.kind == kMathText && lower != "mglyph" && lower != "malignmark") return false;
    if (top.kind == kAnnotationXml && lower == "svg") return false;
    return true;
  }

  template <typename TAttributeOf>
  static uint8_t KindOf(const std::string& lower, uint8_t ns, const TAttributeOf& attribute) {
    if (ns == kSvg) return IsOneOf(lower, {"foreignobject", "desc", "title"}) ? kHoldsHtml : kPlain;
    if (IsOneOf(lower, {"mi", "mo", "mn", "ms", "mtext"})) return kMathText;
    if (lower == "annotation-xml") {
      const std::string* encoding = attribute("encoding");
      if (encoding) {
        const std::string e = Lowered(*encoding);
        if (e == "text/html" || e == "application/xhtml+xml") return kHoldsHtml;
      }
      return kAnnotationXml;
    }
    return kPlain;
  }

  // The start tags of HTML's body that end foreign content; "font" only with one of
  // the attributes that make it presentational.
  template <typename TAttributeOf>
  static bool LeavesForeignContent(const std::string& name, const TAttributeOf& attribute) {
    if (name == "font") return attribute("color") || attribute("face") || attribute("size");
    return IsOneOf(name, {"b",      "big",  "blockquote", "body", "br",     "center", "code",
                          "dd",     "div",  "dl",         "dt",   "em",     "embed",  "h1",
                          "h2",     "h3",   "h4",         "h5",   "h6",     "head",   "hr",
                          "i",      "img",  "li",         "listing", "menu", "meta",  "nobr",
                          "ol",     "p",    "pre",        "ruby", "s",      "small",  "span",
                          "strong", "strike", "sub",      "sup",  "table",  "tt",     "u",
                          "ul",     "var"});
  }

  static bool ClosesParagraph(const std::string& name) {
    return IsOneOf(name, {"address", "article", "aside",  "blockquote", "center", "details",
                          "dialog",  "dir",     "div",    "dl",         "fieldset", "figcaption",
                          "figure",  "footer",  "header", "hgroup",     "main",   "menu",
                          "nav",     "ol",      "p",      "search",     "section", "summary",
                          "ul",      "h1",      "h2",     "h3",         "h4",     "h5",
                          "h6",      "pre",     "listing", "form",      "plaintext", "table",
                          "hr",      "xmp"});
  }

  static bool IsVoid(const std::string& name) {
    return IsOneOf(name, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame",
                          "hr", "image", "img", "input", "keygen", "link", "meta", "param",
                          "source", "track", "wbr"});
  }

  // Foreign elements come off until an HTML element, or one that holds HTML, is current.
  void PopForeign() {
    while (!stack.empty() && stack.back().ns != kHtml && stack.back().kind != kHoldsHtml &&
           stack.back().kind != kMathText)
      Pop();
  }

  uint32_t Intern(const std::string& lower) {
    auto [it, added] = ids.try_emplace(lower, static_cast<uint32_t>(names.size()));
    if (added) names.push_back(lower);
    return it->second;
  }

  // Each name has its own list of places, foreign and HTML apart: an end tag finds its
  // element without walking the stack (a page may nest thousands of elements and close
  // none).
  std::vector<size_t>& PlacesOf(uint32_t name, bool html) { return places[uint64_t(name) * 2 + html]; }

  size_t Nearest(const std::string& lower, bool html) {
    const auto id = ids.find(lower);
    if (id == ids.end()) return kNone;
    const auto it = places.find(uint64_t(id->second) * 2 + html);
    return it == places.end() || it->second.empty() ? kNone : it->second.back();
  }

  void Push(const std::string& lower, uint8_t ns, uint8_t kind) {
    const uint32_t name = Intern(lower);
    if (ns == kSvg && lower == "script") ++svgScripts;
    PlacesOf(name, ns == kHtml).push_back(stack.size());
    if (ns == kHtml) htmlAt.push_back(stack.size());
    if (kind == kHoldsHtml || kind == kMathText) integrationAt.push_back(stack.size());
    stack.push_back({name, ns, kind});
  }

  void Pop() {
    const TEntry& top = stack.back();
    if (top.ns == kSvg && names[top.name] == "script") --svgScripts;
    PlacesOf(top.name, top.ns == kHtml).pop_back();
    if (top.ns == kHtml) htmlAt.pop_back();
    if (top.kind == kHoldsHtml || top.kind == kMathText) integrationAt.pop_back();
    stack.pop_back();
  }

  void PopTo(size_t at) {
    while (stack.size() > at) Pop();
  }

  size_t svgScripts = 0;      // open svg script elements
  bool ranSvgScript = false;  // the last end tag closed one
  std::vector<TEntry> stack;  // from the outermost svg or math element in
  std::vector<size_t> htmlAt, integrationAt;  // places of those kinds in the stack
  std::unordered_map<std::string, uint32_t> ids;
  std::vector<std::string> names;
  std::unordered_map<uint64_t, std::vector<size_t>> places;
  size_t templates = 0;
  bool framesetOk = true;
  bool frameset = false;
};

// ---------------------------------------------------------------------------------
// The reading: the tokenizer over the text, steered by the tree builder's part.

class TReader {
 public:
  TReader(std::string_view html, std::string* out, std::vector<TTagMark>* marks,
          std::vector<std::pair<size_t, size_t>>* dataSpans)
      : in(html), out(out), marks(marks), dataSpans(dataSpans) {}

  void Read() {
    size_t from = 0;
    for (;;) {
      const size_t start = in.find(kWrittenTextStart, from);
      limit = start == kNone ? in.size() : start;
      ReadPart(from);
      if (marks)
        for (size_t k : svgScriptMarks) (*marks)[k].kind = TTagMark::kInertScript;
      svgScriptMarks.clear();
      if (start == kNone) return;
      tree.Reset();
      content = TContent::Data;
      closesRawText = false;
      from = start + kWrittenTextStart.size();
    }
  }

  bool Changed() const { return changed; }

 private:
  char At(size_t i) const { return i < limit ? in[i] : '\0'; }
  bool Has(size_t i) const { return i < limit; }

  void ReadPart(size_t i) {
    // Raw text that a start tag at the very end opened is still to be ended.
    while (i < limit || content != TContent::Data) {
      if (content != TContent::Data) {
        const size_t end = content == TContent::PlainText ? limit
                           : content == TContent::ScriptData ? ScriptEnd(i)
                                                             : RawEnd(i);
        NoMarkupIn(i, end);
        content = TContent::Data;
        i = end;
        if (i < limit) {
          i = Tag(i, true);
        } else {
          // Cut off by the end: htmlcxx must not look for its end tag further on, and a
          // script the end cut off is never run.
          if (IsParserLiteral(rawName)) Set(rawNameAt, kNameByte);
          if (rawName == "script" && marks) {
            if (!marks->empty() && marks->back().offset == rawTagAt)
              marks->back().kind = TTagMark::kInertScript;
            else
              marks->push_back({rawTagAt, TTagMark::kInertScript});
          }
        }
        continue;
      }
      const void* found = std::memchr(in.data() + i, '<', limit - i);
      const size_t lt = found ? static_cast<const char*>(found) - in.data() : limit;
      if (dataSpans) dataSpans->emplace_back(i, found ? lt + 1 : limit);
      if (tree.WantsText()) tree.Text(IsBlank(i, lt));
      if (!found) return;
      i = Markup(lt);
    }
  }

  bool IsBlank(size_t from, size_t to) const {
    for (size_t i = from; i < to; ++i)
      if (!IsHtmlSpace(in[i])) return false;
    return true;
  }

  void Set(size_t i, char c) {
    if (!out) {
      changed = changed || in[i] != c;
      return;
    }
    if (!changed) {
      if (in[i] == c) return;
      out->assign(in.data(), in.size());
      changed = true;
    }
    (*out)[i] = c;
  }
  void NoMarkupIn(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      if (in[i] == '<') Set(i, kNoMarkup);
  }
  // Quotes in a stretch that the tokenizer reads to its first ">".
  void NoQuotesIn(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      if (in[i] == '"' || in[i] == '\'') Set(i, kNoQuote);
  }
  // The rest of the text lies inside a tag or comment the end of the text cut off:
  // nothing of it is a token.
  size_t Dropped(size_t from) {
    NoMarkupIn(from, limit);
    return limit;
  }
  size_t ToGreaterThan(size_t from) const {
    const void* gt = std::memchr(in.data() + from, '>', limit - from);
    return gt ? static_cast<const char*>(gt) - in.data() + 1 : kNone;
  }

  // At a "<" read as data: returns where reading goes on.
  size_t Markup(size_t lt) {
    const char next = At(lt + 1);
    if (IsAsciiAlpha(next)) return Tag(lt, false);
    if (next == '/') {
      const char after = At(lt + 2);
      if (IsAsciiAlpha(after)) return Tag(lt, true);
      // "</>" is nothing at all, and "</" at the end is text; the parser would take
      // both for comments.
      if (after == '>' || !Has(lt + 2)) {
        Set(lt, kNoMarkup);
        return after == '>' ? lt + 3 : limit;
      }
      return BogusComment(lt, lt + 2);
    }
    if (next == '!') {
      if (At(lt + 2) == '-' && At(lt + 3) == '-') return Comment(lt);
      if (tree.InForeign() && in.substr(lt + 2, std::min<size_t>(7, limit - lt - 2)) == "[CDATA[")
        return CdataSection(lt);
      return BogusComment(lt, lt + 2);
    }
    if (next == '?') return BogusComment(lt, lt + 2);
    // Anything else leaves the "<" as text; the parser would take "<%" for a comment.
    if (next == '%') Set(lt, kNoMarkup);
    return lt + 1;
  }

  // Inside svg or math, "<![CDATA[" holds text up to "]]>"; to the parser it is an
  // "<!" tag read to its first ">".
  size_t CdataSection(size_t lt) {
    const size_t body = lt + 9;
    const size_t close = in.substr(0, limit).find("]]>", body);
    if (close == kNone) return Dropped(lt);
    const size_t end = close + 3;
    for (size_t j = body; j + 1 < end; ++j)
      if (in[j] == '>' || in[j] == '<' || in[j] == '"' || in[j] == '\'') Set(j, kNoMarkup);
    return end;
  }

  size_t BogusComment(size_t lt, size_t from) {
    const size_t end = ToGreaterThan(from);
    if (end == kNone) return Dropped(lt);
    NoQuotesIn(from, end);
    return end;
  }

  // "<!--" at lt.
  size_t Comment(size_t lt) {
    const size_t body = lt + 4;
    // "<!-->" and "<!--->" are whole comments; to the parser they are "<!" tags.
    if (At(body) == '>' || (At(body) == '-' && At(body + 1) == '>')) {
      Set(lt + 3, kNoDash);
      return At(body) == '>' ? body + 1 : body + 2;
    }
    size_t close = kNone;  // where the closing "--" stands
    size_t end = kNone;
    for (size_t j = body; j + 2 < limit; ++j) {
      if (in[j] != '-' || in[j + 1] != '-') continue;
      if (in[j + 2] == '>') {
        close = j;
        end = j + 3;
        break;
      }
      if (in[j + 2] == '!' && At(j + 3) == '>') {
        close = j;
        end = j + 4;
        Set(j + 2, '-');  // the parser closes on "--->"
        break;
      }
    }
    if (end == kNone) return Dropped(lt);
    // The parser closes a comment on "--", blanks and ">": no other "--" may remain.
    for (size_t j = body; j < close; ++j)
      if (in[j] == '-') Set(j, kNoDash);
    return end;
  }

  // A start or end tag whose "<" is at lt. Returns where it ends (past its ">").
  size_t Tag(size_t lt, bool isEnd) {
    const TTagToken tag = ReadTag(in.substr(0, limit), lt, isEnd);
    if (tag.end == kNone) return Dropped(lt);

    for (size_t q : tag.strayQuotes) Set(q, kNoQuote);
    // The parser's name is the run of letters and digits: the page's name keeps its
    // length, and the node gets the page's bytes back.
    for (size_t n = tag.nameStart; n < tag.nameEnd; ++n)
      if (!IsAsciiAlnum(in[n])) Set(n, kNameByte);
    const std::string lower = Lowered(in.substr(tag.nameStart, tag.nameEnd - tag.nameStart));
    if (isEnd) {
      // An end tag that ends raw text must read to the parser as "</name>" with blanks.
      if (closesRawText)
        for (size_t n = tag.nameEnd; n + 1 < tag.end; ++n) Set(n, kNoMarkup);
      else if (tree.InForeign() && IsParserLiteral(lower))
        Set(tag.nameStart, kNameByte);  // as its start tag was, so that the two still match
      closesRawText = false;
      tree.EndTag(lower);
      NoLongerOpenSvgScripts(tree.EndTagRanSvgScript());
      return tag.end;
    }
    std::vector<std::pair<std::string, std::string>> decoded;  // asked-for attributes
    auto attribute = [&](std::string_view name) -> const std::string* {
      for (const auto& [n, v] : decoded)
        if (n == name) return &v;
      for (const auto& a : tag.attributes) {
        if (!EqualsFolded(in.substr(a.nameStart, a.nameEnd - a.nameStart), name)) continue;
        const std::string_view value =
            a.valueStart == kNone ? std::string_view() : in.substr(a.valueStart, a.valueEnd - a.valueStart);
        decoded.emplace_back(std::string(name), DecodeCharacterReferences(value, true));
        return &decoded.back().second;
      }
      return nullptr;
    };
    const TTreeState::TStart start = tree.StartTag(lower, tag.selfClosing, attribute);
    NoLongerOpenSvgScripts(false);
    if (start.marked && marks) {
      if (tree.OpenSvgScripts() > svgScriptMarks.size()) svgScriptMarks.push_back(marks->size());
      marks->push_back({lt, start.mark});
    }
    content = start.content;
    if (content != TContent::Data) {
      rawName = lower;
      rawTagAt = lt;
      rawNameAt = tag.nameStart;
    } else if (IsParserLiteral(lower)) {
      // The parser reads the content of these as text of its own accord; where the
      // content is markup (inside svg or math, after a frameset), it must not.
      Set(tag.nameStart, kNameByte);
    }
    return tag.end;
  }

  // The svg scripts the last tag took off: the one its own end tag closed (ran) runs,
  // the others never do.
  void NoLongerOpenSvgScripts(bool ran) {
    const size_t open = tree.OpenSvgScripts();
    if (svgScriptMarks.size() <= open) return;
    for (size_t k = open + (ran ? 1 : 0); k < svgScriptMarks.size(); ++k)
      if (marks) (*marks)[svgScriptMarks[k]].kind = TTagMark::kInertScript;
    svgScriptMarks.resize(open);
  }

  static bool IsParserLiteral(std::string_view lower) {
    return IsOneOf(lower, {"script", "style", "xmp", "plaintext", "textarea"});
  }

  // Where the raw text or RCDATA from i ends: at "</" and the name of the element that
  // opened it, followed by a blank, "/" or ">"; or the end of the text.
  size_t RawEnd(size_t i) {
    for (;;) {
      const void* lt = std::memchr(in.data() + i, '<', limit - i);
      if (!lt) return limit;
      const size_t at = static_cast<const char*>(lt) - in.data();
      if (IsAppropriateEndTag(at)) {
        closesRawText = true;
        return at;
      }
      i = at + 1;
    }
  }

  bool IsAppropriateEndTag(size_t at) const {
    if (At(at + 1) != '/') return false;
    const size_t n = rawName.size();
    if (at + 2 + n > limit || !EqualsFolded(in.substr(at + 2, n), rawName)) return false;
    const char after = At(at + 2 + n);
    return IsHtmlSpace(after) || after == '/' || after == '>';
  }

  // "script" at i, in any case, followed by a blank, "/" or ">".
  bool ScriptWordAt(size_t i) const {
    if (i + 6 > limit || !EqualsFolded(in.substr(i, 6), "script")) return false;
    const char after = At(i + 6);
    return IsHtmlSpace(after) || after == '/' || after == '>';
  }

  // Where a script's content from i ends, by the script data states: "<!--" escapes it,
  // "<script" inside the escape escapes it twice, where "</script" no longer ends it.
  size_t ScriptEnd(size_t i) {
    enum { Plain, Escaped, DoubleEscaped };
    int state = Plain;
    int dashes = 0;  // hyphens in a row just read, in the escaped states
    for (; i < limit; ++i) {
      const char c = in[i];
      if (state == Plain) {
        if (c != '<') continue;
        if (IsAppropriateEndTag(i)) {
          closesRawText = true;
          return i;
        }
        if (At(i + 1) == '!' && At(i + 2) == '-' && At(i + 3) == '-') {
          state = Escaped;
          dashes = 2;
          i += 3;
        }
        continue;
      }
      if (c == '-') {
        ++dashes;
        continue;
      }
      const bool afterTwoDashes = dashes >= 2;
      dashes = 0;
      if (c == '>' && afterTwoDashes) {
        state = Plain;
        continue;
      }
      if (c != '<') continue;
      if (state == Escaped) {
        if (IsAppropriateEndTag(i)) {
          closesRawText = true;
          return i;
        }
        if (ScriptWordAt(i + 1)) {
          state = DoubleEscaped;
          i += 6;
        }
      } else if (At(i + 1) == '/' && ScriptWordAt(i + 2)) {
        state = Escaped;
        i += 7;
      }
    }
    return limit;
  }

  std::string_view in;
  size_t limit = 0;  // the end of the part being read
  std::string* out;
  std::vector<TTagMark>* marks;
  std::vector<std::pair<size_t, size_t>>* dataSpans;
  bool changed = false;
  TTreeState tree;
  std::vector<size_t> svgScriptMarks;  // of the svg scripts open, in marks
  TContent content = TContent::Data;
  std::string rawName;         // the element whose end ends the raw text
  size_t rawTagAt = 0;         // its start tag's "<"
  size_t rawNameAt = 0;        // and name
  bool closesRawText = false;  // the next end tag is the one that ends it
};

}  // namespace

bool ReadAsBrowser(std::string_view html, std::string* parsed, std::vector<TTagMark>* marks) {
  TReader reader(html, parsed, marks, nullptr);
  reader.Read();
  return reader.Changed();
}

bool WithoutWrittenTextStarts(std::string* text) {
  bool found = false;
  for (size_t at = 0; (at = text->find(kWrittenTextStart, at)) != std::string::npos; at += 3) {
    text->replace(at, kWrittenTextStart.size(), "\xEF\xBF\xBD");
    found = true;
  }
  return found;
}

TMarkupPlaces::TMarkupPlaces(std::string_view page) : page(page) {
  TReader reader(page, nullptr, nullptr, &spans);
  reader.Read();
}

bool TMarkupPlaces::IsMarkupAt(size_t offset) const {
  auto it = std::upper_bound(spans.begin(), spans.end(), std::make_pair(offset, kNone));
  if (it == spans.begin()) return false;
  --it;
  return offset >= it->first && offset < it->second;
}

size_t TMarkupPlaces::CountCopies(std::string_view text, size_t limit) const {
  if (text.empty()) return 0;
  // Each search costs the text's length at least: a copy that is no markup sends the
  // next search to the next place that is, and past the budget the copies not yet
  // found count as missing (what the scripts wrote is then taken as new; the bounds on
  // passes and text still hold).
  constexpr size_t kSearchBudget = size_t(256) << 20;
  size_t spent = 0;
  size_t copies = 0;
  size_t from = 0;
  while (copies < limit && spent <= kSearchBudget) {
    const void* found = memmem(page.data() + from, page.size() - from, text.data(), text.size());
    if (!found) break;
    const size_t at = static_cast<const char*>(found) - page.data();
    spent += text.size() + (at - from);
    auto it = std::upper_bound(spans.begin(), spans.end(), std::make_pair(at, kNone));
    if (it != spans.begin() && at < std::prev(it)->second) {
      ++copies;
      from = at + 1;
    } else if (it != spans.end()) {
      from = it->first;  // the next place read as markup
    } else {
      break;
    }
  }
  return copies;
}

std::map<std::string, std::string> ReadTagAttributes(std::string_view tag) {
  std::map<std::string, std::string> attributes;
  if (tag.size() < 2 || tag[0] != '<') return attributes;
  const TTagToken token = ReadTag(tag, 0, tag[1] == '/');
  if (token.end == kNone) return attributes;  // no tag: the text ends inside it
  for (const auto& a : token.attributes) {
    std::string name = WithoutNul(Lowered(tag.substr(a.nameStart, a.nameEnd - a.nameStart)));
    if (attributes.count(name)) continue;
    const std::string_view value =
        a.valueStart == kNone ? std::string_view() : tag.substr(a.valueStart, a.valueEnd - a.valueStart);
    attributes.emplace(std::move(name), WithoutNul(DecodeCharacterReferences(value, true)));
  }
  return attributes;
}

std::string DecodeCharacterReferences(std::string_view text, bool inAttribute) {
  if (text.find('&') == kNone) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '&')
      i = DecodeReference(text, i, inAttribute, &out);
    else
      out += text[i++];
  }
  return out;
}

std::string ForeignScriptText(std::string_view content) {
  std::string out;
  for (size_t i = 0; i < content.size();) {
    const char c = content[i];
    if (c == '&') {
      i = DecodeReference(content, i, false, &out);
      continue;
    }
    if (c != '<') {
      out += c;
      ++i;
      continue;
    }
    if (content.substr(i, 9) == "<![CDATA[") {
      const size_t close = content.find("]]>", i + 9);
      out.append(content.substr(i + 9, (close == kNone ? content.size() : close) - i - 9));
      i = close == kNone ? content.size() : close + 3;
    } else if (content.substr(i, 4) == "<!--") {
      const size_t close = content.find("-->", i + 4);
      i = close == kNone ? content.size() : close + 3;
    } else if (i + 1 < content.size() &&
               (IsAsciiAlpha(content[i + 1]) ||
                (content[i + 1] == '/' && i + 2 < content.size() && IsAsciiAlpha(content[i + 2])))) {
      const TTagToken tag = ReadTag(content, i, content[i + 1] == '/');
      i = tag.end == kNone ? content.size() : tag.end;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::string CleanAttributeUrl(std::string_view url) {
  auto trimmed = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!url.empty() && trimmed(url.front())) url.remove_prefix(1);
  while (!url.empty() && trimmed(url.back())) url.remove_suffix(1);
  std::string out;
  out.reserve(url.size());
  for (char c : url)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}
