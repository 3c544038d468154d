// The sequence layer of the loader engine (see bslengine.h): exchanges with
// abort, boxes and traffic lines, the steps and the operations.

#include "bslengine.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

#include "hexfmt.h"

namespace {

using namespace bsl;

constexpr unsigned BaudSettleMs = 10;  // the loader switches after its acknowledge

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

}  // namespace

void TBslHost::Progress(uint64_t, uint64_t) {}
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

bool TBslEngine::SetBaud(unsigned Baud)
{
    if (!FindBaud(Baud))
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
                               bool BoxOnSilence)
{
    // An abort stops before the next exchange: nothing more goes out.
    if (FAbort)
        return brFailed;
    const TBslReply R = FLink.Exchange(Cmd, Addr, Len, Src, Dst != nullptr, FHost.Traffic() ? &FTap : nullptr);
    switch (R.Kind) {
    case TBslReplyKind::NoSync:
        if (!FAbort && BoxOnSilence)
            FHost.MessageBox(msgNoAnswer, capNoAnswer);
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

void TBslEngine::ResetOutcome()
{
    FOutcome = TBslOutcome{};
    FErased.clear();
    FLoaderVersion = 0;
    FMismatch = false;
    FStep = TBslStep::None;
}

bool TBslEngine::BlockFits(const TMolvarBlock *Block)
{
    if (static_cast<uint32_t>(Block->Address) + static_cast<uint32_t>(Block->Size) <= AddressSpace
        && Block->Address >= 0 && Block->Size >= 0)
        return true;
    Log("Блок по адресу $" + HexWord(static_cast<uint32_t>(Block->Address)) + " размером $"
        + HexWord(static_cast<uint32_t>(Block->Size)) + " выходит за пределы памяти ($FFFF).");
    Log(txtError);
    Fail(TBslFailure::NoProject);
    return false;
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

bool TBslEngine::MassErase()
{
    Begin(TBslStep::Erase);
    FOutcome.Chip = TBslChipState::MaybeErased;
    if (!Finish(BslCommand(cmdMassErase, AddrMassErase, AddrMassErase, nullptr, nullptr)))
        return false;
    FOutcome.Chip = TBslChipState::Erased;
    return true;
}

bool TBslEngine::SendPassword(const TPassword &Password)
{
    Begin(TBslStep::Password);
    std::copy(Password.begin(), Password.end(), FTxBuf.begin());
    return Finish(BslCommand(cmdRxPassword, AddrPassword, PasswordLen, FTxBuf.data(), nullptr));
}

bool TBslEngine::ReadVersion(uint16_t &Version, bool LogVersionLine)
{
    Begin(TBslStep::Version);
    std::fill(FRxBuf.begin(), FRxBuf.end(), uint8_t(0));
    if (!Finish(BslCommand(cmdTxBlock, AddrVersion, 2, nullptr, FRxBuf.data())))
        return false;
    Version = static_cast<uint16_t>((FRxBuf[0] << 8) | FRxBuf[1]);
    FLoaderVersion = Version;
    if (LogVersionLine)
        Log("BSL Ver = " + HexByte(FRxBuf[0]) + "." + HexByte(FRxBuf[1]));
    return true;
}

bool TBslEngine::ChangeSpeed(uint16_t Version)
{
    if (FBaud == 9600 || Version < FirstBaudVersion)
        return true;   // older loaders are never asked
    const TBaud *B = FindBaud(FBaud);
    if (!B)
        return true;
    Begin(TBslStep::ChangeSpeed);
    const TBslResult R = BslCommand(cmdChangeBaud, B->Addr, B->Len, nullptr, nullptr);
    if (R == brNak && !FAbort) {
        Log("BSL не поддерживает смену скорости, работа продолжается на 9600.");
        return true;
    }
    if (R != brOk)
        return Finish(R);
    // The loader answered at the old speed and now listens at the new one.
    Pause(BaudSettleMs);
    if (!FLink.SetLineBaud(FBaud)) {
        Log("Порт не принимает скорость " + std::to_string(FBaud) + ".");
        return Finish(brFailed);
    }
    if (FAbort)
        return Finish(brFailed);
    // The new speed is proven by a whole exchange at it (the version read
    // again): a second bare sync would be taken for a frame's header. A
    // silent loader here is this step's failure, not the box's.
    uint8_t Probe[2];
    if (Command(cmdTxBlock, AddrVersion, 2, nullptr, Probe, false) != brOk) {
        std::string Text = "Нет ответа от BSL на скорости " + std::to_string(FBaud) + ".";
        if (!FBaudHint.empty())
            Text += " " + FBaudHint;
        Log(Text);
        LogResult(false);
        Fail(FAbort ? TBslFailure::Aborted : TBslFailure::Speed);
        return false;
    }
    return Finish(brOk);
}

bool TBslEngine::LoadPatch(const TMolvarProject &Patch, const TPassword &Password)
{
    Begin(TBslStep::WarmStart);
    if (!Finish(BslCommand(cmdLoadPC, AddrWarmStart, 0, nullptr, nullptr)))
        return false;
    if (!SendPassword(Password))
        return false;

    Begin(TBslStep::PatchLoad);
    if (!Patch.Complete) {
        Log("Патч не найден или ошибка целостности файла.");
        Fail(TBslFailure::Patch);
        return false;
    }
    // Only the first block of the patch file is the patch; a file without one,
    // or whose first block holds no byte, has nothing to run.
    if (Patch.BlockCount() == 0 || Patch.GetBlock(0)->Size == 0) {
        const std::string Text = "Файл патча не содержит ни одного блока.";
        Log(Text);
        Fail(TBslFailure::Patch);
        FHost.ErrorDialog(Text);
        return false;
    }
    const TMolvarBlock *Block = Patch.GetBlock(0);
    if (!BlockFits(Block)) {
        Fail(TBslFailure::Patch);
        return false;
    }
    // The patch's bytes are not the project's: they do not count as progress.
    FCounting = false;
    bool Ok = Finish(WriteBlock(Block, false));
    if (Ok) {
        Begin(TBslStep::PatchCheck);
        Ok = Finish(VerifyBlock(Block, false, false));
    }
    FCounting = true;
    return Ok;
}

bool TBslEngine::Unlock(const TPassword &Password, const TMolvarProject &Patch)
{
    if (!SendPassword(Password))
        return false;
    uint16_t Version = 0;
    if (!ReadVersion(Version, true))
        return false;
    FNeedPatch = Version <= LastPatchedVersion;
    if (FNeedPatch) {
        Log("Необходим патч.");
        return LoadPatch(Patch, Password);
    }
    return ChangeSpeed(Version);
}

// ---------------------------------------------------------------- operations

bool TBslEngine::Enter(TBslStep First)
{
    if (EnterBsl())
        return true;
    // Only an abort stops the entry; it counts against the first step.
    FStep = First;
    if (First == TBslStep::Erase)
        FOutcome.Chip = TBslChipState::MaybeErased;
    LogResult(false);
    Fail(TBslFailure::Aborted);
    return false;
}

bool TBslEngine::ProgramDevice(const TMolvarProject &Project, const TMolvarProject &Patch)
{
    ResetOutcome();
    try {
        return RunSequence(Project, Patch);
    } catch (const std::exception &E) {
        // Nothing in the sequence is expected to throw; should it, the run
        // ends here with the reason shown.
        Log(txtError);
        Fail(TBslFailure::NoAnswer);
        FHost.ErrorDialog(E.what());
        return false;
    }
}

bool TBslEngine::RunSequence(const TMolvarProject &Project, const TMolvarProject &Patch)
{
    if (!Project.Complete) {
        Log("Нет активного проекта.");
        Fail(TBslFailure::NoProject);
        return false;
    }
    uint64_t Bytes = 0;
    if (!BlocksFit(Project, Bytes))
        return false;
    StartProgress(2 * Bytes);   // written, then read back

    if (!Enter(TBslStep::Erase) || !MassErase() || !Unlock(ErasedPassword(), Patch))
        return false;

    Log(StepHeading(TBslStep::BlankCheck));

    Begin(TBslStep::Write);
    FOutcome.Chip = TBslChipState::PartlyWritten;
    for (int32_t i = 0; i < Project.BlockCount(); ++i)
        if (!Finish(WriteBlock(Project.GetBlock(i), FNeedPatch)))
            return false;
    FOutcome.Chip = TBslChipState::WrittenNotVerified;

    Begin(TBslStep::Verify);
    for (int32_t i = 0; i < Project.BlockCount(); ++i)
        if (!Finish(VerifyBlock(Project.GetBlock(i), FNeedPatch, true)))
            return false;
    FOutcome.Chip = TBslChipState::Verified;

    Begin(TBslStep::Start);
    FStep = TBslStep::None;
    RunTarget();
    return true;
}

bool TBslEngine::VerifyDevice(const TMolvarProject &Image, const TPassword &Password, const TMolvarProject &Patch)
{
    ResetOutcome();
    uint64_t Bytes = 0;
    if (!BlocksFit(Image, Bytes) || !Enter(TBslStep::Password) || !Unlock(Password, Patch))
        return false;
    Begin(TBslStep::Verify);
    StartProgress(Bytes);
    for (const auto &Block : Image.Blocks)
        if (!Finish(VerifyBlock(Block.get(), FNeedPatch, true)))
            return false;
    return true;
}

bool TBslEngine::ReadDevice(uint16_t Address, uint32_t Count, const TPassword &Password,
                            const TMolvarProject &Patch, std::vector<uint8_t> &Out)
{
    ResetOutcome();
    if (!Enter(TBslStep::Password) || !Unlock(Password, Patch))
        return false;
    Begin(TBslStep::Read);
    StartProgress(Count);
    TBslResult R = ReadMemory(Address, Count, FNeedPatch, Out);
    if (R == brOk && Out.size() != Count)
        R = brNak;   // an area past FFFF: not every byte asked for exists
    return Finish(R);
}

bool TBslEngine::EraseDevice()
{
    ResetOutcome();
    return Enter(TBslStep::Erase) && MassErase();
}

bool TBslEngine::ReadDeviceVersion(const TPassword *Password)
{
    ResetOutcome();
    if (!Enter(Password ? TBslStep::Password : TBslStep::Erase))
        return false;
    if (!Password && !MassErase())
        return false;
    uint16_t Version = 0;
    return SendPassword(Password ? *Password : ErasedPassword()) && ReadVersion(Version, true);
}
