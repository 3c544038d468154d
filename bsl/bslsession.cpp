// What every loader family shares while an operation runs (see bslsession.h).

#include "bslsession.h"

#include <chrono>

#include "hexfmt.h"

namespace {

const std::string txtOk = "Ok.";
const std::string txtError = "Ошибка!";
const std::string txtAborted = "Прервано оператором.";
const std::string msgNoAnswer = "Нет ответа от BSL.";
const std::string capNoAnswer = "Ощибка!";
const std::string capConsent = "Внимание!";

// A traffic line: "(" count ")-> " or ")<- ", then the bytes as "XX ". The
// count stands as the binding returned it (0 or negative for no reply).
std::string TrafficLine(int Count, const char *Arrow, const uint8_t *Data, size_t Bytes)
{
    std::string Line(1, '(');
    Line += std::to_string(Count);
    Line += Arrow;
    Line += HexBytesSpaced(Data, Bytes);
    return Line;
}

}  // namespace

void TBslHost::Progress(uint64_t, uint64_t) {}
void TBslHost::Line(const TBslLine &, const std::string &Text) { Log(Text); }
void TBslHost::Notice(const TBslLine &, const std::string &Text, const std::string &Caption)
{
    MessageBox(Text, Caption);
}
void TBslHost::Alert(const TBslLine &, const std::string &Text) { ErrorDialog(Text); }
bool TBslHost::Confirm(const std::string &, const std::string &) { return false; }
bool TBslHost::Traffic() { return false; }
void TBslHost::StepBegun(TBslStep, unsigned) {}

void TBslSession::TTrafficTap::Sent(const uint8_t *Frame, size_t Count)
{
    const std::string Line = TrafficLine(int(Count), ")-> ", Frame, Count);
    FHost.Line(Typed(TBslNote::Traffic, Line), Line);
}

void TBslSession::TTrafficTap::Received(int Count, const uint8_t *Bytes)
{
    const std::string Line = TrafficLine(Count, ")<- ", Bytes, Count > 0 ? size_t(Count) : 0);
    FHost.Line(Typed(TBslNote::Traffic, Line), Line);
}

TBslSession::TBslSession(TBslHost &Host, TBslPort &Port) : FHost(Host), FPort(Port), FTap(Host) {}

// ---------------------------------------------------------------- abort and pauses

void TBslSession::Abort()
{
    {
        std::lock_guard<std::mutex> Lock(FAbortMutex);
        FAbort = true;
    }
    FAbortCv.notify_all();
}

void TBslSession::ClearAbort()
{
    std::lock_guard<std::mutex> Lock(FAbortMutex);
    FAbort = false;
}

void TBslSession::Pause(unsigned Ms)
{
    if (FSleep) {
        FSleep(Ms);
        return;
    }
    std::unique_lock<std::mutex> Lock(FAbortMutex);
    FAbortCv.wait_for(Lock, std::chrono::milliseconds(Ms), [this] { return FAbort.load(); });
}

// ---------------------------------------------------------------- control lines

void TBslSession::Line(bool Reset, bool On)
{
    FPort.SetLine(Reset, On);
    if (FPort.Wiring().LineDelayMs)
        Pause(FPort.Wiring().LineDelayMs);
}

void TBslSession::RestoreLineSpeed()
{
    if (FPort.LineBaud() != bsl::StartBaud)
        FPort.SetLineBaud(bsl::StartBaud);
}

