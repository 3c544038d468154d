#pragma once
// The loader engine: everything that talks to an MSP430 ROM bootstrap loader
// over one serial port. Standard C++20, no Qt and no widgets, so the window,
// the command-line programmer and the tests all drive the same code.
//
// One TBslEngine holds every piece of state of one port: the frame buffer,
// the transmit and receive buffers, the abort flag, the loaded patch and the
// wiring. Engines share nothing, so several can run side by side on different
// ports, each on its own thread. An engine's operations run on one thread at a
// time; Abort() may be called from any thread.
//
// The engine reaches the outside world only through its seams: the sio_*
// binding (TSioApi) and a TBslHost for log lines, progress, the operator's
// boxes and the pause. Log and box texts are UTF-8.
//
// Loader frame (little-endian fields):
//   80 CMD L1 L2 AL AH LL LH [data: L-4 bytes] CKL CKH      (L1 = L2 = L)
// CKL is the inverted XOR of the bytes at even positions, CKH of those at odd
// positions, over everything before the checksum. Every frame is preceded by
// a sync: the host sends 0x80 and the loader answers 0x90.
// Replies: 90 (acknowledge), A0 (refusal), or a data reply
//   80 xx L1 L2 [L1 data bytes] CKL CKH.

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "molvarprj.h"
#include "sio_api.h"

// Result of one exchange with the bootstrap loader.
enum TBslResult : uint8_t {
    brOk = 0,      // acknowledged, or a well-formed data reply of the asked length
    brNak = 1,     // the loader refused, or a reply that is not the data asked for
    brFailed = 2,  // no sync answer, no reply, a reply of no known kind, or abort
};

// Bootstrap-loader command codes.
enum : uint8_t {
    cmdRxPassword = 0x10,
    cmdRxBlock = 0x12,
    cmdTxBlock = 0x14,
    cmdMassErase = 0x18,
    cmdLoadPC = 0x1A,
    cmdChangeBaud = 0x20,
};

// Protocol constants shared by the engine and its front-ends.
namespace bsl {
constexpr uint8_t Header = 0x80;       // first byte of a frame and of a data reply
constexpr uint8_t SyncChar = 0x80;
constexpr uint8_t Ack = 0x90;
constexpr uint8_t Refusal = 0xA0;
constexpr uint8_t Fill = 0xFF;         // pads data to an even address and count
constexpr int FrameData = 240;         // data bytes per block frame, at most
constexpr uint16_t AddrMassErase = 0xA506;  // erase key
constexpr uint16_t AddrPassword = 0xFFE0;   // interrupt vectors 0xFFE0..0xFFFF
constexpr int PasswordLen = 32;
constexpr uint8_t ErasedByte = 0xFF;   // what erased flash holds
constexpr uint16_t AddrVersion = 0x0FFA;    // loader version: 0x0FFA high, 0x0FFB low
constexpr uint16_t AddrWarmStart = 0x0C22;  // restarts the loader (locks it again)
constexpr uint16_t AddrPatch = 0x0220;      // the patch's entry in RAM
constexpr uint16_t LastPatchedVersion = 0x0110;  // loaders up to this one need the patch
constexpr unsigned long ReadTotalMs = 2000;   // a reply's first byte, at most
constexpr unsigned long ReadIntervalMs = 50;  // a gap that ends a reply cut short
constexpr unsigned EnterBslPauseMs = 1000;    // TEST held high before the entry pulses
}  // namespace bsl

// How the board connects the port's control lines to the chip. The defaults
// are a plain RS-232 level shifter: DTR on holds reset, RTS on raises TEST.
struct TBslWiring {
    bool InvertDtr = false;   // the reset line sees DTR inverted
    bool InvertRts = false;   // the TEST line sees RTS inverted
    bool SwapDtrRts = false;  // reset hangs on RTS and TEST on DTR
    unsigned LineDelayMs = 0; // pause after every line change (0: none)
};

