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
//                   pacing bytes as an 8E1 line at the loader's speed would.
//
// Line speed: the loader starts at 9600 baud and moves to 19200 or 38400 on a
// change-speed command. The host's speed is told to the target (SetHostBaud;
// both adapters do it from the host's own port settings); while the two differ
// the target hears only garbage and answers nothing.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <atomic>
#include <memory>

#include "sio_api.h"

namespace bslsim {

// What the adapters (ScriptedPort, PtyTarget) need of a simulated chip: its
// control lines, its line speed and the bytes it answers. BslTarget (the ROM
// loader) and Bsl5Target (the newer loader family, bsl5sim.h) implement it.
// Every call may come from the pseudo-terminal's thread while a test queries
// the chip: implementations lock.
// The parity of a line's characters (8 data bits, 1 stop bit). Unseen: the
// adapter cannot tell the host's (every chip hears it as its own).
enum class SimParity { Unseen, None, Odd, Even };

class SimChip
{
public:
    virtual ~SimChip() = default;
    // Control lines as driven by the host (DTR: reset, RTS: TEST).
    virtual void SetDTR(bool On) = 0;
    virtual void SetRTS(bool On) = 0;
    // The speed of the host's port in baud. While it differs from LineBaud()
    // the chip hears only garbage and answers nothing.
    virtual void SetHostBaud(unsigned Baud) = 0;
    virtual unsigned HostBaud() const = 0;
    // The parity of the host's characters, as the adapter sees it (Unseen:
    // it cannot tell; a pseudo-terminal carries no parity). A chip whose
    // line has another parity hears garbage, as at another speed.
    virtual void SetHostParity(SimParity Parity) = 0;
    virtual SimParity HostParity() const = 0;
    // The loader's line speed in baud (9600 after every start of the loader).
    virtual unsigned LineBaud() const = 0;
    // Feeds host bytes; returns the bytes the chip answers (possibly none).
    virtual std::vector<uint8_t> Receive(const uint8_t *Data, size_t Count) = 0;
    // The chip's own time (erase, flash write) spent on what the last Receive
    // call carried out; a pacing adapter holds the answer back that long.
    virtual unsigned LastBusyUs() const = 0;
    virtual unsigned LastBusyMs() const = 0;
    // Start in the loader without the entry sequence (a pseudo-terminal has
    // no modem lines); false leaves the loader.
    virtual void SetStartInLoader(bool InLoader) = 0;
    virtual bool InLoader() const = 0;
    virtual bool Running() const = 0;
    virtual bool Unlocked() const = 0;
};

// What both simulated loaders share of a chip's state: the control lines,
// the entry sequence's count of TEST pulses, whether the loader or the
// chip's program runs, the loader's lock, and the line speeds. Each model
// keeps one in its state and changes it under its own mutex.
struct SimLine {
    static constexpr unsigned StartBaud = 9600;   // the loader's speed after every start

    bool Dtr = false, Rts = false;
    int RtsRises = 0;   // RTS off->on edges since DTR went on
    bool InLoader = false, Running = false;
    bool Unlocked = false;   // the loader took the right password since its start
    bool Mute = false;       // SilentAfterBaud fired: deaf until started again
    bool AwaitTestLow = false;   // started, and listening only once TEST (RTS) goes low
    unsigned LineBaud = StartBaud, HostBaud = StartBaud;
    SimParity LineParity = SimParity::Even;       // the loader's own (a model may change it)
    SimParity HostParity = SimParity::Unseen;

