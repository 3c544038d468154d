// The summary's words for a partial erase. See erasedtext.h.

#include "erasedtext.h"

#include <algorithm>

#include "hexfmt.h"
#include "bslproto.h"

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

std::string RoundedText(const TBslEraseRequest &Request, const std::vector<TBslSegment> &Erased)
{
    if (Request.Scope != TBslEraseScope::Range || Erased.empty())
        return {};
    uint32_t First = Erased.front().First, Last = Erased.front().Last;
    for (const TBslSegment &S : Erased) {
        First = std::min(First, S.First);
        Last = std::max(Last, S.Last);
    }
    if (First == Request.First && Last == Request.Last)
        return {};
    return "the range " + HexWord(Request.First) + "-" + HexWord(Request.Last) + " rounded out to whole segments";
}
