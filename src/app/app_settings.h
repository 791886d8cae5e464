// Fixed values of the desktop program.
#pragma once

#include <cstddef>

// The program's home page: the "Homepage" menu item opens it with a closing "/", the
// report headers carry it without one.
inline constexpr char HomePageUrl[] = "http://kestrelia.example.org";

// Size limit of every script runtime the window makes (the details formatter and
// each run's engine).
inline constexpr size_t kEngineMaxBytes = 33554432;  // 32 MiB

// Page texts from this size on are shown in the details pane as fetched, unformatted.
inline constexpr size_t kFormatLimitBytes = 4096;
