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

// How long Stop waits on the window thread for the run's worker to return. A page can
// keep the worker inside one engine call that nothing interrupts (a BigInt read from a
// decimal string of 300,000 digits takes seconds); past this wait the window shows the
// run as stopping, with Start disabled, until the worker's "finished" notice arrives.
inline constexpr std::chrono::milliseconds kStopGrace{1000};

// What the details pane lays out at most: a text goes in up to this many characters, and
// a line longer than kMemoLineChars is shown folded onto several, each fold marked
// (details_memo.h). Laying out a packed script of megabytes on one line would hold the
// window for seconds.
inline constexpr int kMemoMaxChars = 1 << 18;
inline constexpr int kMemoLineChars = 8192;
