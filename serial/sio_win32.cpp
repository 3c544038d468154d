// The serial core's operations on the Win32 communications API (see
// sio_os.h; sio.h for the contract they serve).
//
// Handles are opened for synchronous I/O; the driver itself keeps the read
// time-outs (COMMTIMEOUTS), so a read is one ReadFile.
//
// Choices that sio.h leaves open:
// - Port n opens \\.\COMn unless sio_SetDevice mapped it. A mapped name
//   without a path separator or drive colon ("COM12") is a device name and
//   gets the \\.\ prefix; anything else is opened as given. A device is
//   known by that name, in any case ("\\.\com7" is "\\.\COM7").
// - Exclusive use: the handle is opened with no sharing, and a serial driver
//   admits one opener at a time; Windows answers a second open with "access
//   denied" ("held by another program"). Within this process the core's
//   table keeps a second port number off a device already open here. Wine
//   admits a second opener of a serial device from another process; that
//   check is Windows' own.
// - Opening sets the frame to 8 data bits, no parity, 1 stop bit, binary, no
//   flow control of any kind, and keeps the speed and the modem lines as the
//   driver has them (a line left under handshake control goes to "on").
// - SetCommState applies the control lines too, from the control block's
//   fDtrControl and fRtsControl, and GetCommState reports them as last set by
//   a control block, not by EscapeCommFunction: a change of speed after the
//   loader-entry sequence would raise DTR again (a reset of the chip in the
//   middle of a run). Every control block applied here carries the levels
//   the program last set (the core hands them in); a line the program has
//   not set since the open keeps what the driver reported.
// - Read time-outs map one to one: total onto ReadTotalTimeoutConstant (the
//   multiplier stays 0), interval onto ReadIntervalTimeout. 0 means "not
//   used" to Win32 as to sio.h: a total of 0 waits without limit and an
//   interval of 0 puts no limit between bytes. The core caps values below
//   MAXDWORD, which Win32 reads as "return at once".
// - A write hands the bytes over in pieces, each with its own write time-out
//   (10 s plus 2 ms a byte); a piece of which the driver took nothing ends
//   the write with SIO_OSFAIL, as the termios write does after 10 s without
//   progress.
// - WriteFile's count is taken at its word. Under Wine 8.0 on a
//   pseudo-terminal it reported the full count in every case tried:
//   synchronous and overlapped handles; write time-outs (constant/multiplier)
//   of 0/0, 1/0, 10000/0, 0/2 and 10000/2 ms; 1 to 8192 bytes a call; 1200
//   sync-and-frame exchanges in a row against a loader. It reports fewer
//   bytes, down to 0, only once the far end stops reading and the write
//   time-out runs out, and then the far end receives exactly the count
//   reported, as from a Windows driver. Were a Wine release to report 0 for
//   bytes that did go out, sio_write would fail with SIO_OSFAIL although the
//   loader answers; the loader engine leaves sio_write's result aside and
//   lets the reply decide the exchange, so a run would not fail on it.
// - sio_ioctl trusts SetCommState: a Windows driver refuses a mode it cannot
//   carry (ERROR_INVALID_PARAMETER) rather than take part of it. The state is
//   not read back: under Wine a pseudo-terminal takes the call and then
//   reports the parity it dropped, which is the pseudo-terminal's nature and
//   no fault of the line (the termios back-end accepts it the same way).

#include "sio_os.h"
#include "sio_ports.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "winapi.h"

namespace {

using sio_os::Fault;
using sio_os::TFault;

constexpr DWORD WritePieceBytes = 1024;
constexpr DWORD WriteStallMs = 10000;
constexpr DWORD WriteMsPerByte = 2;   // a byte takes 1.15 ms at 9600 baud 8E1

TFault LastFault(TSioReason reason)
{
    return Fault(reason, static_cast<int>(::GetLastError()));
}

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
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

// The control lines of a control block at the levels the program last set.
void KeepLevels(DCB &dcb, const sio_os::TLevels &levels)
{
    if (levels.Dtr != sio_os::TLevel::Unknown)
        dcb.fDtrControl = levels.Dtr == sio_os::TLevel::On ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    if (levels.Rts != sio_os::TLevel::Unknown)
        dcb.fRtsControl = levels.Rts == sio_os::TLevel::On ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
}

// The parts in which two modes differ.
unsigned ModeDifference(const DCB &want, const DCB &got)
{
    unsigned parts = 0;
    if (got.BaudRate != want.BaudRate)
        parts |= SIO_PART_SPEED;
    if (got.ByteSize != want.ByteSize)
        parts |= SIO_PART_DATABITS;
    if (got.StopBits != want.StopBits)
        parts |= SIO_PART_STOPBITS;
    if (got.Parity != want.Parity)
        parts |= SIO_PART_PARITY;
    return parts;
}

class TWin32Port final : public sio_os::TPort
{
public:
    TWin32Port(HANDLE h, std::string key, TSioLatency latency)
        : Handle(h), DeviceKey(std::move(key)), FLatency(latency)
    {
    }
    ~TWin32Port() override { ::CloseHandle(Handle); }

