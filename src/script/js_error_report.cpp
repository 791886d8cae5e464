/*
 * Turns engine error reports and pending exceptions into text in the owning context's lastError.
 * Each line starts with a "file:line: " prefix, followed by the source line, a caret row and the
 * exception's stack. JsReportPendingException takes the pending exception, builds a report from it
 * and passes it to ErrorReporter; JsReportRunEnd reports stops, timeouts and out-of-memory the
 * same way. ErrorReporter also records errorLine and, for errors only, errorCode.
 * JsPendingExceptionScriptLine reads the pending exception's saved frames without clearing it.
 */
#include "js_error_report.h"

#include <js/Conversions.h>
#include <js/Exception.h>
#include <js/PropertyAndElement.h>
#include <js/SavedFrameAPI.h>
#include <js/friend/ErrorMessages.h>

#include <cstring>

#include "js_value_utils.h"

namespace {

// Joins a high surrogate with the low one after it into a single code point, e.g. D83D DE00 gives
// 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as F0 9F 98 80.
void AppendUtf8(std::string& out, const char16_t* units, size_t count) {
  for (size_t i = 0; i < count; i++) {
    uint32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      i++;
    } else if (c >= 0xD800 && c < 0xE000) {
      // A high surrogate as the last unit also lands here, since its partner lies past count.
      c = 0xFFFD;  // a lone surrogate
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
}

// One "." per byte before the token, a tab widening to the next stop of 8.
void AppendCaretLine(std::string& out, const std::string& beforeToken) {
  size_t column = 0;
  for (char c : beforeToken) {
    // A tab at column 3 adds five dots, so the caret lines up with a tab stop of 8.
    if (c == '\t') {
      do {
        out += '.';
        column++;
      } while (column % 8 != 0);
    } else {
      out += '.';
      column++;
    }
  }
  out += "^\r\n";
}

}  // namespace

TJSErrorInfo TJSErrorInfo::From(const JSErrorReport& report) {
  TJSErrorInfo info;
  info.filename = report.filename;
  info.lineno = report.lineno;
  info.linebuf = report.linebuf();
  info.linebufLength = report.linebufLength();
  info.tokenOffset = report.tokenOffset();
  info.errorNumber = report.errorNumber;
  info.isWarning = report.isWarning();
  return info;
}

void ErrorReporter(JSContext* cx, const char* message, const TJSErrorInfo* report,
                   JS::HandleValue exception) {
  TJSHooks* hooks = JsGetHooks(cx);
  // With no owning context there is nowhere to record the text, so the report is dropped.
  if (!hooks || !hooks->owner) return;
  TJSContext* ctx = hooks->owner;
  if (!message) message = "";
  std::string& out = ctx->lastError;
  out.clear();
  if (!report) {
    out += message;
    out += "\r\n";
    return;
  }
  bool warning = report->isWarning;
  // A suppressed warning still leaves lastError cleared.
  if (warning && ctx->GetEngine() && !ctx->GetEngine()->GetReportWarnings()) return;

  std::string prefix;
  if (report->filename && *report->filename) {
    prefix += report->filename;
    prefix += ':';
  }
  if (report->lineno != 0) {
    ctx->errorLine = int32_t(report->lineno);
    prefix += std::to_string(report->lineno);
    prefix += ": ";
  }
  if (warning) prefix += "warning: ";

  const char* rest = message;
  // Every line of a multi-line message gets the prefix, so "a\nb" with prefix "f.js:3: " becomes
  // "f.js:3: a\nf.js:3: b".
  while (const char* lf = std::strchr(rest, '\n')) {
    out += prefix;
    out.append(rest, lf + 1 - rest);
    rest = lf + 1;
  }
  out += prefix;
  out += rest;

  if (!report->linebuf) {
    out += "\r\n";
  } else {
    size_t length = report->linebufLength;
    // The clamp keeps the caret's UTF-16 count within the buffer when tokenOffset lies past the
    // line.
    size_t token = std::min(report->tokenOffset, length);
    std::string beforeToken, line;
    AppendUtf8(beforeToken, report->linebuf, token);
    AppendUtf8(line, report->linebuf, length);
    out += ":\r\n";
    out += prefix;
    out += line;
    // Adds a break only when the source line lacks its own.
    if (line.empty() || line.back() != '\n') out += "\r\n";
    out += prefix;
    AppendCaretLine(out, beforeToken);
  }

  AppendExceptionStack(cx, exception, out);

  // Out-of-memory gives code 5 and any other error gives 3; warnings leave the code as it was.
  if (!warning) ctx->errorCode = report->errorNumber == JSMSG_OUT_OF_MEMORY ? 5 : 3;
}

void AppendExceptionStack(JSContext* cx, JS::HandleValue exception, std::string& text) {
  if (!exception.isObject()) return;
  JS::RootedObject obj(cx, &exception.toObject());
  JS::RootedValue stack(cx);
  // Each failure path clears the exception it raised, so appending a stack never leaves one
  // pending.
  if (!JS_GetProperty(cx, obj, "stack", &stack)) {
    JS_ClearPendingException(cx);
    return;
  }
  JS::RootedString str(cx, JS::ToString(cx, stack));
  if (!str) {
    JS_ClearPendingException(cx);
    text += "could not convert exception to string";
    return;
  }
  JS::UniqueChars bytes = JS_EncodeStringToUTF8(cx, str);
  if (!bytes) {
    JS_ClearPendingException(cx);
    text += "could not get string bytes";
    return;
  }
  text += "Stack:\r\n";
  text.append(42, '=');
  text += "\r\n";
  text += bytes.get();
  text += "\r\n";
}

bool JsReportPendingException(JSContext* cx, bool withStack) {
  if (!JS_IsExceptionPending(cx)) return false;
  // Out-of-memory is reported as a run end, without building a report that would need memory.
  if (JS_IsThrowingOutOfMemory(cx)) {
    JS_ClearPendingException(cx);
    JsReportRunEnd(cx, TJSRunEnd::OutOfMemory);
    return true;
  }
  JS::ExceptionStack exn(cx);
  if (!JS::StealPendingExceptionStack(cx, &exn)) {
    JS_ClearPendingException(cx);
    ErrorReporter(cx, "uncaught exception", nullptr);
    return true;
  }
  JS::ErrorReportBuilder builder(cx);
  if (!builder.init(cx, exn, JS::ErrorReportBuilder::WithSideEffects)) {
    JS_ClearPendingException(cx);
    ErrorReporter(cx, "uncaught exception", nullptr);
    return true;
  }
  // Without withStack the value is undefined, and AppendExceptionStack then adds nothing.
  JS::RootedValue exception(cx, withStack ? exn.exception() : JS::UndefinedValue());
  const char* message = builder.toStringResult() ? builder.toStringResult().c_str() : "";
  if (builder.report()) {
    TJSErrorInfo info = TJSErrorInfo::From(*builder.report());
    ErrorReporter(cx, message, &info, exception);
  } else {
    ErrorReporter(cx, message, nullptr, exception);
  }
  // Returns true whenever an exception was pending, and leaves none behind.
  JS_ClearPendingException(cx);
  return true;
}

void JsReportRunEnd(JSContext* cx, TJSRunEnd end) {
  switch (end) {
    case TJSRunEnd::Stopped:
      ErrorReporter(cx, "script stopped", nullptr);
      break;
    case TJSRunEnd::TimedOut:
      ErrorReporter(cx, "script ran out of time", nullptr);
      break;
    case TJSRunEnd::OutOfMemory: {
      TJSErrorInfo report;
      report.errorNumber = JSMSG_OUT_OF_MEMORY;
      ErrorReporter(cx, "out of memory", &report);
      break;
    }
    default:
      break;
  }
}

// Walks from the innermost saved frame outward and keeps overwriting line, so the outermost frame
// from filename wins. Returns -1 when nothing is pending, there is no stack, or no frame matches.
int32_t JsPendingExceptionScriptLine(JSContext* cx, const std::string& filename) {
  JS::ExceptionStack exn(cx);
  if (!JS_IsExceptionPending(cx) || !JS::GetPendingExceptionStack(cx, &exn) || !exn.stack())
    return -1;
  int32_t line = -1;
  JS::RootedObject frame(cx, exn.stack());
  JS::RootedObject parent(cx);
  JS::RootedString source(cx);
  // Self-hosted frames are skipped, both in reading a frame and in stepping to its parent.
  constexpr auto kSkip = JS::SavedFrameSelfHosted::Exclude;
  // The captured stack is bounded by the engine (its innermost frames), so the walk is.
  while (frame) {
    if (JS::GetSavedFrameSource(cx, nullptr, frame, &source, kSkip) == JS::SavedFrameResult::Ok &&
        source) {
      JS::UniqueChars name = JS_EncodeStringToUTF8(cx, source);
      uint32_t frameLine = 0;
      if (name && filename == name.get() &&
          JS::GetSavedFrameLine(cx, nullptr, frame, &frameLine, kSkip) ==
              JS::SavedFrameResult::Ok &&
          frameLine > 0)
        line = int32_t(frameLine);
    }
    if (JS::GetSavedFrameParent(cx, nullptr, frame, &parent, kSkip) != JS::SavedFrameResult::Ok)
      break;
    frame = parent;
  }
  return line;
}
