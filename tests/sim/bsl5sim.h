#pragma once
// The simulated loader of the newer MSP430 family (F5xx/F6xx flash parts and
// FRxx FRAM parts), beside the ROM loader's BslTarget (bslsim.h). It is a
// SimChip, so both adapters carry it: ScriptedPort(&Chip) in process,
// PtyTarget(&Chip, Opt) over a pseudo-terminal (paced with LastBusyUs).
//
// The line: 8E1 (8N1 on the F543x), 9600 baud after every start of the
// loader; a host at another speed or parity is garbage to it. Every command is
// one packet
//     80 NL NH core CKL CKH
// NL NH the core's length (little-endian, 1..260), core = command byte and its
// fields, CK = CRC16-CCITT (polynomial 1021h, initial FFFFh) over the core,
// low byte first. The loader answers each packet with one acknowledge byte
// (00 accepted; 51 header, 52 checksum, 53 size zero, 54 size over 260,
// 56 unknown baud rate: each of these means "not carried out"), and commands
// with an answer then send a packet of the same form whose core is 3A + data
// or 3B + a message byte (00 success, 01 write check failed, 02 flash fail,
// 04 locked, 05 wrong password, 06 byte write forbidden, 07 unknown command,
// 08 length exceeds the buffer).
//
// How the loader takes bytes (its own simple rules where the chip's are not
// pinned down):
// - A byte that should start a packet but is not 80h is answered 51 once; the
//   loader then drops every byte up to the next 80h, which starts a packet.
// - A header with length 0 is answered 53 at once, one with length over 260
//   is answered 54 at once; both then drop bytes up to the next 80h, as above.
// - A packet cut short stays open: the loader has no timeout, the next bytes
//   complete it (and its CRC then fails, 52). A start of the loader clears it.
// - Bytes sent at another speed than the loader's are garbage: lost, and they
//   break off a packet being received (nothing is answered).
//
// Commands (protected ones answer 3B 04 before the right password):
//   10 RX block    AL AM AH data  protected  3B 00, or a refusal below
//   11 password    32 bytes       -          3B 00; wrong: see the parts
//                  (F543x: 16)
//   12 erase seg.  AL AM AH       protected  3B 00 (flash parts)
//   13 info A lock -              protected  3B 00, toggles the lock (flash parts)
//   15 mass erase  -              -          see the parts
//   16 CRC check   AL AM AH LL LH protected  3A CRCL CRCH
//   17 load PC     AL AM AH       protected  00 alone; the chip runs
//   18 TX block    AL AM AH LL LH protected  3A + LL LH bytes (at most 256;
//                                            more is refused 3B 08, never split)
//   19 version     -              protected  3A + the four version bytes
//                                 (F543x: not protected)
//   1A buffer size -              -          F543x: 3A 04 01 (260); others
//                                            have no such command
//   1B fast write  AL AM AH data  protected  00 alone, whatever became of it
//                                            (flash parts): no refusal is heard
//   52 baud        one code byte  -          00 at the old speed (02 9600 ..
//                                            06 115200; F543x 02 and 05
//                                            only); another code: 56
// Unknown command bytes, and on the FRAM parts 12, 13 and 1B: 00, 3B 07
// (locked or not: the interpreter has no case for them).
// A core whose length does not fit its command (e.g. a password of 30 bytes,
// an RX block without data): 3B 07 (locked first: 3B 04); a fast write of
// such a form does nothing, silently.
// Addresses are 20 bits (AH up to 0Fh; higher ones lie outside). An address
// range that is not wholly inside the part's memory (RAM, information memory,
// main memory; peripherals, the loader's own area and vacant space count as
// outside) is refused with 3B 02 by 10, 12, 16 and 18, and is not carried out
// (a fast write silently does nothing).
//
// The rules of the parts, each with where the chip maker's loader guides
// give it (SLAU319: F5xx/F6xx flash parts; SLAU550: FRAM parts):
//   rule                                              source
//   19h is protected: locked, 00 80 02 00 3B 04 E4 84  SLAU550 §4.1.5.7 (TX
//     on every part but the F543x (whose version is    BSL Version, Protected
//     told before the password)                        Yes); SLAU319 §3.6.1,
//                                                      and its 00.01.01.01
//                                                      example sequence
//   1Ah is not in the interpreter: 3B 07 on Flash,     SLAU319 Table 9 note;
//     Fram, Fram2; the F543x answers 3A 04 01 (260)    the interpreter has no
//                                                      case for it; SLAU319
//                                                      example (00.01.01.01)
//   version bytes vendor, CI, API, PI: Flash           SLAU319 §3.7.3 (API
//     00 06 04 01 (API below 10h: flash), F543x        00h flash, 30h FRAM)
//     00 01 01 01, Fram 00 08 30 71, Fram2 00 08 30 74
//   segment A (1980h, flash parts) is locked after     SLAU319 §3.5.2 (Unlock
//     every start; 13h toggles the lock; an erase of   and Lock Info: sent
//     locked A answers 3B 00 and erases nothing; a     before an erase of
//     write touching locked A: 3B 02, not carried out  INFO_A)
//   a wrong password erases main memory (Flash, Fram:  SLAU319 §3.6.2.2 (RX
//     main only; F543x: main and segment A), 3B 05,    Password); SLAU550
//     still locked                                     §4.1.5.2
//   15h: Flash 3B 00, main flash only; F543x 3B 00,    SLAU319 §3.6.2.5;
//     main flash and segment A; Fram acknowledges 00,  SLAU550 §4.1.5.3 (FR5xx
//     no core answer, erases main FRAM (information    and FR6xx: BSL Core
//     kept) and resets: out of the loader until        Response No; FR2xx:
//     entered again; Fram2: 3B 07 (no mass erase)      no mass erase)
//   Fram2: a wrong password erases main and            SLAU550 §4.1.5.3 and
//     information FRAM, answers nothing and resets     RX Password
//   F543x: password 16 bytes, the vectors FFF0h..FFFFh SLAU319 §3.7.3 (loader
//     (17 core bytes; 32 bytes: 3B 07); speeds 9600    00.01.01.01) and its
//     and 57600 only (other codes 56); no parity       example RX Password
//   the UART interface reads nothing while a command   SLAU319 §3.6.2.4 (1Bh
//     runs: the packet after a fast write (1Bh) that   "primarily to speed up
//     wrote flash is lost (not carried out, nothing    USB programming");
//     answered)                                        SLAU550 §4.1.3 (the
//                                                      acknowledge comes
//                                                      before the command runs)
//   entry: the loader starts when reset (DTR) is       SLAU319 §1.3.1.1 and
//     released with TEST (RTS) high after at least two Figure 1
//     TEST rising edges while reset was held, and
//     listens once TEST has then gone low (bytes
//     before are lost); a release with TEST low runs
//     the chip's program (SimLoaderChip, Entry::TestHigh)
//   line 8E1, 9600 after every start; the F543x       SLAU319 §1.4; the
//     without A: no parity (a host at the other        F543x: its loader
//     parity is garbage, like one at another speed)    00.01.01.01 (§3.7.3)
//
// The parts (Part):
// Flash (like an F5438A): RAM 2400h..43FFh, information memory 1800h..19FFh
// in four 128-byte segments (D 1800h, C 1880h, B 1900h, A 1980h), main flash
// 4400h..243FFh in 512-byte segments. Flash only clears bits (a written byte
// becomes old AND new) and the loader reads each written byte back: 3B 01 at
// the first that differs (the bytes before it, and that byte's AND, stay
// written). A write that touches flash must start at an even address with
// an even count (else 3B 06, nothing written). 12 erases the segment that
// holds the address (main or information memory).
// F543x (the F5438 without A, loader 00.01.01.01): the same map and flash.
// Fram (like an FR5969): RAM 1C00h..23FFh, information FRAM 1800h..19FFh,
// main FRAM 4400h..13FFFh.
// Fram2 (like an FR2433): RAM 2000h..2FFFh, information FRAM 1800h..19FFh,
// main FRAM C400h..FFFFh.
// FRAM parts: writes replace bytes at any address and count.
// All: the interrupt vectors FFE0h..FFFFh (the password) lie in main memory;
// fresh memory holds an old program (no FFh byte), so the erased chip's
// password (FFh bytes) is wrong until the chip has been erased.
//
// Time: each carried-out command reports the chip's time through LastBusyUs
// (mass erase and an erase by a wrong password: MassEraseMs; segment erase:
// SegmentEraseMs; a write: WriteWordUs per flash word written). The pacing
// adapter holds the whole answer (acknowledge included) back that long: the
// model acknowledges a packet once it has been carried out.
//
// Faults (AddFault, Fault::AtFrame = the 0-based index of the packet among all
// packets received since the chip was made: every complete packet and every
// header answered 53 or 54; a stray byte answered 51, or a packet lost while
// the loader was busy after a fast write, is no packet). Each
// fault fires once:
//   DropFrame       the packet is lost: not carried out, nothing answered.
//   Refuse          acknowledged 52 (checksum incorrect), not carried out.
//   AckUndone       acknowledged 00 and, for a command that answers with a
//                   packet, answered 3B 00, but not carried out (17, 1B and
//                   52 get the 00 alone; the speed stays, the chip does not run).
//   NoReply         carried out, nothing answered (not even the acknowledge).
//   WrongKind       carried out; the acknowledge byte is replaced by C3h (no
//                   known acknowledge), the answer packet follows as usual.
//   ShortData       the answer packet cut short: its first Keep bytes are
//                   sent (Keep -1: the first 4, 80 NL NH and 3A/3B); the
//                   acknowledge goes out as usual. No effect without a packet.
//   CorruptData     the answer packet's two CRC bytes are wrong.
//   BadLength       the answer packet's length field is one less than its
//                   core (its CRC fits the core as sent).
//   SilentAfterBaud the first change of speed the loader takes in packet
//                   AtFrame or later (0 or -1: the first at all) is
//                   acknowledged and LineBaud() moves, but the loader then
//                   answers nothing until it is started again.
//   PartialErase    a mass erase clears only the vectors FFE0h..FFFFh and is
//                   answered as the part answers it (not counted in
//                   MassErases).
// NoSyncAnswer has no meaning here (no sync character) and never fires.
#include "bslsim.h"

