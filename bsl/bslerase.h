#pragma once
// Updates that keep what the image does not cover: which flash the loader
// erases before an image is written.
//
//   All       the mass erase (command 18h): main and information memory.
//   Main      the main memory alone (command 16h, key A504h, on a main
//             address), and of the information memory (1000h..10FFh) only
//             the 128-byte segments the image has bytes in.
//   Segments  only the segments the image has bytes in: 512-byte main
//             segments (aligned to 512), 128-byte information segments.
//             Every other byte of the chip keeps its value; bytes of an
//             erased segment that the image does not cover become FFh.
//
// Main and Segments need the loader unlocked first, with the password of the
// firmware the chip holds (its interrupt vectors): a refused password stops
// the run before anything is erased.

#include <cstdint>
#include <vector>

#include "molvarprj.h"

enum class TBslEraseMode : uint8_t { All, Main, Segments };

// A stretch of flash erased as one: a segment, or the whole main memory.
struct TBslSegment {
    uint32_t First = 0;   // first address
    uint32_t Last = 0;    // last address (inclusive)
    bool Main = false;    // the whole main memory (one main erase)
    bool operator==(const TBslSegment &) const = default;
};

// The erase frames a run of Mode sends for Project, in address order (the
// main erase first when there is one). Empty for All (the mass erase) and for
// an image with no byte in flash. Bytes below the information memory (RAM,
// peripherals) need no erase.
std::vector<TBslSegment> PlanErase(const TMolvarProject &Project, TBslEraseMode Mode);
