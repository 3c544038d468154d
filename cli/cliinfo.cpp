// info FILE. See cliinfo.h.

#include "cliinfo.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bslproto.h"
#include "clirun.h"
#include "sha256.h"
#include "filereader.h"
#include "hexfmt.h"
#include "prjimage.h"

#include <nlohmann/json.hpp>

namespace {

struct TSpan {
    uint32_t First, End;   // End: one past the last address
    int Index;             // the block's number in the file, from 1
};

// An address as the listing shows it: four digits, or five for every address
// of a file that reaches 10000 or above, so that the columns line up.
std::string Address(uint32_t Value, bool Wide)
{
    const std::string s = HexWord(Value);
    return Wide && s.size() < 5 ? "0" + s : s;
}

std::string RangeText(uint32_t First, uint32_t End, bool Wide)
{
    return Address(First, Wide) + "-" + Address(End - 1, Wide);
}

std::string Bytes(uint64_t N)
{
    return std::to_string(N) + (N == 1 ? " byte" : " bytes");
}

void Print(const std::string &Line)
{
    std::fputs((Line + "\n").c_str(), stdout);
}

// The byte the chip would hold at an address: the last block that has it.
bool ByteAt(const TMolvarProject &P, uint32_t Address, uint8_t &Value)
{
    bool Found = false;
    for (const auto &B : P.Blocks)
        if (Address >= uint32_t(B->Address) && Address < uint32_t(B->Address) + uint32_t(B->Size)) {
            Value = B->GetByte(int32_t(Address - uint32_t(B->Address)));
            Found = true;
        }
    return Found;
}

// info --json: what the listing shows, as one JSON document (addresses as
// hexadecimal strings, as in the record of a run):
// {"file": ..., "format": "ihex", "file_size": N, "sha256": ...,
//  "blocks": [{"block": 1, "first": "C000", "last": "C5DC", "bytes": 1501}, ...],
//  "bytes": N, "reset_vector": "C000" (null: none or half of it),
//  "overlaps": [{"first", "last", "blocks": [i, j]}], "gaps": [{"first", "last", "bytes"}]}
int PrintJson(const std::string &File, TImageFormat Format, uint64_t Size, const std::string &Sha256,
              const TMolvarProject &P, const std::vector<TSpan> &Spans)
{
    using nlohmann::json;
    json J;
    J["file"] = File;
    J["format"] = ImageFormatWord(Format);
    J["file_size"] = Size;
    J["sha256"] = Sha256;
    json Blocks = json::array();
    uint64_t Total = 0;
    for (const TSpan &S : Spans) {
        Blocks.push_back({{"block", S.Index}, {"first", HexWord(S.First)}, {"last", HexWord(S.End - 1)},
                          {"bytes", S.End - S.First}});
        Total += S.End - S.First;
    }
    J["blocks"] = Blocks;
    J["bytes"] = Total;
    uint8_t Lo = 0, Hi = 0;
    const bool HasLo = ByteAt(P, 0xFFFE, Lo), HasHi = ByteAt(P, 0xFFFF, Hi);
    J["reset_vector"] = HasLo && HasHi ? json(HexWord(uint32_t(Hi) << 8 | Lo)) : json(nullptr);
    std::vector<TSpan> Sorted = Spans;
    std::stable_sort(Sorted.begin(), Sorted.end(), [](const TSpan &a, const TSpan &b) { return a.First < b.First; });
    json Overlaps = json::array(), Gaps = json::array();
    for (size_t i = 0; i < Sorted.size(); ++i)
        for (size_t j = i + 1; j < Sorted.size() && Sorted[j].First < Sorted[i].End; ++j)
            Overlaps.push_back({{"first", HexWord(Sorted[j].First)},
                                {"last", HexWord(std::min(Sorted[i].End, Sorted[j].End) - 1)},
                                {"blocks", {std::min(Sorted[i].Index, Sorted[j].Index),
                                            std::max(Sorted[i].Index, Sorted[j].Index)}}});
    uint32_t Reach = Sorted.empty() ? 0 : Sorted[0].End;
    for (size_t i = 1; i < Sorted.size(); ++i) {
        if (Sorted[i].First > Reach)
            Gaps.push_back({{"first", HexWord(Reach)}, {"last", HexWord(Sorted[i].First - 1)},
                            {"bytes", Sorted[i].First - Reach}});
        Reach = std::max(Reach, Sorted[i].End);
    }
    J["overlaps"] = Overlaps;
    J["gaps"] = Gaps;
    std::fputs((J.dump(2) + "\n").c_str(), stdout);
    return exOk;
}

}  // namespace

