// The database of a production line. See proddb.h.

#include "proddb.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>

#include "filereader.h"
#include "filewriter.h"
#include "inifile.h"
#include "isotime.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

using nlohmann::json;
using odbc::TValue;
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- the schema

// How a column's value is carried: text, a whole number or a real number.
enum class TCol { Text, Int, Real };

struct TColumn {
    const char *Name;
    TCol Kind;
};

// The columns of board_record, in the order of the statements below.
constexpr TColumn BoardColumns[] = {
    {"record_id", TCol::Text},     {"station", TCol::Text},        {"host", TCol::Text},
    {"command", TCol::Text},       {"port", TCol::Text},           {"image_name", TCol::Text},
    {"image_path", TCol::Text},    {"image_sha256", TCol::Text},   {"image_bytes", TCol::Int},
    {"file_size", TCol::Int},      {"files", TCol::Text},          {"product", TCol::Text},
    {"serial", TCol::Int},         {"loader_family", TCol::Text},  {"loader_version", TCol::Text},
    {"erase", TCol::Text},         {"erased", TCol::Text},         {"result", TCol::Text},
    {"step", TCol::Text},          {"failure", TCol::Text},        {"chip", TCol::Text},
    {"mismatch", TCol::Text},      {"retries", TCol::Int},         {"exit_status", TCol::Int},
    {"summary", TCol::Text},       {"start_time", TCol::Text},     {"end_time", TCol::Text},
    {"start_utc", TCol::Text},     {"duration_s", TCol::Real},
};

// Each step brings the schema from its index to the next version; a new
// database runs them all. Types are those of standard SQL that PostgreSQL,
// SQL Server and the other common servers share.
const std::vector<std::vector<std::string>> DbSchemaSteps = {
    {
        "CREATE TABLE schema_version (version INTEGER NOT NULL)",
        "CREATE TABLE serial_counter (product VARCHAR(200) NOT NULL PRIMARY KEY, next_serial BIGINT NOT NULL)",
        "CREATE TABLE serial_range (product VARCHAR(200) NOT NULL, first_serial BIGINT NOT NULL, "
        "count_serials INTEGER NOT NULL, station VARCHAR(200) NOT NULL, taken_at VARCHAR(40) NOT NULL, "
        "PRIMARY KEY (product, first_serial))",
        "CREATE TABLE board_record (record_id VARCHAR(64) NOT NULL PRIMARY KEY, station VARCHAR(200) NOT NULL, "
        "host VARCHAR(200), command VARCHAR(4000), port VARCHAR(400), image_name VARCHAR(1000), "
        "image_path VARCHAR(2000), image_sha256 VARCHAR(64), image_bytes BIGINT, file_size BIGINT, "
        "files VARCHAR(4000), product VARCHAR(200), serial BIGINT, loader_family VARCHAR(8), "
        "loader_version VARCHAR(32), erase VARCHAR(16), erased VARCHAR(2000), result VARCHAR(16) NOT NULL, "
        "step VARCHAR(64), failure VARCHAR(64), chip VARCHAR(64), mismatch VARCHAR(200), retries INTEGER, "
        "exit_status INTEGER, summary VARCHAR(2000), start_time VARCHAR(40), end_time VARCHAR(40), "
        "start_utc VARCHAR(32), duration_s DOUBLE PRECISION)",
        "CREATE INDEX board_record_start ON board_record (start_utc)",
        "CREATE INDEX board_record_serial ON board_record (product, serial)",
    },
};
static_assert(DbSchemaVersion == 1, "one step per version in DbSchemaSteps");

// The conditions of Filter appended to Sql ("... WHERE 1 = 1"), their
// values to Params: bound, never written into the statement.
void AddFilter(const TDbFilter &Filter, std::string &Sql, std::vector<TValue> &Params)
{
    if (!Filter.SinceUtc.empty()) {
        Sql += " AND start_utc >= ?";
        Params.push_back(TValue::Of(Filter.SinceUtc));
    }
    if (!Filter.Station.empty()) {
        Sql += " AND station = ?";
        Params.push_back(TValue::Of(Filter.Station));
    }
}

std::string ColumnList()
{
    std::string L;
    for (const TColumn &C : BoardColumns)
        L += (L.empty() ? "" : ", ") + std::string(C.Name);
    return L;
}

