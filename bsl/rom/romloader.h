#pragma once
// The ROM bootstrap loader of the F1xx/F2xx/F4xx families behind the loader
// interface (bslloader.h): frames with a sync (romlink.h), the patch of old
// loaders, the change of speed and the erase check of newer ones; what
// differs between chips stands in its variant row (romvariants.h).
//
// Besides the interface it offers the frame-level calls the window's single
// steps and the tests use: one exchange (Command), and blocks with a Load PC
// to the patch before each frame.

#include <array>
#include <functional>

#include "bslloader.h"
#include "bslsession.h"
#include "romlink.h"
#include "romvariants.h"

class TRomLoader : public TBslLoader
{
public:
    TRomLoader(TBslSession &Session, TBslPort &Port);

    // ---- the loader interface
    std::string Name() const override { return "F1xx/F2xx/F4xx"; }
    // Before the identifier is read: the reach the chip setting allows
    // (rom::WidestReach); after it, the row's, within 16 bits on loaders
    // without the memory offset.
    const TBslMemoryMap &Map() const override { return FMap; }
    bool Enter() override;
    void Start() override;
    TBslProbe Probe() override { return TBslProbe::None; }   // the other family probes
    bool MassErase() override;
    bool SendPassword(const bsl::TPassword &Password) override;
    bool ReadVersion(bool LogVersionLine) override;
    bool Unlock(const bsl::TPassword &Password, const TMolvarProject &Patch) override;
    bool PrepareBlank(const TMolvarProject &Project, const std::function<bool()> &EraseAgain) override;
    bool EraseForUpdate(const TMolvarProject &Project, TBslEraseMode Mode) override;
    bool EraseScope(const TBslEraseRequest &Request) override;
    // The erase command (16h) is password protected (SLAU319 §2.4.4.5).
    bool EraseNeedsUnlock(TBslEraseScope) const override { return true; }
    TBslResult WriteBlock(const TMolvarBlock &Block, const TBslImageBytes &Image) override;
    TBslResult VerifyBlock(const TMolvarBlock &Block) override;
    TBslResult ReadMemory(uint32_t Address, uint32_t Count, std::vector<uint8_t> &Out) override;
    bool WrongPasswordErases() const override { return false; }
    bool VersionNeedsPassword() const override { return true; }
    bool PasswordKnown(const bsl::TPassword &) const override { return true; }

    // The kind of chip (Auto: told by the identifier the loader reports).
    void SetChip(TBslChip Chip);
    // Mass erase frames sent for each erase (1..EraseCyclesMax).
    void SetEraseCycles(unsigned Cycles) { FEraseCycles = Cycles ? Cycles : 1; }
    // The row in use: the setting's before the identifier is read.
    const rom::TVariant &Variant() const { return *FVariant; }
    // The chip identifier of the last version read (0: none read).
    uint16_t ChipId() const { return FChipId; }

