// Internal consistency checks of the URL code. Unlike assert() they stay active in
// release builds: a failed check means the code's own arithmetic is wrong, and going on
// would write past a buffer.
#pragma once

[[noreturn]] void url_check_failed(const char* expr, const char* file, int line);

#define URL_CHECK(expr) \
  ((expr) ? static_cast<void>(0) : url_check_failed(#expr, __FILE__, __LINE__))
