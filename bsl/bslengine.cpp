// The operations of the loader engine (see bslengine.h), written once over
// the loader interface: the family's loader does each step, the session
// keeps the outcome.

#include "bslengine.h"

#include <algorithm>
#include <exception>

#include "hexfmt.h"

using namespace bsl;

TBslEngine::TBslEngine(TSioApi &Sio, TBslHost &Host, int Port)
    : FPort(Sio, Port), FSession(Host, FPort), FRom(FSession, FPort), FF5(FSession, FPort)
{
}

void TBslEngine::Configure(const TBslConfig &Config)
{
    SetWiring(Config.Wiring);
    SetBaud(Config.Baud);
    SetRetries(Config.Retries);
    SetFamily(Config.Family);
    SetChip(Config.Chip);
    SetEraseCycles(Config.EraseCycles);
    SetVerify(Config.Verify);
    SetPasswordConsent(Config.PasswordConsent);
    SetEntry(Config.Entry);
}

void TBslEngine::SetEraseCycles(unsigned Cycles)
{
    FEraseCycles = std::clamp(Cycles, 1u, EraseCyclesMax);
    FRom.SetEraseCycles(FEraseCycles);
}

void TBslEngine::SetChip(TBslChip Chip)
{
    FChip = Chip;
    const TBslFamily Family = FamilyOf(Chip);
    if (Family != TBslFamily::Auto)
        SetFamily(Family);
    FF5.SetChip(Family == TBslFamily::F5xx ? Chip : TBslChip::Auto);
    FRom.SetChip(Family == TBslFamily::Rom ? Chip : TBslChip::Auto);
}

bool TBslEngine::SetBaud(unsigned Baud)
{
    if (!KnownBaud(Baud))
        return false;
    FSession.SetBaud(Baud);
    return true;
}

TBslLoader *TBslEngine::LoaderOf(TBslFamily Family)
{
    switch (Family) {
    case TBslFamily::Rom: return &FRom;
    case TBslFamily::F5xx: return &FF5;
    case TBslFamily::Auto: break;
    }
    return nullptr;
}

// ---------------------------------------------------------------- entry

bool TBslEngine::EnterBsl()
{
    // With Auto the family is told again (the board may have been changed).
    if (FFamily == TBslFamily::Auto)
        FActive = TBslFamily::Auto;
    // Until an answer has told the family, the prober's entry starts the loader.
    TBslLoader *Loader = Active();
    return (Loader ? *Loader : static_cast<TBslLoader &>(FF5)).Enter();
}

void TBslEngine::RunTarget()
{
    if (TBslLoader *Loader = Active())
        Loader->Start();
    else
        FSession.RunSequence();
}

bool TBslEngine::Enter(TBslStep First)
{
    FF5.NewOperation();
    FActive = FFamily;
    if (EnterBsl())
        return FFamily != TBslFamily::Auto || Detect(First);
    // Only an abort stops the entry; it counts against the first step. No
    // frame went out, so the chip is untouched, whatever that step is.
    FSession.SetStep(First);
    FSession.SetChip(TBslChipState::Untouched);
    FSession.LogResult(false);
    FSession.Fail(TBslFailure::Aborted);
    return false;
}

// The newer family's version packet is harmless to both: its loader tells
// the family (TBslLoader::Probe). A ROM loader is then started again through
// the control lines, so that it meets the operation's first frame fresh.
bool TBslEngine::Detect(TBslStep First)
{
    switch (FF5.Probe()) {
    case TBslProbe::This:
        FActive = TBslFamily::F5xx;
        Say(Typed(TBslNote::Family, FF5.Name()), "BSL: " + FF5.Name() + ".");
        return true;
    case TBslProbe::Other: {
        Say(Typed(TBslNote::Family, FRom.Name()), "BSL: " + FRom.Name() + ".");
        const bool Entered = FRom.Enter();
        FActive = TBslFamily::Rom;
        if (Entered)
            return true;
        break;   // aborted in the entry pause
    }
    case TBslProbe::None: break;
    }
    FSession.SetStep(First);
    FActive = TBslFamily::Auto;
    FSession.LogResult(false);
    // A refusal (an error acknowledge or a message) is an answer in the
    // protocol's shape, not a garbled one.
    const TBslAnswer Answer = FSession.Last().Answer;
    FSession.Fail(Aborted()                                                          ? TBslFailure::Aborted
                  : Answer == TBslAnswer::Lost || Answer == TBslAnswer::Silent ? TBslFailure::NoAnswer
                  : Answer == TBslAnswer::Refused                              ? TBslFailure::Refused
                                                                                     : TBslFailure::BadReply);
    return false;
}

bool TBslEngine::FamilyKnown()
{
    if (FFamily != TBslFamily::Auto) {
        FActive = FFamily;
        return true;
    }
    if (FActive != TBslFamily::Auto)
        return true;
    return Detect(FSession.Step());
}

// ---------------------------------------------------------------- single steps

bool TBslEngine::MassErase()
{
    return FamilyKnown() && Active()->MassErase();
}

