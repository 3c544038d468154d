#pragma once
// The command line's defaults: the section [Bsl] of the window's settings
// file (settings.ini, where the window keeps it: appdirs.h), read as the
// window reads it (bslsettings.h), and the port from the environment
// (MOLVAR_BSL_PORT). An option given on the command line overrides both.
// --help tells each default with where it came from.

#include <set>
#include <string>
#include <vector>

#include "bslconfig.h"

enum class TCliCommand;

// The environment variable that names the default port.
inline constexpr const char *CliPortVariable = "MOLVAR_BSL_PORT";

struct TCliDefaults {
    TBslConfig Config;              // the built-in values, with what settings.ini set
    std::set<std::string> Taken;    // the [Bsl] keys settings.ini set (TBslSettings::Taken)
    std::string SettingsPath;       // the settings file looked at (UTF-8 for messages); empty: none
    bool SettingsFound = false;     // it exists and was read
    // One English line for each [Bsl] value that was not understood.
    std::vector<std::string> Notes;
    std::string Port;               // MOLVAR_BSL_PORT; empty: unset
};

// Reads ConfigDir + "settings.ini" (a missing file: the built-in values)
// and the port variable (PortValue: its value, null when unset).
TCliDefaults ReadCliDefaults(const std::string &ConfigDir, const char *PortValue);

// The help's section of the defaults of Command: each defaulted option of
// the command with its value and where it came from; empty for a command
// that talks to no loader.
std::string CliDefaultsHelp(TCliCommand Command, const TCliDefaults &Defaults);
