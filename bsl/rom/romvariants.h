#pragma once
// The ROM loaders of the F1xx/F2xx/F4xx families: what differs between
// chips of the family, one row per variant, each field with the section of
// the loader guide (SLAU319) it rests on. The loader (romloader.h) reads its
// row; it holds no chip's numbers of its own. Which row: the chip
// identifier the loader reports (16 bytes read from 0FF0h: the identifier
// high byte first at 0FF0h/0FF1h, the version at 0FFAh/0FFBh; SLAU319
// §2.4.4.12), or the kind of chip the engine was set to.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "bslplan.h"
#include "bslproto.h"

namespace rom {

// A line speed this loader can be asked for, with the address and length
// fields of its change-speed frame (command 20h, SLAU319 §2.4.4.8 and
// Table 2-1: D1 D2 D3 go out as AL AH LL, LH is 0).
struct TBaud {
    unsigned Baud;
    uint16_t Addr, Len;
};

struct TVariant {
    std::string_view Name;        // the row's name ("F1xx", "F2xx, above 64 KB", ...)
    TBslChip Chip;                // the family the row belongs to (F1xx, F2xx or F4xx)
    uint16_t PasswordAddress;     // the vectors the password is compared with
    unsigned EntryPauseMs;        // TEST held high before the entry pulses
    TBslMemoryMap Map;            // flash, information and main segments, reach
    std::span<const TBaud> Bauds; // 9600 first; the speeds the change of speed selects
    // Frames of an erase of the main memory or of one segment (16h): F1xx
    // sends it at least 12 times for an erase time above 200 ms (SLAU319
    // §2.4.4.5).
    unsigned SegmentEraseFrames;
    // The security word below the vectors (SLAU319 §2.7): from
    // FirstSecureVersion on, a wrong password erases all flash (main and
    // information memory) unless it holds 0000h; AA55h disables the loader.
    uint16_t SecurityWord;
    // Loader versions (high byte major) from which a feature exists.
    uint16_t LastPatchedVersion;      // loaders up to this one read flash through the patch
    uint16_t FirstBaudVersion;        // the change of speed (20h, SLAU319 §2.4.4.8)
    uint16_t FirstEraseCheckVersion;  // the erase check (1Ch), and the check after a segment erase (§2.4.4.5)
    uint16_t FirstSecureVersion;      // the security word (§2.7)
    uint16_t FirstOffsetVersion;      // the memory offset (21h, §2.4.4.9): Map.Reach above 10000h
    // The information segment the chip guards with its LOCKA bit (0: none).
    // SLAU319 §2.6: "On 2xx devices, the correct setting of the LOCKA bit
    // should also be checked"; the guide gives the loader no command that
    // clears LOCKA, so this segment is never sent a segment erase: an erase
    // of the information memory leaves it, a segment or a range that holds
    // it is refused. (Whether the mass erase clears it the sources dispute:
    // SLAU319 older revisions say loaders from 2.01 on clear LOCKA first.)
    uint16_t LockedInfoSegment = 0;
};

// Where the loader reports what it is: 16 bytes from 0FF0h.
constexpr uint16_t AddrIdentity = 0x0FF0;
constexpr uint16_t IdentityLen = 16;
constexpr int IdentityVersionAt = 10;   // 0FFAh: major, 0FFBh: minor

// Every row, for the tests and the readers of the table.
std::span<const TVariant> Variants();

// The row a loader of the family is driven as before its identifier is
// known, and for an unknown identifier with the chip left to Auto.
const TVariant &DefaultVariant();

// The row of a chip: the identifier's row when it belongs to Setting's
// family (or Setting is Auto); the first row of Setting's family otherwise.
// An identifier not in the table goes by its high byte (F1h, F2h, F4h);
// one of no family keeps the setting (Auto: DefaultVariant()).
const TVariant &VariantOf(uint16_t ChipId, TBslChip Setting);

// The farthest reach any row of Setting's family can have, before the
// identifier and the version are known: Auto stays within 16 bits (a
// >64 KB image is refused before anything is sent unless the chip is set).
uint32_t WidestReach(TBslChip Setting);

// The entry of Baud in Variant, or nullptr when the loader cannot be asked for it.
const TBaud *FindBaud(const TVariant &Variant, unsigned Baud);

}  // namespace rom
