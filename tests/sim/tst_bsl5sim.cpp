// Tests of the simulated loader of the newer family (Bsl5Target) and of the
// two adapters carrying it. Answers are written out as hex; the answer
// packets most cases expect are spelled here with their CRC bytes.
#include <QtTest>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "bsl5sim.h"
#include "sio.h"
#include "testkit.h"

using namespace bslsim;
using Bytes = std::vector<uint8_t>;
using Part = Bsl5Target::Part;
using Clock = std::chrono::steady_clock;

namespace {

// The acknowledge 00 and the answer packet of each message, and the two
// version answers.
const QByteArray Ok = "00 80 02 00 3B 00 60 C4";
const QByteArray WriteCheck = "00 80 02 00 3B 01 41 D4";
const QByteArray FlashFail = "00 80 02 00 3B 02 22 E4";
const QByteArray Locked = "00 80 02 00 3B 04 E4 84";
const QByteArray WrongPassword = "00 80 02 00 3B 05 C5 94";
const QByteArray ByteWrite = "00 80 02 00 3B 06 A6 A4";
const QByteArray Unknown = "00 80 02 00 3B 07 87 B4";
const QByteArray TooLong = "00 80 02 00 3B 08 68 45";
const QByteArray VersionFlash = "00 80 05 00 3A 00 06 04 01 09 35";
const QByteArray VersionFram = "00 80 05 00 3A 00 08 05 01 39 1D";
const QByteArray BufferSize = "00 80 03 00 3A 04 01 1D 12";

Bytes B(const QByteArray &Text)
{
    return testkit::Hex(QString::fromLatin1(Text));
}

QByteArray Hex(const Bytes &V)
{
    return testkit::HexText(V).toLatin1();
}

// 80 NL NH core CKL CKH.
Bytes Packet(const Bytes &Core)
{
    Bytes P{0x80, uint8_t(Core.size()), uint8_t(Core.size() >> 8)};
    P.insert(P.end(), Core.begin(), Core.end());
    const uint16_t Crc = Crc16Ccitt(Core.data(), Core.size());
    P.push_back(uint8_t(Crc));
    P.push_back(uint8_t(Crc >> 8));
    return P;
}

// A command with an address (AL AM AH) and more fields.
Bytes Command(uint8_t Cmd, uint32_t A, const Bytes &Tail = {})
{
    Bytes Core{Cmd, uint8_t(A), uint8_t(A >> 8), uint8_t(A >> 16)};
    Core.insert(Core.end(), Tail.begin(), Tail.end());
    return Packet(Core);
}

Bytes Write(uint32_t A, const Bytes &D) { return Command(0x10, A, D); }
Bytes FastWrite(uint32_t A, const Bytes &D) { return Command(0x1B, A, D); }
Bytes Read(uint32_t A, uint16_t N) { return Command(0x18, A, {uint8_t(N), uint8_t(N >> 8)}); }
Bytes CrcCheck(uint32_t A, uint16_t N) { return Command(0x16, A, {uint8_t(N), uint8_t(N >> 8)}); }
Bytes EraseSegment(uint32_t A) { return Command(0x12, A); }
Bytes LoadPC(uint32_t A) { return Command(0x17, A); }
Bytes MassErase() { return Packet({0x15}); }
Bytes ToggleInfoA() { return Packet({0x13}); }
Bytes Version() { return Packet({0x19}); }
Bytes Baud(uint8_t Code) { return Packet({0x52, Code}); }
Bytes Password(const Bytes &P = Bytes(32, 0xFF))
{
    Bytes Core{0x11};
    Core.insert(Core.end(), P.begin(), P.end());
    return Packet(Core);
}

// 00, then the 3A answer packet carrying D.
QByteArray DataAnswer(const Bytes &D)
{
    Bytes Core{0x3A};
    Core.insert(Core.end(), D.begin(), D.end());
    return "00 " + Hex(Packet(Core));
}

QByteArray Ex(Bsl5Target &T, const Bytes &P)
{
    return Hex(T.Receive(P.data(), P.size()));
}

// In the loader, erased, unlocked with the erased chip's password.
void Unlock(Bsl5Target &T)
{
    T.SetStartInLoader(true);
    QCOMPARE(Ex(T, MassErase()), Ok);
    QCOMPARE(Ex(T, Password()), Ok);
    QVERIFY(T.Unlocked());
}

// The host end of a pseudo-terminal, raw, at a chosen speed (the parity bit
// is not set: a pseudo-terminal may refuse it, and it carries none).
struct HostEnd
{
    int Fd = -1;
    explicit HostEnd(const std::string &Path) { Fd = ::open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK); }
    ~HostEnd()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    bool SetBaud(speed_t Speed)
    {
        termios T{};
        if (tcgetattr(Fd, &T) != 0)
            return false;
        cfmakeraw(&T);
        cfsetispeed(&T, Speed);
        cfsetospeed(&T, Speed);
        return tcsetattr(Fd, TCSANOW, &T) == 0;
    }
    bool Send(const Bytes &D) { return ::write(Fd, D.data(), D.size()) == ssize_t(D.size()); }
    // Reads until Count bytes came or the generous ceiling passed.
    Bytes Receive(size_t Count, int CeilingMs = 10000)
    {
        Bytes R;
        const auto End = Clock::now() + std::chrono::milliseconds(CeilingMs);
        while (R.size() < Count && Clock::now() < End) {
            pollfd P{Fd, POLLIN, 0};
            if (::poll(&P, 1, 50) <= 0)
                continue;
            uint8_t Buf[512];
            const ssize_t N = ::read(Fd, Buf, std::min(sizeof Buf, Count - R.size()));
            if (N > 0)
                R.insert(R.end(), Buf, Buf + N);
        }
        return R;
    }
};

}  // namespace

