// The serial binding on termios (see sio.h for the contract of every call).
//
// Each port number has a slot: the device it maps to, the descriptor while it
// is open, the read time-outs and the reason of the last failed set-up. The
// descriptor stays non-blocking for its whole life; every wait is a ppoll()
// on it, bounded by deadlines taken from the monotonic clock, so a read wakes
// the moment a byte arrives and ends the moment its time-out is over, with no
// polling steps in between.
//
// Locking: every call on a port holds that slot's own mutex for its whole
// run, so calls on one port follow each other and calls on different ports
// never wait for each other. The table mutex guards what crosses slots: the
// device map and every change of a descriptor (an open looks at the other
// open descriptors to tell "open here as COM m" from "busy elsewhere").
// Order: a slot's mutex before the table's; the exit handler takes the table
// first and only tries the slots' mutexes.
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
//   while its master is open and would otherwise stay barred. For the same
//   reason every port still open at normal exit is closed by an exit handler.
// - Line settings are read back after they are set and compared part by part:
//   the driver of a real device may take a mode it cannot carry without
//   complaint. A pseudo-terminal carries 8 data bits and no parity whatever
//   it is told; for it those parts are not checked.

#include "sio.h"
#include "sio_api.h"
#include "sio_errtext.h"
#include "sio_posix_detail.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
    std::mutex Lock;             // held by every call on this port
    std::string Device;          // guarded by the table mutex; empty: /dev/ttyS<n-1>
    // Changed only with both this slot's mutex and the table mutex held, so
    // either one is enough to read it. Atomic for the exit handler, which may
    // look at a slot whose mutex another thread holds.
    std::atomic<int> Fd{-1};
    // The rest: guarded by Lock.
    std::string OpenPath;        // the path opened, for the texts of sio_ioctl
    unsigned long TotalMs = DefaultTotalMs;
    unsigned long IntervalMs = DefaultIntervalMs;
    std::string LastError;
};

struct TPortTable {
    std::mutex Lock;
    TPortSlot Slots[SIO_MAX_PORT + 1];   // [0] unused
};

void CloseAllAtExit();

// Never destroyed: a call made from another static object's destructor still
// finds its slot.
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

std::string DefaultDevice(int port)
{
    return "/dev/ttyS" + std::to_string(port - 1);
}

// "ENOSPC: No space left on device": names the error the same in any locale.
std::string ErrnoText(int e)
{
    const char *name = ::strerrorname_np(e);
    const char *desc = ::strerrordesc_np(e);
    std::string t = name ? name : "errno " + std::to_string(e);
    if (desc)
        t += std::string(": ") + desc;
    return t;
}

// Gives the device up: the exclusive-use flag off, the lock released, closed.
// The caller holds the table mutex.
void ReleaseFd(int fd)
{
    ::ioctl(fd, TIOCNXCL);
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

void CloseAllAtExit()
{
    TPortTable &t = Table();
    std::lock_guard table(t.Lock);
    for (TPortSlot &s : t.Slots) {
        const int fd = s.Fd.load();
        if (fd < 0)
            continue;
        if (s.Lock.try_lock()) {
            ReleaseFd(fd);
            s.Fd = -1;
            s.Lock.unlock();
        } else {
            // Another thread is inside a call on this port and the process is
            // ending under it: only lift the flag, the kernel closes the rest.
            ::ioctl(fd, TIOCNXCL);
        }
    }
}

// A port's slot, locked for the length of one call; Open() tells whether the
// port is open (a port out of range has no slot and is never open).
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
    bool Open() const { return S && S->Fd >= 0; }
    TPortSlot &operator*() const { return *S; }
    TPortSlot *operator->() const { return S; }

private:
    TPortSlot *S = nullptr;
    std::unique_lock<std::mutex> L;
};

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
    const int fd = s.Fd;
    const auto start = Clock::now();
    const auto totalEnd = start + milliseconds(s.TotalMs);
    const auto interval = milliseconds(s.IntervalMs);
    Clock::time_point lastByte;
    int got = 0;
    bool hungUp = false;

    while (got < len) {
        const ssize_t n = ::read(fd, buf + got, static_cast<size_t>(len - got));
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

        const int ev = WaitFd(fd, POLLIN, wait);
        if (ev < 0 || (ev & (POLLERR | POLLNVAL)))
            return got > 0 ? got : SIO_OSFAIL;
        if (ev & POLLHUP)
            hungUp = true;   // read once more: bytes may still be buffered
    }
    return got;
}

