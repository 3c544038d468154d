// Production runs of the command-line programmer, end to end: the real
// executable against simulated loaders on pseudo-terminals. Updates that
// erase only main memory or only the segments the file covers.

#include "serialcounter.h"
#include "prjimage.h"

#include "clirunner.h"
#include "testkit.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QSysInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace clirunner;

namespace {

const QString DataDir = QStringLiteral(MOLVAR_IMAGE_DATA_DIR);

// The firmware the boards hold before an update: only its vectors matter
// (they are the loader's password).
std::vector<uint8_t> OldVectors()
{
    std::vector<uint8_t> V(32, 0xFF);
    V[30] = 0x00;
    V[31] = 0xE0;
    V[4] = 0x10;
    return V;
}

// A block of a file: where, and its bytes.
// The new firmware: code at C100 (700 bytes, over two main segments), its
// own vectors, and with Info 16 bytes of information memory at 1090.
std::vector<TPiece> NewFirmware(bool Info, bool Straddle)
{
    std::vector<uint8_t> Vectors(32, 0xFF);
    Vectors[30] = 0x00;
    Vectors[31] = 0xC1;
    std::vector<TPiece> P{{0xC100, testkit::Pattern(700, 0x21)}, {0xFFE0, Vectors}};
    if (Info)
        P.push_back({0x1090, testkit::Pattern(16, 0x90)});
    if (Straddle)
        P.push_back({0x10F0, testkit::Pattern(32, 0x0F)});
    return P;
}

// The flash a board holds (1000..FFFF) as a map from address to byte.
using TFlash = std::vector<uint8_t>;
constexpr uint32_t FlashFrom = 0x1000;
TFlash Flash(const TSimBoard &B)
{
    return B.Target.Memory(FlashFrom, 0x10000 - FlashFrom);
}

// "C000-C3FF FE00-FFFF": those ranges erased in Flash.
void EraseRanges(TFlash &F, const QString &Ranges)
{
    for (const QString &R : Ranges.split(' ', Qt::SkipEmptyParts)) {
        const QStringList Ends = R.split('-');
        const uint32_t First = Ends[0].toUInt(nullptr, 16), Last = Ends[1].toUInt(nullptr, 16);
        for (uint32_t a = First; a <= Last; ++a)
            F[a - FlashFrom] = 0xFF;
    }
}

// The first address where two flash images differ, or an empty text.
QString FirstDifference(const TFlash &Got, const TFlash &Want)
{
    for (size_t i = 0; i < Want.size(); ++i)
        if (Got[i] != Want[i])
            return QStringLiteral("%1: chip %2, expected %3")
                .arg(i + FlashFrom, 4, 16, QLatin1Char('0'))
                .arg(Got[i], 2, 16, QLatin1Char('0'))
                .arg(Want[i], 2, 16, QLatin1Char('0'));
    return {};
}

void WriteText(const QString &Path, const QByteArray &Text)
{
    QFile F(Path);
    QVERIFY(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(F.write(Text), Text.size());
}

QByteArray ReadText(const QString &Path)
{
    QFile F(Path);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray("(missing)");
}

// The counter file's lines: the next number, then the void records
// ("void N DEVICE TIME"), as "void N DEVICE".
QStringList CounterLines(const QString &Path)
{
    QStringList Out;
    for (const QString &L : QString::fromUtf8(ReadText(Path)).split('\n', Qt::SkipEmptyParts)) {
        const QStringList W = L.split(' ');
        Out << (W.value(0) == "void" ? W.mid(0, 3).join(' ') : L);
    }
    return Out;
}

// A folder with the new firmware (no byte at 1000) and the counter.
struct TSerialFiles {
    QTemporaryDir Dir;
    explicit TSerialFiles(const QByteArray &Counter)
    {
        Save(Dir.filePath("new.txt"), NewFirmware(false, false));
        WriteText(Dir.filePath("counter.txt"), Counter);
    }
    QString Counter() const { return Dir.filePath("counter.txt"); }
};

QStringList SerialArgs(const std::vector<TSimBoard *> &Boards, const QStringList &More = {})
{
    QStringList A{"program", "new.txt", "--serial", "0x1000", "--serial-file", "counter.txt"};
    for (const TSimBoard *B : Boards)
        A << "--port" << B->Path();
    return A + More;
}

// The serial number a board holds at 1000, little-endian.
uint64_t HeldSerial(const TSimBoard &B, unsigned Size)
{
    const std::vector<uint8_t> M = B.Target.Memory(0x1000, Size);
    uint64_t V = 0;
    for (unsigned i = 0; i < Size; ++i)
        V |= uint64_t(M[i]) << (8 * i);
    return V;
}

// Waits until every board's log (-v) shows its writing under way: the dump
// line of its first frame.
bool WaitWriting(QProcess &P, QByteArray &Out, const std::vector<TSimBoard *> &Boards)
{
    auto Writing = [&](const TSimBoard *B) {
        const QByteArray Prefix = B->Path().toUtf8() + ": ";
        return Out.indexOf(Prefix + "C100: ") >= 0;
    };
    QElapsedTimer T;
    T.start();
    while (T.elapsed() < 120000 && P.state() == QProcess::Running
           && !std::all_of(Boards.begin(), Boards.end(), Writing)) {
        P.waitForReadyRead(100);
        Out += P.readAllStandardOutput();
    }
    return std::all_of(Boards.begin(), Boards.end(), Writing);
}

}  // namespace

class TstCliProd : public QObject
{
    Q_OBJECT

private slots:
    void eraseKeeps_data();
    void eraseKeeps();
    void wrongPassword_data();
    void wrongPassword();
    void notBlank();
    void serialGang_data();
    void serialGang();
    void serialTwoProcesses();
    void serialInterrupted_data();
    void serialInterrupted();
    void serialRefused_data();
    void serialRefused();
    void serialPlantedLink();
    void serialCounterNames();
    void serialCounterKept();
    void serialTopValue_data();
    void serialTopValue();
    void jobCheckedFirst_data();
    void jobCheckedFirst();
    void interruptInEntry_data();
    void interruptInEntry();
    void info_data();
    void info();
    void reportAndJson();
    void quiet();
    void commandLine_data();
    void commandLine();
};

// An update erases what the row names and nothing else: every other byte of
// the flash, information memory first of all, keeps its value.
void TstCliProd::eraseKeeps_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("versionLo");
    QTest::addColumn<bool>("info");
    QTest::addColumn<bool>("straddle");
    QTest::addColumn<QString>("erased");    // ranges the chip must hold erased before the file's bytes
    QTest::addColumn<QString>("summary");
    QTest::newRow("main, no information bytes")
        << "main" << 0x61 << false << false << "1100-FFFF" << "Ok. erased: main memory 1100-FFFF";
    QTest::newRow("main, the file has information bytes")
        << "main" << 0x61 << true << false << "1100-FFFF 1080-10FF"
        << "Ok. erased: main memory 1100-FFFF, 1080-10FF";
    QTest::newRow("segments") << "segments" << 0x61 << false << false << "C000-C3FF FE00-FFFF"
                              << "Ok. erased: C000-C3FF, FE00-FFFF";
    QTest::newRow("segments and information bytes, old loader with the patch")
        << "segments" << 0x10 << true << false << "1080-10FF C000-C3FF FE00-FFFF"
        << "Ok. erased: 1080-10FF, C000-C3FF, FE00-FFFF";
    QTest::newRow("segments, a block across the end of information memory")
        << "segments" << 0x61 << false << true << "1080-10FF 1100-11FF C000-C3FF FE00-FFFF"
        << "Ok. erased: 1080-11FF, C000-C3FF, FE00-FFFF";
}