class TestBsl5Sim : public QObject
{
    Q_OBJECT

private slots:
    void crc_data();
    void crc();
    void protocol_data();
    void protocol();
    void wrongPasswordErasesMain_data();
    void wrongPasswordErasesMain();
    void flashWrites();
    void flashSegmentsAndInfoA();
    void framWrites();
    void crcCheckAndReadAbove64K_data();
    void crcCheckAndReadAbove64K();
    void changeBaud_data();
    void changeBaud();
    void silentAfterBaud();
    void loadPCAndControlLines();
    void faults_data();
    void faults();
    void busyTime_data();
    void busyTime();
    void pacedPtyAt115200();
};

// The CRC of this family against known values: the check value of
// CRC16-CCITT with FFFFh, and the version packet as the notes give it.
void TestBsl5Sim::crc_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("crc");
    QTest::newRow("check string 123456789") << QByteArray("31 32 33 34 35 36 37 38 39") << 0x29B1;
    QTest::newRow("version core 19") << QByteArray("19") << 0x62E8;
    QTest::newRow("nothing") << QByteArray("") << 0xFFFF;
}

void TestBsl5Sim::crc()
{
    QFETCH(QByteArray, data);
    QFETCH(int, crc);
    const Bytes D = B(data);
    QCOMPARE(int(Crc16Ccitt(D.data(), D.size())), crc);
}

