#pragma once
// A simulated MSP430 bootstrap-loader target, the project's own test bench.
//
// The target model (BslTarget) consumes the bytes the host sends and produces
// the bytes a chip's ROM loader would answer; it knows nothing of ports or
// time. Two adapters carry it:
//   ScriptedPort  - an in-process TSioApi: the window calls it directly; it
//                   records every call and answers synchronously.
//   PtyTarget     - a pseudo-terminal whose master side is served from a thread
//                   (the slave path is what the program opens), optionally
//                   pacing bytes as a 9600-baud 8E1 line would.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <atomic>

#include "sio_api.h"

namespace bslsim {

// Faults that can be injected at a chosen exchange.
enum class FaultKind {
    None,
    NoSyncAnswer,   // the sync character gets no answer
    Refuse,         // the frame is answered 0xA0 (and not carried out)
    NoReply,        // the frame is carried out but nothing is answered
    WrongKind,      // the frame is answered with a byte of no known kind (0x55)
    ShortData,      // a data reply cut short (its checksum bytes missing)
    CorruptData,    // a data reply whose checksum is wrong
};

struct Fault {
    FaultKind Kind = FaultKind::None;
    // The frame it hits: 0-based count of frames received since the target was
    // created (sync characters not counted). For NoSyncAnswer: the sync that
    // precedes that frame.
    int AtFrame = -1;
};

class BslTarget
{
public:
    static constexpr uint16_t FlashStart = 0x1000;  // flash: 0x1000..0xFFFF
    static constexpr uint16_t RamStart = 0x0200;    // RAM: 0x0200..0x09FF
    static constexpr uint16_t RamEnd = 0x0A00;
    static constexpr uint16_t VersionAddr = 0x0FFA;

    BslTarget();

    // Loader version bytes at 0x0FFA/0x0FFB (e.g. 0x01, 0x10).
    void SetVersion(uint8_t Hi, uint8_t Lo);
    // An old loader (version <= 0x0110) refuses flash frames unless the patch
    // (these bytes, loaded at 0x0220) is in RAM and a Load PC to 0x0220 came
    // just before the frame.
    void SetExpectedPatch(std::vector<uint8_t> PatchBytes);
    // Set true when the target should answer without seeing the entry
    // sequence on the control lines (a pseudo-terminal has no modem lines).
    void SetStartInLoader(bool InLoader);
    void AddFault(Fault F);
    // A flash byte that always reads back with this value (a bad cell).
    void SetBadCell(uint16_t Address, uint8_t ReadsAs);

    // Control lines as driven by the host (DTR: reset, RTS: TEST).
    void SetDTR(bool On);
    void SetRTS(bool On);

    // Feeds host bytes; returns the bytes the target answers (possibly none).
    std::vector<uint8_t> Receive(const uint8_t *Data, size_t Count);

    // What the target did, for assertions.
    bool InLoader() const;
    bool Running() const;           // started by the control lines to run its program
    bool Unlocked() const;
    int FramesReceived() const;
    int MassErases() const;
    std::vector<uint8_t> Memory(uint16_t Address, size_t Count) const;
    void SetMemory(uint16_t Address, const std::vector<uint8_t> &Bytes);
    // Commands of every frame received, in order.
    std::vector<uint8_t> CommandLog() const;
    // Duration in milliseconds the chip takes for the frame just handled
    // (erase, flash write); used by a pacing adapter.
    unsigned LastBusyMs() const;
    void SetTimings(unsigned EraseMs, unsigned FlashWordUs);

private:
    struct Impl;
    std::shared_ptr<Impl> d;
};

// In-process port: implements the sio_* seam and answers synchronously from a
// BslTarget. Records every call as a text line ("open 3", "RTS 1", "DTR 0",
// "flush 0", "putch 80", "getch", "write 80 18 04 ...", "read 300", "close 3",
// "ioctl 12 27", "timeouts 2000 50").
class ScriptedPort : public TSioApi
{
public:
    explicit ScriptedPort(BslTarget *Target = nullptr);

    BslTarget *Target = nullptr;
    std::vector<std::string> Calls;
    // Results the port reports (defaults: success).
    int OpenResult = 0;
    int IoctlResult = 0;
    int TimeoutsResult = 0;
    // Runs before each sio_read returns (e.g. to click "abort" mid-run).
    std::function<void()> OnRead;

    int sio_open(int port) override;
    int sio_close(int port) override;
    int sio_ioctl(int port, int baud, int mode) override;
    int sio_SetReadTimeouts(int port, unsigned long total, unsigned long interval) override;
    int sio_flush(int port, int func) override;
    int sio_putch(int port, int term) override;
    int sio_getch(int port) override;
    int sio_write(int port, const char *buf, int len) override;
    int sio_read(int port, char *buf, int len) override;
    int sio_RTS(int port, int mode) override;
    int sio_DTR(int port, int mode) override;

private:
    std::vector<uint8_t> FPending;  // answered, not yet read
};

// A pseudo-terminal served by a BslTarget from its own thread.
class PtyTarget
{
public:
    struct Options {
        unsigned ReplyDelayMs = 0;  // wait before answering a sync or a frame
        bool Paced = false;         // pace bytes as 9600 8E1 (11 bits each way)
        unsigned Baud = 9600;
    };
    PtyTarget(BslTarget *Target, Options Opt);
    PtyTarget(BslTarget *Target) : PtyTarget(Target, Options{}) {}
    ~PtyTarget();
    // Path of the slave side ("/dev/pts/N"); empty when the pty could not be made.
    std::string SlavePath() const;
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Checksum of the loader protocol over Count bytes: CKL = NOT XOR of the even
// positions, CKH = NOT XOR of the odd positions.
void Checksum(const uint8_t *Data, size_t Count, uint8_t &CKL, uint8_t &CKH);

}  // namespace bslsim
