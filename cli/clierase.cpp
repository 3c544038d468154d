// The erase command's scope options. See clierase.h.

#include "clierase.h"

#include "bslproto.h"
#include "cliargs.h"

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
