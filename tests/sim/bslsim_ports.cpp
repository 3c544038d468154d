// The two adapters of the simulated loader: the in-process port and the
// pseudo-terminal served from a thread (see bslsim.h).
#include "bslsim.h"

#include "sio.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace bslsim {

namespace {

constexpr unsigned StartBaud = 9600;   // the loader's speed after every start

// The speed of a SIO_B* code; 0 for a code the binding does not know.
unsigned SioBaud(int Code)
{
    switch (Code) {
    case SIO_B1200: return 1200;
    case SIO_B2400: return 2400;
    case SIO_B4800: return 4800;
    case SIO_B9600: return 9600;
    case SIO_B19200: return 19200;
    case SIO_B38400: return 38400;
    case SIO_B57600: return 57600;
    case SIO_B115200: return 115200;
    default: return 0;
    }
}

// The speed of a termios speed value; 0 for one not listed here.
unsigned TermiosBaud(speed_t Speed)
{
    switch (Speed) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 0;
    }
}

std::string Hex(const uint8_t *Data, size_t Count)
{
    std::string S;
    char B[4];
    for (size_t i = 0; i < Count; ++i) {
        std::snprintf(B, sizeof B, i ? " %02X" : "%02X", Data[i]);
        S += B;
    }
    return S;
}

}  // namespace

// ---------------------------------------------------------------------------
// ScriptedPort

ScriptedPort::ScriptedPort(BslTarget *Target) : Target(Target) {}

ScriptedPort::ScriptedPort(SimChip *Chip) : Chip(Chip) {}

void ScriptedPort::Feed(const uint8_t *Data, size_t Count)
{
    SimChip *C = Served();
    if (!C)
        return;
    std::vector<uint8_t> A = C->Receive(Data, Count);
    FPending.insert(FPending.end(), A.begin(), A.end());
}

int ScriptedPort::sio_open(int port)
{
    Calls.push_back("open " + std::to_string(port));
    if (OpenResult == 0)
        FOpen = true;
    return OpenResult;
}

int ScriptedPort::sio_close(int port)
{
    Calls.push_back("close " + std::to_string(port));
    const bool WasOpen = FOpen;
    FOpen = false;
    FPending.clear();
    return !RequireOpen || WasOpen ? 0 : -1;
}

int ScriptedPort::sio_ioctl(int port, int baud, int mode)
{
    (void)port;
    Calls.push_back("ioctl " + std::to_string(baud) + " " + std::to_string(mode));
    if (!Usable())
        return -1;
    if (IoctlResult == 0 && Served() && SioBaud(baud) != 0) {
        Served()->SetHostBaud(SioBaud(baud));
        const int P = mode & SIO_P_EVEN;
        Served()->SetHostParity(P == SIO_P_EVEN ? SimParity::Even
                                : P == SIO_P_ODD ? SimParity::Odd
                                                 : SimParity::None);
    }
    return IoctlResult;
}

int ScriptedPort::sio_SetReadTimeouts(int port, unsigned long total, unsigned long interval)
{
    (void)port;
    Calls.push_back("timeouts " + std::to_string(total) + " " + std::to_string(interval));
    return Usable() ? TimeoutsResult : -1;
}

int ScriptedPort::sio_flush(int port, int func)
{
    (void)port;
    Calls.push_back("flush " + std::to_string(func));
    if (!Usable())
        return -1;
    if (func == 0 || func == 2)
        FPending.clear();
    return 0;
}

int ScriptedPort::sio_putch(int port, int term)
{
    (void)port;
    const uint8_t B = uint8_t(term);
    Calls.push_back("putch " + Hex(&B, 1));
    if (!Usable())
        return -1;
    Feed(&B, 1);
    return 0;
}

int ScriptedPort::sio_getch(int port)
{
    (void)port;
    Calls.push_back("getch");
    if (!Usable())
        return -1;
    if (FPending.empty())
        return -4;
    const int B = FPending.front();
    FPending.erase(FPending.begin());
    return B;
}

