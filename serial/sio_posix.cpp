// The serial binding on termios (see sio.h for the contract of every call).
//
// Each port number has a slot: the device it maps to, the descriptor while it
// is open and the read time-outs. The descriptor stays non-blocking for its
// whole life; every wait is a ppoll() on it, bounded by deadlines taken from
// the monotonic clock, so a read wakes the moment a byte arrives and ends the
// moment its time-out is over, with no polling steps in between.
//
// Choices that sio.h leaves open:
// - Read time-outs until sio_SetReadTimeouts: 2000 ms in all and 50 ms between
//   bytes (the values the loader exchange uses), so that a port nobody
//   configured can never keep a read waiting for ever. They return to these
//   values when the port is closed.
// - An interval of 0 puts no limit between bytes: the read then ends only once
//   len bytes came or the total time-out passed. A total of 0 waits without
//   limit, as sio.h says; values above about 24 days count as that long.
// - sio_write waits as long as the driver keeps taking bytes; should it take
//   none for 10 s (a pseudo-terminal whose other side reads nothing), the
//   write fails with SIO_OSFAIL rather than keep the caller for ever.
// - The line keeps whatever speed it had until sio_ioctl; opening makes the
//   frame 8 data bits, no parity, 1 stop bit (the raw-mode defaults). Parity
//   is generated on output; received bytes are passed on without a parity
//   check. The modem lines are left as the driver has them.
// - Exclusive use: flock() keeps out every other opener that locks the
//   device, this process included (a second port number mapped to the same
//   device fails), and TIOCEXCL keeps out other processes that do not lock
//   (the kernel lets a privileged opener through it). TIOCEXCL is cleared
//   again before closing: a pseudo-terminal's slave outlives our descriptor
//   while its master is open and would otherwise stay barred.

#include "sio.h"
#include "sio_api.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr unsigned long DefaultTotalMs = 2000;
constexpr unsigned long DefaultIntervalMs = 50;
constexpr unsigned long LongestTimeoutMs = 0x7FFFFFFFUL;
constexpr auto WriteStallLimit = std::chrono::seconds(10);

struct TPortSlot {
    std::string Device;          // empty: the default /dev/ttyS<n-1>
    int Fd = -1;                 // -1 while the port is closed
    unsigned long TotalMs = DefaultTotalMs;
    unsigned long IntervalMs = DefaultIntervalMs;
};

bool InRange(int port)
{
    return port >= 1 && port <= SIO_MAX_PORT;
}

TPortSlot &Slot(int port)
{
    static TPortSlot Slots[SIO_MAX_PORT + 1];   // [0] unused
    return Slots[port];
}

// The slot of an open port, or nullptr (out of range or not open).
TPortSlot *OpenSlot(int port)
{
    if (!InRange(port))
        return nullptr;
    TPortSlot &s = Slot(port);
    return s.Fd >= 0 ? &s : nullptr;
}

// Waits until fd reports one of events, a hang-up or an error, or until the
// time-out passes (no time-out: no limit). The reported events; 0 when the
// time ran out or a signal interrupted the wait (the caller looks again);
// -1 when the wait itself failed.
int WaitFd(int fd, short events, std::optional<Clock::duration> timeout)
{
    pollfd p{fd, events, 0};
    timespec ts{};
    timespec *pts = nullptr;
    if (timeout) {
        const long long ns = std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::nanoseconds>(*timeout).count());
        ts.tv_sec = static_cast<time_t>(ns / 1000000000LL);
        ts.tv_nsec = static_cast<long>(ns % 1000000000LL);
        pts = &ts;
    }
    const int r = ::ppoll(&p, 1, pts, nullptr);
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    return r == 0 ? 0 : p.revents;
}

