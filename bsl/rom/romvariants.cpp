// The ROM loader variants (see romvariants.h).

#include "romvariants.h"

#include <algorithm>

#include "romproto.h"

namespace {

// Change of speed (20h): D1 D2 D3 of SLAU319 §2.4.4.8 / Table 2-1 as AL AH LL.
// D1 is DCOCTL (F1xx, F2xx) or SCFI0 (F4xx), D2 BCSCTL1 or SCFI1, D3 the
// speed code 0/1/2. The guide prints the F1xx and (in brackets) the F4xx
// values; the F2xx values are those of TI's BSL Scripter (the guide's F2xx
// table was not seen).
constexpr std::array<rom::TBaud, 3> F1xxBauds{{
    {9600, 0x8580, 0x0000},    // 80 85 00
    {19200, 0x86E0, 0x0001},   // E0 86 01
    {38400, 0x87E0, 0x0002},   // E0 87 02
}};
constexpr std::array<rom::TBaud, 3> F2xxBauds{{
    {9600, 0x8880, 0x0000},    // 80 88 00
    {19200, 0x8B00, 0x0001},   // 00 8B 01
    {38400, 0x8C80, 0x0002},   // 80 8C 02
}};
constexpr std::array<rom::TBaud, 3> F4xxBauds{{
    {9600, 0x9800, 0x0000},    // 00 98 00
    {19200, 0xB000, 0x0001},   // 00 B0 01
    {38400, 0xC800, 0x0002},   // 00 C8 02
}};

// Flash from 1000h: information memory 1000h..10FFh, main memory from 1100h
// in 512-byte segments. Information segments: 2 x 128 bytes on F1xx and
// F4xx, 4 x 64 bytes on F2xx (1000h, 1040h, 1080h, 10C0h; SLAU319 §2.6).
constexpr TBslMemoryMap Map128{0x1000, 0x1000, 0x1100, 128, 512, bsl::RomAddressSpace};
constexpr TBslMemoryMap Map64{0x1000, 0x1000, 0x1100, 64, 512, bsl::RomAddressSpace};
// Parts with more than 64 KB (F261x-like, FG461x-like): flash up to 1FFFFh,
// reached through the memory offset (21h) of loaders from 2.12 on.
constexpr uint32_t Reach128K = 0x20000;
constexpr TBslMemoryMap Map64Wide{0x1000, 0x1000, 0x1100, 64, 512, Reach128K};
constexpr TBslMemoryMap Map128Wide{0x1000, 0x1000, 0x1100, 128, 512, Reach128K};

// The security word (SLAU319 §2.7): beneath the vectors, FFDEh (the guide's
// example, MSP430F2131); FFBEh on FG461x and F47x, whose vectors start at
// FFC0h (their data sheets).
constexpr uint16_t SecurityWord = 0xFFDE;
constexpr uint16_t SecurityWordFg461x = 0xFFBE;

// Versions: up to 1.10 the patch; from 1.60 the change of speed and the
// erase check (§2.4.4.8, §2.4.4.5); from 2.00 the security word (§2.7);
// from 2.12 the memory offset (§2.4.4.9).
constexpr uint16_t Patched = 0x0110, Baud = 0x0160, EraseCheck = 0x0160, Secure = 0x0200, Offset = 0x0212;

// Information segment A of F2xx, at 10C0h (SLAU319 §2.6), which LOCKA guards.
constexpr uint16_t InfoA2xx = 0x10C0;

// F1xx: the main or segment erase 12 times (SLAU319 §2.4.4.5: "must be
// executed a minimum of 12 times to achieve a total erasure time of >200 ms";
// the guide ties it to the data sheet's cumulative erase time, which is the
// F1xx family's); F2xx and F4xx erase a segment with one frame.
constexpr std::array<rom::TVariant, 5> Rows{{
    {"F1xx", TBslChip::F1xx, bsl::AddrPassword, 1000, Map128, F1xxBauds, 12, SecurityWord, Patched, Baud, EraseCheck,
     Secure, Offset, 0},
    {"F2xx", TBslChip::F2xx, bsl::AddrPassword, 1000, Map64, F2xxBauds, 1, SecurityWord, Patched, Baud, EraseCheck,
     Secure, Offset, InfoA2xx},
    {"F4xx", TBslChip::F4xx, bsl::AddrPassword, 1000, Map128, F4xxBauds, 1, SecurityWord, Patched, Baud, EraseCheck,
     Secure, Offset, 0},
    {"F2xx, above 64 KB", TBslChip::F2xx, bsl::AddrPassword, 1000, Map64Wide, F2xxBauds, 1, SecurityWord, Patched,
     Baud, EraseCheck, Secure, Offset, InfoA2xx},
    {"F4xx, above 64 KB (FG461x)", TBslChip::F4xx, bsl::AddrPassword, 1000, Map128Wide, F4xxBauds, 1,
     SecurityWordFg461x, Patched, Baud, EraseCheck, Secure, Offset, 0},
}};
enum : size_t { rowF1xx, rowF2xx, rowF4xx, rowF2xxWide, rowF4xxWide };

// Chip identifiers (0FF0h high byte, 0FF1h low byte; the list of
// python-msp430-tools' device table, and TI's BSL Scripter).
struct TChipId {
    uint16_t Id;
    size_t Row;
};
constexpr TChipId Ids[] = {
    {0x1132, rowF1xx}, {0x1232, rowF1xx}, {0xF112, rowF1xx}, {0xF123, rowF1xx}, {0xF143, rowF1xx},
    {0xF149, rowF1xx}, {0xF169, rowF1xx}, {0xF16C, rowF1xx},
    {0xF227, rowF2xx}, {0xF249, rowF2xx}, {0xF26F, rowF2xxWide},
    {0xF413, rowF4xx}, {0xF427, rowF4xx}, {0xF439, rowF4xx}, {0xF449, rowF4xx}, {0xF46F, rowF4xxWide},
};

const rom::TVariant *FamilyRow(TBslChip Chip)
{
    switch (Chip) {
    case TBslChip::F1xx: return &Rows[rowF1xx];
    case TBslChip::F2xx: return &Rows[rowF2xx];
    case TBslChip::F4xx: return &Rows[rowF4xx];
    default: return nullptr;
    }
}

}  // namespace

