// The serial core (see sio.h for the contract of every call, sio_os.h for
// what a platform gives it).
//
// Each port number has a slot: the device it maps to, the name the operator
// knows it by, the open device, the read time-outs, the control lines' levels
// as last set and the reason of the last failed set-up.
//
// Locking: every call on a port holds that slot's own mutex for its whole
// run, so calls on one port follow each other and calls on different ports
// never wait for each other. The table mutex guards what crosses slots: the
// device map, the names and every change of an open device (an open looks at
// the other open devices to tell "open here as <name>" from "busy
// elsewhere"). Order: a slot's mutex before the table's; the exit handler
// takes the table first and only tries the slots' mutexes.
//
// Choices that sio.h leaves open:
// - Read time-outs until sio_SetReadTimeouts: 2000 ms in all and 50 ms between
//   bytes (the values the loader exchange uses), so that a port nobody
//   configured can never keep a read waiting for ever. They return to these
//   values when the port is closed. Values above about 24 days count as that
//   long.
// - A device held by another port number of this process is found before
//   the platform is asked (some drivers, and Wine, would let a second opener
//   in), and again when the platform reports it busy (a port opened it in
//   the meantime).
// - The control lines' levels are those of the last sio_RTS and sio_DTR on
//   the open port, whether or not the driver took the call: they are what
//   the program relies on, and every line-mode change hands them to the
//   platform, which must not bring back an older level. Unknown until the
//   first call after an open.

#include "sio_core.h"

#include <algorithm>
#include <cstdlib>

#include "sio_errtext.h"

namespace {

using sio_os::DefaultIntervalMs;
using sio_os::DefaultTotalMs;
constexpr unsigned long LongestTimeoutMs = 0x7FFFFFFFUL;

// The mode argument's parity field.
constexpr int ParityMask = 0x18;
// Every bit the mode argument may carry.
constexpr int ModeMask = 0x1F;

bool InRange(int port)
{
    return port >= 1 && port <= SIO_MAX_PORT;
}

bool BaudRate(int code, long &rate)
{
    switch (code) {
    case SIO_B1200: rate = 1200; return true;
    case SIO_B2400: rate = 2400; return true;
    case SIO_B4800: rate = 4800; return true;
    case SIO_B9600: rate = 9600; return true;
    case SIO_B19200: rate = 19200; return true;
    case SIO_B38400: rate = 38400; return true;
    case SIO_B57600: rate = 57600; return true;
    case SIO_B115200: rate = 115200; return true;
    default: return false;
    }
}

TSioError Error(TSioReason reason, int port, std::string device = {})
{
    TSioError e;
    e.Reason = reason;
    e.Port = port;
    e.Device = std::move(device);
    return e;
}

} // namespace

struct TSioCore::TSlot {
    std::mutex Lock;                       // held by every call on this port
    std::string Device;                    // guarded by the table mutex; empty: the platform's default
    std::string Name;                      // guarded by the table mutex; empty: "COM<n>"
    // Changed only with both this slot's mutex and the table mutex held, so
    // either one is enough to read it.
    std::unique_ptr<sio_os::TPort> Port;
    // The rest: guarded by Lock.
    std::string OpenPath;                  // the path opened, for the reasons of sio_ioctl
    unsigned long TotalMs = DefaultTotalMs;
    unsigned long IntervalMs = DefaultIntervalMs;
    sio_os::TLevels Levels;
    TSioError LastError;
};

// A port's slot, locked for the length of one call; Open() tells whether the
// port is open (a port out of range has no slot and is never open).
class TSioCore::TCall
{
public:
    TCall(TSioCore &core, int port)
    {
        if (InRange(port)) {
            S = &core.FSlots[port];
            L = std::unique_lock(S->Lock);
        }
    }
    bool HasSlot() const { return S != nullptr; }
    bool Open() const { return S && S->Port; }
    TSlot *operator->() const { return S; }

private:
    TSlot *S = nullptr;
    std::unique_lock<std::mutex> L;
};

TSioCore::TSioCore(sio_os::TPlatform &platform)
    : FPlatform(platform), FSlots(std::make_unique<TSlot[]>(SIO_MAX_PORT + 1))
{
}

TSioCore::~TSioCore()
{
    for (int p = 1; p <= SIO_MAX_PORT; ++p)
        FSlots[p].Port.reset();
}

std::string TSioCore::NameLocked(int port) const
{
    const std::string &name = FSlots[port].Name;
    return name.empty() ? "COM" + std::to_string(port) : name;
}

int TSioCore::HeldHere(const std::string &key, int except, std::string &name) const
{
    if (key.empty())
        return 0;
    for (int p = 1; p <= SIO_MAX_PORT; ++p) {
        const TSlot &s = FSlots[p];
        if (p != except && s.Port && s.Port->Key() == key) {
            name = NameLocked(p);
            return p;
        }
    }
    return 0;
}

