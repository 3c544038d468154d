#pragma once
// The verdict of the programming runs as the window's status area shows it:
// idle, running (the step under way and the share done), done (the time
// taken) or failed (the failing step and why), with the boards passed and
// failed since the program started. Everything comes from typed values (the
// engine's steps and outcome), never from the log's text. Standard C++
// without Qt; the window's core owns one and both windows draw it.

#include <chrono>
#include <functional>
#include <string>

#include "bslsteps.h"

enum class TRunPhase : uint8_t {
    Idle,      // no run since the start
    Running,   // a programming run is under way
    Done,      // the last run wrote, checked and started the chip
    Failed,    // the last run (or its start) failed
};

// Why a run that ended badly did: the engine's failure, or one of the
// window's own refusals before anything was sent.
enum class TRunRefusal : uint8_t {
    None,        // the engine's outcome tells (Failure)
    NoPort,      // "Записать" with the port not open
};

struct TRunState {
    TRunPhase Phase = TRunPhase::Idle;
    TBslStep Step = TBslStep::None;        // Running: under way; Failed: the failing one
    unsigned Baud = 0;                     // the speed a ChangeSpeed step names
    int PerMille = 0;                      // Running: bytes written and read back so far
    std::chrono::milliseconds Elapsed{0};  // Done and Failed: the run's time
    TBslOutcome Outcome;                   // Done and Failed: how the engine ended
    TRunRefusal Refusal = TRunRefusal::None;
    bool ProjectMissing = false;           // Failed with NoProject: no complete project (else a block did not fit)
    unsigned Passed = 0, FailedBoards = 0; // boards since the start (or the last reset)
};

// The big word of the status area: "Ожидание", the step's heading with the
// share done ("Запись программы... 42 %"), "Готово" or "Ошибка".
std::string StatusTitle(const TRunState &S);
// The line under it: the time so far or taken ("Время 0:12"), or for a
// failure the step and the reason in one line ("Проверка программы:
// несовпадение по адресу $F003 (в микросхеме $12, в файле $34)"); empty when
// idle.
std::string StatusDetail(const TRunState &S);
// "Годных: N  Брак: M".
std::string StatusCounters(const TRunState &S);
// The reason of a failure in the status line's words.
std::string FailureText(const TRunState &S);

// The state machine behind TRunState. Called on the window's thread.
class TRunStatus
{
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;

    // Now: the clock the elapsed time is read from (tests replace it).
    explicit TRunStatus(TClock Now = {});
    void SetClock(TClock Now);

    // The state now, the elapsed time read from the clock while running.
    TRunState State() const;

    // A programming run starts: Running, no step yet, 0 %, the clock starts.
    void Started();
    // The run began a step (its heading is in the log now).
    void StepBegun(TBslStep Step, unsigned Baud);
    void Progress(int PerMille);
    // The run ended as Outcome says. ProjectMissing: there was no complete
    // project (the engine's NoProject then means that rather than a block
    // that did not fit). A run that reached the board counts as passed or
    // failed; one refused before the board (no project, a block that does
    // not fit) counts as neither.
    void Finished(const TBslOutcome &Outcome, bool ProjectMissing);
    // The window refused the run before anything was sent: Failed, not counted.
    void Refused(TRunRefusal Why);
    // The counters start again from zero; the verdict stays.
    void ResetCounters();
    // The time since Started (while Running), or the run's time.
    std::chrono::milliseconds Elapsed() const;

private:
    TClock FNow;
    TRunState FState;
    std::chrono::steady_clock::time_point FStart;
};
