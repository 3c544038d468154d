#pragma once
// The database of a production line: the serial counters and the record of
// every board of every station, reached through ODBC (odbc.h), so that a
// line uses the server it already runs (PostgreSQL, SQL Server, ...).
//
// Schema (created and upgraded by the program itself, DbSchemaSteps in
// proddb.cpp is the one place it is written):
//   schema_version(version)            one row: the schema's version
//   serial_counter(product, next_serial)  one row per product: the next free number
//   serial_range(product, first_serial, count_serials, station, taken_at)
//                                      every range handed out, in the
//                                      transaction that took it
//   board_record(record_id, station, ..., serial, result, ...)
//                                      one row per board and run; record_id
//                                      is unique, so a record written twice
//                                      (a journal replayed again) stays one row
// A number is used when its board verified (its row: result "ok"); a board
// that failed or was interrupted has a row with result "failed" and its
// number: that number is void and is never handed out again, as the counter
// only goes up. A run killed before its record was written leaves its range
// in serial_range without rows.
//
// The journal: a record that cannot be written (the server went away during
// the run) waits in a folder beside the settings, one file per run, each
// line one board's row as JSON. The file is written (flushed, renamed into
// place) before the rows go to the database and removed once they are all
// there, so a kill between the two leaves it to be replayed; the unique
// record_id makes the replay write each row exactly once.
//
// Secrets: the password is never on the command line and never in a
// message: it comes from the DSN, from MOLVAR_DB_PASSWORD or from a file
// only its user may read (DbConnectionString).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "odbc.h"
#include "prodsink.h"

class TIniFile;

// The version of the schema this program writes and reads.
constexpr int DbSchemaVersion = 1;
// The environment variable that may hold the password.
constexpr const char *DbPasswordVariable = "MOLVAR_DB_PASSWORD";
// How long a login may take before the server counts as unreachable.
constexpr unsigned DbLoginTimeoutS = 10;

// The journal's folder beside the settings, when none is named.
constexpr const char *DbJournalFolder = "journal";

// Why DbConnectionString refused, for a caller that words it itself.
enum class TDbConnFault : uint8_t {
    None,
    Empty,          // Given is blank
    Password,       // Given holds PWD= or PASSWORD=
    NotDsn,         // no "=" in Given, but ";", "{" or "}"
    PasswordFile,   // PasswordFile cannot be read or may be read by others
};

// The connection string to connect with: Given as a DSN's name (no "=" in
// it: "DSN=Given"; one with ";", "{" or "}" is refused) or as a connection string ("Driver=...;Server=...;"),
// with the password, when one is given, from Password (MOLVAR_DB_PASSWORD's
// value; empty: unset) or else from PasswordFile (its first line). False
// with Error (in the command line's words) and Fault, when given, when Given
// holds a password itself (PWD= or PASSWORD=), when PasswordFile cannot be
// read, is no regular file or may be read by its group or others (POSIX).
bool DbConnectionString(const std::string &Given, const std::string &Password, const std::string &PasswordFile,
                        std::string &Out, std::string &Error, TDbConnFault *Fault = nullptr);

// Text with the value of every PWD= or PASSWORD= key replaced by "***":
// what a message may show of a connection string.
std::string MaskConnection(const std::string &Text);

// The [Production] keys of settings.ini, read through the settings' own
// INI reader (platform/inifile.h), so that the window, the command line and
// these keys follow one rule: names without regard to ASCII case, blanks
// and one pair of quotes stripped, the first [Production] section and the
// first of a repeated key counting. The database, the password file, the
// station and the product, and the journal's folder (empty: beside the
// settings).
struct TProductionSettings {
    std::string Database;       // Database=  a DSN or connection string (empty: no database)
    std::string PasswordFile;   // PasswordFile=
    std::string Station;        // Station=  (empty: the host name)
    std::string Product;        // Product=  the serial counter's name
    std::string Journal;        // Journal=  a folder
};
TProductionSettings ParseProductionSettings(const TIniFile &Ini);

// One board's row of board_record as a JSON object, its keys the columns'
// names (the journal's lines are these objects).
nlohmann::json DbRowOf(const TRunRecord &Run, const TBoardRecord &Board, const std::string &Station,
                       const std::string &Product);

// A fresh record id: 128 random bits in hexadecimal.
std::string NewRecordId();

// What db boards and db summary look at: rows from Since (UTC, ISO 8601;
// empty: all) of Station (empty: every station).
struct TDbFilter {
    std::string SinceUtc;
    std::string Station;
};

// A local time as typed ("2027-01-03", "2027-01-03T14:30", "...T14:30:15")
// as UTC in the form start_utc holds ("2027-01-03T13:30:15.000Z"). False
// for anything else.
bool SinceToUtc(const std::string &Local, std::string &Utc);

