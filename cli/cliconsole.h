#pragma once
// Output of molvar_bsl_cli, shared by the threads of every board.
//
// Log lines go to standard output, one whole line at a time, each prefixed
// with its board's port when several boards run. Errors and the loader's
// messages go to standard error. When standard error is a terminal (and
// not -q), one progress line (bytes done of the total, per board; with one
// board also the step under way) stays at its bottom and is redrawn in place; it is taken away before any other line is written, so
// lines and the progress line never mix. Off a terminal there is no progress
// line, only plain lines. Text is UTF-8; on Windows a console gets it as
// UTF-16 (WriteConsoleW), pipes and files the UTF-8 bytes.
//
// Every line written is valid UTF-8 with no control character but the tab:
// whatever a line quotes (a file's name, a file's bytes) that is not, goes out
// as \xNN, so a line can neither garble a terminal nor break a reader that
// expects UTF-8.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "bslengine.h"

class TCliConsole
{
public:
    // Prefixes: put before each board's log lines (empty: none). Labels: the
    // boards' names in the progress line. ProgressLine: whether to draw it.
    TCliConsole(std::vector<std::string> Prefixes, std::vector<std::string> Labels, bool ProgressLine);
    ~TCliConsole();

    // Whether standard error is a terminal that can redraw a line.
    static bool ErrIsTerminal();

    void Log(size_t Board, const std::string &Line);   // standard output, prefixed
    void Out(const std::string &Line);                 // standard output
    void Err(const std::string &Line);                 // standard error
    // From now on every line goes to standard error: standard output carries
    // data ('read -o -').
    void LinesToErr();
    // Data to standard output byte for byte (binary on Windows too); false
    // when it could not all be written.
    bool Data(const std::string &Bytes);
    void Progress(size_t Board, uint64_t Done, uint64_t Total);
    // The step a board has under way ("Erasing the flash..."; empty: none),
    // shown in the progress line while it runs when one board runs (its
    // line is logged only once the step ended).
    void Step(size_t Board, const std::string &Heading);
    // -q: boards' log lines (Log) are dropped; Out, Err and the progress
    // line stay.
    void SetQuiet(bool Quiet) { FQuiet = Quiet; }
    // Takes the progress line away for good (before the summary).
    void EndProgress();

private:
    void ClearLocked();
    void DrawLocked();
    void WriteLocked(int Fd, const std::string &Text);

    std::mutex FMutex;
    std::vector<std::string> FPrefixes, FLabels;
    bool FProgressLine;
    bool FShown = false;
    struct TCount {
        uint64_t Done = 0, Total = 0;
    };
    std::vector<TCount> FCounts;
    std::vector<std::string> FSteps;
    std::chrono::steady_clock::time_point FLastDraw;
    std::chrono::steady_clock::time_point FFirstProgress;   // the first bytes done: the time left counts from here
    uint64_t FFirstDone = 0;
    bool FProgressStarted = false;
    bool FQuiet = false;
    bool FOutOnTerminal;
    bool FLinesToErr = false;
};

// Line as it may be written: valid UTF-8 sequences kept, every byte that is
// not part of one, and every control character but the tab (and the line
// feed when KeepLineFeeds), as \xNN; a backslash stays as it is.
std::string PrintableLine(const std::string &Line, bool KeepLineFeeds = false);

// How much a board's log shows: one line per step and the notes
// (Steps), also every frame's dump line (Dumps, -v), also the traffic
// (Traffic, -vv or --traffic).
enum class TCliLevel : unsigned char { Steps, Dumps, Traffic };

// The engine's host for one board: the engine's typed lines worded in the
// command line's language (clilang.h) to the console, a step's heading and
// its result as one line once the step ended; the loader's messages to
// standard error; progress to the progress line.
class TCliHost : public TBslHost
{
public:
    TCliHost(TCliConsole &Console, size_t Board, std::string Device, TCliLevel Level, bool PrefixMessages);

    // An untyped line: shown as it is.
    void Log(const std::string &Line) override;
    void Line(const TBslLine &Typed, const std::string &Text) override;
    void Progress(uint64_t Done, uint64_t Total) override;
    void MessageBox(const std::string &Text, const std::string &Caption) override;
    void ErrorDialog(const std::string &Text) override;
    void Notice(const TBslLine &Typed, const std::string &Text, const std::string &Caption) override;
    void Alert(const TBslLine &Typed, const std::string &Text) override;
    bool Traffic() override { return FLevel >= TCliLevel::Traffic; }

    // The heading of a step that logged no result (the start, a blank check
    // the loader cannot do), shown alone; called once the operation ended.
    void Flush();
    // Whether no loader answered at all in the run (the engine's box for a
    // silent loader came).
    bool Silent() const { return FSilent; }

private:
    TCliConsole &FConsole;
    size_t FBoard;
    std::string FDevice;
    TCliLevel FLevel;
    bool FPrefixMessages;
    bool FPending = false;   // a step's heading came, its line is not logged yet
    bool FOk = false;        // and its "Ok." came
    TBslStep FStep = TBslStep::None;
    unsigned FBaud = 0;
    bool FAborted = false;
    bool FSilent = false;
};
