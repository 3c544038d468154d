// The command-line programmer against simulated boards of the newer loader
// family (F5xx/F6xx flash, the F543x without A, FR5969 and FR2433 FRAM) on
// pseudo-terminals: every command, 20-bit addresses, the consent before a
// password, telling the families apart, and the record of a board.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "clirunner.h"
#include "testkit.h"

using namespace clirunner;
using bslsim::Bsl5Target;

namespace {

// The image: main flash with an odd start, a block across FFFF into the
// upper 64 KB, the vectors, and information segment B.
std::vector<TPiece> Image()
{
    // The pieces are chosen for their edges. 4401 plus 900 bytes ends at 4784, so both ends of
    // that piece fall inside a word. FF00..FFFF and 10000..102FF are separate pieces, yet adjoin
    // without a gap. The order matters as well: verify() picks the piece with the vectors by its
    // index, 1.
    return {{0x4401, testkit::Pattern(900, 3)},
            {0xFF00, testkit::Pattern(0x100, 9)},
            {0x10000, testkit::Pattern(0x300, 5)},
            {0x1900, testkit::Pattern(16, 7)}};
}

// Compares only the listed pieces and stops at the first that differs. Bytes outside them are not
// looked at, so a test that cares about the rest of the chip must read that memory itself, as
// update() does.
bool Holds(const Bsl5Target &T, const std::vector<TPiece> &Pieces)
{
    for (const TPiece &P : Pieces)
        if (T.Memory(P.Address, P.Bytes.size()) != P.Bytes)
            return false;
    return true;
}

}  // namespace

class TstCli5 : public QObject
{
    Q_OBJECT

private slots:
    void program_data();
    void program();
    void chipRows_data();
    void chipRows();
    void verify_data();
    void verify();
    void readAbove64k();
    void versionAndErase_data();
    void versionAndErase();
    void autoFamily_data();
    void autoFamily();
    void wrongFamily();
    void record();
    void update_data();
    void update();
    void updateWrongPassword_data();
    void updateWrongPassword();
    void crcMismatch_data();
    void crcMismatch();
    void autoFirstPacket_data();
    void autoFirstPacket();
};

void TstCli5::program_data()
{
    QTest::addColumn<int>("part");
    QTest::addColumn<QStringList>("options");
    QTest::newRow("flash 115200") << int(Bsl5Target::Part::Flash) << QStringList{"--baud", "115200"};
    QTest::newRow("flash read-back, a glitch") << int(Bsl5Target::Part::Flash)
                                               << QStringList{"--baud", "57600", "--verify", "readback"};
    // SLAU550 §4.1.5.3: the FR5969 resets after its mass erase, the FR2433
    // is erased by a wrong password and resets: entered again, both.
    QTest::newRow("fram 115200") << int(Bsl5Target::Part::Fram) << QStringList{"--baud", "115200"};
    QTest::newRow("FR2433 57600") << int(Bsl5Target::Part::Fram2) << QStringList{"--baud", "57600"};
}

void TstCli5::program()
{
    QFETCH(int, part);
    QFETCH(QStringList, options);
    QTemporaryDir Dir;
    const std::vector<TPiece> Pieces =
        part == int(Bsl5Target::Part::Flash)  ? Image()
        : part == int(Bsl5Target::Part::Fram) ? std::vector<TPiece>{{0x4401, testkit::Pattern(900, 3)},
                                                                    {0x10000, testkit::Pattern(0x300, 5)}}
                                              : std::vector<TPiece>{{0xC401, testkit::Pattern(900, 3)},
                                                                    {0xFFC0, testkit::Pattern(0x40, 5)}};
    Save(Dir.filePath("f.txt"), Pieces);
    TSim5Board Board{Bsl5Target::Part(part)};
    if (options.contains("readback"))
        Board.Target.AddFault({bslsim::FaultKind::CorruptData, 7, -1});
    const TCliResult R =
        RunCli(Dir.path(), QStringList{"program", "f.txt", "--port", Board.Path(), "--family", "5xx"} + options);
    QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
    QVERIFY(Holds(Board.Target, Pieces));
    QVERIFY2(R.Out.last().contains(": Ok."), qPrintable(Dump(R)));
    QVERIFY(R.Out.contains("Writing... ok"));
}

