// Production runs of the command-line programmer, end to end: the real
// executable against simulated loaders on pseudo-terminals. Updates that
// erase only main memory or only the segments the file covers.

#include "prjimage.h"

#include "clirunner.h"
#include "testkit.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace clirunner;

namespace {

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
struct TPiece {
    uint16_t Address;
    std::vector<uint8_t> Bytes;
};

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

void Save(const QString &Path, const std::vector<TPiece> &Pieces)
{
    TMolvarProject P;
    P.Name = "prod test";
    for (const TPiece &Pc : Pieces)
        P.Blocks.push_back(MakeBlock(Pc.Address, Pc.Bytes.data(), Pc.Bytes.size()));
    std::string Error;
    QVERIFY2(SaveProjectFile(P, Path.toStdString(), Error), Error.c_str());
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

}  // namespace

class TstCliProd : public QObject
{
    Q_OBJECT

private slots:
    void eraseKeeps_data();
    void eraseKeeps();
    void wrongPassword_data();
    void wrongPassword();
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
    QVERIFY(Log.indexOf("Проверка пароля...") < Log.indexOf("Очистка памяти..."));
    QVERIFY(Log.contains("Проверка программы..."));
    QCOMPARE(Log.value(Log.indexOf("Summary:") - 1), QString("Запуск программы..."));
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
    QCOMPARE(R.Out.last(), B.Path() + ": Ошибка! Проверка пароля... - the loader refused the password: the chip "
                                      "holds other firmware than the password's file; its memory is unchanged");
    QCOMPARE(B.Target.MassErases(), 0);
    QCOMPARE(B.Target.PartErases(), 0);
    const QString Diff = FirstDifference(Flash(B), Before);
    QVERIFY2(Diff.isEmpty(), qPrintable(Diff));
    QVERIFY(!R.Out.contains("Очистка памяти..."));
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
    QTest::newRow("erase mode for verify") << QStringList{"verify", "f.txt", "--port", "a", "--erase", "main"}
                                           << "molvar_bsl_cli: option --erase does not apply to 'verify'";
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