int ScriptedPort::sio_write(int port, const char *buf, int len)
{
    (void)port;
    const auto *Bytes = reinterpret_cast<const uint8_t *>(buf);
    const size_t Count = len > 0 ? size_t(len) : 0;
    Calls.push_back("write " + Hex(Bytes, Count));
    if (!Usable())
        return -1;
    Feed(Bytes, Count);
    return len;
}

int ScriptedPort::sio_read(int port, char *buf, int len)
{
    (void)port;
    Calls.push_back("read " + std::to_string(len));
    int N = -1;
    if (Usable()) {
        N = int(std::min<size_t>(FPending.size(), len > 0 ? size_t(len) : 0));
        std::copy_n(FPending.begin(), N, reinterpret_cast<uint8_t *>(buf));
        FPending.erase(FPending.begin(), FPending.begin() + N);
    }
    if (OnRead)
        OnRead();
    return N;
}

int ScriptedPort::sio_RTS(int port, int mode)
{
    (void)port;
    Calls.push_back("RTS " + std::to_string(mode));
    if (!Usable())
        return -1;
    if (Served())
        Served()->SetRTS(mode != 0);
    return 0;
}

int ScriptedPort::sio_DTR(int port, int mode)
{
    (void)port;
    Calls.push_back("DTR " + std::to_string(mode));
    if (!Usable())
        return -1;
    if (Served())
        Served()->SetDTR(mode != 0);
    return 0;
}

// ---------------------------------------------------------------------------
// PtyTarget

struct PtyTarget::Impl
{
    using Clock = std::chrono::steady_clock;

    SimChip *Target = nullptr;
    Options Opt;
    int Master = -1;
    int Slave = -1;  // held open so that the master never sees a hang-up
    std::string SlavePath;
    std::thread Thread;
    std::atomic<bool> StopFlag{false};

    Clock::time_point LastArrival{};  // virtual arrival of the last host byte
    unsigned HostBaud = StartBaud;     // as the slave is set, read from the master side

