#include "mainsettings.h"

#include <algorithm>

#include "inifile.h"

namespace {

const char *const MainSection = "MainWin";
const char *const PortsSection = "Ports";
const char *const BslSection = "Bsl";
constexpr int LongestRetries = 10;
// Longest part of a value a note shows.
constexpr size_t LongestShownValue = 32;

std::string Lower(std::string Text)
{
    for (char &c : Text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return Text;
}

// The log line about a [Bsl] value that was not understood. The value is
// shown as printable ASCII (any other byte as "?"), cut short when long.
std::string BadValueNote(const std::string &Key, const std::string &Value, const std::string &Used)
{
    std::string Shown;
    for (size_t i = 0; i < Value.size() && i < LongestShownValue; ++i)
        Shown += Value[i] >= 0x20 && Value[i] < 0x7F ? Value[i] : '?';
    if (Value.size() > LongestShownValue)
        Shown += "...";
    return "settings.ini, [Bsl]: неизвестное значение " + Key + "=" + Shown + ", используется " + Used + ".";
}

// A set, non-empty value of Key in [Bsl] (lower case), or nothing.
std::optional<std::string> BslWord(const TIniFile &Ini, const char *Key)
{
    auto Value = Ini.ReadRaw(BslSection, Key);
    if (!Value || Value->empty())
        return std::nullopt;
    return Value;
}

}  // namespace

TMainSettings ReadMainSettings(const std::string &Path)
{
    const TIniFile ini(Path);
    TMainSettings s;
    s.Rect.Left = ini.ReadInteger(MainSection, "Left", s.Rect.Left);
    s.Rect.Top = ini.ReadInteger(MainSection, "Top", s.Rect.Top);
    s.Rect.Width = ini.ReadInteger(MainSection, "Width", s.Rect.Width);
    s.Rect.Height = ini.ReadInteger(MainSection, "Height", s.Rect.Height);
    const int port = ini.ReadInteger(MainSection, "Port", s.PortIndex);
    s.PortIndex = port >= 0 && port < PortCount ? port : -1;

    for (int n = 1; n <= PortCount; ++n)
        if (auto device = ini.ReadRaw(PortsSection, "COM" + std::to_string(n)))
            s.Devices.emplace_back(n, std::move(*device));

    TBslConfig &bsl = s.Bsl;
    // The named wiring sets both inversions; InvertDtr and InvertRts, where
    // set, then decide their line (1 inverted, anything else not).
    if (const auto wiring = BslWord(ini, "Wiring")) {
        if (const auto value = bsl::ParseWiring(Lower(*wiring), bsl.Wiring))
            bsl.Wiring = *value;
        else
            s.Notes.push_back(BadValueNote("Wiring", *wiring, "plain"));
    }
    if (BslWord(ini, "InvertDtr"))
        bsl.Wiring.InvertDtr = ini.ReadInteger(BslSection, "InvertDtr", 0) == 1;
    if (BslWord(ini, "InvertRts"))
        bsl.Wiring.InvertRts = ini.ReadInteger(BslSection, "InvertRts", 0) == 1;
    bsl.Wiring.SwapDtrRts = ini.ReadInteger(BslSection, "SwapDtrRts", 0) == 1;
    bsl.Wiring.LineDelayMs = unsigned(std::clamp(ini.ReadInteger(BslSection, "LineDelay", 0), 0, LongestLineDelayMs));
    // A speed that no loader is asked for would leave the line at 9600
    // without a word: it is reported once instead.
    if (const auto baud = BslWord(ini, "Baud")) {
        const auto value = TIniFile::ParseInteger(*baud);
        if (value && *value > 0 && bsl::KnownBaud(unsigned(*value)))
            bsl.Baud = unsigned(*value);
        else
            s.Notes.push_back(BadValueNote("Baud", *baud, "9600"));
    }
    bsl.Retries = unsigned(std::clamp(ini.ReadInteger(BslSection, "Retries", 2), 0, LongestRetries));
    bool familySet = false;
    if (const auto family = BslWord(ini, "Family")) {
        if (const auto value = bsl::ParseFamily(Lower(*family))) {
            bsl.Family = *value;
            familySet = true;
        } else {
            s.Notes.push_back(BadValueNote("Family", *family, "rom"));
        }
    }
    if (const auto verify = BslWord(ini, "Verify")) {
        if (const auto value = bsl::ParseVerify(Lower(*verify)))
            bsl.Verify = *value;
        else
            s.Notes.push_back(BadValueNote("Verify", *verify, "crc"));
    }
    // A chip implies its family; a Family set to the other one gives way to
    // it (with a note), as does the default.
    if (const auto chip = BslWord(ini, "Chip")) {
        if (const auto value = bsl::ParseChip(Lower(*chip)))
            bsl.Chip = *value;
        else
            s.Notes.push_back(BadValueNote("Chip", *chip, "auto"));
    }
    if (const TBslFamily family = bsl::FamilyOf(bsl.Chip); family != TBslFamily::Auto) {
        if (familySet && bsl.Family != TBslFamily::Auto && bsl.Family != family)
            s.Notes.push_back("settings.ini, [Bsl]: Chip=" + std::string(bsl::ChipWord(bsl.Chip))
                              + " относится к семейству " + std::string(bsl::FamilyWord(family)) + ", Family="
                              + std::string(bsl::FamilyWord(bsl.Family)) + " не используется.");
        bsl.Family = family;
    }
    if (const auto cycles = BslWord(ini, "EraseCycles")) {
        const auto value = TIniFile::ParseInteger(*cycles);
        if (value && *value >= 1 && unsigned(*value) <= bsl::EraseCyclesMax)
            bsl.EraseCycles = unsigned(*value);
        else
            s.Notes.push_back(BadValueNote("EraseCycles", *cycles, "1"));
    }
    return s;
}

std::optional<std::string> WriteMainSettings(const std::string &Path, const TWindowRect &Rect, int PortIndex)
{
    TIniFile ini(Path);
    // A settings file far too big to be one of ours is left as it is.
    if (ini.Oversized())
        return std::nullopt;
    const std::pair<const char *, int> values[] = {
        {"Left", Rect.Left}, {"Top", Rect.Top}, {"Width", Rect.Width}, {"Height", Rect.Height}, {"Port", PortIndex},
    };
    for (const auto &[key, value] : values) {
        // The keys after the failed one stay as they were.
        switch (ini.WriteInteger(MainSection, key, value)) {
        case TIniFile::TWrite::Ok:
            continue;
        case TIniFile::TWrite::TooLarge:
            return "Настройки не записаны: файл " + ini.FileName() + " стал бы больше 1 МБ";
        case TIniFile::TWrite::Failed:
            return "Не удаётся записать файл " + ini.FileName();
        }
    }
    return std::nullopt;
}
