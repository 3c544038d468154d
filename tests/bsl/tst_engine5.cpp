// The loader engine against the newer family's simulated loader (flash and
// FRAM parts): packets, whole runs, 20-bit addresses, the CRC check and the
// read-back, the consent before a password, line faults on every packet, and
// telling the families apart.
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

    explicit Bench(Bsl5Target::Part Part = Bsl5Target::Part::Flash, unsigned Baud = 9600) : Chip(Part)
    {
        Chip.SetTimings({0, 0, 0});
        Engine.SetSleep([](unsigned) {});
        Engine.SetFamily(TBslFamily::F5xx);
        Engine.SetBaud(Baud);
        Engine.OpenPort();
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
    void infoMemoryKept();
    void framNeighboursKept();
    void fastWriteFallsBack();
    void singleSteps();
    void consent_data();
    void consent();
    void wrongPasswordSaysErased();
    void versionNeedsNoPassword();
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
    QTest::addColumn<int>("op");
    QTest::addColumn<QString>("first");
    // The first packets of an operation, byte for byte.
    QTest::newRow("mass erase") << 0 << "80 01 00 15 64 A3";
    QTest::newRow("version") << 1 << "80 01 00 19 E8 62";
}

void TstEngine5::packets()
{
    QFETCH(int, op);
    QFETCH(QString, first);
    Bench B;
    if (op == 0)
        QVERIFY(B.Engine.EraseDevice());
    else
        QVERIFY(B.Engine.ReadDeviceVersion(nullptr));
    QVERIFY(!B.Writes().isEmpty());
    QCOMPARE(B.Writes().first(), first);
}

void TstEngine5::crc()
{
    const QByteArray Check("123456789");
    QCOMPARE(f5::Crc16(reinterpret_cast<const uint8_t *>(Check.data()), size_t(Check.size())), uint16_t(0x29B1));
}

void TstEngine5::program_data()
{
    QTest::addColumn<int>("part");
    QTest::addColumn<unsigned>("baud");
    QTest::addColumn<TBslVerify>("verify");
    QTest::newRow("flash 9600 crc") << int(Bsl5Target::Part::Flash) << 9600u << TBslVerify::Crc;
    QTest::newRow("flash 115200 crc") << int(Bsl5Target::Part::Flash) << 115200u << TBslVerify::Crc;
    QTest::newRow("flash 57600 read-back") << int(Bsl5Target::Part::Flash) << 57600u << TBslVerify::ReadBack;
    QTest::newRow("fram 115200 crc") << int(Bsl5Target::Part::Fram) << 115200u << TBslVerify::Crc;
    QTest::newRow("fram 38400 read-back") << int(Bsl5Target::Part::Fram) << 38400u << TBslVerify::ReadBack;
}

void TstEngine5::program()
{
    QFETCH(int, part);
    QFETCH(unsigned, baud);
    QFETCH(TBslVerify, verify);
    const auto Part = Bsl5Target::Part(part);
    Bench B(Part, baud);
    B.Engine.SetVerify(verify);
    const TMolvarProject P = Part == Bsl5Target::Part::Flash ? FlashImage() : FramImage();
    QVERIFY2(B.Engine.ProgramDevice(P, TMolvarProject{}), B.Tail().constData());
    QVERIFY(B.Holds(P));
    QCOMPARE(B.Engine.Outcome().Chip, TBslChipState::Verified);
    QCOMPARE(B.Engine.ActiveFamily(), TBslFamily::F5xx);
    QCOMPARE(B.Engine.FlashLoader(), Part == Bsl5Target::Part::Flash);
    QVERIFY(!B.Chip.InLoader());   // started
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
    QCOMPARE(B.Chip.LineBaud(), 9600u);   // started again: back at 9600
    // Every byte counted once written and once checked.
    QCOMPARE(B.Host.LastDone, B.Host.LastTotal);
}

// The mass erase leaves information memory as it was: a segment the image
// writes is erased (A unlocked first), one it does not write keeps its bytes.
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

// A packet after a fast write that needs a resend: the rest of the run
// writes with the answered command, and the run ends well.
void TstEngine5::fastWriteFallsBack()
{
    Bench B;
    const TMolvarProject P = MakeProject({{0x4400, Pattern(1024, 1)}});
    // Packets: erase, password, version, buffer size, write 1 (fast), write 2.
    B.Chip.AddFault({FaultKind::Refuse, 5, -1});
    QVERIFY2(B.Engine.ProgramDevice(P, TMolvarProject{}), B.Tail().constData());
    QVERIFY(B.Holds(P));
    QVERIFY(B.Host.Lines.contains("Быстрая запись отключена: BSL не успевает принимать пакеты."));
    // The retry line gives the loader's own reason.
    QVERIFY(B.Host.Lines.contains("Повтор 1 из 2 (Запись программы): BSL: неверная контрольная сумма пакета."));
    const std::vector<uint8_t> Log = B.Chip.CommandLog();
    // The first, the refused second and its resend went fast; the last two not.
    QCOMPARE(std::count(Log.begin(), Log.end(), uint8_t(0x1B)), 3);
    QCOMPARE(std::count(Log.begin(), Log.end(), uint8_t(0x10)), 2);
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

void TstEngine5::versionNeedsNoPassword()
{
    Bench B;
    B.Chip.SetVersion({0x00, 0x06, 0x04, 0x01});
    const bsl::TPassword Pw{};
    QVERIFY(B.Engine.ReadDeviceVersion(&Pw));
    QVERIFY(B.Host.Lines.contains("BSL Ver = 00.06.04.01"));
    QCOMPARE(B.Engine.LoaderVersionText(), std::string("00.06.04.01"));
    QCOMPARE(B.Chip.MassErases(), 0);
    for (const QString &W : B.Writes())
        QVERIFY2(!W.startsWith("80 21 00 11"), qPrintable(W));   // no password packet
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

// A fast write the loader acknowledged but did not carry out: the CRC
// differs, and the read-back names the first wrong byte.
void TstEngine5::crcMismatchNamesTheByte()
{
    Bench B;
    const TMolvarProject P = MakeProject({{0x4400, Pattern(600, 1)}});
    // Packets: erase, password, version, buffer size, then writes of 256 bytes.
    B.Chip.AddFault({FaultKind::AckUndone, 5, -1});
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
    // A 115200 run on the flash part: erase, password, version, buffer size,
    // speed, version probe, info erase + check, 4 writes, 3 CRC checks.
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
    QTest::newRow("mass erase clears the vectors only")
        << int(FaultKind::PartialErase) << TBslStep::Verify << TBslFailure::Mismatch;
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

void TstEngine5::autoFamily_data()
{
    QTest::addColumn<bool>("newer");
    QTest::newRow("newer family") << true;
    QTest::newRow("ROM loader") << false;
}

void TstEngine5::autoFamily()
{
    QFETCH(bool, newer);
    ConsentHost Host;
    const TMolvarProject P = MakeProject({{0xF000, Pattern(300, 1)}, {0xFFFE, {0x00, 0xF0}}});
    std::unique_ptr<bslsim::SimChip> Chip;
    bslsim::BslTarget *Rom = nullptr;
    Bsl5Target *Newer = nullptr;
    if (newer) {
        Newer = new Bsl5Target;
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
    for (const std::string &C : Port.Calls)
        QVERIFY2(C.rfind("write", 0) != 0 && C.rfind("putch", 0) != 0, C.c_str());
}

QTEST_GUILESS_MAIN(TstEngine5)
#include "tst_engine5.moc"