// One chip of each of the newer family's rows, set by --chip or learned:
// the whole program, the version line of that part, the erase of that part
// (the FR5969-like part resets after its mass erase and is entered again,
// the FR2433-like part is erased by a wrong password), and the change of
// speed with that row's code (SLAU319 §3.6.2.11; the F543x: 9600 and 57600
// only, on its line without parity), seen in the traffic.
void TstCli5::chipRows_data()
{
    QTest::addColumn<int>("part");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("eraseLine");   // "": none of the lines below
    QTest::addColumn<QString>("packet");      // the change of speed as sent, but for its CRC ("": none)
    using P = Bsl5Target::Part;
    const QString Reset = "The FR5xx/FR6xx loader restarts after its erase";
    const QString ByPassword = "Erasing by a wrong password (FR2xx/FR4xx)";
    QTest::newRow("F5438A-like, --chip f5xx, 19200: code 03 (SLAU319 3.6.2.11)")
        << int(P::Flash) << QStringList{"--chip", "f5xx", "--baud", "19200"} << "00.06.04.01" << "" << "80 02 00 52 03";
    QTest::newRow("F543x without A, --chip f543x, no parity, 57600: code 05 (SLAU319 3.7.3)")
        << int(P::F543x) << QStringList{"--chip", "f543x", "--baud", "57600"} << "00.01.01.01" << ""
        << "80 02 00 52 05";
    QTest::newRow("FR5969-like, --chip fr5xx, reset after its mass erase, 38400 (SLAU550 4.1.5.3)")
        << int(P::Fram) << QStringList{"--chip", "fr5xx", "--baud", "38400"} << "00.08.30.71" << Reset
        << "80 02 00 52 04";
    QTest::newRow("FR5969-like, learned from its mass erase's answer, 9600 (SLAU550 4.1.5.3)")
        << int(P::Fram) << QStringList{"--family", "5xx"} << "00.08.30.71" << Reset << "";
    QTest::newRow("FR2433-like, --chip fr2xx, erased by a wrong password, 115200 (SLAU550 4.1.5.3)")
        << int(P::Fram2) << QStringList{"--chip", "fr2xx", "--baud", "115200"} << "00.08.30.74" << ByPassword
        << "80 02 00 52 06";
}

void TstCli5::chipRows()
{
    QFETCH(int, part);
    QFETCH(QStringList, options);
    QFETCH(QString, version);
    QFETCH(QString, eraseLine);
    QFETCH(QString, packet);
    QTemporaryDir Dir;
    const uint32_t Code = part == int(Bsl5Target::Part::Fram2) ? 0xC400 : 0x4400;
    const std::vector<TPiece> Pieces{{Code + 1, testkit::Pattern(600, 3)},
                                     {0xFFFE, {uint8_t(Code), uint8_t(Code >> 8)}}};
    Save(Dir.filePath("f.txt"), Pieces);
    TSim5Board Board{Bsl5Target::Part(part)};
    Board.Target.SetTimings({0, 0, 0});
    const TCliResult R =
        RunCli(Dir.path(), QStringList{"program", "f.txt", "--port", Board.Path(), "--traffic"} + options);
    QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
    QVERIFY(Holds(Board.Target, Pieces));
    QCOMPARE(Board.Target.MassErases(), 1);
    QVERIFY2(R.Out.contains("Loader version " + version), qPrintable(Dump(R)));
    for (const QString &Line : {QString("The FR5xx/FR6xx loader restarts after its erase"),
                                QString("Erasing by a wrong password (FR2xx/FR4xx)")})
        QVERIFY2(R.Out.contains(Line) == (Line == eraseLine), qPrintable(Dump(R)));
    QCOMPARE(R.Out.filter(")-> 80 02 00 52 ").size(), packet.isEmpty() ? 0 : 1);
    if (!packet.isEmpty()) {
        QVERIFY2(!R.Out.filter("(7)-> " + packet + " ").isEmpty(), qPrintable(Dump(R)));
        QVERIFY2(R.Out.contains("Changing the speed to " + options.last() + " baud... ok"), qPrintable(Dump(R)));
    }
    QVERIFY(R.Out.filter("... failed").isEmpty());
    QVERIFY2(R.Out.last() == Board.Path() + ": Ok.", qPrintable(Dump(R)));
}

void TstCli5::verify_data()
{
    // Both rows give consent. The refusal without it comes before any port is opened and is tested
    // by the command line rows in tst_cli_lines.cpp.
    QTest::addColumn<bool>("consent");
    QTest::addColumn<bool>("sameFirmware");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("the chip's own firmware") << true << true << 0;
    QTest::newRow("other firmware: the loader erases") << true << false << 6;
}

