#pragma once
// Where a run's serial numbers come from and where the record of its boards
// goes: the file counter and the JSON Lines report of a single station
// (serialcounter.h, boardreport.h), or the database of a production line
// shared by several stations (proddb.h). The command line picks one from its
// options, the window's bench mode from its settings.

#include <cstdint>
#include <string>
#include <vector>

#include "boardreport.h"
#include "serialcounter.h"

// A number handed to a board whose run did not end verified.
struct TVoidSerial {
    uint64_t Serial = 0;
    std::string Device;
    std::string Time;   // ISO 8601
};

class TSerialSource
{
public:
    virtual ~TSerialSource() = default;
    // Everything Take checks, for Count numbers, changing nothing: the job
    // is judged before any port opens. False with Error (one English
    // sentence).
    virtual bool Check(uint32_t Count, uint64_t Max, std::string &Error) = 0;
    // Takes Count consecutive numbers at once, none above Max: First is the
    // first of them. False with Error; nothing is taken then.
    virtual bool Take(uint32_t Count, uint64_t Max, uint64_t &First, std::string &Error) = 0;
    // Records each number void: it is never handed out again. False with Error.
    virtual bool RecordVoid(const std::vector<TVoidSerial> &Void, std::string &Error) = 0;
    // Where the numbers are kept, for a message ("counter.txt", "the database").
    virtual std::string Where() const = 0;
};

// How writing a run's record ended.
enum class TSinkResult {
    Written,     // every board's record is where it belongs
    Journaled,   // kept in the local journal, to be written later (proddb.h)
    Failed,      // lost: Error says why
};

class TRecordSink
{
public:
    virtual ~TRecordSink() = default;
    // Writes one record per board of the run. Error says what failed (with
    // Journaled: why the records wait in the journal).
    virtual TSinkResult Write(const TRunRecord &Run, const std::vector<TBoardRecord> &Boards,
                              std::string &Error) = 0;
};

// The file counter as a serial source.
class TFileSerialSource : public TSerialSource
{
public:
    explicit TFileSerialSource(std::string Path) : FCounter(std::move(Path)) {}
    bool Check(uint32_t Count, uint64_t Max, std::string &Error) override { return FCounter.Check(Count, Max, Error); }
    bool Take(uint32_t Count, uint64_t Max, uint64_t &First, std::string &Error) override
    {
        return FCounter.Take(Count, Max, First, Error);
    }
    // Lines "N DEVICE TIME" after "void " (serialcounter.h).
    bool RecordVoid(const std::vector<TVoidSerial> &Void, std::string &Error) override
    {
        std::vector<std::string> Lines;
        for (const TVoidSerial &V : Void)
            Lines.push_back(std::to_string(V.Serial) + " " + V.Device + " " + V.Time);
        return FCounter.RecordVoid(Lines, Error);
    }
    std::string Where() const override { return FCounter.Path(); }

private:
    TSerialCounter FCounter;
};

// The JSON Lines report (opened by its owner) as a record sink.
class TReportSink : public TRecordSink
{
public:
    explicit TReportSink(TReportFile &Report) : FReport(Report) {}
    TSinkResult Write(const TRunRecord &Run, const std::vector<TBoardRecord> &Boards, std::string &Error) override
    {
        std::vector<std::string> Lines;
        for (const TBoardRecord &B : Boards)
            Lines.push_back(ReportLine(Run, B));
        return FReport.Append(Lines, Error) ? TSinkResult::Written : TSinkResult::Failed;
    }

private:
    TReportFile &FReport;
};
