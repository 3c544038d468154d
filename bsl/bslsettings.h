#pragma once
// The section [Bsl] of the settings file (settings.ini), read the same way
// by the window and the command line: how the board is wired, the line
// speed, the resends, the loader family and chip, the erase cycles, the
// verify mode and the entry. Each key is read as the window has always read
// it; what a key did not give stays the built-in default.
//
//   Wiring       plain, usb-serial, max232, reference (both inversions)
//   InvertDtr    0/1, on top of Wiring       InvertRts  0/1, on top of Wiring
//   SwapDtrRts   0/1                         LineDelay  0..10000 ms
//   Baud         9600 .. 115200 (bsl::KnownBaud)
//   Retries      0..10                       Family     rom, 5xx, auto
//   Verify       crc, readback               Chip       auto, f1xx ... fr2xx (sets the family)
//   EraseCycles  1..EraseCyclesMax           Entry      preset, none, steps (bsl::ParseEntry)
// Words are taken in any case but Entry's steps; an empty value counts as
// not set.

#include <set>
#include <string>
#include <vector>

#include "bslconfig.h"

class TIniFile;

// A value of the section that was not understood and gave way to Used.
struct TBslSettingsNote {
    std::string Key;
    std::string Value;   // as it stands, printable ASCII only ("?" for other bytes), cut short when long
    std::string Used;    // the value used instead ("9600"); for a Family a Chip overrode: that family
    bool ChipOverride = false;   // a Family set to another family than Chip's (Value: the Family, Used: Chip's family)
};

struct TBslSettings {
    TBslConfig Config;
    // The keys that were set and taken (their values are Config's), by name as above.
    std::set<std::string> Taken;
    // In the order of the keys above: values of no known meaning, and a
    // Family that the Chip overrode.
    std::vector<TBslSettingsNote> Notes;
};

namespace bsl {
// The settings file's name, in the folder where the programs keep their
// files (appdirs.h), and its section.
inline constexpr const char *SettingsFileName = "settings.ini";
constexpr const char *SettingsSection = "Bsl";
constexpr int SettingsRetriesMax = 10;
constexpr int SettingsLineDelayMax = 10000;

TBslSettings ReadSettings(const TIniFile &Ini);
}  // namespace bsl
