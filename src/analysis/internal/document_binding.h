// What the pipeline tells the emulated browser about a document: its environment
// (URL, title, nesting, parent) and the elements its scripts may look up.
#pragma once

#include <memory>
#include <string>

class TDOMEnv;
class TJSContext;

// The environment of a document for the time its URL is processed.
std::shared_ptr<TDOMEnv> MakeDocumentEnv(const std::string& url, TDOMEnv* parent);
// The document's URL as the environment holds it (percent re-encoded); empty for none.
std::string DocumentUrl(TDOMEnv* env);
void SetDocumentTitle(TDOMEnv* env, const std::string& title);
// Shows the environment to a fresh page context (title, URL, location, referrer).
void ShowDocumentEnv(TJSContext* cx, TDOMEnv* env);
// Registers an element with an id or a name in the context's document. Page code that
// the registration enters (a setter on a prototype, a replaced registry) runs under
// the context's run bounds; false when they ended it, as a failed script run.
bool RegisterDocumentElement(TJSContext* cx, const std::string& id, const std::string& name,
                             const std::string& element);
