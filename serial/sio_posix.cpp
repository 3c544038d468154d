// The serial core's operations on termios (see sio_os.h; sio.h for the
// contract they serve).
//
// The descriptor stays non-blocking for its whole life; every wait is a
// ppoll() on it, bounded by deadlines taken from the monotonic clock, so a
// read wakes the moment a byte arrives and ends the moment its time-out is
// over, with no polling steps in between.
//
// Choices that sio.h leaves open:
// - An unmapped port n opens /dev/ttyS<n-1>.
// - An interval of 0 puts no limit between bytes: the read then ends only once
//   len bytes came or the total time-out passed. A total of 0 waits without
//   limit, as sio.h says.
// - A write waits as long as the driver keeps taking bytes; should it take
//   none for 10 s (a pseudo-terminal whose other side reads nothing), the
//   write fails rather than keep the caller for ever.
// - The line keeps whatever speed it had until sio_ioctl; opening makes the
//   frame 8 data bits, no parity, 1 stop bit (the raw-mode defaults). Parity
//   is generated on output; received bytes are passed on without a parity
//   check. The modem lines are left as the driver has them, and a change of
//   the line mode does not touch them (termios keeps them apart).
// - Exclusive use: flock() keeps out every other opener that locks the
//   device, this process included, and TIOCEXCL keeps out other processes
//   that do not lock (the kernel lets a privileged opener through it).
//   TIOCEXCL is cleared again before closing: a pseudo-terminal's slave
//   outlives our descriptor while its master is open and would otherwise stay
//   barred. For the same reason the core closes every port still open at
//   normal exit.
// - A device is known by its device number (a character device) or its
//   inode: two paths to one device (a /dev/serial/by-id link) are one.
// - Low latency: after the open the driver is asked for ASYNC_LOW_LATENCY
//   (TIOCSSERIAL; Linux's ftdi_sio then sets the chip's latency timer to 1 ms
//   and shows 1 in its latency_timer, drivers/usb/serial/ftdi_sio.c,
//   latency_timer_show), and a usb-serial latency_timer this process may
//   write is set to 1; what the timer says then is kept for sio_Latency. A
//   pseudo-terminal refuses TIOCGSERIAL (ENOTTY): it is left as it is and
//   nothing is claimed for it.
// - A refused open (EACCES) tells whether the device's group would let the
//   user in (TSioAccess), from the device's mode and group, this process's
//   groups and the user database's.
// - Line settings are read back after they are set and compared part by part:
//   the driver of a real device may take a mode it cannot carry without
//   complaint. A pseudo-terminal carries 8 data bits and no parity whatever
//   it is told; for it those parts are not checked.

#include "sio_os.h"
#include "sio_ports.h"
#include "sio_posix_detail.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

#include <climits>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using sio_os::Fault;
using sio_os::TFault;

constexpr auto WriteStallLimit = std::chrono::seconds(10);

// Linux numbers the slaves of Unix98 pseudo-terminals under the character
// majors 136..143 and those of the old BSD pairs under major 3.
constexpr unsigned PtyMajorFirst = 136, PtyMajorLast = 143, BsdPtyMajor = 3;

std::string KeyOf(const struct stat &st)
{
    if (S_ISCHR(st.st_mode))
        return "c" + std::to_string(st.st_rdev);
    return "f" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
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

bool SpeedOf(long rate, speed_t &speed)
{
    switch (rate) {
    case 1200: speed = B1200; return true;
    case 2400: speed = B2400; return true;
    case 4800: speed = B4800; return true;
    case 9600: speed = B9600; return true;
    case 19200: speed = B19200; return true;
    case 38400: speed = B38400; return true;
    case 57600: speed = B57600; return true;
    case 115200: speed = B115200; return true;
    default: return false;
    }
}

// The reason an open() failed with errno e.
TFault OpenFault(int e)
{
    switch (e) {
    case ENOENT: case ENODEV: case ENXIO: case ENOTDIR: case EIO:
        return Fault(TSioReason::NoDevice);
    case EACCES: case EPERM:
        return Fault(TSioReason::NoAccess);
    case EISDIR:
        return Fault(TSioReason::NotSerial);
    case EBUSY:
        // The exclusive-use flag of an opener, here or elsewhere (the
        // kernel lets only a privileged opener through it).
        return Fault(TSioReason::Busy);
    default:
        return Fault(TSioReason::OpenFailed, e);
    }
}

// What the group of the device at path has to do with a refused open.
void AddAccessHint(const std::string &path, TFault &why)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return;
    std::vector<gid_t> process(size_t(std::max(0, ::getgroups(0, nullptr))));
    const int n = ::getgroups(int(process.size()), process.data());
    process.resize(size_t(std::max(0, n)));
    process.push_back(::getegid());
    std::vector<gid_t> user;
    if (const passwd *pw = ::getpwuid(::geteuid())) {
        int count = 64;
        user.resize(size_t(count));
        if (::getgrouplist(pw->pw_name, pw->pw_gid, user.data(), &count) < 0) {
            user.resize(size_t(count));
            if (::getgrouplist(pw->pw_name, pw->pw_gid, user.data(), &count) < 0)
                count = 0;
        }
        user.resize(size_t(count));
    }
    why.Access = sio_posix::AccessOf(st.st_mode, st.st_gid, process, user);
    if (why.Access == TSioAccess::Join || why.Access == TSioAccess::Relogin) {
        const group *gr = ::getgrgid(st.st_gid);
        why.Group = gr ? gr->gr_name : std::to_string(st.st_gid);
    }
}

