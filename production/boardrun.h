#pragma once
// One board's run of an engine operation, as the command line and the
// window's bench both run it on the board's own thread: when it began, how
// long it took, how it ended (the engine's typed outcome), the stretches
// erased, the loader's version and the family that answered. Standard C++,
// no Qt.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "bslengine.h"

struct TBoardRun {
    bool Done = false;                 // the operation ran to its end
    TBslOutcome Outcome;
    std::vector<TBslSegment> Erased;   // what the operation's loader acknowledged erasing
    std::string StartTime;             // when it began (ISO 8601, the wall clock)
    std::string EndTime;               // when it ended (ISO 8601, the wall clock)
    double Seconds = 0;                // how long it ran (the steady clock)
    std::string LoaderVersion;         // read in the run; empty: none
    TBslFamily Family = TBslFamily::Auto;   // the family that answered; Auto: none was told
};

// The wall clock of StartTime; the real one when empty.
using TWallClock = std::function<std::chrono::system_clock::time_point()>;

// Runs Operation (a call of one of Engine's operations) and returns what it
// gave. Should anything in it throw, the run ends as no answer, with what()
// handed to OnException first (which may be empty); the stretches erased are
// then not taken.
TBoardRun RunBoard(TBslEngine &Engine, const std::function<bool()> &Operation, const TWallClock &Wall = {},
                   const std::function<void(const std::string &)> &OnException = {});