// What the engine needs from its front-end. Called on the engine's thread.
class TBslHost
{
public:
    virtual ~TBslHost() = default;
    // One line of the log.
    virtual void Log(const std::string &Line) = 0;
    // Bytes written and read back so far against the run's total (both 0 when
    // a run starts). Default: ignored.
    virtual void Progress(uint64_t Done, uint64_t Total);
    // A modal box with one OK button; returns when the operator closed it.
    virtual void MessageBox(const std::string &Text, const std::string &Caption) = 0;
    // A modal error dialog; returns when the operator closed it.
    virtual void ErrorDialog(const std::string &Text) = 0;
    // Whether each frame and reply is logged in hexadecimal ("traffic");
    // read before every exchange. Default: false.
    virtual bool Traffic();
};

// Why the last operation failed; the command line turns it into its exit status.
enum class TBslFailure {
    None,
    NoProject,      // no complete project, or a block that does not fit
    NoAnswer,       // no sync answer or no reply
    Refused,        // the loader refused a frame or its reply was not the one asked for
    Mismatch,       // read-back differs from the project
    Patch,          // patch file missing, incomplete or empty
    Aborted,        // the operator aborted
    Speed,          // no answer after a change of speed
};

class TBslEngine
{
public:
    // Port: the sio_* port number this engine drives.
    TBslEngine(TSioApi &Sio, TBslHost &Host, int Port);

    int Port() const { return FPort; }
    void SetPort(int Port) { FPort = Port; }
    void SetWiring(const TBslWiring &W) { FWiring = W; }
    const TBslWiring &Wiring() const { return FWiring; }
    // Line speed asked for after the version step: 9600 (never asked, the
    // default), 19200 or 38400. False for any other value (nothing changes).
    // Only loaders from 1.60 on are asked; a refusal keeps 9600.
    bool SetBaud(unsigned Baud);
    unsigned Baud() const { return FBaud; }
    // The sentence that tells the operator how to go back to 9600 when the
    // loader stays silent after a change of speed.
    void SetBaudHint(std::string Hint) { FBaudHint = std::move(Hint); }
    // The pause seam: waits Ms milliseconds. Default: a wait that Abort() ends early.
    void SetSleep(std::function<void(unsigned Ms)> Sleep);

    // ---- abort: settable from any thread
    void Abort();
    void ClearAbort();
    bool Aborted() const { return FAbort.load(); }

    // ---- port: opens the port and sets 9600 8E1 and the read time-outs.
    // 0: ready; 1: the port could not be opened; 2: it opened but refused the
    // settings (it is closed again).
    int OpenPort();
    void ClosePort();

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
    // Checksum over the first Count bytes of the frame buffer.
    void BslChecksum(int Count, uint8_t &CKL, uint8_t &CKH) const;
    // One exchange: sync, frame, reply. Src: Len data bytes to send (0x10,
    // 0x12; odd address or count gets 0xFF fill bytes). Dst: Len bytes to
    // receive (0x14); brOk only when a well-formed data reply of at least Len
    // bytes arrived, and only then is Dst written. brFailed before anything
    // is sent when an abort is pending or Len does not fit a frame; brFailed
    // after the message box when the sync gets no answer.
    TBslResult BslCommand(uint8_t Cmd, uint16_t Addr, uint16_t Len, const uint8_t *Src, uint8_t *Dst);

    // ---- blocks
    TBslResult WriteBlock(const TMolvarBlock *Block, bool LoadPcFirst);
    TBslResult VerifyBlock(const TMolvarBlock *Block, bool LoadPcFirst, bool DumpDevice);

    // ---- the programming sequence: erase, unlock, version, patch when the
    // loader is old, write, read back, start. True when every block was
    // written and verified and the chip was started.
    bool ProgramDevice(const TMolvarProject &Project, const std::string &PatchPath);

