// The command line's defaults. See clidefaults.h.

#include "clidefaults.h"


#include "bslsettings.h"
#include "cliargs.h"
#include "inifile.h"
#include "platformfile.h"

namespace {

// Where a default came from, in the help's words: "built-in", or the
// settings file and the key that set it.
std::string Source(const TCliDefaults &D, std::initializer_list<const char *> Keys)
{
    std::string Set;
    for (const char *K : Keys)
        if (D.Taken.count(K))
            Set += (Set.empty() ? "" : ", ") + std::string(K);
    if (Set.empty())
        return "built-in";
    return D.SettingsPath + " [" + bsl::SettingsSection + "] " + Set;
}

// The wiring as options: the named wiring with these inversions, then the
// switches that say the rest.
std::string WiringOptions(const TBslWiring &W)
{
    std::string Text = "--wiring ";
    if (W.InvertDtr && W.InvertRts)
        Text += "reference";
    else if (W.InvertRts)
        Text += "usb-serial";
    else
        Text += W.InvertDtr ? "plain --invert-dtr" : "plain";
    if (W.SwapDtrRts)
        Text += " --swap-dtr-rts";
    return Text;
}

void Row(std::string &Out, const std::string &Option, const std::string &From)
{
    constexpr size_t Column = 28;
    std::string Line = "    " + Option;
    Line += Line.size() + 1 < Column ? std::string(Column - Line.size(), ' ') : std::string(" ");
    Out += Line + "(" + From + ")\n";
}

}  // namespace

TCliDefaults ReadCliDefaults(const std::string &ConfigDir, const char *PortValue)
{
    TCliDefaults D;
    const std::string Path = ConfigDir + bsl::SettingsFileName;
    const TIniFile Ini(Path);
    // As messages name it: UTF-8, on Windows with its own separators.
    D.SettingsPath = Ini.FileName();
    uint64_t Size = 0;
    D.SettingsFound = platformfile::Look(Path, Size) == platformfile::TKind::Regular;
    if (D.SettingsFound) {
        TBslSettings S = bsl::ReadSettings(Ini);
        D.Config = S.Config;
        D.Taken = std::move(S.Taken);
        for (const TBslSettingsNote &N : S.Notes)
            D.Notes.push_back(N.ChipOverride
                                  ? D.SettingsPath + ": [Bsl] Family=" + N.Value + " is not used: Chip="
                                        + std::string(bsl::ChipWord(D.Config.Chip)) + " has the loader of family "
                                        + N.Used
                                  : D.SettingsPath + ": [Bsl] " + N.Key + "=" + N.Value + " means nothing; "
                                        + N.Used + " is used");
    }
    if (PortValue)
        D.Port = PortValue;
    return D;
}

std::string CliDefaultsHelp(TCliCommand Command, const TCliDefaults &D)
{
    const bool Baud = Command == TCliCommand::Program || Command == TCliCommand::Verify
                      || Command == TCliCommand::Read || Command == TCliCommand::Erase;
    if (!Baud && Command != TCliCommand::Version)
        return {};
    const TBslConfig &C = D.Config;
    std::string Out = "\nDefaults (an option given overrides its default; settings.ini: ";
    Out += D.SettingsFound ? D.SettingsPath : D.SettingsPath + ", not found";
    Out += "):\n";
    Row(Out, "--port " + (D.Port.empty() ? std::string("(none)") : D.Port),
        D.Port.empty() ? std::string(CliPortVariable) + " is not set" : "environment " + std::string(CliPortVariable));
    Row(Out, WiringOptions(C.Wiring), Source(D, {"Wiring", "InvertDtr", "InvertRts", "SwapDtrRts"}));
    Row(Out, "--line-delay " + std::to_string(C.Wiring.LineDelayMs), Source(D, {"LineDelay"}));
    const std::string Entry = bsl::EntryText(C.Entry);
    Row(Out, "--entry " + (C.Entry.Mode == TBslEntry::TMode::Custom ? "'" + Entry + "'" : Entry),
        Source(D, {"Entry"}));
    if (Baud)
        Row(Out, "--baud " + std::to_string(C.Baud), Source(D, {"Baud"}));
    Row(Out, "--retries " + std::to_string(C.Retries), Source(D, {"Retries"}));
    Row(Out, "--family " + std::string(bsl::FamilyWord(C.Family)), Source(D, {"Family", "Chip"}));
    Row(Out, "--chip " + std::string(bsl::ChipWord(C.Chip)), Source(D, {"Chip"}));
    Row(Out, "--erase-cycles " + std::to_string(C.EraseCycles), Source(D, {"EraseCycles"}));
    if (Command == TCliCommand::Program || Command == TCliCommand::Verify)
        Row(Out, "--verify " + std::string(bsl::VerifyWord(C.Verify)), Source(D, {"Verify"}));
    return Out;
}