void TstCliProd::eraseKeeps()
{
    QFETCH(QString, mode);
    QFETCH(int, versionLo);
    QFETCH(bool, info);
    QFETCH(bool, straddle);
    QFETCH(QString, erased);
    QFETCH(QString, summary);
    QTemporaryDir Dir;
    Save(Dir.filePath("old.txt"), {{0xFFE0, OldVectors()}});
    const std::vector<TPiece> New = NewFirmware(info, straddle);
    Save(Dir.filePath("new.txt"), New);
    Save(Dir.filePath("patch.txt"), {{0x0220, PatchBytes()}});

    TSimBoard B{uint8_t(versionLo)};
    B.Target.SetMemory(0xFFE0, OldVectors());
    TFlash Want = Flash(B);   // the old program, calibration data in 1000..10FF
    EraseRanges(Want, erased);
    for (const TPiece &P : New)
        for (size_t i = 0; i < P.Bytes.size(); ++i)
            Want[P.Address + i - FlashFrom] = P.Bytes[i];

    const TCliResult R = RunCli(Dir.path(), {"program", "new.txt", "--port", B.Path(), "--erase", mode, "--password",
                                             "old.txt", "--patch", "patch.txt"});
    QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
    QCOMPARE(R.Out.last(), B.Path() + ": " + summary);
    QCOMPARE(B.Target.MassErases(), 0);
    const QString Diff = FirstDifference(Flash(B), Want);
    QVERIFY2(Diff.isEmpty(), qPrintable(Diff));
    // Unlocked with the old password, then the erase; the file read back.
    const QStringList Log = R.Out;
    QVERIFY(Log.indexOf("Sending the password... ok") < Log.indexOf("Erasing the flash... ok"));
    QVERIFY(Log.contains("Verifying... ok"));
    QCOMPARE(Log.value(Log.indexOf("Summary:") - 1), QString("Starting the program..."));
}

// A refused password ends the run before anything is erased or written.
void TstCliProd::wrongPassword_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("versionLo");
    QTest::newRow("main") << "main" << 0x61;
    QTest::newRow("segments, old loader") << "segments" << 0x10;
}

void TstCliProd::wrongPassword()
{
    QFETCH(QString, mode);
    QFETCH(int, versionLo);
    QTemporaryDir Dir;
    std::vector<uint8_t> Other = OldVectors();
    Other[0] = 0x12;   // the chip holds firmware with other vectors
    Save(Dir.filePath("old.txt"), {{0xFFE0, OldVectors()}});
    Save(Dir.filePath("new.txt"), NewFirmware(true, false));
    TSimBoard B{uint8_t(versionLo)};
    B.Target.SetMemory(0xFFE0, Other);
    const TFlash Before = Flash(B);

    const TCliResult R = RunCli(Dir.path(), {"program", "new.txt", "--port", B.Path(), "--erase", mode, "--password",
                                             "old.txt"});
    QVERIFY2(R.Exit == 1, qPrintable(Dump(R)));
    // (The command after the password may have been sent again: the summary
    // then counts the retries after these words.) Not "its memory is
    // unchanged": a loader from 2.00 on erases it on a wrong password
    // (SLAU319 §2.7); this 1.x one keeps it, as the memory shows.
    QVERIFY2(R.Out.last().startsWith(B.Path() + ": Error in the password: the loader refused the password: the chip "
                                                "holds other firmware than old.txt; a loader from 2.00 on erases its "
                                                "main and information memory on a wrong password"),
             qPrintable(R.Out.last()));
    QCOMPARE(B.Target.MassErases(), 0);
    QCOMPARE(B.Target.PartErases(), 0);
    const QString Diff = FirstDifference(Flash(B), Before);
    QVERIFY2(Diff.isEmpty(), qPrintable(Diff));
    QVERIFY(!R.Out.contains("Очистка памяти..."));
}

// A gang of four with one failing board: each board its own number, in the
// order of --port; the failing board's is recorded void, never given again.
void TstCliProd::serialGang_data()
{
    QTest::addColumn<QByteArray>("counter");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("first");        // the serial's bytes of the first board
    QTest::newRow("words") << QByteArray("1000\n") << "2" << "E8 03";
    QTest::newRow("double words past 65535, void lines kept")
        << QByteArray("70000\nvoid 69990 /dev/ttyUSB0 2026-01-01T10:00:00.000+00:00\n") << "4" << "70 11 01 00";
}

void TstCliProd::serialGang()
{
    QFETCH(QByteArray, counter);
    QFETCH(QString, size);
    QFETCH(QString, first);
    const uint64_t Start = counter.left(counter.indexOf('\n')).toULongLong();
    TSerialFiles F(counter);
    const QStringList Before = CounterLines(F.Counter());
    TSimBoard Boards[4];
    Boards[2].Target.SetBadCell(0xC180, 0xFF);   // stuck erased: the board fails its verify
    std::vector<TSimBoard *> All{&Boards[0], &Boards[1], &Boards[2], &Boards[3]};
    const TCliResult R = RunCli(F.Dir.path(), SerialArgs(All, {"--serial-size", size}));
    QVERIFY2(R.Exit == 6, qPrintable(Dump(R)));

    const unsigned Bytes = size.toUInt();
    QCOMPARE(testkit::HexText(Boards[0].Target.Memory(0x1000, Bytes)), first);
    for (int i = 0; i < 4; ++i) {
        const QString Line = R.Out.value(R.Out.indexOf("Summary:") + 1 + i);
        if (i == 2) {
            QVERIFY2(Line.startsWith(Boards[i].Path() + ": Error in the read-back: the chip's memory differs"),
                     qPrintable(Line));
            QVERIFY2(Line.endsWith("; serial " + QString::number(Start + 2) + " void"), qPrintable(Line));
            continue;
        }
        QCOMPARE(Line, Boards[i].Path() + ": Ok. serial " + QString::number(Start + i));
        QCOMPARE(HeldSerial(Boards[i], Bytes), Start + i);
        // The rest of the board is the file: the number took no byte of it.
        QVERIFY(Boards[i].Target.Memory(0xC100, 700) == testkit::Pattern(700, 0x21));
    }
    // The counter names the next free number; the earlier lines stay, the
    // failed board's number is added void.
    QStringList Want{QString::number(Start + 4)};
    Want << Before.mid(1) << "void " + QString::number(Start + 2) + " " + Boards[2].Path();
    QCOMPARE(CounterLines(F.Counter()), Want);
    QVERIFY(QRegularExpression(" \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d\n$")
                .match(QString::fromUtf8(ReadText(F.Counter())))
                .hasMatch());
}

