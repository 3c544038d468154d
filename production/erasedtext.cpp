// The summary's words for a partial erase. See erasedtext.h.

#include "erasedtext.h"

#include "hexfmt.h"

std::string SegmentText(const TBslSegment &S)
{
    // The newer family's mass erase clears the part's whole main memory,
    // whose extent the loader does not tell.
    if (S.Main && S.First == 0 && S.Last == 0)
        return "main memory";
    return (S.Main ? "main memory " : "") + HexWord(S.First) + "-" + HexWord(S.Last);
}

std::string ErasedText(const std::vector<TBslSegment> &Erased)
{
    std::vector<TBslSegment> Joined;
    for (const TBslSegment &S : Erased) {
        if (!Joined.empty() && !S.Main && !Joined.back().Main && Joined.back().Last + 1 == S.First)
            Joined.back().Last = S.Last;
        else
            Joined.push_back(S);
    }
    std::string Text = "erased: ";
    for (size_t i = 0; i < Joined.size(); ++i) {
        if (i)
            Text += ", ";
        Text += SegmentText(Joined[i]);
    }
    if (Joined.empty())
        Text += "nothing";
    return Text;
}

const char *PartialChipText(TBslChipState Chip)
{
    switch (Chip) {
    case TBslChipState::MaybeErased: return "the segments being erased may or may not be erased; the rest is unchanged";
    case TBslChipState::Erased: return "the erased segments are left erased; the rest is unchanged";
    case TBslChipState::PartlyWritten: return "the erased segments are left erased and half-written; the rest is unchanged";
    default: return nullptr;
    }
}
