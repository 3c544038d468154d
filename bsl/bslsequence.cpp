// The steps and operations of the sequence layer (see bslengine.h): erase,
// password, version, change of speed, the patch, the blank check, and the
// operations that put them together.

#include <algorithm>
#include <exception>

#include "bslengine.h"
#include "bslpatch.h"
#include "hexfmt.h"

using namespace bsl;

namespace {

constexpr int ExtraErases = 2;         // erases after the first when the flash is not blank

// A range of flash the project writes: [Start, End), word-aligned.
struct TRange {
    uint32_t Start, End;
};

// The flash the project will write, its blocks merged and widened to whole
// words (the loader writes words). RAM and peripherals are not erased, so
// they are not checked.
std::vector<TRange> FlashRanges(const TMolvarProject &Project)
{
    std::vector<TRange> Ranges;
    for (const auto &B : Project.Blocks) {
        if (B->Size <= 0)
            continue;
        const uint32_t Start = std::max<uint32_t>(uint32_t(B->Address) & ~1u, FlashStart);
        const uint32_t End = std::min<uint32_t>((uint32_t(B->Address) + uint32_t(B->Size) + 1) & ~1u, RomAddressSpace);
        if (Start < End)
            Ranges.push_back({Start, End});
    }
    std::sort(Ranges.begin(), Ranges.end(), [](const TRange &A, const TRange &B) { return A.Start < B.Start; });
    std::vector<TRange> Merged;
    for (const TRange &R : Ranges) {
        if (!Merged.empty() && R.Start <= Merged.back().End)
            Merged.back().End = std::max(Merged.back().End, R.End);
        else
            Merged.push_back(R);
    }
    return Merged;
}

}  // namespace

bool TBslEngine::MassErase()
{
    if (!FamilyKnown())
        return false;
    if (Newer())
        return MassErase5();
    Begin(TBslStep::Erase);
    FOutcome.Chip = TBslChipState::MaybeErased;
    if (!Finish(Send(cmdMassErase, AddrMassErase, AddrMassErase, nullptr, nullptr, sfRefusalCurable)))
        return false;
    FOutcome.Chip = TBslChipState::Erased;
    return true;
}

bool TBslEngine::SendPassword(const TPassword &Password)
{
    if (!FamilyKnown())
        return false;
    if (Newer()) {
        // A single step of its own: a Yes given to an earlier one does not
        // carry over.
        FConsented5 = false;
        return Password5(Password);
    }
    Begin(TBslStep::Password);
    std::copy(Password.begin(), Password.end(), FTxBuf.begin());
    return Finish(Send(cmdRxPassword, AddrPassword, PasswordLen, FTxBuf.data(), nullptr, sfRefusalCurable));
}

bool TBslEngine::ReadVersion(uint16_t &Version, bool LogVersionLine)
{
    if (!FamilyKnown())
        return false;
    if (Newer()) {
        if (!Version5(LogVersionLine))
            return false;
        Version = FLoaderVersion;
        return true;
    }
    Begin(TBslStep::Version);
    std::fill(FRxBuf.begin(), FRxBuf.end(), uint8_t(0));
    if (!Finish(Send(cmdTxBlock, AddrVersion, 2, nullptr, FRxBuf.data(), sfRefusalCurable)))
        return false;
    Version = static_cast<uint16_t>((FRxBuf[0] << 8) | FRxBuf[1]);
    FLoaderVersion = Version;
    if (LogVersionLine)
        Log("BSL Ver = " + HexByte(FRxBuf[0]) + "." + HexByte(FRxBuf[1]));
    return true;
}

// Whether the loader answers at the port's present speed: the version read,
// a whole exchange (a second bare sync would be taken for a frame's header).
bool TBslEngine::Answers(unsigned Flags)
{
    uint8_t Probe[2];
    return Send(cmdTxBlock, AddrVersion, 2, nullptr, Probe, Flags | sfNoBox) == brOk;
}

