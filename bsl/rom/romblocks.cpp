// Block write and read-back of the ROM loader (see romloader.h): a block in
// frames of at most 240 bytes, one dump line per frame, progress after each
// frame.

#include <algorithm>

#include "hexfmt.h"
#include "romloader.h"
#include "bslpatch.h"

using namespace bsl;

namespace {

// Dump line of a frame: the running address, ": ", then " XX" per byte.
std::string DumpStart(int32_t Address)
{
    return HexWord(static_cast<uint32_t>(Address)) + ": ";
}

// Data bytes of the frame that starts at Address. Frames of a block never
// overlap: the loader takes data at even addresses only, so a frame at an
// odd address is moved down by one with a fill byte first, and carries one
// byte fewer, so that it ends at an even address and every later frame
// starts where the last one ended. (A fill byte 0xFF over a byte the frame
// before has programmed would leave it as it is, and a loader that verifies
// each write refuses the frame.) So only a block's first frame can have a
// fill byte before its data and only its last one after: both lie outside
// the block, where another block of the image may program the same word.
// A frame never crosses a 64 KB boundary: its 16-bit address goes with one
// memory offset (SLAU319 §2.4.4.9).
int FrameLength(uint32_t Address)
{
    return std::min(FrameData - int(Address & 1), int(RomAddressSpace - (Address & 0xFFFF)));
}

// Whether the word at At, which a write frame at FrameAt of Count bytes
// would change if a loader up to 1.10 served it without the patch
// (TRomLink::StrayWordAt), can tell that it did: RAM from the patch's entry
// up to PatchRamEnd, where nothing but the patch and the image is written.
// Below 0220h lie the peripherals and the loader's own stack and variables,
// which change by themselves; a word of the image, or of the frame itself,
// is checked by the read-back of the image.
bool StrayTells(uint16_t At, uint32_t FrameAt, int Count, const TBslImageBytes *Image)
{
    if (At < AddrPatch || uint32_t(At) + 2 > PatchRamEnd)
        return false;
    for (uint32_t a = At; a < uint32_t(At) + 2; ++a) {
        uint8_t Byte = 0;
        if ((a >= (FrameAt & ~1u) && a < FrameAt + uint32_t(Count) + 1) || (Image && Image->Has(a, Byte)))
            return false;
    }
    return true;
}

}  // namespace

// On the patch path a Load PC that is acknowledged but not carried out
// leaves the next write to the ROM loader itself, which carries it out and
// may change a word outside the image (TRomLink::StrayWordAt); the read-back
// of the image does not see it. So where that word lies in RAM that can
// tell, it is read before the frame and after it, both through the patch:
// a word that changed fails the write as a mismatch.
TBslResult TRomLoader::WriteFrames(const TMolvarBlock &Block, bool LoadPcFirst, const TBslImageBytes *Image)
{
    int32_t Address = Block.Address;
    int32_t Index = 0;
    TBslResult Result = brOk;
    while (Index < Block.Size && Result == brOk) {
        if (S.Aborted()) {
            Result = brFailed;
            break;
        }
        std::string Dump = DumpStart(Address);
        const int Length = FrameLength(uint32_t(Address));
        int Count = 0;
        while (Count < Length && Index < Block.Size) {
            FTxBuf[Count] = Block.GetByte(Index);
            Dump += ' ';
            Dump += HexByte(FTxBuf[Count]);
            ++Count;
            ++Index;
        }
        S.Say(Typed(TBslNote::Dump, Dump), Dump);
        // The other byte of a word the frame shares with another block goes
        // out as the image gives it.
        TBslFill Fills;
        if (Image) {
            if (Address & 1)
                Fills.Before = Image->FillAt(uint32_t(Address) - 1);
            if ((Address + Count) & 1)
                Fills.After = Image->FillAt(uint32_t(Address + Count));
        }
        const uint16_t Stray = FLink.StrayWordAt(cmdRxBlock, static_cast<uint16_t>(Address & 0xFFFF),
                                                 static_cast<uint16_t>(Count), FTxBuf.data(), Fills);
        const bool Watch = LoadPcFirst && StrayTells(Stray, uint32_t(Address), Count, Image);
        uint8_t Before[2] = {0, 0};
        if (Watch) {
            Result = ReadFrame(Stray, 2, true);
            Before[0] = FRxBuf[0];
            Before[1] = FRxBuf[1];
        }
        if (Result == brOk)
            Result = OffsetFor(uint32_t(Address));
        if (Result == brOk)
            Result = BlockFrame(LoadPcFirst, cmdRxBlock, static_cast<uint16_t>(Address & 0xFFFF),
                            static_cast<uint16_t>(Count), FTxBuf.data(), nullptr, Fills);
        if (Result == brOk && Watch) {
            Result = ReadFrame(Stray, 2, true);
            if (Result == brOk && (FRxBuf[0] != Before[0] || FRxBuf[1] != Before[1])) {
                S.Say(Typed(TBslNote::StrayWord, Stray, uint32_t(Address)),
                      "Слово " + HexWord(Stray) + " вне образа изменилось при записи с " + HexWord(uint32_t(Address))
                          + ": загрузчик записал её без патча.");
                const int At = FRxBuf[0] != Before[0] ? 0 : 1;
                S.Mismatch(uint32_t(Stray + At), FRxBuf[At], Before[At]);
                Result = brNak;
            }
        }
        Address += Count;
        if (Result == brOk)
            S.AddProgress(uint64_t(Count));
    }
    return Result;
}