// One packet (or a few raw bytes) sent to a fresh chip in its loader,
// locked or unlocked, and what it answers.
void TestBsl5Sim::protocol_data()
{
    QTest::addColumn<bool>("fram");
    QTest::addColumn<bool>("unlocked");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("answer");

    auto Row = [](const char *Name, bool Fram, bool Unlocked, const Bytes &Sent, const QByteArray &Answer) {
        QTest::newRow(Name) << Fram << Unlocked << Hex(Sent) << Answer;
    };
    Row("version packet as the notes give it", false, false, B("80 01 00 19 E8 62"), VersionFlash);
    Row("version, FRAM part", true, false, Version(), VersionFram);
    Row("buffer size", false, true, Packet({0x1A}), BufferSize);
    Row("mass erase needs no password", false, false, MassErase(), Ok);

    // Locked: every protected command, the fast write with its ack alone.
    Row("locked: RX block", false, false, Write(0x2400, B("11 22")), Locked);
    Row("locked: erase segment", false, false, EraseSegment(0x4400), Locked);
    Row("locked: info A toggle", false, false, ToggleInfoA(), Locked);
    Row("locked: CRC check", false, false, CrcCheck(0x4400, 2), Locked);
    Row("locked: load PC", false, false, LoadPC(0x4400), Locked);
    Row("locked: TX block", false, false, Read(0x4400, 2), Locked);
    Row("locked: buffer size", false, false, Packet({0x1A}), Locked);
    Row("locked: fast write, ack alone", false, false, FastWrite(0x2400, B("11 22")), "00");
    Row("locked FRAM: TX block", true, false, Read(0x4400, 2), Locked);

    // Commands the FRAM loader does not know, locked or not.
    Row("FRAM: erase segment unknown", true, true, EraseSegment(0x4400), Unknown);
    Row("FRAM: info A toggle unknown", true, false, ToggleInfoA(), Unknown);
    Row("FRAM: buffer size unknown", true, true, Packet({0x1A}), Unknown);
    Row("FRAM: fast write unknown", true, true, FastWrite(0x4400, B("11 22")), Unknown);
    Row("unknown command 20", false, true, Packet({0x20}), Unknown);
    Row("password of 30 bytes", false, false, Password(Bytes(30, 0xFF)), Unknown);
    Row("RX block without data", false, true, Command(0x10, 0x2400), Unknown);

    // Packet errors: acknowledge alone, not carried out.
    Row("header not 80: 51 once, up to the next 80", false, false, B("12 34 56"), "51");
    Row("stray byte then a packet", false, false, B("12 34 80 01 00 19 E8 62"), "51 " + VersionFlash);
    Row("bad CRC", false, false, B("80 01 00 19 E8 63"), "52");
    Row("size zero, then a packet", false, false, B("80 00 00 FF FF 80 01 00 19 E8 62"), "53 " + VersionFlash);
    Row("size 261", false, true, Write(0x2400, Bytes(257, 0x5A)), "54");
    Row("size 260 fits", false, true, Write(0x2400, Bytes(256, 0x5A)), Ok);
    Row("baud code 07 unknown", false, false, Baud(0x07), "56");
    Row("baud with two code bytes", false, false, Packet({0x52, 0x06, 0x00}), "56");

    // Refusals of the address and length rules.
    Row("TX block of 257 bytes", false, true, Read(0x4400, 257), TooLong);
    Row("TX block of 256 bytes fits", false, true, Read(0x1800, 256), "*");
    Row("TX block past the flash end", false, true, Read(0x243FF, 2), FlashFail);
    Row("TX block in the loader's own area", false, true, Read(0x1000, 2), FlashFail);
    Row("TX block, AH 10h: beyond 20 bits", false, true, Read(0x104400, 2), FlashFail);
    Row("FRAM: TX block past 13FFFh", true, true, Read(0x13FFF, 2), FlashFail);
    Row("RX block into peripherals", false, true, Write(0x0200, B("11 22")), FlashFail);
    Row("CRC over the flash end", false, true, CrcCheck(0x24300, 0x101), FlashFail);
    Row("erase segment in RAM", false, true, EraseSegment(0x2400), FlashFail);
    Row("flash write at an odd address", false, true, Write(0x4401, B("11 22")), ByteWrite);
    Row("flash write of an odd count", false, true, Write(0x4400, B("11 22 33")), ByteWrite);
    Row("info write of an odd count", false, true, Write(0x1800, B("11")), ByteWrite);
    Row("RAM write, odd is fine", false, true, Write(0x2401, B("11 22 33")), Ok);
    Row("FRAM write, odd is fine", true, true, Write(0x4401, B("11 22 33")), Ok);
    Row("info A write while locked", false, true, Write(0x19FE, B("11 22")), FlashFail);
    Row("info write reaching into A", false, true, Write(0x197E, B("11 22 33 44")), FlashFail);
    Row("erase segment A while locked", false, true, EraseSegment(0x19C0), FlashFail);
}

void TestBsl5Sim::protocol()
{
    QFETCH(bool, fram);
    QFETCH(bool, unlocked);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, answer);
    Bsl5Target T(fram ? Part::Fram : Part::Flash);
    T.SetStartInLoader(true);
    if (unlocked)
        Unlock(T);
    const Bytes Before = T.Memory(0, T.MainEnd());
    QByteArray Want = answer;
    if (Want == "*")  // a read of information memory, which the erase kept
        Want = DataAnswer(T.Memory(0x1800, 256));
    const QByteArray Got = Ex(T, B(sent));
    QCOMPARE(Got, Want);
    // Nothing but a plain success changes memory (or a mass erase).
    if (answer != Ok)
        QVERIFY(T.Memory(0, T.MainEnd()) == Before);
    QCOMPARE(T.Unlocked(), unlocked);
}

// A wrong password erases the main memory, keeps information memory, and the
// loader stays locked; the erased chip's password then opens it.
void TestBsl5Sim::wrongPasswordErasesMain_data()
{
    QTest::addColumn<bool>("fram");
    QTest::newRow("flash") << false;
    QTest::newRow("FRAM") << true;
}

