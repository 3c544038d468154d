#pragma once
// The ROM loaders of the F1xx/F2xx/F4xx families: what differs between
// chips of the family, one row per variant. The loader (romloader.h) reads
// its row; it holds no chip's numbers of its own.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "bslplan.h"

namespace rom {

// A line speed this loader can be asked for, with the address and length
// fields of its change-speed frame (command 20h).
struct TBaud {
    unsigned Baud;
    uint16_t Addr, Len;
};

struct TVariant {
    std::string_view Name;        // as the log gives it
    uint16_t PasswordAddress;     // the vectors the password is compared with
    unsigned EntryPauseMs;        // TEST held high before the entry pulses
    TBslMemoryMap Map;            // flash, information and main segments, reach
    std::span<const TBaud> Bauds; // 9600 first; the speeds the change of speed selects
    // Loader versions (high byte major) from which a feature exists.
    uint16_t LastPatchedVersion;      // loaders up to this one read flash through the patch
    uint16_t FirstBaudVersion;        // the change of speed (20h)
    uint16_t FirstEraseCheckVersion;  // the erase check (1Ch)
};

// The variant a loader of the family is driven as.
const TVariant &DefaultVariant();

// The entry of Baud in Variant, or nullptr when the loader cannot be asked for it.
const TBaud *FindBaud(const TVariant &Variant, unsigned Baud);

}  // namespace rom
