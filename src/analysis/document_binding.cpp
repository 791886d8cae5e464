/*
 * Thin wrappers between the analysis and the document environment. Each one tolerates a null
 * context or environment by doing nothing, or by giving an empty URL.
 */
#include "document_binding.h"

#include "dom_env.h"
#include "emulated_document.h"
#include "js_engine.h"

std::shared_ptr<TDOMEnv> MakeDocumentEnv(const std::string& url, TDOMEnv* parent) {
  return std::make_shared<TDOMEnv>(url, parent);
}

std::string DocumentUrl(TDOMEnv* env) { return env ? env->GetUrl() : std::string(); }

void SetDocumentTitle(TDOMEnv* env, const std::string& title) {
  if (env) env->SetTitle(title);
}

void ShowDocumentEnv(TJSContext* cx, TDOMEnv* env) {
  if (cx) cx->SetDocumentEnvironment(env);
}

bool RegisterDocumentElement(TJSContext* cx, const std::string& id, const std::string& name,
                             const std::string& element) {
  // With no context, or a bracket that fails to open, the call reports success and registers
  // nothing.
  if (!cx) return true;
  TJSBracket bracket(cx);
  if (!bracket.ok()) return true;
  NewElementObject(bracket.cx(), id.c_str(), name.c_str(), element.c_str());
  return bracket.Finish();
}