// The read of sio_read and sio_getch: up to len bytes within the time-outs.
int ReadBytes(const TPortSlot &s, unsigned char *buf, int len)
{
    const auto start = Clock::now();
    const auto totalEnd = start + milliseconds(s.TotalMs);
    const auto interval = milliseconds(s.IntervalMs);
    Clock::time_point lastByte;
    int got = 0;
    bool hungUp = false;

    while (got < len) {
        const ssize_t n = ::read(s.Fd, buf + got, static_cast<size_t>(len - got));
        if (n > 0) {
            got += static_cast<int>(n);
            lastByte = Clock::now();
            continue;   // take whatever else is already there before waiting
        }
        if (n < 0 && errno == EINTR)
            continue;
        // 0 from a non-blocking terminal means end of file (hang-up); EAGAIN
        // means nothing is pending. Any other error, or nothing after the
        // line reported a hang-up, ends the read.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || hungUp)
            return got > 0 ? got : SIO_OSFAIL;

        const auto now = Clock::now();
        std::optional<Clock::duration> wait;
        if (s.TotalMs != 0)
            wait = totalEnd - now;
        if (got > 0 && s.IntervalMs != 0) {
            const auto gapLeft = lastByte + interval - now;
            if (!wait || gapLeft < *wait)
                wait = gapLeft;
        }
        if (wait && *wait <= Clock::duration::zero())
            break;

        const int ev = WaitFd(s.Fd, POLLIN, wait);
        if (ev < 0 || (ev & (POLLERR | POLLNVAL)))
            return got > 0 ? got : SIO_OSFAIL;
        if (ev & POLLHUP)
            hungUp = true;   // read once more: bytes may still be buffered
    }
    return got;
}

int WriteBytes(const TPortSlot &s, const unsigned char *buf, int len)
{
    int done = 0;
    auto lastProgress = Clock::now();
    while (done < len) {
        const ssize_t n = ::write(s.Fd, buf + done, static_cast<size_t>(len - done));
        if (n > 0) {
            done += static_cast<int>(n);
            lastProgress = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return SIO_OSFAIL;

        const auto wait = lastProgress + WriteStallLimit - Clock::now();
        if (wait <= Clock::duration::zero())
            return SIO_OSFAIL;
        const int ev = WaitFd(s.Fd, POLLOUT, wait);
        if (ev < 0 || ((ev & (POLLERR | POLLNVAL | POLLHUP)) && !(ev & POLLOUT)))
            return SIO_OSFAIL;
    }
    return len;
}

bool SpeedOf(int code, speed_t &speed)
{
    switch (code) {
    case SIO_B1200: speed = B1200; return true;
    case SIO_B2400: speed = B2400; return true;
    case SIO_B4800: speed = B4800; return true;
    case SIO_B9600: speed = B9600; return true;
    case SIO_B19200: speed = B19200; return true;
    case SIO_B38400: speed = B38400; return true;
    case SIO_B57600: speed = B57600; return true;
    case SIO_B115200: speed = B115200; return true;
    default: return false;
    }
}

int SetModemLine(int port, int line, int mode)
{
    const TPortSlot *s = OpenSlot(port);
    if (!s)
        return SIO_BADPORT;
    if (mode != 0 && mode != 1)
        return SIO_BADPARM;
    int bits = line;
    // A pseudo-terminal has no modem lines and answers ENOTTY: a plain
    // failure, reported to nobody.
    if (::ioctl(s->Fd, mode ? TIOCMBIS : TIOCMBIC, &bits) != 0)
        return SIO_OSFAIL;
    return SIO_OK;
}

} // namespace

int sio_SetDevice(int port, const char *path)
{
    if (!InRange(port))
        return SIO_BADPORT;
    Slot(port).Device = path ? path : "";
    return SIO_OK;
}

int sio_open(int port)
{
    if (!InRange(port))
        return SIO_BADPORT;
    TPortSlot &s = Slot(port);
    if (s.Fd >= 0)
        return SIO_OPENFAIL;   // this port number is already in use here

    const std::string path =
        s.Device.empty() ? "/dev/ttyS" + std::to_string(port - 1) : s.Device;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return SIO_OPENFAIL;
    auto fail = [fd]() {
        ::close(fd);
        return SIO_OPENFAIL;
    };
    if (!::isatty(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail();

    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return fail();
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    // VMIN 1 makes an empty non-blocking read answer EAGAIN (with VMIN 0 the
    // driver answers 0, which would look like a hang-up).
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &t) != 0)
        return fail();
    if (::ioctl(fd, TIOCEXCL) != 0)
        return fail();

    s.Fd = fd;
    s.TotalMs = DefaultTotalMs;
    s.IntervalMs = DefaultIntervalMs;
    return SIO_OK;
}

int sio_close(int port)
{
    TPortSlot *s = OpenSlot(port);
    if (!s)
        return SIO_BADPORT;
    ::ioctl(s->Fd, TIOCNXCL);
    ::flock(s->Fd, LOCK_UN);
    ::close(s->Fd);
    s->Fd = -1;
    s->TotalMs = DefaultTotalMs;
    s->IntervalMs = DefaultIntervalMs;
    return SIO_OK;
}

