// The loader engine against the newer family's simulated loader (the F5xx A
// part, the F543x, the FR5969 and the FR2433 parts): packets, whole runs,
// each part's erase, 20-bit addresses, the CRC check and the read-back, the
// consent before a password, line faults on every packet, and telling the
// families apart. Rows of a rule of the chip maker's loader guides (SLAU319,
// SLAU550) name their source.
#include <QtTest>

#include "bsl5sim.h"
#include "bslengine.h"
#include "recordinghost.h"
#include "testkit.h"

using namespace testkit;
using bslsim::Bsl5Target;
using bslsim::FaultKind;

Q_DECLARE_METATYPE(TBslFailure)
Q_DECLARE_METATYPE(TBslStep)
Q_DECLARE_METATYPE(TBslVerify)
Q_DECLARE_METATYPE(TBslChip)
Q_DECLARE_METATYPE(Bsl5Target::Part)

namespace {

struct ConsentHost : RecordingHost {
    bool Answer = false;
    int Asked = 0;
    bool Confirm(const std::string &, const std::string &) override
    {
        ++Asked;
        return Answer;
    }
};

// One engine on an in-process port to a simulated loader of the newer family.
struct Bench {
    Bsl5Target Chip;
    bslsim::ScriptedPort Port{&Chip};
    ConsentHost Host;
    TBslEngine Engine{Port, Host, 1};

    explicit Bench(Bsl5Target::Part Part = Bsl5Target::Part::Flash, unsigned Baud = 9600,
                   TBslChip Kind = TBslChip::Auto)
        : Chip(Part)
    {
        Chip.SetTimings({0, 0, 0});
        Engine.SetSleep([](unsigned) {});
        Engine.SetFamily(TBslFamily::F5xx);
        Engine.SetChip(Kind);
        Engine.SetBaud(Baud);
        Engine.OpenPort();
    }
    // How many times the loader was entered: reset released after TEST pulses.
    int Entries() const
    {
        int N = 0, Rises = 0;
        bool Dtr = false, Rts = false;
        for (const std::string &C : Port.Calls) {
            if (C == "DTR 1" && !Dtr) {
                Dtr = true;
                Rises = 0;
            } else if (C == "DTR 0" && Dtr) {
                Dtr = false;
                N += Rises >= 2 && Rts;
            } else if (C == "RTS 1" && !Rts) {
                Rts = true;
                Rises += Dtr;
            } else if (C == "RTS 0") {
                Rts = false;
            }
        }
        return N;
    }
    int Commands(uint8_t Cmd) const
    {
        const std::vector<uint8_t> Log = Chip.CommandLog();
        return int(std::count(Log.begin(), Log.end(), Cmd));
    }
    // The packets written to the port, as hex.
    QStringList Writes() const
    {
        QStringList W;
        for (const std::string &C : Port.Calls)
            if (C.rfind("write ", 0) == 0)
                W << QString::fromStdString(C.substr(6));
        return W;
    }
    // The last lines of the log, for a failure's message.
    QByteArray Tail() const { return Host.Lines.mid(std::max<qsizetype>(0, Host.Lines.size() - 6)).join('\n').toUtf8(); }
    bool Holds(const TMolvarProject &P) const
    {
        for (const auto &B : P.Blocks) {
            const std::vector<uint8_t> M = Chip.Memory(uint32_t(B->Address), size_t(B->Size));
            for (int32_t i = 0; i < B->Size; ++i)
                if (M[size_t(i)] != B->GetByte(i))
                    return false;
        }
        return true;
    }
};

// Main flash across the 64 KB line, an odd start and end, the vectors, and
// (flash part) information segments B and A.
TMolvarProject FlashImage()
{
    return MakeProject({{0x4401, Pattern(700, 3)},
                        {0xFF80, Pattern(64, 9)},
                        {0xFFF0, Pattern(0x40, 11)},   // crosses FFFF into 10000..1002F
                        {0x1900, Pattern(16, 5)},
                        {0x1981, Pattern(9, 7)}});
}

TMolvarProject FramImage()
{
    return MakeProject({{0x4401, Pattern(301, 3)}, {0xFFF0, Pattern(0x40, 11)}, {0x1801, Pattern(3, 1)}});
}

// The FR2433's main FRAM is C400h..FFFFh.
TMolvarProject Fram2Image()
{
    return MakeProject({{0xC401, Pattern(301, 3)}, {0xFFC0, Pattern(0x40, 11)}, {0x1801, Pattern(3, 1)}});
}

TMolvarProject ImageOf(Bsl5Target::Part Part)
{
    switch (Part) {
    case Bsl5Target::Part::Fram: return FramImage();
    case Bsl5Target::Part::Fram2: return Fram2Image();
    default: return FlashImage();
    }
}

}  // namespace

