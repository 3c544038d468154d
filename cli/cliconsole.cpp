// Output of molvar_bsl_cli. See cliconsole.h.

#include "cliconsole.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "clilang.h"
#include "hexfmt.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include "utf16.h"
#include "winapi.h"
#undef MessageBox   // windows.h's macro would rename TCliHost::MessageBox
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

constexpr auto RedrawEvery = std::chrono::milliseconds(100);
constexpr size_t DefaultWidth = 80;
const char ClearLine[] = "\r\033[K";

#ifdef _WIN32
constexpr int OutFd = 1, ErrFd = 2;

// A console, not merely a character device: _isatty is true for NUL and for
// a COM port too, GetConsoleMode only for a console.
bool IsConsole(DWORD Std)
{
    DWORD Mode = 0;
    return ::GetConsoleMode(::GetStdHandle(Std), &Mode) != 0;
}

size_t TerminalWidth()
{
    CONSOLE_SCREEN_BUFFER_INFO Info{};
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &Info)) {
        const int W = Info.srWindow.Right - Info.srWindow.Left + 1;
        if (W > 0)
            return size_t(W);
    }
    return DefaultWidth;
}

// One write of the C run-time to a pipe or a file (text mode: "\n" goes out
// as CR LF, as Windows programs write lines).
long WriteFd(int Fd, const char *Data, size_t Size)
{
    return ::_write(Fd, Data, unsigned(std::min<size_t>(Size, 1u << 20)));
}

// Writes Text to Fd's console as UTF-16 with Windows line ends, and true; false
// (nothing written) when Fd leads to a pipe or a file. A console shows UTF-16
// right whatever its code page, while UTF-8 through _write comes out garbled
// on a console switched to code page 65001.
bool WriteConsoleText(int Fd, const std::string &Text)
{
    const HANDLE Console = ::GetStdHandle(Fd == ErrFd ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD Mode = 0;
    if (!Console || Console == INVALID_HANDLE_VALUE || !::GetConsoleMode(Console, &Mode))
        return false;
    std::string Lines;
    Lines.reserve(Text.size() + 8);
    for (const char C : Text) {
        if (C == '\n')
            Lines += '\r';
        Lines += C;
    }
    const std::wstring Wide = Utf16(Lines);
    size_t Done = 0;
    while (Done < Wide.size()) {
        DWORD Wrote = 0;
        const DWORD Chunk = DWORD(std::min<size_t>(Wide.size() - Done, 1u << 14));
        if (!::WriteConsoleW(Console, Wide.data() + Done, Chunk, &Wrote, nullptr) || Wrote == 0)
            break;   // a console that went away: nothing more can be shown
        Done += Wrote;
    }
    return true;
}
#else
constexpr int OutFd = STDOUT_FILENO, ErrFd = STDERR_FILENO;

size_t TerminalWidth()
{
    winsize W{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &W) == 0 && W.ws_col > 0)
        return W.ws_col;
    return DefaultWidth;
}

long WriteFd(int Fd, const char *Data, size_t Size)
{
    return long(::write(Fd, Data, Size));
}
#endif