void TestBsl5Sim::wrongPasswordErasesMain()
{
    QFETCH(bool, fram);
    Bsl5Target T(fram ? Part::Fram : Part::Flash);
    T.SetStartInLoader(true);
    const Bytes Info = T.Memory(0x1800, 0x200);
    const Bytes Vectors = T.Memory(0xFFE0, 32);
    QVERIFY(Vectors != Bytes(32, 0xFF));

    // The old program's own vectors are the right password: nothing erased.
    QCOMPARE(Ex(T, Password(Vectors)), Ok);
    QVERIFY(T.Unlocked());
    T.SetStartInLoader(false);
    T.SetStartInLoader(true);
    QVERIFY(!T.Unlocked());

    QCOMPARE(Ex(T, Password()), WrongPassword);
    QVERIFY(!T.Unlocked());
    QCOMPARE(T.MassErases(), 1);
    const uint32_t End = T.MainEnd();
    QCOMPARE(T.Memory(0x4400, End - 0x4400), Bytes(End - 0x4400, 0xFF));
    QCOMPARE(T.Memory(0x1800, 0x200), Info);
    QCOMPARE(Ex(T, Read(0x4400, 2)), Locked);
    QCOMPARE(Ex(T, Password()), Ok);
    QVERIFY(T.Unlocked());
    QCOMPARE(T.MassErases(), 1);
}

// Flash only clears bits; the loader reads back each byte and stops at the
// first that differs; the fast write fails silently by the same rule.
void TestBsl5Sim::flashWrites()
{
    Bsl5Target T;
    Unlock(T);
    T.SetMemory(0x4500, B("F0 F0 F0 F0"));
    QCOMPARE(Ex(T, Write(0x4500, B("F0 10 0F 00"))), WriteCheck);
    QCOMPARE(Hex(T.Memory(0x4500, 4)), QByteArray("F0 10 00 F0"));  // stopped at the third byte
    QCOMPARE(Ex(T, Write(0x4500, B("F0 00 00 F0"))), Ok);           // clearing bits is fine
    QCOMPARE(Hex(T.Memory(0x4500, 4)), QByteArray("F0 00 00 F0"));

    // Fast write: the acknowledge alone, right or wrong; a read shows it.
    QCOMPARE(Ex(T, FastWrite(0x10000, B("12 34 56 78"))), QByteArray("00"));
    QCOMPARE(Ex(T, FastWrite(0x10000, B("FF 34 56 78"))), QByteArray("00"));
    QCOMPARE(Ex(T, FastWrite(0x10005, B("AA BB"))), QByteArray("00"));   // odd: not written
    QCOMPARE(Ex(T, FastWrite(0x19FE, B("AA BB"))), QByteArray("00"));    // info A locked
    QCOMPARE(Ex(T, Read(0x10000, 8)), DataAnswer(B("12 34 56 78 FF FF FF FF")));
    QCOMPARE(Ex(T, Read(0x19FE, 2)), DataAnswer(T.Memory(0x19FE, 2)));
    QVERIFY(T.Memory(0x19FE, 2) != B("AA BB"));

    // RAM takes the bytes as they come.
    QCOMPARE(Ex(T, Write(0x43FE, B("00 00"))), Ok);
    QCOMPARE(Ex(T, Write(0x43FE, B("5A A5"))), Ok);
    QCOMPARE(Hex(T.Memory(0x43FE, 2)), QByteArray("5A A5"));
    // A write across RAM into flash obeys the flash rule for its flash bytes.
    T.SetMemory(0x4400, B("00 00"));
    QCOMPARE(Ex(T, Write(0x43FE, B("11 22 33 44"))), WriteCheck);
    QCOMPARE(Hex(T.Memory(0x43FE, 4)), QByteArray("11 22 00 00"));
}