class TstEngine5 : public QObject
{
    Q_OBJECT

private slots:
    void packets_data();
    void packets();
    void crc();
    void program_data();
    void program();
    void eraseOfEachPart_data();
    void eraseOfEachPart();
    void f543x();
    void infoMemoryKept();
    void framNeighboursKept();
    void answeredWritesOnly();
    void singleSteps();
    void consent_data();
    void consent();
    void wrongPasswordSaysErased();
    void versionAfterPassword_data();
    void versionAfterPassword();
    void readAbove64k();
    void crcMismatchNamesTheByte();
    void lineFaults_data();
    void lineFaults();
    void ackWithoutDoing();
    void reportedFaults_data();
    void reportedFaults();
    void autoFamily_data();
    void autoFamily();
    void romRefusesHighBlocks();
};

void TstEngine5::packets_data()
{
    QTest::addColumn<int>("op");   // 0 erase, 1 version without a password
    QTest::addColumn<Bsl5Target::Part>("part");
    QTest::addColumn<TBslChip>("chip");
    QTest::addColumn<QStringList>("packets");
    // The packets of an operation, byte for byte.
    const QString Erase = "80 01 00 15 64 A3", Version = "80 01 00 19 E8 62";
    const QString Erased = "80 21 00 11" + QString(" FF").repeated(32) + " 9E E6";
    QTest::newRow("mass erase") << 0 << Bsl5Target::Part::Flash << TBslChip::F5xx << QStringList{Erase};
    // SLAU550 §4.1.5.7, SLAU319 §3.6.1: the version only after the password,
    // so the version alone is the erase, the erased chip's password, then it.
    QTest::newRow("SLAU550 4.1.5.7: version after the erased password")
        << 1 << Bsl5Target::Part::Flash << TBslChip::F5xx << QStringList{Erase, Erased, Version};
    // The F543x tells it to anyone (SLAU319's example sequence).
    QTest::newRow("F543x: version alone") << 1 << Bsl5Target::Part::F543x << TBslChip::F543x
                                          << QStringList{Version};
}

void TstEngine5::packets()
{
    QFETCH(int, op);
    QFETCH(Bsl5Target::Part, part);
    QFETCH(TBslChip, chip);
    QFETCH(QStringList, packets);
    Bench B(part, 9600, chip);
    if (op == 0)
        QVERIFY(B.Engine.EraseDevice());
    else
        QVERIFY2(B.Engine.ReadDeviceVersion(nullptr), B.Tail().constData());
    QCOMPARE(B.Writes(), packets);
}

void TstEngine5::crc()
{
    const QByteArray Check("123456789");
    QCOMPARE(f5::Crc16(reinterpret_cast<const uint8_t *>(Check.data()), size_t(Check.size())), uint16_t(0x29B1));
}

void TstEngine5::program_data()
{
    using P = Bsl5Target::Part;
    QTest::addColumn<P>("part");
    QTest::addColumn<TBslChip>("chip");
    QTest::addColumn<unsigned>("baud");
    QTest::addColumn<TBslVerify>("verify");
    QTest::newRow("flash 9600 crc") << P::Flash << TBslChip::Auto << 9600u << TBslVerify::Crc;
    QTest::newRow("flash 115200 crc") << P::Flash << TBslChip::Auto << 115200u << TBslVerify::Crc;
    QTest::newRow("flash 57600 read-back") << P::Flash << TBslChip::Auto << 57600u << TBslVerify::ReadBack;
    QTest::newRow("flash set F5xx 38400 crc") << P::Flash << TBslChip::F5xx << 38400u << TBslVerify::Crc;
    QTest::newRow("F543x 57600 crc") << P::F543x << TBslChip::F543x << 57600u << TBslVerify::Crc;
    QTest::newRow("F543x 9600 read-back") << P::F543x << TBslChip::F543x << 9600u << TBslVerify::ReadBack;
    QTest::newRow("fram 115200 crc") << P::Fram << TBslChip::Auto << 115200u << TBslVerify::Crc;
    QTest::newRow("fram 38400 read-back") << P::Fram << TBslChip::Auto << 38400u << TBslVerify::ReadBack;
    QTest::newRow("fram set FR5xx 19200 crc") << P::Fram << TBslChip::Fr5xx << 19200u << TBslVerify::Crc;
    QTest::newRow("FR2433 115200 crc") << P::Fram2 << TBslChip::Auto << 115200u << TBslVerify::Crc;
    QTest::newRow("FR2433 set FR2xx 9600 read-back") << P::Fram2 << TBslChip::Fr2xx << 9600u << TBslVerify::ReadBack;
}

