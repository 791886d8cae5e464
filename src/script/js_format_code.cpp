#include <js/Conversions.h>
#include <js/PropertyAndElement.h>

#include "js_engine.h"
#include "js_value_utils.h"

namespace {

// Line breaks collapse into one CR LF, none at the start; blanks and tabs at the start
// of a line go; a NUL ends the text.
std::string CleanedCopy(const std::string& text) {
  std::string copy;
  bool lineStart = true;
  bool inBreak = false;
  for (char c : text) {
    if (c == '\0') break;
    if (c == '\r' || c == '\n') {
      if (!inBreak && !copy.empty()) copy += "\r\n";
      inBreak = true;
      lineStart = true;
      continue;
    }
    inBreak = false;
    if (lineStart && (c == ' ' || c == '\t')) continue;
    copy += c;
    lineStart = false;
  }
  return copy;
}

}  // namespace

int TJSEngine::FormatCode(std::string& text) {
  if (text.empty()) return -1;
  TJSContext* ctx = defaultContext;
  if (!ctx) return -2;
  TJSBracket bracket(ctx);
  if (!bracket.ok()) return -2;
  JSContext* cx = bracket.cx();

  if (!ctx->Execute("FormatCode", "var FormatCode_Value='';")) return -2;
  std::string cleaned = CleanedCopy(text);
  JS::RootedObject global(cx, ctx->GetGlobalObject());
  JS::RootedValue value(cx, JsStringValue(cx, cleaned.c_str()));
  if (!value.isString() || !JS_SetProperty(cx, global, "FormatCode_Value", value)) {
    JS_ClearPendingException(cx);
    return -3;
  }
  if (!ctx->Execute("beautify.js", "")) return -3;
  if (!ctx->Execute("beautify-html.js", "")) return -4;
  const char* snippet = !cleaned.empty() && cleaned[0] == '<'
                            ? "FormatCode_Value = style_html(FormatCode_Value)"
                            : "FormatCode_Value = js_beautify(FormatCode_Value)";
  if (!ctx->Execute("FormatCode", snippet)) return -5;

  JS::RootedValue result(cx);
  JsResolveValue(cx, "FormatCode_Value", &result);
  JS::RootedString str(cx, JS::ToString(cx, result));
  if (!str) {
    JS_ClearPendingException(cx);
    return -6;
  }
  JS::UniqueChars bytes = JS_EncodeStringToUTF8(cx, str);
  if (!bytes) {
    JS_ClearPendingException(cx);
    return -6;
  }
  std::string formatted;
  for (const char* p = bytes.get(); *p; p++) {
    if (*p == '\n') formatted += '\r';
    formatted += *p;
  }
  text = std::move(formatted);
  return 0;
}
