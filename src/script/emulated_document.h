// The emulated document of every script context's window, the element objects that
// stand for elements of the analysed page, and each element's style object.
//
// Nothing is rendered: the document reports what page scripts write (write, writeln,
// innerHTML), the URL handed to setAttribute("src") and the name of every call,
// through the context's hooks. The element registry, the array document.elements,
// holds the page's elements that the page extraction registers and the elements that
// scripts create; getElementById and getElementsByName search it.
//
// Every function here runs inside its caller's bracket on the context.
#pragma once

#include <jsapi.h>

// The path from the global object to the element registry. A script that assigns
// another value to document.elements replaces the registry.
constexpr char kElementRegistryPath[] = "window.document.elements";

// Makes document, documentElement (also the global's) and the empty registry on the
// global object; returns the document, or null when the document or one of its
// tables could not be made.
JSObject* InitDocument(JSContext* cx, JS::HandleObject global);

// Makes and registers an element for a page element with the given id, name and
// element text (null stands for the empty text). Registration assigns innerHTML, so
// it logs "elelment.innerHTML" and a non-empty text goes to the written HTML. Null
// when the registry is missing or the element cannot be made.
JSObject* NewElementObject(JSContext* cx, const char* id, const char* name, const char* text);

// Empties the registry (entries and its property "element"); nothing when it is missing.
void ClearElements(JSContext* cx);

// Appends element at the registry's end and returns it (also when the registry is
// missing); null for a null element.
JSObject* RegisterElement(JSContext* cx, JS::HandleObject element);

// Gives an element its style object, the element functions and the document functions.
bool DecorateElement(JSContext* cx, JS::HandleObject element);

// The classes "document", "element" and "style".
const JSClass* DocumentClass();
const JSClass* ElementClass();
const JSClass* StyleClass();
