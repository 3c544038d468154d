#pragma once
// The window program's command line, shared by the Qt window and the native
// Windows one: the window takes no arguments of its own, but --help and
// --version print their text and end the program without opening a window
// (no display is needed for them). Standard C++ without Qt.

#include <cstdint>
#include <string>
#include <vector>

enum class TWindowCommand : uint8_t {
    Open,      // open the window (every other argument is the toolkit's)
    Help,      // --help or -h: print WindowUsage()
    Version,   // --version: print WindowVersionLine()
};

// What the arguments (without the program's name) ask for: the first of
// --help, -h or --version decides; none of them opens the window.
TWindowCommand ParseWindowArgs(const std::vector<std::string> &Args);

// The text of --help, lines ending in "\n".
std::string WindowUsage();
// "molvar_bsl VERSION\n".
std::string WindowVersionLine(const std::string &Version);
// The line printed when no display can be reached (Name: what is missing,
// e.g. "DISPLAY and WAYLAND_DISPLAY are not set"), ending in "\n".
std::string NoDisplayText(const std::string &Name);
