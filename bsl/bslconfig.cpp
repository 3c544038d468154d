// The words of the engine's settings (see bslconfig.h).

#include "bslconfig.h"

#include <array>
#include <charconv>
#include <utility>

#include "f5/f5variants.h"
#include "rom/romvariants.h"

namespace {

template <typename T, size_t N>
using TWords = std::array<std::pair<std::string_view, T>, N>;

constexpr TWords<TBslFamily, 3> FamilyWords{{{"rom", TBslFamily::Rom},
                                             {"5xx", TBslFamily::F5xx},
                                             {"auto", TBslFamily::Auto}}};
constexpr TWords<TBslVerify, 2> VerifyWords{{{"crc", TBslVerify::Crc}, {"readback", TBslVerify::ReadBack}}};
constexpr TWords<TBslEraseMode, 3> EraseWords{{{"all", TBslEraseMode::All},
                                               {"main", TBslEraseMode::Main},
                                               {"segments", TBslEraseMode::Segments}}};

constexpr TWords<TBslChip, 8> ChipWords{{{"auto", TBslChip::Auto},
                                         {"f1xx", TBslChip::F1xx},
                                         {"f2xx", TBslChip::F2xx},
                                         {"f4xx", TBslChip::F4xx},
                                         {"f5xx", TBslChip::F5xx},
                                         {"f543x", TBslChip::F543x},
                                         {"fr5xx", TBslChip::Fr5xx},
                                         {"fr2xx", TBslChip::Fr2xx}}};

// The inversions of each named wiring: DTR, RTS.
constexpr TWords<std::pair<bool, bool>, 4> WiringWords{{{"plain", {false, false}},
                                                        {"usb-serial", {false, true}},
                                                        {"max232", {false, true}},
                                                        {"reference", {true, true}}}};

template <typename T, size_t N>
std::string_view WordOf(const TWords<T, N> &Words, T Value)
{
    for (const auto &[Word, V] : Words)
        if (V == Value)
            return Word;
    return {};
}

template <typename T, size_t N>
std::optional<T> ValueOf(const TWords<T, N> &Words, std::string_view Word)
{
    for (const auto &[W, V] : Words)
        if (Word == W)
            return V;
    return std::nullopt;
}

}  // namespace

std::string_view bsl::FamilyWord(TBslFamily Family) { return WordOf(FamilyWords, Family); }
std::optional<TBslFamily> bsl::ParseFamily(std::string_view Word) { return ValueOf(FamilyWords, Word); }
std::string_view bsl::VerifyWord(TBslVerify Verify) { return WordOf(VerifyWords, Verify); }
std::optional<TBslVerify> bsl::ParseVerify(std::string_view Word) { return ValueOf(VerifyWords, Word); }
std::string_view bsl::EraseModeWord(TBslEraseMode Mode) { return WordOf(EraseWords, Mode); }
std::optional<TBslEraseMode> bsl::ParseEraseMode(std::string_view Word) { return ValueOf(EraseWords, Word); }

std::string_view bsl::ChipWord(TBslChip Chip) { return WordOf(ChipWords, Chip); }
std::optional<TBslChip> bsl::ParseChip(std::string_view Word) { return ValueOf(ChipWords, Word); }

TBslFamily bsl::FamilyOf(TBslChip Chip)
{
    switch (Chip) {
    case TBslChip::F1xx:
    case TBslChip::F2xx:
    case TBslChip::F4xx: return TBslFamily::Rom;
    case TBslChip::F5xx:
    case TBslChip::F543x:
    case TBslChip::Fr5xx:
    case TBslChip::Fr2xx: return TBslFamily::F5xx;
    case TBslChip::Auto: break;
    }
    return TBslFamily::Auto;
}

std::optional<TBslWiring> bsl::ParseWiring(std::string_view Word, TBslWiring Base)
{
    const auto Inversions = ValueOf(WiringWords, Word);
    if (!Inversions)
        return std::nullopt;
    Base.InvertDtr = Inversions->first;
    Base.InvertRts = Inversions->second;
    return Base;
}

bool bsl::KnownBaud(unsigned Baud)
{
    return rom::FindBaud(rom::DefaultVariant(), Baud) || f5::FindBaud(f5::VariantOf(TBslChip::Auto), Baud);
}

std::optional<TBslEntry> bsl::ParseEntry(std::string_view Text, std::string *BadStep)
{
    if (BadStep)
        BadStep->clear();
    TBslEntry Entry;
    if (Text == "preset")
        return Entry;
    if (Text == "none") {
        Entry.Mode = TBslEntry::TMode::None;
        return Entry;
    }
    Entry.Mode = TBslEntry::TMode::Custom;
    const auto Bad = [&](std::string_view Step) -> std::optional<TBslEntry> {
        if (BadStep)
            *BadStep = std::string(Step);
        return std::nullopt;
    };
    size_t i = 0;
    while (i < Text.size()) {
        if (Text[i] == ' ' || Text[i] == ',' || Text[i] == '\t') {
            ++i;
            continue;
        }
        size_t End = i;
        while (End < Text.size() && Text[End] != ' ' && Text[End] != ',' && Text[End] != '\t')
            ++End;
        const std::string_view Step = Text.substr(i, End - i);
        i = End;
        TBslLineStep S;
        if (Step == "R0" || Step == "R1" || Step == "T0" || Step == "T1") {
            S.Kind = Step[0] == 'R' ? TBslLineStep::TKind::Reset : TBslLineStep::TKind::Test;
            S.Value = Step[1] == '1' ? 1 : 0;
        } else if (Step.size() >= 2 && Step[0] == 'P') {
            unsigned Ms = 0;
            const auto [Ptr, Ec] = std::from_chars(Step.data() + 1, Step.data() + Step.size(), Ms);
            if (Ec != std::errc{} || Ptr != Step.data() + Step.size() || Ms == 0 || Ms > EntryPauseMax)
                return Bad(Step);
            S.Kind = TBslLineStep::TKind::Pause;
            S.Value = Ms;
        } else {
            return Bad(Step);
        }
        if (Entry.Steps.size() == EntryStepsMax)
            return Bad(Step);
        Entry.Steps.push_back(S);
    }
    if (Entry.Steps.empty())
        return Bad({});
    return Entry;
}

std::string bsl::EntryText(const TBslEntry &Entry)
{
    switch (Entry.Mode) {
    case TBslEntry::TMode::Preset: return "preset";
    case TBslEntry::TMode::None: return "none";
    case TBslEntry::TMode::Custom: break;
    }
    std::string Text;
    for (const TBslLineStep &S : Entry.Steps) {
        if (!Text.empty())
            Text += ' ';
        switch (S.Kind) {
        case TBslLineStep::TKind::Reset: Text += "R" + std::to_string(S.Value); break;
        case TBslLineStep::TKind::Test: Text += "T" + std::to_string(S.Value); break;
        case TBslLineStep::TKind::Pause: Text += "P" + std::to_string(S.Value); break;
        }
    }
    return Text;
}
