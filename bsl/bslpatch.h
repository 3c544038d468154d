#pragma once
// The loader patch as a file holds it, checked before anything is sent.
//
// Loaders up to 1.10 read flash through a small program in RAM: the first
// block of the patch file is written at its address and run there by a Load
// PC to AddrPatch before every block frame. A block anywhere else would be
// written wherever it says (into flash, say) and the Load PC would then run
// whatever RAM holds at 0220h; so the one block must start at AddrPatch and
// lie in RAM, below PatchRamEnd. Front-ends word the fault themselves.

#include <cstdint>

#include "bslproto.h"
#include "molvarprj.h"

namespace bsl {

// The first address past the RAM the patch may use (the chips whose loaders
// need the patch have their RAM at 0200h..09FFh).
constexpr uint32_t PatchRamEnd = 0x0A00;

enum class TPatchFault : uint8_t {
    None,        // usable
    Incomplete,  // the file is missing or did not parse to its "q" line
    NoBlock,     // no first block, or one without a byte
    NotAtEntry,  // the first block does not start at AddrPatch
    PastRam,     // the first block runs up to or past PatchRamEnd
};

// What is wrong with Patch as the loader patch (its first block).
inline TPatchFault CheckPatch(const TMolvarProject &Patch)
{
    if (!Patch.Complete)
        return TPatchFault::Incomplete;
    if (Patch.BlockCount() == 0 || Patch.GetBlock(0)->Size <= 0)
        return TPatchFault::NoBlock;
    const TMolvarBlock *Block = Patch.GetBlock(0);
    if (Block->Address != AddrPatch)
        return TPatchFault::NotAtEntry;
    if (uint32_t(Block->Address) + uint32_t(Block->Size) > PatchRamEnd)
        return TPatchFault::PastRam;
    return TPatchFault::None;
}

}  // namespace bsl