    // The chip starts anew: its loader (Loader: locked, at 9600), its own
    // program (Run), or neither (held in reset, or the loader left).
    void Start(bool Loader, bool Run)
    {
        InLoader = Loader;
        Running = Run;
        Unlocked = false;
        Mute = false;
        AwaitTestLow = false;
        LineBaud = StartBaud;
    }
    // Whether the loader takes a byte at all: it runs, is not deaf and does
    // not wait for TEST to go low.
    bool Listening() const { return InLoader && !Mute && !AwaitTestLow; }
    // Whether a byte the host sends now is heard as sent (both ends at one speed).
    bool SameSpeed() const { return HostBaud == LineBaud; }
    // The same, and at one parity (or the host's not seen).
    bool SameLine() const
    {
        return SameSpeed() && (HostParity == SimParity::Unseen || HostParity == LineParity);
    }
};

// A simulated loader chip: the control lines with the entry sequence, the
// line speeds and the state accessors, the same for both families, each
// call under the model's mutex. DTR on holds the chip in reset (DTR: reset,
// RTS: TEST, as the plain wiring has them). Only changes of a line count;
// both start off. The entry rule is the model's (EntryRule):
//   Rom       DTR off starts the loader when RTS rose (off to on) at least
//             twice while DTR was on, and the chip's program otherwise.
//   TestHigh  DTR off with RTS on, after RTS rose at least twice while DTR
//             was on, starts the loader, which listens only once RTS then
//             goes off (bytes before are lost); any other release of DTR
//             runs the chip's program.
// SetStartInLoader(true) starts the loader, listening at once, unless it
// runs already (a loader keeps its state); false leaves it.
class SimLoaderChip : public SimChip
{
public:
    void SetDTR(bool On) override;
    void SetRTS(bool On) override;
    void SetStartInLoader(bool InLoader) override;
    void SetHostBaud(unsigned Baud) override;
    unsigned HostBaud() const override;
    void SetHostParity(SimParity Parity) override;
    SimParity HostParity() const override;
    unsigned LineBaud() const override;
    bool InLoader() const override;
    bool Running() const override;
    bool Unlocked() const override;

protected:
    // The model's mutex and its shared state (guarded by that mutex).
    virtual std::mutex &Mutex() const = 0;
    virtual SimLine &Line() const = 0;
    // Called with the mutex held when the chip starts anew: SimLine::Start,
    // and whatever else of the model's state a start clears.
    virtual void Restart(bool Loader, bool Run) = 0;
    enum class Entry { Rom, TestHigh };
    virtual Entry EntryRule() const { return Entry::Rom; }
};

// Faults that can be injected at a chosen exchange.
enum class FaultKind {
    None,
    NoSyncAnswer,   // the sync character gets no answer
    Refuse,         // the frame is answered 0xA0 (and not carried out)
    NoReply,        // the frame is carried out but nothing is answered
    WrongKind,      // the frame is answered with a byte of no known kind (0x55)
    ShortData,      // a data reply cut short (its checksum bytes missing)
    CorruptData,    // a data reply whose checksum is wrong
    BadLength,      // a data reply whose two length bytes differ
    // A change of speed is acknowledged (0x90, at the old speed) and the line
    // speed reported by LineBaud() moves to the new one, but the loader then
    // answers nothing at any speed until it is started again (control lines
    // or SetStartInLoader): a chip whose clock did not come up right.
    SilentAfterBaud,
    DropFrame,      // the frame is lost on the line: not carried out, nothing answered
    AckUndone,      // the frame is answered 0x90 but not carried out
    // A mass erase that clears only the interrupt vectors (0xFFE0..0xFFFF)
    // and is acknowledged: a chip that needs another erase cycle.
    PartialErase,
};

struct Fault {
    FaultKind Kind = FaultKind::None;
    // The frame it hits: 0-based count of frames received since the target was
    // created (sync characters not counted). For NoSyncAnswer: the first sync
    // character that arrives once AtFrame frames have been received, that is
    // the sync that would precede frame AtFrame. The host sends no frame after
    // an unanswered sync, so the frame count does not advance for it: the next
    // frame that does arrive is still frame AtFrame.
    // SilentAfterBaud: the first change of speed the loader takes in frame
    // AtFrame or later (0 or -1: the first one it takes at all); a refused
    // change-speed frame does not spend it.
    // Every fault fires once and is then spent (a second sync is answered).
    // ShortData, CorruptData and BadLength change data replies only; a frame
    // that answers 0x90 or 0xA0 is answered as usual.
    int AtFrame = -1;
    // ShortData: how many bytes of the data reply are sent. -1: its header and
    // first data byte (5 bytes, fewer than any complete data reply, so a host
    // sees it as malformed). 4 + L sends it whole but for the checksum bytes.
    int Keep = -1;
};

// The loader's rules: a sync (0x80, answered 0x90) before every frame; a frame
// with a bad checksum, L1 != L2 or an unknown command is refused (0xA0).
// 0x18 mass erase (no password): the erase key 0xA506 in the address field or
// in the length field, or in both (SetEraseKey can ask for the length field);
// 0x16 erase (needs the password, no data bytes): key 0xA502 in the length
// field erases the segment that holds the address (in information memory
// 0x1000..0x10FF 64 bytes on F2xx, 128 on F1xx and F4xx, SLAU319 §2.6; 512
// aligned to 512 in main memory, which starts at 0x1100); key 0xA504 erases
// the whole main memory for a main address, the whole information memory
// for an information address; each frame takes 15 ms of the chip's time, and
// F1xx erases only after 12 frames of one stretch (SLAU319 §2.4.4.5). From
// 1.60 on a segment erase is refused when the segment (for an information
// segment: the whole information memory) is not blank after it; the main
// erase is not checked (SLAU319 §2.4.4.5). Anything else is refused.
// The chip identifier at 0x0FF0 (SetChipId, default F149h) tells the
// family. 0x21 set memory offset (loaders from 2.12 on, parts above 64 KB,
// the offset in the length field; SLAU319 §2.4.4.9): the block frames and
// the segment erase then address offset << 16 + their address; the erase
// check keeps 16 bits.
// 0x10 password (32 bytes, compared with 0xFFE0..0xFFFF; a wrong one locks,
// and is acknowledged or refused as SetPasswordAnswer says; from 2.00 on it
// erases all flash unless the word at 0xFFDE, 0xFFBE on the FG461x, holds
// 0x0000, and 0xAA55 there keeps the loader from starting: SLAU319 §2.7);
// 0x12 write and 0x14 read need the password. A write needs an even address
// and count equal to its data bytes; flash only clears bits, RAM and
// peripherals take the bytes, the boot ROM (0x0A00..0x0FFF) ignores them.
// From 1.40 on the loader reads every flash byte back as it writes it and
// refuses the frame (0xA0) at the first that does not hold what was sent
// (the bytes before it stay written).
// A read gives 1 to 250 bytes. Loaders
// before 1.30 read byte by byte from any address; from 1.30 on they work in
// words: a read at an odd address is answered from the even address below it
// (the reply starts at Address & ~1 and holds the count asked for).
// 0x20 change speed (no password, loaders from 1.60 on, no data bytes): the
// address field holds the clock settings and the length field the speed
// code, as SLAU319 §2.4.4.8 gives them per family: F1xx 0x8580/0x86E0/
// 0x87E0, F2xx 0x8880/0x8B00/0x8C80, F4xx 0x9800/0xB000/0xC800 with the
// codes 0/1/2 for 9600/19200/38400. Another family's settings are
// acknowledged and leave the line at a speed no host uses (LineBaud 1);
// anything else, or an older loader, is refused (0xA0). The acknowledge goes out at the old speed; from then on
// the loader hears and answers only at the new one. Every start of the loader
// through the control lines (or SetStartInLoader) brings it back to 9600; a
// warm start (Load PC 0x0C22) keeps the speed.
// 0x1C erase check (needs the password, loaders from 1.60 on, no data
// bytes): address and length of a range; 0x90 when every byte of it reads
// 0xFF, 0xA0 otherwise (and for a range past 0xFFFF).
// 0x1A Load PC (needs the password): 0x0C22 restarts the loader locked (0x90);
// 0x0220 with the patch in RAM is acknowledged and the patch serves the next
// frame; any other address (0x0220 without the patch too) leaves the loader
// unanswered and the chip runs. Fresh flash holds an old program (no 0xFF).
class BslTarget : public SimLoaderChip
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
    // sequence on the control lines (a pseudo-terminal has no modem lines):
    // the loader starts at once (locked, waiting for a sync). False leaves the
    // loader if it was running. The control lines keep working either way.
    // (SimLoaderChip::SetStartInLoader.)
    void AddFault(Fault F);
    // Where the mass-erase frame must carry the key 0xA506.
    //   AddressOrLength (default): the address field or the length field;
    //   the other field is not looked at.
    //   LengthOnly: the length field, as later loaders read it; the address
    //   field is not looked at (an old frame with the key in the address
    //   field and 0 in the length field is refused).
    enum class EraseKey { AddressOrLength, LengthOnly };
    void SetEraseKey(EraseKey Where);
    // A flash byte that always reads back with this value (a bad cell).
    void SetBadCell(uint32_t Address, uint8_t ReadsAs);
    // The chip identifier at 0FF0h/0FF1h, high byte first (default F149h).
    // Its high byte tells the family: F2h F2xx, F4h F4xx, any other F1xx.
    void SetChipId(uint16_t Id);
    // The end of the flash (default 10000h; up to 20000h for a part above
    // 64 KB, reached through the memory offset of loaders from 2.12 on).
    void SetMemoryEnd(uint32_t End);
    // How the password is answered: AckAlways (default), as SLAU319
    // §2.4.4.3 has it today ("The DATA_ACK does not reflect that the
    // password is correct"; a wrong one leaves the loader locked, so the
    // next protected command is refused); RefuseWrong, as older loaders
    // and the guide's older revisions do: 0xA0 for a wrong password.
    enum class PasswordAnswer { AckAlways, RefuseWrong };
    void SetPasswordAnswer(PasswordAnswer Answer);
    // Mass erase frames the chip needs before its flash is blank (default
    // 1): the earlier ones are acknowledged and leave the flash as it was.
    void SetMassEraseCycles(unsigned Cycles);
    // An old loader (version <= 0x0110) that carries out a write frame (12h)
    // it serves itself, without a Load PC into the patch done just before,
    // flash or not, and then changes the word at (0212h + X) & FFFEh, where
    // X is the XOR of the frame's words before the checksum (the checksum
    // inverted), when that word lies below 0A00h. The address and the range
    // are the ones TI's bootstrap loader demonstration program (BSLCOMM.C,
    // "BSL checksum bug", BSL_CRITICAL_ADDR) and python-msp430-tools
    // (msp430/legacy/bsl.py: 0212h the address of wCHKSUM) warn about for
    // loaders up to 1.10 without the patch. What the word then holds is not
    // told there: the model stores X. Off (default): such a frame into
    // flash is refused, as above.
    void SetUnpatchedWrites(bool On);

