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
// The F543x's answers as SLAU319's example sequence (loader 00.01.01.01) gives them.
const QByteArray VersionF543x = "00 80 05 00 3A 00 01 01 01 6C 4F";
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

// The password packet of the part: 32 bytes, 16 on the F543x.
size_t PasswordLength(const Bsl5Target &T)
{
    return T.Kind() == Part::F543x ? 16 : 32;
}

// The right password of the chip as it is: its own vectors.
Bytes RightPassword(const Bsl5Target &T)
{
    const size_t N = PasswordLength(T);
    return T.Memory(uint32_t(0x10000 - N), N);
}

Bytes ErasedPassword(const Bsl5Target &T)
{
    return Bytes(PasswordLength(T), 0xFF);
}

// In the loader, erased in the part's own way, unlocked with the erased
// chip's password. Where the part resets after its erase, the loader is
// started again as the entry sequence would.
void Unlock(Bsl5Target &T)
{
    T.SetStartInLoader(true);
    switch (T.Kind()) {
    case Part::Flash:
    case Part::F543x: QCOMPARE(Ex(T, MassErase()), Ok); break;
    case Part::Fram: QCOMPARE(Ex(T, MassErase()), QByteArray("00")); break;
    case Part::Fram2: QCOMPARE(Ex(T, Password(Bytes(32, 0x00))), QByteArray()); break;
    }
    T.SetStartInLoader(true);
    QCOMPARE(Ex(T, Password(ErasedPassword(T))), Ok);
    QVERIFY(T.Unlocked());
}

