#pragma once
// The UART loaders of the F5xx/F6xx/FRxx families: what differs between
// chips of the family, one row per variant, each fact with the place in the
// chip maker's loader guides it comes from (SLAU319: flash parts; SLAU550:
// FRAM parts). The loader (f5loader.h) reads its row; it holds no chip's
// numbers of its own.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "bslplan.h"
#include "bslport.h"
#include "bslproto.h"

namespace f5 {

// A line speed this loader can be asked for, with its code in the change-of-
// speed packet (52h).
struct TBaud {
    unsigned Baud;
    uint8_t Code;
};

// What a mass erase (15h) does and answers.
enum class TMassErase : uint8_t {
    Message,        // answers 3B 00 when done (flash parts)
    AckThenReset,   // acknowledges 00, answers nothing and resets: the loader is entered again
    ByPassword,     // no such command (3B 07): a wrong password erases the chip
};

enum class TMemory : uint8_t { Flash, Fram };

struct TVariant {
    TBslChip Chip;
    std::string_view Name;        // as the log gives it
    TMemory Memory;
    TBslMemoryMap Map;            // information and main segments, reach
    uint32_t InfoASegment;        // information segment A: locked after every entry (0: none)
    uint16_t PasswordAddress;     // the vectors the password is compared with, up to FFFFh
    TBslParity Parity;
    std::span<const TBaud> Bauds; // 9600 first
    TMassErase MassErase;
    bool MassEraseClearsInfo;     // the mass erase (or a wrong password) clears information memory too
    bool VersionNeedsPassword;    // TX BSL version (19h) only after the password
    unsigned EntryPauseMs;        // TEST held high before the entry pulses
    unsigned SettleMs;            // after the entry, before the first byte
};

// The row of Chip (Auto: the F5xx/F6xx flash part, until the loader tells otherwise).
const TVariant &VariantOf(TBslChip Chip);

// The entry of Baud in Variant, or nullptr when the loader cannot be asked for it.
const TBaud *FindBaud(const TVariant &Variant, unsigned Baud);

}  // namespace f5
