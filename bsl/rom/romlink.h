#pragma once
// The link to a ROM bootstrap loader: the sync, the frame codec with its
// checksum, and reading and classifying one reply, on the port (bslport.h).
// One call is one exchange; nothing is retried, logged or shown here (the
// loader, romloader.h, does that), and nothing here knows of an abort.

#include <array>
#include <cstddef>
#include <cstdint>

#include "bslport.h"
#include "romproto.h"

// What came back for one frame.
enum class TBslReplyKind : uint8_t {
    Ack,          // 90
    Data,         // a whole, intact data reply (at least the bytes asked for, when data was asked)
    Refusal,      // A0
    NotSent,      // the frame would pass the frame buffer or its one-byte length: nothing sent
    NoSync,       // the sync character got no 0x90: the frame was not sent
    NoReply,      // nothing came back
    Unknown,      // a first byte of no known kind
    Cut,          // a data reply cut short, or whose two length bytes differ
    BadChecksum,  // a whole data reply whose checksum does not hold
    TooShort,     // an intact data reply with fewer bytes than asked for
    AckForData,   // an acknowledge where data was asked for
};

// The outcome of one exchange, with the reply.
struct TBslReply {
    TBslReplyKind Kind = TBslReplyKind::NotSent;
    int Received = 0;               // bytes read, as the binding returned it (0 or negative: none)
    const uint8_t *Data = nullptr;  // Data: the reply's data bytes (valid until the next exchange)
    int DataLen = 0;                // Data: how many (L1)

    // Whether the frame was taken: acknowledged, or answered with data.
    bool Taken() const { return Kind == TBslReplyKind::Ack || Kind == TBslReplyKind::Data; }
};

// The values of the fill bytes that pad a frame's data to whole words: one
// before data at an odd address, one after data that ends at an odd
// address. Erased flash's 0xFF unless the caller knows better: a byte that
// is (or will be) programmed there must be sent as it is, since flash only
// clears bits and a loader that checks each write finds anything else wrong.
struct TBslFill {
    uint8_t Before = bsl::Fill;
    uint8_t After = bsl::Fill;
};

class TRomLink
{
public:
    explicit TRomLink(TBslPort &Port) : FPort(Port) {}

    // Flushes input, sends the sync character; true when 0x90 came back.
    bool Sync();

    // Checksum over the first Count bytes of the frame buffer.
    void Checksum(int Count, uint8_t &CKL, uint8_t &CKH) const;

    // One exchange: sync, frame, reply. Src: Len data bytes to send (an odd
    // address or count gets fill bytes of the values in Fill; with 0x10 and
    // 0x12 they count in L). WantData: Len bytes are asked for (a data reply
    // must carry at least Len). Tap, when given, sees the frame and the
    // reply. Nothing goes out (NotSent) when the frame or the reply could not
    // fit.
    TBslReply Exchange(uint8_t Cmd, uint16_t Addr, uint16_t Len, const uint8_t *Src, bool WantData,
                       TBslTap *Tap, TBslFill Fill = {});

    // The word a loader up to 1.10 may change when it serves this frame
    // itself, without the patch: 0212h (its checksum word) plus the XOR of
    // the frame's words before the checksum, made even. TI's bootstrap
    // loader demonstration program (BSLCOMM.C) calls it the "BSL checksum
    // bug" and warns below 0A00h; python-msp430-tools (msp430/legacy/bsl.py)
    // gives the address. Builds the frame as Exchange would; sends nothing.
    uint16_t StrayWordAt(uint8_t Cmd, uint16_t Addr, uint16_t Len, const uint8_t *Src, TBslFill Fill = {});

private:
    // Builds the frame into FTx; its length.
    int BuildFrame(uint8_t Cmd, uint16_t Addr, uint16_t Len, const uint8_t *Src, TBslFill Fill);
    // Reads one reply into FRx; its length as the binding returned it.
    int ReadReply(bool WantData, uint16_t Len);
    int Read(int From, int Count);
    TBslReply Classify(int Received, bool WantData, uint16_t Len) const;

    TBslPort &FPort;
    std::array<uint8_t, 304> FTx{};   // the frame going out
    std::array<uint8_t, 304> FRx{};   // the reply coming in
};