// Two processes on one counter at once: no number twice, none skipped.
void TstCliProd::serialTwoProcesses()
{
    TSerialFiles F("500\n");
    TSimBoard Boards[8];
    std::vector<TSimBoard *> First, Second;
    for (int i = 0; i < 8; ++i)
        (i < 4 ? First : Second).push_back(&Boards[i]);
    QProcess P1, P2;
    StartCli(P1, F.Dir.path(), SerialArgs(First, {"--report", "report.jsonl"}));
    StartCli(P2, F.Dir.path(), SerialArgs(Second, {"--report", "report.jsonl"}));
    const TCliResult R1 = Finish(P1), R2 = Finish(P2);
    QVERIFY2(R1.Exit == 0, qPrintable(Dump(R1)));
    QVERIFY2(R2.Exit == 0, qPrintable(Dump(R2)));
    QList<uint64_t> Held;
    for (const TSimBoard &B : Boards)
        Held << HeldSerial(B, 2);
    // Each process's boards hold one consecutive range, in --port order.
    for (int p = 0; p < 2; ++p)
        for (int i = 1; i < 4; ++i)
            QCOMPARE(Held[p * 4 + i], Held[p * 4] + i);
    std::sort(Held.begin(), Held.end());
    for (int i = 0; i < 8; ++i)
        QCOMPARE(Held[i], uint64_t(500 + i));
    QCOMPARE(CounterLines(F.Counter()), QStringList{"508"});
    // Both processes appended to one report: whole lines, one per board,
    // each naming its board's number.
    const QList<QByteArray> Lines = ReadText(F.Dir.filePath("report.jsonl")).split('\n');
    QCOMPARE(Lines.size(), 9);
    QVERIFY(Lines.last().isEmpty());
    QList<uint64_t> Reported;
    for (int i = 0; i < 8; ++i) {
        QJsonParseError Err;
        const QJsonObject O = QJsonDocument::fromJson(Lines[i], &Err).object();
        QVERIFY2(Err.error == QJsonParseError::NoError, Lines[i].constData());
        QCOMPARE(O["result"].toString(), QString("ok"));
        Reported << uint64_t(O["serial"].toInteger());
    }
    std::sort(Reported.begin(), Reported.end());
    QCOMPARE(Reported, Held);
}

// Interrupted runs leave a counter that reads right: Ctrl-C records the
// boards' numbers void; a kill, which records nothing, still never lets the
// numbers it took be given again.
void TstCliProd::serialInterrupted_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl-C") << int(SIGINT);
    QTest::newRow("killed") << int(SIGKILL);
}

void TstCliProd::serialInterrupted()
{
    QFETCH(int, signal);
    TSerialFiles F("40\n");
    bslsim::PtyTarget::Options Paced;
    Paced.Paced = true;
    TSimBoard A{0x61, Paced}, B{0x61, Paced};
    QProcess P;
    StartCli(P, F.Dir.path(), SerialArgs({&A, &B}, {"-v"}));
    QByteArray Out;
    QVERIFY2(WaitWriting(P, Out, {&A, &B}), Out.constData());
    QVERIFY(::kill(pid_t(P.processId()), signal) == 0);
    const TCliResult R = Finish(P);
    if (signal == SIGINT) {
        QVERIFY2(R.Exit == 130, qPrintable(Dump(R)));
        QCOMPARE(CounterLines(F.Counter()), QStringList({"42", "void 40 " + A.Path(), "void 41 " + B.Path()}));
        QVERIFY(R.Out.contains(A.Path() + ": Error in the writing: interrupted; it is left erased and "
                                          "half-written; serial 40 void"));
    } else {
        QCOMPARE(R.Exit, -2);
        QCOMPARE(CounterLines(F.Counter()), QStringList({"42"}));
    }
    // No file of a half-done replacement is left beside it.
    QCOMPARE(QDir(F.Dir.path()).entryList({"counter.txt.new*"}, QDir::Files), QStringList());
    QCOMPARE(QDir(F.Dir.path()).entryList({".counter.txt.*"}, QDir::Files | QDir::Hidden | QDir::System),
             QStringList());

    // The next run goes on from there.
    TSimBoard C;
    const TCliResult Next = RunCli(F.Dir.path(), SerialArgs({&C}));
    QVERIFY2(Next.Exit == 0, qPrintable(Dump(Next)));
    QCOMPARE(HeldSerial(C, 2), uint64_t(42));
    QCOMPARE(CounterLines(F.Counter()).value(0), QString("43"));
}

// Refused before any board starts, the counter untouched.
void TstCliProd::serialRefused_data()
{
    QTest::addColumn<QByteArray>("counter");   // "(none)": no counter file
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");
    QTest::newRow("overlaps the file's bytes")
        << QByteArray("7\n") << QStringList{"--serial", "0xC2FF", "--serial-file", "counter.txt"} << 2
        << "--serial C2FF: the serial number's 2 bytes overlap new.txt's own bytes (at C2FF)";
    QTest::newRow("no counter file")
        << QByteArray("(none)") << QStringList{"--serial", "0x1000", "--serial-file", "counter.txt"} << 3
        << "counter.txt: the serial counter cannot be opened: No such file or directory (it must exist and hold "
           "the next number, e.g. 1000)";
    QTest::newRow("not a number")
        << QByteArray("next=5\n") << QStringList{"--serial", "0x1000", "--serial-file", "counter.txt"} << 3
        << "counter.txt: the serial counter's first line is not the next number (decimal, up to 4294967295)";
    QTest::newRow("past what two bytes hold")
        << QByteArray("65534\n") << QStringList{"--serial", "0x1000", "--serial-file", "counter.txt"} << 3
        << "counter.txt: the serial counter stands at 65534; 2 more numbers run past 65534, the largest number the "
           "serial's size hands out (1 left)";
}

void TstCliProd::serialRefused()
{
    QFETCH(QByteArray, counter);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    QTemporaryDir Dir;
    Save(Dir.filePath("new.txt"), NewFirmware(false, false));
    if (counter != "(none)")
        WriteText(Dir.filePath("counter.txt"), counter);
    TSimBoard A, B;
    const TCliResult R =
        RunCli(Dir.path(), QStringList{"program", "new.txt", "--port", A.Path(), "--port", B.Path()} + options);
    QVERIFY2(R.Exit == exitCode, qPrintable(Dump(R)));
    QCOMPARE(R.Err.split('\n').value(0), error);
    if (counter != "(none)")
        QCOMPARE(ReadText(Dir.filePath("counter.txt")), counter);
    QCOMPARE(A.Target.FramesReceived() + B.Target.FramesReceived(), 0);
}