int WriteBytes(const TPortSlot &s, const unsigned char *buf, int len)
{
    const int fd = s.Fd;
    int done = 0;
    auto lastProgress = Clock::now();
    while (done < len) {
        const ssize_t n = ::write(fd, buf + done, static_cast<size_t>(len - done));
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
        const int ev = WaitFd(fd, POLLOUT, wait);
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
    const TPortCall s(port);
    if (!s.Open())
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

// The port number, other than except, that holds the device described by
// mine in this process; 0 when none does. The caller holds the table mutex.
int PortHolding(const struct stat &mine, int except)
{
    for (int p = 1; p <= SIO_MAX_PORT; ++p) {
        const int other = Slot(p).Fd;
        if (p == except || other < 0)
            continue;
        struct stat st{};
        if (::fstat(other, &st) != 0)
            continue;
        const bool same = S_ISCHR(mine.st_mode) ? S_ISCHR(st.st_mode) && st.st_rdev == mine.st_rdev
                                                : st.st_dev == mine.st_dev && st.st_ino == mine.st_ino;
        if (same)
            return p;
    }
    return 0;
}

// Why path is busy: held by another port number here, or by someone else.
// The caller holds no lock.
std::string BusyText(const std::string &path, int port)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) {
        std::lock_guard table(Table().Lock);
        if (const int here = PortHolding(st, port))
            return sio_text::OpenHere(path, here);
    }
    return sio_text::Busy(path);
}

// The reason an open() of path failed with errno e.
std::string OpenErrorText(const std::string &path, int e)
{
    switch (e) {
    case ENOENT: case ENODEV: case ENXIO: case ENOTDIR: case EIO:
        return sio_text::NoDevice(path);
    case EACCES: case EPERM:
        return sio_text::NoAccess(path);
    case EISDIR:
        return sio_text::NotSerial(path);
    default:
        return sio_text::OpenFailed(path, ErrnoText(e));
    }
}

} // namespace

namespace sio_posix {

std::string SettingsNotKept(const termios &want, const termios &got, bool pseudoTerminal)
{
    std::string parts;
    auto add = [&parts](const char *part) {
        if (!parts.empty())
            parts += ", ";
        parts += part;
    };
    if (cfgetospeed(&got) != cfgetospeed(&want) || cfgetispeed(&got) != cfgetispeed(&want))
        add(sio_text::PartSpeed);
    if (!pseudoTerminal && (got.c_cflag & CSIZE) != (want.c_cflag & CSIZE))
        add(sio_text::PartDataBits);
    if ((got.c_cflag & CSTOPB) != (want.c_cflag & CSTOPB))
        add(sio_text::PartStopBits);
    if (!pseudoTerminal) {
        const bool wantParity = want.c_cflag & PARENB;
        if (bool(got.c_cflag & PARENB) != wantParity
            || (wantParity && (got.c_cflag & PARODD) != (want.c_cflag & PARODD)))
            add(sio_text::PartParity);
    }
    return parts;
}

bool IsPseudoTerminal(int fd)
{
    // Linux numbers the slaves of Unix98 pseudo-terminals under the character
    // majors 136..143 and those of the old BSD pairs under major 3.
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned m = major(st.st_rdev);
    return (m >= 136 && m <= 143) || m == 3;
}

} // namespace sio_posix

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

    std::string path;
    {
        std::lock_guard table(Table().Lock);
        path = s->Device.empty() ? DefaultDevice(port) : s->Device;
    }
    if (s.Open()) {   // this port number is already in use here
        s->LastError = sio_text::OpenHere(s->OpenPath, port);
        return SIO_OPENFAIL;
    }

    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // EBUSY: the exclusive-use flag of an opener, here or elsewhere (the
        // kernel lets only a privileged opener through it).
        const int e = errno;
        s->LastError = e == EBUSY ? BusyText(path, port) : OpenErrorText(path, e);
        return SIO_OPENFAIL;
    }
    auto fail = [&s, fd](std::string why) {
        ::close(fd);
        s->LastError = std::move(why);
        return SIO_OPENFAIL;
    };

    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        const int e = errno;
        if (e == ENOTTY || e == EINVAL)
            return fail(sio_text::NotSerial(path));
        return fail(e == EIO ? sio_text::NoDevice(path) : sio_text::OpenFailed(path, ErrnoText(e)));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        return fail(e == EWOULDBLOCK ? BusyText(path, port) : sio_text::OpenFailed(path, ErrnoText(e)));
    }

    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    // VMIN 1 makes an empty non-blocking read answer EAGAIN (with VMIN 0 the
    // driver answers 0, which would look like a hang-up).
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &t) != 0)
        return fail(sio_text::OpenFailed(path, ErrnoText(errno)));
    if (::ioctl(fd, TIOCEXCL) != 0)
        return fail(sio_text::OpenFailed(path, ErrnoText(errno)));

    s->OpenPath = path;
    s->TotalMs = DefaultTotalMs;
    s->IntervalMs = DefaultIntervalMs;
    std::lock_guard table(Table().Lock);
    s->Fd = fd;
    return SIO_OK;
}

