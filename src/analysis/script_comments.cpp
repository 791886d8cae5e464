#include "script_comments.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace {

// Number of backslashes that stand immediately before position i.
std::size_t BackslashesBefore(const std::string& text, std::size_t i) {
  std::size_t n = 0;
  while (i > n && text[i - n - 1] == '\\') ++n;
  return n;
}

bool At(const std::string& text, std::size_t i, char c) { return i < text.size() && text[i] == c; }

// A byte that can stand inside an identifier, keyword or number: an ASCII letter or
// digit, '_', '$', or a byte of a non-ASCII character (identifiers may hold letters of
// any script).
bool IsWordByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || byte == '_' || byte == '$' || byte >= 0x80;
}

// True when the bytes in [from, to) hold a line terminator of the language: CR, LF,
// U+2028 or U+2029.
bool HoldsLineTerminator(const std::string& text, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (text[i] == '\n' || text[i] == '\r') return true;
    if (text[i] == '\xE2' && i + 2 < to && text[i + 1] == '\x80' &&
        (text[i + 2] == '\xA8' || text[i + 2] == '\xA9'))
      return true;
  }
  return false;
}

// The signs of the language that are more than one character, and the comment
// openers: where the text before a comment ends with the start of one and the text
// after it begins with the rest, removing the comment would make the two one sign
// ("a +/**/+ 2" is not "a ++ 2"). "-->" counts only where it opens a line, the one
// place where it opens a comment.
constexpr std::string_view kLongSigns[] = {
    "<!--", ">>>=", "...", "===", "!==", "**=", "<<=", ">>=", ">>>", "&&=", "||=", "?""?=",
    "=>",   "==",   "!=",  "<=",  ">=",  "+=",  "-=",  "*=",  "/=",  "%=",  "&=",  "|=",
    "^=",   "++",   "--",  "**",  "<<",  ">>",  "&&",  "||",  "?""?", "?.",  "//",  "/*",
};

// True when out[0, end) is empty or ends with a line terminator: CR, LF, U+2028, U+2029.
bool EndsLine(const std::string& out, std::size_t end) {
  if (end == 0) return true;
  const char c = out[end - 1];
  if (c == '\n' || c == '\r') return true;
  return end >= 3 && out.compare(end - 3, 2, "\xE2\x80") == 0 && (c == '\xA8' || c == '\xA9');
}

// True when out ends with `hyphens` hyphens that have only blanks before them on their
// line.
bool HyphensOpenLine(const std::string& out, std::size_t hyphens) {
  if (out.size() < hyphens) return false;
  std::size_t at = out.size();
  for (std::size_t i = 0; i < hyphens; ++i)
    if (out[--at] != '-') return false;
  while (at > 0 && (out[at - 1] == ' ' || out[at - 1] == '\t')) --at;
  return EndsLine(out, at);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when the word (identifier, keyword or number) ending at out[end) starts with a
// digit.
bool NumberEndsAt(const std::string& out, std::size_t end) {
  std::size_t start = end;
  while (start > 0 && IsWordByte(out[start - 1])) --start;
  return start < end && IsDigit(out[start]);
}

// Whether the text before a removed comment (out) and the text after it (text from
// next) would read as another token once joined. Words and numbers are read whole:
// "var/**/x" is not "varx", "1/**/.5" is not "1.5", "1/**/.toString()" is not
// "1.toString()".
bool JoinsAcrossComment(const std::string& out, const std::string& text, std::size_t next) {
  if (out.empty() || next >= text.size()) return false;
  const char left = out.back();
  const char right = text[next];
  if (IsWordByte(left) && IsWordByte(right)) return true;
  if (right == '.' && NumberEndsAt(out, out.size())) return true;
  if (left == '.' && (IsDigit(right) || (IsWordByte(right) && NumberEndsAt(out, out.size() - 1))))
    return true;  // ".5", "1.e5"
  for (const std::string_view sign : kLongSigns) {
    for (std::size_t k = 1; k < sign.size(); ++k) {
      if (out.size() >= k && out.compare(out.size() - k, k, sign.data(), k) == 0 &&
          text.compare(next, sign.size() - k, sign.data() + k, sign.size() - k) == 0)
        return true;
    }
  }
  // "-->" opens a comment at the start of a line ("-" before "->" joins as "--" above).
  return right == '>' && HyphensOpenLine(out, 2);
}

// True when a line terminator of the language starts at i: CR, LF, U+2028 or U+2029.
bool IsLineTerminatorAt(const std::string& text, std::size_t i) {
  const char c = text[i];
  if (c == '\n' || c == '\r') return true;
  return c == '\xE2' && At(text, i + 1, '\x80') &&
         (At(text, i + 2, '\xA8') || At(text, i + 2, '\xA9'));
}

// Where the line that holds `from` ends, as the engine reads lines: at a line feed (a
// carriage return before it goes with the line), a lone carriage return, U+2028 or
// U+2029; npos when the text ends first.
std::size_t LineEnd(const std::string& text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '\r' && !At(text, i + 1, '\n')) return i;
    if (text[i] == '\n' || (text[i] == '\xE2' && IsLineTerminatorAt(text, i))) return i;
  }
  return std::string::npos;
}

