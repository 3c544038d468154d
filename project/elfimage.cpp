// ELF executables for the MSP430 into the project model, through libelf++
// (libelfin). What a programmer takes from an ELF file is what the chip's
// memory must hold when the program starts: the file bytes of every loadable
// segment (PT_LOAD) at its physical address, the load address that a linker
// gives initialised data whose run-time copy lives in RAM. The part of a
// segment beyond its file bytes (.bss) is zeroed by the program's start-up
// code and is not written.
//
// The library reads headers straight out of the file's bytes, trusting their
// sizes; the fixed facts of a 32-bit little-endian MSP430 file are therefore
// checked here first, and the loader below refuses any range outside the file.
// libelfin 0.3 ties a parsed file and its segments and sections together in
// a reference cycle, so each load leaves about 1 KB of the library's objects
// allocated (the loader among them, which only refers to the caller's bytes
// and is never called again).

#include "imagemap.h"
#include "prjimage.h"

#include "hexfmt.h"

#include <libelfin/elf/elf++.hh>

#include <cstring>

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

}  // namespace

bool ParseElfImage(const std::string &Bytes, const std::string &Path, TMolvarProject &Project,
                   TImageFault &Fault)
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

    TImageMap Map;
    Map.PlaceName = SegmentName;
    try {
        const elf::elf File(std::make_shared<TMemoryLoader>(Bytes));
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
                return Refuse(Where, "loads " + std::to_string(Count) + " bytes at " + HexWord(uint32_t(Address))
                                         + ", past FFFF (the loader reaches 16-bit addresses only)");
            // Through the loader, not segment::data(): libelfin 0.3 leaves the
            // segment's cached data pointer uninitialised.
            const auto *Data = static_cast<const uint8_t *>(File.get_loader()->load(off_t(H.offset), H.filesz)) + Skip;
            for (uint64_t k = 0; k < Count; ++k) {
                const std::string Why = Map.Put(uint32_t(Address + k), Data[k], int(i + 1));
                if (!Why.empty())
                    return Refuse(Where, Why);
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
