#pragma once
// Output of molvar_bsl_cli, shared by the threads of every board.
//
// Log lines go to standard output, one whole line at a time, each prefixed
// with its board's port when several boards run. Errors and the loader's
// messages go to standard error. When standard error is a terminal, one
// progress line (bytes done of the total, per board) stays at its bottom and
// is redrawn in place; it is taken away before any other line is written, so
// lines and the progress line never mix. Off a terminal there is no progress
// line, only plain lines. Text is UTF-8; on Windows a console gets it as
// UTF-16 (WriteConsoleW), pipes and files the UTF-8 bytes.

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
    void Out(const std::string &Line);                 // standard output as it is
    void Err(const std::string &Line);                 // standard error as it is
    void Progress(size_t Board, uint64_t Done, uint64_t Total);
    // -q: boards' log lines (Log) are dropped; Out, Err and the progress
    // line stay.
    void SetQuiet(bool Quiet) { FQuiet = Quiet; }
    // --json: Log and Out go to standard error; standard output carries only
    // Document.
    void SetLogToErr(bool ToErr) { FLogToErr = ToErr; }
    // Text written to standard output as it is (the --json document).
    void Document(const std::string &Text);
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
    std::chrono::steady_clock::time_point FLastDraw;
    std::chrono::steady_clock::time_point FFirstProgress;   // the first bytes done: the time left counts from here
    uint64_t FFirstDone = 0;
    bool FProgressStarted = false;
    bool FQuiet = false;
    bool FLogToErr = false;
    bool FOutOnTerminal;
};

// The engine's host for one board: its lines to the console, the loader's
// messages to standard error, progress to the progress line.
class TCliHost : public TBslHost
{
public:
    TCliHost(TCliConsole &Console, size_t Board, std::string Device, bool Traffic, bool PrefixMessages);

    void Log(const std::string &Line) override;
    void Progress(uint64_t Done, uint64_t Total) override;
    void MessageBox(const std::string &Text, const std::string &Caption) override;
    void ErrorDialog(const std::string &Text) override;
    bool Traffic() override { return FTraffic; }

private:
    TCliConsole &FConsole;
    size_t FBoard;
    std::string FDevice;
    bool FTraffic;
    bool FPrefixMessages;
};
