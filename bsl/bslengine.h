#pragma once
// The loader engine: everything that talks to an MSP430 bootstrap loader
// over one serial port. Standard C++20, no Qt and no widgets, so the window,
// the command-line programmer and the tests all drive the same code.
//
// Layers, from the wire up:
//   bslport.h     the port: set-up, line speed, control lines, raw bytes
//   rom/, f5/     one folder per loader family: its protocol facts, its link
//                 (frames or packets), its loader (the steps) and its table
//                 of variants, behind the loader interface (bslloader.h)
//   bslsession.h  what every family shares while an operation runs: steps
//                 and their log lines, retries, abort, pauses, progress, the
//                 typed outcome (bslsteps.h)
//   bslplan.h     pure planning: flash ranges, segments, erase plans, the
//                 password of an image, image bytes
//   here          the operations, written once over the loader interface;
//                 Auto picks the family by the loader's first answer
//
// One TBslEngine holds every piece of state of one port. Engines share
// nothing, so several can run side by side on different ports, each on its
// own thread. An engine's operations run on one thread at a time; Abort() may
// be called from any thread.
//
// The engine reaches the outside world only through its seams: the sio_*
// binding (TSioApi) and a TBslHost for log lines, progress, the operator's
// boxes and the pause. Log and box texts are UTF-8.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bslconfig.h"
#include "bslloader.h"
#include "bslplan.h"
#include "bslport.h"
#include "bslproto.h"
#include "bslsession.h"
#include "bslsteps.h"
#include "f5/f5loader.h"
#include "molvarprj.h"
#include "rom/romloader.h"
#include "sio_api.h"

class TBslEngine
{
public:
    // Port: the sio_* port number this engine drives.
    TBslEngine(TSioApi &Sio, TBslHost &Host, int Port);

    // Takes every setting of Config (wiring, speed, retries, family, chip,
    // erase cycles, verify mode, consent) at once; the single setters below do the same one by one.
    void Configure(const TBslConfig &Config);

    int Port() const { return FPort.Port(); }
    void SetPort(int Port) { FPort.SetPort(Port); }
    void SetWiring(const TBslWiring &W) { FPort.SetWiring(W); }
    const TBslWiring &Wiring() const { return FPort.Wiring(); }
    // Line speed asked for after the version step: 9600 (never asked, the
    // default), 19200 or 38400, and for the newer family also 57600 and
    // 115200. False for any other value (nothing changes). Loaders that know
    // the change of speed are asked for it when their family has that speed;
    // a refusal keeps 9600.
    bool SetBaud(unsigned Baud);
    unsigned Baud() const { return FSession.Baud(); }
    // How often an exchange that failed in a way a resend can cure is sent
    // again (a lost, garbled or cut-short reply, no sync answer, and the
    // refusal of a frame whose resend is harmless), each time logged as
    // "Повтор N из M (step): reason.". 0: the first failure ends the
    // operation. Default 2.
    void SetRetries(unsigned Retries) { FSession.SetRetries(Retries); }
    unsigned Retries() const { return FSession.Retries(); }
    // The loader family the operations speak. Default: Rom. The single steps
    // (MassErase, SendPassword, ReadVersion) speak it from now on too; Auto
    // tells the family at the next of them.
    void SetFamily(TBslFamily Family) { FFamily = FActive = Family; }
    // The kind of chip (bslproto.h); a chip other than Auto sets its family
    // too. Default: Auto (learned from the loader's answers).
    void SetChip(TBslChip Chip);
    TBslChip Chip() const { return FChip; }
    // Mass erases sent for each mass erase (1..bsl::EraseCyclesMax; other
    // values are brought into that range): older chips need several. Default 1.
    void SetEraseCycles(unsigned Cycles);
    unsigned EraseCycles() const { return FEraseCycles; }
    // The ROM loader's row (romvariants.h) of the last operation: the
    // setting's until the loader told its chip identifier.
    const rom::TVariant &RomVariant() const { return FRom.Variant(); }
    uint16_t RomChipId() const { return FRom.ChipId(); }
    TBslFamily Family() const { return FFamily; }
    // The family the last operation spoke to: Auto resolved by the first
    // answer; Auto when it got none.
    TBslFamily ActiveFamily() const { return FActive; }
    // How the newer family checks what was written: the loader's CRC of each
    // block (default) or every byte read back. The ROM loader always reads back.
    void SetVerify(TBslVerify Verify) { FF5.SetVerify(Verify); }
    // A loader that erases the chip on a wrong password. Consent true: the
    // operator has accepted that risk for every password this engine sends;
    // false (default): the host is asked (TBslHost::Confirm) before a
    // password that is not known to match goes out, and on No the step fails
    // (NoConsent) with nothing sent.
    void SetPasswordConsent(bool Consent) { FSession.SetPasswordConsent(Consent); }
    // How the loader is entered (bslport.h, bsl::ParseEntry): the family's
    // sequence (default), none (already running), or the board's own steps.
    void SetEntry(TBslEntry Entry) { FSession.SetEntry(std::move(Entry)); }
    const TBslEntry &Entry() const { return FSession.Entry(); }
    // The pause seam: waits Ms milliseconds. Default: a wait that Abort() ends early.
    void SetSleep(std::function<void(unsigned Ms)> Sleep) { FSession.SetSleep(std::move(Sleep)); }

