// The platform-independent part of the interrupt watch (see clisignal.h).

#include "clisignal.h"

void TInterruptWatch::Add(TBslEngine &E)
{
    std::lock_guard<std::mutex> Lock(FMutex);
    FEngines.push_back(&E);
    if (FInterrupted)
        E.Abort();
}

bool TInterruptWatch::Interrupt()
{
    if (FInterrupted.exchange(true))
        return false;
    std::lock_guard<std::mutex> Lock(FMutex);
    for (TBslEngine *E : FEngines)
        E->Abort();
    return true;
}

void TInterruptWatch::Note()
{
    if (FConsole)
        FConsole->Err("Interrupted: every board stops before its next exchange (interrupt again to quit at once).");
}
