#pragma once
// The chip's 64 KB address space as the image loaders fill it: which bytes a
// file gives and where in the file each came from. Turns into blocks, one per
// contiguous run, in address order. Used by the Intel HEX and ELF loaders.

#include <cstdint>
#include <string>
#include <vector>

#include "molvarprj.h"

// The Name an image file's project gets: its file name without folder and
// extension.
std::string ImageName(const std::string &Path);

class TImageMap
{
public:
    static constexpr uint32_t AddressSpace = 0x10000;   // the loader's 16-bit addresses

    TImageMap() : FBytes(AddressSpace), FFrom(AddressSpace, 0) {}

    // Places Value at Address, given by the place From (a line number or an
    // index, at least 1). Empty on success; otherwise the reason: an address
    // outside the 16-bit space, or a byte already given a different value
    // (the same value again is no fault: converters repeat records).
    std::string Put(uint32_t Address, uint8_t Value, int From)
    {
        if (Address >= AddressSpace)
            return "address " + Hex(Address) + " lies above FFFF (the loader reaches 16-bit addresses only)";
        if (FFrom[Address] != 0 && FBytes[Address] != Value)
            return "address " + Hex(Address) + " was already given a different value (by " + Place(FFrom[Address])
                   + ")";
        FBytes[Address] = Value;
        FFrom[Address] = From;
        return {};
    }

    // How a place is named in a fault ("line 12", "program header 3").
    std::string (*PlaceName)(int From) = nullptr;

    // Appends one block per contiguous run, lowest address first.
    void ToBlocks(TMolvarProject &Project) const;

    static std::string Hex(uint32_t Value);

private:
    std::string Place(int From) const { return PlaceName ? PlaceName(From) : std::to_string(From); }

    std::vector<uint8_t> FBytes;
    std::vector<int> FFrom;   // 0: no byte here
};