// Drives the control lines: D1/D0 reset (DTR) held/released, R1/R0 TEST
// (RTS) high/low, V a version packet whose answer is appended to Answers.
void Lines(Bsl5Target &T, const QString &Script, QStringList &Answers)
{
    for (const QString &Step : Script.split(' ', Qt::SkipEmptyParts)) {
        if (Step == "V")
            Answers << QString::fromLatin1(Ex(T, Version()));
        else if (Step[0] == 'D')
            T.SetDTR(Step[1] == '1');
        else
            T.SetRTS(Step[1] == '1');
    }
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

Q_DECLARE_METATYPE(Part)

class TestBsl5Sim : public QObject
{
    Q_OBJECT

private slots:
    void crc_data();
    void crc();
    void protocol_data();
    void protocol();
    void wrongPassword_data();
    void wrongPassword();
    void massErase_data();
    void massErase();
    void entry_data();
    void entry();
    void parity_data();
    void parity();
    void flashWrites();
    void fastWriteLosesTheNextPacket_data();
    void fastWriteLosesTheNextPacket();
    void flashSegmentsAndInfoA_data();
    void flashSegmentsAndInfoA();
    void framWrites_data();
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
    void ptyStandsInForTheEntry();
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
// locked or unlocked, and what it answers. Rows of a rule name its source.
void TestBsl5Sim::protocol_data()
{
    QTest::addColumn<Part>("part");
    QTest::addColumn<bool>("unlocked");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("kept");   // memory as it was

    auto Row = [](const char *Name, Part P, bool Unlocked, const Bytes &Sent, const QByteArray &Answer,
                  bool Kept = true) { QTest::newRow(Name) << P << Unlocked << Hex(Sent) << Answer << Kept; };
    const Part Fl = Part::Flash, X = Part::F543x, Fr = Part::Fram, Fr2 = Part::Fram2;

    // TX BSL version: protected but on the F543x (SLAU550 §4.1.5.7, SLAU319 §3.6.1).
    Row("SLAU550 4.1.5.7: version locked, F5xx A part", Fl, false, B("80 01 00 19 E8 62"), Locked);
    Row("SLAU550 4.1.5.7: version locked, FR5969", Fr, false, Version(), Locked);
    Row("SLAU550 4.1.5.7: version locked, FR2433", Fr2, false, Version(), Locked);
    Row("SLAU319 3.6.1 example: F543x version before the password", X, false, B("80 01 00 19 E8 62"),
        VersionF543x);
    // The version bytes (SLAU319 §3.7.3: vendor, CI, API, PI; API 00h flash, 30h FRAM).
    Row("SLAU319 3.7.3: F5xx A version 00 06 04 01", Fl, true, Version(), VersionFlash);
    Row("SLAU319 3.7.3: FR5969 version 00 08 30 71", Fr, true, Version(), DataAnswer(B("00 08 30 71")));
    Row("SLAU319 3.7.3: FR2433 version 00 08 30 74", Fr2, true, Version(), DataAnswer(B("00 08 30 74")));
    // TX buffer size: not in the interpreter (SLAU319 Table 9 note), but on the F543x.
    Row("SLAU319 Table 9 note: 1Ah unknown, F5xx A locked", Fl, false, Packet({0x1A}), Unknown);
    Row("SLAU319 Table 9 note: 1Ah unknown, F5xx A unlocked", Fl, true, Packet({0x1A}), Unknown);
    Row("SLAU319 Table 9 note: 1Ah unknown, FR5969", Fr, true, Packet({0x1A}), Unknown);
    Row("SLAU319 Table 9 note: 1Ah unknown, FR2433", Fr2, false, Packet({0x1A}), Unknown);
    Row("SLAU319 example: F543x buffer size 260 before the password", X, false, B("80 01 00 1A 8B 52"),
        BufferSize);
    // Mass erase of each part (SLAU319 §3.6.2.5, SLAU550 §4.1.5.3).
    Row("SLAU319 3.6.2.5: mass erase needs no password", Fl, false, MassErase(), Ok, false);
    Row("SLAU550 4.1.5.3: FR5969 mass erase acknowledged, no core answer", Fr, false, MassErase(), "00", false);
    Row("SLAU550 4.1.5.3: FR2433 has no mass erase", Fr2, false, MassErase(), Unknown);
    // The F543x's password is 16 bytes (SLAU319 §3.7.3, 00.01.01.01).
    Row("SLAU319 3.7.3: F543x 32-byte password unknown", X, false, Password(Bytes(32, 0xFF)), Unknown);
    Row("SLAU319 3.7.3: F543x speed 06 unknown", X, false, Baud(0x06), "56");
    Row("SLAU319 3.7.3: F543x speed 03 unknown", X, false, Baud(0x03), "56");
    Row("SLAU319 3.7.3: F543x speed 05 57600", X, false, Baud(0x05), "00");
    // Segment A locked: its erase is done and erases nothing (SLAU319 §3.5.2).
    Row("SLAU319 3.5.2: erase of locked segment A answers 00, erases nothing", Fl, true, EraseSegment(0x19C0), Ok);
    Row("SLAU319 3.5.2: the same on the F543x", X, true, EraseSegment(0x1980), Ok);

    // Locked: every protected command, the fast write with its ack alone.
    Row("locked: RX block", Fl, false, Write(0x2400, B("11 22")), Locked);
    Row("locked: erase segment", Fl, false, EraseSegment(0x4400), Locked);
    Row("locked: info A toggle", Fl, false, ToggleInfoA(), Locked);
    Row("locked: CRC check", Fl, false, CrcCheck(0x4400, 2), Locked);
    Row("locked: load PC", Fl, false, LoadPC(0x4400), Locked);
    Row("locked: TX block", Fl, false, Read(0x4400, 2), Locked);
    Row("locked: fast write, ack alone", Fl, false, FastWrite(0x2400, B("11 22")), "00");
    Row("locked FRAM: TX block", Fr, false, Read(0x4400, 2), Locked);
    Row("locked F543x: TX block", X, false, Read(0x4400, 2), Locked);

    // Commands the FRAM loaders do not know, locked or not.
    Row("FRAM: erase segment unknown", Fr, true, EraseSegment(0x4400), Unknown);
    Row("FRAM: info A toggle unknown", Fr, false, ToggleInfoA(), Unknown);
    Row("FRAM: fast write unknown", Fr, true, FastWrite(0x4400, B("11 22")), Unknown);
    Row("FR2433: erase segment unknown", Fr2, true, EraseSegment(0xC400), Unknown);
    Row("unknown command 20", Fl, true, Packet({0x20}), Unknown);
    Row("password of 30 bytes", Fl, false, Password(Bytes(30, 0xFF)), Unknown);
    Row("RX block without data", Fl, true, Command(0x10, 0x2400), Unknown);

    // Packet errors: acknowledge alone, not carried out.
    Row("header not 80: 51 once, up to the next 80", Fl, false, B("12 34 56"), "51");
    Row("stray byte then a packet", Fl, true, B("12 34 80 01 00 19 E8 62"), "51 " + VersionFlash);
    Row("bad CRC", Fl, false, B("80 01 00 19 E8 63"), "52");
    Row("size zero, then a packet", Fl, true, B("80 00 00 FF FF 80 01 00 19 E8 62"), "53 " + VersionFlash);
    Row("size 261", Fl, true, Write(0x2400, Bytes(257, 0x5A)), "54");
    Row("size 260 fits", Fl, true, Write(0x2400, Bytes(256, 0x5A)), Ok, false);
    Row("baud code 07 unknown", Fl, false, Baud(0x07), "56");
    Row("baud with two code bytes", Fl, false, Packet({0x52, 0x06, 0x00}), "56");

    // Refusals of the address and length rules.
    Row("TX block of 257 bytes", Fl, true, Read(0x4400, 257), TooLong);
    Row("TX block of 256 bytes fits", Fl, true, Read(0x1800, 256), "*");
    Row("TX block past the flash end", Fl, true, Read(0x243FF, 2), FlashFail);
    Row("TX block in the loader's own area", Fl, true, Read(0x1000, 2), FlashFail);
    Row("TX block, AH 10h: beyond 20 bits", Fl, true, Read(0x104400, 2), FlashFail);
    Row("FRAM: TX block past 13FFFh", Fr, true, Read(0x13FFF, 2), FlashFail);
    Row("FR2433: TX block below main FRAM at C400h", Fr2, true, Read(0xC3FF, 2), FlashFail);
    Row("FR2433: TX block past FFFFh", Fr2, true, Read(0xFFFF, 2), FlashFail);
    Row("FR2433: TX block past RAM at 2FFFh", Fr2, true, Read(0x2FFF, 2), FlashFail);
    Row("RX block into peripherals", Fl, true, Write(0x0200, B("11 22")), FlashFail);
    Row("CRC over the flash end", Fl, true, CrcCheck(0x24300, 0x101), FlashFail);
    Row("erase segment in RAM", Fl, true, EraseSegment(0x2400), FlashFail);
    Row("flash write at an odd address", Fl, true, Write(0x4401, B("11 22")), ByteWrite);
    Row("flash write of an odd count", Fl, true, Write(0x4400, B("11 22 33")), ByteWrite);
    Row("info write of an odd count", Fl, true, Write(0x1800, B("11")), ByteWrite);
    Row("RAM write, odd is fine", Fl, true, Write(0x2401, B("11 22 33")), Ok, false);
    Row("FRAM write, odd is fine", Fr, true, Write(0x4401, B("11 22 33")), Ok, false);
    Row("SLAU319 3.5.2: info A write while locked", Fl, true, Write(0x19FE, B("11 22")), FlashFail);
    Row("SLAU319 3.5.2: info write reaching into A", Fl, true, Write(0x197E, B("11 22 33 44")), FlashFail);
}

void TestBsl5Sim::protocol()
{
    QFETCH(Part, part);
    QFETCH(bool, unlocked);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, answer);
    QFETCH(bool, kept);
    Bsl5Target T(part);
    T.SetStartInLoader(true);
    if (unlocked)
        Unlock(T);
    const Bytes Before = T.Memory(0, T.MainEnd());
    QByteArray Want = answer;
    if (Want == "*")  // a read of information memory, which the erase kept
        Want = DataAnswer(T.Memory(0x1800, 256));
    const QByteArray Got = Ex(T, B(sent));
    QCOMPARE(Got, Want);
    QCOMPARE(T.Memory(0, T.MainEnd()) == Before, kept);
    QCOMPARE(T.Unlocked(), unlocked);
}

// A wrong password erases (SLAU319 §3.6.2.2, SLAU550 §4.1.5.2): the main
// memory on the flash parts (the F543x takes segment A along) and the
// FR5969, which answer 3B 05 and stay locked; the FR2433 erases main and
// information FRAM, answers nothing and resets (SLAU550 §4.1.5.3, RX
// Password): it answers nothing until entered again. The erased chip's
// password then opens each.
void TestBsl5Sim::wrongPassword_data()
{
    QTest::addColumn<Part>("part");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("infoErased");   // bytes of information memory erased, from its end
    QTest::addColumn<bool>("resets");
    QTest::newRow("SLAU319 3.6.2.2: F5xx A part, main flash only") << Part::Flash << WrongPassword << 0 << false;
    QTest::newRow("F543x: main flash and segment A") << Part::F543x << WrongPassword << 128 << false;
    QTest::newRow("SLAU550 4.1.5.2: FR5969, main FRAM only") << Part::Fram << WrongPassword << 0 << false;
    QTest::newRow("SLAU550 4.1.5.3: FR2433, all, silent, resets") << Part::Fram2 << QByteArray() << 0x200 << true;
}

void TestBsl5Sim::wrongPassword()
{
    QFETCH(Part, part);
    QFETCH(QByteArray, answer);
    QFETCH(int, infoErased);
    QFETCH(bool, resets);
    Bsl5Target T(part);
    T.SetStartInLoader(true);
    const Bytes Info = T.Memory(0x1800, 0x200);
    const Bytes Vectors = RightPassword(T);
    QVERIFY(Vectors != ErasedPassword(T));

    // The old program's own vectors are the right password: nothing erased.
    QCOMPARE(Ex(T, Password(Vectors)), Ok);
    QVERIFY(T.Unlocked());
    T.SetStartInLoader(false);
    T.SetStartInLoader(true);
    QVERIFY(!T.Unlocked());

    QCOMPARE(Ex(T, Password(ErasedPassword(T))), answer);
    QVERIFY(!T.Unlocked());
    QCOMPARE(T.MassErases(), 1);
    const uint32_t Main = T.MainBegin(), End = T.MainEnd();
    QCOMPARE(T.Memory(Main, End - Main), Bytes(End - Main, 0xFF));
    const size_t Kept = size_t(0x200 - infoErased);
    QCOMPARE(T.Memory(0x1800, Kept), Bytes(Info.begin(), Info.begin() + Kept));
    QCOMPARE(T.Memory(uint32_t(0x1800 + Kept), size_t(infoErased)), Bytes(size_t(infoErased), 0xFF));
    QCOMPARE(T.InLoader(), !resets);
    if (resets) {
        QCOMPARE(Ex(T, Version()), QByteArray());   // out of the loader
        T.SetStartInLoader(true);
    }
    QCOMPARE(Ex(T, Read(0xFFFE, 2)), Locked);
    QCOMPARE(Ex(T, Password(ErasedPassword(T))), Ok);
    QVERIFY(T.Unlocked());
    QCOMPARE(T.MassErases(), 1);
}

// The mass erase (15h) of each part: what it answers and erases, and the
// FR5969's reset out of the loader (SLAU319 §3.6.2.5, SLAU550 §4.1.5.3).
// Segment A stays locked throughout: the mass erase needs no 13h.
void TestBsl5Sim::massErase_data()
{
    QTest::addColumn<Part>("part");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("erased");      // main memory
    QTest::addColumn<int>("infoErased");   // bytes of information memory erased, from its end
    QTest::addColumn<bool>("resets");
    QTest::newRow("SLAU319 3.6.2.5: F5xx A part, main flash, 3B 00") << Part::Flash << Ok << true << 0 << false;
    QTest::newRow("F543x: main flash and segment A, 3B 00") << Part::F543x << Ok << true << 128 << false;
    QTest::newRow("SLAU550 4.1.5.3: FR5969, main FRAM, 00 alone, resets")
        << Part::Fram << QByteArray("00") << true << 0 << true;
    QTest::newRow("SLAU550 4.1.5.3: FR2433, no such command") << Part::Fram2 << Unknown << false << 0 << false;
}

void TestBsl5Sim::massErase()
{
    QFETCH(Part, part);
    QFETCH(QByteArray, answer);
    QFETCH(bool, erased);
    QFETCH(int, infoErased);
    QFETCH(bool, resets);
    Bsl5Target T(part);
    T.SetStartInLoader(true);
    const Bytes Before = T.Memory(0, T.MainEnd());
    QCOMPARE(Ex(T, Baud(0x05)), QByteArray("00"));   // 57600: a reset brings back 9600
    T.SetHostBaud(57600);
    QCOMPARE(Ex(T, MassErase()), answer);
    QVERIFY(T.InfoALocked() || !T.FlashPart());
    const uint32_t Main = T.MainBegin(), End = T.MainEnd();
    QCOMPARE(T.Memory(Main, End - Main) == Bytes(End - Main, 0xFF), erased);
    QCOMPARE(T.MassErases(), erased ? 1 : 0);
    const size_t Kept = size_t(0x200 - infoErased);
    QCOMPARE(T.Memory(0x1800, Kept), Bytes(Before.begin() + 0x1800, Before.begin() + 0x1800 + long(Kept)));
    QCOMPARE(T.Memory(uint32_t(0x1800 + Kept), size_t(infoErased)), Bytes(size_t(infoErased), 0xFF));
    QCOMPARE(T.InLoader(), !resets);
    QCOMPARE(T.LineBaud(), resets ? 9600u : 57600u);
    if (resets) {
        QCOMPARE(Ex(T, Version()), QByteArray());   // out of the loader, at any speed
        T.SetHostBaud(9600);
        QCOMPARE(Ex(T, Version()), QByteArray());
        // Entered again by the control lines: locked, at 9600.
        QStringList Answers;
        Lines(T, "D1 R1 R0 R1 R0 R1 D0 R0 V", Answers);
        QCOMPARE(Answers, QStringList{QString(Locked)});
        QCOMPARE(Ex(T, Password()), Ok);
    }
}

// The entry (SLAU319 §1.3.1.1, Figure 1): the loader starts when reset is
// released with TEST high after at least two TEST rising edges while reset
// was held, and listens once TEST has gone low; other releases run the
// chip's program. V: a version packet, answered Locked by a listening loader.
void TestBsl5Sim::entry_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<bool>("inLoader");
    QTest::addColumn<bool>("running");
    const QString L = Locked;
    QTest::newRow("SLAU319 1.3.1.1: two pulses, released with TEST high, then TEST low")
        << "D1 R1 R0 R1 D0 V R0 V" << QStringList{"", L} << true << false;
    QTest::newRow("the engine's sequence: TEST high first, three rises")
        << "R1 D1 R0 R1 R0 R1 R0 R1 D0 R0 V" << QStringList{L} << true << false;
    QTest::newRow("TEST high again after it went low: still listening")
        << "D1 R1 R0 R1 D0 R0 R1 V" << QStringList{L} << true << false;
    QTest::newRow("SLAU319 Figure 1: reset alone, TEST low: the program runs")
        << "D1 D0 V" << QStringList{""} << false << true;
    QTest::newRow("pulses, but released with TEST low: the program runs")
        << "D1 R1 R0 R1 R0 D0 V R1 R0 V" << QStringList{"", ""} << false << true;
    QTest::newRow("one rise only, released with TEST high: the program runs")
        << "D1 R1 D0 R0 V" << QStringList{""} << false << true;
    QTest::newRow("rises before reset do not count") << "R1 R0 R1 D1 D0 R0 V" << QStringList{""} << false << true;
    QTest::newRow("held in reset: nothing") << "D1 R1 R0 R1 V" << QStringList{""} << false << false;
}