// The change of speed is acknowledged at the old speed; the loader listens
// at the new one from then on. When the acknowledge is lost, the loader may
// have switched or not: it is looked for at the new speed, then at the old
// one, where the frame is sent again.
bool TBslEngine::ChangeSpeed(uint16_t Version)
{
    if (FBaud == 9600 || Version < FirstBaudVersion)
        return true;   // older loaders are never asked
    Begin(TBslStep::ChangeSpeed);
    const TBaud *B = FindBaud(FBaud);
    if (!B) {
        // Faster speeds are the newer family's: this loader is not asked.
        Log("BSL не поддерживает смену скорости, работа продолжается на 9600.");
        return Finish(brOk);
    }
    for (unsigned Try = 0;; ++Try) {
        const TBslResult R = Command(cmdChangeBaud, B->Addr, B->Len, nullptr, nullptr, false);
        if (R == brNak && FLastKind == TBslReplyKind::Refusal && !FAbort) {
            Log("BSL не поддерживает смену скорости, работа продолжается на 9600.");
            return true;
        }
        const bool Acked = R == brOk;
        if (!Acked) {
            if (FAbort || Try >= FRetries || !Curable(false)) {
                if (FLastKind == TBslReplyKind::NoSync)
                    BoxForSilence();
                return Finish(R);
            }
            LogRetry(Try + 1);
            if (FLastKind == TBslReplyKind::NoSync)
                continue;   // the frame did not go out
        }
        bool Result = false;
        if (SpeedChanged(Acked, &TBslEngine::Answers, Result))
            return Result;
    }
}

// The warm start restarts the loader and locks it: sent again only when it
// did not go out or was refused. A lost acknowledge means it was probably
// done; the password that follows proves it.
bool TBslEngine::WarmStart()
{
    Begin(TBslStep::WarmStart);
    for (unsigned Try = 0;; ++Try) {
        const TBslResult R = Command(cmdLoadPC, AddrWarmStart, 0, nullptr, nullptr, false);
        if (R == brOk)
            return Finish(R);
        if (FAbort || Try >= FRetries || !Curable(true)) {
            if (FLastKind == TBslReplyKind::NoSync)
                BoxForSilence();
            return Finish(R);
        }
        if (FLastKind == TBslReplyKind::NoSync || FLastKind == TBslReplyKind::Refusal) {
            LogRetry(Try + 1);
            continue;
        }
        Log("Нет подтверждения (" + RetryReason() + "): BSL, вероятно, перезапущен, это покажет пароль.");
        ++FOutcome.Retries;
        return Finish(brOk);
    }
}

bool TBslEngine::LoadPatch(const TMolvarProject &Patch, const TPassword &Password)
{
    if (!WarmStart() || !SendPassword(Password))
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
    // A patch block anywhere but RAM from 0220h would be written where it
    // says (into flash, say), and the Load PC would then run whatever RAM
    // holds: refused before a byte of it is sent.
    const TPatchFault Where = CheckPatch(Patch);
    if (Where == TPatchFault::NotAtEntry || Where == TPatchFault::PastRam) {
        const std::string Text = "Патч должен лежать в ОЗУ с адреса $0220 (до $0A00).";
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
    // Only its first block goes to the chip, so its fill bytes stay 0xFF.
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
    if (!FamilyKnown())
        return false;
    if (Newer())
        return Password5(Password) && Unlocked5();
    if (!SendPassword(Password))
        return false;
    uint16_t Version = 0;
    if (!ReadVersion(Version, true))
        return false;
    FVersion = Version;
    FNeedPatch = Version <= LastPatchedVersion;
    if (FNeedPatch) {
        Log("Необходим патч.");
        return LoadPatch(Patch, Password);
    }
    return ChangeSpeed(Version);
}

// Loaders from 1.60 on check that a range is erased (every byte 0xFF): each
// range the project writes is checked before the first byte is written. A
// flash that is not blank is erased again, at most twice more; then the run
// stops with the erase unfinished. Older loaders have no such command: the
// line stands alone.
bool TBslEngine::BlankCheck(const TMolvarProject &Project, const std::function<bool()> &EraseAgain)
{
    const std::vector<TRange> Ranges = FlashRanges(Project);
    if (FVersion < FirstEraseCheckVersion || Ranges.empty()) {
        FStep = TBslStep::BlankCheck;
        Log(StepHeading(TBslStep::BlankCheck));
        return true;
    }
    for (int Erases = 0;; ++Erases) {
        Begin(TBslStep::BlankCheck);
        const TRange *NotBlank = nullptr;
        for (const TRange &R : Ranges) {
            // A refusal is the loader's verdict, not a glitch to resend.
            const TBslResult Result = Send(cmdEraseCheck, uint16_t(R.Start), uint16_t(R.End - R.Start), nullptr,
                                           nullptr, 0);
            if (Result == brOk)
                continue;
            if (FAbort || FLastKind != TBslReplyKind::Refusal)
                return Finish(Result);
            NotBlank = &R;
            break;
        }
        if (!NotBlank)
            return Finish(brOk);
        Log("Память не стёрта: $" + HexWord(NotBlank->Start) + "-$" + HexWord(NotBlank->End - 1) + ".");
        if (Erases == ExtraErases) {
            Log("Стирание не завершено.");
            LogResult(false);
            FOutcome.Chip = TBslChipState::EraseUnfinished;
            Fail(TBslFailure::NotErased);
            return false;
        }
        LogResult(false);
        if (!(EraseAgain ? EraseAgain() : MassErase()))
            return false;
    }
}

// ---------------------------------------------------------------- operations

bool TBslEngine::Enter(TBslStep First)
{
    FHeard5 = false;
    FErased5 = false;
    FInfoAOpen5 = false;
    FActive = FFamily;
    if (EnterBsl())
        return FFamily != TBslFamily::Auto || Detect(First);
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
        Log("Ошибка!");
        Fail(TBslFailure::NoAnswer);
        FHost.ErrorDialog(E.what());
        return false;
    }
}

