// The words of the engine's settings (see bslconfig.h).

#include "bslconfig.h"

#include <array>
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

bool bsl::KnownBaud(unsigned Baud)
{
    return rom::FindBaud(rom::DefaultVariant(), Baud) || f5::FindBaud(f5::DefaultVariant(), Baud);
}
