#pragma once
// The link to one bootstrap loader: the port's set-up and line speed, the
// control lines as the board wires them, the sync, the frame codec with its
// checksum, and reading and classifying one reply. One call is one exchange;
// nothing is retried, logged or shown here (the sequence layer, bslengine.h,
// does that), and nothing here knows of an abort.
//
// The port's read time-outs are set once, when it opens (ReadTotalMs for the
// whole of any read, ReadIntervalMs for a gap after a byte), and never
// changed: every read asks for exactly the bytes that the reply still owes,
// so it ends at once when they are there and at the gap when the reply stops
// short.

#include <array>
#include <cstddef>
#include <cstdint>

#include "bslproto.h"
#include "sio_api.h"

// How the board connects the port's control lines to the chip. The defaults
// are a plain RS-232 level shifter: DTR on holds reset, RTS on raises TEST.
struct TBslWiring {
    bool InvertDtr = false;   // the reset line sees DTR inverted
    bool InvertRts = false;   // the TEST line sees RTS inverted
    bool SwapDtrRts = false;  // reset hangs on RTS and TEST on DTR
    unsigned LineDelayMs = 0; // pause after every line change (0: none)
};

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

// Sees the bytes of each exchange (the traffic log).
class TBslTap
{
public:
    virtual ~TBslTap() = default;
    // The frame, once built and before it is sent.
    virtual void Sent(const uint8_t *Frame, size_t Count) = 0;
    // The reply right after the read: Count as the binding returned it (0 or
    // negative when nothing came), Bytes the bytes read.
    virtual void Received(int Count, const uint8_t *Bytes) = 0;
};

class TBslLink
{
public:
    TBslLink(TSioApi &Sio, int Port) : FSio(Sio), FPort(Port) {}

    int Port() const { return FPort; }
    void SetPort(int Port) { FPort = Port; }
    void SetWiring(const TBslWiring &W) { FWiring = W; }
    const TBslWiring &Wiring() const { return FWiring; }

    // Opens the port at 9600 baud, 8 data bits, even parity, 1 stop bit, with
    // the read time-outs. 0: ready; 1: the port could not be opened; 2: it
    // opened but refused the settings (it is closed again).
    int Open();
    void Close();

    // The line speed the port runs at now.
    unsigned LineBaud() const { return FLineBaud; }
    // Sets the port to Baud (9600, 19200, 38400, 57600 or 115200). False for
    // another value or when the port refused it (the speed it had is kept).
    bool SetLineBaud(unsigned Baud);

    // Raw bytes, for a loader that speaks packets of its own (bsl5link.h).
    // Input waiting in the driver is dropped.
    void FlushInput();
    // Writes Count bytes; false when the binding took fewer.
    bool WriteBytes(const uint8_t *Bytes, int Count);
    // Reads up to Count bytes into Into: returns when they are all there, at
    // the read time-out (nothing yet after ReadTotalMs) or at a gap of
    // ReadIntervalMs after a byte. The count read, as the binding returned
    // it: fewer than Count (0 or negative: none) when the bytes stopped.
    int ReadBytes(uint8_t *Into, int Count);

    // Drives reset (Reset) or TEST to On, through the wiring (swap and
    // inversions). The line delay is the caller's.
    void SetLine(bool Reset, bool On);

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

private:
    // Builds the frame into FTx; its length.
    int BuildFrame(uint8_t Cmd, uint16_t Addr, uint16_t Len, const uint8_t *Src, TBslFill Fill);
    // Reads one reply into FRx; its length as the binding returned it.
    int ReadReply(bool WantData, uint16_t Len);
    int Read(int From, int Count);
    TBslReply Classify(int Received, bool WantData, uint16_t Len) const;

    TSioApi &FSio;
    int FPort;
    TBslWiring FWiring;
    unsigned FLineBaud = 9600;
    std::array<uint8_t, 304> FTx{};   // the frame going out
    std::array<uint8_t, 304> FRx{};   // the reply coming in
};