    // ---- abort: settable from any thread
    void Abort() { FSession.Abort(); }
    void ClearAbort() { FSession.ClearAbort(); }
    bool Aborted() const { return FSession.Aborted(); }

    // ---- port: opens the port and sets 9600 8E1 and the read time-outs.
    TBslOpen OpenPort() { return FPort.Open(); }
    void ClosePort() { FPort.Close(); }

    // ---- control lines
    // Pulses TEST while reset is held, then releases reset with TEST high:
    // the loader starts. Returns false when an abort came during the pause
    // (the pulses are then not sent).
    bool EnterBsl();
    // One reset pulse without TEST pulses: the chip runs its own program
    // (the family's own start: the newer family's with TEST held low).
    void RunTarget();

    // ---- the ROM loader's frames (F1xx/F2xx/F4xx)
    // Flushes input, sends the sync character and waits for 0x90.
    TBslResult BslSync() { return FRom.Sync(); }
    // Checksum over the first Count bytes of the last frame built.
    void BslChecksum(int Count, uint8_t &CKL, uint8_t &CKH) const { FRom.Checksum(Count, CKL, CKH); }
    // One exchange, never repeated: sync, frame, reply. Src: Len data bytes to send (0x10,
    // 0x12; odd address or count gets 0xFF fill bytes). Dst: Len bytes to
    // receive (0x14); brOk only when a well-formed data reply of at least Len
    // bytes arrived, and only then is Dst written. brFailed before anything
    // is sent when an abort is pending or Len does not fit a frame; brFailed
    // after the message box "Нет ответа от BSL." when the sync gets no answer.
    TBslResult BslCommand(uint8_t Cmd, uint16_t Addr, uint16_t Len, const uint8_t *Src, uint8_t *Dst)
    {
        return FRom.Command(Cmd, Addr, Len, Src, Dst, true);
    }
    // Blocks in frames of at most 240 bytes, one dump line each (romloader.h).
    TBslResult WriteBlock(const TMolvarBlock *Block, bool LoadPcFirst, const TBslImageBytes *Image = nullptr)
    {
        return FRom.WriteFrames(*Block, LoadPcFirst, Image);
    }
    TBslResult VerifyBlock(const TMolvarBlock *Block, bool LoadPcFirst, bool DumpDevice)
    {
        return FRom.VerifyFrames(*Block, LoadPcFirst, DumpDevice);
    }
    TBslResult ReadMemory(uint32_t Address, uint32_t Count, bool LoadPcFirst, std::vector<uint8_t> &Out)
    {
        return FRom.ReadFrames(Address, Count, LoadPcFirst, Out);
    }

    // ---- single steps, in the family set: each logs its heading and "Ok." or "Ошибка!"
    bool MassErase();                                    // "Очистка памяти..."
    // "Проверка пароля...". Where a wrong password erases the chip, the host
    // is asked first (SetPasswordConsent) unless the password is the erased
    // chip's and a mass erase was acknowledged since the last entry into the
    // loader with nothing written after it; every call asks anew.
    bool SendPassword(const bsl::TPassword &Password);
    // "Проверка версии BSL..."; with LogVersionLine also "BSL Ver = HH.LL".
    bool ReadVersion(uint16_t &Version, bool LogVersionLine);
    // Makes an entered loader ready for flash: the password, the version
    // (with its line), and what the loader needs after it (the patch of old
    // ROM loaders, the change of speed). Patch is the loaded patch file as it
    // is (it may be incomplete: that is reported when a loader needs it).
    bool Unlock(const bsl::TPassword &Password, const TMolvarProject &Patch);