bool TBslSession::EnterSequence(const TEntry &Entry)
{
    RestoreLineSpeed();
    if (FAbort)
        return false;
    if (FEntry.Mode == TBslEntry::TMode::None)
        return true;
    if (FEntry.Mode == TBslEntry::TMode::Custom) {
        // Level 0 of RST holds reset (the line "on"), level 1 of TEST raises it.
        for (const TBslLineStep &S : FEntry.Steps) {
            switch (S.Kind) {
            case TBslLineStep::TKind::Reset: Line(true, S.Value == 0); break;
            case TBslLineStep::TKind::Test: Line(false, S.Value != 0); break;
            case TBslLineStep::TKind::Pause: Pause(S.Value); break;
            }
            if (FAbort)
                return false;
        }
        if (Entry.SettleMs)
            Pause(Entry.SettleMs);
        return !FAbort;
    }
    Line(false, true);
    if (Entry.PauseMs)
        Pause(Entry.PauseMs);
    if (FAbort)
        return false;
    // TEST pulses while reset is held, then reset released with TEST high.
    Line(true, true);
    Line(false, true);
    Line(false, false);
    Line(false, true);
    Line(false, false);
    Line(false, true);
    Line(false, false);
    Line(false, true);
    Line(true, false);
    Line(false, false);
    if (Entry.EndTestLow) {
        if (Entry.SettleMs)
            Pause(Entry.SettleMs);
        return !FAbort;
    }
    Line(false, true);
    return true;
}

void TBslSession::RunSequence(bool TestLow)
{
    RestoreLineSpeed();
    if (TestLow)
        Line(false, false);
    Line(true, true);
    Line(true, false);
}

// ---------------------------------------------------------------- retries

bool TBslSession::Curable(bool RefusalCurable) const
{
    return FLast.Curable || (RefusalCurable && FLast.RefusalCurable);
}

void TBslSession::BoxForSilence()
{
    if (FAbort)
        return;
    TBslLine Box = Typed(TBslNote::NoAnswerBox);
    Box.Step = FStep;
    FHost.Notice(Box, msgNoAnswer, capNoAnswer);
}

// "Повтор 1 из 2 (Запись программы): нет ответа."
void TBslSession::LogRetry(unsigned Try)
{
    std::string Step = StepHeading(FStep, FBaud);
    while (!Step.empty() && Step.back() == '.')
        Step.pop_back();
    TBslLine Line = Typed(TBslNote::Retry, Try, FRetries, FBaud);
    Line.Why = FLast.Why;
    Line.Code = FLast.Code;
    Say(Line, "Повтор " + std::to_string(Try) + " из " + std::to_string(FRetries)
                   + (Step.empty() ? "" : " (" + Step + ")") + ": " + FLast.Reason + ".");
    ++FOutcome.Retries;
}

TBslResult TBslSession::Retried(const std::function<TBslResult()> &Attempt, unsigned Flags)
{
    for (unsigned Try = 0;; ++Try) {
        const TBslResult R = Attempt();
        if (R == brOk)
            return R;
        if (FAbort || Try >= FRetries || !Curable(Flags & sfRefusalCurable)) {
            if (FLast.Answer == TBslAnswer::Silent && !(Flags & sfNoBox))
                BoxForSilence();
            return R;
        }
        LogRetry(Try + 1);
    }
}

// The loader switches after its acknowledge.
constexpr unsigned BaudSettleMs = 10;

bool TBslSession::SpeedChanged(bool Acked, const std::function<bool(unsigned Flags)> &Answers, bool &Result)
{
    Pause(BaudSettleMs);
    if (!FPort.SetLineBaud(FBaud)) {
        Say(Typed(TBslNote::PortSpeed, FBaud),
            "Порт не принимает скорость " + std::to_string(FBaud) + ".");
        Result = Finish(brFailed);
        return true;
    }
    if (FAbort) {
        Result = Finish(brFailed);
        return true;
    }
    if (Answers(sfRefusalCurable)) {
        Result = Finish(brOk);
        return true;
    }
    if (!Acked && !FAbort) {
        // Still at the old speed: the change is sent again there.
        RestoreLineSpeed();
        if (Answers(0))
            return false;
    }
    Say(Typed(TBslNote::SpeedSilent, FBaud),
        "Нет ответа от BSL на скорости " + std::to_string(FBaud) + ".");
    LogResult(false);
    Fail(FAbort ? TBslFailure::Aborted : TBslFailure::Speed);
    Result = false;
    return true;
}

// ---------------------------------------------------------------- steps

