// Fixed values of the desktop program.
#pragma once

#include <chrono>
#include <cstddef>

// The program's home page: the "Homepage" menu item opens it with a closing "/", the
// report headers carry it without one.
inline constexpr char HomePageUrl[] = "http://kestrelia.example.org";

// Size limit of every script runtime the window makes (the details formatter and
// each run's engine).
inline constexpr size_t kEngineMaxBytes = 33554432;  // 32 MiB

// Page texts from this size on are shown in the details pane as fetched, unformatted.
inline constexpr size_t kFormatLimitBytes = 4096;

// Wall time one formatting for the details pane may take on the window thread; one that
// runs out (a hostile text can make the beautifier's output grow without end) leaves
// the text as fetched.
inline constexpr std::chrono::milliseconds kFormatBudget{60};

// What the details pane lays out at most: a text goes in up to this many characters, and
// a line longer than kMemoLineChars is shown on several. Laying out a packed script of
// megabytes on one line would hold the window for seconds.
inline constexpr int kMemoMaxChars = 1 << 18;
inline constexpr int kMemoLineChars = 8192;
