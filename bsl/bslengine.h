#pragma once
// The loader engine: everything that talks to an MSP430 ROM bootstrap loader
// over one serial port. Standard C++20, no Qt and no widgets, so the window,
// the command-line programmer and the tests all drive the same code.
//
// Two layers. The link (bsllink.h) moves one frame and its reply and says what
// came back; it knows no texts, boxes or aborts. The sequence layer here puts
// the steps together: the programming sequence and the other operations,
// block write and read-back, the log lines and dump lines, progress, abort,
// the operator's boxes, and the typed outcome (bslsteps.h) that front-ends
// read instead of log texts.
//
// One TBslEngine holds every piece of state of one port. Engines share
// nothing, so several can run side by side on different ports, each on its
// own thread. An engine's operations run on one thread at a time; Abort() may
// be called from any thread.
//
// The engine reaches the outside world only through its seams: the sio_*
// binding (TSioApi) and a TBslHost for log lines, progress, the operator's
// boxes and the pause. Log and box texts are UTF-8.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bsl5link.h"
#include "bslconfig.h"
#include "bslerase.h"
#include "bsllink.h"
#include "bslproto.h"
#include "bslsteps.h"
#include "molvarprj.h"
#include "sio_api.h"

// What the engine needs from its front-end. Called on the engine's thread.
class TBslHost
{
public:
    virtual ~TBslHost() = default;
    // One line of the log.
    virtual void Log(const std::string &Line) = 0;
    // Bytes written and read back so far against the operation's total (both
    // 0 when a run starts). Default: ignored.
    virtual void Progress(uint64_t Done, uint64_t Total);
    // A modal box with one OK button; returns when the operator closed it.
    virtual void MessageBox(const std::string &Text, const std::string &Caption) = 0;
    // A modal error dialog; returns when the operator closed it.
    virtual void ErrorDialog(const std::string &Text) = 0;
    // Whether each frame and reply is logged in hexadecimal ("traffic");
    // read before every exchange. Default: false.
    virtual bool Traffic();
    // A modal question with Yes and No; true for Yes. Asked before a step that
    // may destroy what the chip holds (a password a loader of the newer family
    // answers with an erase when it is wrong). Default: false (No).
    virtual bool Confirm(const std::string &Text, const std::string &Caption);
};

// The bytes an image gives, by address: the values of the fill bytes of its
// block frames. Where a block starts or ends in the middle of a word, the
// frame sends the word whole; when another block of the image programs the
// word's other byte (before or after), that byte must go out as the image
// gives it: flash keeps a programmed byte (only bits are cleared), so a
// 0xFF there is read back wrong by a loader that checks each write.
class TBslImageBytes
{
public:
    TBslImageBytes() = default;   // no bytes: every fill is 0xFF
    // Where blocks of Image overlap, the first block listed gives the byte.
    // Image must outlive this object (its blocks are looked up, not copied).
    explicit TBslImageBytes(const TMolvarProject &Image);
    // The image's byte at Address, or bsl::Fill (erased flash) where it has none.
    uint8_t FillAt(uint32_t Address) const;
    // Whether the image has a byte at Address, and which.
    bool Has(uint32_t Address, uint8_t &Byte) const;

private:
    const TMolvarProject *FImage = nullptr;
};

class TBslEngine
{
public:
    // Port: the sio_* port number this engine drives.
    TBslEngine(TSioApi &Sio, TBslHost &Host, int Port);

    // Takes every setting of Config (wiring, speed, retries, family, verify
    // mode, consent) at once; the single setters below do the same one by one.
    void Configure(const TBslConfig &Config);

