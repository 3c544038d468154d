// The serial binding on the Win32 communications API (see sio.h for the
// contract of every call).
//
// Each port number has a slot: the device name it maps to, the handle while
// it is open, the read time-outs and the reason of the last failed set-up.
// Handles are opened for synchronous I/O; the driver itself keeps the read
// time-outs (COMMTIMEOUTS), so a read is one ReadFile.
//
// Locking as on termios: every call on a port holds that slot's mutex for its
// whole run; the table mutex guards the device map and every change of a
// handle. Order: a slot's mutex before the table's.
//
// Choices that sio.h leaves open:
// - Port n opens \\.\COMn unless sio_SetDevice mapped it. A mapped name
//   without a path separator or drive colon ("COM12") is a device name and
//   gets the \\.\ prefix; anything else is opened as given.
// - Exclusive use: the handle is opened with no sharing, and a serial driver
//   admits one opener at a time; Windows answers a second open with "access
//   denied" ("held by another program"). Within this process the binding's
//   own table keeps a second port number off a device already open here
//   ("held here as COM m"). Wine admits a second opener of a serial device
//   from another process; that check is Windows' own.
// - Opening sets the frame to 8 data bits, no parity, 1 stop bit, binary, no
//   flow control of any kind, and keeps the speed and the modem lines as the
//   driver has them (a line left under handshake control goes to "on").
// - Read time-outs map one to one: total onto ReadTotalTimeoutConstant (the
//   multiplier stays 0), interval onto ReadIntervalTimeout. 0 means "not
//   used" to Win32 as to sio.h: a total of 0 waits without limit and an
//   interval of 0 puts no limit between bytes. Values are capped below
//   MAXDWORD, which Win32 reads as "return at once".
// - sio_write hands the bytes over in pieces, each with its own write
//   time-out (10 s plus 2 ms a byte); a piece of which the driver took
//   nothing ends the write with SIO_OSFAIL, as the termios write does after
//   10 s without progress.
// - sio_ioctl trusts SetCommState: a Windows driver refuses a mode it cannot
//   carry (ERROR_INVALID_PARAMETER) rather than take part of it. The state is
//   not read back: under Wine a pseudo-terminal takes the call and then
//   reports the parity it dropped, which is the pseudo-terminal's nature and
//   no fault of the line (the termios back-end accepts it the same way).
// - Ports still open at normal exit are closed by an exit handler, as on
//   termios (Windows would close the handles anyway; this keeps the order of
//   events the same on both).

#include "sio.h"
#include "sio_api.h"
#include "sio_errtext.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

constexpr unsigned long DefaultTotalMs = 2000;
constexpr unsigned long DefaultIntervalMs = 50;
constexpr unsigned long LongestTimeoutMs = 0x7FFFFFFFUL;
constexpr DWORD WritePieceBytes = 1024;
constexpr DWORD WriteStallMs = 10000;
constexpr DWORD WriteMsPerByte = 2;   // a byte takes 1.15 ms at 9600 baud 8E1

struct TPortSlot {
    std::mutex Lock;                       // held by every call on this port
    std::string Device;                    // guarded by the table mutex
    HANDLE Handle = INVALID_HANDLE_VALUE;  // changed under both mutexes
    // The rest: guarded by Lock.
    std::string OpenPath;
    unsigned long TotalMs = DefaultTotalMs;
    unsigned long IntervalMs = DefaultIntervalMs;
    std::string LastError;
};

struct TPortTable {
    std::mutex Lock;
    TPortSlot Slots[SIO_MAX_PORT + 1];   // [0] unused
};

void CloseAllAtExit();

TPortTable &Table()
{
    static TPortTable *table = [] {
        auto *t = new TPortTable;
        std::atexit(CloseAllAtExit);
        return t;
    }();
    return *table;
}

bool InRange(int port)
{
    return port >= 1 && port <= SIO_MAX_PORT;
}

TPortSlot &Slot(int port)
{
    return Table().Slots[port];
}

void CloseAllAtExit()
{
    TPortTable &t = Table();
    std::lock_guard table(t.Lock);
    for (TPortSlot &s : t.Slots) {
        if (s.Handle == INVALID_HANDLE_VALUE || !s.Lock.try_lock())
            continue;   // a call still running on it: the system closes it
        ::CloseHandle(s.Handle);
        s.Handle = INVALID_HANDLE_VALUE;
        s.Lock.unlock();
    }
}