void TestBsl5Sim::entry()
{
    QFETCH(QString, script);
    QFETCH(QStringList, answers);
    QFETCH(bool, inLoader);
    QFETCH(bool, running);
    Bsl5Target T;
    QStringList Got;
    Lines(T, script, Got);
    QCOMPARE(Got, answers);
    QCOMPARE(T.InLoader(), inLoader);
    QCOMPARE(T.Running(), running);
}

// The line's parity as the in-process port's mode gives it: 8E1 (SLAU319
// §1.4), none on the F543x; a host at the other parity is garbage to the
// loader, as at another speed.
void TestBsl5Sim::parity_data()
{
    QTest::addColumn<Part>("part");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("heard");
    const int E = SIO_BIT_8 | SIO_STOP_1 | SIO_P_EVEN, N = SIO_BIT_8 | SIO_STOP_1 | SIO_P_NONE;
    QTest::newRow("F5xx A part at 8E1") << Part::Flash << E << true;
    QTest::newRow("F5xx A part at 8N1: garbage") << Part::Flash << N << false;
    QTest::newRow("FR5969 at 8N1: garbage") << Part::Fram << N << false;
    QTest::newRow("F543x at 8N1") << Part::F543x << N << true;
    QTest::newRow("F543x at 8E1: garbage") << Part::F543x << E << false;
}

