#pragma once
// The chip's address space as the image loaders fill it: which bytes a file
// gives and where in the file each came from. Turns into blocks, one per
// contiguous run, in address order. Used by the Intel HEX and ELF loaders.
//
// Addresses are 20 bits wide (the newer loaders reach flash above FFFF), but
// a file fills little of the megabyte: the map holds pages of PageSize
// addresses, each made when a file first gives a byte in it, so an image of
// the lower 64 KB costs what it did when the space ended there.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "molvarprj.h"

// The Name an image file's project gets: its file name without folder and
// extension.
std::string ImageName(const std::string &Path);

class TImageMap
{
public:
    static constexpr uint32_t AddressSpace = TMolvarProject::AddressSpace;   // 20-bit addresses: 00000..FFFFF
    static constexpr uint32_t PageSize = 0x1000;

    TImageMap() : FPages(AddressSpace / PageSize) {}

    // Places Value at Address, given by the place From (a line number or an
    // index, at least 1). Empty on success; otherwise the reason: an address
    // outside the 20-bit space, or a byte already given a different value
    // (the same value again is no fault: converters repeat records).
    std::string Put(uint64_t Address, uint8_t Value, int From)
    {
        if (Address >= AddressSpace)
            return "address " + Hex(Address) + " lies above FFFFF (addresses are 20 bits wide)";
        std::unique_ptr<TPage> &Page = FPages[Address / PageSize];
        if (!Page)
            Page = std::make_unique<TPage>();
        const size_t At = Address % PageSize;
        if (Page->From[At] != 0 && Page->Bytes[At] != Value)
            return "address " + Hex(Address) + " was already given a different value (by " + Place(Page->From[At])
                   + ")";
        Page->Bytes[At] = Value;
        Page->From[At] = From;
        return {};
    }

    // How a place is named in a fault ("line 12", "program header 3").
    std::string (*PlaceName)(int From) = nullptr;

    // Appends one block per contiguous run, lowest address first.
    void ToBlocks(TMolvarProject &Project) const;

    static std::string Hex(uint64_t Value);

private:
    struct TPage {
        std::array<uint8_t, PageSize> Bytes{};
        std::array<int, PageSize> From{};   // 0: no byte here
    };

    std::string Place(int From) const { return PlaceName ? PlaceName(From) : std::to_string(From); }
    // The file gave a byte at Address.
    bool Given(uint32_t Address) const;
    std::vector<std::unique_ptr<TPage>> FPages;   // null: no byte in that page
};
