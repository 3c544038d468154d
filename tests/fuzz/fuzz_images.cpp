// Fuzz target of the image readers that compilers' and converters' files go
// through: any bytes as an S-record file and as an Intel HEX file, and the
// detection of a file's format by its content.
//
// Besides memory errors (found by the sanitizers it is built with), every
// input is checked for:
//   - an image read is complete, its blocks one per contiguous run of bytes:
//     in address order, each non-empty, apart from the next by a gap, all
//     within 00000..FFFFF;
//   - a refusal is a fault with a reason, on a line the file has, never an
//     interruption (nothing stops these loads);
//   - an image written out again (S-record at every address width, Intel HEX,
//     raw binary from its lowest address) reads back to the same bytes;
//   - the format detected from the content is one the readers read, or a
//     reason why not; never both.
// A broken check aborts, which the fuzzer reports as a crash with its input.

#include "prjimage.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

void Check(bool Ok, const char *What)
{
    if (!Ok) {
        std::fprintf(stderr, "fuzz_images: check failed: %s\n", What);
        std::abort();
    }
}

using TBytes = std::map<uint32_t, uint8_t>;

TBytes BytesOf(const TMolvarProject &p)
{
    TBytes All;
    for (const auto &b : p.Blocks)
        for (int32_t i = 0; i < b->Size; ++i)
            All[uint32_t(b->Address) + uint32_t(i)] = b->GetByte(i);
    return All;
}

size_t LineCount(const std::string &Text)
{
    return size_t(std::count(Text.begin(), Text.end(), '\n') + std::count(Text.begin(), Text.end(), '\r')) + 1;
}

void CheckRead(bool Ok, const TMolvarProject &p, const TImageFault &Fault, const std::string &Text)
{
    Check(!Fault.Interrupted, "no stop flag, no interruption");
    if (!Ok) {
        Check(!p.Complete, "a refused file leaves no complete image");
        Check(!Fault.Reason.empty(), "a refusal has a reason");
        Check(Fault.Line >= 0 && size_t(Fault.Line) <= LineCount(Text), "the fault's line exists");
        return;
    }
    Check(p.Complete, "an image read is complete");
    uint64_t End = 0;
    for (size_t i = 0; i < p.Blocks.size(); ++i) {
        const TMolvarBlock &b = *p.Blocks[i];
        Check(b.Size > 0, "no empty block");
        Check(uint64_t(b.Address) + uint64_t(b.Size) <= TMolvarProject::AddressSpace, "within FFFFF");
        Check(i == 0 || uint64_t(b.Address) > End, "blocks in order, apart from each other");
        End = uint64_t(b.Address) + uint64_t(b.Size);
    }
}

void CheckWrittenBack(const TMolvarProject &p)
{
    const TBytes Bytes = BytesOf(p);
    for (int Width : {0, 2, 3, 4}) {
        TMolvarProject q;
        TImageFault Fault;
        Check(ParseSRecord(SRecordText(p, Width), "back.srec", q, Fault), "written S-record reads back");
        Check(BytesOf(q) == Bytes, "S-record written back holds the same bytes");
    }
    TMolvarProject h;
    TImageFault Fault;
    Check(ParseIntelHex(IntelHexText(p), "back.hex", h, Fault), "written Intel HEX reads back");
    Check(BytesOf(h) == Bytes, "Intel HEX written back holds the same bytes");

    if (Bytes.empty())
        return;
    const uint32_t Low = Bytes.begin()->first;
    TMolvarProject r;
    Check(ParseBinaryImage(BinaryImageBytes(p), Low, "back.bin", r, Fault), "written binary reads back");
    const TBytes Raw = BytesOf(r);
    Check(Raw.size() == size_t(Bytes.rbegin()->first - Low) + 1, "binary spans lowest to highest");
    for (const auto &[Address, Value] : Raw) {
        const auto Given = Bytes.find(Address);
        Check(Given == Bytes.end() ? Value == 0xFF : Value == Given->second, "binary bytes, gaps FF");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const std::string Text(reinterpret_cast<const char *>(Data), Size);

    TMolvarProject s;
    TImageFault SFault;
    const bool SOk = ParseSRecord(Text, "fuzz.srec", s, SFault);
    CheckRead(SOk, s, SFault, Text);
    if (SOk)
        CheckWrittenBack(s);

    TMolvarProject h;
    TImageFault HFault;
    const bool HOk = ParseIntelHex(Text, "fuzz.hex", h, HFault);
    CheckRead(HOk, h, HFault, Text);
    if (HOk)
        CheckWrittenBack(h);

    std::string Reason;
    const std::optional<TImageFormat> Format = DetectImageFormat(Text, Reason);
    Check(!(Format && !Reason.empty()), "a format or a reason, not both");
    Check(!Format || *Format != TImageFormat::Binary, "raw binary is never told by content");
    return 0;
}