void TstEngine5::program()
{
    QFETCH(Bsl5Target::Part, part);
    QFETCH(TBslChip, chip);
    QFETCH(unsigned, baud);
    QFETCH(TBslVerify, verify);
    const auto Part = part;
    Bench B(Part, baud, chip);
    B.Engine.SetVerify(verify);
    const TMolvarProject P = ImageOf(Part);
    QVERIFY2(B.Engine.ProgramDevice(P, TMolvarProject{}), B.Tail().constData());
    QVERIFY(B.Holds(P));
    QCOMPARE(B.Engine.Outcome().Chip, TBslChipState::Verified);
    QCOMPARE(B.Engine.ActiveFamily(), TBslFamily::F5xx);
    QCOMPARE(B.Engine.FlashLoader(), B.Chip.FlashPart());
    QVERIFY(!B.Chip.InLoader());   // started
    QVERIFY(B.Chip.Running());
    // Answered writes only, and no buffer-size command (SLAU319 Table 9
    // note, §3.6.2.4): 1Ah and 1Bh never go out.
    QCOMPARE(B.Commands(0x1A), 0);
    QCOMPARE(B.Commands(0x1B), 0);
    QVERIFY(B.Commands(0x10) > 0);
    QCOMPARE(B.Chip.PacketsLost(), 0);
    // The headings, in order.
    QStringList Headings;
    for (const QString &L : B.Host.Lines)
        if (L.endsWith("...") && !L.startsWith("$"))
            Headings << L;
    QStringList Want{"Очистка памяти...", "Проверка пароля...", "Проверка версии BSL..."};
    if (baud != 9600)
        Want << QString("Смена скорости: %1...").arg(baud);
    Want << "Проверка чистоты..." << "Запись программы..." << "Проверка программы..." << "Запуск программы...";
    QCOMPARE(Headings, Want);
    QVERIFY(!B.Host.Lines.contains("Ошибка!"));
    QVERIFY2(B.Host.Mistyped.isEmpty(), qPrintable(B.Host.Mistyped.join('\n')));
    QCOMPARE(B.Chip.LineBaud(), 9600u);   // started again: back at 9600
    // Every byte counted once written and once checked.
    QCOMPARE(B.Host.LastDone, B.Host.LastTotal);
}

// The erase of each part (EraseDevice), as the loader guides give it, with
// the chip set or learned: the flash parts answer 15h (SLAU319 §3.6.2.5);
// the FR5969 acknowledges it and resets, and is entered again (SLAU550
// §4.1.5.3); the FR2433 has no 15h (3B 07) and is erased by a wrong
// password, which resets it too, and is entered again (SLAU550 §4.1.5.3, RX
// Password). The erased chip's password then opens every part.
void TstEngine5::eraseOfEachPart_data()
{
    using P = Bsl5Target::Part;
    QTest::addColumn<P>("part");
    QTest::addColumn<TBslChip>("chip");
    QTest::addColumn<int>("entries");
    QTest::addColumn<QString>("line");      // logged by the erase ("": none of these)
    QTest::addColumn<int>("infoErased");    // bytes of information memory erased, from its end
    QTest::addColumn<QStringList>("commands");
    const QString Reset = "BSL FR5xx/FR6xx перезапускается после стирания.";
    const QString ByPassword = "Стирание неверным паролем (FR2xx/FR4xx).";
    QTest::newRow("SLAU319 3.6.2.5: F5xx A part") << P::Flash << TBslChip::Auto << 1 << "" << 0 << QStringList{"15"};
    QTest::newRow("F543x: main and segment A") << P::F543x << TBslChip::F543x << 1 << "" << 128 << QStringList{"15"};
    QTest::newRow("SLAU550 4.1.5.3: FR5969 set, entered again")
        << P::Fram << TBslChip::Fr5xx << 2 << Reset << 0 << QStringList{"15"};
    QTest::newRow("SLAU550 4.1.5.3: FR5969 learned, entered again")
        << P::Fram << TBslChip::Auto << 2 << Reset << 0 << QStringList{"15"};
    QTest::newRow("SLAU550 4.1.5.3: FR2433 set, wrong password, entered again")
        << P::Fram2 << TBslChip::Fr2xx << 2 << ByPassword << 0x200 << QStringList{"11"};
    QTest::newRow("SLAU550 4.1.5.3: FR2433 learned from 3B 07, wrong password, entered again")
        << P::Fram2 << TBslChip::Auto << 2 << ByPassword << 0x200 << QStringList{"15", "11"};
}

void TstEngine5::eraseOfEachPart()
{
    QFETCH(Bsl5Target::Part, part);
    QFETCH(TBslChip, chip);
    QFETCH(int, entries);
    QFETCH(QString, line);
    QFETCH(int, infoErased);
    QFETCH(QStringList, commands);
    Bench B(part, 9600, chip);
    const std::vector<uint8_t> Info = B.Chip.Memory(0x1800, 0x200);
    QVERIFY2(B.Engine.EraseDevice(), B.Tail().constData());
    QCOMPARE(B.Engine.Outcome().Chip, TBslChipState::Erased);
    QCOMPARE(B.Entries(), entries);
    QVERIFY(B.Chip.InLoader());
    if (!line.isEmpty())
        QVERIFY2(B.Host.Lines.contains(line), B.Tail().constData());
    QCOMPARE(B.Chip.MassErases(), 1);
    const uint32_t Main = B.Chip.MainBegin(), End = B.Chip.MainEnd();
    QVERIFY(B.Chip.Memory(Main, End - Main) == std::vector<uint8_t>(End - Main, 0xFF));
    const size_t Kept = size_t(0x200 - infoErased);
    QCOMPARE(HexText(B.Chip.Memory(0x1800, Kept)), HexText(std::vector<uint8_t>(Info.begin(), Info.begin() + long(Kept))));
    QVERIFY(B.Chip.Memory(uint32_t(0x1800 + Kept), size_t(infoErased)) == std::vector<uint8_t>(size_t(infoErased), 0xFF));
    QStringList Sent;
    for (uint8_t C : B.Chip.CommandLog())
        Sent << QString::number(C, 16).toUpper();
    QCOMPARE(Sent, commands);
    // The erased chip's password now opens it, unasked.
    QVERIFY2(B.Engine.SendPassword(bsl::ErasedPassword()), B.Tail().constData());
    QCOMPARE(B.Host.Asked, 0);
    QVERIFY(B.Chip.Unlocked());
}

