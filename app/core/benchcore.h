#pragma once
// The bench view's logic without the drawing: several boards programmed at
// once with one project, one loader engine per ticked port, each on its own
// thread, as the command line runs its boards. Standard C++ without Qt,
// shared by the Qt window and the native Windows window.
//
// A bench view owns one TBenchCore and is its TBenchView. The operator ticks
// the ports that have a board ("COM 1" .. "COM 20", mapped to devices by
// [Ports] as in the single-board view), picks a project and starts: every
// ticked port is opened on the window's thread, the serial numbers are taken
// for the boards that opened (one consecutive range, in port order), and each
// board runs the whole programming sequence on its own thread. Each board
// has a tile: its port and device, its progress, its verdict and, when it
// failed, the step and the kind of failure from the engine's typed outcome.
// When every board has ended the ports are closed, the numbers of the boards
// that did not pass are recorded void and every board gets its record: a
// line in the report file and, on a production line, a row in its database.
// Abort stops every board before its next exchange.
//
// settings.ini, besides the sections of the single-board view (mainsettings.h):
//   [Bench]       Active: 1 when the window opens in the bench view (written
//                 when the operator switches); Ports: the ticked "COM n"
//                 numbers, "1,3,4"; Project: the file name in projects/ last
//                 programmed. Written by the bench view.
//   [Production]  SerialAddress: where each board's serial number goes (a
//                 number such as 0x1000; unset: no serial numbers);
//                 SerialSize: 2 or 4 bytes (default 2); SerialFile: the
//                 counter file (default serial.txt); Report: the JSON Lines
//                 report file (unset: no report). The production line's
//                 database (proddb.h, ParseProductionSettings): Database: a
//                 DSN's name or a connection string without the password
//                 (set: the serial numbers come from the database's counter
//                 and every board gets its row there); PasswordFile: the
//                 password's file (only its owner may read it), unless
//                 MOLVAR_DB_PASSWORD holds it or the DSN does; Station: this
//                 station's name (default the host name); Product: the
//                 counter's name (needed with serial numbers); Journal: the
//                 journal's folder (default journal/ beside settings.ini).
//                 Relative paths are taken from the folder of settings.ini.
//                 Never written.
//
// On a production line a run starts only once the database is reached, its
// schema read and its counter able to give the numbers, as serial numbers
// must never be guessed; the rows an earlier run left in the journal are
// written first. The database's work (the start's connection, journal,
// counter and numbers, the end's void numbers and rows) runs on a thread of
// its own, as a server that does not answer holds each call for the login
// timeout (DbLoginTimeoutS) or longer: the window stays live meanwhile and
// hears the answer through Post. Without a database the counter file and the
// report are handled on the window's thread, at once. Rows that cannot be written at the end of the run (the
// server went away) are kept in the journal, for the next run or
// 'molvar_bsl_cli db sync'.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bslengine.h"
#include "mainsettings.h"
#include "molvarprj.h"
#include "proddb.h"
#include "prodsink.h"
#include "projectlist.h"
#include "sio_api.h"

// What the bench view takes from settings.ini.
struct TBenchSettings {
    bool Active = false;
    std::vector<int> Ports;            // ticked "COM n" numbers, ascending, each once, 1..PortCount
    std::string Project;               // a file name in projects/; empty: none
    std::optional<uint32_t> SerialAddress;
    unsigned SerialSize = 2;
    std::string SerialFile = "serial.txt";
    std::string Report;                // empty: no report
    TProductionSettings Line;          // the production line's database; Database empty: none
    // One log line (UTF-8) for each [Bench] or [Production] value that was
    // not understood and gave way to its default.
    std::vector<std::string> Notes;
};

// Reads [Bench] and [Production] of the settings file at Path. Ports takes
// the numbers 1..PortCount of a comma-separated list (others are noted);
// a SerialSize other than 2 or 4 is noted and gives 2, a SerialAddress that
// is no number or lies past the newer family's 20-bit reach (0xFFFFF) is
// noted and left unset.
TBenchSettings ReadBenchSettings(const std::string &Path);

// Writes [Bench] Active, Ports and Project into the file at Path; the
// operator's message when a key could not be written.
std::optional<std::string> WriteBenchSettings(const std::string &Path, const TBenchSettings &Settings);

// Where the records of the last run went.
enum class TBenchRecords : uint8_t {
    None,        // no report and no database, or no run ended yet
    Written,     // every record is where it belongs
    Journaled,   // the database's rows wait in the journal (JournalFile)
    Failed,      // a record was lost: RunError says which
};

// Where the bench stands; anything but Idle is a run (Running()).
enum class TBenchPhase : uint8_t {
    Idle,
    Connecting,  // the start waits for the database (connection, journal, counter, numbers)
    Running,     // the boards are at work
    Writing,     // the boards have ended; their rows and void numbers go to the database
};