// Asks the driver of fd, opened at path, for low latency (see above).
TSioLatency LowerLatency(int fd, const std::string &path)
{
    TSioLatency latency;
    serial_struct info{};
    if (::ioctl(fd, TIOCGSERIAL, &info) == 0) {
        if (info.flags & ASYNC_LOW_LATENCY) {
            latency.LowLatency = true;
        } else {
            info.flags |= ASYNC_LOW_LATENCY;
            latency.LowLatency = ::ioctl(fd, TIOCSSERIAL, &info) == 0;
        }
    }
    // The tty's own name ("ttyUSB0"), also when path is a by-id link.
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) {
        const std::string name = std::string(resolved).substr(std::string(resolved).rfind('/') + 1);
        latency.TimerMs = LatencyTimer(name, true);
    }
    return latency;
}

class TPosixPort final : public sio_os::TPort
{
public:
    TPosixPort(int fd, std::string key, TSioLatency latency)
        : Fd(fd), DeviceKey(std::move(key)), FLatency(latency)
    {
    }
    ~TPosixPort() override
    {
        ::ioctl(Fd, TIOCNXCL);
        ::flock(Fd, LOCK_UN);
        ::close(Fd);
    }

    TFault SetLine(const sio_os::TLine &line, const sio_os::TLevels &) override;
    TFault SetReadTimeouts(unsigned long, unsigned long) override { return {}; }
    int Read(unsigned char *buf, int len, unsigned long total, unsigned long interval) override;
    int Write(const unsigned char *buf, int len) override;
    TFault SetModemLine(sio_os::TModemLine line, bool on) override
    {
        int bits = line == sio_os::TModemLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
        // A pseudo-terminal has no modem lines and answers ENOTTY.
        if (::ioctl(Fd, on ? TIOCMBIS : TIOCMBIC, &bits) != 0)
            return Fault(TSioReason::Refused, errno);
        return {};
    }
    TFault Flush(bool input, bool output) override
    {
        const int queue = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
        if (::tcflush(Fd, queue) != 0)
            return Fault(TSioReason::Refused, errno);
        return {};
    }
    // Only lift the flag; the kernel closes the rest when the process ends.
    void AbandonAtExit() override { ::ioctl(Fd, TIOCNXCL); }
    const std::string &Key() const override { return DeviceKey; }
    TSioLatency Latency() const override { return FLatency; }

private:
    const int Fd;
    const std::string DeviceKey;
    const TSioLatency FLatency;
};

TFault TPosixPort::SetLine(const sio_os::TLine &line, const sio_os::TLevels &)
{
    termios before{};
    if (::tcgetattr(Fd, &before) != 0)
        return Fault(TSioReason::Refused, errno);
    termios t = before;
    static const tcflag_t DataBits[] = {CS5, CS6, CS7, CS8};
    t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD);
    t.c_cflag |= DataBits[std::clamp(line.DataBits, 5, 8) - 5];
    if (line.TwoStops)
        t.c_cflag |= CSTOPB;
    if (line.Parity == 'O')
        t.c_cflag |= PARENB | PARODD;
    else if (line.Parity == 'E')
        t.c_cflag |= PARENB;
    speed_t speed;
    if (!SpeedOf(line.Baud, speed) || ::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0)
        return Fault(TSioReason::BadBaud);
    // The C library checks part of the result itself and reports EINVAL when
    // the driver dropped parity or data bits, although it took the rest; what
    // was kept is judged below from the settings read back.
    if (::tcsetattr(Fd, TCSANOW, &t) != 0 && errno != EINVAL)
        return Fault(TSioReason::Refused, errno);
    termios now{};
    if (::tcgetattr(Fd, &now) != 0)
        return Fault(TSioReason::Refused, errno);
    if (const unsigned notKept = sio_posix::SettingsNotKept(t, now, sio_posix::IsPseudoTerminal(Fd))) {
        ::tcsetattr(Fd, TCSANOW, &before);
        TFault f = Fault(TSioReason::NotKept);
        f.Parts = notKept;
        return f;
    }
    return {};
}