int sio_close(int port)
{
    const TPortCall s(port);
    if (!s.Open())
        return SIO_BADPORT;
    {
        std::lock_guard table(Table().Lock);
        ReleaseFd(s->Fd);
        s->Fd = -1;
    }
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
    speed_t speed;
    if (!SpeedOf(baud, speed)) {
        s->LastError = sio_text::BadBaud(path, baud);
        return SIO_BADPARM;
    }
    const int parity = mode & 0x18;
    if ((mode & ~0x1F) != 0 || (parity != SIO_P_NONE && parity != SIO_P_ODD && parity != SIO_P_EVEN)) {
        s->LastError = sio_text::BadMode(path, mode);
        return SIO_BADPARM;
    }

    const int fd = s->Fd;
    termios before{};
    if (::tcgetattr(fd, &before) != 0) {
        s->LastError = sio_text::Refused(path, ErrnoText(errno));
        return SIO_OSFAIL;
    }
    termios t = before;
    static const tcflag_t DataBits[] = {CS5, CS6, CS7, CS8};
    t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD);
    t.c_cflag |= DataBits[mode & 0x03];
    if (mode & SIO_STOP_2)
        t.c_cflag |= CSTOPB;
    if (parity == SIO_P_ODD)
        t.c_cflag |= PARENB | PARODD;
    else if (parity == SIO_P_EVEN)
        t.c_cflag |= PARENB;
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) {
        s->LastError = sio_text::BadBaud(path, baud);
        return SIO_BADPARM;
    }
    // The C library checks part of the result itself and reports EINVAL when
    // the driver dropped parity or data bits, although it took the rest; what
    // was kept is judged below from the settings read back.
    if (::tcsetattr(fd, TCSANOW, &t) != 0 && errno != EINVAL) {
        s->LastError = sio_text::Refused(path, ErrnoText(errno));
        return SIO_OSFAIL;
    }
    termios now{};
    if (::tcgetattr(fd, &now) != 0) {
        s->LastError = sio_text::Refused(path, ErrnoText(errno));
        return SIO_OSFAIL;
    }
    const std::string notKept = sio_posix::SettingsNotKept(t, now, sio_posix::IsPseudoTerminal(fd));
    if (!notKept.empty()) {
        ::tcsetattr(fd, TCSANOW, &before);
        s->LastError = sio_text::NotKept(path, baud, mode, notKept);
        return SIO_OSFAIL;
    }
    return SIO_OK;
}

int sio_SetReadTimeouts(int port, unsigned long total, unsigned long interval)
{
    const TPortCall s(port);
    if (!s.Open())
        return SIO_BADPORT;
    s->TotalMs = std::min(total, LongestTimeoutMs);
    s->IntervalMs = std::min(interval, LongestTimeoutMs);
    return SIO_OK;
}

int sio_flush(int port, int func)
{
    const TPortCall s(port);
    if (!s.Open())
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
    return SetModemLine(port, TIOCM_RTS, mode);
}

int sio_DTR(int port, int mode)
{
    return SetModemLine(port, TIOCM_DTR, mode);
}

std::string sio_LastErrorText(int port)
{
    const TPortCall s(port);
    if (!s.HasSlot())
        return sio_text::PortOutOfRange(port);
    return s->LastError;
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
    std::string sio_LastErrorText(int port) override { return ::sio_LastErrorText(port); }
};

} // namespace

TSioApi &SioBinding()
{
    static TSioPosix Binding;
    return Binding;
}