// Length of the non-ASCII white space or line terminator that starts at i (no-break
// space, the other space separators, the byte-order mark, U+2028, U+2029); 0 for none.
std::size_t UnicodeSpaceAt(const std::string& text, std::size_t i) {
  const auto byte = [&](std::size_t k) {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
  };
  const unsigned b0 = byte(0), b1 = byte(1), b2 = byte(2);
  if (b0 == 0xC2 && b1 == 0xA0) return 2;
  if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;
  if (b0 == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 ||
                                   b2 == 0xAF))
    return 3;
  if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;
  if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;
  if (b0 == 0xEF && b1 == 0xBB && b2 == 0xBF) return 3;
  return 0;
}

// The words after which an expression starts, so that a slash opens a regular
// expression; after any other word (a name, a number, this, null) a slash divides.
bool WordPrecedesExpression(std::string_view word) {
  static constexpr std::string_view kWords[] = {
      "return", "typeof", "case",  "in",   "of",         "do",    "else",  "new",
      "delete", "void",   "throw", "instanceof", "yield", "await",
  };
  for (const std::string_view w : kWords)
    if (w == word) return true;
  return false;
}

// The words after which a statement starts: "else {" opens a block.
bool WordStartsStatement(std::string_view word) {
  return word == "else" || word == "do" || word == "try" || word == "finally";
}

// True when position i starts a line: the text's start, or just after a line terminator.
bool StartsLine(const std::string& text, std::size_t i) {
  if (i == 0 || text[i - 1] == '\n' || text[i - 1] == '\r') return true;
  return i >= 3 && text.compare(i - 3, 2, "\xE2\x80") == 0 &&
         (text[i - 1] == '\xA8' || text[i - 1] == '\xA9');
}

// Inside a string or template literal, where the engine reads U+2028 and U+2029 as
// characters of the literal, they become the escapes "\u2028" and "\u2029": the
// literal keeps its value once the script is made ASCII (where a separator would end a
// line, and the literal with it). After a backslash the separator continues the line
// and adds nothing to the value, so both go. Returns the bytes taken at i (0 when no
// separator stands there), having written what stands for them to out.
bool SeparatorAt(const std::string& text, std::size_t i) {
  return text[i] == '\xE2' && At(text, i + 1, '\x80') &&
         (At(text, i + 2, '\xA8') || At(text, i + 2, '\xA9'));
}