// The counter is replaced through a new file of its own, created exclusively:
// a link planted beside it under a name a replacement might take (here the
// name of this process's replacement as it once was) is never written
// through, and the counter stays a file of its own. A counter that is itself
// a link is refused rather than replaced by a file, which would leave the
// file it names behind, never counting again.
void TstCliProd::serialPlantedLink()
{
    QTemporaryDir Dir;
    const QString Counter = Dir.filePath("counter.txt"), Victim = Dir.filePath("victim.txt");
    WriteText(Counter, "7\n");
    WriteText(Victim, "keep\n");
    QVERIFY(QFile::link(Victim, Counter + ".new." + QString::number(::getpid())));

    TSerialCounter C(Counter.toStdString());
    uint64_t First = 0;
    std::string Error;
    QVERIFY2(C.Take(2, 0xFFFF, First, Error), Error.c_str());
    QCOMPARE(First, uint64_t(7));
    QCOMPARE(ReadText(Counter), QByteArray("9\n"));
    QVERIFY(!QFileInfo(Counter).isSymLink());
    QCOMPARE(ReadText(Victim), QByteArray("keep\n"));

    const QString Linked = Dir.filePath("linked.txt");
    QVERIFY(QFile::link(Counter, Linked));
    TSerialCounter L(Linked.toStdString());
    QVERIFY(!L.Take(1, 0xFFFF, First, Error));
    QCOMPARE(QString::fromStdString(Error),
             Linked + ": the serial counter is a symbolic link; it is not followed");
    QCOMPARE(ReadText(Counter), QByteArray("9\n"));
    QVERIFY(QFileInfo(Linked).isSymLink());
}

// The port that is never there: a check made after the ports opened would
// show its error first.
const QString NoPort = QStringLiteral("/nonexistent/ttyUSB9");

// The counter's file as it stands: inode, size, times, mode.
struct TFileStamp {
    ino_t Inode = 0;
    off_t Size = 0;
    struct timespec Changed {};
    mode_t Mode = 0;
    explicit TFileStamp(const QString &Path)
    {
        struct stat St {};
        if (::lstat(QFile::encodeName(Path).constData(), &St) == 0) {
            Inode = St.st_ino;
            Size = St.st_size;
            Changed = St.st_mtim;
            Mode = St.st_mode;
        }
    }
    bool operator==(const TFileStamp &O) const
    {
        return Inode == O.Inode && Size == O.Size && Changed.tv_sec == O.Changed.tv_sec
               && Changed.tv_nsec == O.Changed.tv_nsec && Mode == O.Mode;
    }
};

// Two names of one counter (a hard link) would be locked through two lock
// files, and the first replacement would part them: such a counter is
// refused, by either name, before any port opens.
void TstCliProd::serialCounterNames()
{
    TSerialFiles F("300\n");
    const QString Alias = F.Dir.filePath("alias.txt");
    QVERIFY(::link(QFile::encodeName(F.Counter()).constData(), QFile::encodeName(Alias).constData()) == 0);
    TSimBoard A;
    for (const QString &Name : {QString("counter.txt"), QString("alias.txt")}) {
        const TCliResult R = RunCli(F.Dir.path(), {"program", "new.txt", "--serial", "0x1000", "--serial-file", Name,
                                                   "--port", A.Path(), "--port", NoPort});
        QVERIFY2(R.Exit == 3, qPrintable(Dump(R)));
        QCOMPARE(R.Err.split('\n').value(0),
                 Name + ": the serial counter has 2 names (hard links); it must have one, or two names of it could "
                        "hand out one number twice");
    }
    QCOMPARE(A.Target.FramesReceived(), 0);
    QCOMPARE(ReadText(F.Counter()), QByteArray("300\n"));
    QCOMPARE(ReadText(Alias), QByteArray("300\n"));
    TSerialCounter C(F.Counter().toStdString());
    uint64_t First = 0;
    std::string Error;
    QVERIFY(!C.Take(1, 0xFFFE, First, Error));
    // One name again: the counter counts.
    QVERIFY(QFile::remove(Alias));
    QVERIFY2(C.Take(1, 0xFFFE, First, Error), Error.c_str());
    QCOMPARE(First, uint64_t(300));
}

// A run in which no port opened leaves the counter alone, its file not even
// rewritten; a run that numbers boards replaces it with a file of the mode it
// had.
void TstCliProd::serialCounterKept()
{
    TSerialFiles F("20\n");
    QVERIFY(::chmod(QFile::encodeName(F.Counter()).constData(), 0640) == 0);
    const TFileStamp Before(F.Counter());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));   // a rewrite would show in the time
    const TCliResult None = RunCli(F.Dir.path(), {"program", "new.txt", "--serial", "0x1000", "--serial-file",
                                                  "counter.txt", "--port", NoPort});
    QVERIFY2(None.Exit == 4, qPrintable(Dump(None)));
    QVERIFY(TFileStamp(F.Counter()) == Before);
    QCOMPARE(ReadText(F.Counter()), QByteArray("20\n"));

    TSimBoard A;
    const TCliResult R = RunCli(F.Dir.path(), SerialArgs({&A}));
    QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
    QCOMPARE(ReadText(F.Counter()), QByteArray("21\n"));
    QCOMPARE(TFileStamp(F.Counter()).Mode & 07777, mode_t(0640));
}

// All FF is what erased flash holds: the top value of the serial's size is
// never handed out, and a counter that reached it says the numbers are used
// up.
void TstCliProd::serialTopValue_data()
{
    QTest::addColumn<QString>("size");
    QTest::addColumn<quint64>("start");
    QTest::newRow("two bytes") << "2" << quint64(65533);
    QTest::newRow("four bytes") << "4" << quint64(4294967293ull);
}

void TstCliProd::serialTopValue()
{
    QFETCH(QString, size);
    QFETCH(quint64, start);
    TSerialFiles F(QByteArray::number(start) + "\n");
    TSimBoard A, B;
    const TCliResult R = RunCli(F.Dir.path(), SerialArgs({&A, &B}, {"--serial-size", size}));
    QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
    const unsigned Bytes = size.toUInt();
    QCOMPARE(HeldSerial(A, Bytes), start);
    QCOMPARE(HeldSerial(B, Bytes), start + 1);
    QCOMPARE(ReadText(F.Counter()), QByteArray::number(start + 2) + "\n");

    // The next number would be all FF: refused before any port opens.
    TSimBoard C;
    const std::vector<uint8_t> Held = C.Target.Memory(0x1000, Bytes);
    const TCliResult Next = RunCli(F.Dir.path(), SerialArgs({&C}, {"--serial-size", size}));
    QVERIFY2(Next.Exit == 3, qPrintable(Dump(Next)));
    QCOMPARE(Next.Err.split('\n').value(0),
             "counter.txt: the numbers are used up: the serial counter stands at " + QString::number(start + 2)
                 + ", past " + QString::number(start + 1)
                 + ", the largest number the serial's size hands out (the one above it is all FF, the erased flash's "
                   "value)");
    QCOMPARE(C.Target.FramesReceived(), 0);
    QVERIFY(C.Target.Memory(0x1000, Bytes) == Held);
    QCOMPARE(ReadText(F.Counter()), QByteArray::number(start + 2) + "\n");
}

