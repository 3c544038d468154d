// The section [Bsl] of the settings file (see bslsettings.h).

#include "bslsettings.h"

#include <algorithm>
#include <optional>

#include "inifile.h"

namespace {

// Longest part of a value a note shows.
constexpr size_t LongestShownValue = 32;

std::string Lower(std::string Text)
{
    for (char &c : Text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return Text;
}

std::string Shown(const std::string &Value)
{
    std::string S;
    for (size_t i = 0; i < Value.size() && i < LongestShownValue; ++i)
        S += Value[i] >= 0x20 && Value[i] < 0x7F ? Value[i] : '?';
    if (Value.size() > LongestShownValue)
        S += "...";
    return S;
}

// A set, non-empty value of Key in [Bsl], or nothing.
std::optional<std::string> Word(const TIniFile &Ini, const char *Key)
{
    auto Value = Ini.ReadRaw(bsl::SettingsSection, Key);
    if (!Value || Value->empty())
        return std::nullopt;
    return Value;
}

}  // namespace

TBslSettings bsl::ReadSettings(const TIniFile &Ini)
{
    TBslSettings S;
    TBslConfig &C = S.Config;
    const auto Bad = [&](const char *Key, const std::string &Value, const std::string &Used) {
        S.Notes.push_back({Key, Shown(Value), Used, false});
    };
    const auto Integer = [&](const char *Key, int Default) {
        if (Word(Ini, Key))
            S.Taken.insert(Key);
        return Ini.ReadInteger(SettingsSection, Key, Default);
    };
    // The named wiring sets both inversions; InvertDtr and InvertRts, where
    // set, then decide their line (1 inverted, anything else not).
    if (const auto W = Word(Ini, "Wiring")) {
        if (const auto V = ParseWiring(Lower(*W), C.Wiring)) {
            C.Wiring = *V;
            S.Taken.insert("Wiring");
        } else {
            Bad("Wiring", *W, "plain");
        }
    }
    if (Word(Ini, "InvertDtr"))
        C.Wiring.InvertDtr = Integer("InvertDtr", 0) == 1;
    if (Word(Ini, "InvertRts"))
        C.Wiring.InvertRts = Integer("InvertRts", 0) == 1;
    C.Wiring.SwapDtrRts = Integer("SwapDtrRts", 0) == 1;
    C.Wiring.LineDelayMs = unsigned(std::clamp(Integer("LineDelay", 0), 0, SettingsLineDelayMax));
    // A speed that no loader is asked for would leave the line at 9600
    // without a word: it is reported once instead.
    if (const auto B = Word(Ini, "Baud")) {
        const auto V = TIniFile::ParseInteger(*B);
        if (V && *V > 0 && KnownBaud(unsigned(*V))) {
            C.Baud = unsigned(*V);
            S.Taken.insert("Baud");
        } else {
            Bad("Baud", *B, "9600");
        }
    }
    C.Retries = unsigned(std::clamp(Integer("Retries", 2), 0, SettingsRetriesMax));
    bool FamilySet = false;
    if (const auto F = Word(Ini, "Family")) {
        if (const auto V = ParseFamily(Lower(*F))) {
            C.Family = *V;
            FamilySet = true;
            S.Taken.insert("Family");
        } else {
            Bad("Family", *F, "rom");
        }
    }
    if (const auto V = Word(Ini, "Verify")) {
        if (const auto M = ParseVerify(Lower(*V))) {
            C.Verify = *M;
            S.Taken.insert("Verify");
        } else {
            Bad("Verify", *V, "crc");
        }
    }
    // A chip implies its family; a Family set to the other one gives way to
    // it (with a note), as does the default.
    if (const auto Ch = Word(Ini, "Chip")) {
        if (const auto V = ParseChip(Lower(*Ch))) {
            C.Chip = *V;
            S.Taken.insert("Chip");
        } else {
            Bad("Chip", *Ch, "auto");
        }
    }
    if (const TBslFamily Family = FamilyOf(C.Chip); Family != TBslFamily::Auto) {
        if (FamilySet && C.Family != TBslFamily::Auto && C.Family != Family) {
            S.Notes.push_back({"Family", std::string(FamilyWord(C.Family)), std::string(FamilyWord(Family)), true});
            S.Taken.erase("Family");
        }
        C.Family = Family;
    }
    if (const auto N = Word(Ini, "EraseCycles")) {
        const auto V = TIniFile::ParseInteger(*N);
        if (V && *V >= 1 && unsigned(*V) <= EraseCyclesMax) {
            C.EraseCycles = unsigned(*V);
            S.Taken.insert("EraseCycles");
        } else {
            Bad("EraseCycles", *N, "1");
        }
    }
    if (const auto E = Word(Ini, "Entry")) {
        const std::string Name = Lower(*E);
        if (auto V = ParseEntry(Name == "none" || Name == "preset" ? Name : *E)) {
            C.Entry = std::move(*V);
            S.Taken.insert("Entry");
        } else {
            Bad("Entry", *E, "preset");
        }
    }
    return S;
}