    // Control lines and the entry sequence: SimLoaderChip. The speed of the
    // host's port in baud (SetHostBaud, 9600 until told otherwise): a byte
    // that arrives while it differs from LineBaud() is garbage to the loader:
    // it is lost and breaks off a frame being received; nothing is answered.
    // The loader's line speed (LineBaud) is 9600 after every start of the
    // loader, the new speed once a change of speed has been acknowledged.

    // Feeds host bytes; returns the bytes the target answers (possibly none).
    // The change of speed takes effect right after its acknowledge: bytes
    // after the frame in the same call are already judged at the new speed.
    std::vector<uint8_t> Receive(const uint8_t *Data, size_t Count) override;

    // What the target did, for assertions.
    // InLoader, Running (started by the control lines, or a Load PC, to run
    // its program; false when fresh) and Unlocked: SimLoaderChip.
    int FramesReceived() const;
    int MassErases() const;
    // Segment and main erases (0x16) completed: on F1xx each takes 12 frames.
    int PartErases() const;
    // Memory as the loader reads it (bad cells included); clipped at the
    // end of the flash.
    std::vector<uint8_t> Memory(uint32_t Address, size_t Count) const;
    // Stores bytes as they are, in any area (no flash rules); for set-ups.
    void SetMemory(uint32_t Address, const std::vector<uint8_t> &Bytes);
    // The memory offset the loader holds (21h).
    uint32_t MemoryOffset() const;
    // Commands of every frame received, in order.
    std::vector<uint8_t> CommandLog() const;
    // Duration in milliseconds the chip takes for the frame(s) handled by the
    // last Receive call (erase: EraseMs; flash write: words * FlashWordUs /
    // 1000; anything else 0); used by a pacing adapter.
    unsigned LastBusyMs() const override;
    // The same in microseconds (a flash write of a few words is below 1 ms).
    unsigned LastBusyUs() const override;
    void SetTimings(unsigned EraseMs, unsigned FlashWordUs);

private:
    std::mutex &Mutex() const override;
    SimLine &Line() const override;
    void Restart(bool Loader, bool Run) override;