// The F543x without A (SLAU319 §3.7.3, loader 00.01.01.01): the line
// without parity, its 16-byte password (the vectors FFF0h..FFFFh), 57600 by
// code 05, and its mass erase that takes segment A along: an update that
// must keep information memory is refused before anything is erased.
void TstEngine5::f543x()
{
    Bench B(Bsl5Target::Part::F543x, 57600, TBslChip::F543x);
    const TMolvarProject P = FlashImage();
    QVERIFY2(B.Engine.ProgramDevice(P, TMolvarProject{}), B.Tail().constData());
    QVERIFY(B.Holds(P));
    // Every set-up of the line after the port opened is 8N1 (SIO_BIT_8 alone).
    bool Opened = false;
    for (const std::string &C : B.Port.Calls) {
        if (C.rfind("ioctl ", 0) != 0)
            continue;
        if (Opened)
            QVERIFY2(C.substr(C.rfind(' ') + 1) == "3", C.c_str());
        Opened = true;
    }
    const QString Password = "80 11 00 11" + QString(" FF").repeated(16) + " 4E C9";
    QVERIFY2(B.Writes().contains(Password), qPrintable(B.Writes().join('\n')));
    QVERIFY(B.Writes().contains("80 02 00 52 05 77 25"));
    for (const QString &W : B.Writes())
        QVERIFY2(!W.startsWith("80 21 00 11"), qPrintable(W));   // no 32-byte password
    QCOMPARE(B.Chip.LineBaud(), 9600u);

    B.Chip.SetStartInLoader(true);
    B.Engine.SetPasswordConsent(true);
    bsl::TPassword Pw{};
    const std::vector<uint8_t> Vectors = B.Chip.Memory(0xFFE0, 32);
    std::copy_n(Vectors.begin(), 32, Pw.begin());
    QVERIFY(!B.Engine.UpdateDevice(P, Pw, TMolvarProject{}, TBslEraseMode::Main));
    QCOMPARE(B.Chip.MassErases(), 1);
    QCOMPARE(B.Engine.Outcome().Failure, TBslFailure::Refused);
    QVERIFY(B.Holds(P));
}

// The mass erase leaves information memory as it was: a segment the image
// writes is erased (A unlocked first: SLAU319 §3.5.2, an erase of locked A
// is answered 3B 00 and erases nothing), one it does not write keeps its
// bytes.
void TstEngine5::infoMemoryKept()
{
    Bench B;
    B.Chip.SetMemory(0x1800, Pattern(128, 40));   // segment D: not in the image
    B.Chip.SetMemory(0x1980, Pattern(128, 50));   // segment A: the image writes part of it
    const TMolvarProject P = MakeProject({{0x4400, Pattern(32, 1)}, {0x19A0, Pattern(8, 2)}});
    QVERIFY2(B.Engine.ProgramDevice(P, TMolvarProject{}), B.Tail().constData());
    QVERIFY(B.Holds(P));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(B.Chip.Memory(0x1800, 128).data()), 128),
             QByteArray(reinterpret_cast<const char *>(Pattern(128, 40).data()), 128));
    const std::vector<uint8_t> A = B.Chip.Memory(0x1980, 128);
    QCOMPARE(int(A[0]), 0xFF);     // erased, not written
    QCOMPARE(int(A[0x7F]), 0xFF);
    // 13h once, right before the erase of segment A.
    const QStringList W = B.Writes();
    QCOMPARE(W.filter(QRegularExpression("^80 01 00 13 ")).size(), 1);
    const qsizetype Toggle =
        std::find_if(W.begin(), W.end(), [](const QString &X) { return X.startsWith("80 01 00 13 "); }) - W.begin();
    QVERIFY2(Toggle >= 0 && Toggle + 1 < W.size(), qPrintable(W.join('\n')));
    QVERIFY2(W[Toggle + 1].startsWith("80 04 00 12 80 19 00"), qPrintable(W[Toggle + 1]));
}

