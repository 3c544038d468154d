// Output of molvar_bsl_cli. See cliconsole.h.

#include "cliconsole.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr auto RedrawEvery = std::chrono::milliseconds(100);
constexpr size_t DefaultWidth = 80;
const char ClearLine[] = "\r\033[K";

size_t TerminalWidth()
{
    winsize W{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &W) == 0 && W.ws_col > 0)
        return W.ws_col;
    return DefaultWidth;
}

// Whether Line looks like a frame's dump line: four or more hexadecimal
// digits, then ": ".
bool IsDumpLine(const std::string &Line)
{
    size_t i = 0;
    while (i < Line.size() && std::isxdigit(static_cast<unsigned char>(Line[i])))
        ++i;
    return i >= 4 && Line.compare(i, 2, ": ") == 0;
}

}  // namespace

TCliConsole::TCliConsole(std::vector<std::string> Prefixes, std::vector<std::string> Labels, bool ProgressLine)
    : FPrefixes(std::move(Prefixes)), FLabels(std::move(Labels)), FProgressLine(ProgressLine), FCounts(FLabels.size()),
      FOutOnTerminal(::isatty(STDOUT_FILENO) == 1)
{
}

TCliConsole::~TCliConsole()
{
    EndProgress();
}

bool TCliConsole::ErrIsTerminal()
{
    const char *Term = std::getenv("TERM");
    return ::isatty(STDERR_FILENO) == 1 && !(Term && std::strcmp(Term, "dumb") == 0);
}

void TCliConsole::WriteLocked(int Fd, const std::string &Text)
{
    // One write per line (a whole line reaches a pipe at once); a short write
    // goes on where it stopped.
    size_t Done = 0;
    while (Done < Text.size()) {
        const ssize_t n = ::write(Fd, Text.data() + Done, Text.size() - Done);
        if (n > 0)
            Done += size_t(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return;   // a closed pipe: nothing more can be shown
    }
}

void TCliConsole::ClearLocked()
{
    if (FShown) {
        WriteLocked(STDERR_FILENO, ClearLine);
        FShown = false;
    }
}

void TCliConsole::DrawLocked()
{
    if (!FProgressLine)
        return;
    std::string Line;
    for (size_t i = 0; i < FCounts.size(); ++i) {
        const TCount &C = FCounts[i];
        if (!Line.empty())
            Line += "   ";
        if (FCounts.size() > 1)
            Line += FLabels[i] + " ";
        const unsigned Percent = C.Total ? unsigned(C.Done * 100 / C.Total) : 0;
        Line += std::to_string(C.Done) + "/" + std::to_string(C.Total) + " " + std::to_string(Percent) + "%";
    }
    if (FCounts.size() == 1)
        Line += " bytes";
    const size_t Width = TerminalWidth();
    if (Line.size() >= Width)
        Line.resize(Width - 1);   // a wrapped line could not be redrawn in place
    WriteLocked(STDERR_FILENO, std::string(ClearLine) + Line);
    FShown = true;
    FLastDraw = std::chrono::steady_clock::now();
}

void TCliConsole::Log(size_t Board, const std::string &Line)
{
    Out((Board < FPrefixes.size() ? FPrefixes[Board] : std::string()) + Line);
}

void TCliConsole::Out(const std::string &Line)
{
    std::lock_guard<std::mutex> Lock(FMutex);
    // Standard output on another file leaves the progress line alone.
    const bool Redraw = FShown && FOutOnTerminal;
    if (Redraw)
        ClearLocked();
    WriteLocked(STDOUT_FILENO, Line + "\n");
    if (Redraw)
        DrawLocked();
}

void TCliConsole::Err(const std::string &Line)
{
    std::lock_guard<std::mutex> Lock(FMutex);
    const bool Redraw = FShown;
    ClearLocked();
    WriteLocked(STDERR_FILENO, Line + "\n");
    if (Redraw)
        DrawLocked();
}

void TCliConsole::Progress(size_t Board, uint64_t Done, uint64_t Total)
{
    std::lock_guard<std::mutex> Lock(FMutex);
    if (!FProgressLine || Board >= FCounts.size())
        return;
    FCounts[Board] = {std::min(Done, Total), Total};
    const bool Finished = Total > 0 && Done >= Total;
    if (Finished || !FShown || std::chrono::steady_clock::now() - FLastDraw >= RedrawEvery)
        DrawLocked();
}

void TCliConsole::EndProgress()
{
    std::lock_guard<std::mutex> Lock(FMutex);
    ClearLocked();
    FProgressLine = false;
}

// ---------------------------------------------------------------------------

TCliHost::TCliHost(TCliConsole &Console, size_t Board, std::string Device, bool Traffic, bool PrefixMessages)
    : FConsole(Console), FBoard(Board), FDevice(std::move(Device)), FTraffic(Traffic), FPrefixMessages(PrefixMessages)
{
}

void TCliHost::Log(const std::string &Line)
{
    if (IsDumpLine(Line))
        FLastDump = Line;
    FConsole.Log(FBoard, Line);
}

void TCliHost::Progress(uint64_t Done, uint64_t Total)
{
    FLastDone = Done;
    if (FPhase)
        FConsole.Progress(FBoard, Done >= FPhaseBase ? Done - FPhaseBase : 0, FPhaseTotal);
    else
        FConsole.Progress(FBoard, Done, Total);
}

void TCliHost::StartPhase(uint64_t Total)
{
    FPhase = true;
    FPhaseBase = FLastDone;
    FPhaseTotal = Total;
    FConsole.Progress(FBoard, 0, Total);
}

void TCliHost::MessageBox(const std::string &Text, const std::string &Caption)
{
    FConsole.Err((FPrefixMessages ? FDevice + ": " : std::string()) + Caption + " " + Text);
}

void TCliHost::ErrorDialog(const std::string &Text)
{
    FConsole.Err((FPrefixMessages ? FDevice + ": " : std::string()) + Text);
}

std::string TCliHost::LastDumpLine() const
{
    return FLastDump;
}