void TestBsl5Sim::parity()
{
    QFETCH(Part, part);
    QFETCH(int, mode);
    QFETCH(bool, heard);
    Bsl5Target T(part);
    T.SetStartInLoader(true);
    ScriptedPort P(&T);
    QCOMPARE(P.sio_ioctl(1, SIO_B9600, mode), 0);
    const Bytes V = Packet({0x1A});   // answered by every part, locked or not
    P.sio_write(1, reinterpret_cast<const char *>(V.data()), int(V.size()));
    char Buf[64];
    const int N = P.sio_read(1, Buf, sizeof Buf);
    QCOMPARE(N > 0, heard);
    QCOMPARE(T.PacketsReceived(), heard ? 1 : 0);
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

    // Fast write: the acknowledge alone, right or wrong; a read shows it
    // (each write to flash followed by a packet the busy loader loses).
    QCOMPARE(Ex(T, FastWrite(0x10000, B("12 34 56 78"))), QByteArray("00"));
    QCOMPARE(Ex(T, Version()), QByteArray());
    QCOMPARE(Ex(T, FastWrite(0x10000, B("FF 34 56 78"))), QByteArray("00"));
    QCOMPARE(Ex(T, Version()), QByteArray());
    QCOMPARE(Ex(T, FastWrite(0x10005, B("AA BB"))), QByteArray("00"));   // odd: not written
    QCOMPARE(Ex(T, FastWrite(0x19FE, B("AA BB"))), QByteArray("00"));    // info A locked
    QCOMPARE(Ex(T, Read(0x10000, 8)), DataAnswer(B("12 34 56 78 FF FF FF FF")));
    QCOMPARE(Ex(T, Read(0x19FE, 2)), DataAnswer(T.Memory(0x19FE, 2)));
    QVERIFY(T.Memory(0x19FE, 2) != B("AA BB"));
    QCOMPARE(T.PacketsLost(), 2);

    // RAM takes the bytes as they come.
    QCOMPARE(Ex(T, Write(0x43FE, B("00 00"))), Ok);
    QCOMPARE(Ex(T, Write(0x43FE, B("5A A5"))), Ok);
    QCOMPARE(Hex(T.Memory(0x43FE, 2)), QByteArray("5A A5"));
    // A write across RAM into flash obeys the flash rule for its flash bytes.
    T.SetMemory(0x4400, B("00 00"));
    QCOMPARE(Ex(T, Write(0x43FE, B("11 22 33 44"))), WriteCheck);
    QCOMPARE(Hex(T.Memory(0x43FE, 4)), QByteArray("11 22 00 00"));
}

