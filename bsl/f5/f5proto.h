#pragma once
// Facts of the UART bootstrap loader of the newer MSP430 families (F5xx,
// F6xx, FR5xx, FR6xx, FR2xx, FR4xx): packets, the acknowledge byte, the
// answer packets, command and message codes and limits. What differs between
// chips of the family stands in its variant table (f5variants.h).
//
// Packet (host to loader and back):
//   80 NL NH [core: NL + 256*NH bytes] CKL CKH
// The core is the command byte and its fields; CK is the CRC16-CCITT of the
// core only (polynomial 1021h, initial value FFFFh, low byte first).
// Addresses are 20 bits in three bytes (AL AM AH), lengths two (LL LH).
// Every packet is answered first by one acknowledge byte (00: taken; 51h..56h:
// not taken, and why). Commands with an answer then send a packet whose core
// is 3Ah and data, or 3Bh and one message byte (00: done).
// There is no sync character: a packet stands alone.

#include <array>
#include <cstddef>
#include <cstdint>

namespace f5 {

constexpr uint8_t Header = 0x80;

// Core commands.
enum : uint8_t {
    cmdRxBlock = 0x10,       // AL AM AH + data             -> 3B message
    cmdRxPassword = 0x11,    // 32 bytes (vectors FFE0..FFFF) -> 3B message; a wrong one erases main memory
    cmdEraseSegment = 0x12,  // AL AM AH                     -> 3B message (flash loaders)
    cmdToggleInfoA = 0x13,   // unlocks (locks) information segment A -> 3B message (flash loaders)
    cmdMassErase = 0x15,     // no fields, not protected     -> 3B message
    cmdCrcCheck = 0x16,      // AL AM AH LL LH               -> 3A CRCL CRCH
    cmdLoadPC = 0x17,        // AL AM AH                     -> acknowledge only; the chip runs
    cmdTxBlock = 0x18,       // AL AM AH LL LH               -> 3A + data
    cmdTxVersion = 0x19,     // no fields, not protected     -> 3A + 4 bytes
    cmdTxBufferSize = 0x1A,  // no fields                    -> 3A LL LH (flash loaders; FRAM ones: 3B 07)
    cmdRxBlockFast = 0x1B,   // AL AM AH + data              -> acknowledge only (flash loaders)
    cmdChangeBaud = 0x52,    // one speed code, not protected -> acknowledge only, at the old speed
};

// A ROM loader (F1xx/F2xx/F4xx) takes a packet's leading 80h for its sync
// character and answers this: how a probe tells the other family.
constexpr uint8_t RomSyncAnswer = 0x90;

// Answer packets' first core byte.
constexpr uint8_t AnswerData = 0x3A;
constexpr uint8_t AnswerMessage = 0x3B;

// The acknowledge byte.
enum : uint8_t {
    ackOk = 0x00,
    ackHeader = 0x51,       // header incorrect
    ackChecksum = 0x52,     // checksum incorrect
    ackSizeZero = 0x53,     // packet size zero
    ackSizeBuffer = 0x54,   // packet size exceeds buffer
    ackUnknown = 0x55,      // unknown error
    ackBaud = 0x56,         // unknown baud rate
};

// The message byte of a 3B answer.
enum : uint8_t {
    msgOk = 0x00,
    msgWriteCheck = 0x01,     // flash write check failed
    msgFailBit = 0x02,        // flash fail bit set (also: information segment A locked)
    msgVoltage = 0x03,        // voltage change during program
    msgLocked = 0x04,         // the loader is locked: no password yet
    msgPassword = 0x05,       // password error (the main memory has been erased)
    msgByteWrite = 0x06,      // byte write forbidden
    msgUnknownCommand = 0x07,
    msgTooLong = 0x08,        // packet length exceeds buffer size
};

constexpr size_t MaxCore = 260;          // the loader's buffer: the longest core it takes
constexpr size_t MaxBlockData = 256;     // data bytes of one RX or TX block, at most
constexpr size_t VersionBytes = 4;       // vendor, command interpreter, API, peripheral interface
constexpr uint16_t CrcInit = 0xFFFF;

// CRC16-CCITT (polynomial 1021h, not reflected), continued from Crc.
uint16_t Crc16(const uint8_t *Data, size_t Count, uint16_t Crc = CrcInit);

}  // namespace f5
