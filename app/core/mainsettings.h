#pragma once
// The main window's settings file, settings.ini beside the program: its keys,
// their defaults, and the rules for the window's place. Standard C++ without
// Qt, shared by every window of the program.
//
//   [MainWin]  Left, Top, Width, Height: the window's outer bounds in screen
//              pixels; Port: the port list's index (0 = "COM 1"), -1 none.
//              Read at start, written at exit.
//   [Ports]    COMn=<device>: which device "COM n" opens. Written only when
//              the operator picks an adapter that the list offered on a
//              free "COM n" (maincore.h, PortChanged).
//   [Bsl]      Wiring (plain, usb-serial, max232, reference: both
//              inversions at once), then InvertDtr, InvertRts on top of it,
//              SwapDtrRts, LineDelay, Baud, Retries: the board's wiring, the
//              line speed and the resends; Family (rom, 5xx, auto), Chip
//              (auto, f1xx ... fr2xx: sets the family too), EraseCycles
//              (1..20) and Verify (crc, readback): the chip's loader family
//              and kind, the mass erases sent where one is asked for, and how
//              the newer family checks what was written; Entry (preset,
//              none, or a board's own steps: bsl::ParseEntry). Read by
//              bsl::ReadSettings, as the command line reads it. Never written.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bslconfig.h"
#include "bslsettings.h"

// Outer bounds of a window, in screen pixels.
struct TWindowRect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool operator==(const TWindowRect &) const = default;
};

// Everything the window takes from settings.ini at start.
struct TMainSettings {
    TWindowRect Rect{6, 4, 624, 453};  // applied as stored: no check against the screen
    int PortIndex = 0;                 // -1 (no port selected) when outside 0..19
    std::vector<std::pair<int, std::string>> Devices;  // [Ports]: port number, device
    // [Bsl], as the engine takes it: Baud 9600 .. 115200 (bsl::KnownBaud), 9600
    // for any other value; Retries 0 (the first failure ends a run) to 10.
    // The window has no consent of its own (PasswordConsent stays false):
    // the operator answers a question before each password that may erase.
    TBslConfig Bsl;
    // One log line (UTF-8) for each [Bsl] value that was not understood and
    // gave way to its default (Wiring, Baud, Family, Verify, Chip,
    // EraseCycles), in that order, and for a Family that a Chip of the other
    // family overrode.
    std::vector<std::string> Notes;
};

// Number of entries of the port list, "COM 1" .. "COM 20".
constexpr int PortCount = 20;
// Longest pause after a control-line change that [Bsl] LineDelay may ask for.
constexpr int LongestLineDelayMs = 10000;
// The settings file's name in the program's folder.
inline constexpr const char *SettingsFileName = bsl::SettingsFileName;

// Reads the settings file at Path (the file system's bytes). A missing file,
// section or key, or a value that is no integer, gives that key's default.
// Wiring, Baud, Family, Verify, Chip and EraseCycles that are set to a value
// of no known meaning give their default too, each with a line in Notes;
// their names are taken in any case ("5XX", "ReadBack"), an empty value
// counts as not set. InvertDtr and InvertRts, where set, override what
// Wiring says of their line.
TMainSettings ReadMainSettings(const std::string &Path);

// Writes [MainWin] into the file at Path, key by key, stopping at the first
// that fails. Returns the operator's message (UTF-8) when a key could not be
// written, nothing when all were or when the file is far too big to be ours
// (left as it is, as at start-up).
std::optional<std::string> WriteMainSettings(const std::string &Path, const TWindowRect &Rect, int PortIndex);

// The rectangle stored at exit: the window's outer bounds as they are now,
// which for a maximized window is its maximized rectangle; for a minimized one
// the bounds it last had while not minimized (maximized or not).
class TWindowPlace
{
public:
    // Called whenever the window moves, is resized or changes state.
    void Seen(const TWindowRect &Outer, bool Minimized)
    {
        if (!Minimized)
            FLast = Outer;
    }
    TWindowRect ToStore(const TWindowRect &Outer, bool Minimized) const
    {
        return Minimized && FLast ? *FLast : Outer;
    }

private:
    std::optional<TWindowRect> FLast;
};
