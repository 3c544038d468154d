#pragma once
// The operations a platform gives the serial core (sio_core.cpp): open a
// device, set its line, read with time-outs, write, drive the control lines,
// flush, close. One back-end per platform implements them (sio_posix.cpp on
// termios, sio_win32.cpp on the Win32 communications API); the core does the
// rest (the port table, locking, argument checks, the sio_* calls).
//
// The operations word nothing: a failure is a reason code with the system's
// error number, and the core keeps it for sio_LastError; the texts are made
// above, in sio_errtext.cpp.

#include <memory>
#include <string>

#include "sio.h"

namespace sio_os {

// Read time-outs of a port until sio_SetReadTimeouts (milliseconds): those of
// the loader exchange, so that a port nobody configured never keeps a read
// waiting for ever.
constexpr unsigned long DefaultTotalMs = 2000;
constexpr unsigned long DefaultIntervalMs = 50;

// What went wrong, when Reason is not None.
struct TFault {
    TSioReason Reason = TSioReason::None;
    int System = 0;       // errno or GetLastError(), for OpenFailed and Refused
    unsigned Parts = 0;   // NotKept: SIO_PART_* not kept
    TSioAccess Access = TSioAccess::Unknown;   // NoAccess: see sio.h
    std::string Group;                         // NoAccess with Join or Relogin

    explicit operator bool() const { return Reason != TSioReason::None; }
};

inline TFault Fault(TSioReason Reason, int System = 0)
{
    TFault f;
    f.Reason = Reason;
    f.System = System;
    return f;
}

// A line mode the core has already checked.
struct TLine {
    long Baud = 9600;       // bits per second, one of the rates of the SIO_B* codes
    int DataBits = 8;       // 5..8
    bool TwoStops = false;
    char Parity = 'N';      // 'N', 'O' or 'E'
};

// A control line's level as the program last set it through this port.
enum class TLevel : signed char { Unknown, Off, On };
struct TLevels {
    TLevel Dtr = TLevel::Unknown;
    TLevel Rts = TLevel::Unknown;
};

enum class TModemLine { Dtr, Rts };

// An open device. Destroying it closes the device and gives it up for
// everyone. Calls on one TPort never overlap (the core serialises them).
class TPort
{
public:
    virtual ~TPort() = default;

    // Sets speed and frame. levels: what the program last set the control
    // lines to; a back-end whose line call re-applies them (Win32's device
    // control block) applies these, never an older state. A device that
    // does not keep part of the mode: NotKept with the parts, the line as
    // before where the platform can restore it; BadBaud for a rate the
    // platform cannot name; Refused with the system's error otherwise.
    virtual TFault SetLine(const TLine &line, const TLevels &levels) = 0;
    // Read time-outs in milliseconds, as sio_SetReadTimeouts takes them
    // (already capped); a platform whose driver keeps them takes them here.
    virtual TFault SetReadTimeouts(unsigned long total, unsigned long interval) = 0;
    // Up to len (>= 1) bytes within the time-outs: the count (0 when nothing
    // came), or SIO_OSFAIL when the line failed before any byte.
    virtual int Read(unsigned char *buf, int len, unsigned long total, unsigned long interval) = 0;
    // Hands len bytes to the driver: len, or SIO_OSFAIL when the driver
    // failed or took nothing for 10 s.
    virtual int Write(const unsigned char *buf, int len) = 0;
    virtual TFault SetModemLine(TModemLine line, bool on) = 0;
    virtual TFault Flush(bool input, bool output) = 0;
    // The process is ending while a call runs on this port: undo only what
    // would outlive the process (the port itself is left to the system).
    // May run on another thread during that call.
    virtual void AbandonAtExit() = 0;
    // Names the device: two ports with the same key hold the same device.
    virtual const std::string &Key() const = 0;
    // How the low-latency request made at the open fared (sio.h).
    virtual TSioLatency Latency() const { return {}; }
};

class TPlatform
{
public:
    virtual ~TPlatform() = default;
    // The path or name a port opens: mapped as sio_SetDevice gave it, or
    // empty for the platform's default device of that port number.
    virtual std::string DevicePath(int port, const std::string &mapped) = 0;
    // The key of the device at path, as TPort::Key would give it once open;
    // empty when that cannot be told (no such device).
    virtual std::string DeviceKey(const std::string &path) = 0;
    // Opens path for exclusive use, raw, no flow control, 8 data bits, no
    // parity, 1 stop bit, the read time-outs at their defaults, the control
    // lines as the driver has them. Null and
    // the fault when that fails: Busy when another opener holds it.
    virtual std::unique_ptr<TPort> Open(const std::string &path, TFault &why) = 0;
};

// The platform of this build.
TPlatform &Native();

} // namespace sio_os