// The start of a programming run: a complete project whose blocks fit, and
// the progress of writing and reading back all its bytes.
bool TBslEngine::StartRun(const TMolvarProject &Project)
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
    return true;
}

bool TBslEngine::RunSequence(const TMolvarProject &Project, const TMolvarProject &Patch)
{
    if (!StartRun(Project))
        return false;

    if (!Enter(TBslStep::Erase))
        return false;
    if (Newer())
        return Program5(Project);
    if (!RomReach(Project) || !MassErase() || !Unlock(ErasedPassword(), Patch) || !BlankCheck(Project))
        return false;
    return WriteVerifyAndStart(Project);
}

// The end of a programming run, on an unlocked and blank chip: every block
// written (fill bytes carry the image's own byte where another block programs
// it), every block read back and compared, the chip started.
bool TBslEngine::WriteVerifyAndStart(const TMolvarProject &Project)
{
    const TBslImageBytes Image(Project);

    Begin(TBslStep::Write);
    FOutcome.Chip = TBslChipState::PartlyWritten;
    for (int32_t i = 0; i < Project.BlockCount(); ++i)
        if (!Finish(WriteBlock(Project.GetBlock(i), FNeedPatch, &Image)))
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
    if (!BlocksFit(Image, Bytes))
        return false;
    // A password this family may answer with an erase is agreed to before the chip is entered.
    if (FFamily == TBslFamily::F5xx && !Consent5(Password))
        return false;
    if (!Enter(TBslStep::Password))
        return false;
    if (Newer()) {
        StartProgress(Bytes);
        return Verify5(Image, Password);
    }
    if (!RomReach(Image) || !Unlock(Password, Patch))
        return false;
    Begin(TBslStep::Verify);
    StartProgress(Bytes);
    for (const auto &Block : Image.Blocks)
        if (!Finish(VerifyBlock(Block.get(), FNeedPatch, true)))
            return false;
    return true;
}

bool TBslEngine::ReadDevice(uint32_t Address, uint32_t Count, const TPassword &Password,
                            const TMolvarProject &Patch, std::vector<uint8_t> &Out)
{
    ResetOutcome();
    Out.clear();
    if (FFamily == TBslFamily::F5xx && !Consent5(Password))
        return false;
    if (!Enter(TBslStep::Password))
        return false;
    if (Newer())
        return Read5(Address, Count, Password, Out);
    if (uint64_t(Address) + Count > RomAddressSpace) {
        FStep = TBslStep::Read;
        Log(txtRomReach);
        LogResult(false);
        Fail(TBslFailure::NoProject);
        return false;
    }
    if (!Unlock(Password, Patch))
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
    if (Newer()) {
        // This family tells its version to anyone: no erase, no password.
        if (Password)
            Log("Пароль не отправлен: версию BSL F5xx/F6xx/FRxx можно прочесть без него.");
        return Version5(true);
    }
    if (!Password && !MassErase())
        return false;
    uint16_t Version = 0;
    return SendPassword(Password ? *Password : ErasedPassword()) && ReadVersion(Version, true);
}
