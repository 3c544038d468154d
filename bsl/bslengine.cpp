// The sequence layer of the loader engine (see bslengine.h): abort and
// pauses, the control-line sequences, exchanges with abort, boxes, traffic
// lines and retries, and the logging of a step. The steps and operations
// themselves: bslsequence.cpp; block transfer: bslblocks.cpp.

#include "bslengine.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

#include "hexfmt.h"

namespace {

using namespace bsl;

const std::string txtOk = "Ok.";
const std::string txtError = "Ошибка!";
const std::string txtAborted = "Прервано оператором.";
const std::string msgNoAnswer = "Нет ответа от BSL.";
const std::string capNoAnswer = "Ощибка!";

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

// A reply that came, but not as the protocol shapes one: damaged on the line
// (or by the adapter), not a refusal of the loader.
bool Garbled(TBslReplyKind Kind)
{
    switch (Kind) {
    case TBslReplyKind::Unknown:
    case TBslReplyKind::Cut:
    case TBslReplyKind::BadChecksum:
    case TBslReplyKind::TooShort:
    case TBslReplyKind::AckForData: return true;
    default: return false;
    }
}

}  // namespace

void TBslHost::Progress(uint64_t, uint64_t) {}
bool TBslHost::Confirm(const std::string &, const std::string &) { return false; }
bool TBslHost::Traffic() { return false; }

void TBslEngine::TTrafficTap::Sent(const uint8_t *Frame, size_t Count)
{
    FHost.Log(TrafficLine(int(Count), ")-> ", Frame, Count));
}

void TBslEngine::TTrafficTap::Received(int Count, const uint8_t *Bytes)
{
    FHost.Log(TrafficLine(Count, ")<- ", Bytes, Count > 0 ? size_t(Count) : 0));
}

TBslEngine::TBslEngine(TSioApi &Sio, TBslHost &Host, int Port) : FLink(Sio, Port), FHost(Host), FTap(Host) {}

void TBslEngine::SetSleep(std::function<void(unsigned Ms)> Sleep)
{
    FSleep = std::move(Sleep);
}

void TBslEngine::Configure(const TBslConfig &Config)
{
    SetWiring(Config.Wiring);
    SetBaud(Config.Baud);
    SetRetries(Config.Retries);
    SetFamily(Config.Family);
    SetVerify(Config.Verify);
    SetPasswordConsent(Config.PasswordConsent);
}

bool TBslEngine::SetBaud(unsigned Baud)
{
    if (!bsl5::FindBaud(Baud))
        return false;
    FBaud = Baud;
    return true;
}

// ---------------------------------------------------------------- abort

void TBslEngine::Abort()
{
    {
        std::lock_guard<std::mutex> Lock(FAbortMutex);
        FAbort = true;
    }
    FAbortCv.notify_all();
}

void TBslEngine::ClearAbort()
{
    std::lock_guard<std::mutex> Lock(FAbortMutex);
    FAbort = false;
}

void TBslEngine::Pause(unsigned Ms)
{
    if (FSleep) {
        FSleep(Ms);
        return;
    }
    std::unique_lock<std::mutex> Lock(FAbortMutex);
    FAbortCv.wait_for(Lock, std::chrono::milliseconds(Ms), [this] { return FAbort.load(); });
}

// ---------------------------------------------------------------- control lines

void TBslEngine::Line(bool Reset, bool On)
{
    FLink.SetLine(Reset, On);
    if (FLink.Wiring().LineDelayMs)
        Pause(FLink.Wiring().LineDelayMs);
}

// A chip that was switched to a faster line starts again at 9600.
void TBslEngine::RestoreLineSpeed()
{
    if (FLink.LineBaud() != 9600)
        FLink.SetLineBaud(9600);
}

bool TBslEngine::EnterBsl()
{
    // A fresh start of the loader: segment A locked again, and with Auto
    // the family told again (the board may have been changed). For the same
    // reason an erase acknowledged before says nothing about the password
    // of the chip now on the line.
    FInfoAOpen5 = false;
    FErased5 = false;
    if (FFamily == TBslFamily::Auto)
        FActive = TBslFamily::Auto;
    RestoreLineSpeed();
    if (FAbort)
        return false;
    Line(false, true);
    Pause(EnterBslPauseMs);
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
    Line(false, true);
    return true;
}

void TBslEngine::RunTarget()
{
    RestoreLineSpeed();
    Line(true, true);
    Line(true, false);
}

// ---------------------------------------------------------------- exchanges

TBslResult TBslEngine::BslSync()
{
    return FLink.Sync() ? brOk : brFailed;
}

TBslResult TBslEngine::BslCommand(uint8_t Cmd, uint16_t Addr, uint16_t Len, const uint8_t *Src, uint8_t *Dst)
{
    return Command(Cmd, Addr, Len, Src, Dst, true);
}

