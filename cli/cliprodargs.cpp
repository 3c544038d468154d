// The production options. See cliprodargs.h.

#include "cliprodargs.h"

#include "cliargs.h"
#include "bslconfig.h"
#include "bslproto.h"
#include "proddb.h"

int ParseProdOption(TCliCommand Command, const std::string &Name, const std::function<bool(std::string &)> &Value,
                    const std::function<bool(bool &)> &Flag, TCliProdArgs &Out, std::string &Error)
{
    auto NotFor = [&] {
        Error = "option " + Name + " does not apply to '" + CliCommandName(Command) + "'";
        return -1;
    };
    if (Name == "--erase") {
        if (Command != TCliCommand::Program)
            return NotFor();
        if (Out.EraseGiven) {
            Error = "option --erase is given twice";
            return -1;
        }
        std::string V;
        if (!Value(V))
            return -1;
        const auto Mode = bsl::ParseEraseMode(V);
        if (!Mode) {
            Error = "--erase takes main, segments or all, not '" + V + "'";
            return -1;
        }
        Out.Erase = *Mode;
        Out.EraseGiven = true;
        return 1;
    }
    auto Twice = [&] {
        Error = "option " + Name + " is given twice";
        return -1;
    };
    if (Name == "--serial") {
        if (Command != TCliCommand::Program)
            return NotFor();
        if (Out.Serial)
            return Twice();
        std::string V;
        if (!Value(V))
            return -1;
        if (!ParseCliNumber(V, Out.SerialAddress) || Out.SerialAddress >= bsl::AddressSpace) {
            Error = "--serial ADDR '" + V + "' is no address from 0 to 0xFFFFF (hexadecimal needs 0x: 0x1000)";
            return -1;
        }
        Out.Serial = true;
        return 1;
    }
    if (Name == "--serial-file") {
        if (Command != TCliCommand::Program)
            return NotFor();
        if (!Out.SerialFile.empty())
            return Twice();
        if (!Value(Out.SerialFile))
            return -1;
        if (Out.SerialFile.empty()) {
            Error = "option --serial-file needs a file name";
            return -1;
        }
        return 1;
    }
    if (Name == "--serial-size") {
        if (Command != TCliCommand::Program)
            return NotFor();
        if (Out.SerialSizeGiven)
            return Twice();
        std::string V;
        if (!Value(V))
            return -1;
        if (V != "2" && V != "4") {
            Error = "--serial-size takes 2 or 4 (bytes), not '" + V + "'";
            return -1;
        }
        Out.SerialSize = unsigned(V[0] - '0');
        Out.SerialSizeGiven = true;
        return 1;
    }
    const bool Image = Command == TCliCommand::Program || Command == TCliCommand::Verify;
    if (Name == "--report") {
        if (!Image)
            return NotFor();
        if (!Out.Report.empty())
            return Twice();
        if (!Value(Out.Report))
            return -1;
        if (Out.Report.empty()) {
            Error = "option --report needs a file name";
            return -1;
        }
        return 1;
    }
    if (Name == "--json") {
        // erase, version, info: the summary as JSON; ports: the list as JSON
        // (cliports.h); db: its listings
        if (!Image && Command != TCliCommand::Erase && Command != TCliCommand::Version
            && Command != TCliCommand::Info && Command != TCliCommand::Ports && Command != TCliCommand::Db)
            return NotFor();
        return Flag(Out.Json) ? 1 : -1;
    }
    // The database's options: each a value given once.
    struct TDbOption {
        const char *Name;
        std::string TCliProdArgs::*Field;
        bool Program, Verify, Db;
    };
    static const TDbOption DbOptions[] = {
        {"--db", &TCliProdArgs::Db, true, true, true},
        {"--db-password-file", &TCliProdArgs::DbPasswordFile, true, true, true},
        {"--station", &TCliProdArgs::Station, true, true, true},
        {"--product", &TCliProdArgs::Product, true, false, false},
        {"--journal", &TCliProdArgs::Journal, true, true, true},
        {"--since", &TCliProdArgs::Since, false, false, true},
    };
    for (const TDbOption &O : DbOptions) {
        if (Name != O.Name)
            continue;
        const bool Takes = (Command == TCliCommand::Program && O.Program) || (Command == TCliCommand::Verify && O.Verify)
                           || (Command == TCliCommand::Db && O.Db);
        if (!Takes)
            return NotFor();
        std::string &Field = Out.*O.Field;
        if (!Field.empty())
            return Twice();
        if (!Value(Field))
            return -1;
        if (Field.empty()) {
            Error = "option " + Name + " needs a value";
            return -1;
        }
        return 1;
    }
    if (Name == "-q" || Name == "--quiet") {
        if (Command == TCliCommand::Ports || Command == TCliCommand::Info || Command == TCliCommand::Db)
            return NotFor();
        return Flag(Out.Quiet) ? 1 : -1;
    }
    return 0;
}