// Everything about the job is judged before the first port opens: the
// counter, the report, where the serial number goes. The port that is not
// there shows it: its error would come first otherwise, and no board gets a
// frame.
void TstCliProd::jobCheckedFirst_data()
{
    QTest::addColumn<QByteArray>("counter");   // "(none)": no counter file
    QTest::addColumn<QString>("plant");        // what is made before the run
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");
    const QStringList Serial{"--serial", "0x1000", "--serial-file", "counter.txt"};
    QTest::newRow("counter not a number")
        << QByteArray("abc\n") << "" << Serial << 3
        << "counter.txt: the serial counter's first line is not the next number (decimal, up to 4294967295)";
    QTest::newRow("counter missing")
        << QByteArray("(none)") << "" << Serial << 3
        << "counter.txt: the serial counter cannot be opened: No such file or directory (it must exist and hold "
           "the next number, e.g. 1000)";
    QTest::newRow("counter short of numbers for every port")
        << QByteArray("4294967293\n") << "" << Serial + QStringList{"--serial-size", "4", "--port", "/nonexistent/ttyUSB8"} << 3
        << "counter.txt: the serial counter stands at 4294967293; 3 more numbers run past 4294967294, the largest "
           "number the serial's size hands out (2 left)";
    QTest::newRow("counter used up")
        << QByteArray("65535\n") << "" << Serial << 3
        << "counter.txt: the numbers are used up: the serial counter stands at 65535, past 65534, the largest "
           "number the serial's size hands out (the one above it is all FF, the erased flash's value)";
    QTest::newRow("counter past four bytes")
        << QByteArray("4294967296\n") << "" << Serial + QStringList{"--serial-size", "4"} << 3
        << "counter.txt: the numbers are used up: the serial counter stands at 4294967296, past 4294967294, the "
           "largest number the serial's size hands out (the one above it is all FF, the erased flash's value)";
    QTest::newRow("lock cannot be taken")
        << QByteArray("5\n") << "lock-folder" << Serial << 3
        << "counter.txt.lock: cannot be opened for the lock: Is a directory";
    QTest::newRow("report is a symbolic link")
        << QByteArray("(none)") << "report-link" << QStringList{"--report", "r.jsonl"} << 3
        << "r.jsonl: the report is a symbolic link; it is not followed";
    QTest::newRow("report is a FIFO")
        << QByteArray("(none)") << "report-fifo" << QStringList{"--report", "r.jsonl"} << 3
        << "r.jsonl: the report is not a regular file (a FIFO, a device or a socket)";
    QTest::newRow("report is a device")
        << QByteArray("(none)") << "" << QStringList{"--report", "/dev/null"} << 3
        << "/dev/null: the report is not a regular file (a FIFO, a device or a socket)";
    QTest::newRow("report's folder missing")
        << QByteArray("(none)") << "" << QStringList{"--report", "no/r.jsonl"} << 3
        << "no/r.jsonl: the report cannot be opened: its folder does not exist";
    QTest::newRow("report is a folder")
        << QByteArray("(none)") << "report-folder" << QStringList{"--report", "r.jsonl"} << 3
        << "r.jsonl: the report is a folder, not a file";
    const QString Rom = "which does not keep a number: on the ROM loader's chips (--family rom) a serial number "
                        "goes into flash, information memory 1000-10FF or main memory 1100-FFFF";
    const QString Newer = "which does not keep a number: on the newer family's chips (--family 5xx) a serial number "
                          "goes into flash or FRAM, information memory 1800-19FF or main memory 4400-FFFFF (from "
                          "4400 on the family's default part)";
    QTest::newRow("serial in the ROM loader's own ROM")
        << QByteArray("5\n") << "" << QStringList{"--serial", "0x0FFF", "--serial-file", "counter.txt"} << 2
        << "--serial 0FFF: it lies in the loader's own ROM, " + Rom;
    QTest::newRow("serial in the ROM family's RAM")
        << QByteArray("5\n") << "" << QStringList{"--serial", "0x0300", "--serial-file", "counter.txt"} << 2
        << "--serial 0300: it lies in RAM, " + Rom;
    QTest::newRow("serial in the newer family's peripheral registers")
        << QByteArray("5\n") << "" << QStringList{"--serial", "0x0200", "--serial-file", "counter.txt", "--family", "5xx"} << 2
        << "--serial 0200: it lies in the peripheral registers, " + Newer;
    QTest::newRow("serial below 0200")
        << QByteArray("5\n") << "" << QStringList{"--serial", "0x0100", "--serial-file", "counter.txt"} << 2
        << "--serial 0100: it lies in the peripheral registers, " + Rom;
    QTest::newRow("serial above the ROM loader's reach")
        << QByteArray("5\n") << "" << QStringList{"--serial", "0x10000", "--serial-file", "counter.txt"} << 2
        << "--serial 10000: it lies in the upper memory, which the ROM loader does not reach (16-bit addresses), " + Rom;
    QTest::newRow("serial in the newer family's RAM")
        << QByteArray("5\n") << ""
        << QStringList{"--serial", "0x2400", "--serial-file", "counter.txt", "--family", "5xx"} << 2
        << "--serial 2400: it lies in RAM, " + Newer;
    QTest::newRow("serial in the newer loader's own area")
        << QByteArray("5\n") << ""
        << QStringList{"--serial", "0x1000", "--serial-file", "counter.txt", "--family", "5xx"} << 2
        << "--serial 1000: it lies in the loader's own area, " + Newer;
    QTest::newRow("serial where one family keeps it, with auto")
        << QByteArray("5\n") << ""
        << QStringList{"--serial", "0x1000", "--serial-file", "counter.txt", "--family", "auto"} << 2
        << "--serial 1000: it lies in the loader's own area, " + Newer
               + "; with --family auto it must suit both families";
}

void TstCliProd::jobCheckedFirst()
{
    QFETCH(QByteArray, counter);
    QFETCH(QString, plant);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    QTemporaryDir Dir;
    Save(Dir.filePath("new.txt"), NewFirmware(false, false));
    if (counter != "(none)")
        WriteText(Dir.filePath("counter.txt"), counter);
    const QByteArray Report = QFile::encodeName(Dir.filePath("r.jsonl"));
    if (plant == "lock-folder")
        QVERIFY(QDir(Dir.path()).mkdir("counter.txt.lock"));
    else if (plant == "report-link")
        QVERIFY(QFile::link(Dir.filePath("elsewhere.txt"), Dir.filePath("r.jsonl")));
    else if (plant == "report-fifo")
        QVERIFY(::mkfifo(Report.constData(), 0644) == 0);
    else if (plant == "report-folder")
        QVERIFY(QDir(Dir.path()).mkdir("r.jsonl"));
    TSimBoard A;
    const TCliResult R =
        RunCli(Dir.path(), QStringList{"program", "new.txt", "--port", A.Path(), "--port", NoPort} + options);
    QVERIFY2(R.Exit == exitCode, qPrintable(Dump(R)));
    QCOMPARE(R.Err.split('\n').value(0), error);
    QVERIFY2(!R.Err.contains("cannot be opened: no such device"), qPrintable(Dump(R)));
    QCOMPARE(A.Target.FramesReceived(), 0);
    if (counter != "(none)")
        QCOMPARE(ReadText(Dir.filePath("counter.txt")), counter);
    QVERIFY(!QFileInfo::exists(Dir.filePath("elsewhere.txt")));
}

void TstCliProd::interruptInEntry_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("summary");
    QTest::newRow("program") << QStringList{"program", "new.txt", "--report", "r.jsonl"}
                             << "Error in the mass erase: interrupted; its memory is unchanged";
    QTest::newRow("erase") << QStringList{"erase"} << "Error in the mass erase: interrupted; its memory is unchanged";
}

