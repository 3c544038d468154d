#include "boardrun.h"

#include <exception>

#include "isotime.h"

TBoardRun RunBoard(TBslEngine &Engine, const std::function<bool()> &Operation, const TWallClock &Wall,
                   const std::function<void(const std::string &)> &OnException)
{
    TBoardRun R;
    R.StartTime = IsoTime(Wall ? Wall() : std::chrono::system_clock::now());
    const auto Start = std::chrono::steady_clock::now();
    try {
        R.Done = Operation();
        R.Outcome = Engine.Outcome();
        R.Erased = Engine.ErasedSegments();
    } catch (const std::exception &E) {
        if (OnException)
            OnException(E.what());
        R.Done = false;
        R.Outcome = Engine.Outcome();
        R.Outcome.Failure = TBslFailure::NoAnswer;
    }
    R.LoaderVersion = Engine.LoaderVersionText();
    R.Family = Engine.ActiveFamily();
    R.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    R.EndTime = IsoTime(Wall ? Wall() : std::chrono::system_clock::now());
    return R;
}
