#pragma once
// The production options of 'program' (how much flash is erased, serial
// numbers, the record of every board) and of 'info': parsed here, so that
// cliargs.cpp only hands them over.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bslplan.h"

enum class TCliCommand;
struct TCliArgs;

// db: what it does.
enum class TDbAction { None, Sync, Boards, Summary };

struct TCliProdArgs {
    TBslEraseMode Erase = TBslEraseMode::All;   // --erase main|segments|all
    bool EraseGiven = false;
    bool Serial = false;                        // --serial ADDR given
    uint32_t SerialAddress = 0;
    std::string SerialFile;                     // --serial-file COUNTER (serialcounter.h)
    unsigned SerialSize = 2;                    // --serial-size 2|4: bytes, little-endian
    bool SerialSizeGiven = false;
    std::string Report;                         // --report FILE: JSON Lines appended (boardreport.h)
    bool Json = false;                          // --json: the summary as JSON on standard output
    bool Quiet = false;                         // -q: only the summary
    // The production line's database (proddb.h): program, verify and db.
    std::string Db;                             // --db DSN|CONNECTION (no password in it)
    std::string DbPasswordFile;                 // --db-password-file FILE (only its user may read it)
    std::string Station;                        // --station NAME (empty: the host name)
    std::string Product;                        // --product NAME: the serial counter of the database
    std::string Journal;                        // --journal DIR (empty: beside the settings)
    TDbAction DbAction = TDbAction::None;       // db sync|boards|summary
    std::string Since;                          // db boards|summary --since TIME, as typed
    std::string SinceUtc;                       // ... as UTC (SinceToUtc)
    std::vector<std::string> Line;              // the arguments as given (the report's "command")
};

// One option of the command line. Value(V) takes the option's value (false
// after setting the parser's error); Flag(B) sets a flag that takes none.
// 1: the option is one of these and was taken; 0: not one of these; -1: a
// wrong use (Error set).
int ParseProdOption(TCliCommand Command, const std::string &Name, const std::function<bool(std::string &)> &Value,
                    const std::function<bool(bool &)> &Flag, TCliProdArgs &Out, std::string &Error);

// What can be judged only once the whole line is read. False with Error.
bool CheckProdArgs(const TCliArgs &Args, std::string &Error);