    struct Impl;
    std::shared_ptr<Impl> d;
};

// In-process port: implements the sio_* seam and answers synchronously from a
// simulated chip (a BslTarget, or any SimChip). Records every call as a text line ("open 3", "RTS 1", "DTR 0",
// "flush 0", "putch 80", "getch", "write 80 18 04 ...", "read 300", "close 3",
// "ioctl 12 27", "timeouts 2000 50"). Bytes in upper-case hex, two digits,
// one blank between. Answers wait in a queue: sio_flush(port, 0 or 2) empties
// it, sio_getch takes one byte (-4 when empty), sio_read takes up to len bytes
// (0 when empty) and then runs OnRead. Without a chip nothing is answered.
// sio_ioctl that succeeds (IoctlResult 0, port usable) with a known SIO_B*
// code tells the chip the host's new speed (SimChip::SetHostBaud) and the
// parity of its mode (SimChip::SetHostParity); a failed call or an unknown
// code leaves both as they were.
class ScriptedPort : public TSioApi
{
public:
    explicit ScriptedPort(BslTarget *Target = nullptr);
    explicit ScriptedPort(SimChip *Chip);

    // The chip behind the port: Chip when set, Target otherwise (the ROM
    // loader's tests reach their target through Target).
    BslTarget *Target = nullptr;
    SimChip *Chip = nullptr;
    std::vector<std::string> Calls;
    // Results the port reports (defaults: success).
    int OpenResult = 0;
    int IoctlResult = 0;
    int TimeoutsResult = 0;
    // Runs before each sio_read returns (e.g. to click "abort" mid-run).
    std::function<void()> OnRead;
    // When true the port behaves as the library does on a port that is not
    // open: between a successful sio_open and sio_close only; otherwise every
    // call fails with -1 and nothing reaches the target (calls are still
    // recorded). Default false: every call works without sio_open.
    bool RequireOpen = false;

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
    bool Usable() const { return !RequireOpen || FOpen; }
    SimChip *Served() const { return Chip ? Chip : Target; }
    void Feed(const uint8_t *Data, size_t Count);
    std::vector<uint8_t> FPending;  // answered, not yet read
    bool FOpen = false;
};

