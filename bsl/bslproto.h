#pragma once
// Facts of the MSP430 ROM bootstrap loader's protocol that the engine and its
// front-ends share: command codes, frame and reply bytes, addresses, limits,
// the line speeds a loader can be asked for, and the erased chip's password.
//
// Loader frame (little-endian fields):
//   80 CMD L1 L2 AL AH LL LH [data: L-4 bytes] CKL CKH      (L1 = L2 = L)
// CKL is the inverted XOR of the bytes at even positions, CKH of those at odd
// positions, over everything before the checksum. Every frame is preceded by
// a sync: the host sends 0x80 and the loader answers 0x90.
// Replies: 90 (acknowledge), A0 (refusal), or a data reply
//   80 xx L1 L2 [L1 data bytes] CKL CKH.

#include <array>
#include <cstdint>

#include "imagemap.h"

// The loader a chip carries: the ROM loader of the F1xx/F2xx/F4xx families
// (frames with a sync, this file), or the newer one of the F5xx/F6xx/FRxx
// families (packets with a CRC, bsl5proto.h). Auto: told apart by the first
// answer of each operation.
enum class TBslFamily : uint8_t { Rom, F5xx, Auto };

// How the newer family checks written blocks.
enum class TBslVerify : uint8_t { Crc, ReadBack };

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
    cmdEraseSegment = 0x16,   // segment erase (bsl::SegmentEraseKey) or main erase (bsl::MainEraseKey); needs the password
    cmdTxBlock = 0x14,
    cmdMassErase = 0x18,
    cmdLoadPC = 0x1A,
    cmdEraseCheck = 0x1C,   // AL AH: start, LL LH: length; 90 when every byte is FF, A0 otherwise
    cmdChangeBaud = 0x20,
};

namespace bsl {
constexpr uint8_t Header = 0x80;       // first byte of a frame and of a data reply
constexpr uint8_t SyncChar = 0x80;
constexpr uint8_t Ack = 0x90;
constexpr uint8_t Refusal = 0xA0;
constexpr uint8_t Fill = 0xFF;         // pads data to an even address and count
constexpr int FrameData = 240;         // data bytes per block frame, at most
constexpr uint16_t AddrMassErase = 0xA506;  // erase key
constexpr uint16_t SegmentEraseKey = 0xA502;  // command 16h: erase the segment at the address
constexpr uint16_t MainEraseKey = 0xA504;     // command 16h: erase the main memory (a main address)
constexpr uint32_t InfoStart = 0x1000;        // information memory 1000h..10FFh
constexpr uint32_t InfoEnd = 0x1100;          // ... and the main memory from here to FFFFh
constexpr uint32_t InfoSegment = 128;         // bytes of an information segment
constexpr uint32_t MainSegment = 512;         // bytes of a main segment (aligned to its size)
constexpr uint16_t AddrMainErase = 0xFFFE;    // a main-memory address for the main erase
constexpr uint16_t AddrPassword = 0xFFE0;   // interrupt vectors 0xFFE0..0xFFFF
constexpr int PasswordLen = 32;
constexpr uint8_t ErasedByte = 0xFF;   // what erased flash holds
constexpr uint16_t AddrVersion = 0x0FFA;    // loader version: 0x0FFA high, 0x0FFB low
constexpr uint16_t AddrWarmStart = 0x0C22;  // restarts the loader (locks it again)
constexpr uint16_t AddrPatch = 0x0220;      // the patch's entry in RAM
constexpr uint16_t LastPatchedVersion = 0x0110;  // loaders up to this one need the patch
constexpr uint16_t FirstBaudVersion = 0x0160;    // loaders that know the change of speed
constexpr uint16_t FirstEraseCheckVersion = 0x0160;  // loaders that know the erase check
constexpr uint32_t FlashStart = 0x1000;          // flash (what the mass erase clears) starts here
constexpr unsigned long ReadTotalMs = 2000;   // a reply's first byte, at most
constexpr unsigned long ReadIntervalMs = 50;  // a gap that ends a reply cut short
constexpr unsigned EnterBslPauseMs = 1000;    // TEST held high before the entry pulses
// The addresses a project may carry (20 bits for the newer family).
constexpr uint32_t AddressSpace = TImageMap::AddressSpace;
// The ROM loader's addresses are 16 bits wide: nothing it reaches lies at or above this.
constexpr uint32_t RomAddressSpace = 0x10000;

// The password: the 32 bytes the chip holds at 0xFFE0..0xFFFF.
using TPassword = std::array<uint8_t, PasswordLen>;

// The password of an erased chip: every vector byte erased.
constexpr TPassword ErasedPassword()
{
    TPassword P{};
    for (uint8_t &B : P)
        B = ErasedByte;
    return P;
}

// A line speed the loader can be asked for, with the address and length
// fields of its change-speed frame.
struct TBaud {
    unsigned Baud;
    uint16_t Addr, Len;
};
// 9600 (the speed every loader starts at), 19200 and 38400.
extern const std::array<TBaud, 3> Bauds;
// The entry of Baud, or nullptr when the loader cannot be asked for it.
const TBaud *FindBaud(unsigned Baud);
}  // namespace bsl