// FRAM takes bytes as they come and its information memory is not erased:
// the fill bytes of a block at an odd start and end carry the chip's own
// bytes, so its neighbours keep them.
void TstEngine5::framNeighboursKept()
{
    Bench B(Bsl5Target::Part::Fram);
    B.Chip.SetMemory(0x1840, Pattern(8, 60));
    const TMolvarProject P = MakeProject({{0x1841, {0xA1, 0xA2}}, {0x4400, Pattern(4, 1)}});
    QVERIFY2(B.Engine.ProgramDevice(P, TMolvarProject{}), B.Tail().constData());
    std::vector<uint8_t> Want = Pattern(8, 60);
    Want[1] = 0xA1;
    Want[2] = 0xA2;
    QCOMPARE(HexText(B.Chip.Memory(0x1840, 8)), HexText(Want));
}

// Every block goes out by the answered write (10h), one packet after the
// answer of the last: the UART interface reads nothing while a command runs
// (SLAU550 §4.1.3), and the fast write (1Bh) serves USB programming (SLAU319
// §3.6.2.4). A refused write packet is sent again, the retry line in the
// loader's own words.
void TstEngine5::answeredWritesOnly()
{
    Bench B;
    const TMolvarProject P = MakeProject({{0x4400, Pattern(1024, 1)}});
    // Packets: erase, password, version, write 1, write 2.
    B.Chip.AddFault({FaultKind::Refuse, 4, -1});
    QVERIFY2(B.Engine.ProgramDevice(P, TMolvarProject{}), B.Tail().constData());
    QVERIFY(B.Holds(P));
    QVERIFY(B.Host.Lines.contains("Повтор 1 из 2 (Запись программы): BSL: неверная контрольная сумма пакета."));
    QCOMPARE(B.Commands(0x1B), 0);
    QCOMPARE(B.Commands(0x1A), 0);
    QCOMPARE(B.Commands(0x10), 5);   // four packets of 256 bytes, one sent again
    QCOMPARE(B.Chip.PacketsLost(), 0);
}

// The window's single steps: after its own erase the erased chip's
// password goes out unasked; on a chip not erased here it is asked first.
void TstEngine5::singleSteps()
{
    Bench B;
    QVERIFY(B.Engine.EnterBsl());
    QVERIFY(B.Engine.MassErase());
    QVERIFY(B.Engine.SendPassword(bsl::ErasedPassword()));
    QCOMPARE(B.Host.Asked, 0);
    QVERIFY(B.Chip.Unlocked());
    uint16_t Version = 0;
    QVERIFY(B.Engine.ReadVersion(Version, true));
    QCOMPARE(Version, uint16_t(0x0401));

    Bench Fresh;   // holds an old program
    QVERIFY(Fresh.Engine.EnterBsl());
    QVERIFY(!Fresh.Engine.SendPassword(bsl::ErasedPassword()));
    QCOMPARE(Fresh.Host.Asked, 1);
    QCOMPARE(Fresh.Engine.Outcome().Failure, TBslFailure::NoConsent);
    QVERIFY(Fresh.Writes().isEmpty());
    QCOMPARE(Fresh.Chip.MassErases(), 0);
}

void TstEngine5::consent_data()
{
    QTest::addColumn<int>("op");   // 0 verify, 1 read, 2 update
    QTest::addColumn<bool>("upFront");
    QTest::addColumn<bool>("boxAnswer");
    QTest::addColumn<bool>("sent");
    QTest::newRow("verify, no consent") << 0 << false << false << false;
    QTest::newRow("verify, box yes") << 0 << false << true << true;
    QTest::newRow("verify, consent up front") << 0 << true << false << true;
    QTest::newRow("read, no consent") << 1 << false << false << false;
    QTest::newRow("update, no consent") << 2 << false << false << false;
    QTest::newRow("update, consent up front") << 2 << true << false << true;
}

// No password that may erase a programmed chip goes out unagreed: the chip
// keeps its firmware and nothing at all is sent.
void TstEngine5::consent()
{
    QFETCH(int, op);
    QFETCH(bool, upFront);
    QFETCH(bool, boxAnswer);
    QFETCH(bool, sent);
    const TMolvarProject P = MakeProject({{0x4400, Pattern(64, 1)}, {0xFFE0, Pattern(32, 2)}});
    Bench B;
    QVERIFY(B.Engine.ProgramDevice(P, TMolvarProject{}));
    B.Chip.SetStartInLoader(true);
    B.Port.Calls.clear();
    B.Host.Lines.clear();
    B.Engine.SetPasswordConsent(upFront);
    B.Host.Answer = boxAnswer;
    bsl::TPassword Pw{};
    std::copy_n(Pattern(32, 2).begin(), 32, Pw.begin());
    std::vector<uint8_t> Out;
    bool Ok = false;
    if (op == 0)
        Ok = B.Engine.VerifyDevice(P, Pw, TMolvarProject{});
    else if (op == 1)
        Ok = B.Engine.ReadDevice(0x4400, 64, Pw, TMolvarProject{}, Out);
    else
        Ok = B.Engine.UpdateDevice(P, Pw, TMolvarProject{}, TBslEraseMode::Segments);
    QCOMPARE(B.Host.Asked, upFront ? 0 : 1);
    if (!sent) {
        QVERIFY(!Ok);
        QCOMPARE(B.Engine.Outcome().Failure, TBslFailure::NoConsent);
        QCOMPARE(B.Engine.Outcome().Chip, TBslChipState::Untouched);
        QVERIFY(B.Writes().isEmpty());
        QCOMPARE(B.Host.Lines.last(), QString("Ошибка!"));
    } else {
        QVERIFY2(Ok, B.Tail().constData());
        if (op == 1)
            QCOMPARE(HexText(Out), HexText(Pattern(64, 1)));
    }
    QVERIFY(B.Holds(P));
}