    TFault SetLine(const sio_os::TLine &line, const sio_os::TLevels &levels) override
    {
        DCB before{};
        before.DCBlength = sizeof before;
        if (!::GetCommState(Handle, &before))
            return LastFault(TSioReason::Refused);
        DCB want = before;
        want.BaudRate = static_cast<DWORD>(line.Baud);
        want.ByteSize = static_cast<BYTE>(line.DataBits);
        want.StopBits = line.TwoStops ? TWOSTOPBITS : ONESTOPBIT;
        want.Parity = line.Parity == 'E' ? EVENPARITY : line.Parity == 'O' ? ODDPARITY : NOPARITY;
        want.fParity = line.Parity != 'N';
        KeepLevels(want, levels);
        if (::SetCommState(Handle, &want))
            return {};
        const DWORD e = ::GetLastError();
        // The driver refuses a mode it cannot carry as a whole; the parts
        // named are those the call would have changed.
        const unsigned parts = ModeDifference(want, before);
        if (e == ERROR_INVALID_PARAMETER && parts != 0) {
            TFault f = Fault(TSioReason::NotKept);
            f.Parts = parts;
            return f;
        }
        return Fault(TSioReason::Refused, static_cast<int>(e));
    }
    TFault SetReadTimeouts(unsigned long total, unsigned long interval) override
    {
        return SetTimeouts(Handle, total, interval) ? TFault{} : LastFault(TSioReason::Refused);
    }
    int Read(unsigned char *buf, int len, unsigned long, unsigned long) override
    {
        DWORD got = 0;
        if (!::ReadFile(Handle, buf, static_cast<DWORD>(len), &got, nullptr))
            return got > 0 ? static_cast<int>(got) : SIO_OSFAIL;
        return static_cast<int>(got);
    }
    int Write(const unsigned char *buf, int len) override
    {
        int done = 0;
        while (done < len) {
            const DWORD piece = std::min<DWORD>(WritePieceBytes, static_cast<DWORD>(len - done));
            DWORD wrote = 0;
            if (!::WriteFile(Handle, buf + done, piece, &wrote, nullptr))
                return SIO_OSFAIL;
            if (wrote == 0)
                return SIO_OSFAIL;   // the driver took nothing within the write time-out
            done += static_cast<int>(wrote);
        }
        return len;
    }
    TFault SetModemLine(sio_os::TModemLine line, bool on) override
    {
        const DWORD func = line == sio_os::TModemLine::Dtr ? (on ? SETDTR : CLRDTR) : (on ? SETRTS : CLRRTS);
        return ::EscapeCommFunction(Handle, func) ? TFault{} : LastFault(TSioReason::Refused);
    }
    TFault Flush(bool input, bool output) override
    {
        const DWORD what = (input ? PURGE_RXCLEAR : 0) | (output ? PURGE_TXCLEAR : 0);
        return ::PurgeComm(Handle, what) ? TFault{} : LastFault(TSioReason::Refused);
    }
    // Windows closes the handle with the process.
    void AbandonAtExit() override {}
    const std::string &Key() const override { return DeviceKey; }
    TSioLatency Latency() const override { return FLatency; }

private:
    const HANDLE Handle;
    const std::string DeviceKey;
    const TSioLatency FLatency;
};

class TWin32Platform final : public sio_os::TPlatform
{
public:
    std::string DevicePath(int port, const std::string &mapped) override
    {
        if (mapped.empty())
            return "\\\\.\\COM" + std::to_string(port);
        if (mapped.find_first_of("\\/:") == std::string::npos)
            return "\\\\.\\" + mapped;
        return mapped;
    }

    std::string DeviceKey(const std::string &path) override { return Lower(path); }

    std::unique_ptr<sio_os::TPort> Open(const std::string &path, TFault &why) override
    {
        const HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            why = OpenFault(path, ::GetLastError());
            return nullptr;
        }
        auto fail = [h, &why](TFault f) {
            ::CloseHandle(h);
            why = f;
            return nullptr;
        };

        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!::GetCommState(h, &dcb))   // a file, a pipe, NUL: no communications device
            return fail(Fault(TSioReason::NotSerial));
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
            return fail(LastFault(TSioReason::OpenFailed));
        if (!SetTimeouts(h, sio_os::DefaultTotalMs, sio_os::DefaultIntervalMs))
            return fail(LastFault(TSioReason::OpenFailed));
        ::PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
        // The FTDI driver keeps its latency timer in the registry, changed in
        // the port's properties (README); it is read, not changed, here.
        TSioLatency latency;
        latency.TimerMs = WindowsLatencyTimer(path);
        return std::make_unique<TWin32Port>(h, Lower(path), latency);
    }

private:
    static TFault OpenFault(const std::string &path, DWORD e)
    {
        switch (e) {
        case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_NAME:
        case ERROR_BAD_UNIT: case ERROR_DEV_NOT_EXIST: case ERROR_NOT_READY:
            return Fault(TSioReason::NoDevice);
        case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION: case ERROR_BUSY: {
            // A directory is refused the same way; it is no port at all.
            const DWORD attr = ::GetFileAttributesA(path.c_str());
            if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY))
                return Fault(TSioReason::NotSerial);
            return Fault(TSioReason::Busy);
        }
        default:
            return Fault(TSioReason::OpenFailed, static_cast<int>(e));
        }
    }
};

} // namespace

sio_os::TPlatform &sio_os::Native()
{
    static auto *platform = new TWin32Platform;
    return *platform;
}