int sio_ioctl(int port, int baud, int mode)
{
    const TPortSlot *s = OpenSlot(port);
    if (!s)
        return SIO_BADPORT;
    speed_t speed;
    if (!SpeedOf(baud, speed) || (mode & ~0x1F) != 0)
        return SIO_BADPARM;
    const int parity = mode & 0x18;
    if (parity != SIO_P_NONE && parity != SIO_P_ODD && parity != SIO_P_EVEN)
        return SIO_BADPARM;

    termios t{};
    if (::tcgetattr(s->Fd, &t) != 0)
        return SIO_OSFAIL;
    static const tcflag_t DataBits[] = {CS5, CS6, CS7, CS8};
    t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD);
    t.c_cflag |= DataBits[mode & 0x03];
    if (mode & SIO_STOP_2)
        t.c_cflag |= CSTOPB;
    if (parity == SIO_P_ODD)
        t.c_cflag |= PARENB | PARODD;
    else if (parity == SIO_P_EVEN)
        t.c_cflag |= PARENB;
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0)
        return SIO_BADPARM;
    if (::tcsetattr(s->Fd, TCSANOW, &t) == 0)
        return SIO_OK;
    // A pseudo-terminal takes the settings but drops parity, and the C
    // library then reports EINVAL for the whole call. What the device cannot
    // hold is no failure: accept when everything but the parity bits stuck.
    termios now{};
    if (errno == EINVAL && ::tcgetattr(s->Fd, &now) == 0) {
        const tcflag_t ParityBits = PARENB | PARODD;
        if ((now.c_cflag & ~ParityBits) == (t.c_cflag & ~ParityBits) && cfgetospeed(&now) == speed)
            return SIO_OK;
    }
    return SIO_OSFAIL;
}

int sio_SetReadTimeouts(int port, unsigned long total, unsigned long interval)
{
    TPortSlot *s = OpenSlot(port);
    if (!s)
        return SIO_BADPORT;
    s->TotalMs = std::min(total, LongestTimeoutMs);
    s->IntervalMs = std::min(interval, LongestTimeoutMs);
    return SIO_OK;
}

int sio_flush(int port, int func)
{
    const TPortSlot *s = OpenSlot(port);
    if (!s)
        return SIO_BADPORT;
    int queue;
    switch (func) {
    case 0: queue = TCIFLUSH; break;
    case 1: queue = TCOFLUSH; break;
    case 2: queue = TCIOFLUSH; break;
    default: return SIO_BADPARM;
    }
    return ::tcflush(s->Fd, queue) == 0 ? SIO_OK : SIO_OSFAIL;
}

int sio_putch(int port, int term)
{
    const TPortSlot *s = OpenSlot(port);
    if (!s)
        return SIO_BADPORT;
    if (term < 0 || term > 0xFF)
        return SIO_BADPARM;
    const unsigned char b = static_cast<unsigned char>(term);
    const int r = WriteBytes(*s, &b, 1);
    return r == 1 ? SIO_OK : r;
}

int sio_getch(int port)
{
    const TPortSlot *s = OpenSlot(port);
    if (!s)
        return SIO_BADPORT;
    unsigned char b = 0;
    const int r = ReadBytes(*s, &b, 1);
    if (r == 1)
        return b;
    return r == 0 ? SIO_NODATA : r;
}

int sio_write(int port, const char *buf, int len)
{
    const TPortSlot *s = OpenSlot(port);
    if (!s)
        return SIO_BADPORT;
    if (len < 0 || (len > 0 && !buf))
        return SIO_BADPARM;
    return WriteBytes(*s, reinterpret_cast<const unsigned char *>(buf), len);
}

int sio_read(int port, char *buf, int len)
{
    const TPortSlot *s = OpenSlot(port);
    if (!s)
        return SIO_BADPORT;
    if (len < 0 || (len > 0 && !buf))
        return SIO_BADPARM;
    if (len == 0)
        return 0;
    return ReadBytes(*s, reinterpret_cast<unsigned char *>(buf), len);
}

int sio_RTS(int port, int mode)
{
    return SetModemLine(port, TIOCM_RTS, mode);
}

int sio_DTR(int port, int mode)
{
    return SetModemLine(port, TIOCM_DTR, mode);
}

namespace {

class TSioPosix final : public TSioApi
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
};

} // namespace

TSioApi &SioBinding()
{
    static TSioPosix Binding;
    return Binding;
}
