#pragma once
// Tests of the simulated bootstrap-loader target (tst_bslsim.cpp) and its two
// adapters (tst_bslsim_ports.cpp): the frames and replies they build on.

#include <QtTest>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "bslsim.h"
#include "sio.h"
#include "testkit.h"

using namespace bslsim;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

namespace simtest {

inline Bytes B(const QByteArray &Text)
{
    return testkit::Hex(QString::fromLatin1(Text));
}

inline QByteArray Hex(const Bytes &V)
{
    return testkit::HexText(V).toLatin1();
}

inline Bytes Frame(uint8_t Cmd, uint16_t Addr, uint16_t Len, const Bytes &Data = {})
{
    const uint8_t L = uint8_t(4 + Data.size());
    Bytes F{0x80, Cmd, L, L, uint8_t(Addr), uint8_t(Addr >> 8), uint8_t(Len), uint8_t(Len >> 8)};
    F.insert(F.end(), Data.begin(), Data.end());
    uint8_t Lo, Hi;
    Checksum(F.data(), F.size(), Lo, Hi);
    F.push_back(Lo);
    F.push_back(Hi);
    return F;
}

inline Bytes Erase() { return Frame(0x18, 0xA506, 0); }
inline Bytes Password(const Bytes &P = Bytes(32, 0xFF)) { return Frame(0x10, 0xFFE0, 32, P); }
inline Bytes Write(uint16_t A, const Bytes &D) { return Frame(0x12, A, uint16_t(D.size()), D); }
inline Bytes Read(uint16_t A, uint16_t N) { return Frame(0x14, A, N); }
inline Bytes LoadPC(uint16_t A) { return Frame(0x1A, A, 0); }
// Change of speed with this family's arguments for 9600, 19200 and 38400.
inline Bytes ChangeSpeed(unsigned Baud)
{
    return Baud == 38400 ? Frame(0x20, 0x87E0, 0x0002)
         : Baud == 19200 ? Frame(0x20, 0x86E0, 0x0001)
                         : Frame(0x20, 0x8580, 0x0000);
}

// The data reply a loader gives, built here from the protocol's rule.
inline QByteArray DataReply(const Bytes &D)
{
    Bytes R{0x80, 0x00, uint8_t(D.size()), uint8_t(D.size())};
    R.insert(R.end(), D.begin(), D.end());
    uint8_t Lo, Hi;
    Checksum(R.data(), R.size(), Lo, Hi);
    R.push_back(Lo);
    R.push_back(Hi);
    return Hex(R);
}

// One exchange as the host makes it: the sync, then (only if it was answered
// with 0x90) the frame. "-" when the sync got no answer, else the reply in hex.
inline QByteArray Exchange(BslTarget &T, const Bytes &F)
{
    const uint8_t Sync = 0x80;
    const Bytes A = T.Receive(&Sync, 1);
    if (A != Bytes{0x90})
        return A.empty() ? "-" : "sync answered " + Hex(A);
    return Hex(T.Receive(F.data(), F.size()));
}

// A target in its loader, erased and unlocked with the erased-chip password.
inline void Unlock(BslTarget &T)
{
    T.SetStartInLoader(true);
    QCOMPARE(Exchange(T, Erase()), QByteArray("90"));
    QCOMPARE(Exchange(T, Password()), QByteArray("90"));
}

// The host end of a pseudo-terminal, on raw file descriptors.
struct SlaveEnd
{
    int Fd = -1;
    explicit SlaveEnd(const std::string &Path)
    {
        Fd = ::open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios T{};
        if (Fd >= 0 && tcgetattr(Fd, &T) == 0) {
            cfmakeraw(&T);
            tcsetattr(Fd, TCSANOW, &T);
        }
    }
    ~SlaveEnd()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    bool Send(const Bytes &D) { return ::write(Fd, D.data(), D.size()) == ssize_t(D.size()); }
    // Reads until Count bytes came or TimeoutMs passed.
    Bytes Receive(size_t Count, int TimeoutMs = 3000)
    {
        Bytes R;
        const auto End = Clock::now() + std::chrono::milliseconds(TimeoutMs);
        while (R.size() < Count) {
            const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(End - Clock::now()).count();
            if (Left <= 0)
                break;
            pollfd P{Fd, POLLIN, 0};
            if (::poll(&P, 1, int(Left)) <= 0)
                continue;
            uint8_t Buf[512];
            const ssize_t N = ::read(Fd, Buf, std::min(sizeof Buf, Count - R.size()));
            if (N > 0)
                R.insert(R.end(), Buf, Buf + N);
        }
        return R;
    }
};

inline const QByteArray Version161 = "80 00 02 02 01 61 7C 9C";  // version read of a 1.61 loader

}  // namespace simtest

using namespace simtest;

class TestBslSim : public QObject
{
    Q_OBJECT

private slots:
    void checksum_data();
    void checksum();
    void syncAndFraming();
    void refusals_data();
    void refusals();
    void password();
    void eraseWriteReadRoundTrip();
    void flashWriteOnlyClearsBits_data();
    void flashWriteOnlyClearsBits();
    void loaderVersionGatesFlash_data();
    void loaderVersionGatesFlash();
    void oldLoaderPatchPath();
    void loadPC_data();
    void loadPC();
    void faults_data();
    void faults();
    void eraseCheck();
    void badCell();
    void busyTime_data();
    void busyTime();
    void controlLines_data();
    void controlLines();
    void scriptedPortLog();
    void scriptedPortQueue();
    void ptyServesSyncAndErase();
    void ptyTiming_data();
    void ptyTiming();
    void wordModeReads_data();
    void wordModeReads();
    void massEraseKey_data();
    void massEraseKey();
    void changeSpeed_data();
    void changeSpeed();
    void speedMismatchBreaksFrame();
    void scriptedPortFollowsHostSpeed();
    void ptyChangeSpeed_data();
    void ptyChangeSpeed();
    // the chip rules (tst_bslsim_rules.cpp)
    void speedArguments_data();
    void speedArguments();
    void segmentEraseFrames_data();
    void segmentEraseFrames();
    void infoSegments_data();
    void infoSegments();
    void passwordAnswer_data();
    void passwordAnswer();
    void securityWord_data();
    void securityWord();
    void securityWordDisables();
    void memoryOffset_data();
    void memoryOffset();
    void massEraseCycles();
};
