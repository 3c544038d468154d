// The erase command's scope options and the summary's words of an erase.
// See clierase.h.

#include "clierase.h"

#include <algorithm>

#include "bslproto.h"
#include "cliargs.h"
#include "clilang.h"
#include "hexfmt.h"

int ParseEraseScopeOption(bool ForErase, const std::string &Name, const std::function<bool(std::string &)> &Value,
                          const std::function<bool(bool &)> &Flag, TBslEraseRequest &Out, std::string &Error)
{
    TBslEraseScope Scope;
    if (Name == "--main")
        Scope = TBslEraseScope::Main;
    else if (Name == "--info")
        Scope = TBslEraseScope::Info;
    else if (Name == "--segment")
        Scope = TBslEraseScope::Segment;
    else if (Name == "--range")
        Scope = TBslEraseScope::Range;
    else
        return 0;
    if (!ForErase) {
        Error = "option " + Name + " is for 'erase'";
        return -1;
    }
    if (Out.Scope != TBslEraseScope::All) {
        Error = "'erase' takes one of --main, --info, --segment and --range";
        return -1;
    }
    Out.Scope = Scope;
    if (Scope == TBslEraseScope::Main || Scope == TBslEraseScope::Info) {
        bool Given = false;
        return Flag(Given) ? 1 : -1;
    }
    std::string V;
    if (!Value(V))
        return -1;
    const auto Address = [](const std::string &Text, uint32_t &A) {
        return ParseCliNumber(Text, A) && A < bsl::AddressSpace;
    };
    if (Scope == TBslEraseScope::Segment) {
        if (!Address(V, Out.First)) {
            Error = "--segment '" + V + "' is no address from 0 to 0xFFFFF (hexadecimal needs 0x: 0xC000)";
            return -1;
        }
        Out.Last = Out.First;
        return 1;
    }
    const size_t Dash = V.find('-');
    if (Dash == std::string::npos || !Address(V.substr(0, Dash), Out.First)
        || !Address(V.substr(Dash + 1), Out.Last)) {
        Error = "--range '" + V + "' is not FIRST-LAST, two addresses from 0 to 0xFFFFF (0xC000-0xC3FF)";
        return -1;
    }
    if (Out.Last < Out.First) {
        Error = "--range '" + V + "' ends before it starts";
        return -1;
    }
    return 1;
}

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
    return Tr("the range ", "диапазон ") + HexWord(Request.First) + "-" + HexWord(Request.Last)
           + Tr(" rounded out to whole segments", " расширен до целых сегментов");
}
