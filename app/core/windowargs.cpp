// The window program's command line (see windowargs.h).

#include "windowargs.h"

TWindowCommand ParseWindowArgs(const std::vector<std::string> &Args)
{
    for (const std::string &A : Args) {
        if (A == "--help" || A == "-h")
            return TWindowCommand::Help;
        if (A == "--version")
            return TWindowCommand::Version;
    }
    return TWindowCommand::Open;
}

std::string WindowUsage()
{
    return "Usage: molvar_bsl [--help | --version]\n"
           "The window of the MSP430 programmer. It takes no arguments: the port, the\n"
           "project and the commands are chosen in the window, and settings.ini keeps\n"
           "its place, size and port. It needs a display; for a terminal, a script or\n"
           "a machine without one use molvar_bsl_cli.\n"
           "\n"
           "Keys in the window: F9 \"Записать\", Esc \"Прервать\", F5 \"Обновить\",\n"
           "F6 \"Подкл.\", F7 \"Откл.\", Ctrl+F the project filter.\n"
           "\n"
           "  -h, --help   print this text and exit\n"
           "  --version    print the version and exit\n";
}

std::string WindowVersionLine(const std::string &Version)
{
    return "molvar_bsl " + Version + "\n";
}

std::string NoDisplayText(const std::string &Name)
{
    return "molvar_bsl: no display (" + Name + "): the window needs one; "
           "molvar_bsl_cli programs from a terminal.\n";
}
