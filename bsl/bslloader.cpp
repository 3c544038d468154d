// The loader interface (see bslloader.h): what every family words alike.

#include "bslloader.h"

#include "hexfmt.h"

std::string TBslLoader::ReachNote() const
{
    return "Загрузчик " + Name() + " адресует память только до $" + HexWord(Map().Reach - 1) + ".";
}

TBslLine TBslLoader::ReachTyped() const
{
    return Typed(TBslNote::Reach, Name(), Map().Reach - 1);
}