// One row of the summary: an image on a station.
struct TDbSummaryRow {
    std::string Image, Sha256, Station;
    int64_t Passed = 0, Failed = 0, Void = 0;
};

class TProdDb
{
public:
    // Connects and brings the schema to DbSchemaVersion: creates it in an
    // empty database, upgrades an older one, refuses a newer one. False with
    // Error (one English sentence; no password in it).
    bool Open(const std::string &ConnectionString, std::string &Error);
    bool IsOpen() const { return FDb.Connected(); }
    // Connects again after the server went away (the schema is not checked again).
    bool Reopen(std::string &Error);

    // The next free number of Product's counter without taking it (1 for a
    // counter not yet made).
    bool NextSerial(const std::string &Product, uint64_t &Next, std::string &Error);
    // Takes Count consecutive numbers of Product's counter in one
    // transaction (the counter's row locked by its update, the range
    // recorded in serial_range): none is above Max. A counter not yet made
    // starts at 1. False with Error; nothing is taken then.
    bool TakeSerials(const std::string &Product, const std::string &Station, uint32_t Count, uint64_t Max,
                     uint64_t &First, std::string &Error);
    // Writes one row (DbRowOf) unless a row of its record_id is there
    // already: Existed then. False with Error.
    bool InsertRow(const nlohmann::json &Row, bool &Existed, std::string &Error);

    // The rows of Filter, oldest first.
    bool Boards(const TDbFilter &Filter, std::vector<nlohmann::json> &Rows, std::string &Error);
    // Passed, failed and void per image and station.
    bool Summary(const TDbFilter &Filter, std::vector<TDbSummaryRow> &Rows, std::string &Error);

    // The schema version found when opened (for tests and messages).
    int FoundVersion() const { return FFound; }

private:
    bool Schema(std::string &Error);
    bool Fail(const std::string &What, const odbc::TDiag &D, std::string &Error);

    odbc::TConnection FDb;
    std::string FConnection;
    int FFound = 0;
};

// The journal: a folder of files *.jsonl, each the rows of one run.
class TDbJournal
{
public:
    explicit TDbJournal(std::string Dir) : FDir(std::move(Dir)) {}
    // Writes Rows as one new file (made with the folder when missing,
    // flushed, renamed into place); Path names it. False with Error.
    bool Add(const std::vector<nlohmann::json> &Rows, std::string &Path, std::string &Error);
    // Removes a file whose rows are all written.
    void Remove(const std::string &Path);
    // The files waiting, oldest name first.
    std::vector<std::string> Pending() const;

    struct TReplay {
        size_t Written = 0;     // rows written now
        size_t Present = 0;     // rows that were there already
        size_t FilesLeft = 0;   // files kept (a row could not be written or read)
    };
    // Writes every waiting file's rows to Db, removing each file once all
    // its rows are there. False with Error (the first failure) when a file
    // is left.
    bool Replay(TProdDb &Db, TReplay &Result, std::string &Error);

    const std::string &Dir() const { return FDir; }

private:
    std::string FDir;
};

// The database as a serial source: Product's counter.
class TDbSerialSource : public TSerialSource
{
public:
    TDbSerialSource(TProdDb &Db, std::string Product, std::string Station)
        : FDb(Db), FProduct(std::move(Product)), FStation(std::move(Station))
    {
    }
    bool Check(uint32_t Count, uint64_t Max, std::string &Error) override;
    bool Take(uint32_t Count, uint64_t Max, uint64_t &First, std::string &Error) override;
    // A void number is recorded by its board's row (result "failed" with
    // its serial), which the record sink writes: nothing to do here.
    bool RecordVoid(const std::vector<TVoidSerial> &, std::string &) override { return true; }
    std::string Where() const override { return "the database"; }

private:
    TProdDb &FDb;
    std::string FProduct, FStation;
};

// The database as a record sink: the rows go to the journal first, then to
// the database (connecting again once when the link was lost); the journal
// file is removed when every row is written.
class TDbRecordSink : public TRecordSink
{
public:
    TDbRecordSink(TProdDb &Db, TDbJournal &Journal, std::string Station, std::string Product)
        : FDb(Db), FJournal(Journal), FStation(std::move(Station)), FProduct(std::move(Product))
    {
    }
    TSinkResult Write(const TRunRecord &Run, const std::vector<TBoardRecord> &Boards, std::string &Error) override;
    // The journal's file of the last Write that ended Journaled; empty otherwise.
    const std::string &JournalFile() const { return FJournalFile; }

private:
    TProdDb &FDb;
    TDbJournal &FJournal;
    std::string FStation, FProduct;
    std::string FJournalFile;
};
