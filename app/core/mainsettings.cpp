#include "mainsettings.h"

#include <algorithm>

#include "bslsettings.h"
#include "inifile.h"

namespace {

const char *const MainSection = "MainWin";
const char *const PortsSection = "Ports";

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

    // [Bsl]: read as the command line reads it (bslsettings.h); each value
    // that was not understood is told once in the log.
    const TBslSettings Read = bsl::ReadSettings(ini);
    s.Bsl = Read.Config;
    for (const TBslSettingsNote &N : Read.Notes)
        s.Notes.push_back(N.ChipOverride ? "settings.ini, [Bsl]: Chip=" + std::string(bsl::ChipWord(s.Bsl.Chip))
                                               + " относится к семейству " + N.Used + ", Family=" + N.Value
                                               + " не используется."
                                         : "settings.ini, [Bsl]: неизвестное значение " + N.Key + "=" + N.Value
                                               + ", используется " + N.Used + ".");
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
