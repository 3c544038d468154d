// The production options. See cliprodargs.h.

#include "cliprodargs.h"

#include "cliargs.h"

int ParseProdOption(TCliCommand Command, const std::string &Name, const std::function<bool(std::string &)> &Value,
                    const std::function<bool(bool &)> &Flag, TCliProdArgs &Out, std::string &Error)
{
    (void)Flag;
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
        if (V == "all")
            Out.Erase = TBslEraseMode::All;
        else if (V == "main")
            Out.Erase = TBslEraseMode::Main;
        else if (V == "segments")
            Out.Erase = TBslEraseMode::Segments;
        else {
            Error = "--erase takes main, segments or all, not '" + V + "'";
            return -1;
        }
        Out.EraseGiven = true;
        return 1;
    }
    return 0;
}

bool CheckProdArgs(const TCliArgs &A, std::string &Error)
{
    if (A.Command != TCliCommand::Program)
        return true;
    const bool Keeps = A.Prod.Erase != TBslEraseMode::All;
    if (Keeps && A.PasswordFile.empty()) {
        Error = std::string("--erase ") + (A.Prod.Erase == TBslEraseMode::Main ? "main" : "segments")
                + " needs --password OLD, the firmware the chip holds now (its interrupt vectors unlock the loader)";
        return false;
    }
    if (!Keeps && !A.PasswordFile.empty()) {
        Error = "--password applies to 'program' only with --erase main or --erase segments (the mass erase needs none)";
        return false;
    }
    return true;
}