// The UART interface reads nothing while a command runs (SLAU550 §4.1.3:
// the acknowledge comes before the command is carried out); the fast write
// has no answer to wait for (SLAU319 §3.6.2.4, "primarily to speed up USB
// programming"): the packet right after a fast write that wrote flash is
// lost, not carried out and not answered; the one after that is heard.
void TestBsl5Sim::fastWriteLosesTheNextPacket_data()
{
    QTest::addColumn<Part>("part");
    QTest::addColumn<uint32_t>("address");
    QTest::addColumn<bool>("lost");
    QTest::newRow("SLAU319 3.6.2.4: F5xx A part, main flash") << Part::Flash << 0x4400u << true;
    QTest::newRow("F543x, information segment B") << Part::F543x << 0x1900u << true;
    QTest::newRow("RAM: written at once, nothing lost") << Part::Flash << 0x2400u << false;
}

void TestBsl5Sim::fastWriteLosesTheNextPacket()
{
    QFETCH(Part, part);
    QFETCH(uint32_t, address);
    QFETCH(bool, lost);
    Bsl5Target T(part);
    Unlock(T);
    const int Packets = T.PacketsReceived();
    QCOMPARE(Ex(T, FastWrite(address, B("12 34"))), QByteArray("00"));
    QCOMPARE(Hex(T.Memory(address, 2)), QByteArray("12 34"));
    // The next packet, an answered write: lost, or carried out.
    QCOMPARE(Ex(T, Write(address + 2, B("56 78"))), lost ? QByteArray() : Ok);
    QCOMPARE(Hex(T.Memory(address + 2, 2)) == "56 78", !lost);
    QCOMPARE(Ex(T, Read(address, 4)), DataAnswer(T.Memory(address, 4)));
    QCOMPARE(T.PacketsLost(), lost ? 1 : 0);
    QCOMPARE(T.PacketsReceived(), Packets + (lost ? 2 : 3));
}

