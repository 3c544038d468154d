#pragma once
// Runs one command of molvar_bsl_cli: files checked first, then every port
// opened and driven by its own loader engine on its own thread, then the
// summary and the exit status.

#include <string>

#include "cliargs.h"

// Exit status of the program.
enum TCliExit : int {
    exOk = 0,          // every board done (program, verify: memory verified)
    exRefused = 1,     // the loader refused a command
    exUsage = 2,       // the command line is wrong
    exFile = 3,        // a file does not parse, cannot be read or cannot be written
    exPort = 4,        // a port cannot be opened
    exNoAnswer = 5,    // no answer from the loader
    exMismatch = 6,    // the chip's memory differs from the file
    exBadReply = 7,    // the loader's replies came garbled (a line or adapter fault), beyond the retries
    exDatabase = 8,    // the database cannot be used: nothing was started
    exJournal = 9,     // the boards are done, their record waits in the local journal
    exAborted = 130,   // SIGINT (Ctrl-C) or SIGTERM
};

// Runs the command of Args (not --help, not a bad line). ProgramDir: the
// folder where patch.txt is looked for by default (the executable's for a
// portable copy, the user's settings folder for an installed one).
int RunCliCommand(const TCliArgs &Args, const std::string &ProgramDir);

// Runs 'db sync|boards|summary'. ConfigDir: the settings' folder (the
// journal lies beside them).
int RunDbCommand(const TCliArgs &Args, const std::string &ConfigDir);

// What --db and the password's sources give (proddb.h: DbConnectionString),
// with MOLVAR_DB_PASSWORD read from the environment. False with Error.
bool CliConnectionString(const TCliProdArgs &Prod, std::string &Out, std::string &Error);

// The journal's folder: --journal, or journal/ in ConfigDir.
std::string CliJournalDir(const TCliProdArgs &Prod, const std::string &ConfigDir);