    // ---- frame level
    // One exchange, never repeated: sync, frame, reply (romlink.h), recorded
    // in the session's Last(). brFailed before anything is sent when an abort
    // is pending; the box "Нет ответа от BSL." for a silent sync only when
    // BoxOnSilence.
    TBslResult Command(uint8_t Cmd, uint16_t Addr, uint16_t Len, const uint8_t *Src, uint8_t *Dst,
                       bool BoxOnSilence, TBslFill Fill = {});
    TBslResult Sync() { return FLink.Sync() ? brOk : brFailed; }
    void Checksum(int Count, uint8_t &CKL, uint8_t &CKH) const { FLink.Checksum(Count, CKL, CKH); }
    // Blocks in frames of at most 240 bytes, one dump line each, with a Load
    // PC to the patch before every frame when LoadPcFirst. Image: the bytes of
    // the image the block belongs to, for the fill bytes of a word it shares
    // with another block (null: 0xFF). DumpDevice: the dump lines show the
    // chip's bytes (else the block's).
    TBslResult WriteFrames(const TMolvarBlock &Block, bool LoadPcFirst, const TBslImageBytes *Image);
    TBslResult VerifyFrames(const TMolvarBlock &Block, bool LoadPcFirst, bool DumpDevice);
    TBslResult ReadFrames(uint32_t Address, uint32_t Count, bool LoadPcFirst, std::vector<uint8_t> &Out);
    // Whether the loader of the last unlock needed the patch.
    bool NeedPatch() const { return FNeedPatch; }

private:
    TBslResult Send(uint8_t Cmd, uint16_t Addr, uint16_t Len, const uint8_t *Src, uint8_t *Dst, unsigned Flags);
    // A block frame with its retries, the Load PC to the patch first when asked.
    TBslResult BlockFrame(bool LoadPcFirst, uint8_t Cmd, uint16_t Addr, uint16_t Len, const uint8_t *Src,
                          uint8_t *Dst, TBslFill Fill = {});
    // One read-back frame covering Length bytes from Address into FRxBuf (at
    // offset Address & 1), with a Load PC first when asked.
    TBslResult ReadFrame(uint32_t Address, int Length, bool LoadPcFirst);
    // Whether the loader answers at the port's present speed.
    bool Answers(unsigned Flags);
    bool ChangeSpeed();
    bool WarmStart();
    bool LoadPatch(const TMolvarProject &Patch, const bsl::TPassword &Password);
    bool EraseSegments(const std::vector<TBslSegment> &Plan);
    // Whether the flash ranges read as erased: the erase check (1Ch) below
    // 10000h, read back above; a range not blank is named in the result.
    TBslSession::TBlankCheck CheckBlank(const std::vector<TBslRange> &Ranges);
    // One segment (or the main memory): the row's count of 16h frames.
    TBslResult EraseSegment(const TBslSegment &Seg);
    // The password step; Refused: the loader refused it outright (the step
    // is then left open for the caller).
    bool PasswordStep(const bsl::TPassword &Password, bool &Refused);
    // The version step: 16 bytes from 0FF0h, the chip identifier and the
    // version, and the row they name. AfterPassword: a refusal is the
    // password's (Refused set, the step left open).
    bool VersionStep(bool LogVersionLine, bool AfterPassword, bool &Refused);
    // The password until the loader takes it (Confirm: shown by the version
    // read that follows), with the erase again of a refused erased chip's
    // password (SLAU319 §2.4.4.3, rule of erase cycles).
    bool PasswordTaken(const bsl::TPassword &Password, bool Confirm);
    // A refused password: erase again when it follows our own acknowledged
    // mass erase (true: send it again), else the step fails with what the
    // refusal may have cost (false).
    bool PasswordRefused(int Erases);
    // The memory offset (21h) for a frame at Address, on rows that reach
    // above 10000h: sent when it differs from the loader's.
    TBslResult OffsetFor(uint32_t Address);
    // Whether [Start, End) reads back as erased flash (above 10000h, where
    // the erase check's 16-bit address does not reach).
    TBslResult ReadsErased(uint32_t Start, uint32_t End, bool &Blank, uint32_t &First);
    // The row of the identifier (and the version) just read.
    void Identify(uint16_t ChipId, uint16_t Version);
    // Forgets the row and the offset (a new entry, a new chip setting).
    void ForgetChip();

    TBslSession &S;
    TRomLink FLink;
    const rom::TVariant *FVariant;
    TBslMemoryMap FMap;          // Map()
    TBslChip FChip = TBslChip::Auto;
    unsigned FEraseCycles = 1;
    uint16_t FChipId = 0;
    uint16_t FVersion = 0;       // the loader's, from the last unlock
    bool FNeedPatch = false;
    bool FMassErased = false;
    bool FPasswordPending = false;   // a password acknowledged, no protected command since    // our mass erase acknowledged since the entry, nothing written since
    int32_t FOffset = -1;        // the memory offset the loader holds (-1: not known)
    std::array<uint8_t, 301> FTxBuf{};   // data of the frame being sent
    std::array<uint8_t, 301> FRxBuf{};   // data of the reply being read
};