// Segment erase by address (main 512, information 128), the lock of segment
// A (SLAU319 §3.5.2: locked after every start, 13h toggles it, an erase of
// locked A is answered 3B 00 and erases nothing), on both flash parts.
void TestBsl5Sim::flashSegmentsAndInfoA_data()
{
    QTest::addColumn<Part>("part");
    QTest::newRow("F5xx A part") << Part::Flash;
    QTest::newRow("F543x") << Part::F543x;
}

void TestBsl5Sim::flashSegmentsAndInfoA()
{
    QFETCH(Part, part);
    Bsl5Target T(part);
    T.SetStartInLoader(true);
    QVERIFY(T.InfoALocked());
    QCOMPARE(Ex(T, Password(RightPassword(T))), Ok);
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

    // Locked A: the erase is done as far as the loader tells, A keeps its bytes.
    QCOMPARE(Ex(T, EraseSegment(0x1980)), Ok);
    QCOMPARE(T.Memory(0x1980, 128), Bytes(Old.begin() + 0x1980, Old.begin() + 0x1A00));
    QCOMPARE(T.SegmentErases(), 3);
    QCOMPARE(Ex(T, ToggleInfoA()), Ok);
    QVERIFY(!T.InfoALocked());
    QCOMPARE(Ex(T, EraseSegment(0x1980)), Ok);
    QCOMPARE(T.Memory(0x1980, 128), Bytes(128, 0xFF));
    QCOMPARE(T.SegmentErases(), 4);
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
}