// verify sends the file's vectors as the password: with consent given. A
// chip holding other firmware refuses it and erases its main memory, and
// the summary says so.
void TstCli5::verify()
{
    QFETCH(bool, consent);
    QFETCH(bool, sameFirmware);
    QFETCH(int, exitCode);
    QTemporaryDir Dir;
    Save(Dir.filePath("f.txt"), Image());
    TSim5Board Board;
    QCOMPARE(RunCli(Dir.path(), {"program", "f.txt", "--port", Board.Path(), "--family", "5xx"}).Exit, 0);
    Board.Target.SetStartInLoader(true);
    std::vector<TPiece> Other = Image();
    if (!sameFirmware)
        Other[1].Bytes.back() ^= 0x01;   // a vector byte differs
    Save(Dir.filePath("g.txt"), Other);
    QStringList Args{"verify", "g.txt", "--port", Board.Path(), "--family", "5xx"};
    if (consent)
        Args << "--accept-erase-risk";
    const TCliResult R = RunCli(Dir.path(), Args);
    QVERIFY2(R.Exit == exitCode, qPrintable(Dump(R)));
    if (!sameFirmware) {
        QVERIFY(R.Out.contains("The loader erased the chip's main memory"));
        QCOMPARE(Board.Target.Memory(0x4401, 4), std::vector<uint8_t>(4, 0xFF));
    }
}

void TstCli5::readAbove64k()
{
    QTemporaryDir Dir;
    Save(Dir.filePath("f.txt"), Image());
    TSim5Board Board;
    QCOMPARE(RunCli(Dir.path(), {"program", "f.txt", "--port", Board.Path(), "--family", "5xx"}).Exit, 0);
    Board.Target.SetStartInLoader(true);
    // FFF0 plus 40 hex is 10030, so the read takes 16 bytes below 10000 and 48 from there on. The
    // password comes from the file just programmed, so it matches the chip's vectors and nothing
    // is erased.
    const TCliResult R = RunCli(Dir.path(), {"read", "0xFFF0", "0x40", "--port", Board.Path(), "--family", "5xx",
                                             "--password", "f.txt", "--accept-erase-risk", "-o", "out.txt"});
    QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
    QFile F(Dir.filePath("out.txt"));
    QVERIFY(F.open(QIODevice::ReadOnly));
    const QByteArray Text = F.readAll();
    // The check after this one needs the first byte above FFFF as two digits. Setting bit 8 keeps
    // a leading zero: 05 becomes 105, and mid(1) leaves "05".
    QVERIFY2(Text.contains("@FFF0"), Text.constData());
    // The bytes of FFF0..FFFF, then 10000..1002F, in one block.
    QVERIFY2(Text.contains(QByteArray::number(testkit::Pattern(0x300, 5)[0] | 0x100, 16).mid(1).toUpper()),
             Text.constData());
}

// The version is told only after the password (SLAU550 §4.1.5.7, SLAU319
// §3.6.1): with --erase, version erases the chip and sends the erased
// chip's password; with the chip's own (and the risk accepted) nothing is
// erased.
void TstCli5::versionAndErase_data()
{
    QTest::addColumn<bool>("password");
    QTest::addColumn<int>("erases");
    QTest::newRow("SLAU550 4.1.5.7: --erase: erased first") << false << 1;
    QTest::newRow("SLAU550 4.1.5.7: the chip's own password") << true << 0;
}

void TstCli5::versionAndErase()
{
    QFETCH(bool, password);
    QFETCH(int, erases);
    QTemporaryDir Dir;
    TSim5Board Board;
    Board.Target.SetVersion({0x00, 0x07, 0x34, 0xB4});
    // A file holding the chip's own vectors.
    Save(Dir.filePath("own.txt"), {{0xFFE0, Board.Target.Memory(0xFFE0, 32)}});
    QStringList Args{"version", "--port", Board.Path(), "--family", "5xx"};
    if (password)
        Args << "--password" << "own.txt" << "--accept-erase-risk";
    else
        Args << "--erase";
    TCliResult R = RunCli(Dir.path(), Args);
    QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
    QVERIFY2(R.Out.join('\n').contains("00.07.34.B4"), qPrintable(Dump(R)));
    QCOMPARE(Board.Target.MassErases(), erases);
    Board.Target.SetStartInLoader(true);
    R = RunCli(Dir.path(), {"erase", "--port", Board.Path(), "--family", "5xx"});
    QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
    QCOMPARE(Board.Target.MassErases(), erases + 1);
}