    // ---- building blocks for other front-ends (each logs its heading and
    // its "Ok." or "Ошибка!" like the sequence)
    bool MassErase();                                   // "Очистка памяти..."
    bool SendPassword(const uint8_t *Password32);       // "Проверка пароля..."
    // "Проверка версии BSL..."; with LogVersionLine also "BSL Ver = HH.LL".
    bool ReadVersion(uint16_t &Version, bool LogVersionLine);
    // "Смена скорости: N..." when a speed above 9600 is set and the loader
    // (Version) is 1.60 or later; true when the run may go on (also after a
    // refusal, at 9600), false after "Ошибка!".
    bool ChangeSpeed(uint16_t Version);
    // Restart at 0x0C22, password again, load and check the patch.
    bool LoadPatch(const std::string &PatchPath, const uint8_t *Password32);
    // Reads Count bytes from Address into Out in frames (Load PC first when
    // LoadPcFirst). No log lines but the traffic.
    TBslResult ReadMemory(uint16_t Address, uint32_t Count, bool LoadPcFirst, std::vector<uint8_t> &Out);

    // Why the last failing operation failed, and the heading of the step that
    // was running then (UTF-8, e.g. "Запись программы...").
    TBslFailure LastFailure() const { return FFailure; }
    const std::string &LastStep() const { return FStep; }
    bool NeedPatch() const { return FNeedPatch; }
    // The chip address of the first byte that differed in the last read-back
    // (-1 when none differed).
    int32_t MismatchAddress() const { return FMismatchAddress; }
    // The chip's byte at MismatchAddress (meaningful only when that is >= 0).
    uint8_t MismatchChipByte() const { return FMismatchChip; }
    // Clears LastFailure, LastStep and the mismatch before a new operation.
    void ResetOutcome();
    // A step of a front-end's own, written as the engine writes its steps:
    // Begin logs the heading and remembers it as LastStep; Finish logs "Ok."
    // or ("Прервано оператором." and) "Ошибка!" for R, records LastFailure,
    // and is true on brOk.
    void Begin(const std::string &Heading);
    bool Finish(TBslResult R);

private:
    void Log(const std::string &Line) { FHost.Log(Line); }
    // "Ok.", or "Ошибка!" (after "Прервано оператором." when aborted).
    void LogResult(bool Ok);
    void Fail(TBslResult R);
    bool RunSequence(const TMolvarProject &Project, const std::string &PatchPath);
    void RestoreLineSpeed();
    void StartProgress(uint64_t Total);
    void AddProgress(uint64_t Bytes);
    void SetLine(bool Dtr, bool On);   // drives reset (Dtr) or TEST through the wiring
    void Pause(unsigned Ms);
    int ReadReply();                   // reads one reply into FFrame; its length
    // One read-back frame covering Length bytes from Address into FRxBuf (at
    // offset Address & 1), with a Load PC first when asked.
    TBslResult ReadFrame(uint32_t Address, int Length, bool LoadPcFirst);
    bool BlockFits(const TMolvarBlock *Block);

    TSioApi &FSio;
    TBslHost &FHost;
    int FPort;
    TBslWiring FWiring;
    unsigned FBaud = 9600;       // asked for after the version step
    unsigned FLineBaud = 9600;   // what the port runs at now
    std::string FBaudHint;
    std::function<void(unsigned)> FSleep;
    std::atomic<bool> FAbort{false};
    std::mutex FAbortMutex;
    std::condition_variable FAbortCv;

    std::array<uint8_t, 304> FFrame{};   // the one frame buffer of all exchanges
    std::array<uint8_t, 301> FTxBuf{};   // transmit buffer of a run
    std::array<uint8_t, 301> FRxBuf{};   // receive buffer of a run
    TMolvarProject FPatch;
    bool FNeedPatch = false;
    uint64_t FDone = 0, FTotal = 0;      // progress of a run
    bool FCounting = true;               // frames now count as progress
    bool FQuiet = false;                 // no box for a sync without answer
    TBslFailure FFailure = TBslFailure::None;
    bool FMismatch = false;
    int32_t FMismatchAddress = -1;
    uint8_t FMismatchChip = 0;
    std::string FStep;
};