// Segment erase by address (main 512, information 128), the lock of segment A
// (toggled by 13h, set again at every start), and a mass erase that keeps
// information memory.
void TestBsl5Sim::flashSegmentsAndInfoA()
{
    Bsl5Target T;
    T.SetStartInLoader(true);
    QVERIFY(T.InfoALocked());
    QCOMPARE(Ex(T, Password(T.Memory(0xFFE0, 32))), Ok);
    const Bytes Old = T.Memory(0, T.MainEnd());

    QCOMPARE(Ex(T, EraseSegment(0x4601)), Ok);
    QCOMPARE(T.Memory(0x4600, 512), Bytes(512, 0xFF));
    QCOMPARE(T.Memory(0x45FF, 1), Bytes{Old[0x45FF]});
    QCOMPARE(T.Memory(0x4800, 1), Bytes{Old[0x4800]});
    QCOMPARE(Ex(T, EraseSegment(0x243FF)), Ok);  // the last segment, above 64K
    QCOMPARE(T.Memory(0x24200, 512), Bytes(512, 0xFF));
    QCOMPARE(Ex(T, EraseSegment(0x18FF)), Ok);   // segment C
    QCOMPARE(T.Memory(0x1880, 128), Bytes(128, 0xFF));
    QCOMPARE(T.Memory(0x187F, 1), Bytes{Old[0x187F]});
    QCOMPARE(T.Memory(0x1900, 1), Bytes{Old[0x1900]});
    QCOMPARE(T.SegmentErases(), 3);

    QCOMPARE(Ex(T, EraseSegment(0x1980)), FlashFail);
    QCOMPARE(T.Memory(0x1980, 128), Bytes(Old.begin() + 0x1980, Old.begin() + 0x1A00));
    QCOMPARE(Ex(T, ToggleInfoA()), Ok);
    QVERIFY(!T.InfoALocked());
    QCOMPARE(Ex(T, EraseSegment(0x1980)), Ok);
    QCOMPARE(Ex(T, Write(0x19FE, B("12 34"))), Ok);
    QCOMPARE(Hex(T.Memory(0x19FE, 2)), QByteArray("12 34"));
    QCOMPARE(Ex(T, ToggleInfoA()), Ok);
    QVERIFY(T.InfoALocked());
    QCOMPARE(Ex(T, Write(0x1980, B("00 00"))), FlashFail);
    QCOMPARE(Ex(T, ToggleInfoA()), Ok);
    QVERIFY(!T.InfoALocked());
    T.SetStartInLoader(false);
    T.SetStartInLoader(true);
    QVERIFY(T.InfoALocked());  // every start locks it again

    const Bytes Info = T.Memory(0x1800, 0x200);
    QCOMPARE(Ex(T, MassErase()), Ok);
    QCOMPARE(T.Memory(0x4400, 0x20000), Bytes(0x20000, 0xFF));
    QCOMPARE(T.Memory(0x1800, 0x200), Info);
    QCOMPARE(T.MassErases(), 1);
}

// FRAM: bytes are replaced at any address and count; mass erase fills the
// main memory only.
void TestBsl5Sim::framWrites()
{
    Bsl5Target T(Part::Fram);
    T.SetStartInLoader(true);
    const Bytes Info = T.Memory(0x1800, 0x200);
    Unlock(T);
    QCOMPARE(T.Memory(0x4400, 0xFC00), Bytes(0xFC00, 0xFF));
    QCOMPARE(T.Memory(0x1800, 0x200), Info);
    QCOMPARE(Ex(T, Write(0x4401, B("00 00 00"))), Ok);
    QCOMPARE(Ex(T, Write(0x4401, B("12 FF"))), Ok);
    QCOMPARE(Hex(T.Memory(0x4400, 5)), QByteArray("FF 12 FF 00 FF"));
    QCOMPARE(Ex(T, Write(0x13FFF, B("5A"))), Ok);   // the last byte
    QCOMPARE(Hex(T.Memory(0x13FFF, 1)), QByteArray("5A"));
    QCOMPARE(Ex(T, Write(0x1801, B("77"))), Ok);    // information FRAM, no lock
    QCOMPARE(Hex(T.Memory(0x1801, 1)), QByteArray("77"));
    QCOMPARE(Ex(T, Write(0x1C00, B("99"))), Ok);    // RAM
    QCOMPARE(Ex(T, Write(0x13FFF, B("5A 5A"))), FlashFail);
    QCOMPARE(T.SegmentErases(), 0);
}

// The CRC check and a read of memory above FFFFh.
void TestBsl5Sim::crcCheckAndReadAbove64K_data()
{
    QTest::addColumn<bool>("fram");
    QTest::newRow("flash") << false;
    QTest::newRow("FRAM") << true;
}

void TestBsl5Sim::crcCheckAndReadAbove64K()
{
    QFETCH(bool, fram);
    Bsl5Target T(fram ? Part::Fram : Part::Flash);
    T.SetStartInLoader(true);
    T.SetMemory(0x10001, B("31 32 33 34 35 36 37 38 39"));  // "123456789"
    QCOMPARE(Ex(T, CrcCheck(0x10001, 9)), Locked);
    QCOMPARE(Ex(T, Password(T.Memory(0xFFE0, 32))), Ok);
    QCOMPARE(Ex(T, CrcCheck(0x10001, 9)), QByteArray("00 80 03 00 3A B1 29 8F 56"));
    QCOMPARE(Ex(T, CrcCheck(0x10001, 0)), DataAnswer(B("FF FF")));
    QCOMPARE(Ex(T, Read(0x10001, 9)), DataAnswer(B("31 32 33 34 35 36 37 38 39")));
    // A range that changes by one byte has another CRC.
    T.SetMemory(0x10005, B("00"));
    QVERIFY(Ex(T, CrcCheck(0x10001, 9)) != QByteArray("00 80 03 00 3A B1 29 8F 56"));
}