// Ctrl-C in the loader's entry, before any frame went out: the step it
// would have begun with is named, and the chip is untouched.
void TstCliProd::interruptInEntry()
{
    QFETCH(QStringList, args);
    QFETCH(QString, summary);
    QTemporaryDir Dir;
    Save(Dir.filePath("new.txt"), NewFirmware(false, false));
    TSimBoard A;
    // Every change of a control line is followed by 10 s: the entry lasts.
    QProcess P;
    StartCli(P, Dir.path(), args + QStringList{"--port", A.Path(), "--line-delay", "10000"});
    QTest::qWait(1500);
    QVERIFY(::kill(pid_t(P.processId()), SIGINT) == 0);
    const TCliResult R = Finish(P, 60000);
    ExpectCleanLines(R);
    QVERIFY2(R.Exit == 130, qPrintable(Dump(R)));
    QCOMPARE(R.Out.last(), A.Path() + ": " + summary);
    QCOMPARE(A.Target.FramesReceived(), 0);
    QCOMPARE(A.Target.MassErases(), 0);
    if (args.contains("--report")) {
        const QJsonObject O = QJsonDocument::fromJson(ReadText(Dir.filePath("r.jsonl")).trimmed()).object();
        QCOMPARE(O["step"].toString(), QString("erase"));
        QCOMPARE(O["failure"].toString(), QString("interrupted"));
        QCOMPARE(O["chip"].toString(), QString("untouched"));
    }
}

// info: what a file holds, from each input format, without a port.
void TstCliProd::info_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");   // empty: the file is there already
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("lines");    // after the format and SHA-256 lines
    QTest::addColumn<QStringList>("options");  // after FILE
    QTest::newRow("project file, overlapping blocks and gaps")
        << "fw.txt" << QByteArray("Name: fw\r\n@C000\r\n01 02 03 04\r\n@C002\r\nAA BB CC\r\n@C010\r\n10\r\n"
                                  "@FFFE\r\n00 C0\r\nq\r\n")
        << "project file"
        << QStringList{"Blocks: 4 (in file order)", "  C000-C003  4 bytes", "  C002-C004  3 bytes",
                       "  C010-C010  1 byte", "  FFFE-FFFF  2 bytes", "Bytes: 10",
                       "Reset vector: C000 (FFFE: 00 C0)",
                       "Overlaps: 1 (the later block's bytes are written last)", "  C002-C003 (blocks 1 and 2)",
                       "Gaps: 2", "  C005-C00F  11 bytes", "  C011-FFFD  16365 bytes"}
        << QStringList{};
    QTest::newRow("Intel HEX without a reset vector")
        << "fw.hex" << QByteArray(":02C00000AABBD9\n:00000001FF\n") << "Intel HEX"
        << QStringList{"Blocks: 1 (in file order)", "  C000-C001  2 bytes", "Bytes: 2",
                       "Reset vector: none (no bytes at FFFE..FFFF; an erased chip's FFFF)", "Overlaps: none",
                       "Gaps: none"}
        << QStringList{};
    // A file that reaches 10000 or above: every address with five digits.
    QTest::newRow("project file above FFFF")
        << "fw.txt" << QByteArray("Name: fw\r\n@FFFE\r\n00 F0 11 22\r\n@1C400\r\nAA BB\r\nq\r\n") << "project file"
        << QStringList{"Blocks: 2 (in file order)", "  0FFFE-10001  4 bytes", "  1C400-1C401  2 bytes", "Bytes: 6",
                       "Reset vector: F000 (FFFE: 00 F0)", "Overlaps: none", "Gaps: 1", "  10002-1C3FF  50174 bytes"}
        << QStringList{};
    QTest::newRow("Intel HEX with a linear base")
        << "fw.hex" << QByteArray(":02F00000AABBA9\n:020000040001F9\n:02C40000AABBD5\n:00000001FF\n") << "Intel HEX"
        << QStringList{"Blocks: 2 (in file order)", "  0F000-0F001  2 bytes", "  1C400-1C401  2 bytes", "Bytes: 4",
                       "Reset vector: none (no bytes at FFFE..FFFF; an erased chip's FFFF)", "Overlaps: none",
                       "Gaps: 1", "  0F002-1C3FF  54270 bytes"}
        << QStringList{};
    QTest::newRow("ELF from the toolchain")
        << DataDir + "/blink.elf" << QByteArray() << "ELF executable"
        << QStringList{"Blocks: 2 (in file order)", "  F000-F07D  126 bytes", "  FFE0-FFFF  32 bytes", "Bytes: 158",
                       "Reset vector: F000 (FFFE: 00 F0)", "Overlaps: none", "Gaps: 1", "  F07E-FFDF  3938 bytes"}
        << QStringList{};
    // The format is told by the content, not the name.
    const QStringList OneBlock{"Blocks: 1 (in file order)", "  C000-C001  2 bytes", "Bytes: 2",
                               "Reset vector: none (no bytes at FFFE..FFFF; an erased chip's FFFF)", "Overlaps: none",
                               "Gaps: none"};
    QTest::newRow("S-record named .a43, as srec_cat writes it")
        << "fw.a43" << QByteArray("S0060000686472BB\nS105C000AABBD5\nS5030001FB\n") << "S-record" << OneBlock
        << QStringList{};
    QTest::newRow("Intel HEX named .bin") << "fw.bin" << QByteArray(":02C00000AABBD9\n:00000001FF\n") << "Intel HEX"
                                          << OneBlock << QStringList{};
    QTest::newRow("TI-TXT named .s19") << "fw.s19" << QByteArray("@C000\nAA BB\nq\n") << "project file" << OneBlock
                                       << QStringList{};
    QTest::newRow("ELF named .bin")
        << "blink.bin" << ReadText(DataDir + "/blink.elf") << "ELF executable"
        << QStringList{"Blocks: 2 (in file order)", "  F000-F07D  126 bytes", "  FFE0-FFFF  32 bytes", "Bytes: 158",
                       "Reset vector: F000 (FFFE: 00 F0)", "Overlaps: none", "Gaps: 1", "  F07E-FFDF  3938 bytes"}
        << QStringList{};
    QTest::newRow("raw binary at --offset") << "fw.img" << QByteArray("\x00\xC0", 2) << "raw binary"
        << QStringList{"Blocks: 1 (in file order)", "  FFFE-FFFF  2 bytes", "Bytes: 2", "Reset vector: C000 (FFFE: 00 C0)",
                       "Overlaps: none", "Gaps: none"}
        << QStringList{"--offset", "0xFFFE"};
    QTest::newRow("--format bin over TI-TXT") << "fw.txt" << QByteArray("@C000\nq\n") << "raw binary"
        << QStringList{"Blocks: 1 (in file order)", "  1000-1007  8 bytes", "Bytes: 8",
                       "Reset vector: none (no bytes at FFFE..FFFF; an erased chip's FFFF)", "Overlaps: none",
                       "Gaps: none"}
        << QStringList{"--format", "bin", "--offset", "0x1000"};
}

