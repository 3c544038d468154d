// The loader variants of the F5xx/F6xx/FRxx families (see f5variants.h).

#include "f5variants.h"

namespace {

constexpr std::array<f5::TBaud, 5> Bauds{{
    {9600, 0x02},
    {19200, 0x03},
    {38400, 0x04},
    {57600, 0x05},
    {115200, 0x06},
}};

constexpr std::array<f5::TVariant, 1> Variants{{
    {
        "F5xx/F6xx/FRxx",
        1000,
        // Information memory D, C, B, A at 1800h..19FFh in 128-byte segments,
        // main flash in 512-byte segments; 20-bit addresses.
        {0x1800, 0x1800, 0x1A00, 128, 512, 0x100000},
        0x1980,
        Bauds,
        true,
        false,
    },
}};

}  // namespace

const f5::TVariant &f5::DefaultVariant()
{
    return Variants[0];
}

const f5::TBaud *f5::FindBaud(const TVariant &Variant, unsigned Baud)
{
    for (const TBaud &B : Variant.Bauds)
        if (B.Baud == Baud)
            return &B;
    return nullptr;
}