// The change of speed through the in-process port: acknowledged at the old
// speed, then only the new one is heard; every start brings back 9600.
void TestBsl5Sim::changeBaud_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("sio");
    QTest::addColumn<unsigned>("baud");
    QTest::addColumn<QByteArray>("ack");
    QTest::newRow("02 9600") << 0x02 << int(SIO_B9600) << 9600u << QByteArray("00");
    QTest::newRow("03 19200") << 0x03 << int(SIO_B19200) << 19200u << QByteArray("00");
    QTest::newRow("04 38400") << 0x04 << int(SIO_B38400) << 38400u << QByteArray("00");
    QTest::newRow("05 57600") << 0x05 << int(SIO_B57600) << 57600u << QByteArray("00");
    QTest::newRow("06 115200") << 0x06 << int(SIO_B115200) << 115200u << QByteArray("00");
    QTest::newRow("01 unknown") << 0x01 << int(SIO_B9600) << 9600u << QByteArray("56");
}

void TestBsl5Sim::changeBaud()
{
    QFETCH(int, code);
    QFETCH(int, sio);
    QFETCH(unsigned, baud);
    QFETCH(QByteArray, ack);
    Bsl5Target T;
    ScriptedPort P(&T);
    QVERIFY(P.Chip == &T);
    auto Send = [&](const Bytes &D) {
        P.sio_write(1, reinterpret_cast<const char *>(D.data()), int(D.size()));
        char Buf[300];
        const int N = P.sio_read(1, Buf, 300);
        return Hex(Bytes(Buf, Buf + std::max(N, 0)));
    };
    auto Enter = [&] {
        P.sio_DTR(1, 1);
        for (int Step : {1, 0, 1, 0})
            P.sio_RTS(1, Step);
        P.sio_DTR(1, 0);
    };
    QCOMPARE(P.sio_ioctl(1, SIO_B9600, 0), 0);
    QCOMPARE(Send(Version()), QByteArray());  // not started yet
    Enter();
    QVERIFY(T.InLoader());
    QCOMPARE(Send(Baud(uint8_t(code))), ack);
    QCOMPARE(T.LineBaud(), baud);
    if (baud != 9600) {
        QCOMPARE(Send(Version()), QByteArray());  // the host still at 9600
        QCOMPARE(T.HostBaud(), 9600u);
    }
    QCOMPARE(P.sio_ioctl(1, sio, 0), 0);
    QCOMPARE(T.HostBaud(), baud);
    QCOMPARE(Send(Version()), VersionFlash);
    Enter();  // a new start: 9600 again
    QCOMPARE(T.LineBaud(), 9600u);
    P.sio_ioctl(1, SIO_B9600, 0);
    QCOMPARE(Send(Version()), VersionFlash);
}

// A chip whose clock does not come up at the new speed: the change is
// acknowledged, then nothing at any speed until a new start.
void TestBsl5Sim::silentAfterBaud()
{
    Bsl5Target T;
    T.SetStartInLoader(true);
    T.AddFault({FaultKind::SilentAfterBaud, 1});
    QCOMPARE(Ex(T, Baud(0x04)), QByteArray("00"));  // packet 0: before the fault
    T.SetHostBaud(38400);
    QCOMPARE(Ex(T, Baud(0x06)), QByteArray("00"));
    QCOMPARE(T.LineBaud(), 115200u);
    T.SetHostBaud(115200);
    QCOMPARE(Ex(T, Version()), QByteArray());
    T.SetHostBaud(9600);
    QCOMPARE(Ex(T, Version()), QByteArray());
    T.SetStartInLoader(false);
    T.SetStartInLoader(true);
    QCOMPARE(Ex(T, Version()), VersionFlash);
    QCOMPARE(Ex(T, Baud(0x06)), QByteArray("00"));  // spent
    T.SetHostBaud(115200);
    QCOMPARE(Ex(T, Version()), VersionFlash);
}