void TstEngine5::wrongPasswordSaysErased()
{
    const TMolvarProject P = MakeProject({{0x4400, Pattern(64, 1)}, {0xFFE0, Pattern(32, 2)}});
    Bench B;
    QVERIFY(B.Engine.ProgramDevice(P, TMolvarProject{}));
    B.Chip.SetStartInLoader(true);
    B.Engine.SetPasswordConsent(true);
    const int Erases = B.Chip.MassErases();
    QVERIFY(!B.Engine.VerifyDevice(P, bsl::ErasedPassword(), TMolvarProject{}));
    QCOMPARE(B.Engine.Outcome().Failure, TBslFailure::Refused);
    QCOMPARE(B.Engine.Outcome().Step, TBslStep::Password);
    QCOMPARE(B.Engine.Outcome().Chip, TBslChipState::MaybeErased);
    QVERIFY(B.Host.Lines.contains("BSL стёр основную память микроконтроллера."));
    // The refused password is not sent again.
    QCOMPARE(B.Chip.MassErases(), Erases + 1);
}

// The version is told only after the password (SLAU550 §4.1.5.7, SLAU319
// §3.6.1): ReadDeviceVersion with a password sends it under the consent
// rules (the chip keeps its firmware when the password is right, and
// nothing at all goes out without consent); without one it erases the chip
// and sends the erased chip's password. The F543x tells its version to
// anyone: no password, no erase.
void TstEngine5::versionAfterPassword_data()
{
    using P = Bsl5Target::Part;
    QTest::addColumn<P>("part");
    QTest::addColumn<TBslChip>("chip");
    QTest::addColumn<int>("password");   // 0 none, 1 the chip's own vectors
    QTest::addColumn<bool>("consent");   // up front
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("erases");
    QTest::addColumn<int>("passwords");  // 11h packets sent
    QTest::newRow("SLAU550 4.1.5.7: F5xx A, the chip's password, consent")
        << P::Flash << TBslChip::Auto << 1 << true << true << "00.06.04.01" << 0 << 1;
    QTest::newRow("F5xx A, the chip's password, no consent: nothing sent")
        << P::Flash << TBslChip::Auto << 1 << false << false << "" << 0 << 0;
    QTest::newRow("F5xx A, no password: erased first")
        << P::Flash << TBslChip::Auto << 0 << false << true << "00.06.04.01" << 1 << 1;
    QTest::newRow("SLAU550 4.1.5.7: FR5969, the chip's password, consent")
        << P::Fram << TBslChip::Fr5xx << 1 << true << true << "00.08.30.71" << 0 << 1;
    QTest::newRow("SLAU550 4.1.5.7: FR2433, the chip's password, consent")
        << P::Fram2 << TBslChip::Fr2xx << 1 << true << true << "00.08.30.74" << 0 << 1;
    QTest::newRow("SLAU319 3.6.1 example: F543x, no password needed")
        << P::F543x << TBslChip::F543x << 1 << false << true << "00.01.01.01" << 0 << 0;
}

void TstEngine5::versionAfterPassword()
{
    QFETCH(Bsl5Target::Part, part);
    QFETCH(TBslChip, chip);
    QFETCH(int, password);
    QFETCH(bool, consent);
    QFETCH(bool, ok);
    QFETCH(QString, version);
    QFETCH(int, erases);
    QFETCH(int, passwords);
    Bench B(part, 9600, chip);
    B.Engine.SetPasswordConsent(consent);
    const std::vector<uint8_t> Firmware = B.Chip.Memory(0xFFE0, 32);
    bsl::TPassword Pw{};
    std::copy_n(Firmware.begin(), 32, Pw.begin());
    QCOMPARE(B.Engine.ReadDeviceVersion(password ? &Pw : nullptr), ok);
    QCOMPARE(B.Host.Asked, !ok);
    QCOMPARE(B.Chip.MassErases(), erases);
    QCOMPARE(B.Commands(0x11), passwords);
    if (ok) {
        QVERIFY2(B.Host.Lines.contains("BSL Ver = " + version), B.Tail().constData());
        QCOMPARE(QString::fromStdString(B.Engine.LoaderVersionText()), version);
        QVERIFY2(B.Host.Mistyped.isEmpty(), qPrintable(B.Host.Mistyped.join('\n')));
    } else {
        QCOMPARE(B.Engine.Outcome().Failure, TBslFailure::NoConsent);
        QVERIFY(B.Writes().isEmpty());
    }
    if (!erases)
        QCOMPARE(HexText(B.Chip.Memory(0xFFE0, 32)), HexText(Firmware));
}

