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
    std::string Name() const override { return std::string(FVariant->Name); }
    const TBslMemoryMap &Map() const override { return FVariant->Map; }
    bool Enter() override;
    void Start() override;
    TBslProbe Probe() override { return TBslProbe::None; }   // the other family probes
    bool MassErase() override;
    bool SendPassword(const bsl::TPassword &Password) override;
    bool ReadVersion(bool LogVersionLine) override;
    bool Unlock(const bsl::TPassword &Password, const TMolvarProject &Patch) override;
    bool PrepareBlank(const TMolvarProject &Project, const std::function<bool()> &EraseAgain) override;
    bool EraseForUpdate(const TMolvarProject &Project, TBslEraseMode Mode) override;
    TBslResult WriteBlock(const TMolvarBlock &Block, const TBslImageBytes &Image) override;
    TBslResult VerifyBlock(const TMolvarBlock &Block) override;
    TBslResult ReadMemory(uint32_t Address, uint32_t Count, std::vector<uint8_t> &Out) override;
    bool WrongPasswordErases() const override { return false; }
    bool VersionNeedsPassword() const override { return true; }
    bool PasswordKnown(const bsl::TPassword &) const override { return true; }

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
    bool BlockFits(const TMolvarBlock &Block);

    TBslSession &S;
    TRomLink FLink;
    const rom::TVariant *FVariant;
    uint16_t FVersion = 0;       // the loader's, from the last unlock
    bool FNeedPatch = false;
    std::array<uint8_t, 301> FTxBuf{};   // data of the frame being sent
    std::array<uint8_t, 301> FRxBuf{};   // data of the reply being read
};