#include <array>

namespace bslsim {

// CRC16-CCITT as this family's packets carry it: polynomial 1021h, no
// reflection, no final XOR, from Crc (FFFFh for a packet or a CRC check).
uint16_t Crc16Ccitt(const uint8_t *Data, size_t Count, uint16_t Crc = 0xFFFF);

class Bsl5Target : public SimLoaderChip
{
public:
    // Flash: an F5xx/F6xx A part (F5438A); F543x: the F5438 without A;
    // Fram: an FR5xx/FR6xx part (FR5969); Fram2: an FR2xx/FR4xx part (FR2433).
    enum class Part { Flash, F543x, Fram, Fram2 };

    // Memory maps (address of the first byte, address after the last).
    static constexpr uint32_t InfoStart = 0x1800;
    static constexpr uint32_t InfoEnd = 0x1A00;
    static constexpr uint32_t InfoA = 0x1980;           // segment A, 128 bytes
    static constexpr uint32_t InfoSegment = 128;
    static constexpr uint32_t MainStart = 0x4400;       // Flash, F543x, Fram
    static constexpr uint32_t MainSegment = 512;        // flash parts
    static constexpr uint32_t FlashRamStart = 0x2400;
    static constexpr uint32_t FlashRamEnd = 0x4400;
    static constexpr uint32_t FlashMainEnd = 0x24400;
    static constexpr uint32_t FramRamStart = 0x1C00;
    static constexpr uint32_t FramRamEnd = 0x2400;
    static constexpr uint32_t FramMainEnd = 0x14000;
    static constexpr uint32_t Fram2RamStart = 0x2000;
    static constexpr uint32_t Fram2RamEnd = 0x3000;
    static constexpr uint32_t Fram2MainStart = 0xC400;
    static constexpr uint32_t Fram2MainEnd = 0x10000;
    static constexpr uint32_t VectorStart = 0xFFE0;     // the password: FFE0h..FFFFh
    static constexpr uint32_t F543xVectorStart = 0xFFF0;  // its 16-byte password
    static constexpr size_t BufferSize = 260;           // the longest core
    static constexpr size_t MaxTxData = 256;            // the most one TX block answers