int TPosixPort::Read(unsigned char *buf, int len, unsigned long total, unsigned long interval)
{
    const auto start = Clock::now();
    const auto totalEnd = start + milliseconds(total);
    const auto gap = milliseconds(interval);
    Clock::time_point lastByte;
    int got = 0;
    bool hungUp = false;

    while (got < len) {
        const ssize_t n = ::read(Fd, buf + got, static_cast<size_t>(len - got));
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
        if (total != 0)
            wait = totalEnd - now;
        if (got > 0 && interval != 0) {
            const auto gapLeft = lastByte + gap - now;
            if (!wait || gapLeft < *wait)
                wait = gapLeft;
        }
        if (wait && *wait <= Clock::duration::zero())
            break;

        const int ev = WaitFd(Fd, POLLIN, wait);
        if (ev < 0 || (ev & (POLLERR | POLLNVAL)))
            return got > 0 ? got : SIO_OSFAIL;
        if (ev & POLLHUP)
            hungUp = true;   // read once more: bytes may still be buffered
    }
    return got;
}

int TPosixPort::Write(const unsigned char *buf, int len)
{
    int done = 0;
    auto lastProgress = Clock::now();
    while (done < len) {
        const ssize_t n = ::write(Fd, buf + done, static_cast<size_t>(len - done));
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
        const int ev = WaitFd(Fd, POLLOUT, wait);
        if (ev < 0 || ((ev & (POLLERR | POLLNVAL | POLLHUP)) && !(ev & POLLOUT)))
            return SIO_OSFAIL;
    }
    return len;
}

class TPosixPlatform final : public sio_os::TPlatform
{
public:
    std::string DevicePath(int port, const std::string &mapped) override
    {
        return mapped.empty() ? DefaultPortDevice(port) : mapped;
    }

    std::string DeviceKey(const std::string &path) override
    {
        struct stat st{};
        return ::stat(path.c_str(), &st) == 0 ? KeyOf(st) : std::string();
    }

    std::unique_ptr<sio_os::TPort> Open(const std::string &path, TFault &why) override
    {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            why = OpenFault(errno);
            if (why.Reason == TSioReason::NoAccess)
                AddAccessHint(path, why);
            return nullptr;
        }
        auto fail = [fd, &why](TFault f) {
            ::close(fd);
            why = f;
            return nullptr;
        };

        termios t{};
        if (::tcgetattr(fd, &t) != 0) {
            const int e = errno;
            if (e == ENOTTY || e == EINVAL)
                return fail(Fault(TSioReason::NotSerial));
            return fail(e == EIO ? Fault(TSioReason::NoDevice) : Fault(TSioReason::OpenFailed, e));
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            return fail(e == EWOULDBLOCK ? Fault(TSioReason::Busy) : Fault(TSioReason::OpenFailed, e));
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
            return fail(Fault(TSioReason::OpenFailed, errno));
        if (::ioctl(fd, TIOCEXCL) != 0)
            return fail(Fault(TSioReason::OpenFailed, errno));
        struct stat st{};
        if (::fstat(fd, &st) != 0)
            return fail(Fault(TSioReason::OpenFailed, errno));
        return std::make_unique<TPosixPort>(fd, KeyOf(st), LowerLatency(fd, path));
    }
};

} // namespace

namespace sio_posix {

unsigned SettingsNotKept(const termios &want, const termios &got, bool pseudoTerminal)
{
    unsigned parts = 0;
    if (cfgetospeed(&got) != cfgetospeed(&want) || cfgetispeed(&got) != cfgetispeed(&want))
        parts |= SIO_PART_SPEED;
    if (!pseudoTerminal && (got.c_cflag & CSIZE) != (want.c_cflag & CSIZE))
        parts |= SIO_PART_DATABITS;
    if ((got.c_cflag & CSTOPB) != (want.c_cflag & CSTOPB))
        parts |= SIO_PART_STOPBITS;
    if (!pseudoTerminal) {
        const bool wantParity = want.c_cflag & PARENB;
        if (bool(got.c_cflag & PARENB) != wantParity
            || (wantParity && (got.c_cflag & PARODD) != (want.c_cflag & PARODD)))
            parts |= SIO_PART_PARITY;
    }
    return parts;
}

TSioAccess AccessOf(mode_t mode, gid_t group, const std::vector<gid_t> &process, const std::vector<gid_t> &user)
{
    // Joining the group helps only where the group may read and write.
    if ((mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
        return TSioAccess::Unknown;
    auto in = [group](const std::vector<gid_t> &groups) {
        return std::find(groups.begin(), groups.end(), group) != groups.end();
    };
    if (in(process))
        return TSioAccess::InGroup;
    return in(user) ? TSioAccess::Relogin : TSioAccess::Join;
}

bool IsPseudoTerminal(int fd)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned m = major(st.st_rdev);
    return (m >= PtyMajorFirst && m <= PtyMajorLast) || m == BsdPtyMajor;
}

} // namespace sio_posix

sio_os::TPlatform &sio_os::Native()
{
    static auto *platform = new TPosixPlatform;
    return *platform;
}