    // ---- operations: each starts a fresh Outcome()
    // Erase, unlock with the erased chip's password, the blank check, write,
    // read back (or check), start. True when every block was written and
    // verified and the chip was started.
    bool ProgramDevice(const TMolvarProject &Project, const TMolvarProject &Patch);
    // Enter, unlock with Password, read back and compare ("Проверка программы...").
    bool VerifyDevice(const TMolvarProject &Image, const bsl::TPassword &Password, const TMolvarProject &Patch);
    // Enter, unlock with Password, read Count bytes from Address ("Чтение...").
    bool ReadDevice(uint32_t Address, uint32_t Count, const bsl::TPassword &Password, const TMolvarProject &Patch,
                    std::vector<uint8_t> &Out);
    // Enter and erase.
    bool EraseDevice();
    // An erase of Request's scope (bslplan.h; All: EraseDevice()): enter,
    // unlock with Password (the firmware the chip holds: the segment erase
    // is protected) where the loader needs it for the scope, erase, check
    // blank where the loader can. What was erased: ErasedSegments(). A
    // scope the loader cannot erase, or addresses outside its flash, fail
    // (Refused) before anything is erased.
    bool EraseDevice(const TBslEraseRequest &Request, const bsl::TPassword &Password, const TMolvarProject &Patch);
    // Enter, then the version: unlocked with Password, or (nullptr) after a
    // mass erase with the erased chip's password; a loader that tells its
    // version to anyone is sent neither.
    bool ReadDeviceVersion(const bsl::TPassword *Password);

    // An update that keeps what Project does not cover (bslplan.h, Mode Main
    // or Segments; All runs ProgramDevice): enter, unlock with Password (the
    // firmware the chip holds now), erase what the plan names, write, check,
    // start. A refused password ends it before anything is erased.
    bool UpdateDevice(const TMolvarProject &Project, const bsl::TPassword &Password, const TMolvarProject &Patch,
                      TBslEraseMode Mode);
    // The stretches the last operation's loader acknowledged erasing, in the
    // order sent (UpdateDevice, a partial EraseDevice; empty after the others).
    const std::vector<TBslSegment> &ErasedSegments() const { return FSession.ErasedSegments(); }

    // How the last operation ended.
    const TBslOutcome &Outcome() const { return FSession.Outcome(); }
    // The loader's version (high byte major) from the last operation's version
    // read; 0 when it read none. The newer family: its API and peripheral
    // interface bytes; all four in LoaderVersionText().
    uint16_t LoaderVersion() const { return FSession.LoaderVersion(); }
    // The version as the log shows it ("01.61"; the newer family "00.06.04.01"); empty when none was read.
    std::string LoaderVersionText() const { return FSession.LoaderVersionText(); }
    // The newer family: whether the last loader was a flash one (it erases
    // segments and has the fast write) rather than a FRAM one.
    bool FlashLoader() const { return FF5.FlashLoader(); }
    // Whether the ROM loader of the last unlock needed the patch.
    bool NeedPatch() const { return FRom.NeedPatch(); }

private:
    // The implementation of Family; null for Auto.
    TBslLoader *LoaderOf(TBslFamily Family);
    // The loader the operations speak to now (ActiveFamily()); null while Auto is unresolved.
    TBslLoader *Active() { return LoaderOf(FActive); }
    void Say(const TBslLine &Typed, const std::string &Line) { FSession.Say(Typed, Line); }
    // Starts the loader for an operation whose first step is First; false
    // (failure recorded) when an abort came in the entry pause or, with
    // Auto, no loader answered.
    bool Enter(TBslStep First);
    // Auto: which family answers; false (failure recorded) when none does.
    bool Detect(TBslStep First);
    // Single steps with Auto: which family the entered loader is, told now
    // when no operation has told it yet; false (failure recorded) when none answers.
    bool FamilyKnown();
    // A password that may erase is agreed to before the chip is entered,
    // when the family is set (with Auto it is asked at the password).
    bool ConsentFirst(const bsl::TPassword &Password);
    // The start of a programming run: a complete project whose blocks fit, and
    // the progress of writing and reading back all its bytes.
    bool StartRun(const TMolvarProject &Project);
    // Whether every block lies within the reach of the loader in use (before
    // the family is known: the widest); false with the reason logged.
    bool BlocksFit(const TMolvarProject &Project, uint64_t &Bytes);
    bool BlockFits(const TMolvarBlock *Block);
    bool RunProgram(const TMolvarProject &Project, const TMolvarProject &Patch);
    bool RunUpdate(const TMolvarProject &Project, const bsl::TPassword &Password, const TMolvarProject &Patch,
                   TBslEraseMode Mode);
    // The end of a programming run, on an unlocked and blank chip: every block
    // written, every block checked, the chip started.
    bool WriteVerifyAndStart(const TMolvarProject &Project);
    // Runs Operation; should anything in it throw, the run ends with the reason shown.
    bool Guarded(const std::function<bool()> &Operation);
    void ResetOutcome();

    TBslPort FPort;
    TBslSession FSession;
    TRomLoader FRom;
    TF5Loader FF5;
    TBslFamily FFamily = TBslFamily::Rom;
    TBslFamily FActive = TBslFamily::Rom;   // ActiveFamily()
    TBslChip FChip = TBslChip::Auto;
    unsigned FEraseCycles = 1;
};