void TstEngine5::readAbove64k()
{
    Bench B;
    B.Engine.SetPasswordConsent(true);
    // The fresh chip's vectors hold an old program: open it with an erase first.
    QVERIFY(B.Engine.EraseDevice());
    B.Chip.SetMemory(0x1FF00, Pattern(0x300, 4));
    B.Chip.SetStartInLoader(true);
    std::vector<uint8_t> Out;
    QVERIFY2(B.Engine.ReadDevice(0x1FF00, 0x300, bsl::ErasedPassword(), TMolvarProject{}, Out),
             B.Tail().constData());
    QCOMPARE(HexText(Out), HexText(Pattern(0x300, 4)));
}

// A write the loader answered but did not carry out: the CRC differs, and
// the read-back names the first wrong byte.
void TstEngine5::crcMismatchNamesTheByte()
{
    Bench B;
    const TMolvarProject P = MakeProject({{0x4400, Pattern(600, 1)}});
    // Packets: erase, password, version, then writes of 256 bytes.
    B.Chip.AddFault({FaultKind::AckUndone, 4, -1});
    QVERIFY(!B.Engine.ProgramDevice(P, TMolvarProject{}));
    const TBslOutcome &O = B.Engine.Outcome();
    QCOMPARE(O.Failure, TBslFailure::Mismatch);
    QCOMPARE(O.Step, TBslStep::Verify);
    QCOMPARE(O.Chip, TBslChipState::WrittenNotVerified);
    QCOMPARE(O.MismatchAddress, 0x4500);
    QCOMPARE(int(O.FileByte), int(Pattern(600, 1)[0x100]));
    QCOMPARE(int(O.ChipByte), 0xFF);
}

void TstEngine5::lineFaults_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("packet");
    const FaultKind Kinds[] = {FaultKind::DropFrame, FaultKind::Refuse, FaultKind::NoReply, FaultKind::WrongKind,
                               FaultKind::ShortData, FaultKind::CorruptData, FaultKind::BadLength};
    const char *Names[] = {"drop", "refuse", "no reply", "garbled ack", "cut short", "bad crc", "bad length"};
    // A 115200 run on the flash part: erase, password, version, speed,
    // version probe, info erase + check, 3 writes, 2 CRC checks.
    for (size_t k = 0; k < std::size(Kinds); ++k)
        for (int p = 0; p < 16; ++p)
            QTest::addRow("%s at packet %d", Names[k], p) << int(Kinds[k]) << p;
}

// Every fault a resend can cure, on every packet of a run: it ends well, with
// the chip holding the image, and the retry is counted.
void TstEngine5::lineFaults()
{
    QFETCH(int, kind);
    QFETCH(int, packet);
    Bench B(Bsl5Target::Part::Flash, 115200);
    B.Chip.AddFault({FaultKind(kind), packet, -1});
    const TMolvarProject P = MakeProject({{0x4400, Pattern(700, 1)}, {0x1900, Pattern(8, 2)}});
    QVERIFY2(B.Engine.ProgramDevice(P, TMolvarProject{}), B.Tail().constData());
    QVERIFY(B.Holds(P));
    QCOMPARE(B.Engine.Outcome().Chip, TBslChipState::Verified);
}

// Acknowledged and not carried out, on each packet in turn: the run may fail,
// but never ends well with a chip that does not hold the image.
void TstEngine5::ackWithoutDoing()
{
    const TMolvarProject P = MakeProject({{0x4400, Pattern(700, 1)}, {0x1900, Pattern(8, 2)}});
    for (int packet = 0; packet < 18; ++packet) {
        Bench B(Bsl5Target::Part::Flash, 115200);
        B.Chip.SetMemory(0x4400, Pattern(700, 90));   // an old program where the image goes
        B.Chip.SetMemory(0x1900, Pattern(8, 91));
        B.Chip.AddFault({FaultKind::AckUndone, packet, -1});
        const bool Ok = B.Engine.ProgramDevice(P, TMolvarProject{});
        if (Ok)
            QVERIFY2(B.Holds(P), qPrintable(QString("packet %1").arg(packet)));
        else
            QVERIFY(B.Engine.Outcome().Chip != TBslChipState::Verified);
    }
}

void TstEngine5::reportedFaults_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<TBslStep>("step");
    QTest::addColumn<TBslFailure>("failure");
    QTest::newRow("silent after the change of speed")
        << int(FaultKind::SilentAfterBaud) << TBslStep::ChangeSpeed << TBslFailure::Speed;
    // The old program left in flash: the answered write's read-back shows it
    // (3B 01) on the first packet.
    QTest::newRow("mass erase clears the vectors only")
        << int(FaultKind::PartialErase) << TBslStep::Write << TBslFailure::Refused;
}

