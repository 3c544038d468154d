#pragma once
// The main window's logic without the drawing, shared by the Qt window
// (app/qt/Molvar_BSL*) and the native Windows window: the program's folder and
// its settings, the port choice and connection, the project list and the
// current project, and the device commands run as jobs on a worker thread
// with their log lines, progress and boxes brought back to the window's
// thread. Standard C++ without Qt.
//
// A window owns one TMainCore and is its TMainView: the core tells the window
// what to show; the window calls the core's handlers from its controls' events.
// Every handler is called on the window's thread. While a job runs, the core
// refuses every handler that would start another one or change the project
// or the port (the window also disables those controls); Abort always acts.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bslengine.h"
#include "mainsettings.h"
#include "molvarprj.h"
#include "portlist.h"
#include "projectlist.h"
#include "runstatus.h"
#include "sio_api.h"

// What the core needs from its window. Called on the window's thread, but for
// Post and OnWindowThread.
class TMainView
{
public:
    virtual ~TMainView() = default;
    // Runs Call on the window's thread, after every call posted before it.
    // Called from any thread; a call still queued when the window goes away
    // is dropped.
    virtual void Post(std::function<void()> Call) = 0;
    // True when called on the window's thread.
    virtual bool OnWindowThread() const = 0;
    // Appends one line (UTF-8) to the log pane.
    virtual void AppendLog(const std::string &Line) = 0;
    // The progress of a run, in per mille.
    virtual void ShowProgress(int PerMille) = 0;
    // The modal error dialog and the plain message box; each returns when the
    // operator closed it.
    virtual void ErrorDialog(const std::string &Text) = 0;
    virtual void MessageBox(const std::string &Text, const std::string &Caption) = 0;
    // A modal question with the buttons Yes and No, No the default and a
    // warning icon; true for Yes. Returns when the operator answered, or
    // with false once CloseQuestion closed it.
    virtual bool Question(const std::string &Text, const std::string &Caption) = 0;
    // Closes the question that is open, as No; nothing when none is. Called
    // from within the question's own wait (an abort or a close reached the
    // window meanwhile).
    virtual void CloseQuestion() = 0;
    // A job started or ended. Progress: a programming run, which shows its
    // progress bar and elapsed time (ElapsedText) while it runs.
    virtual void RunStateChanged(bool Running, bool Progress) = 0;
    // The port was opened (true) or closed.
    virtual void ConnectionChanged(bool Connected) = 0;
    // A close that had to wait for a run may go ahead now.
    virtual void CloseNow() = 0;
    // The verdict of the programming runs changed (TMainCore::Status()).
    // Default: ignored.
    virtual void StatusChanged() {}
};

// The texts of the port list: "COM 1" .. "COM 20".
std::string PortItemText(int Index);

// The error box of a failed connect, the port named Name as the list names
// it ("COM 3", or a typed device): the reason once where the binding tells
// one (Why), with the device where Name does not say it: "Порт COM 3
// (/dev/ttyUSB0): нет доступа"; "Порт COM 3 занят или не существует" where
// it does not. CannotOpen: the open failed; otherwise the line set-up did
// ("Ошибка инициализации порта COM 3", then the device and the reason).
std::string ConnectErrorText(bool CannotOpen, const std::string &Name, const TSioError &Why);

// The elapsed time of a run as the window shows it, m:ss.
std::string ElapsedText(std::chrono::milliseconds Elapsed);

class TMainCore
{
public:
    // AppDir: the folder of settings.ini, projects/ and patch.txt as the file
    // system spells it, with or without a trailing separator; empty means the
    // executable's folder for a portable copy, the user's folders for an
    // installed one (appdirs.h: settings.ini and patch.txt in one, the
    // projects folder in another). Reads settings.ini: the [Ports] map and the [Bsl]
    // section (wiring, speed, resends, loader family, check) apply at once;
    // Settings() gives the window its place and port. The [Bsl] values that
    // were not understood are logged with the first listing of the projects.
    TMainCore(TMainView &View, TSioApi &Sio, std::string AppDir);
    // Stops a job still running and waits for it (Shutdown).
    ~TMainCore();
    // Asks a job still running to stop and waits until it has; no box of it
    // waits for the operator any more. The core takes no new job afterwards.
    void Shutdown();
    TMainCore(const TMainCore &) = delete;
    TMainCore &operator=(const TMainCore &) = delete;

    const TMainSettings &Settings() const { return FSettings; }
    // The folder of settings.ini and patch.txt with a trailing "/": the file
    // system's bytes, and as text (bytes that are no UTF-8 read as
    // Windows-1251).
    const std::string &AppDir() const { return FAppDir; }
    std::string AppDirText() const;
    std::string AppFilePath(const std::string &Name) const { return FAppDir + Name; }
    // The projects folder, with a trailing "/" (the bench view lists it too).
    const std::string &ProjectsDir() const { return FProjectsDir; }

    // Writes the window's place and port into settings.ini; the operator's
    // message when that failed (the window shows it), nothing when it worked.
    std::optional<std::string> StoreSettings(const TWindowRect &Rect, int PortIndex);

    // Replaces the engine's pauses (tests); left alone the engine waits by
    // itself and an abort ends the wait at once.
    void SetSleep(std::function<void(unsigned Ms)> Sleep);
    // Replaces the clock of the runs' elapsed time (tests); left alone the
    // steady clock.
    void SetClock(TRunStatus::TClock Now) { FStatus.SetClock(std::move(Now)); }
    TBslEngine &Engine() { return *FEngine; }