    int Port() const { return FLink.Port(); }
    void SetPort(int Port) { FLink.SetPort(Port); }
    void SetWiring(const TBslWiring &W) { FLink.SetWiring(W); }
    const TBslWiring &Wiring() const { return FLink.Wiring(); }
    // Line speed asked for after the version step: 9600 (never asked, the
    // default), 19200 or 38400, and for the newer family also 57600 and
    // 115200. False for any other value (nothing changes). ROM loaders from
    // 1.60 on are asked (never above 38400); a refusal keeps 9600.
    bool SetBaud(unsigned Baud);
    unsigned Baud() const { return FBaud; }
    // The sentence that tells the operator how to go back to 9600 when the
    // loader stays silent after a change of speed (the front-end's own
    // words: where its speed is set). Default: none.
    void SetBaudHint(std::string Hint) { FBaudHint = std::move(Hint); }
    // How often an exchange that failed in a way a resend can cure is sent
    // again (a lost, garbled or cut-short reply, no sync answer, and the
    // refusal of a frame whose resend is harmless), each time logged as
    // "Повтор N из M (step): reason.". 0: the first failure ends the
    // operation. Default 2.
    void SetRetries(unsigned Retries) { FRetries = Retries; }
    unsigned Retries() const { return FRetries; }
    // The loader family the operations speak (bslproto.h). Default: Rom.
    // The single steps (MassErase, SendPassword, ReadVersion) speak it from
    // now on too; Auto tells the family at the next of them.
    void SetFamily(TBslFamily Family) { FFamily = FActive = Family; }
    TBslFamily Family() const { return FFamily; }
    // The family the last operation spoke to: Auto resolved by the first
    // answer; Auto when it got none.
    TBslFamily ActiveFamily() const { return FActive; }
    // How the newer family checks what was written: the loader's CRC of each
    // block (default) or every byte read back. The ROM loader always reads back.
    void SetVerify(TBslVerify Verify) { FVerify = Verify; }
    // The newer family erases the main memory on a wrong password. Consent
    // true: the operator has accepted that risk for every password this
    // engine sends; false (default): the host is asked (TBslHost::Confirm)
    // before a password that is not known to match goes out, and on No the
    // step fails (NoConsent) with nothing sent.
    void SetPasswordConsent(bool Consent) { FPasswordConsent = Consent; }
    // The pause seam: waits Ms milliseconds. Default: a wait that Abort() ends early.
    void SetSleep(std::function<void(unsigned Ms)> Sleep);

    // ---- abort: settable from any thread
    void Abort();
    void ClearAbort();
    bool Aborted() const { return FAbort.load(); }

    // ---- port: opens the port and sets 9600 8E1 and the read time-outs.
    // 0: ready; 1: the port could not be opened; 2: it opened but refused the
    // settings (it is closed again).
    int OpenPort() { return FLink.Open(); }
    void ClosePort() { FLink.Close(); }

    // ---- control lines
    // Pulses TEST while reset is held, then releases reset with TEST high:
    // the ROM loader starts. Returns false when an abort came during the pause
    // (the pulses are then not sent).
    bool EnterBsl();
    // One reset pulse without TEST pulses: the chip runs its own program.
    void RunTarget();

    // ---- frames
    // Flushes input, sends the sync character and waits for 0x90.
    TBslResult BslSync();
    // Checksum over the first Count bytes of the last frame built.
    void BslChecksum(int Count, uint8_t &CKL, uint8_t &CKH) const { FLink.Checksum(Count, CKL, CKH); }
    // One exchange, never repeated: sync, frame, reply. Src: Len data bytes to send (0x10,
    // 0x12; odd address or count gets 0xFF fill bytes). Dst: Len bytes to
    // receive (0x14); brOk only when a well-formed data reply of at least Len
    // bytes arrived, and only then is Dst written. brFailed before anything
    // is sent when an abort is pending or Len does not fit a frame; brFailed
    // after the message box "Нет ответа от BSL." when the sync gets no answer.
    TBslResult BslCommand(uint8_t Cmd, uint16_t Addr, uint16_t Len, const uint8_t *Src, uint8_t *Dst);

    // ---- blocks: frames of at most 240 bytes, one dump line each
    // Image: the bytes of the image the block belongs to, for the fill bytes
    // of a word the block shares with another block; null: fill bytes 0xFF.
    TBslResult WriteBlock(const TMolvarBlock *Block, bool LoadPcFirst, const TBslImageBytes *Image = nullptr);
    // DumpDevice: the dump lines show the chip's bytes (else the block's). A
    // differing byte ends the block with brNak and is recorded in Outcome().
    TBslResult VerifyBlock(const TMolvarBlock *Block, bool LoadPcFirst, bool DumpDevice);
    // Reads Count bytes from Address into Out in frames (Load PC first when
    // LoadPcFirst). No log lines but the traffic.
    TBslResult ReadMemory(uint32_t Address, uint32_t Count, bool LoadPcFirst, std::vector<uint8_t> &Out);

