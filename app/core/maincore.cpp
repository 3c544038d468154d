#include "maincore.h"

#include <algorithm>
#include <exception>
#include <future>

#include "appdirs.h"
#include "platformfile.h"
#include "inifile.h"
#include "sio.h"
#include "sio_errtext.h"

// The engine's host: its log lines, progress and boxes go to the window's
// thread, in the order the engine made them. A box blocks the worker until
// the operator closed it, or until the core goes away. Called on the window's
// thread itself (a command run there) it acts at once.
class TMainCore::THost : public TBslHost
{
public:
    explicit THost(TMainCore &Core) : C(Core) {}

    void Log(const std::string &Line) override
    {
        Post([&V = C.FView, Line] { V.AppendLog(Line); });
    }

    void Progress(uint64_t Done, uint64_t Total) override
    {
        const int PerMille = Total ? int(Done * 1000 / Total) : 0;
        Post([&C = C, PerMille] {
            C.FView.ShowProgress(PerMille);
            if (C.FProgramRun) {
                C.FStatus.Progress(PerMille);
                C.StatusChanged();
            }
        });
    }

    // The step under way of a programming run shows in the status area.
    void StepBegun(TBslStep Step, unsigned Baud) override
    {
        Post([&C = C, Step, Baud] {
            if (C.FProgramRun) {
                C.FStatus.StepBegun(Step, Baud);
                C.StatusChanged();
            }
        });
    }

    void MessageBox(const std::string &Text, const std::string &Caption) override
    {
        Modal([&V = C.FView, Text, Caption] { V.MessageBox(Text, Caption); });
    }

    void ErrorDialog(const std::string &Text) override
    {
        Modal([&V = C.FView, Text] { V.ErrorDialog(Text); });
    }

    bool Traffic() override { return C.FTraffic.load(); }