    // ---- port
    // The port list's entries (portlist.h), one per item "COM 1" .. "COM 20";
    // the binding maps every port number to its entry's device.
    const std::vector<TPortEntry> &PortEntries() const { return FEntries; }
    // What entry Index (0 for "COM 1") shows beside its name (PortEntryDetail).
    std::string PortDetail(int Index) const;
    // Lists the ports present again (the window asks every second or two and
    // when the system tells of a device plugged in or out) and rebuilds the
    // entries; an adapter offered before keeps its entry. True when an entry
    // changed (the window then redraws what it shows beside its items).
    bool RefreshPorts();
    // Replaces the listing of the ports present (tests: a made-up list; by
    // default ListSerialPorts without probing UARTs) and lists again.
    void SetPortLister(std::function<std::vector<TSerialPortInfo>()> Lister);
    // The port list's selection changed: Index 0 is "COM 1", -1 none.
    // Chosen: by the operator (not the start-up's stored selection): an
    // offered entry is then written to [Ports] (a line in the log when that
    // fails).
    void PortChanged(int Index, bool Chosen = true);
    // The operator typed Text into the port list's box, matching no item: a
    // device path or name ("/dev/ttyUSB0", "COM25") opened as typed, on a
    // port number of its own; "COM n" / "COMn" with n up to 255 is port n;
    // empty (blanks) leaves no port chosen.
    void PortTyped(const std::string &Text);
    int Port() const { return FPort; }   // the selected index + 1, the typed port; 0 when none
    // The port as the list names it: "COM 3", or the device as typed.
    std::string PortName() const;
    // Opens the port (9600 8E1, the read time-outs). On failure the error
    // dialog names the port as the list does and, when the binding can tell,
    // the device and the reason, once. Once open, an adapter that still holds
    // replies back 16 ms or longer gets a line in the log.
    // ConnectionChanged(true) when open.
    void Connect();
    // Closes the port; ConnectionChanged(false).
    void Disconnect();
    // Whether the port is open (Connect succeeded and no Disconnect since).
    bool Connected() const { return FConnected; }

    // ---- project list
    // The rows of projects/ (ScanProjects). The rebuilt list has no row
    // selected, so no project is current afterwards, unless the folder yielded
    // no file at all. Nothing (and no change) while a job runs.
    std::optional<std::vector<TProjectRow>> RefreshProjects();
    // A row was selected: its file is read again now and becomes the current
    // project, complete or not; returns its summary (SummaryOf). Nothing while
    // a job runs.
    std::optional<std::string> SelectProject(const std::string &File);
    // The operator took the highlight off every row: no project is current.
    void DropProject();
    const TMolvarProject &Project() const { return *FProject; }
    TMolvarProject &Project() { return *FProject; }

    // ---- device commands
    // "Записать": the whole programming sequence. With a complete project
    // but the port not open it logs "Порт не открыт." and sends nothing.
    void Program();
    // "Прервать": the job stops before its next exchange; a question of the
    // job that is open is closed as No.
    void Abort();
    void Reset();       // "Сброс": the loader-entry sequence
    void MassErase();   // "Очистить"
    void Password();    // "Пароль": the erased chip's password
    void VerPatch();    // "Ver&&Patch": reads the version, shows nothing of it
    void Go();          // "Пуск": a log line only
    void Read();        // "Считать": a log line only
    // Whether every frame and reply goes to the log in hexadecimal.
    void SetTraffic(bool On) { FTraffic = On; }

    // True while a job runs.
    bool Running() const { return FRunning; }
    // The time since the programming run began (the last run's time once it
    // ended).
    std::chrono::milliseconds Elapsed() const { return FStatus.Elapsed(); }
    // The verdict of the programming runs ("Записать"; the single steps leave
    // it as it is) and the boards passed and failed since the start.
    TRunState Status() const { return FStatus.State(); }
    // The counters of boards start again from zero; StatusChanged.
    void ResetCounters();

    // The operator asks to close the window: true when it may close now;
    // false during a job, which is asked to stop (a question of it that is
    // open is closed as No), and CloseNow follows when it has.
    bool CloseRequested();

private:
    class THost;
    bool StartJob(std::function<void()> Job, bool Progress);
    // The status changed: the window is told.
    void StatusChanged() { FView.StatusChanged(); }
    void JobDone();
    void Log(const std::string &Line);

    TMainView &FView;
    TSioApi &FSio;
    std::string FAppDir;               // the folder of settings.ini and patch.txt, trailing "/"
    std::string FProjectsDir;          // the projects folder, trailing "/"
    std::string FFolderError;          // the user's folders could not be made: the log line, until shown
    std::vector<std::string> FNotes;   // [Bsl] values not understood: the log lines, until shown
    TMainSettings FSettings;
    int FPort = 0;                     // selected port index + 1, the typed port; 0 when none
    std::string FTyped;                // the device typed into the list's box; empty when an item is chosen
    std::vector<TPortEntry> FEntries;  // the port list's entries
    std::function<std::vector<TSerialPortInfo>()> FLister;
    void MapPorts();
    std::unique_ptr<TMolvarProject> FProject;
    std::unique_ptr<THost> FHost;
    std::unique_ptr<TBslEngine> FEngine;
    std::thread FWorker;
    bool FRunning = false;             // a job is in progress
    bool FClosePending = false;        // closing waits for the job to stop
    std::atomic<bool> FTraffic{false};
    std::atomic<bool> FShutdown{false};  // the core is going away
    bool FConnected = false;           // the port is open
    bool FProgramRun = false;          // the job in progress is a programming run
    bool FProjectMissing = false;      // that run began without a complete project
    TRunStatus FStatus;                // the verdict of the programming runs
};