// Faults no resend cures end the run in the step where they show, never in
// success.
void TstEngine5::reportedFaults()
{
    QFETCH(int, kind);
    QFETCH(TBslStep, step);
    QFETCH(TBslFailure, failure);
    Bench B(Bsl5Target::Part::Flash, 115200);
    B.Chip.AddFault({FaultKind(kind), 0, -1});
    QVERIFY(!B.Engine.ProgramDevice(MakeProject({{0x4400, Pattern(600, 1)}}), TMolvarProject{}));
    QCOMPARE(B.Engine.Outcome().Step, step);
    QCOMPARE(B.Engine.Outcome().Failure, failure);
    QCOMPARE(B.Host.Lines.last(), QString("Ошибка!"));
}

// Auto tells the families apart by the version packet: a newer loader,
// locked, answers it 3B 04 (SLAU550 §4.1.5.7), a ROM loader 90h; the newer
// part's kind is then learned from its answers.
void TstEngine5::autoFamily_data()
{
    QTest::addColumn<bool>("newer");
    QTest::addColumn<Bsl5Target::Part>("part");
    QTest::newRow("SLAU550 4.1.5.7: F5xx A part, locked: 3B 04") << true << Bsl5Target::Part::Flash;
    QTest::newRow("SLAU550 4.1.5.7: FR5969, locked: 3B 04") << true << Bsl5Target::Part::Fram;
    QTest::newRow("SLAU550 4.1.5.7: FR2433, locked: 3B 04") << true << Bsl5Target::Part::Fram2;
    QTest::newRow("ROM loader") << false << Bsl5Target::Part::Flash;
}

void TstEngine5::autoFamily()
{
    QFETCH(bool, newer);
    QFETCH(Bsl5Target::Part, part);
    ConsentHost Host;
    const TMolvarProject P = MakeProject({{0xF000, Pattern(300, 1)}, {0xFFFE, {0x00, 0xF0}}});
    std::unique_ptr<bslsim::SimChip> Chip;
    bslsim::BslTarget *Rom = nullptr;
    Bsl5Target *Newer = nullptr;
    if (newer) {
        Newer = new Bsl5Target(part);
        Newer->SetTimings({0, 0, 0});
        Chip.reset(Newer);
    } else {
        Rom = new bslsim::BslTarget;
        Rom->SetVersion(0x01, 0x61);
        Chip.reset(Rom);
    }
    bslsim::ScriptedPort Port(Chip.get());
    TBslEngine Engine(Port, Host, 1);
    Engine.SetSleep([](unsigned) {});
    Engine.SetFamily(TBslFamily::Auto);
    Engine.OpenPort();
    QVERIFY2(Engine.ProgramDevice(P, TMolvarProject{}), qPrintable(Host.Lines.join('\n')));
    QCOMPARE(Engine.ActiveFamily(), newer ? TBslFamily::F5xx : TBslFamily::Rom);
    QVERIFY(Host.Lines.contains(newer ? "BSL: F5xx/F6xx/FRxx." : "BSL: F1xx/F2xx/F4xx."));
    const std::vector<uint8_t> M = newer ? Newer->Memory(0xF000, 300) : Rom->Memory(0xF000, 300);
    QCOMPARE(HexText(M), HexText(Pattern(300, 1)));
    if (newer) {
        // The probe: the version packet first, to the locked loader.
        QCOMPARE(Newer->CommandLog().front(), uint8_t(0x19));
        QCOMPARE(Engine.FlashLoader(), Newer->FlashPart());
    }
}

// The ROM loader reaches 16 bits: a block at 10000h or above is refused with
// the reason before anything is sent.
void TstEngine5::romRefusesHighBlocks()
{
    bslsim::BslTarget Rom;
    bslsim::ScriptedPort Port(&Rom);
    RecordingHost Host;
    TBslEngine Engine(Port, Host, 1);
    Engine.SetSleep([](unsigned) {});
    const TMolvarProject P = MakeProject({{0xF000, Pattern(16, 1)}, {0x10000, Pattern(16, 2)}});
    QVERIFY(!Engine.ProgramDevice(P, TMolvarProject{}));
    QCOMPARE(Engine.Outcome().Failure, TBslFailure::NoProject);
    QCOMPARE(Host.Lines, QStringList({"Блок по адресу $10000 размером $0010 выходит за пределы памяти ($FFFF).",
                                      "Загрузчик F1xx/F2xx/F4xx адресует память только до $FFFF.", "Ошибка!"}));
    QVERIFY2(Host.Mistyped.isEmpty(), qPrintable(Host.Mistyped.join('\n')));
    for (const std::string &C : Port.Calls)
        QVERIFY2(C.rfind("write", 0) != 0 && C.rfind("putch", 0) != 0, C.c_str());
}

QTEST_GUILESS_MAIN(TstEngine5)
#include "tst_engine5.moc"
