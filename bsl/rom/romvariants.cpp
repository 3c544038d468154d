// The ROM loader variants (see romvariants.h).

#include "romvariants.h"

#include "romproto.h"

namespace {

// Change of speed: the clock and divider words of the F1xx family's frame.
constexpr std::array<rom::TBaud, 3> F1xxBauds{{
    {9600, 0x8580, 0x0000},
    {19200, 0x86E0, 0x0001},
    {38400, 0x87E0, 0x0002},
}};

constexpr std::array<rom::TVariant, 1> Variants{{
    {
        "F1xx/F2xx/F4xx",
        bsl::AddrPassword,
        1000,
        // Flash from 1000h: information memory 1000h..10FFh in 128-byte
        // segments, main memory up to FFFFh in 512-byte segments; 16-bit addresses.
        {0x1000, 0x1000, 0x1100, 128, 512, bsl::RomAddressSpace},
        F1xxBauds,
        0x0110,
        0x0160,
        0x0160,
    },
}};

}  // namespace

const rom::TVariant &rom::DefaultVariant()
{
    return Variants[0];
}

const rom::TBaud *rom::FindBaud(const TVariant &Variant, unsigned Baud)
{
    for (const TBaud &B : Variant.Bauds)
        if (B.Baud == Baud)
            return &B;
    return nullptr;
}
