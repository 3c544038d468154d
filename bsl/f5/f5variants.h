#pragma once
// The UART loaders of the F5xx/F6xx/FRxx families: what differs between
// chips of the family, one row per variant. The loader (f5loader.h) reads
// its row; it holds no chip's numbers of its own.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "bslplan.h"

namespace f5 {

// A line speed this loader can be asked for, with its code in the change-of-
// speed packet (52h).
struct TBaud {
    unsigned Baud;
    uint8_t Code;
};

struct TVariant {
    std::string_view Name;        // as the log gives it
    unsigned EntryPauseMs;        // TEST held high before the entry pulses
    TBslMemoryMap Map;            // information and main segments, reach
    uint32_t InfoASegment;        // information segment A: locked after every entry (flash parts)
    std::span<const TBaud> Bauds; // 9600 first
    bool WrongPasswordErases;     // a wrong password makes the loader erase the main memory
    bool VersionNeedsPassword;    // TX BSL version only after the password
};

// The variant a loader of the family is driven as.
const TVariant &DefaultVariant();

// The entry of Baud in Variant, or nullptr when the loader cannot be asked for it.
const TBaud *FindBaud(const TVariant &Variant, unsigned Baud);

}  // namespace f5
