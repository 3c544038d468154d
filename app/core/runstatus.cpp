// The verdict of the programming runs (see runstatus.h).

#include "runstatus.h"

#include "hexfmt.h"
#include "maincore.h"   // ElapsedText

namespace {

// A step's heading without its trailing dots: "Запись программы".
std::string StepName(TBslStep Step, unsigned Baud)
{
    std::string Name = StepHeading(Step, Baud);
    while (!Name.empty() && Name.back() == '.')
        Name.pop_back();
    return Name;
}

struct TFailureText {
    TBslFailure Failure;
    const char *Text;
};

constexpr TFailureText FailureTexts[] = {
    {TBslFailure::None, "сбой"},
    {TBslFailure::NoProject, "блок выходит за пределы памяти"},
    {TBslFailure::NoAnswer, "нет ответа от BSL"},
    {TBslFailure::Refused, "BSL отказал"},
    {TBslFailure::BadReply, "искажённый ответ BSL (проверьте кабель и адаптер)"},
    {TBslFailure::Mismatch, "содержимое памяти отличается от проекта"},
    {TBslFailure::Patch, "патч не найден или ошибка целостности файла"},
    {TBslFailure::Aborted, "прервано оператором"},
    {TBslFailure::Speed, "нет ответа от BSL после смены скорости"},
    {TBslFailure::NotErased, "память не стёрта после трёх стираний"},
    {TBslFailure::NoConsent, "пароль не отправлен"},
};

}  // namespace

std::string FailureText(const TRunState &S)
{
    if (S.Refusal == TRunRefusal::NoPort)
        return "порт не открыт";
    const TBslOutcome &O = S.Outcome;
    if (O.Failure == TBslFailure::NoProject && S.ProjectMissing)
        return "нет активного проекта";
    if (O.Failure == TBslFailure::Mismatch && O.MismatchAddress >= 0)
        return "несовпадение по адресу $" + HexWord(uint32_t(O.MismatchAddress)) + " (в микросхеме $"
               + HexByte(O.ChipByte) + ", в файле $" + HexByte(O.FileByte) + ")";
    for (const TFailureText &T : FailureTexts)
        if (T.Failure == O.Failure)
            return T.Text;
    return "сбой";
}

std::string StatusTitle(const TRunState &S)
{
    switch (S.Phase) {
    case TRunPhase::Idle: return "Ожидание";
    case TRunPhase::Running: {
        const std::string Percent = std::to_string(S.PerMille / 10) + " %";
        return S.Step == TBslStep::None ? Percent : StepHeading(S.Step, S.Baud) + " " + Percent;
    }
    case TRunPhase::Done: return "Готово";
    case TRunPhase::Failed: return "Ошибка";
    }
    return {};
}

std::string StatusDetail(const TRunState &S)
{
    switch (S.Phase) {
    case TRunPhase::Idle: return {};
    case TRunPhase::Running:
    case TRunPhase::Done: return "Время " + ElapsedText(S.Elapsed);
    case TRunPhase::Failed: {
        const std::string Step = StepName(S.Outcome.Step, S.Baud);
        return (Step.empty() ? "" : Step + ": ") + FailureText(S);
    }
    }
    return {};
}

std::string StatusCounters(const TRunState &S)
{
    return "Годных: " + std::to_string(S.Passed) + "  Брак: " + std::to_string(S.FailedBoards);
}

TRunStatus::TRunStatus(TClock Now)
{
    SetClock(std::move(Now));
}

void TRunStatus::SetClock(TClock Now)
{
    FNow = Now ? std::move(Now) : TClock([] { return std::chrono::steady_clock::now(); });
}

void TRunStatus::Started()
{
    const unsigned Passed = FState.Passed, Failed = FState.FailedBoards;
    FState = TRunState{};
    FState.Phase = TRunPhase::Running;
    FState.Passed = Passed;
    FState.FailedBoards = Failed;
    FStart = FNow();
}

void TRunStatus::StepBegun(TBslStep Step, unsigned Baud)
{
    if (FState.Phase != TRunPhase::Running)
        return;
    FState.Step = Step;
    FState.Baud = Baud;
}

void TRunStatus::Progress(int PerMille)
{
    if (FState.Phase == TRunPhase::Running)
        FState.PerMille = PerMille;
}

void TRunStatus::Finished(const TBslOutcome &Outcome, bool ProjectMissing)
{
    FState.Elapsed = Elapsed();
    FState.Outcome = Outcome;
    FState.ProjectMissing = ProjectMissing;
    FState.Phase = Outcome.Ok() ? TRunPhase::Done : TRunPhase::Failed;
    // The step the engine names, in the words of the step's own heading; the
    // speed is the last one a step named.
    FState.Step = Outcome.Step;
    if (Outcome.Ok())
        ++FState.Passed;
    else if (Outcome.Failure != TBslFailure::NoProject)
        ++FState.FailedBoards;
}

void TRunStatus::Refused(TRunRefusal Why)
{
    const unsigned Passed = FState.Passed, Failed = FState.FailedBoards;
    FState = TRunState{};
    FState.Phase = TRunPhase::Failed;
    FState.Refusal = Why;
    FState.Passed = Passed;
    FState.FailedBoards = Failed;
}

void TRunStatus::ResetCounters()
{
    FState.Passed = 0;
    FState.FailedBoards = 0;
}

TRunState TRunStatus::State() const
{
    TRunState S = FState;
    S.Elapsed = Elapsed();
    return S;
}

std::chrono::milliseconds TRunStatus::Elapsed() const
{
    if (FState.Phase != TRunPhase::Running)
        return FState.Elapsed;
    return std::chrono::duration_cast<std::chrono::milliseconds>(FNow() - FStart);
}