std::size_t SeparatorInLiteral(const std::string& text, std::size_t i, std::string* out) {
  if (!SeparatorAt(text, i)) return 0;
  if (BackslashesBefore(text, i) % 2 == 1) {
    out->pop_back();
    return 3;
  }
  out->append(text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
  return 3;
}

// The words whose parenthesised part is followed by a statement: "if (a) /x/.test(s)".
bool WordTakesCondition(std::string_view word) {
  return word == "if" || word == "while" || word == "for" || word == "with";
}

// Copies template text from i (just past a backquote or the brace that closed a
// substitution) to `out` and returns the position after what ended it: the closing
// backquote (*opensSubstitution false) or "${" (true). An unclosed template runs to the end.
std::size_t CopyTemplateText(const std::string& text, std::size_t i, std::string* out,
                             bool* opensSubstitution) {
  const std::size_t n = text.size();
  *opensSubstitution = false;
  while (i < n) {
    const char c = text[i];
    if (const std::size_t separator = SeparatorInLiteral(text, i, out)) {
      i += separator;
      continue;
    }
    if (c == '\\' && !(i + 1 < n && SeparatorAt(text, i + 1))) {
      out->append(text, i, 2);  // the escaped byte goes with it, whatever it is
      i += 2;
      continue;
    }
    if (c == '`') {
      *out += c;
      return i + 1;
    }
    if (c == '$' && At(text, i + 1, '{')) {
      out->append("${");
      *opensSubstitution = true;
      return i + 2;
    }
    *out += c;
    ++i;
  }
  return n;
}

// The end of the regular expression literal whose opening slash stands at i: the
// position after its closing slash, or 0 when the line ends first (then the slash was
// no such opener). A slash inside a class ("[/]") or after a backslash does not close it.
std::size_t RegexEnd(const std::string& text, std::size_t i, std::size_t* lineEnd) {
  const std::size_t n = text.size();
  bool inClass = false;
  for (std::size_t j = i + 1; j < n; ++j) {
    if (IsLineTerminatorAt(text, j)) {
      *lineEnd = j;
      return 0;
    }
    const char c = text[j];
    if (c == '\\') {
      if (j + 1 < n && IsLineTerminatorAt(text, j + 1)) {
        *lineEnd = j + 1;
        return 0;
      }
      ++j;
    } else if (c == '[') {
      inClass = true;
    } else if (c == ']') {
      inClass = false;
    } else if (c == '/' && !inClass) {
      return j + 1;
    }
  }
  *lineEnd = n;
  return 0;
}

}  // namespace

