#pragma once
// The summary's words for an update that erased less than the whole flash
// (program --erase main|segments).

#include <string>
#include <vector>

#include "bslplan.h"
#include "bslsteps.h"

// "erased: main memory 1100-FFFF, 1000-107F", "erased: C000-C5FF, FE00-FFFF"
// (neighbouring segments joined), "erased: nothing".
std::string ErasedText(const std::vector<TBslSegment> &Erased);
// One erased stretch: "1000-107F", "main memory 1100-FFFF", or "main memory"
// (the newer family's mass erase, whose extent depends on the part).
std::string SegmentText(const TBslSegment &S);

// What the chip was left holding after a partial erase; nullptr where the
// words of a whole run fit (its memory unchanged, verified, ...).
const char *PartialChipText(TBslChipState Chip);