// Loaders from 1.30 on read in words: a read at an odd address is answered
// from the even address below it. So every read frame asks from the even
// address at or below Address, for an even count that covers Length bytes;
// they stand in FRxBuf from offset Address & 1. A reply that does not
// arrive whole and intact is asked for again; one that arrives intact is
// compared as it is.
TBslResult TRomLoader::ReadFrame(uint32_t Address, int Length, bool LoadPcFirst)
{
    const uint32_t Offset = Address & 1;
    // No byte of an earlier exchange may stand in for the chip's.
    std::fill(FRxBuf.begin(), FRxBuf.end(), uint8_t(0));
    const TBslResult R = OffsetFor(Address - Offset);
    if (R != brOk)
        return R;
    return BlockFrame(LoadPcFirst, cmdTxBlock, static_cast<uint16_t>((Address - Offset) & 0xFFFF),
                      static_cast<uint16_t>((Offset + uint32_t(Length) + 1) & ~1u), nullptr, FRxBuf.data());
}

// The dump line of a read-back frame starts at the running address with one
// byte per block byte, whatever the frame asked for (ReadFrame).
TBslResult TRomLoader::VerifyFrames(const TMolvarBlock &Block, bool LoadPcFirst, bool DumpDevice)
{
    int32_t Address = Block.Address;
    int32_t Index = 0;
    TBslResult Result = brOk;
    while (Index < Block.Size && Result == brOk) {
        if (S.Aborted()) {
            Result = brFailed;
            break;
        }
        std::string Dump = DumpStart(Address);
        const int Length = std::min(Block.Size - Index, FrameLength(uint32_t(Address)));
        const int Offset = Address & 1;
        Result = ReadFrame(uint32_t(Address), Length, LoadPcFirst);
        if (Result != brOk)
            break;
        int Compared = 0;
        while (Compared < Length && Result == brOk) {
            const uint8_t Expected = Block.GetByte(Index);
            const uint8_t Received = FRxBuf[Offset + Compared];
            if (Expected != Received) {
                Result = brNak;
                S.Mismatch(uint32_t(Address + Compared), Received, Expected);
            }
            Dump += ' ';
            Dump += HexByte(DumpDevice ? Received : Expected);
            ++Compared;
            ++Index;
        }
        S.Say(Typed(TBslNote::Dump, Dump), Dump);
        Address += Compared;
        if (Result == brOk)
            S.AddProgress(uint64_t(Compared));
    }
    return Result;
}

TBslResult TRomLoader::ReadFrames(uint32_t Address, uint32_t Count, bool LoadPcFirst, std::vector<uint8_t> &Out)
{
    Out.clear();
    uint32_t Running = Address;
    const uint32_t End = uint32_t(std::min<uint64_t>(uint64_t(Address) + Count, Map().Reach));
    while (Running < End) {
        if (S.Aborted())
            return brFailed;
        const uint32_t Length = std::min<uint32_t>(End - Running, uint32_t(FrameLength(Running)));
        const uint32_t Offset = Running & 1;
        const TBslResult R = ReadFrame(Running, int(Length), LoadPcFirst);
        if (R != brOk)
            return R;
        Out.insert(Out.end(), FRxBuf.begin() + Offset, FRxBuf.begin() + Offset + Length);
        Running += Length;
        S.AddProgress(Length);
    }
    return brOk;
}

TBslResult TRomLoader::WriteBlock(const TMolvarBlock &Block, const TBslImageBytes &Image)
{
    FMassErased = false;   // the erased chip's password no longer holds
    return WriteFrames(Block, FNeedPatch, &Image);
}

TBslResult TRomLoader::VerifyBlock(const TMolvarBlock &Block)
{
    return VerifyFrames(Block, FNeedPatch, true);
}

TBslResult TRomLoader::ReadMemory(uint32_t Address, uint32_t Count, std::vector<uint8_t> &Out)
{
    return ReadFrames(Address, Count, FNeedPatch, Out);
}
