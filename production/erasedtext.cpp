// The record's words for an erased stretch. See erasedtext.h.

#include "erasedtext.h"

#include "hexfmt.h"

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
