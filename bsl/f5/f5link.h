#pragma once
// The link to a loader of the newer family (f5proto.h): the packet codec
// with its CRC, and one exchange — a packet out, its acknowledge byte and,
// when the command has one, its answer packet in, classified — on the port
// (bslport.h) every family shares. Nothing is retried, logged or shown here.

#include <array>
#include <cstddef>
#include <cstdint>

#include "f5proto.h"
#include "bslport.h"

// What a command answers after its acknowledge byte.
enum class TF5Answer : uint8_t {
    None,     // nothing (load PC, fast write, change of speed)
    Message,  // a 3B packet
    Data,     // a 3A packet with data
};

// What came back for one packet.
enum class TF5ReplyKind : uint8_t {
    Ack,          // acknowledged (00); no answer packet was due
    Message,      // acknowledged and a whole, intact 3B answer: its byte in Message
    Data,         // acknowledged and a whole, intact 3A answer with at least the bytes asked for
    Error,        // an acknowledge byte 51h..56h: the packet was not carried out (in Ack)
    NotSent,      // the packet would pass the loader's buffer: nothing went out
    NoReply,      // nothing came back
    Unknown,      // an acknowledge byte of no known kind, or an answer of no known type
    Cut,          // acknowledged, and the answer packet never came or came cut short
    BadCrc,       // a whole answer packet whose CRC does not hold
    TooShort,     // an intact 3A answer with fewer bytes than asked for
};

struct TF5Reply {
    TF5ReplyKind Kind = TF5ReplyKind::NotSent;
    uint8_t Ack = 0;                // the acknowledge byte (Error: why)
    uint8_t Message = 0;            // Message: the message byte
    const uint8_t *Data = nullptr;  // Data: the answer's data (valid until the next exchange)
    size_t DataLen = 0;             // Data: how many
    int Received = 0;               // bytes read in all
};

class TF5Link
{
public:
    explicit TF5Link(TBslPort &Port) : FPort(Port) {}

    // Builds the packet of Core (command byte and fields), sends it and reads
    // the acknowledge byte and, per Answer, the answer packet (Data: at least
    // WantData bytes must come). Tap sees the packet and everything read.
    // NotSent, with nothing sent, when the core is empty or passes the
    // loader's buffer. Reads follow the port's time-outs (bslport.h): a
    // silent loader ends the exchange after ReadTotalMs.
    TF5Reply Exchange(const uint8_t *Core, size_t CoreLen, TF5Answer Answer, size_t WantData, TBslTap *Tap);

private:
    int ReadAnswer(int From);

    TBslPort &FPort;
    std::array<uint8_t, f5::MaxCore + 5> FTx{};
    size_t FTxLen = 0;
    // The acknowledge byte, then an answer of up to 3A + MaxBlockData bytes.
    std::array<uint8_t, 1 + 3 + 1 + f5::MaxBlockData + 2 + 16> FRx{};
};

// Core builders: the command byte and its fields, little-endian.
namespace f5 {
// Command, address (3 bytes), then Count bytes of Data (may be none).
size_t CoreWithAddress(uint8_t *Core, uint8_t Cmd, uint32_t Address, const uint8_t *Data = nullptr,
                       size_t Count = 0);
// Command, address (3 bytes), length (2 bytes).
size_t CoreWithRange(uint8_t *Core, uint8_t Cmd, uint32_t Address, uint16_t Length);
}  // namespace f5
