// The loader variants of the F5xx/F6xx/FRxx families (see f5variants.h).

#include "f5variants.h"

namespace {

// Change of speed (52h) codes: SLAU319 §3.6.2.11, SLAU550 §4.1.5.11.
constexpr std::array<f5::TBaud, 5> Bauds{{
    {9600, 0x02},
    {19200, 0x03},
    {38400, 0x04},
    {57600, 0x05},
    {115200, 0x06},
}};
// F543x without A (loader 00.01.01.01): 9600 and 57600 only.
constexpr std::array<f5::TBaud, 2> F543xBauds{{
    {9600, 0x02},
    {57600, 0x05},
}};

// Information memory D, C, B, A at 1800h..19FFh in 128-byte segments (A at
// 1980h), main flash in 512-byte segments; 20-bit addresses (SLAU319 §3.5).
constexpr TBslMemoryMap FlashMap{0x1800, 0x1800, 0x1A00, 128, 512, 0x100000};
// FRAM takes bytes at any address: no segments to erase, the same reach.
constexpr TBslMemoryMap FramMap{0x1800, 0x1800, 0x1A00, 128, 512, 0x100000};

// The entry (SLAU319 §1.3.1.1 and Figure 1; SLAU550 §3.2): TEST pulses
// while RST is held low, RST released with TEST high, then TEST low; the
// loader listens once it has started. The maker's host waits 250 ms before
// its first byte. No pause before the pulses is needed.
constexpr unsigned SettleMs = 250;

using f5::TMassErase;
using f5::TMemory;

constexpr std::array<f5::TVariant, 4> Variants{{
    // F5xx/F6xx flash parts with loader 00.06 on (the A parts): TX BSL
    // version is protected (SLAU319 §3.6.1; an F5418A answers 3B 04 while
    // locked); mass erase answers 3B 00 and clears main memory only, as does
    // a wrong password (§3.6.2.2, §3.6.2.5); segment A is locked after every
    // start and unlocked by 13h before it is erased or written (§3.5.2).
    {TBslChip::F5xx, "F5xx/F6xx", TMemory::Flash, FlashMap, 0x1980, 0xFFE0, TBslParity::Even, Bauds,
     TMassErase::Message, false, true, 0, SettleMs},
    // F543x without the A suffix, loader 00.01.01.01 (SLAU319 §3.7.3,
    // "BSL version 00.01.01.01"): a 16-byte password, the vectors
    // FFF0h..FFFFh; 9600 and 57600 only; no parity; the version is told
    // before the password; mass erase also clears segment A.
    {TBslChip::F543x, "F543x", TMemory::Flash, FlashMap, 0x1980, 0xFFF0, TBslParity::None, F543xBauds,
     TMassErase::Message, true, false, 0, SettleMs},
    // FR5xx/FR6xx: mass erase is acknowledged with no core answer and the
    // part resets itself (SLAU550 §4.1.5.3); information memory is kept;
    // version protected (§4.1.5.7).
    {TBslChip::Fr5xx, "FR5xx/FR6xx", TMemory::Fram, FramMap, 0, 0xFFE0, TBslParity::Even, Bauds,
     TMassErase::AckThenReset, false, true, 0, SettleMs},
    // FR2xx/FR4xx: no mass erase command; a wrong password erases all code
    // memory including information memory (SLAU550 §4.1.5.3, RX Password).
    {TBslChip::Fr2xx, "FR2xx/FR4xx", TMemory::Fram, FramMap, 0, 0xFFE0, TBslParity::Even, Bauds,
     TMassErase::ByPassword, true, true, 0, SettleMs},
}};

}  // namespace

const f5::TVariant &f5::VariantOf(TBslChip Chip)
{
    for (const TVariant &V : Variants)
        if (V.Chip == Chip)
            return V;
    return Variants[0];
}

const f5::TBaud *f5::FindBaud(const TVariant &Variant, unsigned Baud)
{
    for (const TBaud &B : Variant.Bauds)
        if (B.Baud == Baud)
            return &B;
    return nullptr;
}