enum class TBenchVerdict : uint8_t {
    Idle,      // not run since it was ticked
    Running,
    Passed,    // programmed, verified and started
    Failed,
};

// One board's tile.
struct TBenchTile {
    int Port = 0;                      // "COM n"
    std::string Device;                // what the port opens ([Ports]); empty: the binding's own
    int PerMille = 0;
    TBenchVerdict Verdict = TBenchVerdict::Idle;
    bool Opened = true;                // false: its port did not open (Reason says why)
    std::string Reason;                // the binding's reason, when the port did not open
    TBslOutcome Outcome;               // the engine's, once the board ended
    std::string LoaderVersion;         // "01.61"; empty: none read
    std::optional<uint64_t> Serial;    // the number it was given
};

// A tile in words, for a view to draw as it is (UTF-8).
struct TBenchTileText {
    std::string Port;       // "COM 3"
    std::string Device;     // "/dev/ttyUSB0"; the loader's version and the serial number after it
    std::string Verdict;    // "", "Идёт запись...", "Ok.", "Ошибка!"
    std::string Step;       // the failing step and why; empty unless Failed
};
TBenchTileText TileText(const TBenchTile &Tile, unsigned Baud);

// What the core needs from its view; called on the window's thread, but for
// Post and OnWindowThread.
class TBenchView
{
public:
    virtual ~TBenchView() = default;
    // Runs Call on the window's thread, in order; dropped once the view is gone.
    virtual void Post(std::function<void()> Call) = 0;
    virtual bool OnWindowThread() const = 0;
    // The tiles were rebuilt (ports ticked, a run started).
    virtual void TilesChanged() = 0;
    // Tile Index changed (progress, verdict).
    virtual void TileChanged(size_t Index) = 0;
    // A run started or ended; told again, Running true, when its phase
    // changes (TBenchCore::Phase: connecting, the boards, writing).
    virtual void BenchRunning(bool Running) = 0;
    // A start that waited for the database did not go on: Reason says why
    // (UTF-8), empty when "Прервать" cancelled it. No board was touched and
    // Running() is false again.
    virtual void StartRefused(const std::string &Reason) = 0;
};

class TBenchCore
{
public:
    // Sio: the binding, its [Ports] map already told (TMainCore does);
    // Main: the settings of the single-board view ([Ports], [Bsl]); AppDir:
    // the folder of settings.ini with a trailing "/", ProjectsDir the
    // projects folder with one.
    TBenchCore(TBenchView &View, TSioApi &Sio, const TMainSettings &Main, std::string AppDir,
               std::string ProjectsDir);
    // Aborts a run and waits for its boards and for the database's thread
    // (each of its calls ends within the login timeout).
    ~TBenchCore();
    TBenchCore(const TBenchCore &) = delete;
    TBenchCore &operator=(const TBenchCore &) = delete;

    const TBenchSettings &Settings() const { return FSettings; }
    // The settings' notes, once: the view logs them.
    std::vector<std::string> TakeNotes();

    // ---- seams (tests)
    // The wall clock of the report's times (the boards' durations are the steady clock's).
    void SetClock(std::function<std::chrono::system_clock::time_point()> Clock) { FClock = std::move(Clock); }
    // Every engine's pauses; left alone an abort ends them at once.
    void SetSleep(std::function<void(unsigned Ms)> Sleep) { FSleep = std::move(Sleep); }
    // Resends of an exchange on every board (the settings' [Bsl] Retries otherwise).
    void SetRetries(unsigned Retries) { FMain.Bsl.Retries = Retries; }

    // ---- ports and project: nothing while a run is on
    // Ticks or unticks "COM n" (1..PortCount); the tiles follow, in port order.
    void SetTicked(int Port, bool On);
    bool Ticked(int Port) const;
    // The device "COM n" opens ([Ports]); empty when the map names none.
    std::string DeviceOf(int Port) const;
    // The rows of the projects folder (projectlist.h).
    std::vector<TProjectRow> ProjectRows() const;
    // Makes File (a row's File) the project of the next run; its summary, or
    // nothing when it is no complete project.
    std::optional<std::string> SelectProject(const std::string &File);
    const TMolvarProject &Project() const { return FProject; }
    const std::string &ProjectFile() const { return FProjectFile; }