void TBslSession::Fail(TBslFailure Failure)
{
    FOutcome.Failure = Failure;
    FOutcome.Step = FStep;
}

void TBslSession::Fail(TBslResult R)
{
    if (FAbort)
        Fail(TBslFailure::Aborted);
    else if (FMismatch)
        Fail(TBslFailure::Mismatch);
    else if (R != brOk && FLast.Answer == TBslAnswer::Garbled)
        Fail(TBslFailure::BadReply);
    else
        Fail(R == brNak ? TBslFailure::Refused : TBslFailure::NoAnswer);
}

void TBslSession::LogResult(bool Ok)
{
    if (Ok) {
        Say(TBslNote::Ok, txtOk);
        return;
    }
    if (FAbort)
        Say(TBslNote::Aborted, txtAborted);
    Say(TBslNote::Error, txtError);
}

bool TBslSession::Finish(TBslResult R)
{
    LogResult(R == brOk);
    if (R != brOk)
        Fail(R);
    return R == brOk;
}

void TBslSession::Begin(TBslStep Step)
{
    FStep = Step;
    Say(Typed(TBslNote::Heading, FBaud), StepHeading(Step, FBaud));
    FHost.StepBegun(Step, FBaud);
}

// ---------------------------------------------------------------- the outcome

void TBslSession::Mismatch(uint32_t Address, uint8_t Chip, uint8_t File)
{
    if (FMismatch)
        return;
    FMismatch = true;
    FOutcome.MismatchAddress = int32_t(Address);
    FOutcome.ChipByte = Chip;
    FOutcome.FileByte = File;
}

void TBslSession::Erased(const TBslSegment &Segment)
{
    for (const TBslSegment &S : FErased)
        if (S == Segment)
            return;
    FErased.push_back(Segment);
}

void TBslSession::ResetOutcome()
{
    FOutcome = TBslOutcome{};
    FConsented = false;
    FErased.clear();
    FLoaderVersion = 0;
    FVersionText.clear();
    FMismatch = false;
    FStep = TBslStep::None;
}

// ---------------------------------------------------------------- the erase-again loop

bool TBslSession::UntilBlank(const std::function<TBlankCheck()> &Check, const std::function<bool()> &EraseAgain)
{
    for (int Erases = 0;; ++Erases) {
        Begin(TBslStep::BlankCheck);
        const TBlankCheck C = Check();
        if (C.Failed)
            return false;
        if (C.Blank)
            return Finish(brOk);
        Say(Typed(TBslNote::NotBlank, C.First, C.Last),
            "Память не стёрта: $" + HexWord(C.First) + "-$" + HexWord(C.Last) + ".");
        if (Erases == ExtraErases) {
            Say(TBslNote::EraseUnfinished, "Стирание не завершено.");
            LogResult(false);
            FOutcome.Chip = TBslChipState::EraseUnfinished;
            Fail(TBslFailure::NotErased);
            return false;
        }
        LogResult(false);
        if (!EraseAgain())
            return false;
    }
}

// ---------------------------------------------------------------- consent

bool TBslSession::Consent(bool KnownToMatch, const std::string &Family)
{
    if (KnownToMatch || FPasswordConsent || FConsented)
        return true;
    if (FHost.Confirm("Загрузчик " + Family + " стирает основную память микроконтроллера, если пароль неверен. "
                      "Отправить пароль?",
                      capConsent)) {
        FConsented = true;   // for this operation
        return true;
    }
    FStep = TBslStep::Password;
    Say(TBslNote::NoConsent, "Пароль не отправлен: неверный пароль стирает основную память микроконтроллера.");
    LogResult(false);
    Fail(TBslFailure::NoConsent);
    return false;
}

// ---------------------------------------------------------------- progress

void TBslSession::AddProgress(uint64_t Bytes)
{
    if (!FCounting)
        return;
    FDone += Bytes;
    FHost.Progress(FDone, FTotal);
}

void TBslSession::StartProgress(uint64_t Total)
{
    FDone = 0;
    FTotal = Total;
    FHost.Progress(0, Total);
}