void TstCliProd::info()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, format);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, options);
    QTemporaryDir Dir;
    if (!content.isEmpty())
        WriteText(Dir.filePath(file), content);
    const QByteArray Bytes = ReadText(QDir(Dir.path()).absoluteFilePath(file));
    const TCliResult R = RunCli(Dir.path(), QStringList{"info", file} + options);
    QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
    QCOMPARE(R.Out.value(0), file + ": " + format + ", " + QString::number(Bytes.size()) + " bytes");
    QCOMPARE(R.Out.value(1),
             "SHA-256: " + QString::fromLatin1(QCryptographicHash::hash(Bytes, QCryptographicHash::Sha256).toHex()));
    QCOMPARE(R.Out.mid(2), lines);

    // A file that does not load: its reason, status 3.
    WriteText(Dir.filePath("bad.hex"), ":02C00000AABBCC\n:00000001FF\n");
    const TCliResult Bad = RunCli(Dir.path(), {"info", "bad.hex"});
    QCOMPARE(Bad.Exit, 3);
    QCOMPARE(Bad.Err.trimmed(), QString("bad.hex:1: checksum CC is wrong; the record's bytes need D9"));
}

// --report appends one parseable line per board and run with what the
// record promises; --json puts one document on standard output and the log
// on standard error.
void TstCliProd::reportAndJson()
{
    TSerialFiles F("9\n");
    TSimBoard Good, Bad;
    Bad.Target.SetBadCell(0xC180, 0xFF);
    // One lost reply in the first run: the frame is sent again.
    Good.Target.AddFault({bslsim::FaultKind::NoReply, 4});
    const QStringList Args =
        SerialArgs({&Good, &Bad}, {"--serial-size", "4", "--report", "report.jsonl", "--json"});
    const TCliResult First = RunCli(F.Dir.path(), Args);
    QVERIFY2(First.Exit == 6, qPrintable(Dump(First)));
    const TCliResult Second = RunCli(F.Dir.path(), Args);
    QVERIFY2(Second.Exit == 6, qPrintable(Dump(Second)));

    const QByteArray Image = ReadText(F.Dir.filePath("new.txt"));
    const QString Sha = QString::fromLatin1(QCryptographicHash::hash(Image, QCryptographicHash::Sha256).toHex());
    const QList<QByteArray> Lines = ReadText(F.Dir.filePath("report.jsonl")).split('\n');
    QCOMPARE(Lines.size(), 5);
    const QRegularExpression Iso("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$");
    for (int i = 0; i < 4; ++i) {
        QJsonParseError Err;
        const QJsonObject O = QJsonDocument::fromJson(Lines[i], &Err).object();
        QVERIFY2(Err.error == QJsonParseError::NoError, Lines[i].constData());
        const bool Ok = i % 2 == 0;
        const TSimBoard &B = Ok ? Good : Bad;
        QVERIFY2(Iso.match(O["time"].toString()).hasMatch(), qPrintable(O["time"].toString()));
        QCOMPARE(O["host"].toString(), QSysInfo::machineHostName());
        QCOMPARE(O["command"].toVariant().toStringList(), Args);
        QCOMPARE(O["port"].toString(), B.Path());
        const QJsonObject Img = O["image"].toObject();
        QCOMPARE(Img["path"].toString(), QString("new.txt"));
        QCOMPARE(Img["file_size"].toInteger(), Image.size());
        QCOMPARE(Img["bytes"].toInteger(), 732);
        QCOMPARE(Img["sha256"].toString(), Sha);
        QCOMPARE(O["loader_version"].toString(), QString("01.61"));
        QCOMPARE(O["serial"].toInteger(), 9 + i);
        QCOMPARE(O["erase"].toString(), QString("all"));
        QVERIFY(O["duration_s"].toDouble() > 0);
        QCOMPARE(O["result"].toString(), QString(Ok ? "ok" : "failed"));
        if (Ok) {
            QVERIFY(O["step"].isNull() && O["failure"].isNull() && O["mismatch"].isNull());
            QCOMPARE(O["chip"].toString(), QString("verified"));
            QCOMPARE(O["exit"].toInt(), 0);
            QCOMPARE(O["retries"].toInt(), i == 0 ? 1 : 0);
            QCOMPARE(O["summary"].toString(), "Ok. serial " + QString::number(9 + i) + (i == 0 ? " (1 retry)" : ""));
        } else {
            QCOMPARE(O["step"].toString(), QString("verify"));
            QCOMPARE(O["failure"].toString(), QString("mismatch"));
            QCOMPARE(O["chip"].toString(), QString("written-not-verified"));
            QCOMPARE(O["mismatch"].toObject()["address"].toString(), QString("C180"));
            QCOMPARE(O["mismatch"].toObject()["chip"].toString(), QString("FF"));
            QCOMPARE(O["exit"].toInt(), 6);
            QCOMPARE(O["retries"].toInt(), 0);
        }
    }

    // Standard output is the document alone; the log went to standard error.
    QJsonParseError Err;
    const QJsonObject Doc = QJsonDocument::fromJson(Second.Out.join('\n').toUtf8(), &Err).object();
    QVERIFY2(Err.error == QJsonParseError::NoError, qPrintable(Dump(Second)));
    QCOMPARE(Doc["exit"].toInt(), 6);
    QCOMPARE(Doc["image"].toObject()["sha256"].toString(), Sha);
    const QJsonArray Boards = Doc["boards"].toArray();
    QCOMPARE(Boards.size(), 2);
    QCOMPARE(Boards[0].toObject()["serial"].toInteger(), 11);
    QCOMPARE(Boards[1].toObject()["failure"].toString(), QString("mismatch"));
    QVERIFY(Second.Err.contains(Good.Path() + ": Writing... ok"));
    QVERIFY(Second.Err.contains("Summary:"));
}

// -q: the summary alone on standard output, and on a terminal no progress
// line either; without it the progress line is drawn on the terminal and
// shows the time left once there is a pace to go by.
void TstCliProd::quiet()
{
    QTemporaryDir Dir;
    Save(Dir.filePath("new.txt"), NewFirmware(false, false));
    for (const bool Quiet : {true, false}) {
        bslsim::PtyTarget::Options Paced;
        Paced.Paced = true;
        TSimBoard A{0x61, Paced}, B{0x61, Paced};
        clirunner::TTerminal Terminal;
        QVERIFY(!Terminal.Path.isEmpty());
        QProcess P;
        P.setStandardErrorFile(Terminal.Path);
        StartCli(P, Dir.path(),
                 QStringList{"program", "new.txt", "--port", A.Path(), "--port", B.Path()}
                     + (Quiet ? QStringList{"-q"} : QStringList{}));
        const QByteArray Screen = Terminal.Capture(P);
        const TCliResult R = Finish(P);
        QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
        const QStringList Summary{"Summary:", A.Path() + ": Ok.", B.Path() + ": Ok."};
        const bool TimeLeft = QRegularExpression(", \\d+:\\d\\d left").match(QString::fromUtf8(Screen)).hasMatch();
        if (Quiet) {
            QCOMPARE(R.Out, Summary);
            QVERIFY2(!Screen.contains('\r') && !Screen.contains("%"), Screen.constData());
        } else {
            QCOMPARE(R.Out.mid(R.Out.size() - 3), Summary);
            QVERIFY(R.Out.contains(A.Path() + ": Writing... ok"));
            QVERIFY2(TimeLeft, Screen.constData());
        }
        QVERIFY(A.Target.Memory(0xC100, 700) == testkit::Pattern(700, 0x21));
    }
}

