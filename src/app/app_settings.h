// Fixed values of the desktop program.
#pragma once

#include <chrono>
#include <cstddef>

#include "code_format.h"

// The program's name, as the main window's caption and the about box show it. The
// program is made by the Kestrelia project, whose name the home page, the rules and
// the ownership notice carry.
inline constexpr char ProductTitle[] = "ORVAK Malware Detector";

// The program's home page: the "Homepage" menu item opens it with a closing "/", the
// report headers carry it without one.
inline constexpr char HomePageUrl[] = "http://kestrelia.example.org";

// kEngineMaxBytes and kFormatLimitBytes: code_format.h.

// Wall time one formatting for the details pane may take on the window thread; one that
// runs out (a hostile text can make the beautifier's output grow without end) leaves
// the text as fetched.
inline constexpr std::chrono::milliseconds kFormatBudget{60};

// Stopped runs still inside the analysis that the window keeps at most. A page can hold
// a worker inside one engine call that no interrupt reaches (a BigInt read from a decimal
// string of 300,000 digits, straight-line code over huge strings) for many seconds; Stop
// lets such a run go and the next Start begins at once on a new worker, so each of
// these holds a core and its memory until its call returns. At the bound, Start waits
// for one of them to end.
inline constexpr int kMaxFinishingRuns = 2;

// How long the program waits, once its window has closed, for the workers of the runs
// it ended; a worker still inside an engine call after this is left to the process's
// end.
inline constexpr std::chrono::milliseconds kExitGrace{500};

// What the details pane lays out at most: a text goes in up to this many characters, and
// a line longer than kMemoLineChars is shown folded onto several, each fold marked
// (details_memo.h). Laying out a packed script of megabytes on one line would hold the
// window for seconds.
inline constexpr int kMemoMaxChars = 1 << 18;
inline constexpr int kMemoLineChars = 8192;