std::span<const rom::TVariant> rom::Variants()
{
    return Rows;
}

const rom::TVariant &rom::DefaultVariant()
{
    return Rows[rowF1xx];
}

const rom::TVariant &rom::VariantOf(uint16_t ChipId, TBslChip Setting)
{
    const TVariant *ById = nullptr;
    for (const TChipId &C : Ids)
        if (C.Id == ChipId)
            ById = &Rows[C.Row];
    if (!ById)
        switch (ChipId >> 8) {
        case 0xF1: ById = &Rows[rowF1xx]; break;
        case 0xF2: ById = &Rows[rowF2xx]; break;
        case 0xF4: ById = &Rows[rowF4xx]; break;
        default: break;
        }
    const TVariant *Set = FamilyRow(Setting);
    if (ById && (!Set || ById->Chip == Set->Chip))
        return *ById;
    return Set ? *Set : DefaultVariant();
}

uint32_t rom::WidestReach(TBslChip Setting)
{
    uint32_t Reach = bsl::RomAddressSpace;
    if (FamilyRow(Setting))
        for (const TVariant &V : Rows)
            if (V.Chip == Setting)
                Reach = std::max(Reach, V.Map.Reach);
    return Reach;
}

const rom::TBaud *rom::FindBaud(const TVariant &Variant, unsigned Baud)
{
    for (const TBaud &B : Variant.Bauds)
        if (B.Baud == Baud)
            return &B;
    return nullptr;
}