void TstCli5::autoFamily_data()
{
    QTest::addColumn<bool>("newer");
    QTest::newRow("newer loader") << true;
    QTest::newRow("ROM loader") << false;
}

void TstCli5::autoFamily()
{
    QFETCH(bool, newer);
    QTemporaryDir Dir;
    const std::vector<TPiece> Pieces{{0xF000, testkit::Pattern(600, 3)}, {0xFFFE, {0x00, 0xF0}}};
    Save(Dir.filePath("f.txt"), Pieces);
    std::unique_ptr<TSim5Board> N;
    std::unique_ptr<TSimBoard> O;
    QString Port;
    if (newer) {
        N = std::make_unique<TSim5Board>();
        Port = N->Path();
    } else {
        O = std::make_unique<TSimBoard>();
        Port = O->Path();
    }
    const TCliResult R = RunCli(Dir.path(), {"program", "f.txt", "--port", Port, "--family", "auto"});
    QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
    QVERIFY(R.Out.contains(newer ? "Loader: F5xx/F6xx/FRxx" : "Loader: F1xx/F2xx/F4xx"));
    if (newer)
        QVERIFY(Holds(N->Target, Pieces));
    else
        QCOMPARE(O->Target.Memory(0xF000, 600), testkit::Pattern(600, 3));
}

// The ROM loader's frames get no answer from the newer loader: the run stops
// before anything is erased.
void TstCli5::wrongFamily()
{
    QTemporaryDir Dir;
    Save(Dir.filePath("f.txt"), {{0xF000, testkit::Pattern(16, 3)}});
    TSim5Board Board;
    // No --family is given, so the ROM loader's protocol is used. With no retries the first
    // unanswered exchange ends the run, and status 5 tells this from a port that would not open,
    // which gives 4.
    const TCliResult R = RunCli(Dir.path(), {"program", "f.txt", "--port", Board.Path(), "--retries", "0"});
    QVERIFY2(R.Exit == 5, qPrintable(Dump(R)));
    QCOMPARE(Board.Target.MassErases(), 0);
}

void TstCli5::record()
{
    QTemporaryDir Dir;
    Save(Dir.filePath("f.txt"), Image());
    TSim5Board Board;
    const TCliResult R = RunCli(Dir.path(), {"program", "f.txt", "--port", Board.Path(), "--family", "5xx",
                                             "--report", "rec.jsonl"});
    QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
    QFile F(Dir.filePath("rec.jsonl"));
    QVERIFY(F.open(QIODevice::ReadOnly));
    // The record holds one JSON object per line. Trimming drops the final line break, which would
    // otherwise give an empty last entry.
    const QList<QByteArray> Lines = F.readAll().trimmed().split('\n');
    bool Found = false;
    for (const QByteArray &L : Lines) {
        const QJsonObject O = QJsonDocument::fromJson(L).object();
        if (O.contains("loader_version")) {
            QCOMPARE(O.value("loader_version").toString(), QString("00.06.04.01"));
            Found = true;
        }
    }
    // Without this flag a record in which no line has the key would pass, since the comparison in
    // the loop would never run.
    QVERIFY(Found);
}

void TstCli5::update_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("erased");
    QTest::newRow("main") << "main" << "erased: main memory, 1900-197F";
    // Flash segments are 512 bytes here and information segments 128. The new image's 4400..46FF
    // touches 4400-45FF and 4600-47FF, its vectors touch FE00-FFFF, and 1900..1907 touches
    // 1900-197F. The main mode lists that last range too, because erasing main memory does not
    // cover it.
    QTest::newRow("segments") << "segments" << "erased: 4400-47FF, FE00-FFFF, 1900-197F";
}

