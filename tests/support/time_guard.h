// Guards on how long a step keeps a Stop or the window waiting: they catch freezes of
// seconds and measure nothing (figures belong in bench/). A sanitized build runs
// several times slower, and its guards stretch by as much.
#pragma once

#include <chrono>

#ifdef KESTRELIA_SANITIZED
inline constexpr int kGuardSlowdown = 4;
#else
inline constexpr int kGuardSlowdown = 1;
#endif

// A guard of d in a plain build.
template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> TimeGuard(std::chrono::duration<Rep, Period> d) {
  return d * kGuardSlowdown;
}