class TPortCall
{
public:
    explicit TPortCall(int port)
    {
        if (InRange(port)) {
            S = &Slot(port);
            L = std::unique_lock(S->Lock);
        }
    }
    bool HasSlot() const { return S != nullptr; }
    bool Open() const { return S && S->Handle != INVALID_HANDLE_VALUE; }
    TPortSlot &operator*() const { return *S; }
    TPortSlot *operator->() const { return S; }

private:
    TPortSlot *S = nullptr;
    std::unique_lock<std::mutex> L;
};

std::string WinErrorText(DWORD e)
{
    return "ошибка Windows " + std::to_string(e);
}

// The name CreateFile gets for a port: see the choices above.
std::string DevicePath(int port, const std::string &mapped)
{
    if (mapped.empty())
        return "\\\\.\\COM" + std::to_string(port);
    if (mapped.find_first_of("\\/:") == std::string::npos)
        return "\\\\.\\" + mapped;
    return mapped;
}

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The port number, other than port, that has path open in this process; 0
// when none has.
int HeldHere(const std::string &path, int port)
{
    std::lock_guard table(Table().Lock);
    for (int p = 1; p <= SIO_MAX_PORT; ++p) {
        const TPortSlot &s = Slot(p);
        if (p != port && s.Handle != INVALID_HANDLE_VALUE && Lower(s.OpenPath) == Lower(path))
            return p;
    }
    return 0;
}

std::string OpenErrorText(const std::string &path, DWORD e)
{
    switch (e) {
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_NAME:
    case ERROR_BAD_UNIT: case ERROR_DEV_NOT_EXIST: case ERROR_NOT_READY:
        return sio_text::NoDevice(path);
    case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION: case ERROR_BUSY:
        // A directory is refused the same way; it is no port at all.
        {
            const DWORD attr = ::GetFileAttributesA(path.c_str());
            if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY))
                return sio_text::NotSerial(path);
        }
        return sio_text::Busy(path);
    default:
        return sio_text::OpenFailed(path, WinErrorText(e));
    }
}

bool BaudOf(int code, DWORD &baud)
{
    switch (code) {
    case SIO_B1200: baud = CBR_1200; return true;
    case SIO_B2400: baud = CBR_2400; return true;
    case SIO_B4800: baud = CBR_4800; return true;
    case SIO_B9600: baud = CBR_9600; return true;
    case SIO_B19200: baud = CBR_19200; return true;
    case SIO_B38400: baud = CBR_38400; return true;
    case SIO_B57600: baud = CBR_57600; return true;
    case SIO_B115200: baud = CBR_115200; return true;
    default: return false;
    }
}

// The parts in which two modes differ (the part names of sio_errtext.h).
std::string ModeDifference(const DCB &want, const DCB &got)
{
    std::string parts;
    auto add = [&parts](const char *part) {
        if (!parts.empty())
            parts += ", ";
        parts += part;
    };
    if (got.BaudRate != want.BaudRate)
        add(sio_text::PartSpeed);
    if (got.ByteSize != want.ByteSize)
        add(sio_text::PartDataBits);
    if (got.StopBits != want.StopBits)
        add(sio_text::PartStopBits);
    if (got.Parity != want.Parity)
        add(sio_text::PartParity);
    return parts;
}

bool SetTimeouts(HANDLE h, unsigned long total, unsigned long interval)
{
    COMMTIMEOUTS ct{};
    ct.ReadIntervalTimeout = static_cast<DWORD>(interval);
    ct.ReadTotalTimeoutMultiplier = 0;
    ct.ReadTotalTimeoutConstant = static_cast<DWORD>(total);
    ct.WriteTotalTimeoutMultiplier = WriteMsPerByte;
    ct.WriteTotalTimeoutConstant = WriteStallMs;
    return ::SetCommTimeouts(h, &ct) != 0;
}

int ReadBytes(const TPortSlot &s, unsigned char *buf, int len)
{
    DWORD got = 0;
    if (!::ReadFile(s.Handle, buf, static_cast<DWORD>(len), &got, nullptr))
        return got > 0 ? static_cast<int>(got) : SIO_OSFAIL;
    return static_cast<int>(got);
}

int WriteBytes(const TPortSlot &s, const unsigned char *buf, int len)
{
    int done = 0;
    while (done < len) {
        const DWORD piece = std::min<DWORD>(WritePieceBytes, static_cast<DWORD>(len - done));
        DWORD wrote = 0;
        if (!::WriteFile(s.Handle, buf + done, piece, &wrote, nullptr))
            return SIO_OSFAIL;
        if (wrote == 0)
            return SIO_OSFAIL;   // the driver took nothing within the write time-out
        done += static_cast<int>(wrote);
    }
    return len;
}

