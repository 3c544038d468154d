// ELF executables for the MSP430 into the project model, through libelf++
// (libelfin). What a programmer takes from an ELF file is what the chip's
// memory must hold when the program starts: the file bytes of every loadable
// segment (PT_LOAD) at its physical address (up to FFFFF: MSP430X toolchains
// place upper flash above FFFF), the load address that a linker
// gives initialised data whose run-time copy lives in RAM. The part of a
// segment beyond its file bytes (.bss) is zeroed by the program's start-up
// code and is not written.
//
// The library reads headers straight out of the file's bytes, trusting their
// sizes; the fixed facts of a 32-bit little-endian MSP430 file are therefore
// checked here first, and the loader below refuses any range outside the file.
//
// libelfin 0.3 ties a parsed file and its segments and sections together in
// a reference cycle (each of them holds the file, the file holds them all), so
// a file object is never freed by itself: a crafted file of 65 535 headers
// would leave megabytes behind on every load. The cycle is broken here by
// emptying the file's two lists when the load is done. The library leaves one
// more cycle when its constructor fails after it has read the program headers
// (the section headers lie outside the file); that range is checked here
// first, so a load leaves nothing behind.
//
// Load segments may not overlap in the chip's memory: placing byte by byte
// what thousands of segments give to the same addresses would take time
// quadratic in the file, and a linker never writes two segments to one place.

#include "imagemap.h"
#include "prjimage.h"

#include "hexfmt.h"

#include <libelfin/elf/elf++.hh>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Fixed facts of the ELF format (32-bit).
constexpr uint8_t ElfMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr size_t IdentClass = 4, IdentData = 5;
constexpr uint8_t Class32 = 1, Class64 = 2;
constexpr uint8_t DataLsb = 1;
constexpr size_t EhdrSize32 = 52;
constexpr size_t PhdrSize32 = 32;
constexpr size_t ShdrSize32 = 40;
constexpr uint16_t TypeRel = 1, TypeExec = 2;
constexpr uint16_t MachineMsp430 = 105;

uint16_t Le16(const std::string &b, size_t at)
{
    return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}

uint32_t Le32(const std::string &b, size_t at)
{
    return uint32_t(Le16(b, at)) | uint32_t(Le16(b, at + 2)) << 16;
}

// Hands the library ranges of the file held in memory; a range that reaches
// past the file's end is a format error, never a read beyond it.
class TMemoryLoader : public elf::loader
{
public:
    explicit TMemoryLoader(const std::string &Bytes) : FBytes(Bytes) {}
    const void *load(off_t Offset, size_t Size) override
    {
        if (Offset < 0 || uint64_t(Offset) > FBytes.size() || Size > FBytes.size() - uint64_t(Offset))
            throw elf::format_error("the range of " + std::to_string(Size) + " bytes at file offset "
                                    + std::to_string(Offset) + " reaches past the end of the file ("
                                    + std::to_string(FBytes.size()) + " bytes)");
        return FBytes.data() + Offset;
    }

private:
    const std::string &FBytes;
};

std::string SegmentName(int From)
{
    return "program header " + std::to_string(From - 1);
}

// Empties the lists of a parsed file when it goes out of scope: the segments
// and sections hold the file, so only then is everything freed. The lists are
// members of the library's own (non-const) object; it hands them out as const
// references only.
class TCycleBreaker
{
public:
    explicit TCycleBreaker(const elf::elf &File) : FFile(File) {}
    ~TCycleBreaker()
    {
        const_cast<std::vector<elf::segment> &>(FFile.segments()).clear();
        const_cast<std::vector<elf::section> &>(FFile.sections()).clear();
    }

private:
    const elf::elf &FFile;
};

// One load segment's bytes in the chip's memory.
struct TLoadRange {
    uint32_t Address = 0;
    uint32_t Count = 0;
    int Index = 0;             // program header (0-based)
    const uint8_t *Data = nullptr;
};

}  // namespace

