// Error reports: every compilation or run failure of a context becomes a text in its
// TJSContext::lastError, with TJSContext::errorLine and TJSContext::errorCode set.
//
// A report reads, for file name f, line n, message m and a source line s whose
// failing token starts at column c:
//   f:n: m:CRLF  f:n: sCRLF  f:n: ....^CRLF   (c dots, tabs widened to stops of 8)
// followed by "Stack:" CRLF, 42 "=", CRLF, the exception's stack and CRLF when an
// exception object was thrown at run time. Without file name the prefix is "n: ";
// without source line the message ends with CRLF. Warnings carry "warning: " in the
// prefix and leave the error code alone; errors set it to 3, or 5 when out of memory.
#pragma once

#include <js/ErrorReport.h>
#include <jsapi.h>

#include <string>

#include "js_engine.h"

// The parts of an engine report that a report text is made of.
struct TJSErrorInfo {
  const char* filename = nullptr;     // null or empty: no file part
  unsigned lineno = 0;                // 0: none
  const char16_t* linebuf = nullptr;  // the source line, if any
  size_t linebufLength = 0;
  size_t tokenOffset = 0;    // in UTF-16 units within linebuf
  unsigned errorNumber = 0;  // JSMSG_OUT_OF_MEMORY gives code 5
  bool isWarning = false;

  static TJSErrorInfo From(const JSErrorReport& report);
};

// Writes the report into the context that owns the hooks record of cx's realm (none:
// the report is dropped). report may be null (then only the message and CRLF are
// written). exception, when an object, contributes its "stack" property.
void ErrorReporter(JSContext* cx, const char* message, const TJSErrorInfo* report,
                   JS::HandleValue exception = JS::UndefinedHandleValue);

// Appends the stack block of an exception object to text (nothing for a non-object).
void AppendExceptionStack(JSContext* cx, JS::HandleValue exception, std::string& text);

// Turns the pending exception of cx into a report and clears it; false when none was
// pending. withStack false leaves out the stack block (compilation errors).
bool JsReportPendingException(JSContext* cx, bool withStack = true);

// The report of a run ended by Stop, the time budget or lack of memory.
void JsReportRunEnd(JSContext* cx, TJSRunEnd end);

// The line of the script named filename at which the pending exception left it: the
// line of the outermost frame of that script on the stack captured when the exception
// was thrown. What the thrown value itself claims (an Error's lineNumber) does not
// count. -1 when no exception is pending, it carries no stack, or no frame on it is of
// that script. The exception stays pending.
int32_t JsPendingExceptionScriptLine(JSContext* cx, const std::string& filename);
