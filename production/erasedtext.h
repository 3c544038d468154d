#pragma once
// The record's words for a stretch an erase cleared (the command line words
// its summary itself: clierase.h).

#include <string>

#include "bslplan.h"

// One erased stretch, in English: "1000-107F", "main memory 1100-FFFF",
// "main memory" (a mass erase, or the newer family's main erase, whose
// extent depends on the part), "information memory" (a mass erase that
// takes it too).
std::string SegmentText(const TBslSegment &S);