int SetModemLine(int port, DWORD on, DWORD off, int mode)
{
    const TPortCall s(port);
    if (!s.Open())
        return SIO_BADPORT;
    if (mode != 0 && mode != 1)
        return SIO_BADPARM;
    return ::EscapeCommFunction(s->Handle, mode ? on : off) ? SIO_OK : SIO_OSFAIL;
}

} // namespace

int sio_SetDevice(int port, const char *path)
{
    if (!InRange(port))
        return SIO_BADPORT;
    std::lock_guard table(Table().Lock);
    Slot(port).Device = path ? path : "";
    return SIO_OK;
}

int sio_open(int port)
{
    TPortCall s(port);
    if (!s.HasSlot())
        return SIO_BADPORT;
    s->LastError.clear();
    if (s.Open()) {
        s->LastError = sio_text::OpenHere(s->OpenPath, port);
        return SIO_OPENFAIL;
    }
    std::string path;
    {
        std::lock_guard table(Table().Lock);
        path = DevicePath(port, s->Device);
    }

    // Windows keeps a second opener of a port out by itself, but Wine does
    // not, and a file opened twice would not tell; the table does, for this
    // process.
    if (const int here = HeldHere(path, port)) {
        s->LastError = sio_text::OpenHere(path, here);
        return SIO_OPENFAIL;
    }
    const HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        s->LastError = OpenErrorText(path, ::GetLastError());
        return SIO_OPENFAIL;
    }
    auto fail = [&s, h](std::string why) {
        ::CloseHandle(h);
        s->LastError = std::move(why);
        return SIO_OPENFAIL;
    };

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(h, &dcb))   // a file, a pipe, NUL: no communications device
        return fail(sio_text::NotSerial(path));
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE)
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
    if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE || dcb.fRtsControl == RTS_CONTROL_TOGGLE)
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!::SetCommState(h, &dcb))
        return fail(sio_text::OpenFailed(path, WinErrorText(::GetLastError())));
    if (!SetTimeouts(h, DefaultTotalMs, DefaultIntervalMs))
        return fail(sio_text::OpenFailed(path, WinErrorText(::GetLastError())));
    ::PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);

    s->OpenPath = path;
    s->TotalMs = DefaultTotalMs;
    s->IntervalMs = DefaultIntervalMs;
    std::lock_guard table(Table().Lock);
    s->Handle = h;
    return SIO_OK;
}

int sio_close(int port)
{
    const TPortCall s(port);
    if (!s.Open())
        return SIO_BADPORT;
    std::lock_guard table(Table().Lock);
    ::CloseHandle(s->Handle);
    s->Handle = INVALID_HANDLE_VALUE;
    s->TotalMs = DefaultTotalMs;
    s->IntervalMs = DefaultIntervalMs;
    return SIO_OK;
}

int sio_ioctl(int port, int baud, int mode)
{
    const TPortCall s(port);
    if (!s.Open()) {
        if (s.HasSlot())
            s->LastError = sio_text::NotOpen(port);
        return SIO_BADPORT;
    }
    s->LastError.clear();
    const std::string &path = s->OpenPath;
    DWORD rate = 0;
    if (!BaudOf(baud, rate)) {
        s->LastError = sio_text::BadBaud(path, baud);
        return SIO_BADPARM;
    }
    const int parity = mode & 0x18;
    if ((mode & ~0x1F) != 0 || (parity != SIO_P_NONE && parity != SIO_P_ODD && parity != SIO_P_EVEN)) {
        s->LastError = sio_text::BadMode(path, mode);
        return SIO_BADPARM;
    }

    DCB before{};
    before.DCBlength = sizeof before;
    if (!::GetCommState(s->Handle, &before)) {
        s->LastError = sio_text::Refused(path, WinErrorText(::GetLastError()));
        return SIO_OSFAIL;
    }
    DCB want = before;
    want.BaudRate = rate;
    want.ByteSize = static_cast<BYTE>(5 + (mode & 0x03));
    want.StopBits = (mode & SIO_STOP_2) ? TWOSTOPBITS : ONESTOPBIT;
    want.Parity = parity == SIO_P_EVEN ? EVENPARITY : parity == SIO_P_ODD ? ODDPARITY : NOPARITY;
    want.fParity = parity != SIO_P_NONE;
    if (::SetCommState(s->Handle, &want))
        return SIO_OK;
    const DWORD e = ::GetLastError();
    // The driver refuses a mode it cannot carry as a whole; the parts named
    // are those the call would have changed.
    const std::string parts = ModeDifference(want, before);
    s->LastError = e == ERROR_INVALID_PARAMETER && !parts.empty() ? sio_text::NotKept(path, baud, mode, parts)
                                                                  : sio_text::Refused(path, WinErrorText(e));
    return SIO_OSFAIL;
}

