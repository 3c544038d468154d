#include "mainsettings.h"

#include <algorithm>

#include "inifile.h"

namespace {

const char *const MainSection = "MainWin";
const char *const PortsSection = "Ports";
const char *const BslSection = "Bsl";
constexpr int LongestRetries = 10;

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

    s.Wiring.InvertDtr = ini.ReadInteger(BslSection, "InvertDtr", 0) == 1;
    s.Wiring.InvertRts = ini.ReadInteger(BslSection, "InvertRts", 0) == 1;
    s.Wiring.SwapDtrRts = ini.ReadInteger(BslSection, "SwapDtrRts", 0) == 1;
    s.Wiring.LineDelayMs = unsigned(std::clamp(ini.ReadInteger(BslSection, "LineDelay", 0), 0, LongestLineDelayMs));
    s.Baud = unsigned(ini.ReadInteger(BslSection, "Baud", 9600));
    s.Retries = unsigned(std::clamp(ini.ReadInteger(BslSection, "Retries", 2), 0, LongestRetries));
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
