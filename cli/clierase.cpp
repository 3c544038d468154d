// The summary's words for a partial erase. See clierase.h.

#include "clierase.h"

#include "clilang.h"
#include "hexfmt.h"

namespace {

// SegmentText in the language of the lines.
std::string SegmentWords(const TBslSegment &S)
{
    if (S.Main && S.First == 0 && S.Last == 0)
        return Tr("main memory", "основная память");
    if (S.Info)
        return Tr("information memory", "информационная память");
    return (S.Main ? Tr("main memory ", "основная память ") : "") + HexWord(S.First) + "-" + HexWord(S.Last);
}

}  // namespace

std::string SegmentText(const TBslSegment &S)
{
    // The newer family's mass erase clears the part's whole main memory,
    // whose extent the loader does not tell.
    if (S.Main && S.First == 0 && S.Last == 0)
        return "main memory";
    // A mass erase that takes the information memory too.
    if (S.Info)
        return "information memory";
    return (S.Main ? "main memory " : "") + HexWord(S.First) + "-" + HexWord(S.Last);
}

std::string ErasedText(const std::vector<TBslSegment> &Erased)
{
    std::vector<TBslSegment> Joined;
    for (const TBslSegment &S : Erased) {
        if (!Joined.empty() && !S.Main && !S.Info && !Joined.back().Main && !Joined.back().Info
            && Joined.back().Last + 1 == S.First)
            Joined.back().Last = S.Last;
        else
            Joined.push_back(S);
    }
    std::string Text = Tr("erased: ", "стёрто: ");
    for (size_t i = 0; i < Joined.size(); ++i) {
        if (i)
            Text += ", ";
        Text += SegmentWords(Joined[i]);
    }
    if (Joined.empty())
        Text += Tr("nothing", "ничего");
    return Text;
}

const char *PartialChipText(TBslChipState Chip)
{
    switch (Chip) {
    case TBslChipState::MaybeErased:
        return Tr("the segments being erased may or may not be erased; the rest is unchanged",
                  "стираемые сегменты, возможно, стёрты; остальное не изменено");
    case TBslChipState::Erased:
        return Tr("the erased segments are left erased; the rest is unchanged",
                  "стёртые сегменты остались стёртыми; остальное не изменено");
    case TBslChipState::PartlyWritten:
        return Tr("the erased segments are left erased and half-written; the rest is unchanged",
                  "стёртые сегменты записаны не полностью; остальное не изменено");
    default: return nullptr;
    }
}