void TSioCore::CloseAllAtExit()
{
    std::lock_guard table(FTableLock);
    for (int p = 1; p <= SIO_MAX_PORT; ++p) {
        TSlot &s = FSlots[p];
        if (!s.Port)
            continue;
        if (s.Lock.try_lock()) {
            s.Port.reset();
            s.Lock.unlock();
        } else {
            s.Port->AbandonAtExit();
        }
    }
}

int TSioCore::sio_SetDevice(int port, const char *path)
{
    if (!InRange(port))
        return SIO_BADPORT;
    std::lock_guard table(FTableLock);
    FSlots[port].Device = path ? path : "";
    return SIO_OK;
}

int TSioCore::sio_SetPortName(int port, const char *name)
{
    if (!InRange(port))
        return SIO_BADPORT;
    std::lock_guard table(FTableLock);
    FSlots[port].Name = name ? name : "";
    return SIO_OK;
}

int TSioCore::sio_open(int port)
{
    const TCall s(*this, port);
    if (!s.HasSlot())
        return SIO_BADPORT;
    s->LastError = {};
    auto heldHere = [&s, port](const std::string &device, const std::string &name) {
        s->LastError = Error(TSioReason::OpenHere, port, device);
        s->LastError.HeldAs = name;
        return SIO_OPENFAIL;
    };

    std::string path;
    {
        std::lock_guard table(FTableLock);
        if (s.Open())   // this port number is already in use here
            return heldHere(s->OpenPath, NameLocked(port));
        path = FPlatform.DevicePath(port, s->Device);
    }
    const std::string key = FPlatform.DeviceKey(path);
    std::string name;
    {
        std::lock_guard table(FTableLock);
        if (HeldHere(key, port, name))
            return heldHere(path, name);
    }

    sio_os::TFault why;
    std::unique_ptr<sio_os::TPort> opened = FPlatform.Open(path, why);
    if (!opened) {
        if (why.Reason == TSioReason::Busy) {
            std::lock_guard table(FTableLock);
            if (HeldHere(key, port, name))
                return heldHere(path, name);
        }
        s->LastError = Error(why.Reason, port, path);
        s->LastError.System = why.System;
        s->LastError.Access = why.Access;
        s->LastError.Group = why.Group;
        return SIO_OPENFAIL;
    }

    s->OpenPath = path;
    s->TotalMs = DefaultTotalMs;
    s->IntervalMs = DefaultIntervalMs;
    s->Levels = {};
    std::lock_guard table(FTableLock);
    s->Port = std::move(opened);
    return SIO_OK;
}

int TSioCore::sio_close(int port)
{
    const TCall s(*this, port);
    if (!s.Open())
        return SIO_BADPORT;
    {
        std::lock_guard table(FTableLock);
        s->Port.reset();
    }
    s->TotalMs = DefaultTotalMs;
    s->IntervalMs = DefaultIntervalMs;
    s->Levels = {};
    return SIO_OK;
}

int TSioCore::sio_ioctl(int port, int baud, int mode)
{
    const TCall s(*this, port);
    if (!s.Open()) {
        if (s.HasSlot())
            s->LastError = Error(TSioReason::NotOpen, port);
        return SIO_BADPORT;
    }
    s->LastError = {};
    auto fail = [&s, port, baud, mode](const sio_os::TFault &f) {
        s->LastError = Error(f.Reason, port, s->OpenPath);
        s->LastError.System = f.System;
        s->LastError.Baud = baud;
        s->LastError.Mode = mode;
        s->LastError.Parts = f.Parts;
        return f.Reason == TSioReason::BadBaud || f.Reason == TSioReason::BadMode ? SIO_BADPARM : SIO_OSFAIL;
    };

    sio_os::TLine line;
    if (!BaudRate(baud, line.Baud))
        return fail(sio_os::Fault(TSioReason::BadBaud));
    const int parity = mode & ParityMask;
    if ((mode & ~ModeMask) != 0 || (parity != SIO_P_NONE && parity != SIO_P_ODD && parity != SIO_P_EVEN))
        return fail(sio_os::Fault(TSioReason::BadMode));
    line.DataBits = 5 + (mode & 0x03);
    line.TwoStops = (mode & SIO_STOP_2) != 0;
    line.Parity = parity == SIO_P_EVEN ? 'E' : parity == SIO_P_ODD ? 'O' : 'N';

    if (const sio_os::TFault f = s->Port->SetLine(line, s->Levels))
        return fail(f);
    return SIO_OK;
}

int TSioCore::sio_SetReadTimeouts(int port, unsigned long total, unsigned long interval)
{
    const TCall s(*this, port);
    if (!s.Open())
        return SIO_BADPORT;
    total = std::min(total, LongestTimeoutMs);
    interval = std::min(interval, LongestTimeoutMs);
    if (s->Port->SetReadTimeouts(total, interval))
        return SIO_OSFAIL;
    s->TotalMs = total;
    s->IntervalMs = interval;
    return SIO_OK;
}

int TSioCore::sio_flush(int port, int func)
{
    const TCall s(*this, port);
    if (!s.Open())
        return SIO_BADPORT;
    if (func < 0 || func > 2)
        return SIO_BADPARM;
    const bool input = func == 0 || func == 2;
    const bool output = func == 1 || func == 2;
    return s->Port->Flush(input, output) ? SIO_OSFAIL : SIO_OK;
}