int sio_SetReadTimeouts(int port, unsigned long total, unsigned long interval)
{
    const TPortCall s(port);
    if (!s.Open())
        return SIO_BADPORT;
    total = std::min(total, LongestTimeoutMs);
    interval = std::min(interval, LongestTimeoutMs);
    if (!SetTimeouts(s->Handle, total, interval))
        return SIO_OSFAIL;
    s->TotalMs = total;
    s->IntervalMs = interval;
    return SIO_OK;
}

int sio_flush(int port, int func)
{
    const TPortCall s(port);
    if (!s.Open())
        return SIO_BADPORT;
    DWORD what;
    switch (func) {
    case 0: what = PURGE_RXCLEAR; break;
    case 1: what = PURGE_TXCLEAR; break;
    case 2: what = PURGE_RXCLEAR | PURGE_TXCLEAR; break;
    default: return SIO_BADPARM;
    }
    return ::PurgeComm(s->Handle, what) ? SIO_OK : SIO_OSFAIL;
}

int sio_putch(int port, int term)
{
    const TPortCall s(port);
    if (!s.Open())
        return SIO_BADPORT;
    if (term < 0 || term > 0xFF)
        return SIO_BADPARM;
    const unsigned char b = static_cast<unsigned char>(term);
    const int r = WriteBytes(*s, &b, 1);
    return r == 1 ? SIO_OK : r;
}

int sio_getch(int port)
{
    const TPortCall s(port);
    if (!s.Open())
        return SIO_BADPORT;
    unsigned char b = 0;
    const int r = ReadBytes(*s, &b, 1);
    if (r == 1)
        return b;
    return r == 0 ? SIO_NODATA : r;
}

int sio_write(int port, const char *buf, int len)
{
    const TPortCall s(port);
    if (!s.Open())
        return SIO_BADPORT;
    if (len < 0 || (len > 0 && !buf))
        return SIO_BADPARM;
    return WriteBytes(*s, reinterpret_cast<const unsigned char *>(buf), len);
}

int sio_read(int port, char *buf, int len)
{
    const TPortCall s(port);
    if (!s.Open())
        return SIO_BADPORT;
    if (len < 0 || (len > 0 && !buf))
        return SIO_BADPARM;
    if (len == 0)
        return 0;
    return ReadBytes(*s, reinterpret_cast<unsigned char *>(buf), len);
}

int sio_RTS(int port, int mode)
{
    return SetModemLine(port, SETRTS, CLRRTS, mode);
}

int sio_DTR(int port, int mode)
{
    return SetModemLine(port, SETDTR, CLRDTR, mode);
}

std::string sio_LastErrorText(int port)
{
    const TPortCall s(port);
    if (!s.HasSlot())
        return sio_text::PortOutOfRange(port);
    return s->LastError;
}

namespace {

class TSioWin32 final : public TSioApi
{
public:
    int sio_open(int port) override { return ::sio_open(port); }
    int sio_close(int port) override { return ::sio_close(port); }
    int sio_ioctl(int port, int baud, int mode) override { return ::sio_ioctl(port, baud, mode); }
    int sio_SetReadTimeouts(int port, unsigned long total, unsigned long interval) override
    {
        return ::sio_SetReadTimeouts(port, total, interval);
    }
    int sio_flush(int port, int func) override { return ::sio_flush(port, func); }
    int sio_putch(int port, int term) override { return ::sio_putch(port, term); }
    int sio_getch(int port) override { return ::sio_getch(port); }
    int sio_write(int port, const char *buf, int len) override { return ::sio_write(port, buf, len); }
    int sio_read(int port, char *buf, int len) override { return ::sio_read(port, buf, len); }
    int sio_RTS(int port, int mode) override { return ::sio_RTS(port, mode); }
    int sio_DTR(int port, int mode) override { return ::sio_DTR(port, mode); }
    std::string sio_LastErrorText(int port) override { return ::sio_LastErrorText(port); }
};

} // namespace

TSioApi &SioBinding()
{
    static TSioWin32 Binding;
    return Binding;
}