bool CheckProdArgs(const TCliArgs &A, std::string &Error)
{
    const TCliProdArgs &D = A.Prod;
    if (D.Db.empty()) {
        const std::pair<const std::string *, const char *> NeedDb[] = {
            {&D.DbPasswordFile, "--db-password-file"}, {&D.Station, "--station"},
            {&D.Product, "--product"}, {&D.Journal, "--journal"}};
        for (const auto &[Field, Name] : NeedDb)
            if (!Field->empty()) {
                Error = std::string(Name) + " needs --db, the production line's database";
                return false;
            }
        if (A.Command == TCliCommand::Db) {
            Error = "'db' needs --db, a DSN's name or a connection string";
            return false;
        }
    }
    if (!D.Db.empty()) {
        // A password in --db would be seen by every user of the machine
        // (the process list) and kept in shell histories.
        std::string Unused;
        if (!DbConnectionString(D.Db, {}, {}, Unused, Error))
            return false;
    }
    if (A.Command == TCliCommand::Db) {
        if (D.DbAction == TDbAction::Sync && (!D.Since.empty() || !D.Station.empty() || D.Json)) {
            Error = "'db sync' takes neither --since, --station nor --json";
            return false;
        }
        if (D.DbAction != TDbAction::Sync && !D.Journal.empty()) {
            Error = "--journal applies to 'db sync' only";
            return false;
        }
        return true;
    }
    if (A.Command != TCliCommand::Program)
        return true;
    if (!D.Db.empty() && !D.SerialFile.empty()) {
        Error = "--serial-file and --db both keep serial numbers: give one of them";
        return false;
    }
    if (!D.Db.empty() && D.Serial && D.Product.empty()) {
        Error = "--serial with --db needs --product NAME, the counter in the database";
        return false;
    }
    if (!D.Product.empty() && !D.Serial) {
        Error = "--product needs --serial ADDR, where the number goes";
        return false;
    }
    const bool Keeps = A.Prod.Erase != TBslEraseMode::All;
    if (Keeps && A.PasswordFile.empty()) {
        Error = "--erase " + std::string(bsl::EraseModeWord(A.Prod.Erase)) + " needs --password OLD, the firmware the chip holds now (its interrupt vectors unlock the loader)";
        return false;
    }
    if (!Keeps && !A.PasswordFile.empty()) {
        Error = "--password applies to 'program' only with --erase main or --erase segments (the mass erase needs none)";
        return false;
    }
    const TCliProdArgs &P = A.Prod;
    if (P.Db.empty() && P.Serial != !P.SerialFile.empty()) {
        Error = P.Serial ? "--serial needs --serial-file COUNTER, the file that holds the next number"
                         : "--serial-file needs --serial ADDR, where the number goes";
        return false;
    }
    if (P.SerialSizeGiven && !P.Serial) {
        Error = "--serial-size needs --serial ADDR";
        return false;
    }
    if (P.Serial) {
        if (uint64_t(P.SerialAddress) + P.SerialSize > bsl::AddressSpace) {
            Error = "--serial ADDR + " + std::to_string(P.SerialSize) + " bytes runs past 0xFFFFF";
            return false;
        }
        // The vectors end at FFFF: a number above them (upper flash) is free.
        const uint32_t VectorsEnd = uint32_t(bsl::AddrPassword) + bsl::PasswordLen;
        if (P.SerialAddress + P.SerialSize > bsl::AddrPassword && P.SerialAddress < VectorsEnd) {
            Error = "--serial ADDR lies in the interrupt vectors (FFE0..FFFF), the loader's password";
            return false;
        }
    }
    return true;
}