    // One 8E1 character (start, 8 data, parity, stop) at Baud.
    static Clock::duration ByteTime(unsigned Baud)
    {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::nanoseconds(11ull * 1000000000ull / (Baud ? Baud : StartBaud)));
    }

    // The speed the host set on its end. On a pseudo-terminal both ends share
    // one set of terminal settings, so the master reads the slave's speed.
    void ReadHostBaud()
    {
        termios T{};
        if (tcgetattr(Master, &T) == 0)
            HostBaud = TermiosBaud(cfgetospeed(&T));
        Target->SetHostBaud(HostBaud);
    }

    bool Open()
    {
        Master = posix_openpt(O_RDWR | O_NOCTTY);
        if (Master < 0)
            return false;
        char Name[128];
        if (grantpt(Master) != 0 || unlockpt(Master) != 0 || ptsname_r(Master, Name, sizeof Name) != 0)
            return false;
        Slave = ::open(Name, O_RDWR | O_NOCTTY);
        if (Slave < 0)
            return false;
        termios T{};
        if (tcgetattr(Slave, &T) == 0) {
            cfmakeraw(&T);
            cfsetispeed(&T, B9600);
            cfsetospeed(&T, B9600);
            tcsetattr(Slave, TCSANOW, &T);
        }
        const int Fl = fcntl(Master, F_GETFL);
        fcntl(Master, F_SETFL, Fl | O_NONBLOCK);
        SlavePath = Name;
        return true;
    }

    void Close()
    {
        if (Master >= 0)
            ::close(Master);
        if (Slave >= 0)
            ::close(Slave);
        Master = Slave = -1;
    }

    void SleepUntil(Clock::time_point T)
    {
        // Long waits in slices so that Stop() stays prompt.
        while (!StopFlag) {
            const auto Now = Clock::now();
            if (Now >= T)
                return;
            std::this_thread::sleep_until(std::min(T, Now + std::chrono::milliseconds(50)));
        }
    }

    void WriteAll(const uint8_t *Data, size_t Count)
    {
        while (Count > 0 && !StopFlag) {
            const ssize_t N = ::write(Master, Data, Count);
            if (N > 0) {
                Data += N;
                Count -= size_t(N);
                continue;
            }
            if (N < 0 && errno == EINTR)
                continue;
            // Input queue of the slave full (nobody reads) or no slave: wait.
            pollfd P{Master, POLLOUT, 0};
            ::poll(&P, 1, 20);
            if (N < 0 && errno == EIO)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Answer bytes as they would leave the line: byte k has fully arrived at
    // the host one byte time after byte k-1.
    void SendPaced(const std::vector<uint8_t> &A, Clock::time_point Start, Clock::duration ByteTime)
    {
        size_t Sent = 0;
        while (Sent < A.size() && !StopFlag) {
            SleepUntil(Start + ByteTime * (Sent + 1));
            const auto Now = Clock::now();
            size_t Due = Sent + 1;  // all bytes whose time has come (after a late wake-up)
            while (Due < A.size() && Start + ByteTime * (Due + 1) <= Now)
                ++Due;
            WriteAll(A.data() + Sent, Due - Sent);
            Sent = Due;
        }
    }

    void Serve(const uint8_t *Data, size_t Count, Clock::time_point ReadTime)
    {
        const auto Delay = std::chrono::milliseconds(Opt.ReplyDelayMs);
        if (!Opt.Paced) {
            std::vector<uint8_t> A = Target->Receive(Data, Count);
            if (A.empty())
                return;
            if (Opt.ReplyDelayMs)
                SleepUntil(Clock::now() + Delay);
            WriteAll(A.data(), A.size());
            return;
        }
        // One byte at a time: the target reacts to the byte that completes a
        // sync or a frame, once that byte has virtually arrived.
        for (size_t i = 0; i < Count && !StopFlag; ++i) {
            // The byte took the wire at the host's speed; the answer leaves at
            // the speed the loader had when it took the byte.
            LastArrival = std::max(ReadTime, LastArrival) + ByteTime(HostBaud);
            const unsigned AnswerBaud = Target->LineBaud();
            std::vector<uint8_t> A = Target->Receive(Data + i, 1);
            if (A.empty())
                continue;
            const auto Busy = std::chrono::microseconds(Target->LastBusyUs());
            SendPaced(A, LastArrival + Busy + Delay, ByteTime(AnswerBaud));
        }
    }

    // Options::ReenterMs: a chip that was in its loader and is now neither
    // there nor running is started in its loader again when the time comes.
    bool WasInLoader = false;
    std::optional<Clock::time_point> ReenterAt;
    void StandInForEntry()
    {
        if (!Opt.ReenterMs)
            return;
        const bool In = Target->InLoader();
        if (ReenterAt && Clock::now() >= *ReenterAt) {
            ReenterAt.reset();
            if (!In && !Target->Running())
                Target->SetStartInLoader(true);
        } else if (!ReenterAt && WasInLoader && !In && !Target->Running()) {
            ReenterAt = Clock::now() + std::chrono::milliseconds(Opt.ReenterMs);
        }
        WasInLoader = Target->InLoader();
    }

    void Run()
    {
        uint8_t Buf[512];
        while (!StopFlag) {
            StandInForEntry();
            pollfd P{Master, POLLIN, 0};
            const int R = ::poll(&P, 1, 20);
            if (R <= 0)
                continue;
            if (!(P.revents & POLLIN)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));  // hang-up
                continue;
            }
            const ssize_t N = ::read(Master, Buf, sizeof Buf);
            const auto Now = Clock::now();
            if (N <= 0) {
                if (N < 0 && errno != EAGAIN && errno != EINTR)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // EIO
                continue;
            }
            ReadHostBaud();
            Serve(Buf, size_t(N), Now);
            StandInForEntry();
        }
    }
};

PtyTarget::PtyTarget(SimChip *Target, Options Opt) : d(std::make_unique<Impl>())
{
    d->Target = Target;
    d->Opt = Opt;
    if (!Target || !d->Open()) {
        d->Close();
        d->SlavePath.clear();
        return;
    }
    d->Thread = std::thread([this] { d->Run(); });
}

PtyTarget::~PtyTarget()
{
    Stop();
}

std::string PtyTarget::SlavePath() const
{
    return d->SlavePath;
}

void PtyTarget::Stop()
{
    d->StopFlag = true;
    if (d->Thread.joinable())
        d->Thread.join();
    d->Close();
}

}  // namespace bslsim