// A pseudo-terminal served by a simulated chip (BslTarget, Bsl5Target) from
// its own thread.
class PtyTarget
{
public:
    struct Options {
        unsigned ReplyDelayMs = 0;  // wait before answering a sync or a frame
        // Pace bytes as 8E1 (11 bits each way) at the line's speed: a host byte
        // counts as arrived one byte time (at the host's speed) after the one
        // before (or after it was read), the target answers once the last byte
        // arrived plus its busy time (LastBusyUs, only in this mode), and
        // answer bytes go out one byte time apart at the speed the loader had
        // when it took the byte (so the acknowledge of a change of speed goes
        // out at the old speed, everything after at the new one).
        bool Paced = false;
        // A pseudo-terminal has no control lines: when not 0, a chip that
        // leaves its loader by itself without running a program (an FRAM
        // part's reset after its mass erase or a wrong password) is started
        // in its loader again this long after, as the host's entry sequence
        // would start it (bytes that come before are lost).
        unsigned ReenterMs = 0;
    };
    // The host's speed is read from the pseudo-terminal's settings (on Linux
    // the master sees the speed the slave was set to) each time host bytes
    // arrive, and handed to the target (SimChip::SetHostBaud): when it
    // differs from the loader's speed, the target stays silent. The parity
    // is not seen (a pseudo-terminal drops it): SimParity::Unseen.
    PtyTarget(SimChip *Target, Options Opt);
    PtyTarget(SimChip *Target) : PtyTarget(Target, Options{}) {}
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
