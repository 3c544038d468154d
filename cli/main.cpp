// molvar_bsl_cli: the command-line programmer. Parses the command line, shows
// help or lists ports itself, and hands every other command to RunCliCommand.

#include "cliargs.h"
#include "cliports.h"
#include "clirun.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The folder of the running executable (patch.txt is looked for there).
std::string ProgramDir(const char *Argv0)
{
    std::error_code Ec;
    std::filesystem::path Self = std::filesystem::read_symlink("/proc/self/exe", Ec);
    if (Ec)
        Self = std::filesystem::absolute(Argv0, Ec);
    return Self.parent_path().string();
}

int ListPorts()
{
    const std::vector<TSerialPortInfo> Ports = ListSerialPorts();
    if (Ports.empty()) {
        std::fputs("No serial ports found.\n", stderr);
        return exOk;
    }
    for (const TSerialPortInfo &P : Ports) {
        std::string Line = P.Path;
        if (!P.Target.empty())
            Line += " -> " + P.Target;
        if (!P.Note.empty())
            Line += "  (" + P.Note + ")";
        std::puts(Line.c_str());
    }
    return exOk;
}

}  // namespace

int main(int argc, char **argv)
{
    // A closed output pipe must end writes with an error, not the program.
    std::signal(SIGPIPE, SIG_IGN);

    const std::vector<std::string> Args(argv + 1, argv + argc);
    TCliArgs A;
    std::string Error;
    if (!ParseCliArgs(Args, A, Error)) {
        std::fprintf(stderr, "molvar_bsl_cli: %s\n", Error.c_str());
        std::fprintf(stderr, "%s\n",
                     A.Command == TCliCommand::None
                         ? "Try 'molvar_bsl_cli --help'."
                         : ("Try 'molvar_bsl_cli " + std::string(CliCommandName(A.Command)) + " --help'.").c_str());
        return exUsage;
    }
    if (A.Help) {
        std::fputs((A.Command == TCliCommand::None ? CliUsage() : CliCommandHelp(A.Command)).c_str(), stdout);
        return exOk;
    }
    if (A.Command == TCliCommand::Ports)
        return ListPorts();
    return RunCliCommand(A, ProgramDir(argv[0]));
}