// FRAM: bytes are replaced at any address and count, up to the last byte
// of main FRAM; information FRAM has no lock.
void TestBsl5Sim::framWrites_data()
{
    QTest::addColumn<Part>("part");
    QTest::addColumn<uint32_t>("main");
    QTest::addColumn<uint32_t>("last");
    QTest::addColumn<uint32_t>("ram");
    QTest::newRow("FR5969: main 4400h..13FFFh, RAM 1C00h") << Part::Fram << 0x4400u << 0x13FFFu << 0x1C00u;
    QTest::newRow("FR2433: main C400h..FFFFh, RAM 2000h") << Part::Fram2 << 0xC400u << 0xFFFFu << 0x2000u;
}

void TestBsl5Sim::framWrites()
{
    QFETCH(Part, part);
    QFETCH(uint32_t, main);
    QFETCH(uint32_t, last);
    QFETCH(uint32_t, ram);
    Bsl5Target T(part);
    Unlock(T);
    QCOMPARE(T.Memory(main, last + 1 - main), Bytes(last + 1 - main, 0xFF));
    QCOMPARE(Ex(T, Write(main + 1, B("00 00 00"))), Ok);
    QCOMPARE(Ex(T, Write(main + 1, B("12 FF"))), Ok);
    QCOMPARE(Hex(T.Memory(main, 5)), QByteArray("FF 12 FF 00 FF"));
    QCOMPARE(Ex(T, Write(last, B("5A"))), Ok);   // the last byte
    QCOMPARE(Hex(T.Memory(last, 1)), QByteArray("5A"));
    QCOMPARE(Ex(T, Write(0x1801, B("77"))), Ok);    // information FRAM, no lock
    QCOMPARE(Hex(T.Memory(0x1801, 1)), QByteArray("77"));
    QCOMPARE(Ex(T, Write(ram, B("99"))), Ok);    // RAM
    QCOMPARE(Hex(T.Memory(ram, 1)), QByteArray("99"));
    QCOMPARE(Ex(T, Write(last, B("5A 5A"))), FlashFail);
    QCOMPARE(Ex(T, Write(main - 1, B("5A"))), FlashFail);
    QCOMPARE(T.SegmentErases(), 0);
}

// The CRC check and a read of memory above FFFFh.
void TestBsl5Sim::crcCheckAndReadAbove64K_data()
{
    QTest::addColumn<Part>("part");
    QTest::newRow("flash") << Part::Flash;
    QTest::newRow("F543x") << Part::F543x;
    QTest::newRow("FRAM") << Part::Fram;
}

void TestBsl5Sim::crcCheckAndReadAbove64K()
{
    QFETCH(Part, part);
    Bsl5Target T(part);
    T.SetStartInLoader(true);
    T.SetMemory(0x10001, B("31 32 33 34 35 36 37 38 39"));  // "123456789"
    QCOMPARE(Ex(T, CrcCheck(0x10001, 9)), Locked);
    QCOMPARE(Ex(T, Password(RightPassword(T))), Ok);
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
        for (int Step : {1, 0, 1})
            P.sio_RTS(1, Step);
        P.sio_DTR(1, 0);
        P.sio_RTS(1, 0);
    };
    const int Mode = SIO_BIT_8 | SIO_STOP_1 | SIO_P_EVEN;
    QCOMPARE(P.sio_ioctl(1, SIO_B9600, Mode), 0);
    QCOMPARE(Send(Version()), QByteArray());  // not started yet
    Enter();
    QVERIFY(T.InLoader());
    QCOMPARE(Send(Baud(uint8_t(code))), ack);
    QCOMPARE(T.LineBaud(), baud);
    if (baud != 9600) {
        QCOMPARE(Send(Version()), QByteArray());  // the host still at 9600
        QCOMPARE(T.HostBaud(), 9600u);
    }
    QCOMPARE(P.sio_ioctl(1, sio, Mode), 0);
    QCOMPARE(T.HostBaud(), baud);
    QCOMPARE(Send(Version()), Locked);
    Enter();  // a new start: 9600 again
    QCOMPARE(T.LineBaud(), 9600u);
    P.sio_ioctl(1, SIO_B9600, Mode);
    QCOMPARE(Send(Version()), Locked);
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
    QCOMPARE(Ex(T, Version()), Locked);
    QCOMPARE(Ex(T, Baud(0x06)), QByteArray("00"));  // spent
    T.SetHostBaud(115200);
    QCOMPARE(Ex(T, Version()), Locked);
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
    T.SetRTS(false);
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
// the vectors. The version is told only after the password (SLAU550
// §4.1.5.7): where the password failed, it is answered 3B 04.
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
    Row("drop: erase lost", FaultKind::DropFrame, 0, -1, {"", W, L, L}, true, false, 1);
    Row("drop: a read lost", FaultKind::DropFrame, 3, -1, {K, K, V, ""}, true, true, 1);
    Row("refuse: erase answered 52", FaultKind::Refuse, 0, -1, {"52", W, L, L}, true, false, 1);
    Row("refuse: version answered 52", FaultKind::Refuse, 2, -1, {K, K, "52", R}, true, true, 1);
    Row("ack undone: erase", FaultKind::AckUndone, 0, -1, {K, W, L, L}, true, false, 1);
    Row("ack undone: password", FaultKind::AckUndone, 1, -1, {K, K, L, L}, true, false, 1);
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
    QTest::addColumn<bool>("fram");   // the FR5969 part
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
    T.SetStartInLoader(true);   // the FR5969 resets after its mass erase
    Ex(T, B(sent));
    if (busyUs)
        QVERIFY(T.LastBusyUs() != busyUs);
}