// An update keeps what the new image does not cover: information segment D
// always, and with segments also the main flash outside the image's segments.
void TstCli5::update()
{
    QFETCH(QString, mode);
    QFETCH(QString, erased);
    QTemporaryDir Dir;
    // The block at 8000 tells the two modes apart, as the new image has nothing there. The old
    // block at 4400 runs to 47FF while the new one stops at 46FF, which leaves old bytes in a
    // segment that gets erased.
    const std::vector<TPiece> Old{{0x4400, testkit::Pattern(0x400, 1)},
                                  {0x8000, testkit::Pattern(0x40, 2)},
                                  {0xFFE0, testkit::Pattern(0x20, 3)}};
    const std::vector<TPiece> New{{0x4400, testkit::Pattern(0x300, 4)},
                                  {0xFFE0, testkit::Pattern(0x20, 5)},
                                  {0x1900, testkit::Pattern(8, 6)}};
    Save(Dir.filePath("old.txt"), Old);
    Save(Dir.filePath("new.txt"), New);
    TSim5Board Board;
    QCOMPARE(RunCli(Dir.path(), {"program", "old.txt", "--port", Board.Path(), "--family", "5xx"}).Exit, 0);
    Board.Target.SetMemory(0x1800, testkit::Pattern(0x80, 7));   // segment D: calibration data
    Board.Target.SetStartInLoader(true);
    // At this point the chip still holds the old vectors, so the password must come from old.txt
    // and not from the file being programmed.
    const TCliResult R = RunCli(Dir.path(), {"program", "new.txt", "--port", Board.Path(), "--family", "5xx",
                                             "--erase", mode, "--password", "old.txt", "--accept-erase-risk"});
    QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
    QVERIFY2(R.Out.last().contains(erased), qPrintable(Dump(R)));
    QVERIFY(Holds(Board.Target, New));
    QCOMPARE(Board.Target.Memory(0x1800, 0x80), testkit::Pattern(0x80, 7));
    QCOMPARE(Board.Target.Memory(0x8000, 0x40),
             mode == "segments" ? testkit::Pattern(0x40, 2) : std::vector<uint8_t>(0x40, 0xFF));
    // Past the new image in its last segment: erased.
    QCOMPARE(Board.Target.Memory(0x4700, 0x100), std::vector<uint8_t>(0x100, 0xFF));
}

void TstCli5::updateWrongPassword_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("main") << "main";
    QTest::newRow("segments") << "segments";
}

// A wrong OLD on an update: this loader answers that the password is wrong
// and erases the main memory itself. The log, the summary and the record
// say so alike; none of them says the update's segments may be erased.
void TstCli5::updateWrongPassword()
{
    QFETCH(QString, mode);
    QTemporaryDir Dir;
    const std::vector<TPiece> Old{{0x4400, testkit::Pattern(0x100, 1)}, {0xFFE0, testkit::Pattern(0x20, 3)}};
    const std::vector<TPiece> Wrong{{0x4400, testkit::Pattern(0x100, 1)}, {0xFFE0, testkit::Pattern(0x20, 9)}};
    Save(Dir.filePath("old.txt"), Old);
    Save(Dir.filePath("wrong.txt"), Wrong);
    Save(Dir.filePath("new.txt"), {{0x4400, testkit::Pattern(0x80, 4)}, {0xFFE0, testkit::Pattern(0x20, 5)}});
    TSim5Board Board;
    QCOMPARE(RunCli(Dir.path(), {"program", "old.txt", "--port", Board.Path(), "--family", "5xx"}).Exit, 0);
    Board.Target.SetMemory(0x1800, testkit::Pattern(0x80, 7));
    Board.Target.SetStartInLoader(true);
    const TCliResult R = RunCli(Dir.path(), {"program", "new.txt", "--port", Board.Path(), "--family", "5xx",
                                             "--erase", mode, "--password", "wrong.txt", "--accept-erase-risk",
                                             "--report", "r.jsonl", "--retries", "0"});
    QVERIFY2(R.Exit == 1, qPrintable(Dump(R)));
    QVERIFY(R.Out.contains("The loader erased the chip's main memory"));
    const QString Want = Board.Path() + ": Error in the password: the loader refused the password: the chip holds "
                                        "other firmware than wrong.txt; the loader erased the chip's main memory "
                                        "on the wrong password";
    QCOMPARE(R.Out.last(), Want);
    QFile F(Dir.filePath("r.jsonl"));
    QVERIFY(F.open(QIODevice::ReadOnly));
    const QJsonObject O = QJsonDocument::fromJson(F.readAll().trimmed()).object();
    QCOMPARE(O["summary"].toString(), Want.mid(Board.Path().size() + 2));
    QCOMPARE(O["step"].toString(), QString("password"));
    QCOMPARE(O["failure"].toString(), QString("refused"));
    // The loader's erase: the main memory gone, segment D kept.
    QCOMPARE(Board.Target.Memory(0x4400, 0x100), std::vector<uint8_t>(0x100, 0xFF));
    QCOMPARE(Board.Target.Memory(0x1800, 0x80), testkit::Pattern(0x80, 7));
}