    // ---- runs
    // Starts every ticked board with the project. Nothing is started, and the
    // reason (UTF-8) is returned, when no port is ticked, no complete project
    // is chosen, the serial number would not fit, the database is set but
    // cannot be reached (a password in Database, no Product for serial
    // numbers, a password file others may read, no connection, a schema newer
    // than this program's), the counter cannot give a number per board or the
    // report cannot be opened. On the database, the journal's rows of earlier
    // runs are written first.
    // Without a database the refusal is returned here. With one, Start
    // returns at once once the checks above it needs no database for have
    // passed: the phase is Connecting (BenchRunning(true) told) and the
    // database's refusal comes through StartRefused.
    std::optional<std::string> Start();
    // "Прервать": every board stops before its next exchange; while the start
    // waits for the database it is cancelled, no board touched (StartRefused
    // with no reason once the database's thread has answered).
    void Abort();
    bool Running() const { return FPhase != TBenchPhase::Idle; }
    TBenchPhase Phase() const { return FPhase; }
    const std::vector<TBenchTile> &Tiles() const { return FTiles; }
    // Boards that passed and failed in the last run (or so far in this one).
    int Passed() const;
    int Failed() const;
    // A problem of the run (void numbers, a record not written, journal
    // files an earlier run left that still cannot be written); empty when
    // none. Set when BenchRunning(false) is told.
    const std::string &RunError() const { return FRunError; }
    // Where the last run's records went, and the journal's file when its
    // rows wait there. Set when BenchRunning(false) is told.
    TBenchRecords Records() const { return FRecordsState; }
    const std::string &JournalFile() const { return FJournalFile; }
    // Rows of earlier runs the journal gave to the database at the last start.
    size_t Replayed() const { return FReplayed; }
    // The tally under the tiles (UTF-8): "Плат: 4   Ok: 3   Ошибка: 1", and
    // on a line of its own what became of the records when they did not all
    // reach the database at once, or, while the database is at work,
    // "Подключение к базе данных..." or "Запись в базу данных...".
    std::string TallyText() const;

    // Writes [Bench] (Active, the ticked ports, the project's file).
    std::optional<std::string> Store(bool Active);

private:
    struct TBoard;
    class THost;
    // The tiles of the ticked ports, blank; Tell: the view is told.
    void RebuildTiles(bool Tell = true);
    void BoardDone(size_t Index);
    // Runs Work on the database's thread, then Then on the window's thread
    // (through the view's Post; dropped once the core is gone).
    void OnDbThread(std::function<void()> Work, std::function<void()> Then);
    void JoinDbThread();
    // The start once the records are prepared: the ports opened, the serial
    // numbers taken, the boards started. The refusal, or nothing.
    std::optional<std::string> Launch();
    void OpenBoards();
    void CloseBoards();
    // The boards whose port opened get the numbers from First on, in port order.
    void Number(uint64_t First);
    // The numbers were not given: the ports closed, nothing run; the refusal.
    std::string NotNumbered(const std::string &Error);
    void StartBoards();
    // A start that waited for the database ends without a run.
    void EndStart(const std::string &Reason);
    // The run's records (built on the window's thread), written by Store.
    struct TWrite;
    std::shared_ptr<TWrite> BuildRecords(const std::string &Now);
    void StoreRecords(TWrite &W);
    void Finished(TWrite &W);
    // Where this run's numbers come from and its records go: the database
    // opened and its journal written, the counter checked for Count numbers,
    // the report opened. The refusal's reason, or nothing.
    std::optional<std::string> PrepareRecords(uint32_t Count);
    std::optional<std::string> OpenLine(bool Serial);
    void DropRecords();
    void AddRunError(const std::string &Text);
    void Finish();
    std::string Path(const std::string &Name) const;

    TBenchView &FView;
    TSioApi &FSio;
    TMainSettings FMain;
    std::string FAppDir, FProjectsDir;
    TBenchSettings FSettings;
    std::vector<std::string> FNotes;
    std::function<std::chrono::system_clock::time_point()> FClock;
    std::function<void(unsigned)> FSleep;
    // The run's serial numbers and records (PrepareRecords): the database and
    // its journal, the report file, and the source and sinks over them
    // (declared after what they refer to, so that they go first).
    std::unique_ptr<TProdDb> FDb;
    std::unique_ptr<TDbJournal> FJournal;
    TReportFile FReport;
    std::unique_ptr<TSerialSource> FSerials;            // null: no serial numbers
    std::vector<std::unique_ptr<TRecordSink>> FSinks;   // the report's first, then the database's
    const TRecordSink *FReportSink = nullptr;
    const TDbRecordSink *FDbSink = nullptr;
    TBenchRecords FRecordsState = TBenchRecords::None;
    std::string FJournalFile;
    size_t FReplayed = 0;
    TMolvarProject FProject;
    std::string FProjectFile;
    std::vector<TBenchTile> FTiles;
    std::vector<std::unique_ptr<TBoard>> FBoards;
    TBenchPhase FPhase = TBenchPhase::Idle;
    bool FCancel = false;              // "Прервать" while connecting
    std::thread FDbThread;
    // Expires with the core: a queued answer of the database's thread is dropped then.
    std::shared_ptr<int> FAlive = std::make_shared<int>(0);
    size_t FLeft = 0;                  // boards of the run still going
    std::string FRunError;
    std::string FRunStart;             // ISO time the run began
};
