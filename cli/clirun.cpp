// Runs one command of molvar_bsl_cli. See clirun.h.
//
// Order of a run: every file is read and checked first (a file that does not
// parse ends the run before any port is opened); then each --port gets its
// own port number, engine and host, and is opened; every board that opened
// runs the command on its own thread; at the end the ports are closed, a
// summary names each board's outcome, and the exit status is the first
// failing board's (an interruption wins).
//
// SIGINT and SIGTERM (on Windows Ctrl-C and Ctrl-Break) are caught: every
// engine is aborted and stops before its next exchange; a second interruption
// ends the program at once.

#include "clirun.h"

#include "cliconsole.h"
#include "hexfmt.h"
#include "prjimage.h"
#include "sio.h"
#include "sio_api.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#undef MessageBox   // windows.h's macro would rename TBslHost::MessageBox
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Texts of the log (the window's own).
const std::string txtOk = "Ok.";
const std::string txtError = "Ошибка!";
const std::string txtNeedPatch = "Необходим патч.";
const std::string txtVerifyHeading = "Проверка программы...";
const std::string txtReadHeading = "Чтение...";
const std::string txtEraseHeading = "Очистка памяти...";
const std::string txtBaudHint = "Запустите программу снова без --baud (9600).";

#ifdef _WIN32
// ---------------------------------------------------------------------------
// Interruption on Windows: Ctrl-C and Ctrl-Break through a console control
// handler. The system runs the handler on a thread of its own, so it aborts
// the engines itself; no watcher thread is needed.

class TInterruptWatch;
TInterruptWatch *ActiveWatch = nullptr;   // set while a watch is installed
std::mutex ActiveWatchMutex;

BOOL WINAPI OnConsoleControl(DWORD Event);

class TInterruptWatch
{
public:
    explicit TInterruptWatch(TCliConsole *&Console) : FConsole(Console)
    {
        {
            std::lock_guard<std::mutex> Lock(ActiveWatchMutex);
            ActiveWatch = this;
        }
        ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    }

    ~TInterruptWatch()
    {
        ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
        std::lock_guard<std::mutex> Lock(ActiveWatchMutex);
        ActiveWatch = nullptr;
    }

    // An engine to abort on interruption; aborted at once when it came already.
    void Add(TBslEngine &E)
    {
        std::lock_guard<std::mutex> Lock(FMutex);
        FEngines.push_back(&E);
        if (FInterrupted)
            E.Abort();
    }

    bool Interrupted() const { return FInterrupted.load(); }

    // The first interruption aborts every engine; a second one ends the
    // program at once with the status of an interruption.
    void Interrupt()
    {
        if (FInterrupted.exchange(true))
            ::TerminateProcess(::GetCurrentProcess(), exAborted);
        {
            std::lock_guard<std::mutex> Lock(FMutex);
            for (TBslEngine *E : FEngines)
                E->Abort();
        }
        if (FConsole)
            FConsole->Err("Interrupted: every board stops before its next exchange (interrupt again to quit at "
                          "once).");
    }

private:
    TCliConsole *&FConsole;
    std::mutex FMutex;
    std::vector<TBslEngine *> FEngines;
    std::atomic<bool> FInterrupted{false};
};

BOOL WINAPI OnConsoleControl(DWORD Event)
{
    if (Event != CTRL_C_EVENT && Event != CTRL_BREAK_EVENT)
        return FALSE;   // closing the console, log-off, shut-down: the system's way
    std::lock_guard<std::mutex> Lock(ActiveWatchMutex);
    if (!ActiveWatch)
        return FALSE;
    ActiveWatch->Interrupt();
    return TRUE;
}

#else
// ---------------------------------------------------------------------------
// Interruption: SIGINT and SIGTERM, through a pipe to a watcher thread (a
// signal handler may do no more than write to a pipe).

int InterruptPipeWrite = -1;

extern "C" void OnInterruptSignal(int)
{
    const int SavedErrno = errno;
    const char c = 'i';
    if (InterruptPipeWrite >= 0)
        (void)!::write(InterruptPipeWrite, &c, 1);
    errno = SavedErrno;
}

class TInterruptWatch
{
public:
    explicit TInterruptWatch(TCliConsole *&Console) : FConsole(Console)
    {
        if (::pipe(FPipe) != 0) {
            FPipe[0] = FPipe[1] = -1;
            return;
        }
        ::fcntl(FPipe[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(FPipe[1], F_SETFD, FD_CLOEXEC);
        InterruptPipeWrite = FPipe[1];
        struct sigaction Sa {};
        Sa.sa_handler = OnInterruptSignal;
        sigemptyset(&Sa.sa_mask);
        ::sigaction(SIGINT, &Sa, &FOldInt);
        ::sigaction(SIGTERM, &Sa, &FOldTerm);
        FThread = std::thread([this] { Watch(); });
    }

    ~TInterruptWatch()
    {
        if (FPipe[1] < 0)
            return;
        ::sigaction(SIGINT, &FOldInt, nullptr);
        ::sigaction(SIGTERM, &FOldTerm, nullptr);
        const char c = 'q';
        (void)!::write(FPipe[1], &c, 1);
        FThread.join();
        InterruptPipeWrite = -1;
        ::close(FPipe[0]);
        ::close(FPipe[1]);
    }

    // An engine to abort on interruption; aborted at once when it came already.
    void Add(TBslEngine &E)
    {
        std::lock_guard<std::mutex> Lock(FMutex);
        FEngines.push_back(&E);
        if (FInterrupted)
            E.Abort();
    }

    bool Interrupted() const { return FInterrupted.load(); }

private:
    void Watch()
    {
        char c = 0;
        for (;;) {
            const ssize_t n = ::read(FPipe[0], &c, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || c == 'q')
                return;
            if (FInterrupted.exchange(true))
                continue;
            {
                std::lock_guard<std::mutex> Lock(FMutex);
                for (TBslEngine *E : FEngines)
                    E->Abort();
            }
            // A second signal ends the program at once.
            struct sigaction Sa {};
            Sa.sa_handler = SIG_DFL;
            sigemptyset(&Sa.sa_mask);
            ::sigaction(SIGINT, &Sa, nullptr);
            ::sigaction(SIGTERM, &Sa, nullptr);
            if (FConsole)
                FConsole->Err("Interrupted: every board stops before its next exchange (interrupt again to quit at "
                              "once).");
        }
    }

    TCliConsole *&FConsole;
    int FPipe[2] = {-1, -1};
    std::thread FThread;
    std::mutex FMutex;
    std::vector<TBslEngine *> FEngines;
    std::atomic<bool> FInterrupted{false};
    struct sigaction FOldInt {}, FOldTerm {};
};

#endif

// ---------------------------------------------------------------------------

using TPassword = std::array<uint8_t, bsl::PasswordLen>;

// The password a chip programmed with Project holds: its bytes at FFE0..FFFF,
// the erased byte where it has none.
TPassword PasswordOf(const TMolvarProject &Project)
{
    TPassword P;
    P.fill(bsl::ErasedByte);
    for (const auto &B : Project.Blocks)
        for (int32_t i = 0; i < B->Size; ++i) {
            const int64_t A = int64_t(B->Address) + i;
            if (A >= bsl::AddrPassword && A < bsl::AddrPassword + bsl::PasswordLen)
                P[size_t(A - bsl::AddrPassword)] = B->GetByte(i);
        }
    return P;
}

TPassword ErasedPassword()
{
    TPassword P;
    P.fill(bsl::ErasedByte);
    return P;
}

std::optional<uint8_t> ByteAt(const TMolvarProject &Project, int32_t Address)
{
    for (const auto &B : Project.Blocks)
        if (Address >= B->Address && Address < B->Address + B->Size)
            return B->GetByte(Address - B->Address);
    return std::nullopt;
}

uint64_t ImageBytes(const TMolvarProject &Project)
{
    uint64_t n = 0;
    for (const auto &B : Project.Blocks)
        n += uint64_t(B->Size);
    return n;
}

// Why a port did not open, as the binding words it ("<device>: <reason>",
// in Russian like the window's box): the reason alone. The Windows binding
// names a COM name as it opened it ("\\.\COM7" for "COM7").
std::string PortOpenReason(TSioApi &Sio, int Port, const std::string &Device)
{
    std::string Text = Sio.sio_LastErrorText(Port);
    if (Text.rfind(Device + ": ", 0) == 0)
        Text.erase(0, Device.size() + 2);
#ifdef _WIN32
    else if (Text.rfind("\\\\.\\" + Device + ": ", 0) == 0)
        Text.erase(0, Device.size() + 6);
#endif
    return Text.empty() ? "no reason given" : Text;
}

// One board: a port, its engine and host, and how its run ended.
struct TBoard {
    std::string Device;
    int Port = 0;
    std::unique_ptr<TCliHost> Host;
    std::unique_ptr<TBslEngine> Engine;
    bool Opened = false;
    bool Done = false;                 // the command ran to its end
    TBslFailure Failure = TBslFailure::None;
    std::string Step;                  // the heading of the step that failed
    bool PasswordRefusedMeansOther = false;  // verify: a refused password is a verdict
    int32_t MismatchAddress = -1;
    std::string Outcome;               // summary text
    int Exit = exOk;
};

// What the threads share (read only while they run).
struct TJob {
    TCliCommand Command = TCliCommand::None;
    const TCliArgs *Args = nullptr;
    TMolvarProject Image;              // program, verify
    std::string PatchPath;
    TPassword Password{};              // verify, read, version: the unlocking password
    bool PasswordGiven = false;        // read, version: --password
    std::vector<uint8_t> ReadBytes;    // read: what came back
};

// Records a failure that the engine classified (its own steps).
void EngineFailed(TBoard &B)
{
    B.Failure = B.Engine->LastFailure();
    B.Step = B.Engine->LastStep();
    B.MismatchAddress = B.Engine->MismatchAddress();
    if (B.Failure == TBslFailure::None)   // not expected: every failing step sets it
        B.Failure = B.Engine->Aborted() ? TBslFailure::Aborted : TBslFailure::NoAnswer;
}

// The result lines of a step the front-end runs itself, as the engine writes
// them, and the failure it means.
bool FinishOwnStep(TBoard &B, TBslResult R)
{
    if (B.Engine->Finish(R))
        return true;
    EngineFailed(B);
    return false;
}

// The loader started: false (failure recorded) when an interruption came
// during the entry pause.
bool Enter(TBoard &B, const std::string &FirstStep)
{
    if (B.Engine->EnterBsl())
        return true;
    B.Engine->Finish(brFailed);   // only an abort stops the entry
    EngineFailed(B);
    B.Step = FirstStep;
    return false;
}

// Unlocks with Password, reads the version and makes the loader ready to read
// flash: the patch for loaders up to 1.10, the line speed for newer ones.
// NeedPatch: whether every read frame needs a Load PC to the patch first.
bool Unlock(TBoard &B, const TJob &Job, bool &NeedPatch)
{
    TBslEngine &E = *B.Engine;
    if (!E.SendPassword(Job.Password.data())) {
        EngineFailed(B);
        return false;
    }
    uint16_t Version = 0;
    if (!E.ReadVersion(Version, true)) {
        EngineFailed(B);
        return false;
    }
    NeedPatch = Version <= bsl::LastPatchedVersion;
    if (NeedPatch) {
        B.Host->Log(txtNeedPatch);
        if (!E.LoadPatch(Job.PatchPath, Job.Password.data())) {
            EngineFailed(B);
            return false;
        }
    } else if (!E.ChangeSpeed(Version)) {
        EngineFailed(B);
        return false;
    }
    return true;
}

void RunProgram(TBoard &B, TJob &Job)
{
    if (B.Engine->ProgramDevice(Job.Image, Job.PatchPath))
        B.Done = true;
    else
        EngineFailed(B);
}

void RunVerify(TBoard &B, TJob &Job)
{
    TBslEngine &E = *B.Engine;
    E.ResetOutcome();
    B.PasswordRefusedMeansOther = true;
    if (!Enter(B, "Проверка пароля..."))
        return;
    bool NeedPatch = false;
    if (!Unlock(B, Job, NeedPatch))
        return;
    E.Begin(txtVerifyHeading);
    B.Host->StartPhase(ImageBytes(Job.Image));
    for (const auto &Block : Job.Image.Blocks)
        if (!FinishOwnStep(B, E.VerifyBlock(Block.get(), NeedPatch, true)))
            return;
    B.Done = true;
}

void RunRead(TBoard &B, TJob &Job)
{
    TBslEngine &E = *B.Engine;
    E.ResetOutcome();
    if (!Enter(B, "Проверка пароля..."))
        return;
    bool NeedPatch = false;
    if (!Unlock(B, Job, NeedPatch))
        return;
    E.Begin(txtReadHeading);
    B.Host->StartPhase(Job.Args->ReadLength);
    TBslResult R = E.ReadMemory(uint16_t(Job.Args->ReadAddress), Job.Args->ReadLength, NeedPatch, Job.ReadBytes);
    if (R == brOk && Job.ReadBytes.size() != Job.Args->ReadLength)
        R = brNak;   // not expected: ReadMemory gives every byte asked for or fails
    if (!FinishOwnStep(B, R))
        return;
    B.Done = true;
}

void RunErase(TBoard &B, TJob &)
{
    B.Engine->ResetOutcome();
    if (!Enter(B, txtEraseHeading))
        return;
    if (B.Engine->MassErase())
        B.Done = true;
    else
        EngineFailed(B);
}

void RunVersion(TBoard &B, TJob &Job)
{
    TBslEngine &E = *B.Engine;
    E.ResetOutcome();
    if (!Enter(B, Job.PasswordGiven ? "Проверка пароля..." : txtEraseHeading))
        return;
    if (!Job.PasswordGiven && !E.MassErase()) {
        EngineFailed(B);
        return;
    }
    uint16_t Version = 0;
    if (!E.SendPassword(Job.Password.data()) || !E.ReadVersion(Version, true)) {
        EngineFailed(B);
        return;
    }
    B.Done = true;
}

// What the chip holds after a failed run, by command and step.
std::string ChipState(TCliCommand Command, const TBoard &B, bool PasswordGiven)
{
    const bool Erases = Command == TCliCommand::Program || Command == TCliCommand::Erase
                        || (Command == TCliCommand::Version && !PasswordGiven);
    if (!Erases)
        return "its memory is unchanged";
    if (B.Step == txtEraseHeading || B.Step.empty())
        return "it may or may not be erased";
    if (Command != TCliCommand::Program)
        return "it is left erased";
    if (B.Step == "Запись программы...")
        return "it is left erased and half-written";
    if (B.Step == txtVerifyHeading)
        return "it is left written but not verified";
    return "it is left erased";
}

// Summary text and exit status of a board whose command did not end well.
void Judge(TBoard &B, const TJob &Job)
{
    if (!B.Opened)
        return;   // set when the port failed to open
    if (B.Done) {
        B.Outcome = txtOk;
        B.Exit = exOk;
        return;
    }
    std::string Why;
    switch (B.Failure) {
    case TBslFailure::NoAnswer:
        Why = "no answer from the loader";
        B.Exit = exNoAnswer;
        break;
    case TBslFailure::Speed:
        Why = "no answer from the loader after the change of speed";
        B.Exit = exNoAnswer;
        break;
    case TBslFailure::Refused:
        if (B.PasswordRefusedMeansOther && B.Step == "Проверка пароля...") {
            Why = "the loader refused the password: the chip holds other firmware, or none";
            B.Exit = exMismatch;
        } else if (B.Step == "Проверка пароля...") {
            Why = "the loader refused the password: the chip holds other firmware than "
                  + std::string(Job.PasswordGiven ? "the password's file" : "none (give --password FILE)");
            B.Exit = exRefused;
        } else {
            Why = "the loader refused a command";
            B.Exit = exRefused;
        }
        break;
    case TBslFailure::Mismatch: {
        Why = "the chip's memory differs from the file";
        if (B.MismatchAddress >= 0) {
            Why += " at " + HexWord(uint32_t(B.MismatchAddress));
            const auto FileByte = ByteAt(Job.Image, B.MismatchAddress);
            if (B.Step == txtVerifyHeading && FileByte)
                Why += " (chip " + HexByte(B.Engine->MismatchChipByte()) + ", file " + HexByte(*FileByte) + ")";
        }
        B.Exit = exMismatch;
        break;
    }
    case TBslFailure::Patch:
        Why = "the loader patch is missing, incomplete or holds no block";
        B.Exit = exFile;
        break;
    case TBslFailure::NoProject:
        Why = "the image does not fit the chip's 16-bit address space";
        B.Exit = exFile;
        break;
    case TBslFailure::Aborted:
        Why = "interrupted";
        B.Exit = exAborted;
        break;
    case TBslFailure::None:
        Why = "failed";
        B.Exit = exRefused;
        break;
    }
    B.Outcome = txtError + " " + (B.Step.empty() ? std::string() : B.Step + " ") + "- " + Why + "; "
                + ChipState(Job.Command, B, Job.PasswordGiven);
}

// A file that does not parse ends the run before any port is opened.
bool LoadFiles(const TCliArgs &A, const std::string &ProgramDir, TJob &Job, TCliConsole &Console)
{
    TImageFault Fault;
    if (!A.File.empty()) {
        if (!LoadImageFile(A.File, Job.Image, Fault)) {
            Console.Err(Fault.Text());
            return false;
        }
        Job.Password = PasswordOf(Job.Image);
    }
    if (!A.PasswordFile.empty()) {
        TMolvarProject P;
        if (!LoadImageFile(A.PasswordFile, P, Fault)) {
            Console.Err(Fault.Text());
            return false;
        }
        Job.Password = PasswordOf(P);
        Job.PasswordGiven = true;
    } else if (A.File.empty()) {
        Job.Password = ErasedPassword();
    }
    if (!A.PatchPath.empty()) {
        // Given by name, the patch must be usable before anything starts
        // (the default one is looked at only when a loader needs it).
        TMolvarProject P;
        if (!LoadProjectFile(A.PatchPath, P, Fault)) {
            Console.Err(Fault.Text());
            return false;
        }
        if (P.BlockCount() == 0 || P.GetBlock(0)->Size == 0) {
            Console.Err(A.PatchPath + ": the patch file holds no block (its first block is the patch)");
            return false;
        }
        Job.PatchPath = A.PatchPath;
    } else {
        Job.PatchPath = (fs::path(ProgramDir) / "patch.txt").string();
    }
    if (!A.Output.empty()) {
        const fs::path Parent = fs::path(A.Output).parent_path();
        std::error_code Ec;
        if (!Parent.empty() && !fs::is_directory(Parent, Ec)) {
            Console.Err(A.Output + ": cannot be written: no folder " + Parent.string());
            return false;
        }
    }
    return true;
}

// A board's name in the progress line: the device's file name, or the whole
// path where the name alone says little (/dev/pts/3).
std::string Label(const std::string &Path)
{
    const std::string Name = fs::path(Path).filename().string();
    if (Name.empty() || Name.find_first_not_of("0123456789") == std::string::npos)
        return Path;
    return Name;
}

}  // namespace

int RunCliCommand(const TCliArgs &A, const std::string &ProgramDir)
{
    const size_t N = A.Ports.size();
    const bool Several = N > 1;
    std::vector<std::string> Prefixes(N), Labels(N);
    for (size_t i = 0; i < N; ++i) {
        Prefixes[i] = Several ? A.Ports[i] + ": " : std::string();
        Labels[i] = Label(A.Ports[i]);
    }
    TCliConsole Console(Prefixes, Labels, TCliConsole::ErrIsTerminal());
    TCliConsole *ConsolePtr = &Console;
    TInterruptWatch Watch(ConsolePtr);

    TJob Job;
    Job.Command = A.Command;
    Job.Args = &A;
    if (!LoadFiles(A, ProgramDir, Job, Console))
        return exFile;

    // Boards: port numbers 1..N mapped to the devices, opened one by one.
    std::vector<TBoard> Boards(N);
    TSioApi &Sio = SioBinding();
    for (size_t i = 0; i < N; ++i) {
        TBoard &B = Boards[i];
        B.Device = A.Ports[i];
        B.Port = int(i + 1);
        B.Host = std::make_unique<TCliHost>(Console, i, B.Device, A.Traffic, Several);
        B.Engine = std::make_unique<TBslEngine>(Sio, *B.Host, B.Port);
        B.Engine->SetWiring(A.Wiring);
        B.Engine->SetBaud(A.Baud);
        B.Engine->SetBaudHint(txtBaudHint);
        Watch.Add(*B.Engine);
        sio_SetDevice(B.Port, B.Device.c_str());
        sio_SetPortName(B.Port, B.Device.c_str());   // a device held twice is named as typed
        const int Open = B.Engine->OpenPort();
        if (Open == 0) {
            B.Opened = true;
            continue;
        }
        B.Exit = exPort;
        B.Outcome = Open == 1 ? "the port cannot be opened (" + PortOpenReason(Sio, B.Port, B.Device) + ")"
                              : "the port does not take 9600 baud, 8 data bits, even parity, 1 stop bit ("
                                    + PortOpenReason(Sio, B.Port, B.Device) + ")";
        B.Outcome += "; nothing was sent";
        Console.Err(B.Device + ": " + B.Outcome);
    }

    void (*Run)(TBoard &, TJob &) = nullptr;
    switch (A.Command) {
    case TCliCommand::Program: Run = RunProgram; break;
    case TCliCommand::Verify: Run = RunVerify; break;
    case TCliCommand::Read: Run = RunRead; break;
    case TCliCommand::Erase: Run = RunErase; break;
    case TCliCommand::Version: Run = RunVersion; break;
    default: return exUsage;
    }
    std::vector<std::thread> Threads;
    for (TBoard &B : Boards)
        if (B.Opened)
            Threads.emplace_back([&B, &Job, Run] {
                try {
                    Run(B, Job);
                } catch (const std::exception &E) {
                    B.Host->ErrorDialog(std::string("internal error: ") + E.what());
                    B.Failure = TBslFailure::NoAnswer;
                }
            });
    for (std::thread &T : Threads)
        T.join();
    for (TBoard &B : Boards)
        if (B.Opened)
            B.Engine->ClosePort();
    Console.EndProgress();

    for (TBoard &B : Boards)
        Judge(B, Job);

    // read: the bytes become a project file.
    if (A.Command == TCliCommand::Read && Boards[0].Done) {
        TMolvarProject Out;
        Out.Name = fs::path(A.Output).stem().string();
        Out.Info = "\r\nread from " + A.Ports[0] + ": " + std::to_string(A.ReadLength) + " bytes at "
                   + HexWord(A.ReadAddress);
        Out.Blocks.push_back(MakeBlock(uint16_t(A.ReadAddress), Job.ReadBytes.data(), Job.ReadBytes.size()));
        std::string Error;
        if (!SaveProjectFile(Out, A.Output, Error)) {
            Console.Err(Error);
            Boards[0].Exit = exFile;
            Boards[0].Outcome = "read, but " + Error;
        } else {
            Console.Out(std::to_string(A.ReadLength) + " bytes from " + HexWord(A.ReadAddress) + " written to "
                        + A.Output);
        }
    }

    // The summary: every board's outcome (with one board, only a failure
    // needs it: the log already ends in the step's "Ok.").
    const bool AllOk = std::all_of(Boards.begin(), Boards.end(), [](const TBoard &B) { return B.Exit == exOk; });
    if (Several || !AllOk || A.Command == TCliCommand::Program || A.Command == TCliCommand::Verify) {
        Console.Out("Summary:");
        for (const TBoard &B : Boards)
            Console.Out(B.Device + ": " + B.Outcome);
    }

    if (Watch.Interrupted())
        return exAborted;
    for (const TBoard &B : Boards)
        if (B.Exit != exOk)
            return B.Exit;
    return exOk;
}