TBslResult TBslEngine::Command(uint8_t Cmd, uint16_t Addr, uint16_t Len, const uint8_t *Src, uint8_t *Dst,
                               bool BoxOnSilence, TBslFill Fill)
{
    FLastKind = TBslReplyKind::NotSent;
    FLastWas5 = false;
    // An abort stops before the next exchange: nothing more goes out.
    if (FAbort)
        return brFailed;
    const TBslReply R = FLink.Exchange(Cmd, Addr, Len, Src, Dst != nullptr, FHost.Traffic() ? &FTap : nullptr, Fill);
    FLastKind = R.Kind;
    switch (R.Kind) {
    case TBslReplyKind::NoSync:
        if (BoxOnSilence)
            BoxForSilence();
        return brFailed;
    case TBslReplyKind::Data:
        if (Dst)
            std::memcpy(Dst, R.Data, Len);
        return FAbort ? brFailed : brOk;
    case TBslReplyKind::Ack:
        return FAbort ? brFailed : brOk;
    case TBslReplyKind::Refusal:
        return FAbort ? brFailed : brNak;
    case TBslReplyKind::Cut:
    case TBslReplyKind::BadChecksum:
    case TBslReplyKind::TooShort:
    case TBslReplyKind::AckForData:
        return brNak;
    case TBslReplyKind::NotSent:
    case TBslReplyKind::NoReply:
    case TBslReplyKind::Unknown:
        break;
    }
    return brFailed;
}

// The ROM loader: the sync got no answer. The newer family has no sync: the
// first packet of the operation got nothing back.
bool TBslEngine::Silent() const
{
    if (FLastWas5)
        return FLast5.Kind == TBsl5ReplyKind::NoReply && !FHeard5;
    return FLastKind == TBslReplyKind::NoSync;
}

// After a change of speed was sent (Acked: its acknowledge came): the port
// moves to the new speed and the loader is looked for there; when the
// acknowledge was lost and the loader is not there, at the old speed, where
// the change is to be sent again. Answers: the family's exchange that
// changes nothing, with its retries (flags as for Send). True when the step
// is over (its "Ok." or "Ошибка!" logged, Result set); false: send the
// change again.
bool TBslEngine::SpeedChanged(bool Acked, bool (TBslEngine::*Answers)(unsigned Flags), bool &Result)
{
    Pause(BaudSettleMs);
    if (!FLink.SetLineBaud(FBaud)) {
        Log("Порт не принимает скорость " + std::to_string(FBaud) + ".");
        Result = Finish(brFailed);
        return true;
    }
    if (FAbort) {
        Result = Finish(brFailed);
        return true;
    }
    if ((this->*Answers)(sfRefusalCurable)) {
        Result = Finish(brOk);
        return true;
    }
    if (!Acked && !FAbort) {
        // Still at the old speed: the change is sent again there.
        RestoreLineSpeed();
        if ((this->*Answers)(0))
            return false;
    }
    std::string Text = "Нет ответа от BSL на скорости " + std::to_string(FBaud) + ".";
    if (!FBaudHint.empty())
        Text += " " + FBaudHint;
    Log(Text);
    LogResult(false);
    Fail(FAbort ? TBslFailure::Aborted : TBslFailure::Speed);
    Result = false;
    return true;
}

void TBslEngine::BoxForSilence()
{
    if (!FAbort)
        FHost.MessageBox(msgNoAnswer, capNoAnswer);
}

// ---------------------------------------------------------------- retries

// What a resend can cure: a reply lost, garbled, cut short or of the wrong
// kind, a sync without answer (the frame was not sent), and for frames
// whose resend is harmless a refusal.
bool TBslEngine::Curable(bool RefusalCurable) const
{
    if (FLastWas5)
        return Curable5();
    switch (FLastKind) {
    case TBslReplyKind::NoSync:
    case TBslReplyKind::NoReply:
    case TBslReplyKind::Unknown:
    case TBslReplyKind::Cut:
    case TBslReplyKind::BadChecksum:
    case TBslReplyKind::TooShort:
    case TBslReplyKind::AckForData:
        return true;
    case TBslReplyKind::Refusal:
        return RefusalCurable;
    default:
        return false;
    }
}

std::string TBslEngine::RetryReason() const
{
    if (FLastWas5)
        return Reason5();
    switch (FLastKind) {
    case TBslReplyKind::NoSync: return "нет ответа на синхронизацию";
    case TBslReplyKind::NoReply: return "нет ответа";
    case TBslReplyKind::Unknown: return "неизвестный ответ";
    case TBslReplyKind::Cut: return "ответ оборван";
    case TBslReplyKind::BadChecksum: return "неверная контрольная сумма ответа";
    case TBslReplyKind::TooShort: return "ответ короче запрошенного";
    case TBslReplyKind::AckForData: return "подтверждение вместо данных";
    case TBslReplyKind::Refusal: return "отказ";
    default: return "сбой обмена";
    }
}

// "Повтор 1 из 2 (Запись программы): нет ответа."
void TBslEngine::LogRetry(unsigned Try)
{
    std::string Step = StepHeading(FStep, FBaud);
    while (!Step.empty() && Step.back() == '.')
        Step.pop_back();
    Log("Повтор " + std::to_string(Try) + " из " + std::to_string(FRetries) + (Step.empty() ? "" : " (" + Step + ")")
        + ": " + RetryReason() + ".");
    ++FOutcome.Retries;
}

