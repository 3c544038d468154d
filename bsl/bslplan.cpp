// Planning: what the operations send for an image (see bslplan.h).

#include "bslplan.h"

#include <algorithm>
#include <set>

namespace {

// The segment that holds Address: an information segment below InfoEnd, a
// main segment (aligned to its size) above, clipped to the main memory's start.
TBslSegment SegmentOf(uint32_t Address, const TBslMemoryMap &Map)
{
    TBslSegment S;
    if (Address < Map.InfoEnd) {
        S.First = Address / Map.InfoSegment * Map.InfoSegment;
        S.Last = S.First + Map.InfoSegment - 1;
    } else {
        S.First = std::max(Address / Map.MainSegment * Map.MainSegment, Map.InfoEnd);
        S.Last = Address / Map.MainSegment * Map.MainSegment + Map.MainSegment - 1;
    }
    return S;
}

}  // namespace

std::vector<TBslSegment> bsl::PlanErase(const TMolvarProject &Project, TBslEraseMode Mode, const TBslMemoryMap &Map)
{
    std::vector<TBslSegment> Plan;
    if (Mode == TBslEraseMode::All)
        return Plan;
    std::set<uint32_t> Firsts;   // segments by first address, in order
    bool MainBytes = false;
    for (const auto &B : Project.Blocks) {
        if (B->Size <= 0 || B->Address < 0)
            continue;
        const uint32_t From = std::max<uint32_t>(uint32_t(B->Address), Map.InfoStart);
        const uint32_t To = uint32_t(std::min<uint64_t>(uint64_t(B->Address) + uint64_t(B->Size), Map.Reach));
        for (uint32_t A = From; A < To;) {
            const TBslSegment S = SegmentOf(A, Map);
            if (Mode == TBslEraseMode::Main && A >= Map.InfoEnd)
                MainBytes = true;
            else
                Firsts.insert(S.First);
            A = S.Last + 1;
        }
    }
    if (MainBytes)
        Plan.push_back({Map.InfoEnd, Map.Reach - 1, true});
    for (const uint32_t F : Firsts)
        Plan.push_back(SegmentOf(F, Map));
    return Plan;
}

std::vector<TBslSegment> bsl::MainSegments(const TMolvarProject &Project, const TBslMemoryMap &Map)
{
    std::vector<TBslSegment> Plan = PlanErase(Project, TBslEraseMode::Segments, Map);
    std::erase_if(Plan, [&](const TBslSegment &S) { return S.First < Map.InfoEnd; });
    return Plan;
}

std::vector<TBslSegment> bsl::InfoSegments(const TMolvarProject &Project, const TBslMemoryMap &Map)
{
    std::vector<TBslSegment> Plan = PlanErase(Project, TBslEraseMode::Segments, Map);
    std::erase_if(Plan, [&](const TBslSegment &S) { return S.First >= Map.InfoEnd; });
    return Plan;
}

std::vector<TBslSegment> bsl::SegmentsOf(uint32_t First, uint32_t Last, const TBslMemoryMap &Map)
{
    std::vector<TBslSegment> Plan;
    const uint64_t End = std::min<uint64_t>(uint64_t(Last) + 1, Map.Reach);
    for (uint64_t A = std::max(First, Map.InfoStart); A < End;) {
        const TBslSegment S = SegmentOf(uint32_t(A), Map);
        Plan.push_back(S);
        A = uint64_t(S.Last) + 1;
    }
    return Plan;
}

std::vector<TBslSegment> bsl::InfoMemory(const TBslMemoryMap &Map)
{
    return SegmentsOf(Map.InfoStart, Map.InfoEnd - 1, Map);
}

std::vector<TBslRange> bsl::FlashRanges(const TMolvarProject &Project, const TBslMemoryMap &Map)
{
    std::vector<TBslRange> Ranges;
    for (const auto &B : Project.Blocks) {
        if (B->Size <= 0)
            continue;
        const uint32_t Start = std::max<uint32_t>(uint32_t(B->Address) & ~1u, Map.FlashStart);
        const uint32_t End = uint32_t(
            std::min<uint64_t>((uint64_t(uint32_t(B->Address)) + uint32_t(B->Size) + 1) & ~uint64_t(1), Map.Reach));
        if (Start < End)
            Ranges.push_back({Start, End});
    }
    std::sort(Ranges.begin(), Ranges.end(), [](const TBslRange &A, const TBslRange &B) { return A.Start < B.Start; });
    std::vector<TBslRange> Merged;
    for (const TBslRange &R : Ranges) {
        if (!Merged.empty() && R.Start <= Merged.back().End)
            Merged.back().End = std::max(Merged.back().End, R.End);
        else
            Merged.push_back(R);
    }
    return Merged;
}

bsl::TPassword bsl::PasswordOf(const TMolvarProject &Project)
{
    TPassword P = ErasedPassword();
    for (const auto &B : Project.Blocks)
        for (int32_t i = 0; i < B->Size; ++i) {
            const int64_t A = int64_t(B->Address) + i;
            if (A >= AddrPassword && A < AddrPassword + PasswordLen)
                P[size_t(A - AddrPassword)] = B->GetByte(i);
        }
    return P;
}

TBslImageBytes::TBslImageBytes(const TMolvarProject &Image) : FImage(&Image) {}

// Looked up only for the fill bytes at a block's ends: a few per block.
bool TBslImageBytes::Has(uint32_t Address, uint8_t &Byte) const
{
    if (!FImage)
        return false;
    for (const auto &B : FImage->Blocks)
        if (B->Address >= 0 && Address >= uint32_t(B->Address)
            && uint64_t(Address) < uint64_t(B->Address) + uint64_t(std::max(B->Size, 0))) {
            Byte = B->GetByte(int32_t(Address - uint32_t(B->Address)));
            return true;
        }
    return false;
}

uint8_t TBslImageBytes::FillAt(uint32_t Address) const
{
    uint8_t Byte = bsl::ErasedByte;
    return Has(Address, Byte) ? Byte : bsl::ErasedByte;
}
