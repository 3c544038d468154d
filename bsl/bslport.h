#pragma once
// The serial port a loader is reached through, for every loader family: the
// port's set-up and line speed, the control lines as the board wires them,
// and raw bytes in and out. The families' links (rom/romlink.h,
// f5/f5link.h) build their frames on it. Nothing is retried, logged or shown
// here, and nothing here knows of an abort.
//
// The port's read time-outs are set once, when it opens (bsl::ReadTotalMs
// for the whole of any read, bsl::ReadIntervalMs for a gap after a byte),
// and never changed: every read asks for exactly the bytes that the reply
// still owes, so it ends at once when they are there and at the gap when the
// reply stops short.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sio_api.h"

namespace bsl {
constexpr unsigned long ReadTotalMs = 2000;   // a reply's first byte, at most
constexpr unsigned long ReadIntervalMs = 50;  // a gap that ends a reply cut short
constexpr unsigned StartBaud = 9600;          // every loader starts here
}  // namespace bsl

// How the board connects the port's control lines to the chip. The defaults
// are a plain RS-232 level shifter: DTR on holds reset, RTS on raises TEST.
struct TBslWiring {
    bool InvertDtr = false;   // the reset line sees DTR inverted
    bool InvertRts = false;   // the TEST line sees RTS inverted
    bool SwapDtrRts = false;  // reset hangs on RTS and TEST on DTR
    unsigned LineDelayMs = 0; // pause after every line change (0: none)
};

// One step of a control-line sequence that starts the loader.
struct TBslLineStep {
    enum class TKind : uint8_t {
        Reset,   // the chip's RST/NMI pin to Value (0: low, reset held; 1: high, released)
        Test,    // the chip's TEST (or TCK) pin to Value (0: low, 1: high)
        Pause,   // wait Value milliseconds
    };
    TKind Kind = TKind::Pause;
    unsigned Value = 0;
    bool operator==(const TBslLineStep &) const = default;
};

// How the loader is entered before an operation.
struct TBslEntry {
    enum class TMode : uint8_t {
        Preset,   // the family's own sequence (its variant row), through the wiring
        None,     // no line is touched: the loader is already running (started by the application)
        Custom,   // Steps in place of the family's sequence, through the wiring
    };
    TMode Mode = TMode::Preset;
    std::vector<TBslLineStep> Steps;   // Custom
    bool operator==(const TBslEntry &) const = default;
};

// The parity of the line's characters (8 data bits, 1 stop bit).
enum class TBslParity : uint8_t { Even, None };

// How opening the port went.
enum class TBslOpen : uint8_t {
    Ready,        // open, at 9600 8E1 with the read time-outs
    CannotOpen,   // the port could not be opened
    BadSettings,  // it opened but refused the settings (it is closed again)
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

class TBslPort
{
public:
    TBslPort(TSioApi &Sio, int Port) : FSio(Sio), FPort(Port) {}

    int Port() const { return FPort; }
    void SetPort(int Port) { FPort = Port; }
    void SetWiring(const TBslWiring &W) { FWiring = W; }
    const TBslWiring &Wiring() const { return FWiring; }

    // Opens the port at 9600 baud, 8 data bits, even parity, 1 stop bit, with
    // the read time-outs.
    TBslOpen Open();
    void Close();

    // The line speed the port runs at now.
    unsigned LineBaud() const { return FLineBaud; }
    // Sets the port to Baud (9600, 19200, 38400, 57600 or 115200). False for
    // another value or when the port refused it (the speed it had is kept).
    bool SetLineBaud(unsigned Baud);
    // Sets the parity at the present speed (when it differs); false when the
    // port refused it (the parity it had is kept).
    bool SetParity(TBslParity Parity);
    TBslParity Parity() const { return FParity; }

    // Input waiting in the driver is dropped.
    void FlushInput();
    // Writes Count bytes; false when the binding took fewer.
    bool WriteBytes(const uint8_t *Bytes, int Count);
    // Reads up to Count bytes into Into: returns when they are all there, at
    // the read time-out (nothing yet after ReadTotalMs) or at a gap of
    // ReadIntervalMs after a byte. The count read, as the binding returned
    // it: fewer than Count (0 or negative: none) when the bytes stopped.
    int ReadBytes(uint8_t *Into, int Count);
    // One byte out, and one byte in (its value, or negative after the read
    // time-out): the binding's single-character calls.
    void PutByte(uint8_t Byte);
    int GetByte();

    // Drives reset (Reset) or TEST to On, through the wiring (swap and
    // inversions). The line delay is the caller's.
    void SetLine(bool Reset, bool On);

private:
    TSioApi &FSio;
    int FPort;
    TBslWiring FWiring;
    unsigned FLineBaud = bsl::StartBaud;
    TBslParity FParity = TBslParity::Even;
};