    // ---- single steps: each logs its heading and "Ok." or "Ошибка!"
    bool MassErase();                                    // "Очистка памяти..."
    // "Проверка пароля...". The newer family: the host is asked first
    // (SetPasswordConsent) unless the password is the erased chip's and a
    // mass erase was acknowledged since the last entry into the loader with
    // nothing written after it; every call asks anew.
    bool SendPassword(const bsl::TPassword &Password);
    // "Проверка версии BSL..."; with LogVersionLine also "BSL Ver = HH.LL".
    bool ReadVersion(uint16_t &Version, bool LogVersionLine);
    // "Смена скорости: N..." when a speed above 9600 is set and the loader
    // (Version) is 1.60 or later; true when the run may go on (also after a
    // refusal, at 9600), false after "Ошибка!".
    bool ChangeSpeed(uint16_t Version);
    // Makes an entered loader ready for flash: the password, the version
    // (with its line), then for loaders up to 1.10 "Необходим патч.", the warm
    // start, the password again and the patch (the first block of Patch,
    // written to RAM and checked); for newer ones the change of speed. Patch
    // is the loaded patch file as it is (it may be incomplete: that is
    // reported when a loader needs it).
    bool Unlock(const bsl::TPassword &Password, const TMolvarProject &Patch);

    // ---- operations: each starts a fresh Outcome()
    // Erase, unlock with the erased chip's password, the blank check (loaders
    // from 1.60 on: every range the project writes, erased again up to twice
    // when not blank), write, read back, start.
    // True when every block was written and verified and the chip was started.
    bool ProgramDevice(const TMolvarProject &Project, const TMolvarProject &Patch);
    // Enter, unlock with Password, read back and compare ("Проверка программы...").
    bool VerifyDevice(const TMolvarProject &Image, const bsl::TPassword &Password, const TMolvarProject &Patch);
    // Enter, unlock with Password, read Count bytes from Address ("Чтение...").
    bool ReadDevice(uint32_t Address, uint32_t Count, const bsl::TPassword &Password, const TMolvarProject &Patch,
                    std::vector<uint8_t> &Out);
    // Enter and erase.
    bool EraseDevice();
    // Enter, then the version: unlocked with Password, or (nullptr) after a
    // mass erase with the erased chip's password.
    bool ReadDeviceVersion(const bsl::TPassword *Password);

    // An update that keeps what Project does not cover (bslerase.h, Mode Main
    // or Segments; All runs ProgramDevice): enter, unlock with Password (the
    // firmware the chip holds now), erase what PlanErase names, write,
    // read back, start. A refused password ends it before anything is erased.
    bool UpdateDevice(const TMolvarProject &Project, const bsl::TPassword &Password, const TMolvarProject &Patch,
                      TBslEraseMode Mode);
    // The stretches the last operation's loader acknowledged erasing, in the
    // order sent (UpdateDevice; empty after the others).
    const std::vector<TBslSegment> &ErasedSegments() const { return FErased; }

    // How the last operation ended.
    const TBslOutcome &Outcome() const { return FOutcome; }
    // The loader's version (high byte major) from the last operation's version
    // read; 0 when it read none. The newer family: its API and peripheral
    // interface bytes; all four in LoaderVersionText().
    uint16_t LoaderVersion() const { return FLoaderVersion; }
    // The version as the log shows it ("01.61"; the newer family "00.06.04.01"); empty when none was read.
    std::string LoaderVersionText() const;
    // The newer family: whether the last loader was a flash one (it erases
    // segments and has the fast write) rather than a FRAM one.
    bool FlashLoader() const { return FFlash5; }
    // Whether the loader of the last unlock needed the patch.
    bool NeedPatch() const { return FNeedPatch; }

private:
    // Logs the traffic lines of each exchange.
    class TTrafficTap : public TBslTap
    {
    public:
        explicit TTrafficTap(TBslHost &Host) : FHost(Host) {}
        void Sent(const uint8_t *Frame, size_t Count) override;
        void Received(int Count, const uint8_t *Bytes) override;

    private:
        TBslHost &FHost;
    };

