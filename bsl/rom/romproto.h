#pragma once
// Facts of the MSP430 ROM bootstrap loader's protocol (F1xx/F2xx/F4xx):
// command codes, frame and reply bytes, addresses and limits. What differs
// between chips of the family stands in its variant table (romvariants.h).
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

#include "bslproto.h"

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
    // Set memory offset (SLAU319 §2.4.4.9, Table 2-1: 80 21 04 04 xx xx AL AH,
    // the offset in the LL/LH positions): the RX/TX block frames that follow
    // address offset << 16 + their 16-bit address. Loaders from 2.12 on.
    cmdSetOffset = 0x21,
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
constexpr uint16_t AddrMainErase = 0xFFFE;    // a main-memory address for the main erase
constexpr uint16_t AddrVersion = 0x0FFA;    // loader version: 0x0FFA high, 0x0FFB low
constexpr uint16_t AddrWarmStart = 0x0C22;  // restarts the loader (locks it again)
constexpr uint16_t AddrPatch = 0x0220;      // the patch's entry in RAM
constexpr uint16_t StrayBase = 0x0212;      // checksum word of loaders up to 1.10 (TRomLink::StrayWordAt)
// The ROM loader's addresses are 16 bits wide: nothing it reaches lies at or above this.
constexpr uint32_t RomAddressSpace = 0x10000;

}  // namespace bsl
