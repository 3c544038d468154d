#pragma once
// The UART loader of the F5xx/F6xx/FRxx families behind the loader interface
// (bslloader.h): packets with a CRC (f5link.h), information segment A's
// lock, the kinds of mass erase, the loader's CRC check; what differs
// between chips stands in its variant row (f5variants.h). With the chip left
// to Auto the row is learned from the loader: the mass erase's answer tells
// the FRAM parts apart, the version's API byte flash from FRAM.
//
// A wrong password makes these loaders erase the main memory. So no
// password goes out that is not known to match (the erased chip's, right
// after an acknowledged mass erase) unless the operator has accepted that
// risk: up front or in the host's box (TBslSession::Consent).

#include <array>
#include <functional>

#include "bslloader.h"
#include "bslsession.h"
#include "bslproto.h"
#include "f5link.h"
#include "f5variants.h"

class TF5Loader : public TBslLoader
{
public:
    TF5Loader(TBslSession &Session, TBslPort &Port);

    // ---- the loader interface
    std::string Name() const override { return "F5xx/F6xx/FRxx"; }
    const TBslMemoryMap &Map() const override { return FVariant->Map; }
    bool Enter() override;
    void Start() override;
    TBslProbe Probe() override;
    bool MassErase() override;
    bool SendPassword(const bsl::TPassword &Password) override;
    bool ReadVersion(bool LogVersionLine) override;
    bool Unlock(const bsl::TPassword &Password, const TMolvarProject &Patch) override;
    bool PrepareBlank(const TMolvarProject &Project, const std::function<bool()> &EraseAgain) override;
    bool EraseForUpdate(const TMolvarProject &Project, TBslEraseMode Mode) override;
    bool EraseScope(const TBslEraseRequest &Request) override;
    // The mass erase (15h) is not protected (SLAU319 §3.6.2.5, SLAU550
    // §4.1.5.3); the segment erase (12h) is.
    bool EraseNeedsUnlock(TBslEraseScope Scope) const override { return Scope != TBslEraseScope::Main; }
    TBslResult WriteBlock(const TMolvarBlock &Block, const TBslImageBytes &Image) override;
    TBslResult VerifyBlock(const TMolvarBlock &Block) override;
    TBslResult ReadMemory(uint32_t Address, uint32_t Count, std::vector<uint8_t> &Out) override;
    // Every loader of this family erases on a wrong password (SLAU319 §3.6.2.2, SLAU550 §4.1.5.2).
    bool WrongPasswordErases() const override { return true; }
    bool VersionNeedsPassword() const override { return FVariant->VersionNeedsPassword; }
    bool PasswordKnown(const bsl::TPassword &Password) const override;

    // How written blocks are checked: the loader's CRC (default) or read back.
    void SetVerify(TBslVerify Verify) { FVerify = Verify; }
    // The kind of chip (a chip of this family, or Auto: learned).
    void SetChip(TBslChip Chip);
    // The row in use now (the set chip's, or what was learned).
    const f5::TVariant &Variant() const { return *FVariant; }
    // Whether the last loader was a flash one (it erases segments) rather
    // than a FRAM one.
    bool FlashLoader() const { return FVariant->Memory == f5::TMemory::Flash; }
    // A new operation: the loader has answered nothing in it yet, and what
    // an earlier one learned of the chip is forgotten (another board may be
    // on the line).
    void NewOperation()
    {
        FHeard = false;
        FVariant = &f5::VariantOf(FChip);
    }

private:
    // One exchange, never repeated, recorded in the session's Last().
    TBslResult Exchange(const uint8_t *Core, size_t CoreLen, TF5Answer Answer, size_t WantData, uint8_t *Dst);
    // With its retries; a refusal the loader explained is logged in its words.
    TBslResult Send(const uint8_t *Core, size_t CoreLen, TF5Answer Answer, size_t WantData = 0,
                    uint8_t *Dst = nullptr);
    // The mass erase of each kind; the chip is then entered again where it resets.
    bool EraseByMessage();
    bool EraseAndReset();
    bool EraseByPassword();
    // After the version: the kind of memory its API byte tells (Auto only).
    void LearnFromVersion(uint8_t Api);
    bool ChangeSpeed();
    bool Answers(unsigned Flags);
    bool UnlockInfoA();
    bool EraseEach(const std::vector<TBslSegment> &Segments);
    bool EraseSegments(const std::vector<TBslSegment> &Plan);
    // Whether each segment reads as erased: the loader's CRC of it against
    // that of erased bytes.
    TBslSession::TBlankCheck CheckBlank(const std::vector<TBslSegment> &Segments);
    // A scope this loader cannot erase: the reason logged, the step failed.
    bool RefuseScope(const TBslLine &Line, const std::string &Reason);
    uint8_t FillAt(uint32_t Address, const TBslImageBytes &Image);
    TBslResult CheckBlock(const TMolvarBlock &Block);
    TBslResult ReadBackBlock(const TMolvarBlock &Block);
    TBslResult Read(uint32_t Address, uint32_t Count, std::vector<uint8_t> &Out, bool Progress);

    // The last exchange's message or error acknowledge, as a typed line.
    TBslLine LoaderSays() const;

    TBslSession &S;
    TF5Link FLink;
    const f5::TVariant *FVariant;
    TBslVerify FVerify = TBslVerify::Crc;
    TBslChip FChip = TBslChip::Auto;     // as set
    TF5Reply FLast;                      // the last exchange
    bool FHeard = false;                 // the loader answered anything in this operation
    bool FErased = false;                // a mass erase was acknowledged since the entry
    bool FInfoAOpen = false;             // information segment A unlocked since the entry
};
