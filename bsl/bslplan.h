#pragma once
// Planning: pure functions from an image and a loader's memory map to what
// the operations send. No port, no log: the loaders and the front-ends call
// them, and tests check them alone.
//
// Updates that keep what the image does not cover choose which flash is
// erased before an image is written:
//   All       the mass erase: what it clears is the loader's (its variant).
//   Main      the main memory alone, and of the information memory only the
//             segments the image has bytes in.
//   Segments  only the segments the image has bytes in: main segments
//             (aligned to their size), information segments. Every other
//             byte of the chip keeps its value; bytes of an erased segment
//             that the image does not cover become FFh.
// Main and Segments need the loader unlocked first, with the password of the
// firmware the chip holds (its interrupt vectors): a refused password stops
// the run before it erases anything (the newer family's loader erases its
// main memory itself on a wrong password).

#include <cstdint>
#include <vector>

#include "bslproto.h"
#include "molvarprj.h"

enum class TBslEraseMode : uint8_t { All, Main, Segments };

// What an erase by itself (no image) clears:
//   All      the mass erase (what it clears is the loader's, as for a run)
//   Main     the main memory only; the information memory keeps its bytes
//   Info     the information memory only (a segment the chip locks is left)
//   Segment  the one segment that holds an address
//   Range    every segment a stretch of addresses touches: the stretch is
//            rounded out to whole segments
enum class TBslEraseScope : uint8_t { All, Main, Info, Segment, Range };
struct TBslEraseRequest {
    TBslEraseScope Scope = TBslEraseScope::All;
    uint32_t First = 0;   // Segment: an address in it; Range: the stretch's first address
    uint32_t Last = 0;    // Range: its last address (inclusive)
};

// Where a loader variant keeps its memories (one row of a family's table).
struct TBslMemoryMap {
    uint32_t FlashStart;    // the flash a mass erase clears starts here (below: RAM, peripherals)
    uint32_t InfoStart;     // information memory [InfoStart, InfoEnd)
    uint32_t InfoEnd;       // ... main memory from here
    uint32_t InfoSegment;   // bytes of an information segment (aligned to its size)
    uint32_t MainSegment;   // bytes of a main segment (aligned to its size)
    uint32_t Reach;         // the first address the loader cannot address
    bool Contains(uint32_t Address) const { return Address >= InfoStart && Address < InfoEnd; }
};

// A stretch of flash erased as one: a segment, or the whole main memory.
struct TBslSegment {
    uint32_t First = 0;   // first address
    uint32_t Last = 0;    // last address (inclusive)
    bool Main = false;    // the whole main memory (one main erase)
    bool Info = false;    // the whole information memory (with Main: a mass erase took it too)
    bool operator==(const TBslSegment &) const = default;
};

// A stretch of memory [Start, End).
struct TBslRange {
    uint32_t Start, End;
};

namespace bsl {

// The erase frames a run of Mode sends for Project, in address order (the
// main erase first when there is one). Empty for All (the mass erase) and for
// an image with no byte in flash. Bytes below the information memory (RAM,
// peripherals) need no erase. Main's main erase covers [InfoEnd, Reach).
std::vector<TBslSegment> PlanErase(const TMolvarProject &Project, TBslEraseMode Mode, const TBslMemoryMap &Map);

// The main segments of PlanErase(Segments) alone: what an update erases
// outside the information memory, segment by segment.
std::vector<TBslSegment> MainSegments(const TMolvarProject &Project, const TBslMemoryMap &Map);

// The information segments the project has bytes in, in address order.
std::vector<TBslSegment> InfoSegments(const TMolvarProject &Project, const TBslMemoryMap &Map);

// The segments [First, Last] touches, rounded out to whole segments, in
// address order (information segments below InfoEnd, main segments above);
// addresses below InfoStart or from Reach on have none.
std::vector<TBslSegment> SegmentsOf(uint32_t First, uint32_t Last, const TBslMemoryMap &Map);

// Every information segment, in address order.
std::vector<TBslSegment> InfoMemory(const TBslMemoryMap &Map);

// The flash the project will write, its blocks merged and widened to whole
// words (the loader writes words), from FlashStart up to Reach. RAM and
// peripherals are not erased, so they are left out.
std::vector<TBslRange> FlashRanges(const TMolvarProject &Project, const TBslMemoryMap &Map);

// The password a chip programmed with Project holds: its bytes at
// AddrPassword.., the erased byte where it has none.
TPassword PasswordOf(const TMolvarProject &Project);

}  // namespace bsl

// The bytes an image gives, by address: the values of the fill bytes of its
// block frames. Where a block starts or ends in the middle of a word, the
// frame sends the word whole; when another block of the image programs the
// word's other byte (before or after), that byte must go out as the image
// gives it: flash keeps a programmed byte (only bits are cleared), so a
// 0xFF there is read back wrong by a loader that checks each write.
class TBslImageBytes
{
public:
    TBslImageBytes() = default;   // no bytes: every fill is 0xFF
    // Where blocks of Image overlap, the first block listed gives the byte.
    // Image must outlive this object (its blocks are looked up, not copied).
    explicit TBslImageBytes(const TMolvarProject &Image);
    // The image's byte at Address, or bsl::ErasedByte where it has none.
    uint8_t FillAt(uint32_t Address) const;
    // Whether the image has a byte at Address, and which.
    bool Has(uint32_t Address, uint8_t &Byte) const;

private:
    const TMolvarProject *FImage = nullptr;
};
