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
// that did not pass are recorded void and every board gets its line in the
// report file. Abort stops every board before its next exchange.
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
//                 report file (unset: no report). Relative paths are taken
//                 from the folder of settings.ini. Never written.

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

// Where the serial numbers come from: the counter file today; another source
// (a database) implements the same three calls. Each false with Error.
class TSerialSource
{
public:
    virtual ~TSerialSource() = default;
    // Whether Count numbers up to Max could be taken now, changing nothing.
    virtual bool Check(uint32_t Count, uint64_t Max, std::string &Error) = 0;
    // Takes Count consecutive numbers up to Max: First the first of them.
    virtual bool Take(uint32_t Count, uint64_t Max, uint64_t &First, std::string &Error) = 0;
    // Records numbers that went to boards that did not pass ("N DEVICE TIME").
    virtual bool RecordVoid(const std::vector<std::string> &Lines, std::string &Error) = 0;
};

// Where the record of every board goes: the report file today.
class TRecordSink
{
public:
    virtual ~TRecordSink() = default;
    // Made ready before any port opens.
    virtual bool Open(std::string &Error) = 0;
    // One JSON object per line, without line ends.
    virtual bool Append(const std::vector<std::string> &Lines, std::string &Error) = 0;
};

// The serial counter file (serialcounter.h) and the report file
// (boardreport.h) behind the seams.
std::unique_ptr<TSerialSource> CounterSerials(const std::string &Path);
std::unique_ptr<TRecordSink> ReportFileSink(const std::string &Path);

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
    // A run started or ended.
    virtual void BenchRunning(bool Running) = 0;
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
    // Aborts a run and waits for its boards.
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
    // Another source of serial numbers or sink of records; null keeps none.
    void SetSerialSource(std::unique_ptr<TSerialSource> Source) { FSerials = std::move(Source); }
    void SetRecordSink(std::unique_ptr<TRecordSink> Sink) { FRecords = std::move(Sink); }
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
    // is chosen, the serial number would not fit, the counter cannot give a
    // number per board or the report cannot be opened.
    std::optional<std::string> Start();
    // "Прервать": every board stops before its next exchange.
    void Abort();
    bool Running() const { return FRunning; }
    const std::vector<TBenchTile> &Tiles() const { return FTiles; }
    // Boards that passed and failed in the last run (or so far in this one).
    int Passed() const;
    int Failed() const;
    // A problem of the end of the run (void numbers or the report not
    // written); empty when none. Set when BenchRunning(false) is told.
    const std::string &RunError() const { return FRunError; }

    // Writes [Bench] (Active, the ticked ports, the project's file).
    std::optional<std::string> Store(bool Active);

private:
    struct TBoard;
    class THost;
    // The tiles of the ticked ports, blank; Tell: the view is told.
    void RebuildTiles(bool Tell = true);
    void BoardDone(size_t Index);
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
    std::unique_ptr<TSerialSource> FSerials;
    std::unique_ptr<TRecordSink> FRecords;
    TMolvarProject FProject;
    std::string FProjectFile;
    std::vector<TBenchTile> FTiles;
    std::vector<std::unique_ptr<TBoard>> FBoards;
    bool FRunning = false;
    size_t FLeft = 0;                  // boards of the run still going
    std::string FRunError;
    std::string FRunStart;             // ISO time the run began
};