    // The window asks the operator. An abort (or a close) answers No: one
    // that came before the question reached the window keeps it from being
    // shown; one that comes while it is open closes it (TMainCore::Abort).
    // Both happen on the window's thread, so one of the two always holds.
    bool Confirm(const std::string &Text, const std::string &Caption) override
    {
        if (C.FView.OnWindowThread())
            return !C.FEngine->Aborted() && C.FView.Question(Text, Caption);
        auto Answer = std::make_shared<std::promise<bool>>();
        std::future<bool> Answered = Answer->get_future();
        C.FView.Post([&C = C, Text, Caption, Answer] {
            Answer->set_value(!C.FEngine->Aborted() && C.FView.Question(Text, Caption));
        });
        while (Answered.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
            if (C.FShutdown || C.FEngine->Aborted())
                return false;
        return Answered.get();
    }

private:
    void Post(std::function<void()> Call)
    {
        if (C.FView.OnWindowThread())
            Call();
        else
            C.FView.Post(std::move(Call));
    }

    void Modal(std::function<void()> Show)
    {
        if (C.FView.OnWindowThread()) {
            Show();
            return;
        }
        auto Closed = std::make_shared<std::promise<void>>();
        std::future<void> Done = Closed->get_future();
        C.FView.Post([Show, Closed] {
            Show();
            Closed->set_value();
        });
        while (Done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
            if (C.FShutdown)
                return;
    }

    TMainCore &C;
};

namespace {

const std::string txtBaudHint = "Установите Baud=9600 в разделе [Bsl] файла settings.ini.";

}  // namespace

std::string PortItemText(int Index)
{
    return "COM " + std::to_string(Index + 1);
}

std::string ConnectErrorText(bool CannotOpen, const std::string &Name, const TSioError &Why)
{
    // Where the binding tells the reason, it stands alone: "занят или не
    // существует" would contradict "нет доступа". The device is named
    // where the list's name does not say it.
    const std::string Reason = Why.Reason == TSioReason::PortOutOfRange ? std::string() : sio_text::Reason(Why);
    // A Windows device name opens as "\\.\COM3": shown as the name alone.
    const auto Bare = [](const std::string &Text) {
        return Text.rfind("\\\\.\\", 0) == 0 ? Text.substr(4) : Text;
    };
    const std::string Device = Bare(Why.Device);
    std::string Shown = Name;
    if (!Device.empty() && Device != Bare(Name) && "COM " + Device.substr(std::min<size_t>(3, Device.size())) != Name)
        Shown += " (" + Device + ")";
    if (CannotOpen)
        return Reason.empty() ? "Порт " + Name + " занят или не существует" : "Порт " + Shown + ": " + Reason;
    return Reason.empty() ? "Ошибка инициализации порта " + Name : "Ошибка инициализации порта " + Shown + ": " + Reason;
}

std::string ElapsedText(std::chrono::milliseconds Elapsed)
{
    const long long s = Elapsed.count() / 1000;
    const long long sec = s % 60;
    return std::to_string(s / 60) + (sec < 10 ? ":0" : ":") + std::to_string(sec);
}

TMainCore::TMainCore(TMainView &View, TSioApi &Sio, std::string AppDir)
    : FView(View), FSio(Sio), FAppDir(std::move(AppDir))
{
    // The program's files lie in this folder (settings.ini, patch.txt) and in
    // its projects folder. A folder given by the caller holds everything.
    // Otherwise the executable's own folder does for a portable copy
    // (platformfile::ExecutableDir: the file system's bytes of its path, on
    // Linux from /proc/self/exe, which need not be UTF-8, as a folder copied
    // from a Windows archive keeps its Windows-1251 name), or the current
    // folder when that cannot be found; an installed copy uses the user's
    // folders (appdirs.h), made and filled with the samples here.
    if (FAppDir.empty()) {
        const appdirs::TAppDirs Where =
            appdirs::Resolve(platformfile::ExecutableDir(), appdirs::ProcessEnvironment());
        FAppDir = Where.ConfigDir;
        FProjectsDir = Where.ProjectsDir;
        std::string Why;
        if (!appdirs::Prepare(Where, Why))
            FFolderError = "Не удаётся подготовить папку программы: " + platformfile::NameToUtf8(Why);
    }
    if (FAppDir.empty())
        FAppDir = "./";
#ifdef _WIN32
    std::replace(FAppDir.begin(), FAppDir.end(), '\\', '/');
#endif
    if (FAppDir.back() != '/')
        FAppDir += '/';
    if (FProjectsDir.empty())
        FProjectsDir = FAppDir + ProjectsFolder;

    FSettings = ReadMainSettings(AppFilePath(SettingsFileName));
    FNotes = FSettings.Notes;
    // Which device each "COM n" opens: [Ports], an adapter offered on a free
    // entry, or the default; told to the binding the engine is given.
    FLister = [] {
#ifdef _WIN32
        return ListSerialPorts();
#else
        return ListSerialPorts("/dev", "/sys", false);   // no UART is opened to be told
#endif
    };
    FEntries = BuildPortEntries(PortCount, FSettings.Devices, FLister());
    MapPorts();

    FProject = std::make_unique<TMolvarProject>();
    FPort = FSettings.PortIndex + 1;

    FHost = std::make_unique<THost>(*this);
    FEngine = std::make_unique<TBslEngine>(FSio, *FHost, FPort);
    // A ROM loader is never asked for more than 38400: with a faster Baud it
    // stays at 9600, and the engine says so in the run's log. The window has
    // no consent of its own (Bsl.PasswordConsent is false): the operator
    // answers a question before each password that may erase (THost::Confirm).
    FEngine->Configure(FSettings.Bsl);
}

TMainCore::~TMainCore()
{
    Shutdown();
}

void TMainCore::Shutdown()
{
    // A job still running is stopped before anything it uses goes away.
    FShutdown = true;
    FEngine->Abort();
    if (FWorker.joinable())
        FWorker.join();
}

std::string TMainCore::AppDirText() const
{
    return platformfile::NameToUtf8(FAppDir);
}

std::optional<std::string> TMainCore::StoreSettings(const TWindowRect &Rect, int PortIndex)
{
    return WriteMainSettings(AppFilePath(SettingsFileName), Rect, PortIndex);
}

void TMainCore::SetSleep(std::function<void(unsigned Ms)> Sleep)
{
    FEngine->SetSleep(std::move(Sleep));
}

void TMainCore::Log(const std::string &Line)
{
    FView.AppendLog(Line);
}

// ---------------------------------------------------------------- port

namespace {

// A port number for a device typed into the list's box: above the list's
// entries, the last the binding takes.
constexpr int TypedPort = SIO_MAX_PORT;

}  // namespace

void TMainCore::MapPorts()
{
    for (const TPortEntry &E : FEntries)
        FSio.sio_SetDevice(E.Number, E.Mapped || E.Offered ? E.Device.c_str() : "");
}

std::string TMainCore::PortDetail(int Index) const
{
    return Index >= 0 && size_t(Index) < FEntries.size() ? PortEntryDetail(FEntries[size_t(Index)]) : std::string();
}

bool TMainCore::RefreshPorts()
{
    std::vector<TPortEntry> Entries = BuildPortEntries(PortCount, FSettings.Devices, FLister(), FEntries);
    if (Entries == FEntries)
        return false;
    FEntries = std::move(Entries);
    MapPorts();
    return true;
}

void TMainCore::SetPortLister(std::function<std::vector<TSerialPortInfo>()> Lister)
{
    FLister = std::move(Lister);
    FEntries.clear();
    RefreshPorts();
    MapPorts();
}

void TMainCore::PortChanged(int Index, bool Chosen)
{
    FTyped.clear();
    FPort = Index + 1;
    FEngine->SetPort(FPort);
    if (!Chosen || Index < 0 || size_t(Index) >= FEntries.size() || !FEntries[size_t(Index)].Offered)
        return;
    // The operator took an adapter no key mapped: it is this entry's from
    // now on, by its by-id link where it has one.
    TPortEntry &E = FEntries[size_t(Index)];
    const std::string Stored = PortEntryStored(E);
    TIniFile Ini(AppFilePath(SettingsFileName));
    if (Ini.WriteString("Ports", "COM" + std::to_string(E.Number), Stored) != TIniFile::TWrite::Ok) {
        Log("Не удаётся записать файл " + Ini.FileName());
        return;
    }
    FSettings.Devices.emplace_back(E.Number, Stored);
    E.Device = Stored;
    E.Mapped = true;
    E.Offered = false;
    FSio.sio_SetDevice(E.Number, Stored.c_str());
}

void TMainCore::PortTyped(const std::string &Text)
{
    const size_t First = Text.find_first_not_of(" \t");
    const std::string Trimmed =
        First == std::string::npos ? std::string() : Text.substr(First, Text.find_last_not_of(" \t") - First + 1);
    FTyped.clear();
    FPort = 0;
    if (!Trimmed.empty()) {
        // "COM 25", "com25": the port number itself.
        int Number = 0;
        if (Trimmed.size() > 3 && (Trimmed[0] == 'C' || Trimmed[0] == 'c') && (Trimmed[1] == 'O' || Trimmed[1] == 'o')
            && (Trimmed[2] == 'M' || Trimmed[2] == 'm')) {
            const size_t Digits = Trimmed.find_first_not_of(' ', 3);
            if (Digits != std::string::npos && Trimmed.find_first_not_of("0123456789", Digits) == std::string::npos
                && Trimmed.size() - Digits <= 3)
                Number = std::stoi(Trimmed.substr(Digits));
        }
        if (Number >= 1 && Number <= SIO_MAX_PORT && Number != TypedPort) {
            FPort = Number;
        } else {
            FTyped = Trimmed;
            FPort = TypedPort;
            FSio.sio_SetDevice(TypedPort, FTyped.c_str());
            FSio.sio_SetPortName(TypedPort, FTyped.c_str());
        }
    }
    FEngine->SetPort(FPort);
}

std::string TMainCore::PortName() const
{
    return FTyped.empty() ? "COM " + std::to_string(FPort) : FTyped;
}

void TMainCore::Connect()
{
    if (FRunning)
        return;
    FEngine->SetPort(FPort);
    const TBslOpen Result = FEngine->OpenPort();
    if (Result == TBslOpen::Ready) {
        FConnected = true;
        FView.ConnectionChanged(true);
        if (const TSioLatency L = FSio.sio_Latency(FPort); L.TimerMs >= SIO_SLOW_LATENCY_MS)
            Log("Порт " + PortName() + ": адаптер задерживает каждый ответ до " + std::to_string(L.TimerMs)
                + " мс (таймер задержки USB-адаптера); как установить 1 мс, сказано в README, раздел «USB adapters».");
        return;
    }
    FView.ErrorDialog(ConnectErrorText(Result == TBslOpen::CannotOpen, PortName(), FSio.sio_LastError(FPort)));
}

void TMainCore::Disconnect()
{
    if (FRunning)
        return;
    FEngine->ClosePort();
    FConnected = false;
    FView.ConnectionChanged(false);
}

// ---------------------------------------------------------------- projects

std::optional<std::vector<TProjectRow>> TMainCore::RefreshProjects()
{
    if (FRunning)
        return std::nullopt;  // a run uses the project; the list is disabled meanwhile anyway
    // The window cannot show a line before it is built: why the user's
    // folders could not be made is told with the first listing.
    if (!FFolderError.empty()) {
        Log(FFolderError);
        FFolderError.clear();
    }
    for (const std::string &Note : FNotes)
        Log(Note);
    FNotes.clear();
    bool AnyFile = false;
    std::vector<TProjectRow> Rows = ScanProjects(FProjectsDir, AnyFile);
    // A folder that yields no file leaves the current project as it was.
    if (AnyFile)
        FProject->Clear();
    return Rows;
}

std::optional<std::string> TMainCore::SelectProject(const std::string &File)
{
    if (FRunning)
        return std::nullopt;
    // Read again now: changes made on disk since the listing count.
    FProject->LoadFromFile(FProjectsDir + File);
    return SummaryOf(*FProject);
}

void TMainCore::DropProject()
{
    if (!FRunning)
        FProject->Clear();
}

// ---------------------------------------------------------------- jobs

bool TMainCore::StartJob(std::function<void()> Job, bool Progress)
{
    if (FRunning || FShutdown)
        return false;
    if (FWorker.joinable())
        FWorker.join();
    FRunning = true;
    FProgramRun = Progress;
    if (Progress)
        FStatus.Started();
    FView.RunStateChanged(true, Progress);
    if (Progress)
        StatusChanged();
    FWorker = std::thread([this, Job = std::move(Job)] {
        try {
            Job();
        } catch (const std::exception &E) {
            // Nothing of the engine is expected to throw; should it, the job
            // ends here with the reason shown, and the window stays usable.
            FHost->Log("Ошибка!");
            FHost->ErrorDialog(E.what());
        }
        FView.Post([this] { JobDone(); });
    });
    return true;
}

void TMainCore::JobDone()
{
    if (FWorker.joinable())
        FWorker.join();
    FRunning = false;
    if (FProgramRun) {
        FProgramRun = false;
        FStatus.Finished(FEngine->Outcome(), FProjectMissing);
    }
    FView.RunStateChanged(false, false);
    StatusChanged();
    if (FClosePending) {
        FClosePending = false;
        FView.CloseNow();
    }
}

void TMainCore::ResetCounters()
{
    FStatus.ResetCounters();
    StatusChanged();
}

bool TMainCore::CloseRequested()
{
    // A job in progress is asked to stop before its next exchange; the window
    // closes once it has.
    if (!FRunning)
        return true;
    FClosePending = true;
    FEngine->Abort();
    FView.CloseQuestion();
    return false;
}

// ---------------------------------------------------------------- commands

void TMainCore::Program()
{
    if (FRunning || FShutdown)
        return;
    FEngine->ClearAbort();
    // The sequence would run against a closed port, every exchange failing
    // after its sync (and the box of a silent loader): refused before
    // anything is sent. Without a complete project the engine's own line
    // comes first, as it always did.
    FProjectMissing = !FProject->Complete;
    if (!FProjectMissing && !FConnected) {
        Log("Порт не открыт.");
        FStatus.Refused(TRunRefusal::NoPort);
        StatusChanged();
        return;
    }
    // The project cannot change during the run: every handler that loads one
    // is refused meanwhile.
    // The patch file is read once, here: the engine sends the copy it is
    // given (and says so when a loader needs it and it is missing or
    // incomplete).
    StartJob([this] {
        TMolvarProject Patch;
        Patch.LoadFromFile(AppFilePath("patch.txt"));
        FEngine->ProgramDevice(*FProject, Patch);
        // A loader silent at the new speed: the log tells where to set the
        // speed back, after the run's own lines.
        if (FEngine->Outcome().Failure == TBslFailure::Speed)
            FHost->Log(txtBaudHint);
    }, true);
}

// The abort reaches the engine at once, from the window's thread: the job
// stops before its next exchange, or at once in the loader-entry pause.
void TMainCore::Abort()
{
    FEngine->Abort();
    FView.CloseQuestion();
}

// Every single step is a fresh command of the operator: an abort meant for an
// earlier run does not carry over into it.
void TMainCore::Reset()
{
    if (FRunning)
        return;
    FEngine->ClearAbort();
    StartJob([this] { FEngine->EnterBsl(); }, false);
}

void TMainCore::MassErase()
{
    if (FRunning)
        return;
    FEngine->ClearAbort();
    StartJob([this] { FEngine->MassErase(); }, false);
}

void TMainCore::Password()
{
    if (FRunning)
        return;
    FEngine->ClearAbort();
    StartJob([this] { FEngine->SendPassword(bsl::ErasedPassword()); }, false);
}

void TMainCore::VerPatch()
{
    if (FRunning)
        return;
    FEngine->ClearAbort();
    StartJob([this] {
        uint16_t Version = 0;
        FEngine->ReadVersion(Version, false);
    }, false);
}

// "Пуск" and "Считать" send nothing: they only announce themselves.
void TMainCore::Go()
{
    if (!FRunning)
        Log("Запуск программы...");
}

void TMainCore::Read()
{
    if (!FRunning)
        Log("Чтение...");
}
