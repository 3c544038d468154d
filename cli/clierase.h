#pragma once
// The erase command's scope options (erase --main, --info, --segment ADDR,
// --range FIRST-LAST), and the summary's words for an erase of less than
// the whole flash (program --erase main|segments, an erase of a scope).

#include <functional>
#include <string>
#include <vector>

#include "bslplan.h"
#include "bslsteps.h"

// One of the erase command's scope options. Value(V) takes the option's
// value, Flag(B) sets a flag that takes none (each false after setting the
// parser's error). 1: taken; 0: not one of these; -1: a wrong use (Error
// set: a second scope, a bad address). ForErase: the command is 'erase'
// (for any other these do not apply).
int ParseEraseScopeOption(bool ForErase, const std::string &Name, const std::function<bool(std::string &)> &Value,
                          const std::function<bool(bool &)> &Flag, TBslEraseRequest &Out, std::string &Error);

// In the language of the lines (clilang.h): "erased: main memory 1100-FFFF,
// 1000-107F", "erased: C000-C5FF, FE00-FFFF"
// (neighbouring segments joined), "erased: nothing". (The record's words
// for one stretch, in English: SegmentText, erasedtext.h.)
std::string ErasedText(const std::vector<TBslSegment> &Erased);

// What the chip was left holding after a partial erase, in the language of
// the lines; nullptr where the words of a whole run fit (its memory
// unchanged, verified, ...).
const char *PartialChipText(TBslChipState Chip);

// The range's note when the erased stretches reach beyond [First, Last]:
// "the range C010-C0FF rounded out to whole segments"; empty when the range
// was whole segments, or the scope is no range.
std::string RoundedText(const TBslEraseRequest &Request, const std::vector<TBslSegment> &Erased);