    static constexpr const char *txtRomReach = "Загрузчик F1xx/F2xx/F4xx адресует память только до $FFFF.";
    void Log(const std::string &Line) { FHost.Log(Line); }
    // One exchange; the box for a silent sync only when BoxOnSilence. The
    // reply's kind stays in FLastKind.
    TBslResult Command(uint8_t Cmd, uint16_t Addr, uint16_t Len, const uint8_t *Src, uint8_t *Dst,
                       bool BoxOnSilence, TBslFill Fill = {});
    void BoxForSilence();
    // Send flags: a refusal is cured by a resend; no box for a silent sync.
    enum : unsigned { sfRefusalCurable = 1, sfNoBox = 2 };
    // One exchange with its retries (the box after the last, when silent).
    TBslResult Send(uint8_t Cmd, uint16_t Addr, uint16_t Len, const uint8_t *Src, uint8_t *Dst, unsigned Flags);
    TBslResult Retried(const std::function<TBslResult()> &Attempt, unsigned Flags);
    // A block frame with its retries, the Load PC to the patch first when asked.
    TBslResult BlockFrame(bool LoadPcFirst, uint8_t Cmd, uint16_t Addr, uint16_t Len, const uint8_t *Src,
                          uint8_t *Dst, TBslFill Fill = {});
    bool Curable(bool RefusalCurable) const;   // of the last exchange (either family)
    std::string RetryReason() const;          // of the last exchange, in the log's words
    bool Silent() const;                      // the last exchange found no loader to answer
    bool SpeedChanged(bool Acked, bool (TBslEngine::*Answers)(unsigned Flags), bool &Result);
    void LogRetry(unsigned Try);
    bool Answers(unsigned Flags);             // a version read at the present speed
    bool WarmStart();
    // EraseAgain: how flash that is not blank is erased again (default: the
    // mass erase; an update erases its own segments again).
    bool BlankCheck(const TMolvarProject &Project, const std::function<bool()> &EraseAgain = {});
    // A step: Begin logs its heading and makes it the current step; Finish
    // logs "Ok." or ("Прервано оператором." and) "Ошибка!" for R and records
    // the failure; true on brOk.
    void Begin(TBslStep Step);
    bool Finish(TBslResult R);
    // "Ok.", or "Ошибка!" (after "Прервано оператором." when aborted).
    void LogResult(bool Ok);
    void Fail(TBslResult R);
    void Fail(TBslFailure Failure);
    void ResetOutcome();
    // Starts the loader for an operation whose first step is First; false
    // (failure recorded) when an abort came in the entry pause.
    bool Enter(TBslStep First);
    bool RunSequence(const TMolvarProject &Project, const TMolvarProject &Patch);
    bool StartRun(const TMolvarProject &Project);
    bool WriteVerifyAndStart(const TMolvarProject &Project);
    bool LoadPatch(const TMolvarProject &Patch, const bsl::TPassword &Password);
    bool RunUpdate(const TMolvarProject &Project, const bsl::TPassword &Password, const TMolvarProject &Patch,
                   TBslEraseMode Mode);
    bool EraseSegments(const std::vector<TBslSegment> &Plan);
    bool BlocksFit(const TMolvarProject &Project, uint64_t &Bytes);
    // The ROM loader's 16-bit reach: false (failure recorded) for a block at or past 10000h.
    bool RomReach(const TMolvarProject &Project);
    // Single steps with Auto: which family the entered loader is, told now
    // when no operation has told it yet; false (failure recorded) when none answers.
    bool FamilyKnown();
    bool BlockFits(const TMolvarBlock *Block);
    void Line(bool Reset, bool On);   // drives reset or TEST, then the line delay
    void RestoreLineSpeed();
    void Pause(unsigned Ms);
    void StartProgress(uint64_t Total);
    void AddProgress(uint64_t Bytes);
    // One read-back frame covering Length bytes from Address into FRxBuf (at
    // offset Address & 1), with a Load PC first when asked.
    TBslResult ReadFrame(uint32_t Address, int Length, bool LoadPcFirst);

