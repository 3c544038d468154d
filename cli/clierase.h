#pragma once
// The summary's words for an update that erased less than the whole flash
// (program --erase main|segments).

#include <string>
#include <vector>

#include "bslplan.h"
#include "bslsteps.h"

// In the language of the lines (clilang.h): "erased: main memory 1100-FFFF,
// 1000-107F", "erased: C000-C5FF, FE00-FFFF"
// (neighbouring segments joined), "erased: nothing".
std::string ErasedText(const std::vector<TBslSegment> &Erased);
// One erased stretch, in English (the record's words): "1000-107F", "main
// memory 1100-FFFF", "main memory" (a mass erase, or the newer family's
// main erase, whose extent depends on the part), "information memory" (a
// mass erase that takes it too).
std::string SegmentText(const TBslSegment &S);

// What the chip was left holding after a partial erase; nullptr where the
// words of a whole run fit (its memory unchanged, verified, ...).
const char *PartialChipText(TBslChipState Chip);