// A programming run over a real pseudo-terminal, paced as the line would be:
// erase and password at 9600, the version, up to 115200, a block above 64K
// by the answered write, its CRC and a read back.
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

    // The mass erase's answer cannot come before the chip's erase time.
    const auto Start = Clock::now();
    QCOMPARE(Exchange(MassErase(), Ok), Ok);
    QVERIFY(Clock::now() - Start >= std::chrono::milliseconds(32));
    QCOMPARE(Exchange(Password(), Ok), Ok);
    QCOMPARE(Exchange(Version(), VersionFlash), VersionFlash);
    QCOMPARE(Exchange(Baud(0x06), "00"), QByteArray("00"));
    QVERIFY(H.SetBaud(B115200));

    const Bytes Data = testkit::Pattern(256, 0x21);
    QCOMPARE(Exchange(Write(0x10000, Data), Ok), Ok);
    const uint16_t Crc = Crc16Ccitt(Data.data(), Data.size());
    const QByteArray CrcAnswer = DataAnswer({uint8_t(Crc), uint8_t(Crc >> 8)});
    QCOMPARE(Exchange(CrcCheck(0x10000, 256), CrcAnswer), CrcAnswer);
    QCOMPARE(Exchange(Read(0x10000, 256), DataAnswer(Data)), DataAnswer(Data));
    QVERIFY(H.Receive(1, 100).empty());  // nothing more
    QCOMPARE(T.Memory(0x10000, 256), Data);
    QCOMPARE(T.LineBaud(), 115200u);
    Pty.Stop();
}

// A pseudo-terminal has no control lines: with ReenterMs the adapter starts
// an FR5969 that reset itself after its mass erase (SLAU550 §4.1.5.3) in
// its loader again, as the host's entry would; a packet sent before that is
// lost. Without it the chip stays out of its loader.
void TestBsl5Sim::ptyStandsInForTheEntry()
{
    for (const unsigned ReenterMs : {150u, 0u}) {
        Bsl5Target T(Part::Fram);
        T.SetStartInLoader(true);
        PtyTarget::Options Opt;
        Opt.ReenterMs = ReenterMs;
        PtyTarget Pty(&T, Opt);
        HostEnd H(Pty.SlavePath());
        QVERIFY(H.Fd >= 0 && H.SetBaud(B9600));
        QVERIFY(H.Send(MassErase()));
        QCOMPARE(Hex(H.Receive(1)), QByteArray("00"));
        QVERIFY(H.Send(Version()));
        QVERIFY(H.Receive(1, 100).empty());   // out of the loader
        QTest::qWait(300);
        QCOMPARE(T.InLoader(), ReenterMs != 0);
        QVERIFY(H.Send(Version()));
        QCOMPARE(Hex(H.Receive(ReenterMs ? 8 : 1, ReenterMs ? 10000 : 200)), ReenterMs ? Locked : QByteArray());
        Pty.Stop();
    }
}

QTEST_GUILESS_MAIN(TestBsl5Sim)
#include "tst_bsl5sim.moc"
