#pragma once
// The record of every board: --report FILE appends one JSON object per board
// and run (JSON Lines), --json prints the run's summary as one JSON document.
// JSON is written by nlohmann/json, never by hand.
//
// A line of the report:
//   {"time": "2026-12-16T15:04:05.123+01:00", "host": "bench-3",
//    "command": ["program", "fw.txt", "--port", "/dev/ttyUSB0", ...],
//    "port": "/dev/ttyUSB0", "image": {"path": "fw.txt", "file_size": 2210,
//    "bytes": 734, "sha256": "..."}, "loader_version": "01.61",
//    "serial": 1002, "erase": "main", "erased": ["main memory 1100-FFFF"],
//    "result": "ok", "step": null, "failure": null, "chip": "verified",
//    "mismatch": null, "retries": 0, "duration_s": 12.345, "exit": 0,
//    "summary": "Ok. serial 1002"}
// "result" is "ok" or "failed"; "step" and "failure" name the failing step
// and the kind of failure in stable English keys ("verify", "mismatch");
// "chip" what the chip was left holding ("untouched", "erased",
// "partly-written", ...); "retries" the exchanges sent again. Fields that do
// not apply are null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bslplan.h"
#include "bslsteps.h"

// What a run shares over its boards.
struct TRunRecord {
    std::string Host;
    std::vector<std::string> Command;   // the arguments after the program's name
    std::string ImagePath;              // empty: the command takes no image
    uint64_t FileSize = 0;
    uint64_t ImageBytes = 0;            // bytes the image holds
    std::string Sha256;                 // of the file's bytes
    // Several image files merged: each file's path, size and SHA-256, in the
    // order given (ImagePath, FileSize and Sha256 are then the first file's).
    struct TFile {
        std::string Path;
        uint64_t Size = 0;
        std::string Sha256;
    };
    std::vector<TFile> Files;
    std::string Erase;                  // "all", "main", "segments"; empty: not program
};

// One board's run.
struct TBoardRecord {
    std::string Time;                   // when its run began
    std::string EndTime;                // when it ended (empty: not known)
    std::string Port;
    bool Opened = true;                 // false: its port did not open
    bool Ok = false;
    TBslOutcome Outcome;
    std::optional<std::string> LoaderVersion;   // "01.61"; the newer family: "00.06.04.01"
    std::optional<std::string> LoaderFamily;    // "rom" or "5xx": the family that answered
    std::optional<uint64_t> Serial;
    std::vector<TBslSegment> Erased;
    double Seconds = 0;
    int Exit = 0;
    std::string Summary;
};

// One line of the report, without its line end.
std::string ReportLine(const TRunRecord &Run, const TBoardRecord &Board);

// The report file, opened before any port opens and kept open for the run.
// Open refuses, with Error: a symbolic link (never followed), a folder, a
// FIFO, a device or anything but a regular file, a missing folder, a file
// this user may not write. A missing file is created (mode 0644, less the
// umask); an existing one keeps its bytes and its mode.
class TReportFile
{
public:
    TReportFile() = default;
    ~TReportFile();
    TReportFile(const TReportFile &) = delete;
    TReportFile &operator=(const TReportFile &) = delete;

    bool Open(const std::string &Path, std::string &Error);
    bool IsOpen() const;
    // Appends each line and a line end with one write per line, in append
    // mode, so that lines of processes writing at once never mix. False with
    // Error when a write is short or fails.
    bool Append(const std::vector<std::string> &Lines, std::string &Error);

private:
    std::string FPath;
#ifdef _WIN32
    void *FHandle = nullptr;
#else
    int FFd = -1;
#endif
};

// The whole run as one JSON document (pretty, with a final line end):
// {"command": [...], "image": {...}, "exit": N, "boards": [ ...each board as
// in the report, without the run's fields... ]}.
std::string JsonSummary(const TRunRecord &Run, const std::vector<TBoardRecord> &Boards, int Exit);

// The name of this machine, or empty.
std::string HostName();
