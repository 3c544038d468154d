#pragma once
// Interruption of molvar_bsl_cli's runs: SIGINT, SIGTERM and SIGHUP on POSIX
// (clisignal_posix.cpp), Ctrl-C and Ctrl-Break on Windows
// (clisignal_win32.cpp). The first interruption aborts every engine, so each
// board stops before its next exchange, and says so on standard error; a
// second one ends the program at once (status 130).

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "bslengine.h"
#include "cliconsole.h"

class TInterruptWatch
{
public:
    // Installs the handler for as long as the watch lives. Console: where the
    // note goes (may be set later, or be null: no note).
    explicit TInterruptWatch(TCliConsole *&Console);
    ~TInterruptWatch();
    TInterruptWatch(const TInterruptWatch &) = delete;
    TInterruptWatch &operator=(const TInterruptWatch &) = delete;

    // An engine to abort on interruption; aborted at once when it came already.
    void Add(TBslEngine &E);
    bool Interrupted() const { return FInterrupted.load(); }
    // The flag itself, for loads that stop when it is set.
    const std::atomic<bool> *Flag() const { return &FInterrupted; }

private:
    struct TPlatform;   // the operating system's part
    // The first interruption aborts every engine: true. A later one: false.
    bool Interrupt();
    // The note on standard error.
    void Note();

    TCliConsole *&FConsole;
    std::mutex FMutex;
    std::vector<TBslEngine *> FEngines;
    std::atomic<bool> FInterrupted{false};
    std::unique_ptr<TPlatform> FPlatform;
};