// The length of the UTF-8 sequence at Text[i], or 0 when none starts there
// (a stray continuation byte, an overlong form, a surrogate, past 10FFFF, cut).
size_t Utf8Sequence(const std::string &Text, size_t i)
{
    const auto Byte = [&](size_t k) { return static_cast<unsigned char>(Text[k]); };
    const unsigned char c = Byte(i);
    size_t n;
    uint32_t Code;
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        Code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        Code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        Code = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > Text.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((Byte(i + k) & 0xC0) != 0x80)
            return 0;
        Code = Code << 6 | (Byte(i + k) & 0x3F);
    }
    const uint32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (Code < Least[n] || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace

std::string PrintableLine(const std::string &Line, bool KeepLineFeeds)
{
    std::string Out;
    Out.reserve(Line.size());
    for (size_t i = 0; i < Line.size();) {
        const unsigned char c = static_cast<unsigned char>(Line[i]);
        const size_t n = Utf8Sequence(Line, i);
        // C0 controls, DEL, and the C1 controls (U+0080..U+009F, which some
        // terminals obey as escape sequences).
        const bool Control = c < 0x20 || c == 0x7F
                             || (n == 2 && c == 0xC2 && static_cast<unsigned char>(Line[i + 1]) < 0xA0);
        if (n == 0 || (Control && c != '\t' && !(KeepLineFeeds && c == '\n'))) {
            for (size_t k = 0; k < std::max<size_t>(n, 1); ++k)
                Out += "\\x" + HexByte(static_cast<unsigned char>(Line[i + k]));
            i += std::max<size_t>(n, 1);
            continue;
        }
        Out.append(Line, i, n);
        i += n;
    }
    return Out;
}

TCliConsole::TCliConsole(std::vector<std::string> Prefixes, std::vector<std::string> Labels, bool ProgressLine)
    : FPrefixes(std::move(Prefixes)), FLabels(std::move(Labels)), FProgressLine(ProgressLine), FCounts(FLabels.size()),
      FSteps(FLabels.size()),
#ifdef _WIN32
      FOutOnTerminal(IsConsole(STD_OUTPUT_HANDLE))
#else
      FOutOnTerminal(::isatty(STDOUT_FILENO) == 1)
#endif
{
}

TCliConsole::~TCliConsole()
{
    EndProgress();
}

bool TCliConsole::ErrIsTerminal()
{
#ifdef _WIN32
    // The progress line is redrawn with "\r" and ESC [K, which a Windows
    // console takes only with virtual-terminal processing on (Windows 10 on);
    // where it cannot be turned on, plain lines.
    const HANDLE Err = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD Mode = 0;
    if (!::GetConsoleMode(Err, &Mode))
        return false;
    return (Mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)
           || ::SetConsoleMode(Err, Mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
    const char *Term = std::getenv("TERM");
    return ::isatty(STDERR_FILENO) == 1 && !(Term && std::strcmp(Term, "dumb") == 0);
#endif
}

void TCliConsole::WriteLocked(int Fd, const std::string &Text)
{
#ifdef _WIN32
    if (WriteConsoleText(Fd, Text))
        return;
#endif
    // One write per line (a whole line reaches a pipe at once); a short write
    // goes on where it stopped.
    size_t Done = 0;
    while (Done < Text.size()) {
        const long n = WriteFd(Fd, Text.data() + Done, Text.size() - Done);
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
        WriteLocked(ErrFd, ClearLine);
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
    // One board: the step under way, alone while no bytes are counted (an
    // erase, a version read).
    const std::string Step = FSteps.size() == 1 ? FSteps[0] : std::string();
    if (!Step.empty() && FCounts[0].Total == 0)
        Line = Step;
    // The time left, from the pace so far (once there is one to go by).
    uint64_t Done = 0, Total = 0;
    for (const TCount &C : FCounts) {
        Done += C.Done;
        Total += C.Total;
    }
    const auto Now = std::chrono::steady_clock::now();
    if (!FProgressStarted && Done > 0) {
        FProgressStarted = true;
        FFirstProgress = Now;
        FFirstDone = Done;
    }
    const double Elapsed = std::chrono::duration<double>(Now - FFirstProgress).count();
    if (FProgressStarted && Done > FFirstDone && Done < Total && Elapsed >= 1.0) {
        const auto Left = uint64_t(Elapsed * double(Total - Done) / double(Done - FFirstDone) + 0.5);
        const std::string Sec = std::to_string(Left % 60);
        Line += ", " + std::to_string(Left / 60) + ":" + (Sec.size() < 2 ? "0" : "") + Sec + " left";
    }
    if (!Step.empty() && FCounts[0].Total != 0)
        Line += "  " + Step;
    const size_t Width = TerminalWidth();
    if (Line.size() >= Width)
        Line.resize(Width - 1);   // a wrapped line could not be redrawn in place
    WriteLocked(ErrFd, std::string(ClearLine) + Line);
    FShown = true;
    FLastDraw = std::chrono::steady_clock::now();
}

void TCliConsole::Log(size_t Board, const std::string &Line)
{
    if (FQuiet)
        return;
    Out((Board < FPrefixes.size() ? FPrefixes[Board] : std::string()) + Line);
}

void TCliConsole::Out(const std::string &Line)
{
    std::lock_guard<std::mutex> Lock(FMutex);
    const int Fd = FLinesToErr ? ErrFd : OutFd;
    // Standard output on another file leaves the progress line alone.
    const bool Redraw = FShown && (Fd == ErrFd || FOutOnTerminal);
    if (Redraw)
        ClearLocked();
    WriteLocked(Fd, PrintableLine(Line) + "\n");
    if (Redraw)
        DrawLocked();
}

void TCliConsole::Err(const std::string &Line)
{
    std::lock_guard<std::mutex> Lock(FMutex);
    const bool Redraw = FShown;
    ClearLocked();
    WriteLocked(ErrFd, PrintableLine(Line) + "\n");
    if (Redraw)
        DrawLocked();
}

void TCliConsole::LinesToErr()
{
    std::lock_guard<std::mutex> Lock(FMutex);
    FLinesToErr = true;
}

bool TCliConsole::Data(const std::string &Bytes)
{
    std::lock_guard<std::mutex> Lock(FMutex);
#ifdef _WIN32
    // Text mode would turn every LF into CR LF: the bytes go out as they are.
    ::_setmode(OutFd, _O_BINARY);
#endif
    size_t Done = 0;
    while (Done < Bytes.size()) {
        const long n = WriteFd(OutFd, Bytes.data() + Done, Bytes.size() - Done);
        if (n > 0)
            Done += size_t(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    return true;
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

void TCliConsole::Step(size_t Board, const std::string &Heading)
{
    std::lock_guard<std::mutex> Lock(FMutex);
    if (!FProgressLine || Board >= FSteps.size())
        return;
    FSteps[Board] = Heading;
    if (FSteps.size() != 1)
        return;
    // Without a step and without bytes to count there is nothing to show.
    if (Heading.empty() && FCounts[0].Total == 0)
        ClearLocked();
    else
        DrawLocked();
}

void TCliConsole::EndProgress()
{
    std::lock_guard<std::mutex> Lock(FMutex);
    ClearLocked();
    FProgressLine = false;
}

// ---------------------------------------------------------------------------

TCliHost::TCliHost(TCliConsole &Console, size_t Board, std::string Device, TCliLevel Level, bool PrefixMessages)
    : FConsole(Console), FBoard(Board), FDevice(std::move(Device)), FLevel(Level), FPrefixMessages(PrefixMessages)
{
}

void TCliHost::Log(const std::string &Line)
{
    FConsole.Log(FBoard, Line);
}

void TCliHost::Flush()
{
    if (FPending) {
        FConsole.Step(FBoard, {});
        FConsole.Log(FBoard, StepLine(FStep, FBaud, FOk ? StepOk() : nullptr));
    }
    FPending = false;
    FOk = false;
}

void TCliHost::Line(const TBslLine &Typed, const std::string &)
{
    switch (Typed.Note) {
    case TBslNote::Heading:
        Flush();
        FPending = true;
        FStep = Typed.Step;
        FBaud = Typed.A;
        FAborted = false;
        FConsole.Step(FBoard, StepLine(FStep, FBaud, nullptr));
        return;
    case TBslNote::Aborted: FAborted = true; return;
    case TBslNote::Ok:
        // Held: a step that logs "Ok." after each block (the writing, the
        // read-back) has its line once, when the next step begins, a note
        // comes, or the operation ends; its frames' dump lines come first.
        if (FPending)
            FOk = true;
        return;
    case TBslNote::Error: {
        const char *Result = FAborted ? StepInterrupted() : StepFailed();
        // A failure before any step's heading (a check of the image) is the
        // summary's to tell.
        if (FPending) {
            FConsole.Step(FBoard, {});
            FConsole.Log(FBoard, StepLine(FStep, FBaud, Result));
        } else if (Typed.Step != TBslStep::None) {
            FConsole.Log(FBoard, StepLine(Typed.Step, Typed.Step == FStep ? FBaud : 0, Result));
        }
        FPending = false;
        FOk = false;
        FAborted = false;
        return;
    }
    case TBslNote::Dump:
    case TBslNote::Crc:
        if (FLevel >= TCliLevel::Dumps)
            FConsole.Log(FBoard, Typed.Text);
        return;
    case TBslNote::Traffic:
        if (FLevel >= TCliLevel::Traffic)
            FConsole.Log(FBoard, Typed.Text);
        return;
    default:
        // A note after a step that ended well follows that step's line; a
        // retry belongs to the step still under way (a later block's frame).
        if (FOk && Typed.Note != TBslNote::Retry)
            Flush();
        FConsole.Log(FBoard, NoteLine(Typed));
        return;
    }
}

void TCliHost::Progress(uint64_t Done, uint64_t Total)
{
    FConsole.Progress(FBoard, Done, Total);
}

void TCliHost::MessageBox(const std::string &Text, const std::string &Caption)
{
    FConsole.Err((FPrefixMessages ? FDevice + ": " : std::string()) + Caption + " " + Text);
}

void TCliHost::ErrorDialog(const std::string &Text)
{
    FConsole.Err((FPrefixMessages ? FDevice + ": " : std::string()) + Text);
}

void TCliHost::Notice(const TBslLine &Typed, const std::string &, const std::string &)
{
    if (Typed.Note == TBslNote::NoAnswerBox)
        FSilent = true;
    FConsole.Err((FPrefixMessages ? FDevice + ": " : std::string()) + NoteLine(Typed));
}

void TCliHost::Alert(const TBslLine &Typed, const std::string &)
{
    FConsole.Err((FPrefixMessages ? FDevice + ": " : std::string()) + NoteLine(Typed));
}
