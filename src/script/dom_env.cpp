/*
 * TDOMEnv stores a document's URL percent re-encoded, together with its nesting level and the
 * environment above it. TJSContext::SetDocumentEnvironment shows such an environment to the page's
 * scripts through ordinary assignments to document and window.location. Without an environment it
 * empties the element registry and the title instead, and either way it then clears the context's
 * output and error line.
 */
#include "dom_env.h"

#include <js/PropertyAndElement.h>

#include <cstdlib>
#include <cstring>

#include "emulated_document.h"
#include "js_engine.h"
#include "js_value_utils.h"
#include "url_escape.h"
#include "url_parser.h"

TDOMEnv::TDOMEnv(std::string url, TDOMEnv* parent) : parent(parent) {
  SetUrl(std::move(url));
  // Set after SetUrl; a frame under a top-level page (level 1) gets level 2.
  level = parent ? parent->GetLevel() + 1 : 1;
}

TDOMEnv::~TDOMEnv() = default;

void TDOMEnv::SetUrl(std::string text) {
  if (text.empty()) return;
  char* copy = strdup(text.c_str());
  // If the copy cannot be made, the text is stored as given, not re-encoded.
  if (!copy) {
    url = std::move(text);
    return;
  }
  char* encoded = percent_reencode(copy);
  // A null result keeps the copy's text; a result other than the copy is a buffer of its own and
  // is freed, while the copy is always freed.
  url = encoded ? encoded : copy;
  if (encoded && encoded != copy) std::free(encoded);
  std::free(copy);
}

namespace {

// An ordinary assignment, so the emulated objects' setters see it as a script's
// assignment would; skipped when the object is missing.
void Assign(JSContext* cx, JS::HandleObject obj, const char* name, JS::HandleValue v) {
  if (!obj) return;
  if (!JS_SetProperty(cx, obj, name, v)) JS_ClearPendingException(cx);
}

}  // namespace

int TJSContext::SetDocumentEnvironment(TDOMEnv* env) {
  {
    TJSBracket bracket(this);
    if (bracket.ok()) {
      JS::RootedObject document(cx, JsResolveObject(cx, "document"));
      if (!env) {
        ClearElements(cx);
        JS::RootedValue empty(cx, JS_GetEmptyStringValue(cx));
        Assign(cx, document, "title", empty);
      } else {
        std::string url = env->GetUrl();
        JS::RootedValue v(cx, JsStringValue(cx, url.c_str()));
        JS::RootedObject location(cx, JsResolveObject(cx, "window.location"));
        Assign(cx, document, "title", v);
        Assign(cx, location, "href", v);
        Assign(cx, document, "URL", v);
        // The host is assigned only when the URL parses, and the parsed form is freed right after.
        if (ParsedUrl* parsed = parse_typed_url(url.c_str())) {
          JS::RootedValue host(cx, JsStringValue(cx, parsed->host));
          Assign(cx, location, "host", host);
          free_parsed_url(parsed);
        }
        std::string referrer;
        if (TDOMEnv* parent = env->GetParent()) referrer = parent->GetUrl() + "?";
        referrer += kFakeReferrer;
        JS::RootedValue referrerValue(cx, JsStringValue(cx, referrer.c_str()));
        Assign(cx, document, "referrer", referrerValue);
      }
      // The assignments go through whatever the page made of these objects.
      bracket.Finish();
    }
  }
  // Runs even when the bracket could not be opened.
  ClearOutput();
  errorLine = -1;
  return 0;
}