void TestBsl5Sim::loadPCAndControlLines()
{
    Bsl5Target T;
    // DTR alone, no TEST pulses: the chip's program runs, the loader is silent.
    T.SetDTR(true);
    T.SetDTR(false);
    QVERIFY(T.Running());
    QVERIFY(!T.InLoader());
    QCOMPARE(Ex(T, Version()), QByteArray());

    T.SetDTR(true);
    T.SetRTS(true);
    T.SetRTS(false);
    T.SetRTS(true);
    T.SetDTR(false);
    QVERIFY(T.InLoader());
    QVERIFY(!T.Running());
    QCOMPARE(Ex(T, LoadPC(0x4400)), Locked);
    QCOMPARE(Ex(T, MassErase()), Ok);
    QCOMPARE(Ex(T, Password()), Ok);
    QCOMPARE(Ex(T, LoadPC(0x14400)), QByteArray("00"));
    QVERIFY(T.Running());
    QVERIFY(!T.InLoader());
    QCOMPARE(T.StartAddress(), 0x14400u);
    QCOMPARE(Ex(T, Version()), QByteArray());  // the loader is gone
    QCOMPARE(T.PacketsReceived(), 4);
    QCOMPARE(Hex(T.CommandLog()), QByteArray("17 15 11 17"));
}

// Each fault once, on a fixed script: mass erase, password, version, read of
// the vectors.
void TestBsl5Sim::faults_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("keep");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<bool>("erased");    // 4400h reads FFh
    QTest::addColumn<bool>("unlocked");
    QTest::addColumn<int>("massErases");

    const QString V = VersionFlash;
    const QString R = DataAnswer(B("FF FF"));
    const QString L = Locked;
    const QString K = Ok;
    const QString W = WrongPassword;
    auto Row = [](const char *Name, FaultKind F, int At, int Keep, QStringList A, bool Erased, bool Unl, int Erases) {
        QTest::newRow(Name) << int(F) << At << Keep << A << Erased << Unl << Erases;
    };
    Row("none", FaultKind::None, 0, -1, {K, K, V, R}, true, true, 1);
    // A lost or refused erase makes the erased chip's password wrong: the
    // loader erases the chip itself and stays locked.
    Row("drop: erase lost", FaultKind::DropFrame, 0, -1, {"", W, V, L}, true, false, 1);
    Row("drop: a read lost", FaultKind::DropFrame, 3, -1, {K, K, V, ""}, true, true, 1);
    Row("refuse: erase answered 52", FaultKind::Refuse, 0, -1, {"52", W, V, L}, true, false, 1);
    Row("refuse: version answered 52", FaultKind::Refuse, 2, -1, {K, K, "52", R}, true, true, 1);
    Row("ack undone: erase", FaultKind::AckUndone, 0, -1, {K, W, V, L}, true, false, 1);
    Row("ack undone: password", FaultKind::AckUndone, 1, -1, {K, K, V, L}, true, false, 1);
    Row("no reply: erase done", FaultKind::NoReply, 0, -1, {"", K, V, R}, true, true, 1);
    Row("no reply: read", FaultKind::NoReply, 3, -1, {K, K, V, ""}, true, true, 1);
    Row("garbled ack: password taken", FaultKind::WrongKind, 1, -1, {K, "C3 80 02 00 3B 00 60 C4", V, R}, true, true, 1);
    Row("garbled ack: version", FaultKind::WrongKind, 2, -1, {K, K, "C3 80 05 00 3A 00 06 04 01 09 35", R}, true, true, 1);
    Row("cut short: version", FaultKind::ShortData, 2, -1, {K, K, "00 80 05 00 3A", R}, true, true, 1);
    Row("cut short: CRC missing", FaultKind::ShortData, 2, 8, {K, K, "00 80 05 00 3A 00 06 04 01", R}, true, true, 1);
    Row("bad CRC: version", FaultKind::CorruptData, 2, -1, {K, K, "00 80 05 00 3A 00 06 04 01 53 90", R}, true, true, 1);
    Row("bad length: version", FaultKind::BadLength, 2, -1, {K, K, "00 80 04 00 3A 00 06 04 01 09 35", R}, true, true, 1);
    // The vectors cleared, the rest kept: the password of FFh fits.
    Row("partial erase: the vectors only", FaultKind::PartialErase, 0, -1, {K, K, V, R}, false, true, 0);
}

void TestBsl5Sim::faults()
{
    QFETCH(int, kind);
    QFETCH(int, at);
    QFETCH(int, keep);
    QFETCH(QStringList, answers);
    QFETCH(bool, erased);
    QFETCH(bool, unlocked);
    QFETCH(int, massErases);
    Bsl5Target T;
    T.SetStartInLoader(true);
    if (FaultKind(kind) != FaultKind::None)
        T.AddFault({FaultKind(kind), at, keep});
    const Bytes Script[] = {MassErase(), Password(), Version(), Read(0xFFFE, 2)};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(QString::fromLatin1(Ex(T, Script[i])), answers[i]);
    QCOMPARE(T.Memory(0x4400, 1) == Bytes{0xFF}, erased);
    QCOMPARE(T.Unlocked(), unlocked);
    QCOMPARE(T.MassErases(), massErases);
    QCOMPARE(T.PacketsReceived(), 4);
    QCOMPARE(Hex(T.CommandLog()), QByteArray("15 11 19 18"));
}

