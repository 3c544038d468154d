// Updates that keep what the image does not cover (see bslerase.h): the
// erase plan and the engine's update sequence.

#include "bslerase.h"

#include <algorithm>
#include <exception>
#include <set>

#include "bslengine.h"

using namespace bsl;

namespace {

const std::string txtError = "Ошибка!";

// The segment that holds Address: 128 bytes in the information memory, 512
// (aligned to 512) in the main memory, clipped to the main memory's start.
TBslSegment SegmentOf(uint32_t Address)
{
    TBslSegment S;
    if (Address < InfoEnd) {
        S.First = Address / InfoSegment * InfoSegment;
        S.Last = S.First + InfoSegment - 1;
    } else {
        S.First = std::max(Address / MainSegment * MainSegment, InfoEnd);
        S.Last = Address / MainSegment * MainSegment + MainSegment - 1;
    }
    return S;
}

}  // namespace

std::vector<TBslSegment> PlanErase(const TMolvarProject &Project, TBslEraseMode Mode)
{
    std::vector<TBslSegment> Plan;
    if (Mode == TBslEraseMode::All)
        return Plan;
    std::set<uint32_t> Firsts;   // segments by first address, in order
    bool MainBytes = false;
    for (const auto &B : Project.Blocks) {
        if (B->Size <= 0 || B->Address < 0)
            continue;
        const uint32_t From = std::max<uint32_t>(uint32_t(B->Address), InfoStart);
        const uint32_t To = std::min<uint32_t>(uint32_t(B->Address) + uint32_t(B->Size), RomAddressSpace);
        for (uint32_t A = From; A < To;) {
            const TBslSegment S = SegmentOf(A);
            if (Mode == TBslEraseMode::Main && A >= InfoEnd)
                MainBytes = true;
            else
                Firsts.insert(S.First);
            A = S.Last + 1;
        }
    }
    if (MainBytes)
        Plan.push_back({InfoEnd, RomAddressSpace - 1, true});
    for (const uint32_t F : Firsts)
        Plan.push_back(SegmentOf(F));
    return Plan;
}

bool TBslEngine::UpdateDevice(const TMolvarProject &Project, const TPassword &Password, const TMolvarProject &Patch,
                              TBslEraseMode Mode)
{
    if (Mode == TBslEraseMode::All)
        return ProgramDevice(Project, Patch);
    ResetOutcome();
    try {
        return RunUpdate(Project, Password, Patch, Mode);
    } catch (const std::exception &E) {
        Log(txtError);
        Fail(TBslFailure::NoAnswer);
        FHost.ErrorDialog(E.what());
        return false;
    }
}

bool TBslEngine::EraseSegments(const std::vector<TBslSegment> &Plan)
{
    Begin(TBslStep::Erase);
    FOutcome.Chip = TBslChipState::MaybeErased;
    for (const TBslSegment &S : Plan) {
        // Erasing again is harmless: a glitch is cured by a resend.
        const TBslResult R =
            S.Main ? Send(cmdEraseSegment, AddrMainErase, MainEraseKey, nullptr, nullptr, sfRefusalCurable)
                   : Send(cmdEraseSegment, uint16_t(S.First), SegmentEraseKey, nullptr, nullptr, sfRefusalCurable);
        if (R != brOk)
            return Finish(R);
        if (std::find(FErased.begin(), FErased.end(), S) == FErased.end())
            FErased.push_back(S);
    }
    FOutcome.Chip = TBslChipState::Erased;
    return Finish(brOk);
}

bool TBslEngine::RunUpdate(const TMolvarProject &Project, const TPassword &Password, const TMolvarProject &Patch,
                           TBslEraseMode Mode)
{
    if (!StartRun(Project))
        return false;
    if (FFamily == TBslFamily::F5xx && !Consent5(Password))
        return false;
    // The password first: a refusal leaves the chip as it was.
    if (!Enter(TBslStep::Password))
        return false;
    if (Newer())
        return Update5(Project, Password, Mode);
    if (!RomReach(Project) || !Unlock(Password, Patch))
        return false;
    const std::vector<TBslSegment> Plan = PlanErase(Project, Mode);
    // Loaders from 1.60 on check that what the image writes is blank; what is
    // not is erased again in the same segments, never by the mass erase.
    if (!EraseSegments(Plan) || !BlankCheck(Project, [&] { return EraseSegments(Plan); }))
        return false;

    return WriteVerifyAndStart(Project);
}