int TSioCore::sio_putch(int port, int term)
{
    const TCall s(*this, port);
    if (!s.Open())
        return SIO_BADPORT;
    if (term < 0 || term > 0xFF)
        return SIO_BADPARM;
    const unsigned char b = static_cast<unsigned char>(term);
    const int r = s->Port->Write(&b, 1);
    return r == 1 ? SIO_OK : r;
}

int TSioCore::sio_getch(int port)
{
    const TCall s(*this, port);
    if (!s.Open())
        return SIO_BADPORT;
    unsigned char b = 0;
    const int r = s->Port->Read(&b, 1, s->TotalMs, s->IntervalMs);
    if (r == 1)
        return b;
    return r == 0 ? SIO_NODATA : r;
}

int TSioCore::sio_write(int port, const char *buf, int len)
{
    const TCall s(*this, port);
    if (!s.Open())
        return SIO_BADPORT;
    if (len < 0 || (len > 0 && !buf))
        return SIO_BADPARM;
    if (len == 0)
        return 0;
    return s->Port->Write(reinterpret_cast<const unsigned char *>(buf), len);
}

int TSioCore::sio_read(int port, char *buf, int len)
{
    const TCall s(*this, port);
    if (!s.Open())
        return SIO_BADPORT;
    if (len < 0 || (len > 0 && !buf))
        return SIO_BADPARM;
    if (len == 0)
        return 0;
    return s->Port->Read(reinterpret_cast<unsigned char *>(buf), len, s->TotalMs, s->IntervalMs);
}

int TSioCore::SetModemLine(int port, sio_os::TModemLine line, int mode)
{
    const TCall s(*this, port);
    if (!s.Open())
        return SIO_BADPORT;
    if (mode != 0 && mode != 1)
        return SIO_BADPARM;
    const sio_os::TFault f = s->Port->SetModemLine(line, mode == 1);
    const sio_os::TLevel level = mode == 1 ? sio_os::TLevel::On : sio_os::TLevel::Off;
    (line == sio_os::TModemLine::Dtr ? s->Levels.Dtr : s->Levels.Rts) = level;
    return f ? SIO_OSFAIL : SIO_OK;
}

int TSioCore::sio_RTS(int port, int mode)
{
    return SetModemLine(port, sio_os::TModemLine::Rts, mode);
}

int TSioCore::sio_DTR(int port, int mode)
{
    return SetModemLine(port, sio_os::TModemLine::Dtr, mode);
}

TSioError TSioCore::sio_LastError(int port)
{
    const TCall s(*this, port);
    if (!s.HasSlot())
        return Error(TSioReason::PortOutOfRange, port);
    TSioError e = s->LastError;
    e.Port = port;
    return e;
}

TSioLatency TSioCore::sio_Latency(int port)
{
    const TCall s(*this, port);
    return s.Open() ? s->Port->Latency() : TSioLatency{};
}

std::string TSioCore::sio_LastErrorText(int port)
{
    return sio_text::Line(sio_LastError(port));
}

namespace {

void CloseAtExit()
{
    SioCore().CloseAllAtExit();
}

} // namespace

TSioCore &SioCore()
{
    // Never destroyed: a call made from another static object's destructor
    // still finds its slot.
    static TSioCore *core = [] {
        auto *c = new TSioCore(sio_os::Native());
        std::atexit(CloseAtExit);
        return c;
    }();
    return *core;
}

TSioApi &SioBinding()
{
    return SioCore();
}

int sio_SetDevice(int port, const char *path) { return SioCore().sio_SetDevice(port, path); }
int sio_SetPortName(int port, const char *name) { return SioCore().sio_SetPortName(port, name); }
int sio_open(int port) { return SioCore().sio_open(port); }
int sio_close(int port) { return SioCore().sio_close(port); }
int sio_ioctl(int port, int baud, int mode) { return SioCore().sio_ioctl(port, baud, mode); }
int sio_SetReadTimeouts(int port, unsigned long total, unsigned long interval)
{
    return SioCore().sio_SetReadTimeouts(port, total, interval);
}
int sio_flush(int port, int func) { return SioCore().sio_flush(port, func); }
int sio_putch(int port, int term) { return SioCore().sio_putch(port, term); }
int sio_getch(int port) { return SioCore().sio_getch(port); }
int sio_write(int port, const char *buf, int len) { return SioCore().sio_write(port, buf, len); }
int sio_read(int port, char *buf, int len) { return SioCore().sio_read(port, buf, len); }
int sio_RTS(int port, int mode) { return SioCore().sio_RTS(port, mode); }
int sio_DTR(int port, int mode) { return SioCore().sio_DTR(port, mode); }
std::string sio_LastErrorText(int port) { return SioCore().sio_LastErrorText(port); }
TSioError sio_LastError(int port) { return SioCore().sio_LastError(port); }
TSioLatency sio_Latency(int port) { return SioCore().sio_Latency(port); }