void TstCli5::crcMismatch_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("step");
    QTest::newRow("program") << "program" << "the check of what was written (the loader's CRC of each block)";
    QTest::newRow("verify") << "verify" << "the comparison (the loader's CRC of each block)";
}

// --verify crc (the default) reads nothing back: a difference the loader's
// CRC shows is not called a read-back.
void TstCli5::crcMismatch()
{
    QFETCH(QString, command);
    QFETCH(QString, step);
    QTemporaryDir Dir;
    const std::vector<TPiece> Pieces{{0x4400, testkit::Pattern(0x40, 3)}, {0xFFE0, testkit::Pattern(0x20, 5)}};
    Save(Dir.filePath("f.txt"), Pieces);
    // Where the writing packet goes: found on a clean run.
    TSim5Board Probe;
    QCOMPARE(RunCli(Dir.path(), {"program", "f.txt", "--port", Probe.Path(), "--family", "5xx"}).Exit, 0);
    const std::vector<uint8_t> Log = Probe.Target.CommandLog();
    // RX data block (10h) or its fast kind (1Bh).
    const auto Write =
        std::find_if(Log.begin(), Log.end(), [](uint8_t Cmd) { return Cmd == 0x10 || Cmd == 0x1B; });
    QVERIFY(Write != Log.end());
    TSim5Board Board;
    QStringList Args{"program", "f.txt", "--port", Board.Path(), "--family", "5xx", "--retries", "0"};
    if (command == "verify") {
        // The chip holds the file but for one byte.
        QCOMPARE(RunCli(Dir.path(), Args).Exit, 0);
        Board.Target.SetMemory(0x4410, {0x00});
        Board.Target.SetStartInLoader(true);
        Args = {"verify", "f.txt", "--port", Board.Path(), "--family", "5xx", "--accept-erase-risk"};
    } else {
        Board.Target.AddFault({bslsim::FaultKind::AckUndone, int(Write - Log.begin())});
    }
    const TCliResult R = RunCli(Dir.path(), Args);
    QVERIFY2(R.Exit == 6, qPrintable(Dump(R)));
    QVERIFY2(R.Out.last().startsWith(Board.Path() + ": Error in " + step + ": the chip's memory differs from the file at "),
             qPrintable(R.Out.last()));
    QVERIFY(!R.Out.last().contains("read-back"));
}

void TstCli5::autoFirstPacket_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("why");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("refused") << int(bslsim::FaultKind::Refuse) << "the loader refused the version request" << 1;
    QTest::newRow("no reply") << int(bslsim::FaultKind::DropFrame) << "no answer from the loader" << 5;
}

// With --family auto the first packet tells the family: a failure of it is
// named so, not as the mass erase, and a refusal is no garbled reply.
void TstCli5::autoFirstPacket()
{
    QFETCH(int, fault);
    QFETCH(QString, why);
    QFETCH(int, exitCode);
    QTemporaryDir Dir;
    Save(Dir.filePath("f.txt"), {{0xF000, testkit::Pattern(16, 3)}});
    TSim5Board Board;
    Board.Target.AddFault({bslsim::FaultKind(fault), 0});
    const TCliResult R =
        RunCli(Dir.path(), {"program", "f.txt", "--port", Board.Path(), "--family", "auto", "--retries", "0"});
    QVERIFY2(R.Exit == exitCode, qPrintable(Dump(R)));
    const qsizetype At = R.Out.indexOf("Summary:");
    QVERIFY2(At >= 0, qPrintable(Dump(R)));
    QCOMPARE(R.Out.value(At + 1), Board.Path() + ": Error in telling the loader's family (the first packet, a "
                                                 "version request): " + why + "; its memory is unchanged");
    // A loader that never answered: the summary names what to check, with
    // this run's settings; a refusal is an answer.
    const QStringList Hint = R.Out.mid(At + 2);
    if (exitCode == 5) {
        QCOMPARE(Hint.size(), 4);
        QVERIFY2(Hint[0].contains("power") && Hint[1].contains("--invert-dtr") && Hint[1].contains("DTR plain")
                     && Hint[2].contains("--line-delay") && Hint[2].contains("(now: 0 ms)")
                     && Hint[3].contains("--family") && Hint[3].contains("(now: --family=auto)"),
                 qPrintable(Hint.join('\n')));
    } else {
        QVERIFY2(Hint.isEmpty(), qPrintable(Dump(R)));
    }
    QCOMPARE(Board.Target.MassErases(), 0);
}

// This main creates a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TstCli5)
#include "tst_cli5.moc"
