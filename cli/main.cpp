// molvar_bsl_cli: the command-line programmer. Parses the command line, shows
// help or lists ports itself, and hands every other command to RunCliCommand.

#include "appdirs.h"
#include "cliargs.h"
#include "cliconsole.h"
#include "cliinfo.h"
#include "clilang.h"
#include "cliports.h"
#include "clirun.h"
#include "platformfile.h"
#include "sio_ports.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef MOLVAR_VERSION
#define MOLVAR_VERSION "unknown"
#endif

#ifdef _WIN32
#include "utf16.h"
#include "winapi.h"
#include <shellapi.h>
#endif

namespace {

#ifdef _WIN32
// The log's texts are UTF-8; a Windows console shows them right only with
// its output code page set so. The console's own page comes back at exit
// (the console outlives the program).
UINT SavedConsoleCp = 0;

void RestoreConsoleCp()
{
    if (SavedConsoleCp != 0)
        ::SetConsoleOutputCP(SavedConsoleCp);
}

void UseUtf8Console()
{
    const UINT Cp = ::GetConsoleOutputCP();
    if (Cp == 0 || Cp == CP_UTF8 || !::SetConsoleOutputCP(CP_UTF8))
        return;   // no console, or already UTF-8
    SavedConsoleCp = Cp;
    std::atexit(RestoreConsoleCp);
}

// The arguments as UTF-8, as every path is inside the program: argv holds
// them in the ANSI code page, which cannot spell every file name (a Greek
// name on a Russian system would arrive with "?" and name no file).
bool Utf8Arguments(std::vector<std::string> &Args)
{
    int n = 0;
    LPWSTR *W = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    if (!W)
        return false;
    Args.clear();
    bool Ok = true;
    for (int i = 1; i < n && Ok; ++i) {
        // Strict: an argument with a lone surrogate is no text.
        std::string A;
        Ok = Utf8Strict(W[i], A);
        Args.push_back(std::move(A));
    }
    ::LocalFree(W);
    return Ok;
}
#endif

int ListPorts(bool Json)
{
    const std::vector<TSerialPortInfo> Ports = ListSerialPorts();
    if (Json)
        std::fputs(PortsJson(Ports).c_str(), stdout);
    else
        std::fputs(PortsText(Ports).c_str(), Ports.empty() ? stderr : stdout);
    return std::fflush(stdout) == 0 ? exOk : exFile;
}

}  // namespace

int main(int argc, char **argv)
{
#ifdef _WIN32
    UseUtf8Console();
#else
    // A closed output pipe must end writes with an error, not the program.
    std::signal(SIGPIPE, SIG_IGN);
#endif

#ifdef _WIN32
    std::vector<std::string> Args;
    if (!Utf8Arguments(Args)) {
        std::fputs("molvar_bsl_cli: the command line cannot be read as text\n", stderr);
        return exUsage;
    }
    (void)argc;
    (void)argv;
#else
    const std::vector<std::string> Args(argv + 1, argv + argc);
#endif
    if (Args.size() == 1 && Args[0] == "--version") {
        std::puts("molvar_bsl_cli " MOLVAR_VERSION);
        return exOk;
    }
    SetCliLang(LocaleLang());
    // The window's settings file, where the window keeps it, and the
    // environment give the defaults. patch.txt is looked for there too:
    // beside the program for a portable copy, beside the user's settings for
    // an installed one.
    const std::string ConfigDir =
        appdirs::Resolve(platformfile::ExecutableDir(), appdirs::ProcessEnvironment()).ConfigDir;
    const TCliDefaults Defaults = ReadCliDefaults(ConfigDir, std::getenv(CliPortVariable));
    TCliArgs A;
    std::string Error;
    const bool Parsed = ParseCliArgs(Args, A, Error, Defaults);
    if (A.Lang)
        SetCliLang(*A.Lang);
    if (!Parsed) {
        std::fprintf(stderr, "molvar_bsl_cli: %s\n", PrintableLine(Error).c_str());
        std::fprintf(stderr, "%s\n",
                     A.Command == TCliCommand::None
                         ? "Try 'molvar_bsl_cli --help'."
                         : ("Try 'molvar_bsl_cli " + std::string(CliCommandName(A.Command)) + " --help'.").c_str());
        return exUsage;
    }
    if (A.Help) {
        std::fputs((A.Command == TCliCommand::None ? CliUsage()
                                                   : CliCommandHelp(A.Command) + CliDefaultsHelp(A.Command, Defaults))
                       .c_str(),
                   stdout);
        return exOk;
    }
    if (A.Command != TCliCommand::Ports && A.Command != TCliCommand::Info)
        for (const std::string &Note : Defaults.Notes)
            std::fprintf(stderr, "molvar_bsl_cli: %s\n", PrintableLine(Note).c_str());
    if (A.Command == TCliCommand::Ports)
        return ListPorts(A.Prod.Json);
    if (A.Command == TCliCommand::Info)
        return RunInfo(A);
    // The database's journal lies beside the settings, as patch.txt does.
    if (A.Command == TCliCommand::Db)
        return RunDbCommand(A, ConfigDir);
    return RunCliCommand(A, ConfigDir);
}