// The chip's time reported for a pacing adapter.
void TestBsl5Sim::busyTime_data()
{
    QTest::addColumn<bool>("fram");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<unsigned>("busyUs");
    QTest::newRow("mass erase") << false << Hex(MassErase()) << 32000u;
    QTest::newRow("segment erase") << false << Hex(EraseSegment(0x4400)) << 15000u;
    QTest::newRow("flash write, 128 words") << false << Hex(Write(0x4400, Bytes(256, 0x5A))) << 128u * 64;
    QTest::newRow("fast write, 2 words") << false << Hex(FastWrite(0x4400, B("00 00 00 00"))) << 128u;
    QTest::newRow("RAM write") << false << Hex(Write(0x2400, Bytes(256, 0x5A))) << 0u;
    QTest::newRow("refused odd write") << false << Hex(Write(0x4401, B("00 00"))) << 0u;
    QTest::newRow("read") << false << Hex(Read(0x4400, 256)) << 0u;
    QTest::newRow("FRAM mass erase") << true << Hex(MassErase()) << 2000u;
    QTest::newRow("FRAM write") << true << Hex(Write(0x4400, Bytes(256, 0x5A))) << 0u;
}

void TestBsl5Sim::busyTime()
{
    QFETCH(bool, fram);
    QFETCH(QByteArray, sent);
    QFETCH(unsigned, busyUs);
    Bsl5Target T(fram ? Part::Fram : Part::Flash);
    Unlock(T);
    Ex(T, B(sent));
    QCOMPARE(T.LastBusyUs(), busyUs);
    QCOMPARE(T.LastBusyMs(), busyUs / 1000);
    T.SetTimings({100, 50, 10});
    Ex(T, B(sent));
    if (busyUs)
        QVERIFY(T.LastBusyUs() != busyUs);
}

// A programming run over a real pseudo-terminal, paced as the line would be:
// version at 9600, up to 115200, erase, password, a block above 64K by the
// fast write, its CRC and a read back.
void TestBsl5Sim::pacedPtyAt115200()
{
    Bsl5Target T;
    T.SetStartInLoader(true);
    PtyTarget::Options Opt;
    Opt.Paced = true;
    PtyTarget Pty(&T, Opt);
    QVERIFY(!Pty.SlavePath().empty());
    HostEnd H(Pty.SlavePath());
    QVERIFY2(H.Fd >= 0, Pty.SlavePath().c_str());
    QVERIFY(H.SetBaud(B9600));
    // Sends a packet and reads as many bytes as the answer wanted has.
    auto Exchange = [&](const Bytes &P, const QByteArray &Want) {
        if (!H.Send(P))
            return QByteArray("send failed");
        return Hex(H.Receive(B(Want).size()));
    };

    QCOMPARE(Exchange(Version(), VersionFlash), VersionFlash);
    QCOMPARE(Exchange(Baud(0x06), "00"), QByteArray("00"));
    QVERIFY(H.SetBaud(B115200));
    // The mass erase's answer cannot come before the chip's erase time.
    const auto Start = Clock::now();
    QCOMPARE(Exchange(MassErase(), Ok), Ok);
    QVERIFY(Clock::now() - Start >= std::chrono::milliseconds(32));
    QCOMPARE(Exchange(Password(), Ok), Ok);

    const Bytes Data = testkit::Pattern(256, 0x21);
    QCOMPARE(Exchange(FastWrite(0x10000, Data), "00"), QByteArray("00"));
    const uint16_t Crc = Crc16Ccitt(Data.data(), Data.size());
    const QByteArray CrcAnswer = DataAnswer({uint8_t(Crc), uint8_t(Crc >> 8)});
    QCOMPARE(Exchange(CrcCheck(0x10000, 256), CrcAnswer), CrcAnswer);
    QCOMPARE(Exchange(Read(0x10000, 256), DataAnswer(Data)), DataAnswer(Data));
    QVERIFY(H.Receive(1, 100).empty());  // nothing more
    QCOMPARE(T.Memory(0x10000, 256), Data);
    QCOMPARE(T.LineBaud(), 115200u);
    Pty.Stop();
}

QTEST_GUILESS_MAIN(TestBsl5Sim)
#include "tst_bsl5sim.moc"