std::string StripScriptComments(std::string text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t i = 0;

  // What the token before tells of a slash, as the engine's tokenizer reads it: after an
  // operand it divides, where an expression starts it opens a regular expression.
  bool slashOpensRegex = true;
  // Slashes before this position divide: a pattern opened there found no end on its line,
  // so the slash was a division after all. Each line is searched for an end only once.
  std::size_t slashesDivideUntil = 0;
  // The sign just before, when nothing stood between ("++", "..."); 0 otherwise.
  char signBefore = 0;
  // The token before is a "." that reads a property: "a.return / 2" divides.
  bool afterDot = false;
  // The token before is if, while, for or with: its parenthesis holds a condition.
  bool conditionWord = false;
  // A statement may start here (the text's start, after ";", a block's braces, else, do,
  // try, finally): a "{" opens a block, and a function is declared, not an expression.
  bool statementStart = true;
  // The word function was the token before, or its name or "*" since: its parenthesis
  // holds the parameters of a declaration ('d') or an expression ('e'); 0 otherwise.
  char functionBefore = 0;
  // The kind of the ")" just before ('c' condition, 'd'/'e' parameters of a function
  // declaration or expression, 'p' any other); 0 when the token before is no ")".
  char parenBefore = 0;
  // The token before is "=>": the "{" after it opens an arrow function's body.
  bool arrowBefore = false;
  // The token just before is a number, with nothing between: its "." is its own ("1./2").
  bool numberBefore = false;
  // For each open parenthesis, its kind as parenBefore names it: after a condition a
  // slash opens a pattern ("if (a) /x/.test(s)"). Kept on the heap, so that deep nesting
  // costs memory in proportion to the text only.
  std::vector<char> parentheses;
  // For each open brace, whether it opened a block ('b': after it a statement starts,
  // "function f() {}" then "/x/.test(s)") or ends an expression ('e': an object literal, a
  // function expression's body; after it a slash divides, "x = {} / 2").
  std::vector<char> braces;
  // For each template substitution the scan is in, innermost last: its open braces.
  std::vector<std::size_t> substitutions;

  // Copies template text from i and notes where it ended.
  auto templateText = [&](std::size_t from) {
    bool opensSubstitution = false;
    i = CopyTemplateText(text, from, &out, &opensSubstitution);
    if (opensSubstitution) substitutions.push_back(0);
    slashOpensRegex = opensSubstitution;
  };

  while (i < n) {
    const char c = text[i];
    const char sign = signBefore;
    const bool dot = afterDot;
    const bool condition = conditionWord;
    const bool number = numberBefore;
    const bool statement = statementStart;
    const char function = functionBefore;
    const char paren = parenBefore;
    const bool arrow = arrowBefore;
    numberBefore = false;
    signBefore = 0;
    afterDot = false;
    conditionWord = false;
    statementStart = false;
    functionBefore = 0;
    parenBefore = 0;
    arrowBefore = false;
    // Blanks and comments leave the token before as it was.
    auto keepTokenBefore = [&] {
      afterDot = dot;
      conditionWord = condition;
      statementStart = statement;
      functionBefore = function;
      parenBefore = paren;
      arrowBefore = arrow;
    };

    if (c == '"' || c == '\'') {
      out += c;
      ++i;
      bool open = true;
      while (i < n && open) {
        if (const std::size_t separator = SeparatorInLiteral(text, i, &out)) {
          i += separator;
          continue;
        }
        if (text[i] == c && BackslashesBefore(text, i) % 2 == 0) open = false;
        out += text[i];
        ++i;
      }
      slashOpensRegex = false;
      continue;
    }

    if (c == '`') {
      out += c;
      templateText(i + 1);
      continue;
    }

    if (c == '/' && At(text, i + 1, '/') && At(text, i + 2, '[') && StartsLine(text, i)) {
      // Marker line of a fetched script: kept, but joined with the line after it. The
      // extraction writes it at the start of a line; elsewhere "//[" is a comment.
      const std::size_t lf = text.find('\n', i);
      if (lf == std::string::npos) {
        out.append(text, i, std::string::npos);
        break;
      }
      out.append(text, i, lf - i);
      i = lf + 1;
      keepTokenBefore();
      continue;
    }

    if (c == '/' && At(text, i + 1, '/')) {
      const std::size_t lf = LineEnd(text, i);
      if (lf == std::string::npos) break;
      i = lf;  // the line end itself is kept
      keepTokenBefore();
      continue;
    }

    if (c == '/' && At(text, i + 1, '*')) {
      // The opener's asterisk closes nothing: "/*/" is no whole comment.
      const std::size_t close = text.find("*/", i + 2);
      if (close == std::string::npos) break;
      // To the engine a comment separates what stands around it, and one that spans
      // lines ends a line, which semicolon insertion reads: "return/*\n*/x" returns
      // nothing, "var/**/x" declares x.
      if (HoldsLineTerminator(text, i + 2, close)) {
        out += '\n';
      } else if (JoinsAcrossComment(out, text, close + 2)) {
        out += ' ';
      }
      i = close + 2;
      keepTokenBefore();
      continue;
    }

    if (c == '/') {
      if (slashOpensRegex && i >= slashesDivideUntil) {
        std::size_t lineEnd = 0;
        const std::size_t end = RegexEnd(text, i, &lineEnd);
        if (end != 0) {
          // Quotes, slashes and comment openers inside the pattern are the pattern's.
          out.append(text, i, end - i);
          i = end;
          slashOpensRegex = false;
          continue;
        }
        slashesDivideUntil = lineEnd;
      }
      out += c;
      ++i;
      signBefore = c;
      slashOpensRegex = true;
      continue;
    }

    if (c == '<' && text.compare(i + 1, 3, "!--") == 0) {
      const std::size_t lf = LineEnd(text, i);
      if (lf == std::string::npos) break;
      i = lf;
      keepTokenBefore();
      continue;
    }

    if (c == '-' && text.compare(i, 3, "-->") == 0 && HyphensOpenLine(out, 0)) {
      // At the start of a line the engine reads the rest of the line as a comment; it is
      // kept as it stands, but nothing in it opens a literal.
      const std::size_t lf = LineEnd(text, i);
      const std::size_t end = lf == std::string::npos ? n : lf;
      out.append(text, i, end - i);
      i = end;
      keepTokenBefore();
      continue;
    }

    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      out += c;
      ++i;
      keepTokenBefore();
      continue;
    }
    if (const std::size_t space = UnicodeSpaceAt(text, i)) {
      out.append(text, i, space);
      i += space;
      keepTokenBefore();
      continue;
    }

    if (IsWordByte(c)) {
      std::size_t end = i + 1;
      while (end < n && IsWordByte(text[end]) && UnicodeSpaceAt(text, end) == 0) ++end;
      const std::string_view word(text.data() + i, end - i);
      slashOpensRegex = !dot && WordPrecedesExpression(word);
      conditionWord = !dot && WordTakesCondition(word);
      if (!dot && word == "function") {
        functionBefore = statement ? 'd' : 'e';
      } else if (function && !dot) {
        functionBefore = function;  // the function's name
      } else if (!dot && (word == "async" || word == "let")) {
        statementStart = statement;  // "async function", "let {a} = o"
      } else {
        statementStart = !dot && WordStartsStatement(word);
      }
      numberBefore = IsDigit(c);
      out.append(text, i, end - i);
      i = end;
      continue;
    }

    out += c;
    ++i;
    switch (c) {
      case '(':
        parentheses.push_back(function ? function : condition ? 'c' : 'p');
        slashOpensRegex = true;
        break;
      case ')':
        parenBefore = parentheses.empty() ? 'p' : parentheses.back();
        slashOpensRegex = parenBefore == 'c';
        if (!parentheses.empty()) parentheses.pop_back();
        break;
      case ']':
        slashOpensRegex = false;
        break;
      case ';':
        statementStart = true;
        slashOpensRegex = true;
        break;
      case '{': {
        if (!substitutions.empty()) ++substitutions.back();
        // After a ")" the brace opens a body: a block's, unless it is a function
        // expression's. Where a statement starts it opens a block; anywhere else (after
        // "=", "(", ",", ":", return ...) an object literal, and after "=>" a body that
        // ends an expression.
        bool block = false;
        if (paren)
          block = paren != 'e';
        else
          block = statement && !arrow;
        braces.push_back(block ? 'b' : 'e');
        statementStart = block;
        slashOpensRegex = true;
        break;
      }
      case '}':
        if (!substitutions.empty() && substitutions.back() == 0) {
          substitutions.pop_back();
          templateText(i);
          break;
        }
        if (!substitutions.empty()) --substitutions.back();
        // After a block a statement starts, and a slash opens a pattern; after an object
        // literal or a function expression it divides.
        statementStart = !braces.empty() && braces.back() == 'b';
        slashOpensRegex = statementStart;
        if (!braces.empty()) braces.pop_back();
        break;
      case '+':
      case '-':
        // "a++ / 2": after an increment or decrement a slash divides.
        slashOpensRegex = sign != c;
        signBefore = sign == c ? 0 : c;
        break;
      case '.':
        if (number) {  // a decimal point: the number goes on
          slashOpensRegex = false;
          break;
        }
        afterDot = sign != '.';
        signBefore = c;
        slashOpensRegex = true;
        break;
      case '*':
        if (function) functionBefore = function;  // a generator: "function* g()"
        signBefore = c;
        slashOpensRegex = true;
        break;
      case '>':
        arrowBefore = sign == '=';
        signBefore = c;
        slashOpensRegex = true;
        break;
      default:
        signBefore = c;
        slashOpensRegex = true;
        break;
    }
  }
  return out;
}

bool IsBlankText(const std::string& text) {
  for (const char c : text)
    if (c != '\r' && c != '\n' && c != ' ') return false;
  return true;
}
