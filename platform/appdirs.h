#pragma once
// Where the programs keep their files: settings.ini, patch.txt and the
// projects folder. Standard C++ without Qt (the command-line programmer uses
// it too, for its default patch.txt).
//
// A portable copy keeps them in its own folder. An installed copy cannot
// write there (and must not, even as root), so it keeps them in the user's
// folders, as the XDG base-directory rules place them:
//   settings.ini, patch.txt  $XDG_CONFIG_HOME/molvar_bsl/   (~/.config/molvar_bsl/)
//   projects/                $XDG_DATA_HOME/molvar_bsl/projects/   (~/.local/share/...)
// The projects folder of an installed copy is made on its first start and
// filled with the sample projects installed beside it.
//
// Paths are the file system's bytes, with "/" as separator.

#include <string>

namespace appdirs {

// The environment the rule depends on; an empty string is an unset variable.
struct TEnvironment {
    std::string Home;
    std::string XdgConfigHome;
    std::string XdgDataHome;
};

// The process's environment. Home falls back to the user's entry in the
// password database when HOME is unset or empty.
TEnvironment ProcessEnvironment();

struct TAppDirs {
    bool Portable = true;
    std::string ConfigDir;    // holds settings.ini and patch.txt; ends with "/"
    std::string ProjectsDir;  // the projects folder; ends with "/"
    // The installed sample projects a new projects folder is filled from
    // (ends with "/"); empty for a portable copy.
    std::string SamplesDir;
};

// The folder of the sample projects relative to the folder of an installed
// program ("../share/molvar_bsl/projects" for the usual layout).
std::string InstalledSamplesFromProgramDir();

// Decides where the program in ProgramDir (with or without a trailing "/")
// keeps its files, looking at the file system but changing nothing:
// 1. ProgramDir holds settings.ini or a projects folder: portable (a copy
//    that was set up by hand stays as it is, even inside an installation).
// 2. The installed sample projects lie where an installation puts them
//    (ProgramDir + InstalledSamplesFromProgramDir()): XDG. An installed
//    program never writes into its own folder, whoever runs it.
// 3. ProgramDir can be written by this user: portable.
// 4. Otherwise XDG.
// XDG values that are not absolute paths are ignored, as the XDG rules ask;
// $HOME/.config and $HOME/.local/share stand in for them. When there is no
// absolute home either, the program's own folder serves (portable).
// On Windows always portable.
TAppDirs Resolve(const std::string &ProgramDir, const TEnvironment &Env);

// Makes the folders of an XDG layout that are missing (each with mode 0700,
// as the XDG rules ask) and, when this call made the projects folder itself,
// copies every regular file of SamplesDir into it. Nothing for a portable
// layout. False when a folder could not be made or a sample could not be
// copied; Error then holds the first such path and the system's reason. The
// projects folder is made and filled even when the settings folder cannot
// be. A projects
// folder that already exists is never filled again, so samples the user
// deleted stay deleted.
bool Prepare(const TAppDirs &Dirs, std::string &Error);

}  // namespace appdirs
