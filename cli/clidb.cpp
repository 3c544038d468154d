// The production line's database from the command line: the connection
// string and the journal's folder of program and verify, and 'db sync',
// 'db boards', 'db summary'. See clirun.h.

#include "clirun.h"

#include "proddb.h"

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

void Err(const std::string &Line)
{
    std::fprintf(stderr, "%s\n", Line.c_str());
}

bool Out(const std::string &Text)
{
    return std::fputs(Text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
}

std::string Text(const json &J)
{
    if (J.is_null())
        return "-";
    if (J.is_string())
        return J.get<std::string>();
    return J.dump();
}

}  // namespace

bool CliConnectionString(const TCliProdArgs &Prod, std::string &Conn, std::string &Error)
{
    const char *Env = std::getenv(DbPasswordVariable);
    return DbConnectionString(Prod.Db, Env ? std::string(Env) : std::string(), Prod.DbPasswordFile, Conn, Error);
}

std::string CliJournalDir(const TCliProdArgs &Prod, const std::string &ConfigDir)
{
    if (!Prod.Journal.empty())
        return Prod.Journal;
    return ConfigDir + (ConfigDir.empty() || ConfigDir.back() == '/' || ConfigDir.back() == '\\' ? "" : "/") + DbJournalFolder;
}

int RunDbCommand(const TCliArgs &A, const std::string &ConfigDir)
{
    std::string Conn, Error;
    if (!CliConnectionString(A.Prod, Conn, Error)) {
        Err(Error);
        return exDatabase;
    }
    TProdDb Db;
    const bool Opened = Db.Open(Conn, Error);
    std::fill(Conn.begin(), Conn.end(), '\0');
    if (!Opened) {
        Err(Error);
        return exDatabase;
    }
    const TDbFilter Filter{A.Prod.SinceUtc, A.Prod.Station};
    switch (A.Prod.DbAction) {
    case TDbAction::Sync: {
        TDbJournal Journal(CliJournalDir(A.Prod, ConfigDir));
        TDbJournal::TReplay R;
        const bool Ok = Journal.Replay(Db, R, Error);
        Out(std::to_string(R.Written) + " record(s) written, " + std::to_string(R.Present)
            + " already in the database, " + std::to_string(R.FilesLeft) + " run(s) left in " + Journal.Dir() + "\n");
        if (!Ok) {
            Err(Error);
            return exJournal;
        }
        return exOk;
    }
    case TDbAction::Boards: {
        std::vector<json> Rows;
        if (!Db.Boards(Filter, Rows, Error)) {
            Err(Error);
            return exDatabase;
        }
        if (A.Prod.Json)
            return Out(json({{"boards", Rows}}).dump(2, ' ', false, json::error_handler_t::replace) + "\n") ? exOk
                                                                                                              : exFile;
        std::string T;
        for (const json &R : Rows)
            T += Text(R["start_time"]) + "  " + Text(R["station"]) + "  " + Text(R["port"]) + "  "
                 + Text(R["image_name"]) + "  serial " + Text(R["serial"]) + "  " + Text(R["result"])
                 + (R["result"] == "ok" ? std::string() : " in " + Text(R["step"]) + " (" + Text(R["failure"]) + ")")
                 + "\n";
        return Out(T) ? exOk : exFile;
    }
    case TDbAction::Summary: {
        std::vector<TDbSummaryRow> Rows;
        if (!Db.Summary(Filter, Rows, Error)) {
            Err(Error);
            return exDatabase;
        }
        if (A.Prod.Json) {
            json List = json::array();
            for (const TDbSummaryRow &S : Rows)
                List.push_back({{"image", S.Image},
                                {"sha256", S.Sha256},
                                {"station", S.Station},
                                {"passed", S.Passed},
                                {"failed", S.Failed},
                                {"void", S.Void}});
            return Out(json({{"summary", List}}).dump(2, ' ', false, json::error_handler_t::replace) + "\n") ? exOk
                                                                                                               : exFile;
        }
        std::string T;
        for (const TDbSummaryRow &S : Rows)
            T += (S.Image.empty() ? std::string("-") : S.Image) + "  " + (S.Sha256.empty() ? std::string("-") : S.Sha256)
                 + "  " + S.Station + "  passed " + std::to_string(S.Passed) + "  failed " + std::to_string(S.Failed)
                 + "  void " + std::to_string(S.Void) + "\n";
        return Out(T) ? exOk : exFile;
    }
    case TDbAction::None: break;
    }
    return exUsage;
}