    // The chip's own times. Defaults: flash parts 32 ms, 15 ms, 64 us; FRAM
    // parts 2 ms, (no segment erase), 0 us.
    struct Timings {
        unsigned MassEraseMs = 32;
        unsigned SegmentEraseMs = 15;
        unsigned WriteWordUs = 64;
    };

    explicit Bsl5Target(Part Kind = Part::Flash);
    ~Bsl5Target() override;
    Bsl5Target(const Bsl5Target &) = delete;
    Bsl5Target &operator=(const Bsl5Target &) = delete;

    Part Kind() const;
    uint32_t RamStart() const;
    uint32_t RamEnd() const;
    uint32_t MainBegin() const;       // the first byte of main memory
    uint32_t MainEnd() const;
    bool FlashPart() const;           // Flash or F543x

    // The four bytes 19h answers (vendor, command interpreter, API, peripheral
    // interface). Defaults: Flash 00 06 04 01, F543x 00 01 01 01, Fram
    // 00 08 30 71, Fram2 00 08 30 74.
    void SetVersion(std::array<uint8_t, 4> Version);
    void SetTimings(Timings T);
    Timings GetTimings() const;
    void AddFault(Fault F);

    // Control lines and the entry sequence (SimLoaderChip, Entry::TestHigh);
    // SetStartInLoader(true) starts the loader at once, listening (locked,
    // 9600, info A locked) unless it is already in it. LineBaud() is
    // 9600 after every start of the loader, the new speed once a change of
    // speed has been acknowledged (bytes after it in the same call are judged
    // at the new speed).

    std::vector<uint8_t> Receive(const uint8_t *Data, size_t Count) override;
    unsigned LastBusyUs() const override;
    unsigned LastBusyMs() const override;

    // What the chip did, for assertions.
    // InLoader, Running (started by the control lines or a Load PC) and
    // Unlocked: SimLoaderChip.
    bool InfoALocked() const;
    uint32_t StartAddress() const;      // of the Load PC that started the chip (0: none)
    int PacketsReceived() const;
    int MassErases() const;             // mass erases and erases by a wrong password
    int PacketsLost() const;            // complete packets the loader did not read (busy)
    int SegmentErases() const;
    std::vector<uint8_t> CommandLog() const;  // command byte of every complete packet
    // Memory as the loader reads it, clipped at the end of the part's
    // address space (MainEnd()); vacant addresses read 00.
    std::vector<uint8_t> Memory(uint32_t Address, size_t Count) const;
    // Stores bytes as they are, at any address below MainEnd() (no flash
    // rules); for set-ups.
    void SetMemory(uint32_t Address, const std::vector<uint8_t> &Bytes);

private:
    std::mutex &Mutex() const override;
    SimLine &Line() const override;
    void Restart(bool Loader, bool Run) override;
    Entry EntryRule() const override { return Entry::TestHigh; }

    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace bslsim