bool TBslEngine::SendPassword(const TPassword &Password)
{
    if (!FamilyKnown())
        return false;
    // A single step of its own: a Yes given to an earlier one does not carry over.
    FSession.ForgetConsent();
    return Active()->SendPassword(Password);
}

bool TBslEngine::ReadVersion(uint16_t &Version, bool LogVersionLine)
{
    if (!FamilyKnown() || !Active()->ReadVersion(LogVersionLine))
        return false;
    Version = FSession.LoaderVersion();
    return true;
}

bool TBslEngine::Unlock(const TPassword &Password, const TMolvarProject &Patch)
{
    return FamilyKnown() && Active()->Unlock(Password, Patch);
}

// ---------------------------------------------------------------- checks before a run

void TBslEngine::ResetOutcome()
{
    FSession.ResetOutcome();
    FActive = FFamily;
}

bool TBslEngine::ConsentFirst(const TPassword &Password)
{
    TBslLoader *Loader = LoaderOf(FFamily);
    return !Loader || !Loader->WrongPasswordErases()
           || FSession.Consent(Loader->PasswordKnown(Password), Loader->Name());
}

bool TBslEngine::BlockFits(const TMolvarBlock *Block)
{
    // Until the family is known, the widest reach; the loader's own is
    // checked once it has answered.
    const TBslLoader *Loader = Active();
    uint32_t Reach = 0;
    for (const TBslFamily F : {TBslFamily::Rom, TBslFamily::F5xx})
        if (!Loader || LoaderOf(F) == Loader)
            Reach = std::max(Reach, LoaderOf(F)->Map().Reach);
    const uint64_t End = uint64_t(Block->Address) + uint64_t(Block->Size);
    if (Block->Address >= 0 && Block->Size >= 0 && End <= Reach)
        return true;
    Say(Typed(TBslNote::BlockOutside, uint32_t(Block->Address), uint32_t(Block->Size), Reach - 1),
        "Блок по адресу $" + HexWord(static_cast<uint32_t>(Block->Address)) + " размером $"
            + HexWord(static_cast<uint32_t>(Block->Size)) + " выходит за пределы памяти ($" + HexWord(Reach - 1)
            + ").");
    // A block the project may carry that this loader cannot address.
    if (Loader && Reach < AddressSpace && Block->Address >= 0 && End <= AddressSpace)
        Say(Loader->ReachTyped(), Loader->ReachNote());
    Say(Typed(TBslNote::Error), "Ошибка!");
    FSession.Fail(TBslFailure::NoProject);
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

bool TBslEngine::StartRun(const TMolvarProject &Project)
{
    if (!Project.Complete) {
        Say(Typed(TBslNote::NoProject), "Нет активного проекта.");
        FSession.Fail(TBslFailure::NoProject);
        return false;
    }
    uint64_t Bytes = 0;
    if (!BlocksFit(Project, Bytes))
        return false;
    FSession.StartProgress(2 * Bytes);   // written, then read back
    return true;
}

bool TBslEngine::Guarded(const std::function<bool()> &Operation)
{
    try {
        return Operation();
    } catch (const std::exception &E) {
        // Nothing in the sequence is expected to throw; should it, the run
        // ends here with the reason shown.
        Say(Typed(TBslNote::Error), "Ошибка!");
        FSession.Fail(TBslFailure::NoAnswer);
        FSession.Host().ErrorDialog(E.what());
        return false;
    }
}

// ---------------------------------------------------------------- operations

bool TBslEngine::ProgramDevice(const TMolvarProject &Project, const TMolvarProject &Patch)
{
    ResetOutcome();
    return Guarded([&] { return RunProgram(Project, Patch); });
}

bool TBslEngine::RunProgram(const TMolvarProject &Project, const TMolvarProject &Patch)
{
    uint64_t Bytes = 0;
    if (!StartRun(Project) || !Enter(TBslStep::Erase) || !BlocksFit(Project, Bytes))
        return false;
    TBslLoader &L = *Active();
    // The loader's reach is its row's once it told its chip (and version).
    if (!L.MassErase() || !L.Unlock(ErasedPassword(), Patch) || !BlocksFit(Project, Bytes)
        || !L.PrepareBlank(Project, [&L] { return L.MassErase(); }))
        return false;
    return WriteVerifyAndStart(Project);
}

bool TBslEngine::WriteVerifyAndStart(const TMolvarProject &Project)
{
    TBslLoader &L = *Active();
    // Fill bytes carry the image's own byte where another block programs it.
    const TBslImageBytes Image(Project);

    FSession.Begin(TBslStep::Write);
    FSession.SetChip(TBslChipState::PartlyWritten);
    for (int32_t i = 0; i < Project.BlockCount(); ++i)
        if (!FSession.Finish(L.WriteBlock(*Project.GetBlock(i), Image)))
            return false;
    FSession.SetChip(TBslChipState::WrittenNotVerified);

    FSession.Begin(TBslStep::Verify);
    for (int32_t i = 0; i < Project.BlockCount(); ++i)
        if (!FSession.Finish(L.VerifyBlock(*Project.GetBlock(i))))
            return false;
    FSession.SetChip(TBslChipState::Verified);

    FSession.Begin(TBslStep::Start);
    FSession.SetStep(TBslStep::None);
    L.Start();
    return true;
}

bool TBslEngine::VerifyDevice(const TMolvarProject &Image, const TPassword &Password, const TMolvarProject &Patch)
{
    ResetOutcome();
    uint64_t Bytes = 0;
    if (!BlocksFit(Image, Bytes) || !ConsentFirst(Password) || !Enter(TBslStep::Password)
        || !BlocksFit(Image, Bytes))
        return false;
    TBslLoader &L = *Active();
    if (!L.Unlock(Password, Patch) || !BlocksFit(Image, Bytes))
        return false;
    FSession.Begin(TBslStep::Verify);
    FSession.StartProgress(Bytes);
    for (const auto &Block : Image.Blocks)
        if (!FSession.Finish(L.VerifyBlock(*Block)))
            return false;
    return true;
}

bool TBslEngine::ReadDevice(uint32_t Address, uint32_t Count, const TPassword &Password,
                            const TMolvarProject &Patch, std::vector<uint8_t> &Out)
{
    ResetOutcome();
    Out.clear();
    if (!ConsentFirst(Password) || !Enter(TBslStep::Password))
        return false;
    TBslLoader &L = *Active();
    const auto Reaches = [&] {
        if (uint64_t(Address) + Count <= L.Map().Reach)
            return true;
        FSession.SetStep(TBslStep::Read);
        Say(L.ReachTyped(), L.ReachNote());
        FSession.LogResult(false);
        FSession.Fail(TBslFailure::NoProject);
        return false;
    };
    // Once before the password, once the loader told its chip.
    if (!Reaches() || !L.Unlock(Password, Patch) || !Reaches())
        return false;
    FSession.Begin(TBslStep::Read);
    FSession.StartProgress(Count);
    TBslResult R = L.ReadMemory(Address, Count, Out);
    if (R == brOk && Out.size() != Count)
        R = brNak;   // not every byte asked for exists
    return FSession.Finish(R);
}

bool TBslEngine::EraseDevice()
{
    ResetOutcome();
    return Enter(TBslStep::Erase) && Active()->MassErase();
}

bool TBslEngine::EraseDevice(const TBslEraseRequest &Request, const TPassword &Password, const TMolvarProject &Patch)
{
    if (Request.Scope == TBslEraseScope::All)
        return EraseDevice();
    ResetOutcome();
    return Guarded([&] {
        const TBslLoader *Known = LoaderOf(FFamily);
        const bool Unlocks = !Known || Known->EraseNeedsUnlock(Request.Scope);
        if ((Unlocks && !ConsentFirst(Password)) || !Enter(Unlocks ? TBslStep::Password : TBslStep::Erase))
            return false;
        TBslLoader &L = *Active();
        if (L.EraseNeedsUnlock(Request.Scope) && !L.Unlock(Password, Patch))
            return false;
        return L.EraseScope(Request);
    });
}

bool TBslEngine::ReadDeviceVersion(const TPassword *Password)
{
    ResetOutcome();
    const TBslLoader *Known = LoaderOf(FFamily);
    if (Password && Known && Known->VersionNeedsPassword() && !ConsentFirst(*Password))
        return false;
    if (!Enter(Password ? TBslStep::Password : TBslStep::Erase))
        return false;
    TBslLoader &L = *Active();
    if (!L.VersionNeedsPassword()) {
        // This loader tells its version to anyone: no erase, no password.
        if (Password)
            Say(Typed(TBslNote::VersionNoPassword, L.Name()),
                "Пароль не отправлен: версию BSL " + L.Name() + " можно прочесть без него.");
        return L.ReadVersion(true);
    }
    if (!Password && !L.MassErase())
        return false;
    return L.SendPassword(Password ? *Password : ErasedPassword()) && L.ReadVersion(true);
}

bool TBslEngine::UpdateDevice(const TMolvarProject &Project, const TPassword &Password, const TMolvarProject &Patch,
                              TBslEraseMode Mode)
{
    if (Mode == TBslEraseMode::All)
        return ProgramDevice(Project, Patch);
    ResetOutcome();
    return Guarded([&] { return RunUpdate(Project, Password, Patch, Mode); });
}

bool TBslEngine::RunUpdate(const TMolvarProject &Project, const TPassword &Password, const TMolvarProject &Patch,
                           TBslEraseMode Mode)
{
    // The password first: a refusal leaves the chip as it was.
    uint64_t Bytes = 0;
    if (!StartRun(Project) || !ConsentFirst(Password) || !Enter(TBslStep::Password) || !BlocksFit(Project, Bytes))
        return false;
    TBslLoader &L = *Active();
    // What is not blank after the erase is erased again in the same way.
    const auto Erase = [&] { return L.EraseForUpdate(Project, Mode); };
    if (!L.Unlock(Password, Patch) || !BlocksFit(Project, Bytes) || !Erase() || !L.PrepareBlank(Project, Erase))
        return false;
    return WriteVerifyAndStart(Project);
}