std::string Lower(std::string S)
{
    for (char &c : S)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return S;
}

std::string Trim(const std::string &S)
{
    const size_t a = S.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return {};
    return S.substr(a, S.find_last_not_of(" \t\r\n") - a + 1);
}

// The key=value pairs of a connection string as they stand, a braced value
// ({...}, "}}" for "}") kept whole with its braces. Each: key, value's
// first and last offset + 1 in Text.
struct TPair {
    std::string Key;
    size_t From, To;
};
std::vector<TPair> Pairs(const std::string &Text)
{
    std::vector<TPair> Out;
    size_t i = 0;
    while (i < Text.size()) {
        const size_t Eq = Text.find('=', i);
        const size_t Semi = Text.find(';', i);
        if (Eq == std::string::npos || (Semi != std::string::npos && Semi < Eq)) {
            if (Semi == std::string::npos)
                break;
            i = Semi + 1;
            continue;
        }
        TPair P{Lower(Trim(Text.substr(i, Eq - i))), Eq + 1, Eq + 1};
        size_t j = Eq + 1;
        while (j < Text.size() && Text[j] == ' ')
            ++j;
        if (j < Text.size() && Text[j] == '{') {
            ++j;
            while (j < Text.size()) {
                if (Text[j] == '}') {
                    if (j + 1 < Text.size() && Text[j + 1] == '}') {
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                ++j;
            }
            const size_t End = Text.find(';', j);
            P.To = End == std::string::npos ? Text.size() : End;
        } else {
            const size_t End = Text.find(';', j);
            P.To = End == std::string::npos ? Text.size() : End;
        }
        Out.push_back(P);
        i = P.To + 1;
    }
    return Out;
}

bool IsPasswordKey(const std::string &Key)
{
    return Key == "pwd" || Key == "password";
}

// A value in braces, as ODBC quotes one that holds ";", "{" or "}".
std::string Braced(const std::string &V)
{
    std::string Out = "{";
    for (char c : V) {
        Out += c;
        if (c == '}')
            Out += '}';
    }
    return Out + "}";
}

// "2027-01-03T14:30:15.123+01:00" (IsoTime) as UTC "2027-01-03T13:30:15.123Z";
// empty when it does not read so.
std::string UtcOfIso(const std::string &Iso)
{
    int Y, Mo, D, H, Mi, S, Ms, Oh, Om;
    char Sign;
    if (std::sscanf(Iso.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%2d:%2d", &Y, &Mo, &D, &H, &Mi, &S, &Ms, &Sign, &Oh,
                    &Om)
        != 10)
        return {};
    using namespace std::chrono;
    const sys_days Day{year{Y} / month{unsigned(Mo)} / day{unsigned(D)}};
    const int Offset = (Sign == '-' ? -1 : 1) * (Oh * 60 + Om);
    const sys_time<milliseconds> T = Day + hours{H} + minutes{Mi - Offset} + seconds{S} + milliseconds{Ms};
    const sys_days UDay = floor<days>(T);
    const year_month_day Ymd{UDay};
    const auto Rest = T - UDay;
    const long long R = duration_cast<milliseconds>(Rest).count();
    char Buf[40];
    std::snprintf(Buf, sizeof Buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", int(Ymd.year()),
                  unsigned(Ymd.month()), unsigned(Ymd.day()), R / 3600000, R / 60000 % 60, R / 1000 % 60, R % 1000);
    return Buf;
}

TValue ValueOf(const json &J)
{
    if (J.is_null())
        return TValue::Null();
    if (J.is_number_integer())
        return TValue::Of(J.get<int64_t>());
    if (J.is_number())
        return TValue::Of(J.get<double>());
    if (J.is_string())
        return TValue::Of(J.get<std::string>());
    return TValue::Of(J.dump());
}

json JsonOf(const TValue &V, TCol Kind)
{
    if (V.IsNull())
        return nullptr;
    switch (Kind) {
    case TCol::Int: return V.Kind == TValue::TKind::Int ? json(V.Int) : json(std::stoll(V.Text));
    case TCol::Real: return V.Kind == TValue::TKind::Real ? json(V.Real) : json(std::strtod(V.Text.c_str(), nullptr));
    case TCol::Text: break;
    }
    return V.Kind == TValue::TKind::Int ? json(std::to_string(V.Int)) : json(V.Text);
}

int64_t IntOf(const TValue &V)
{
    if (V.Kind == TValue::TKind::Int)
        return V.Int;
    if (V.Kind == TValue::TKind::Text)
        return std::strtoll(V.Text.c_str(), nullptr, 10);
    return 0;
}

std::string Dump(const json &J)
{
    return J.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// ---------------------------------------------------------------- connection and settings

bool DbConnectionString(const std::string &Given, const std::string &Password, const std::string &PasswordFile,
                        std::string &Out, std::string &Error, TDbConnFault *Fault)
{
    TDbConnFault Unused;
    TDbConnFault &Why = Fault ? *Fault : Unused;
    Why = TDbConnFault::None;
    const std::string G = Trim(Given);
    if (G.empty()) {
        Why = TDbConnFault::Empty;
        Error = "--db needs a DSN's name or a connection string";
        return false;
    }
    const bool IsString = G.find('=') != std::string::npos;
    if (IsString)
        for (const TPair &P : Pairs(G))
            if (IsPasswordKey(P.Key)) {
                Why = TDbConnFault::Password;
                Error = "--db must not hold the password (" + MaskConnection(G) + "): put it in the DSN, in "
                        + std::string(DbPasswordVariable) + " or in a file only you may read (--db-password-file)";
                return false;
            }
    // The driver manager takes a DSN's name as it stands (no braces).
    if (!IsString && G.find_first_of(";{}") != std::string::npos) {
        Why = TDbConnFault::NotDsn;
        Error = "--db '" + G + "' is no DSN's name (';', '{' and '}' are not part of one)";
        return false;
    }
    Out = IsString ? G : "DSN=" + G;
    std::string Pwd = Password;
    if (Pwd.empty() && !PasswordFile.empty()) {
        Why = TDbConnFault::PasswordFile;   // until it is read
#ifndef _WIN32
        struct stat St{};
        if (::lstat(PasswordFile.c_str(), &St) != 0 || !S_ISREG(St.st_mode)) {
            Error = PasswordFile + ": the password file is missing or no regular file";
            return false;
        }
        if (St.st_mode & (S_IRWXG | S_IRWXO)) {
            Error = PasswordFile + ": the password file may be read by others (chmod 600 " + PasswordFile + ")";
            return false;
        }
#endif
        std::string Text;
        const TFileRead Read = ReadRegularFile(PasswordFile, 4096, Text);
        if (!Read.Ok()) {
            Error = PasswordFile + ": " + FileReadReason(Read, 4096);
            return false;
        }
        Pwd = Text.substr(0, Text.find_first_of("\r\n"));
        std::fill(Text.begin(), Text.end(), '\0');
        Why = TDbConnFault::None;
    }
    if (!Pwd.empty()) {
        if (!Out.empty() && Out.back() != ';')
            Out += ';';
        Out += "PWD=" + Braced(Pwd);
        std::fill(Pwd.begin(), Pwd.end(), '\0');
    }
    return true;
}

std::string MaskConnection(const std::string &Text)
{
    std::string Out = Text;
    const std::vector<TPair> P = Pairs(Text);
    for (auto it = P.rbegin(); it != P.rend(); ++it)
        if (IsPasswordKey(it->Key))
            Out.replace(it->From, it->To - it->From, "***");
    return Out;
}

TProductionSettings ParseProductionSettings(const TIniFile &Ini)
{
    const char *const Section = "Production";
    TProductionSettings S;
    S.Database = Ini.ReadRaw(Section, "Database").value_or("");
    S.PasswordFile = Ini.ReadRaw(Section, "PasswordFile").value_or("");
    S.Station = Ini.ReadRaw(Section, "Station").value_or("");
    S.Product = Ini.ReadRaw(Section, "Product").value_or("");
    S.Journal = Ini.ReadRaw(Section, "Journal").value_or("");
    return S;
}

bool SinceToUtc(const std::string &Local, std::string &Utc)
{
    int Y = 0, Mo = 0, D = 0, H = 0, Mi = 0, S = 0, n = 0;
    const int Got = std::sscanf(Local.c_str(), "%4d-%2d-%2d%n", &Y, &Mo, &D, &n);
    if (Got != 3)
        return false;
    std::string Rest = Local.substr(size_t(n));
    if (!Rest.empty()) {
        int m = 0;
        if (std::sscanf(Rest.c_str(), "T%2d:%2d%n", &H, &Mi, &m) != 2)
            return false;
        Rest = Rest.substr(size_t(m));
        if (!Rest.empty()) {
            if (std::sscanf(Rest.c_str(), ":%2d%n", &S, &m) != 1 || size_t(m) != Rest.size())
                return false;
        }
    }
    if (Mo < 1 || Mo > 12 || D < 1 || D > 31 || H > 23 || Mi > 59 || S > 60)
        return false;
    std::tm T{};
    T.tm_year = Y - 1900;
    T.tm_mon = Mo - 1;
    T.tm_mday = D;
    T.tm_hour = H;
    T.tm_min = Mi;
    T.tm_sec = S;
    T.tm_isdst = -1;
    const std::time_t Epoch = std::mktime(&T);
    if (Epoch == std::time_t(-1))
        return false;
    std::tm G{};
#ifdef _WIN32
    if (gmtime_s(&G, &Epoch) != 0)
        return false;
#else
    if (!gmtime_r(&Epoch, &G))
        return false;
#endif
    char Buf[64];
    std::snprintf(Buf, sizeof Buf, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", G.tm_year + 1900, G.tm_mon + 1, G.tm_mday,
                  G.tm_hour, G.tm_min, G.tm_sec);
    Utc = Buf;
    return true;
}

std::string NewRecordId()
{
    std::random_device Rd;
    char Buf[40];
    std::snprintf(Buf, sizeof Buf, "%08x%08x%08x%08x", unsigned(Rd()), unsigned(Rd()), unsigned(Rd()), unsigned(Rd()));
    return Buf;
}

json DbRowOf(const TRunRecord &Run, const TBoardRecord &Board, const std::string &Station, const std::string &Product)
{
    // The report's own line gives the board's fields in their stable keys.
    const json R = json::parse(ReportLine(Run, Board), nullptr, false);
    json Row;
    Row["record_id"] = NewRecordId();
    Row["station"] = Station;
    Row["host"] = Run.Host;
    Row["command"] = Dump(json(Run.Command));
    Row["port"] = Board.Port;
    Row["image_name"] = Run.ImagePath.empty() ? json(nullptr) : json(fs::path(Run.ImagePath).filename().string());
    Row["image_path"] = Run.ImagePath.empty() ? json(nullptr) : json(Run.ImagePath);
    Row["image_sha256"] = Run.Sha256.empty() ? json(nullptr) : json(Run.Sha256);
    Row["image_bytes"] = Run.ImagePath.empty() ? json(nullptr) : json(int64_t(Run.ImageBytes));
    Row["file_size"] = Run.ImagePath.empty() ? json(nullptr) : json(int64_t(Run.FileSize));
    if (Run.Files.size() > 1) {
        json Files = json::array();
        for (const TRunRecord::TFile &F : Run.Files)
            Files.push_back({{"path", F.Path}, {"file_size", F.Size}, {"sha256", F.Sha256}});
        Row["files"] = Dump(Files);
    } else {
        Row["files"] = nullptr;
    }
    Row["product"] = Product.empty() ? json(nullptr) : json(Product);
    Row["serial"] = Board.Serial ? json(int64_t(*Board.Serial)) : json(nullptr);
    Row["loader_family"] = Board.LoaderFamily ? json(*Board.LoaderFamily) : json(nullptr);
    Row["loader_version"] = Board.LoaderVersion ? json(*Board.LoaderVersion) : json(nullptr);
    Row["erase"] = Run.Erase.empty() ? json(nullptr) : json(Run.Erase);
    Row["erased"] = R.contains("erased") && !R["erased"].empty() ? json(Dump(R["erased"])) : json(nullptr);
    Row["result"] = Board.Ok ? "ok" : "failed";
    Row["step"] = R.value("step", json(nullptr));
    Row["failure"] = R.value("failure", json(nullptr));
    Row["chip"] = R.value("chip", json(nullptr));
    Row["mismatch"] = R.contains("mismatch") && !R["mismatch"].is_null() ? json(Dump(R["mismatch"])) : json(nullptr);
    Row["retries"] = R.value("retries", 0);
    Row["exit_status"] = Board.Exit;
    Row["summary"] = Board.Summary;
    Row["start_time"] = Board.Time;
    Row["end_time"] = Board.EndTime.empty() ? json(nullptr) : json(Board.EndTime);
    const std::string Utc = UtcOfIso(Board.Time);
    Row["start_utc"] = Utc.empty() ? json(nullptr) : json(Utc);
    Row["duration_s"] = R.value("duration_s", 0.0);
    return Row;
}

// ---------------------------------------------------------------- the database

bool TProdDb::Fail(const std::string &What, const odbc::TDiag &D, std::string &Error)
{
    Error = "the database: " + What + ": " + MaskConnection(D.Message);
    return false;
}

bool TProdDb::Open(const std::string &ConnectionString, std::string &Error)
{
    FConnection = ConnectionString;
    odbc::TDiag D;
    if (!FDb.Connect(ConnectionString, DbLoginTimeoutS, D))
        return Fail("cannot connect", D, Error);
    return Schema(Error);
}

bool TProdDb::Reopen(std::string &Error)
{
    odbc::TDiag D;
    if (!FDb.Connect(FConnection, DbLoginTimeoutS, D))
        return Fail("cannot connect again", D, Error);
    return true;
}

bool TProdDb::Schema(std::string &Error)
{
    odbc::TDiag D;
    // Two tries: a second program may be making the schema at the same time.
    for (int Try = 0; Try < 3; ++Try) {
        std::vector<odbc::TRow> Rows;
        if (FDb.Execute("SELECT version FROM schema_version", {}, D, &Rows)) {
            if (Rows.size() != 1 || Rows[0].empty() || Rows[0][0].IsNull()) {
                Error = "the database: schema_version holds " + std::to_string(Rows.size())
                        + " rows, not the one row of the schema's version";
                return false;
            }
            FFound = int(IntOf(Rows[0][0]));
            if (FFound > DbSchemaVersion) {
                Error = "the database's schema is version " + std::to_string(FFound) + ", newer than this program's ("
                        + std::to_string(DbSchemaVersion) + "): use the newer program, or a database of its own";
                return false;
            }
            if (FFound == DbSchemaVersion)
                return true;
            if (FFound < 1) {
                Error = "the database: schema_version holds version " + std::to_string(FFound)
                        + ", which no program writes";
                return false;
            }
            // Upgrade one step at a time; the version row is changed first,
            // so that a second program upgrading at once waits for this one.
            const int From = FFound;
            if (!FDb.Begin(D))
                return Fail("cannot begin the upgrade", D, Error);
            int64_t Changed = 0;
            bool Ok = FDb.Execute("UPDATE schema_version SET version = ? WHERE version = ?",
                                  {TValue::Of(int64_t(From + 1)), TValue::Of(int64_t(From))}, D, nullptr, &Changed);
            for (size_t s = 0; Ok && Changed == 1 && s < DbSchemaSteps[size_t(From)].size(); ++s)
                Ok = FDb.Execute(DbSchemaSteps[size_t(From)][s], {}, D);
            if (Ok && Changed == 1 && FDb.Commit(D))
                continue;
            FDb.Rollback();
            if (!Ok)
                return Fail("cannot upgrade the schema from version " + std::to_string(From), D, Error);
            continue;   // another program upgraded it: read again
        }
        FDb.Rollback();
        if (D.Connection())
            return Fail("cannot read the schema's version", D, Error);
        // No schema_version: an empty database gets the whole schema in one
        // transaction.
        if (!FDb.Begin(D))
            return Fail("cannot begin making the schema", D, Error);
        bool Ok = true;
        for (int v = 0; Ok && v < DbSchemaVersion; ++v)
            for (size_t s = 0; Ok && s < DbSchemaSteps[size_t(v)].size(); ++s)
                Ok = FDb.Execute(DbSchemaSteps[size_t(v)][s], {}, D);
        Ok = Ok && FDb.Execute("INSERT INTO schema_version (version) VALUES (?)", {TValue::Of(int64_t(DbSchemaVersion))}, D);
        if (Ok && FDb.Commit(D)) {
            FFound = 0;
            return true;
        }
        FDb.Rollback();
        if (D.Connection())
            return Fail("cannot make the schema", D, Error);
        // Made by another program meanwhile, or refused: read again, and
        // report the refusal if it stays.
        if (Try == 2)
            return Fail("cannot make the schema", D, Error);
    }
    Error = "the database: the schema cannot be read or made";
    return false;
}

bool TProdDb::NextSerial(const std::string &Product, uint64_t &Next, std::string &Error)
{
    odbc::TDiag D;
    std::vector<odbc::TRow> Rows;
    if (!FDb.Execute("SELECT next_serial FROM serial_counter WHERE product = ?", {TValue::Of(Product)}, D, &Rows))
        return Fail("cannot read the counter of " + Product, D, Error);
    Next = Rows.empty() ? 1 : uint64_t(IntOf(Rows[0][0]));
    return true;
}

bool TProdDb::TakeSerials(const std::string &Product, const std::string &Station, uint32_t Count, uint64_t Max,
                          uint64_t &First, std::string &Error)
{
    if (Count == 0) {
        First = 0;
        return true;
    }
    odbc::TDiag D;
    for (int Try = 0; Try < 2; ++Try) {
        if (!FDb.Begin(D))
            return Fail("cannot begin taking serial numbers", D, Error);
        // The update locks the counter's row until the commit: a second
        // station waits here, then sees this one's new value.
        int64_t Changed = 0;
        bool Ok = FDb.Execute("UPDATE serial_counter SET next_serial = next_serial + ? WHERE product = ?",
                              {TValue::Of(int64_t(Count)), TValue::Of(Product)}, D, nullptr, &Changed);
        if (Ok && Changed == 0) {
            // A new counter starts at 1. Two stations making it at once: the
            // second's insert fails on the key and it tries again.
            Ok = FDb.Execute("INSERT INTO serial_counter (product, next_serial) VALUES (?, ?)",
                             {TValue::Of(Product), TValue::Of(int64_t(1) + Count)}, D);
            if (!Ok && D.Constraint() && Try == 0) {
                FDb.Rollback();
                continue;
            }
        }
        std::vector<odbc::TRow> Rows;
        Ok = Ok && FDb.Execute("SELECT next_serial FROM serial_counter WHERE product = ?", {TValue::Of(Product)}, D,
                               &Rows);
        if (!Ok || Rows.size() != 1) {
            FDb.Rollback();
            return Fail("cannot take serial numbers of " + Product, D, Error);
        }
        const uint64_t After = uint64_t(IntOf(Rows[0][0]));
        const uint64_t Start = After - Count;
        if (After == 0 || After - 1 > Max) {
            FDb.Rollback();
            Error = Start > Max ? "the database: the serial numbers of " + Product + " are used up (the next, "
                                      + std::to_string(Start) + ", is past " + std::to_string(Max) + ")"
                                : "the database: the counter of " + Product + " has "
                                      + std::to_string(Max - Start + 1) + " numbers left, not "
                                      + std::to_string(Count);
            return false;
        }
        Ok = FDb.Execute("INSERT INTO serial_range (product, first_serial, count_serials, station, taken_at) "
                         "VALUES (?, ?, ?, ?, ?)",
                         {TValue::Of(Product), TValue::Of(int64_t(Start)), TValue::Of(int64_t(Count)),
                          TValue::Of(Station), TValue::Of(IsoTime(std::chrono::system_clock::now()))},
                         D);
        if (!Ok) {
            FDb.Rollback();
            return Fail("cannot record the serial numbers taken", D, Error);
        }
        if (!FDb.Commit(D))
            return Fail("cannot take serial numbers of " + Product, D, Error);
        First = Start;
        return true;
    }
    return Fail("cannot make the counter of " + Product, D, Error);
}

bool TProdDb::InsertRow(const json &Row, bool &Existed, std::string &Error)
{
    odbc::TDiag D;
    Existed = false;
    const std::string Id = Row.value("record_id", std::string());
    std::vector<odbc::TRow> Rows;
    if (!FDb.Execute("SELECT 1 FROM board_record WHERE record_id = ?", {TValue::Of(Id)}, D, &Rows))
        return Fail("cannot look for a record", D, Error);
    if (!Rows.empty()) {
        Existed = true;
        return true;
    }
    std::vector<TValue> Params;
    std::string Marks;
    for (const TColumn &C : BoardColumns) {
        Params.push_back(ValueOf(Row.contains(C.Name) ? Row[C.Name] : json(nullptr)));
        Marks += Marks.empty() ? "?" : ", ?";
    }
    if (!FDb.Execute("INSERT INTO board_record (" + ColumnList() + ") VALUES (" + Marks + ")", Params, D)) {
        // Written by another program between the look and the insert.
        if (D.Constraint()) {
            Existed = true;
            return true;
        }
        return Fail("cannot write a board's record", D, Error);
    }
    return true;
}

bool TProdDb::Boards(const TDbFilter &Filter, std::vector<json> &Out, std::string &Error)
{
    std::string Sql = "SELECT " + ColumnList() + " FROM board_record WHERE 1 = 1";
    std::vector<TValue> Params;
    AddFilter(Filter, Sql, Params);
    Sql += " ORDER BY start_utc, station, port";
    odbc::TDiag D;
    std::vector<odbc::TRow> Rows;
    if (!FDb.Execute(Sql, Params, D, &Rows))
        return Fail("cannot read the records", D, Error);
    for (const odbc::TRow &R : Rows) {
        json J;
        for (size_t c = 0; c < std::size(BoardColumns) && c < R.size(); ++c)
            J[BoardColumns[c].Name] = JsonOf(R[c], BoardColumns[c].Kind);
        Out.push_back(std::move(J));
    }
    return true;
}

bool TProdDb::Summary(const TDbFilter &Filter, std::vector<TDbSummaryRow> &Out, std::string &Error)
{
    std::string Sql = "SELECT image_name, image_sha256, station, "
                      "SUM(CASE WHEN result = 'ok' THEN 1 ELSE 0 END), "
                      "SUM(CASE WHEN result = 'ok' THEN 0 ELSE 1 END), "
                      "SUM(CASE WHEN result <> 'ok' AND serial IS NOT NULL THEN 1 ELSE 0 END) "
                      "FROM board_record WHERE 1 = 1";
    std::vector<TValue> Params;
    AddFilter(Filter, Sql, Params);
    Sql += " GROUP BY image_name, image_sha256, station ORDER BY image_name, image_sha256, station";
    odbc::TDiag D;
    std::vector<odbc::TRow> Rows;
    if (!FDb.Execute(Sql, Params, D, &Rows))
        return Fail("cannot read the summary", D, Error);
    for (const odbc::TRow &R : Rows) {
        TDbSummaryRow S;
        S.Image = R[0].Text;
        S.Sha256 = R[1].Text;
        S.Station = R[2].Text;
        S.Passed = IntOf(R[3]);
        S.Failed = IntOf(R[4]);
        S.Void = IntOf(R[5]);
        Out.push_back(S);
    }
    return true;
}

// ---------------------------------------------------------------- the journal

bool TDbJournal::Add(const std::vector<json> &Rows, std::string &Path, std::string &Error)
{
    std::error_code Ec;
    fs::create_directories(fs::path(FDir), Ec);
#ifndef _WIN32
    ::chmod(FDir.c_str(), 0700);
#endif
    // The name sorts by time: replayed in the order written.
    const std::string Id = NewRecordId();
    const std::string Stamp = UtcOfIso(IsoTime(std::chrono::system_clock::now()));
    std::string Name;
    for (char c : Stamp)
        if (std::isdigit(static_cast<unsigned char>(c)))
            Name += c;
    Path = (fs::path(FDir) / (Name + "-" + Id + ".jsonl")).string();
    std::string Text;
    for (const json &R : Rows)
        Text += Dump(R) + "\n";
    TFileWriter W;
    if (!W.Open(Path, Error) || !W.Commit(Text, Error)) {
        Error = "the journal: " + Error;
        return false;
    }
    return true;
}

void TDbJournal::Remove(const std::string &Path)
{
    std::error_code Ec;
    fs::remove(fs::path(Path), Ec);
}

std::vector<std::string> TDbJournal::Pending() const
{
    std::vector<std::string> Out;
    std::error_code Ec;
    for (fs::directory_iterator It(fs::path(FDir), Ec), End; !Ec && It != End; It.increment(Ec))
        if (It->path().extension() == ".jsonl" && It->is_regular_file(Ec))
            Out.push_back(It->path().string());
    std::sort(Out.begin(), Out.end());
    return Out;
}

bool TDbJournal::Replay(TProdDb &Db, TReplay &Result, std::string &Error)
{
    Result = {};
    bool AllOk = true;
    for (const std::string &Path : Pending()) {
        std::string Text;
        const TFileRead Read = ReadRegularFile(Path, MaxProjectFileBytes, Text);
        if (!Read.Ok()) {
            if (Read.Status == TFileReadStatus::Missing)
                continue;   // replayed and removed by another program meanwhile
            ++Result.FilesLeft;
            if (AllOk)
                Error = Path + ": " + FileReadReason(Read, MaxProjectFileBytes);
            AllOk = false;
            continue;
        }
        bool FileOk = true;
        size_t At = 0;
        while (FileOk && At < Text.size()) {
            size_t End = Text.find('\n', At);
            if (End == std::string::npos)
                End = Text.size();
            const std::string Line = Text.substr(At, End - At);
            At = End + 1;
            if (Line.empty())
                continue;
            const json Row = json::parse(Line, nullptr, false);
            if (Row.is_discarded() || !Row.is_object() || !Row.contains("record_id")) {
                if (AllOk)
                    Error = Path + ": a line is no record of a board";
                FileOk = false;
                break;
            }
            bool Existed = false;
            std::string E;
            if (!Db.InsertRow(Row, Existed, E)) {
                if (AllOk)
                    Error = E;
                FileOk = false;
                break;
            }
            ++(Existed ? Result.Present : Result.Written);
        }
        if (FileOk)
            Remove(Path);
        else {
            ++Result.FilesLeft;
            AllOk = false;
        }
    }
    return AllOk;
}

// ---------------------------------------------------------------- serial source and record sink

bool TDbSerialSource::Check(uint32_t Count, uint64_t Max, std::string &Error)
{
    uint64_t Next = 0;
    if (!FDb.NextSerial(FProduct, Next, Error))
        return false;
    if (Next > Max) {
        Error = "the database: the serial numbers of " + FProduct + " are used up (the next, " + std::to_string(Next)
                + ", is past " + std::to_string(Max) + ")";
        return false;
    }
    if (Max - Next + 1 < Count) {
        Error = "the database: the counter of " + FProduct + " has " + std::to_string(Max - Next + 1)
                + " numbers left, not " + std::to_string(Count);
        return false;
    }
    return true;
}

bool TDbSerialSource::Take(uint32_t Count, uint64_t Max, uint64_t &First, std::string &Error)
{
    return FDb.TakeSerials(FProduct, FStation, Count, Max, First, Error);
}

TSinkResult TDbRecordSink::Write(const TRunRecord &Run, const std::vector<TBoardRecord> &Boards, std::string &Error)
{
    FJournalFile.clear();
    std::vector<json> Rows;
    for (const TBoardRecord &B : Boards)
        Rows.push_back(DbRowOf(Run, B, FStation, FProduct));
    std::string Path;
    if (!FJournal.Add(Rows, Path, Error)) {
        // No journal: the rows go straight to the database, or are lost.
        for (const json &R : Rows) {
            bool Existed = false;
            std::string E;
            if (!FDb.InsertRow(R, Existed, E)) {
                Error += "; " + E + "; the record of the run is lost";
                return TSinkResult::Failed;
            }
        }
        return TSinkResult::Written;
    }
    std::string E;
    // The rows of this run only; older files wait for the next replay.
    bool Ok = true;
    for (const json &R : Rows) {
        bool Existed = false;
        if (!FDb.InsertRow(R, Existed, E)) {
            // The server may have come back since: one new connection.
            std::string Again;
            if (!FDb.Reopen(Again) || !FDb.InsertRow(R, Existed, E)) {
                Ok = false;
                break;
            }
        }
    }
    if (!Ok) {
        Error = E + "; the record is kept in " + Path + " ('molvar_bsl_cli db sync' writes it)";
        FJournalFile = Path;
        return TSinkResult::Journaled;
    }
    FJournal.Remove(Path);
    return TSinkResult::Written;
}