bool ParseElfImage(const std::string &Bytes, const std::string &Path, TMolvarProject &Project, TImageFault &Fault,
                   TLoadStop Stop)
{
    Project.Clear();
    Fault = {};
    Fault.File = Path;
    auto Refuse = [&](std::string Where, std::string Reason) {
        Fault.Where = std::move(Where);
        Fault.Reason = std::move(Reason);
        Project.Clear();
        return false;
    };

    // ---- the header's fixed facts, before the library reads anything
    if (Bytes.size() < sizeof ElfMagic || std::memcmp(Bytes.data(), ElfMagic, sizeof ElfMagic) != 0)
        return Refuse("", "is no ELF file (it does not begin with 7F 45 4C 46)");
    if (Bytes.size() < EhdrSize32)
        return Refuse("", "is cut short inside its ELF header");
    if (uint8_t(Bytes[IdentClass]) != Class32)
        return Refuse("ELF header", uint8_t(Bytes[IdentClass]) == Class64
                                        ? "a 64-bit ELF file; MSP430 programs are 32-bit ELF"
                                        : "unknown ELF class " + std::to_string(uint8_t(Bytes[IdentClass])));
    if (uint8_t(Bytes[IdentData]) != DataLsb)
        return Refuse("ELF header", "not little-endian; MSP430 programs are little-endian ELF");
    const uint16_t Type = Le16(Bytes, 16);
    const uint16_t Machine = Le16(Bytes, 18);
    const uint32_t PhOff = Le32(Bytes, 28);
    const uint16_t PhEntSize = Le16(Bytes, 42);
    const uint16_t PhNum = Le16(Bytes, 44);
    const uint32_t ShOff = Le32(Bytes, 32);
    const uint16_t ShEntSize = Le16(Bytes, 46);
    const uint16_t ShNum = Le16(Bytes, 48);
    if (Machine != MachineMsp430)
        return Refuse("ELF header", "built for machine " + std::to_string(Machine) + ", not for the MSP430 ("
                                        + std::to_string(MachineMsp430) + ")");
    if (Type == TypeRel)
        return Refuse("ELF header", "a relocatable object file, not a linked program");
    if (Type != TypeExec)
        return Refuse("ELF header", "ELF type " + std::to_string(Type) + " is no executable program");
    if (PhNum == 0)
        return Refuse("ELF header", "no program headers: nothing to load");
    if (PhEntSize != PhdrSize32)
        return Refuse("ELF header", "program header entries of " + std::to_string(PhEntSize) + " bytes, not "
                                        + std::to_string(PhdrSize32));
    if (ShNum != 0 && ShEntSize != ShdrSize32)
        return Refuse("ELF header", "section header entries of " + std::to_string(ShEntSize) + " bytes, not "
                                        + std::to_string(ShdrSize32));
    // The file's own headers, should a segment begin with them: the ELF
    // header and the program header table right after it are no program bytes
    // (a linker may map them into a segment of their own or the first one).
    uint64_t HeadersEnd = EhdrSize32;
    if (PhOff <= EhdrSize32)
        HeadersEnd = std::max<uint64_t>(HeadersEnd, uint64_t(PhOff) + uint64_t(PhNum) * PhdrSize32);

    auto Interrupted = [&] {
        if (!(Stop && Stop->load()))
            return false;
        Refuse("", "the load was interrupted");
        Fault.Interrupted = true;
        return true;
    };

    TImageMap Map;
    Map.PlaceName = SegmentName;
    try {
        const auto Loader = std::make_shared<TMemoryLoader>(Bytes);
        // The tables the library reads, in its order, before it reads them
        // (the faults are the loader's own).
        Loader->load(off_t(PhOff), size_t(PhNum) * PhEntSize);
        Loader->load(off_t(ShOff), size_t(ShNum) * ShEntSize);
        const elf::elf File(Loader);
        const TCycleBreaker Breaker(File);

        std::vector<TLoadRange> Ranges;
        const auto &Segments = File.segments();
        for (size_t i = 0; i < Segments.size(); ++i) {
            const elf::Phdr<> &H = Segments[i].get_hdr();
            if (H.type != elf::pt::load || H.filesz == 0)
                continue;
            const std::string Where = SegmentName(int(i + 1));
            // Skip the headers' bytes at the segment's front.
            uint64_t Skip = 0;
            if (H.offset < HeadersEnd)
                Skip = std::min<uint64_t>(H.filesz, HeadersEnd - H.offset);
            if (Skip == H.filesz)
                continue;
            const uint64_t Address = uint64_t(H.paddr) + Skip;
            const uint64_t Count = H.filesz - Skip;
            if (Address + Count > TImageMap::AddressSpace)
                return Refuse(Where, "loads " + std::to_string(Count) + " bytes at " + HexWord(Address)
                                         + ", past FFFFF (addresses are 20 bits wide)");
            // Through the loader, not segment::data(): libelfin 0.3 leaves the
            // segment's cached data pointer uninitialised.
            const auto *Data = static_cast<const uint8_t *>(Loader->load(off_t(H.offset), H.filesz)) + Skip;
            Ranges.push_back({uint32_t(Address), uint32_t(Count), int(i), Data});
        }
        if (Interrupted())
            return false;

        // Two segments for one address are refused before a byte is placed,
        // so placing takes at most one pass over the address space.
        std::vector<TLoadRange> ByAddress = Ranges;
        std::stable_sort(ByAddress.begin(), ByAddress.end(),
                         [](const TLoadRange &a, const TLoadRange &b) { return a.Address < b.Address; });
        for (size_t k = 1; k < ByAddress.size(); ++k) {
            const TLoadRange &Low = ByAddress[k - 1], &High = ByAddress[k];
            if (High.Address < Low.Address + Low.Count) {
                const TLoadRange &Later = Low.Index > High.Index ? Low : High;
                const TLoadRange &Earlier = Low.Index > High.Index ? High : Low;
                const uint32_t First = std::max(Low.Address, High.Address);
                return Refuse(SegmentName(Later.Index + 1),
                              "loads bytes at " + HexWord(First) + " that " + SegmentName(Earlier.Index + 1)
                                  + " loads too (load segments may not overlap)");
            }
        }
        for (const TLoadRange &R : Ranges) {
            for (uint32_t k = 0; k < R.Count; ++k) {
                const std::string Why = Map.Put(R.Address + k, R.Data[k], R.Index + 1);
                if (!Why.empty())
                    return Refuse(SegmentName(R.Index + 1), Why);
            }
        }
    } catch (const std::exception &E) {
        return Refuse("", std::string("malformed ELF file: ") + E.what());
    }

    Map.ToBlocks(Project);
    if (Project.Blocks.empty())
        return Refuse("", "no loadable segment holds any bytes");
    Project.Name = ImageName(Path);
    Project.FileName = Path;
    Project.Complete = true;
    return true;
}