// Flash that stays not blank after the erase is erased again in the same
// segments (never by the mass erase), and after three erases the run stops;
// the information memory keeps its bytes throughout.
void TstCliProd::notBlank()
{
    QTemporaryDir Dir;
    Save(Dir.filePath("old.txt"), {{0xFFE0, OldVectors()}});
    Save(Dir.filePath("new.txt"), NewFirmware(false, false));
    TSimBoard B;
    B.Target.SetMemory(0xFFE0, OldVectors());
    B.Target.SetBadCell(0xC180, 0x00);   // never erases
    const std::vector<uint8_t> Info = B.Target.Memory(0x1000, 0x100);
    const TCliResult R = RunCli(Dir.path(), {"program", "new.txt", "--port", B.Path(), "--erase", "segments",
                                             "--password", "old.txt"});
    QVERIFY2(R.Exit == 1, qPrintable(Dump(R)));
    QVERIFY2(R.Out.last().startsWith(B.Path() + ": Error in the blank check: the flash is not blank after three "
                                                "erases; "),
             qPrintable(R.Out.last()));
    QVERIFY2(R.Out.last().endsWith("(erased: C000-C3FF, FE00-FFFF)"), qPrintable(R.Out.last()));
    QCOMPARE(B.Target.MassErases(), 0);
    QCOMPARE(B.Target.PartErases(), 3 * 3);   // three segments, three times
    QVERIFY(B.Target.Memory(0x1000, 0x100) == Info);
}

void TstCliProd::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    QTest::newRow("partial erase without the old password")
        << QStringList{"program", "f.txt", "--port", "a", "--erase", "main"}
        << "molvar_bsl_cli: --erase main needs --password OLD, the firmware the chip holds now (its interrupt "
           "vectors unlock the loader)";
    QTest::newRow("a password for the mass erase")
        << QStringList{"program", "f.txt", "--port", "a", "--password", "o.txt"}
        << "molvar_bsl_cli: --password applies to 'program' only with --erase main or --erase segments (the mass "
           "erase needs none)";
    QTest::newRow("unknown erase mode") << QStringList{"program", "f.txt", "--port", "a", "--erase", "info"}
                                        << "molvar_bsl_cli: --erase takes main, segments or all, not 'info'";
    QTest::newRow("serial without its counter")
        << QStringList{"program", "f.txt", "--port", "a", "--serial", "0x1000"}
        << "molvar_bsl_cli: --serial needs --serial-file COUNTER, the file that holds the next number";
    QTest::newRow("serial in the vectors")
        << QStringList{"program", "f.txt", "--port", "a", "--serial", "0xFFDF", "--serial-file", "c"}
        << "molvar_bsl_cli: --serial ADDR lies in the interrupt vectors (FFE0..FFFF), the loader's password";
    QTest::newRow("serial across FFFF into 10000")
        << QStringList{"program", "f.txt", "--port", "a", "--serial", "0xFFFF", "--serial-file", "c"}
        << "molvar_bsl_cli: --serial ADDR lies in the interrupt vectors (FFE0..FFFF), the loader's password";
    QTest::newRow("serial past FFFFF")
        << QStringList{"program", "f.txt", "--port", "a", "--serial", "0xFFFFD", "--serial-file", "c", "--serial-size", "4"}
        << "molvar_bsl_cli: --serial ADDR + 4 bytes runs past 0xFFFFF";
    QTest::newRow("serial above FFFFF")
        << QStringList{"program", "f.txt", "--port", "a", "--serial", "0x100000", "--serial-file", "c"}
        << "molvar_bsl_cli: --serial ADDR '0x100000' is no address from 0 to 0xFFFFF (hexadecimal needs 0x: 0x1000)";
    QTest::newRow("serial of three bytes")
        << QStringList{"program", "f.txt", "--port", "a", "--serial", "0x1000", "--serial-file", "c", "--serial-size", "3"}
        << "molvar_bsl_cli: --serial-size takes 2 or 4 (bytes), not '3'";
    QTest::newRow("info takes no port") << QStringList{"info", "f.txt", "--port", "a"}
                                        << "molvar_bsl_cli: option --port does not apply to 'info'";
    QTest::newRow("info needs its file") << QStringList{"info"} << "molvar_bsl_cli: 'info' needs the FILE to show";
    QTest::newRow("erase mode for verify") << QStringList{"verify", "f.txt", "--port", "a", "--erase", "main"}
                                           << "molvar_bsl_cli: option --erase does not apply to 'verify'";
    // The production line's database.
    QTest::newRow("a password in --db, masked")
        << QStringList{"program", "f.txt", "--port", "a", "--db", "Driver=X;Server=db;PWD=hunter2"}
        << "molvar_bsl_cli: --db must not hold the password (Driver=X;Server=db;PWD=***): put it in the DSN, in "
           "MOLVAR_DB_PASSWORD or in a file only you may read (--db-password-file)";
    QTest::newRow("two counters") << QStringList{"program", "f.txt", "--port", "a", "--serial", "0x1000",
                                                 "--serial-file", "c", "--db", "line", "--product", "p"}
                                  << "molvar_bsl_cli: --serial-file and --db both keep serial numbers: give one of them";
    QTest::newRow("a database serial without its product")
        << QStringList{"program", "f.txt", "--port", "a", "--serial", "0x1000", "--db", "line"}
        << "molvar_bsl_cli: --serial with --db needs --product NAME, the counter in the database";
    QTest::newRow("a station without the database") << QStringList{"program", "f.txt", "--port", "a", "--station", "s"}
                                                    << "molvar_bsl_cli: --station needs --db, the production line's database";
    QTest::newRow("a product for verify") << QStringList{"verify", "f.txt", "--port", "a", "--db", "l", "--product", "p"}
                                          << "molvar_bsl_cli: option --product does not apply to 'verify'";
    QTest::newRow("db without its action") << QStringList{"db", "--db", "line"}
                                           << "molvar_bsl_cli: 'db' needs sync, boards or summary";
    QTest::newRow("db of no action") << QStringList{"db", "drop", "--db", "line"}
                                     << "molvar_bsl_cli: 'db' takes sync, boards or summary, not 'drop'";
    QTest::newRow("db without --db") << QStringList{"db", "boards"}
                                     << "molvar_bsl_cli: 'db' needs --db, a DSN's name or a connection string";
    QTest::newRow("db since of no time") << QStringList{"db", "boards", "--db", "line", "--since", "monday"}
                                         << "molvar_bsl_cli: --since 'monday' is no local time (2027-01-03, "
                                            "2027-01-03T14:30 or 2027-01-03T14:30:15)";
    QTest::newRow("db sync with a filter") << QStringList{"db", "sync", "--db", "line", "--station", "s"}
                                           << "molvar_bsl_cli: 'db sync' takes neither --since, --station nor --json";
}

void TstCliProd::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QTemporaryDir Dir;
    const TCliResult R = RunCli(Dir.path(), args);
    QVERIFY2(R.Exit == 2, qPrintable(Dump(R)));
    QCOMPARE(R.Err.split('\n').value(0), error);
}

QTEST_MAIN(TstCliProd)
#include "tst_cliprod.moc"
