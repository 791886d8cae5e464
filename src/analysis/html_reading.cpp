#include "html_reading.h"

#include <cstring>
#include <vector>

namespace {

// What htmlcxx must not read as markup becomes a byte it passes over: a blank where a
// "<" or a stray character stood, a letter inside a name, an "x" for a hyphen of a
// comment's text, "_" for a quote that quotes nothing.
constexpr char kNoMarkup = ' ';
constexpr char kNameByte = 'a';
constexpr char kNoDash = 'x';
constexpr char kNoQuote = '_';

bool IsHtmlSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiAlnum(char c) { return IsAsciiAlpha(c) || (c >= '0' && c <= '9'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool EqualsFolded(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (Lower(text[i]) != lower[i]) return false;
  return true;
}

// How the tokenizer reads what follows a start tag.
enum class TContent { Data, RawText, RcData, ScriptData, PlainText };

TContent ContentAfter(std::string_view name) {
  if (EqualsFolded(name, "script")) return TContent::ScriptData;
  if (EqualsFolded(name, "title") || EqualsFolded(name, "textarea")) return TContent::RcData;
  if (EqualsFolded(name, "plaintext")) return TContent::PlainText;
  for (std::string_view raw : {"style", "xmp", "iframe", "noembed", "noframes", "noscript"})
    if (EqualsFolded(name, raw)) return TContent::RawText;
  return TContent::Data;
}

class TReader {
 public:
  TReader(std::string_view html, std::string* out) : in(html), out(*out) {}

  void Read() {
    size_t i = 0;
    while (i < in.size()) {
      if (content == TContent::PlainText) {
        NoMarkupIn(i, in.size());
        return;
      }
      if (content != TContent::Data) {
        const size_t end = content == TContent::ScriptData ? ScriptEnd(i) : RawEnd(i);
        NoMarkupIn(i, end);
        content = TContent::Data;
        i = end;
        if (i < in.size()) i = Tag(i, true);
        continue;
      }
      const void* lt = std::memchr(in.data() + i, '<', in.size() - i);
      if (!lt) return;
      i = Markup(static_cast<const char*>(lt) - in.data());
    }
  }

  bool Changed() const { return changed; }

 private:
  char At(size_t i) const { return i < in.size() ? in[i] : '\0'; }
  bool Has(size_t i) const { return i < in.size(); }

  void Set(size_t i, char c) {
    if (!changed) {
      if (in[i] == c) return;
      out.assign(in.data(), in.size());
      changed = true;
    }
    out[i] = c;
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
  // The rest of the text lies inside a tag the end of the text cut off: nothing of it
  // is a token.
  size_t Dropped(size_t from) {
    NoMarkupIn(from, in.size());
    return in.size();
  }
  size_t ToGreaterThan(size_t from) const {
    const void* gt = std::memchr(in.data() + from, '>', in.size() - from);
    return gt ? static_cast<const char*>(gt) - in.data() + 1 : in.size();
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
        return after == '>' ? lt + 3 : in.size();
      }
      return BogusComment(lt, lt + 2);
    }
    if (next == '!') {
      if (At(lt + 2) == '-' && At(lt + 3) == '-') return Comment(lt);
      if (InForeign() && in.substr(lt + 2, 7) == "[CDATA[") return CdataSection(lt);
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
    const size_t close = in.find("]]>", body);
    const size_t end = close == std::string_view::npos ? in.size() : close + 3;
    for (size_t j = body; j + 1 < end; ++j)
      if (in[j] == '>' || in[j] == '<' || in[j] == '"' || in[j] == '\'') Set(j, kNoMarkup);
    return end;
  }

  size_t BogusComment(size_t lt, size_t from) {
    const size_t end = ToGreaterThan(from);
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
    size_t close = in.size();  // where the closing "--" stands
    size_t end = in.size();
    for (size_t j = body; j + 2 < in.size(); ++j) {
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
    // The parser closes a comment on "--", blanks and ">": no other "--" may remain.
    for (size_t j = body; j < close; ++j)
      if (in[j] == '-') Set(j, kNoDash);
    return end;
  }

  // A start or end tag whose "<" is at lt. Returns where it ends (past its ">").
  size_t Tag(size_t lt, bool isEnd) {
    const size_t nameStart = lt + (isEnd ? 2 : 1);
    size_t i = nameStart;
    while (Has(i) && !IsHtmlSpace(in[i]) && in[i] != '/' && in[i] != '>') ++i;
    const size_t nameEnd = i;
    enum { BeforeName, Name, AfterName, BeforeValue, Quoted, Unquoted, AfterQuoted, SelfClosing };
    int state = BeforeName;
    char quote = 0;
    bool selfClosing = false;
    std::vector<size_t> strayQuotes;
    size_t end = std::string_view::npos;
    for (; Has(i) && end == std::string_view::npos; ++i) {
      const char c = in[i];
      switch (state) {
        case BeforeName:
          if (IsHtmlSpace(c)) break;
          if (c == '/') state = SelfClosing;
          else if (c == '>') end = i + 1;
          else {
            if (c == '"' || c == '\'') strayQuotes.push_back(i);
            state = Name;
          }
          break;
        case Name:
          if (IsHtmlSpace(c)) state = AfterName;
          else if (c == '/') state = SelfClosing;
          else if (c == '>') end = i + 1;
          else if (c == '=') state = BeforeValue;
          else if (c == '"' || c == '\'') strayQuotes.push_back(i);
          break;
        case AfterName:
          if (IsHtmlSpace(c)) break;
          if (c == '/') state = SelfClosing;
          else if (c == '=') state = BeforeValue;
          else if (c == '>') end = i + 1;
          else {
            if (c == '"' || c == '\'') strayQuotes.push_back(i);
            state = Name;
          }
          break;
        case BeforeValue:
          if (IsHtmlSpace(c)) break;
          if (c == '"' || c == '\'') {
            quote = c;
            state = Quoted;
          } else if (c == '>') {
            end = i + 1;
          } else {
            state = Unquoted;
          }
          break;
        case Quoted:
          if (c == quote) state = AfterQuoted;
          break;
        case Unquoted:
          if (IsHtmlSpace(c)) state = BeforeName;
          else if (c == '>') end = i + 1;
          else if (c == '"' || c == '\'') strayQuotes.push_back(i);
          break;
        case AfterQuoted:
          if (IsHtmlSpace(c)) state = BeforeName;
          else if (c == '/') state = SelfClosing;
          else if (c == '>') end = i + 1;
          else {
            state = BeforeName;
            --i;
          }
          break;
        case SelfClosing:
          if (c == '>') {
            end = i + 1;
            selfClosing = true;
          } else {
            state = BeforeName;
            --i;
          }
          break;
      }
    }
    if (end == std::string_view::npos) return Dropped(lt);

    for (size_t q : strayQuotes) Set(q, kNoQuote);
    // The parser's name is the run of letters and digits: the page's name keeps its
    // length, and the node gets the page's bytes back.
    for (size_t n = nameStart; n < nameEnd; ++n)
      if (!IsAsciiAlnum(in[n])) Set(n, kNameByte);
    const std::string_view name = in.substr(nameStart, nameEnd - nameStart);
    if (isEnd) {
      // An end tag that ends raw text must read to the parser as "</name>" with blanks.
      if (closesRawText)
        for (size_t n = nameEnd; n + 1 < end; ++n) Set(n, kNoMarkup);
      else if (InForeign() && IsParserLiteral(name))
        Set(nameStart, kNameByte);  // as its start tag was, so that the two still match
      closesRawText = false;
      EndTag(name);
    } else {
      StartTag(name, selfClosing);
      // The parser reads the content of these as text of its own accord; where the
      // content is markup (inside svg or math), it must not.
      if (content == TContent::Data && IsParserLiteral(name)) Set(nameStart, kNameByte);
    }
    return end;
  }

  static bool IsParserLiteral(std::string_view name) {
    for (std::string_view literal : {"script", "style", "xmp", "plaintext", "textarea"})
      if (EqualsFolded(name, literal)) return true;
    return false;
  }

  // Where the raw text or RCDATA from i ends: at "</" and the name of the element that
  // opened it, followed by a blank, "/" or ">"; or the end of the text.
  size_t RawEnd(size_t i) {
    for (;;) {
      const void* lt = std::memchr(in.data() + i, '<', in.size() - i);
      if (!lt) return in.size();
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
    if (at + 2 + n > in.size() || !EqualsFolded(in.substr(at + 2, n), rawName)) return false;
    const char after = At(at + 2 + n);
    return IsHtmlSpace(after) || after == '/' || after == '>';
  }

  // "script" at i, in any case, followed by a blank, "/" or ">".
  bool ScriptWordAt(size_t i) const {
    if (i + 6 > in.size() || !EqualsFolded(in.substr(i, 6), "script")) return false;
    const char after = At(i + 6);
    return IsHtmlSpace(after) || after == '/' || after == '>';
  }

  // Where a script's content from i ends, by the script data states: "<!--" escapes it,
  // "<script" inside the escape escapes it twice, where "</script" no longer ends it.
  size_t ScriptEnd(size_t i) {
    enum { Plain, Escaped, DoubleEscaped };
    int state = Plain;
    int dashes = 0;  // hyphens in a row just read, in the escaped states
    for (; i < in.size(); ++i) {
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
    return in.size();
  }

  // The tree builder's part in the tokenizer: which start tags switch it to raw text.
  // Inside svg and math elements a tag's content is markup, except within the
  // elements that hold HTML (foreignObject, desc, title; mi, mo, mn, ms, mtext), and a
  // start tag of HTML's own body elements leaves the foreign content.
  struct TForeign {
    bool integration;  // an element holding HTML inside foreign content
    std::string name;
  };

  bool InForeign() const { return !foreign.empty() && !foreign.back().integration; }

  void StartTag(std::string_view name, bool selfClosing) {
    std::string lower(name);
    for (char& c : lower) c = Lower(c);
    const bool svgOrMath = lower == "svg" || lower == "math";
    if (InForeign()) {
      if (LeavesForeignContent(lower)) {
        while (InForeign()) foreign.pop_back();
      } else {
        const bool inSvg = InSvg();
        const bool holdsHtml =
            inSvg ? (lower == "foreignobject" || lower == "desc" || lower == "title")
                  : (lower == "mi" || lower == "mo" || lower == "mn" || lower == "ms" ||
                     lower == "mtext");
        if (!selfClosing && (holdsHtml || svgOrMath) && foreign.size() < kMaxForeign)
          foreign.push_back({holdsHtml, lower});
        return;
      }
    }
    if (svgOrMath) {
      if (!selfClosing && foreign.size() < kMaxForeign) foreign.push_back({false, lower});
      return;
    }
    content = ContentAfter(lower);
    if (content != TContent::Data) rawName = lower;
  }

  void EndTag(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) c = Lower(c);
    for (size_t k = foreign.size(); k-- > 0;) {
      if (foreign[k].name == lower) {
        foreign.resize(k);
        return;
      }
    }
  }

  bool InSvg() const {
    for (size_t k = foreign.size(); k-- > 0;)
      if (!foreign[k].integration) return foreign[k].name == "svg";
    return false;
  }

  static bool LeavesForeignContent(const std::string& name) {
    static const char* const kNames[] = {
        "b",    "big",   "blockquote", "body",   "br",   "center", "code",   "dd",
        "div",  "dl",    "dt",         "em",     "embed", "h1",    "h2",     "h3",
        "h4",   "h5",    "h6",         "head",   "hr",   "i",      "img",    "li",
        "listing", "menu", "meta",     "nobr",   "ol",   "p",      "pre",    "ruby",
        "s",    "small", "span",       "strong", "strike", "sub",  "sup",    "table",
        "tt",   "u",     "ul",         "var",    "font"};
    for (const char* n : kNames)
      if (name == n) return true;
    return false;
  }

  // Deeper nesting than browsers build; it also bounds the search of an end tag.
  static constexpr size_t kMaxForeign = 256;

  std::string_view in;
  std::string& out;
  bool changed = false;
  TContent content = TContent::Data;
  std::string rawName;         // the element whose end ends the raw text
  bool closesRawText = false;  // the next end tag is the one that ends it
  std::vector<TForeign> foreign;
};

}  // namespace

bool ReadAsBrowser(std::string_view html, std::string* parsed) {
  TReader reader(html, parsed);
  reader.Read();
  return reader.Changed();
}