TBslResult TBslEngine::Send(uint8_t Cmd, uint16_t Addr, uint16_t Len, const uint8_t *Src, uint8_t *Dst,
                            unsigned Flags)
{
    return Retried([&] { return Command(Cmd, Addr, Len, Src, Dst, false); }, Flags);
}

TBslResult TBslEngine::Retried(const std::function<TBslResult()> &Attempt, unsigned Flags)
{
    for (unsigned Try = 0;; ++Try) {
        const TBslResult R = Attempt();
        if (R == brOk)
            return R;
        if (FAbort || Try >= FRetries || !Curable(Flags & sfRefusalCurable)) {
            if (Silent() && !(Flags & sfNoBox))
                BoxForSilence();
            return R;
        }
        LogRetry(Try + 1);
    }
}

// A block frame, after a Load PC to the patch when asked: the patch serves
// only the frame right after its Load PC, so a failure of either is cured by
// sending both again.
TBslResult TBslEngine::BlockFrame(bool LoadPcFirst, uint8_t Cmd, uint16_t Addr, uint16_t Len, const uint8_t *Src,
                                  uint8_t *Dst, TBslFill Fill)
{
    return Retried(
        [&] {
            if (LoadPcFirst) {
                const TBslResult R = Command(cmdLoadPC, AddrPatch, 0, nullptr, nullptr, false);
                if (R != brOk)
                    return R;
            }
            return Command(Cmd, Addr, Len, Src, Dst, false, Fill);
        },
        sfRefusalCurable);
}

// ---------------------------------------------------------------- steps

void TBslEngine::Fail(TBslFailure Failure)
{
    FOutcome.Failure = Failure;
    FOutcome.Step = FStep;
}

void TBslEngine::Fail(TBslResult R)
{
    if (FAbort)
        Fail(TBslFailure::Aborted);
    else if (FMismatch)
        Fail(TBslFailure::Mismatch);
    else if (R != brOk && Garbled(FLastKind))
        Fail(TBslFailure::BadReply);
    else
        Fail(R == brNak ? TBslFailure::Refused : TBslFailure::NoAnswer);
}

void TBslEngine::LogResult(bool Ok)
{
    if (Ok) {
        Log(txtOk);
        return;
    }
    if (FAbort)
        Log(txtAborted);
    Log(txtError);
}

bool TBslEngine::Finish(TBslResult R)
{
    LogResult(R == brOk);
    if (R != brOk)
        Fail(R);
    return R == brOk;
}

void TBslEngine::Begin(TBslStep Step)
{
    FStep = Step;
    Log(StepHeading(Step, FBaud));
}

std::string TBslEngine::LoaderVersionText() const
{
    if (FActive == TBslFamily::F5xx && FVersion5 != decltype(FVersion5){})
        return HexByte(FVersion5[0]) + "." + HexByte(FVersion5[1]) + "." + HexByte(FVersion5[2]) + "."
               + HexByte(FVersion5[3]);
    if (!FLoaderVersion)
        return {};
    return HexByte(uint8_t(FLoaderVersion >> 8)) + "." + HexByte(uint8_t(FLoaderVersion & 0xFF));
}

void TBslEngine::ResetOutcome()
{
    FOutcome = TBslOutcome{};
    FActive = FFamily;
    FVersion5 = {};
    FConsented5 = false;
    FErased.clear();
    FLoaderVersion = 0;
    FMismatch = false;
    FStep = TBslStep::None;
}

bool TBslEngine::BlockFits(const TMolvarBlock *Block)
{
    // Until the family is known, the wider reach; the ROM loader's is
    // checked once it has answered (RomReach).
    const uint32_t Reach = FActive == TBslFamily::Rom ? RomAddressSpace : bsl5::AddressLimit;
    if (Block->Address >= 0 && Block->Size >= 0
        && uint64_t(Block->Address) + uint64_t(Block->Size) <= Reach)
        return true;
    Log("Блок по адресу $" + HexWord(static_cast<uint32_t>(Block->Address)) + " размером $"
        + HexWord(static_cast<uint32_t>(Block->Size)) + " выходит за пределы памяти ($"
        + HexWord(Reach - 1) + ").");
    if (Reach == RomAddressSpace && Block->Address >= 0 && uint64_t(Block->Address) + uint64_t(Block->Size) <= bsl5::AddressLimit)
        Log(txtRomReach);
    Log(txtError);
    Fail(TBslFailure::NoProject);
    return false;
}

bool TBslEngine::RomReach(const TMolvarProject &Project)
{
    uint64_t Bytes = 0;
    return BlocksFit(Project, Bytes);
}

bool TBslEngine::BlocksFit(const TMolvarProject &Project, uint64_t &Bytes)
{
    Bytes = 0;
    for (int32_t i = 0; i < Project.BlockCount(); ++i) {
        if (!BlockFits(Project.GetBlock(i)))
            return false;
        Bytes += uint64_t(Project.GetBlock(i)->Size);
    }
    return true;
}