    // ---- the newer family (bsl5sequence.cpp)
    TBslResult Exchange5(const uint8_t *Core, size_t CoreLen, TBsl5Answer Answer, size_t WantData, uint8_t *Dst);
    TBslResult Send5(const uint8_t *Core, size_t CoreLen, TBsl5Answer Answer, size_t WantData = 0,
                     uint8_t *Dst = nullptr);
    bool Curable5() const;
    std::string Reason5() const;
    bool MassErase5();
    bool Consent5(const bsl::TPassword &Password);
    bool Password5(const bsl::TPassword &Password);
    bool Version5(bool LogVersionLine);
    bool Buffer5();
    bool ChangeSpeed5();
    bool Answers5(unsigned Flags);
    bool PrepareInfo5(const TMolvarProject &Project);
    bool Unlocked5();
    TBslResult WriteBlock5(const TMolvarBlock *Block, const TBslImageBytes &Image);
    uint8_t Fill5(uint32_t Address, const TBslImageBytes &Image);
    TBslResult CheckBlock5(const TMolvarBlock *Block);
    TBslResult ReadBackBlock5(const TMolvarBlock *Block);
    TBslResult VerifyBlock5(const TMolvarBlock *Block);
    TBslResult ReadMemory5(uint32_t Address, uint32_t Count, std::vector<uint8_t> &Out, bool Progress);
    bool Program5(const TMolvarProject &Project);
    bool WriteVerifyStart5(const TMolvarProject &Project);
    bool Verify5(const TMolvarProject &Image, const bsl::TPassword &Password);
    bool Read5(uint32_t Address, uint32_t Count, const bsl::TPassword &Password, std::vector<uint8_t> &Out);
    bool Update5(const TMolvarProject &Project, const bsl::TPassword &Password, TBslEraseMode Mode);
    bool EraseSegments5(const TMolvarProject &Project);
    // Auto: which family answers; false (failure recorded) when none does.
    bool Detect(TBslStep First);
    // Whether the operations now speak the newer family.
    bool Newer() const { return FActive == TBslFamily::F5xx; }

    TBslLink FLink;
    TBslHost &FHost;
    TTrafficTap FTap;
    unsigned FBaud = 9600;       // asked for after the version step
    unsigned FRetries = 2;
    TBslReplyKind FLastKind = TBslReplyKind::NotSent;   // the last exchange's reply
    bool FLastWas5 = false;                  // ... went over the newer family's link (FLast5)
    static constexpr unsigned BaudSettleMs = 10;   // the loader switches after its acknowledge
    uint16_t FVersion = 0;       // the loader's, from the last unlock
    std::string FBaudHint;
    std::function<void(unsigned)> FSleep;
    std::atomic<bool> FAbort{false};
    std::mutex FAbortMutex;
    std::condition_variable FAbortCv;

    std::array<uint8_t, 301> FTxBuf{};   // transmit buffer of a run
    std::array<uint8_t, 301> FRxBuf{};   // receive buffer of a run
    bool FNeedPatch = false;
    uint64_t FDone = 0, FTotal = 0;      // progress of an operation
    bool FCounting = true;               // frames now count as progress
    TBslStep FStep = TBslStep::None;     // the step under way
    bool FMismatch = false;              // the last read-back differed
    TBslOutcome FOutcome;
    std::vector<TBslSegment> FErased;    // acknowledged erases of the last update
    uint16_t FLoaderVersion = 0;         // LoaderVersion()

    TBslFamily FFamily = TBslFamily::Rom;
    TBslFamily FActive = TBslFamily::Rom;   // ActiveFamily()
    TBslVerify FVerify = TBslVerify::Crc;
    bool FPasswordConsent = false;
    bool FConsented5 = false;            // the host's box said yes in this operation
    TBsl5Reply FLast5;                   // the newer family's last exchange
    bool FHeard5 = false;                // the loader answered anything in this operation
    bool FErased5 = false;               // a mass erase was acknowledged since the entry
    bool FFlash5 = false;                // a flash loader (buffer size answered)
    bool FFast5 = true;                  // the fast write, where the loader has it
    bool FAfterFast5 = false;            // the last packet was a fast write
    bool FInfoAOpen5 = false;            // information segment A unlocked since the entry
    size_t FBlock5 = bsl5::MaxBlockData; // data bytes per packet
    std::array<uint8_t, bsl5::VersionBytes> FVersion5{};
};