int RunInfo(const TCliArgs &A)
{
    TMolvarProject P;
    TImageFault Fault;
    TImageFormat Format = TImageFormat::Project;
    if (!LoadImageFile(A.Files[0], P, Fault, nullptr, A.Image, &Format)) {
        std::fprintf(stderr, "%s\n", Fault.Text().c_str());
        return exFile;
    }
    std::string Text;
    const TFileRead Read = ReadRegularFile(A.Files[0], MaxProjectFileBytes, Text);
    if (!Read.Ok()) {
        std::fprintf(stderr, "%s: %s\n", A.Files[0].c_str(), FileReadReason(Read, MaxProjectFileBytes).c_str());
        return exFile;
    }

    std::vector<TSpan> Spans;
    uint64_t Total = 0;
    for (size_t i = 0; i < P.Blocks.size(); ++i) {
        const TMolvarBlock &B = *P.Blocks[i];
        Total += uint64_t(std::max(B.Size, 0));
        if (B.Size > 0)
            Spans.push_back({uint32_t(B.Address), uint32_t(B.Address) + uint32_t(B.Size), int(i + 1)});
    }

    const bool Wide = std::any_of(Spans.begin(), Spans.end(), [](const TSpan &S) { return S.End > 0x10000; });
    auto Range = [Wide](uint32_t First, uint32_t End) { return RangeText(First, End, Wide); };

    if (A.Prod.Json)
        return PrintJson(A.Files[0], Format, Read.Size, Sha256Hex(Text), P, Spans);
    Print(A.Files[0] + ": " + ImageFormatName(Format) + ", " + Bytes(Read.Size));
    Print("SHA-256: " + Sha256Hex(Text));
    Print("Blocks: " + std::to_string(P.Blocks.size()) + (P.Blocks.empty() ? "" : " (in file order)"));
    for (const TSpan &S : Spans)
        Print("  " + Range(S.First, S.End) + "  " + Bytes(S.End - S.First)
              + (S.End > bsl::AddressSpace ? "  (runs past FFFFF)" : ""));
    Print("Bytes: " + std::to_string(Total));

    uint8_t Lo = 0, Hi = 0;
    const bool HasLo = ByteAt(P, 0xFFFE, Lo), HasHi = ByteAt(P, 0xFFFF, Hi);
    if (HasLo && HasHi)
        Print("Reset vector: " + HexWord(uint32_t(Hi) << 8 | Lo) + " (FFFE: " + HexByte(Lo) + " " + HexByte(Hi) + ")");
    else if (HasLo || HasHi)
        Print("Reset vector: only half of it (FFFE..FFFF) is in the file");
    else
        Print("Reset vector: none (no bytes at FFFE..FFFF; an erased chip's FFFF)");

    // Overlaps and gaps, in address order.
    std::vector<TSpan> Sorted = Spans;
    std::stable_sort(Sorted.begin(), Sorted.end(), [](const TSpan &a, const TSpan &b) { return a.First < b.First; });
    std::vector<std::string> Overlaps, Gaps;
    for (size_t i = 0; i < Sorted.size(); ++i)
        for (size_t j = i + 1; j < Sorted.size() && Sorted[j].First < Sorted[i].End; ++j)
            Overlaps.push_back(Range(Sorted[j].First, std::min(Sorted[i].End, Sorted[j].End)) + " (blocks "
                               + std::to_string(std::min(Sorted[i].Index, Sorted[j].Index)) + " and "
                               + std::to_string(std::max(Sorted[i].Index, Sorted[j].Index)) + ")");
    uint32_t Reach = Sorted.empty() ? 0 : Sorted[0].End;
    for (size_t i = 1; i < Sorted.size(); ++i) {
        if (Sorted[i].First > Reach)
            Gaps.push_back(Range(Reach, Sorted[i].First) + "  " + Bytes(Sorted[i].First - Reach));
        Reach = std::max(Reach, Sorted[i].End);
    }
    if (Overlaps.empty())
        Print("Overlaps: none");
    else {
        Print("Overlaps: " + std::to_string(Overlaps.size()) + " (the later block's bytes are written last)");
        for (const std::string &O : Overlaps)
            Print("  " + O);
    }
    if (Gaps.empty())
        Print("Gaps: none");
    else {
        Print("Gaps: " + std::to_string(Gaps.size()));
        for (const std::string &G : Gaps)
            Print("  " + G);
    }
    return exOk;
}
