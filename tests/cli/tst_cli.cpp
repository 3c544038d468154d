// The command-line programmer end to end: the real executable, run as a
// process, talks through the real serial binding to pseudo-terminals served by
// the simulated loader in this test process.

#include "cliports.h"
#include "prjimage.h"

#include "bslsim.h"
#include "testkit.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest>

using bslsim::BslTarget;
using bslsim::Fault;
using bslsim::FaultKind;
using bslsim::PtyTarget;

namespace {

const QString Cli = QStringLiteral(MOLVAR_CLI_PATH);
const QString DataDir = QStringLiteral(MOLVAR_IMAGE_DATA_DIR);

// The test image: code at C000 (over six frames, its end odd) and the
// interrupt vectors, whose reset vector points at the code.
struct TImage {
    struct Region {
        uint16_t Address;
        QByteArray Bytes;
    };
    std::vector<Region> Regions;

    TImage()
    {
        QByteArray Code(1501, 0);
        for (int i = 0; i < Code.size(); ++i)
            Code[i] = char((i * 37 + (i >> 7)) ^ 0x5A);
        QByteArray Vectors(32, char(0xFF));
        Vectors[30] = char(0x00);
        Vectors[31] = char(0xC0);
        Vectors[2] = char(0x42);   // another vector, so the password is not all FF
        Regions = {{0xC000, Code}, {0xFFE0, Vectors}};
    }
    int Bytes() const
    {
        int n = 0;
        for (const Region &R : Regions)
            n += int(R.Bytes.size());
        return n;
    }
};
const TImage Image;

std::vector<uint8_t> Vec(const QByteArray &B)
{
    return std::vector<uint8_t>(B.begin(), B.end());
}

// The loader patch of the simulated old loader: 64 bytes run from 0220.
std::vector<uint8_t> PatchBytes()
{
    std::vector<uint8_t> P(64);
    for (size_t i = 0; i < P.size(); ++i)
        P[i] = uint8_t(0x40 + i);
    return P;
}

// A simulated board on a pseudo-terminal.
struct TSimBoard {
    BslTarget Target;
    std::unique_ptr<PtyTarget> Pty;

    explicit TSimBoard(uint8_t VersionLo = 0x61, PtyTarget::Options Opt = {})
    {
        Target.SetStartInLoader(true);
        Target.SetVersion(0x01, VersionLo);
        Target.SetExpectedPatch(PatchBytes());
        Pty = std::make_unique<PtyTarget>(&Target, Opt);
    }
    QString Path() const { return QString::fromStdString(Pty->SlavePath()); }
    // The chip as if programmed with the image.
    void HoldImage()
    {
        for (const TImage::Region &R : Image.Regions)
            Target.SetMemory(R.Address, Vec(R.Bytes));
    }
    bool HoldsImage() const
    {
        for (const TImage::Region &R : Image.Regions)
            if (Target.Memory(R.Address, size_t(R.Bytes.size())) != Vec(R.Bytes))
                return false;
        return true;
    }
};

struct TCliResult {
    int Exit = -1;
    QStringList Out;   // standard output, line by line
    QString Err;
    QByteArray OutBytes, ErrBytes;   // as written
};

void WriteAll(const QString &Path, const QByteArray &Bytes)
{
    QFile f(Path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(Bytes), Bytes.size());
}

// A folder with the image in every format and the patch.
struct TFiles {
    QTemporaryDir Dir;

    TFiles()
    {
        TMolvarProject P;
        P.Name = "cli test";
        QStringList SrecArgs;
        for (size_t i = 0; i < Image.Regions.size(); ++i) {
            const TImage::Region &R = Image.Regions[i];
            P.Blocks.push_back(MakeBlock(R.Address, reinterpret_cast<const uint8_t *>(R.Bytes.data()),
                                         size_t(R.Bytes.size())));
            const QString Bin = Dir.filePath(QString("region%1.bin").arg(i));
            WriteAll(Bin, R.Bytes);
            SrecArgs << Bin << "-binary" << "-offset" << QString::number(R.Address);
        }
        std::string Error;
        QVERIFY2(SaveProjectFile(P, Dir.filePath("image.txt").toStdString(), Error), Error.c_str());
        QProcess Srec;
        Srec.start("srec_cat", SrecArgs + QStringList{"-o", Dir.filePath("image.hex"), "-intel"});
        QVERIFY2(Srec.waitForFinished(30000) && Srec.exitCode() == 0, "srec_cat failed (is srecord installed?)");

        TMolvarProject Patch;
        const std::vector<uint8_t> PB = PatchBytes();
        Patch.Blocks.push_back(MakeBlock(0x0220, PB.data(), PB.size()));
        QVERIFY(SaveProjectFile(Patch, Dir.filePath("patch.txt").toStdString(), Error));
    }
    QString Path(const QString &Name) const { return Dir.filePath(Name); }
};

// Starts the program in Dir with Args.
void StartCli(QProcess &P, const QString &Dir, const QStringList &Args)
{
    P.setWorkingDirectory(Dir);
    P.start(Cli, Args);
    QVERIFY2(P.waitForStarted(), qPrintable(P.errorString()));
}

TCliResult Finish(QProcess &P, int TimeoutMs = 120000)
{
    TCliResult R;
    if (!P.waitForFinished(TimeoutMs)) {
        P.kill();
        P.waitForFinished();
        R.Err = "TIMED OUT\n";
    }
    R.Exit = P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -2;
    R.OutBytes = P.readAllStandardOutput();
    R.ErrBytes = P.readAllStandardError();
    const QString Out = QString::fromUtf8(R.OutBytes);
    R.Out = Out.split('\n');
    if (!R.Out.isEmpty() && R.Out.last().isEmpty())
        R.Out.removeLast();
    R.Err += QString::fromUtf8(R.ErrBytes);
    return R;
}

// A line that mixes the two languages: a Cyrillic letter and an English word
// (three or more small Latin letters). Paths, option names ("--baud") and
// hexadecimal are no words of either.
bool MixesLanguages(const QString &Line)
{
    static const QRegularExpression Cyrillic("[\\x{0400}-\\x{04FF}]");
    static const QRegularExpression English("(^|[^A-Za-z])[a-z]{3,}($|[^A-Za-z])");
    QStringList Words;
    for (const QString &W : Line.split(' ', Qt::SkipEmptyParts))
        if (!W.contains('/') && !W.startsWith('-') && !W.contains('\\'))
            Words << W;
    const QString Kept = Words.join(' ');
    return Kept.contains(Cyrillic) && Kept.contains(English);
}

// What every run must give: valid UTF-8 on both streams, and no line in two
// languages.
void ExpectCleanLines(const TCliResult &R)
{
    for (const QByteArray *Bytes : {&R.OutBytes, &R.ErrBytes}) {
        QStringDecoder Utf8(QStringDecoder::Utf8);
        const QString Text = Utf8.decode(*Bytes);
        QVERIFY2(!Utf8.hasError(), Bytes->toHex(' ').constData());
        for (const QString &Line : Text.split('\n'))
            QVERIFY2(!MixesLanguages(Line), qPrintable("two languages in one line: " + Line));
    }
}

TCliResult RunCli(const QString &Dir, const QStringList &Args)
{
    QProcess P;
    StartCli(P, Dir, Args);
    TCliResult R = Finish(P);
    ExpectCleanLines(R);
    return R;
}

// Log lines without the frames' dump lines and the traffic.
QStringList Steps(const QStringList &Lines, const QString &Prefix = {})
{
    static const QRegularExpression Dump("^[0-9A-F]{4,}: ");
    QStringList Out;
    for (QString L : Lines) {
        if (!Prefix.isEmpty()) {
            if (!L.startsWith(Prefix))
                continue;
            L = L.mid(Prefix.size());
        }
        if (!Dump.match(L).hasMatch() && !L.startsWith('('))
            Out << L;
    }
    return Out;
}

QString HexOf(char Byte)
{
    const uint8_t V = uint8_t(Byte);
    return testkit::HexText(&V, 1);
}

QString Dump(const TCliResult &R)
{
    return "exit " + QString::number(R.Exit) + "\n--- stdout\n" + R.Out.join('\n') + "\n--- stderr\n" + R.Err;
}

}  // namespace

class TstCli : public QObject
{
    Q_OBJECT

private slots:
    void program_data();
    void program();
    void fourBoards_data();
    void fourBoards();
    void verify_data();
    void verify();
    void read_data();
    void read();
    void readOutputFile_data();
    void readOutputFile();
    void readToStandardOutput();
    void eraseAndVersion();
    void summary_data();
    void summary();
    void namesThatAreNoUtf8();
    void refusedBeforeThePort_data();
    void refusedBeforeThePort();
    void interrupt_data();
    void interrupt();
    void progressOnTerminal();
    void commandLine_data();
    void commandLine();
    void portsList();
};

// The whole sequence on both loader paths, from each input format.
void TstCli::program_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("versionLo");
    QTest::addColumn<QStringList>("options");
    QTest::newRow("new loader, project file") << "image.txt" << 0x61 << QStringList{};
    QTest::newRow("old loader with patch, Intel HEX from srec_cat")
        << "image.hex" << 0x10 << QStringList{"--patch", "patch.txt"};
    QTest::newRow("new loader at 38400, project file") << "image.txt" << 0x61 << QStringList{"--baud", "38400"};
    QTest::newRow("new loader, ELF from the toolchain, traffic, wiring options")
        << DataDir + "/blink.elf" << 0x61 << QStringList{"--traffic", "--swap-dtr-rts", "--line-delay", "1"};
}

void TstCli::program()
{
    QFETCH(QString, file);
    QFETCH(int, versionLo);
    QFETCH(QStringList, options);
    TFiles F;
    TSimBoard B{uint8_t(versionLo)};
    const TCliResult R = RunCli(F.Dir.path(), QStringList{"program", file, "--port", B.Path()} + options);
    QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));

    TMolvarProject Expected;
    TImageFault Fault;
    QVERIFY(LoadImageFile(QDir(F.Dir.path()).absoluteFilePath(file).toStdString(), Expected, Fault));
    for (const auto &Blk : Expected.Blocks) {
        std::vector<uint8_t> Bytes(Blk->Data.begin(), Blk->Data.begin() + Blk->Size);
        QVERIFY2(B.Target.Memory(uint16_t(Blk->Address), Bytes.size()) == Bytes,
                 qPrintable(QString("block at %1").arg(Blk->Address, 4, 16)));
    }

    QStringList Want = {"Очистка памяти...", "Ok.", "Проверка пароля...", "Ok.", "Проверка версии BSL...", "Ok.",
                        versionLo == 0x10 ? "BSL Ver = 01.10" : "BSL Ver = 01.61"};
    if (versionLo == 0x10)
        Want << "Необходим патч." << "Старт с $C22..." << "Ok." << "Проверка пароля..." << "Ok."
             << "Загрузка патча..." << "Ok." << "Проверка патча..." << "Ok.";
    if (options.contains("--baud"))
        Want << "Смена скорости: 38400..." << "Ok.";
    Want << "Проверка чистоты..." << "Запись программы...";
    for (int i = 0; i < Expected.BlockCount(); ++i)
        Want << "Ok.";
    Want << "Проверка программы...";
    for (int i = 0; i < Expected.BlockCount(); ++i)
        Want << "Ok.";
    Want << "Запуск программы..." << "Summary:" << B.Path() + ": Ok.";
    QCOMPARE(Steps(R.Out), Want);
    // Off a terminal: plain lines, no progress line redrawn in place.
    QVERIFY(!R.Err.contains('\r'));
    QVERIFY(!R.Out.join('\n').contains('\r'));
    if (options.contains("--traffic"))
        QVERIFY(R.Out.contains("(10)-> 80 18 04 04 06 A5 06 A5 7B E3 "));
}

// Four boards at once; one of them with a fault fails alone.
void TstCli::fourBoards_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("a bad flash cell")
        << "cell" << 6
        << "Error in the read-back: the chip's memory differs from the file at C123 (chip 00, file %1); "
           "it is left written but not verified";
    QTest::newRow("no reply in the middle of the writing")
        << "noreply" << 5 << "Error in the writing: no answer from the loader; it is left erased and half-written";
}

void TstCli::fourBoards()
{
    QFETCH(QString, fault);
    QFETCH(int, exitCode);
    QFETCH(QString, outcome);
    TFiles F;
    TSimBoard Boards[4];
    constexpr int Faulty = 2;
    if (fault == "cell")
        Boards[Faulty].Target.SetBadCell(0xC123, 0x00);
    else
        Boards[Faulty].Target.AddFault({FaultKind::NoReply, 6});   // erase, password, version, then the 4th write
    QStringList Args{"program", "image.txt"};
    for (const TSimBoard &B : Boards)
        Args << "--port" << B.Path();
    const TCliResult R = RunCli(F.Dir.path(), Args);
    QVERIFY2(R.Exit == exitCode, qPrintable(Dump(R)));

    // Every line of the log names its board.
    const int SummaryAt = int(R.Out.indexOf("Summary:"));
    QVERIFY(SummaryAt > 0);
    for (int i = 0; i < SummaryAt; ++i) {
        bool Named = false;
        for (const TSimBoard &B : Boards)
            Named = Named || R.Out[i].startsWith(B.Path() + ": ");
        QVERIFY2(Named, qPrintable(R.Out[i]));
    }
    const QString Expected = outcome.contains("%1")
                                 ? outcome.arg(HexOf(Image.Regions[0].Bytes[0x123]))
                                 : outcome;
    const QStringList Log = R.Out.mid(0, SummaryAt);
    for (int i = 0; i < 4; ++i) {
        const TSimBoard &B = Boards[i];
        QCOMPARE(R.Out.value(SummaryAt + 1 + i), B.Path() + ": " + (i == Faulty ? Expected : QString("Ok.")));
        QCOMPARE(B.HoldsImage(), i != Faulty);
        QCOMPARE(Steps(Log, B.Path() + ": ").last(), i == Faulty ? QString("Ошибка!") : QString("Запуск программы..."));
    }
}

void TstCli::verify_data()
{
    QTest::addColumn<QString>("chip");
    QTest::addColumn<int>("versionLo");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("programmed chip") << "image" << 0x61 << 0 << "Ok.";
    QTest::newRow("programmed chip, old loader through the patch") << "image" << 0x10 << 0 << "Ok.";
    QTest::newRow("one byte changed")
        << "changed" << 0x61 << 6
        << "Error in the read-back: the chip's memory differs from the file at C2F5 (chip 00, file %1); "
           "its memory is unchanged";
    QTest::newRow("other firmware")
        << "other" << 0x61 << 6
        << "Error in the password: the loader refused the password: the chip holds other firmware than the file, "
           "or none; its memory is unchanged";
}

void TstCli::verify()
{
    QFETCH(QString, chip);
    QFETCH(int, versionLo);
    QFETCH(int, exitCode);
    QFETCH(QString, outcome);
    TFiles F;
    TSimBoard B{uint8_t(versionLo)};
    B.HoldImage();
    if (chip == "changed")
        B.Target.SetMemory(0xC2F5, {0x00});
    if (chip == "other")
        B.Target.SetMemory(0xFFE2, {0x43});
    const std::vector<uint8_t> Before = B.Target.Memory(0x1000, 0xF000);

    const TCliResult R = RunCli(F.Dir.path(), {"verify", "image.txt", "--port", B.Path(), "--patch", "patch.txt"});
    QVERIFY2(R.Exit == exitCode, qPrintable(Dump(R)));
    const QString Expected = outcome.contains("%1")
                                 ? outcome.arg(HexOf(Image.Regions[0].Bytes[0x2F5]))
                                 : outcome;
    QCOMPARE(R.Out.last(), B.Path() + ": " + Expected);
    QCOMPARE(B.Target.MassErases(), 0);
    QVERIFY(B.Target.Memory(0x1000, 0xF000) == Before);
    QCOMPARE(Steps(R.Out).contains("Необходим патч."), versionLo == 0x10);
    if (exitCode == 0)
        QVERIFY(Steps(R.Out).contains("Проверка программы..."));
}

void TstCli::read_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("password");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("three frames from an odd address") << 0xC001 << 501 << true << 0;
    QTest::newRow("the vectors") << 0xFFE0 << 32 << true << 0;
    QTest::newRow("no password for a programmed chip") << 0xC000 << 16 << false << 1;
}

void TstCli::read()
{
    QFETCH(int, address);
    QFETCH(int, length);
    QFETCH(bool, password);
    QFETCH(int, exitCode);
    TFiles F;
    TSimBoard B;
    B.HoldImage();
    QStringList Args{"read", "0x" + QString::number(address, 16), QString::number(length), "--port", B.Path(),
                     "-o", "out.txt"};
    if (password)
        Args << "--password" << "image.hex";
    const TCliResult R = RunCli(F.Dir.path(), Args);
    QVERIFY2(R.Exit == exitCode, qPrintable(Dump(R)));
    QCOMPARE(B.Target.MassErases(), 0);
    if (exitCode != 0) {
        // Nothing is left behind: no file, no temporary one.
        QVERIFY(!QFile::exists(F.Path("out.txt")));
        QCOMPARE(QDir(F.Dir.path()).entryList(QDir::Files | QDir::Hidden).filter(".part"), QStringList());
        QVERIFY2(R.Out.last().contains("the loader refused the erased chip's password"), qPrintable(Dump(R)));
        return;
    }
    // The file holds the image's bytes, and the window's parser reads it.
    TMolvarProject Out;
    Out.LoadFromFile(F.Path("out.txt").toStdString());
    QVERIFY(Out.Complete);
    QCOMPARE(Out.BlockCount(), 1);
    QCOMPARE(Out.GetBlock(0)->Address, address);
    QCOMPARE(Out.GetBlock(0)->Size, length);
    QByteArray Expected;
    for (const TImage::Region &Rg : Image.Regions)
        if (address >= Rg.Address && address < Rg.Address + Rg.Bytes.size())
            Expected = Rg.Bytes.mid(address - Rg.Address, length);
    QCOMPARE(Expected.size(), length);
    QByteArray Got;
    for (int i = 0; i < length; ++i)
        Got += char(Out.GetBlock(0)->GetByte(i));
    QCOMPARE(Got.toHex(), Expected.toHex());
}

// 'read -o OUT' writes through a new temporary file of its own beside OUT:
// links planted at OUT's name or at the names a writer might use are never
// followed, and OUT is checked before the port is opened.
void TstCli::readOutputFile_data()
{
    QTest::addColumn<QString>("setup");    // what is on disk before the run
    QTest::addColumn<QString>("output");   // -o
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");    // the first line of stderr
    QTest::newRow("links at OUT.part and other temporary names") << "links" << "out.txt" << 0 << "";
    QTest::newRow("a file at OUT is replaced") << "file" << "out.txt" << 0 << "";
    QTest::newRow("a link at OUT") << "link" << "out.txt" << 3 << "out.txt: is a symbolic link; it is not followed";
    QTest::newRow("a folder at OUT") << "folder" << "out.txt" << 3 << "out.txt: is a folder, not a file";
    QTest::newRow("a device at OUT") << "" << "/dev/null" << 3 << "/dev/null: is not a regular file";
    QTest::newRow("no such folder") << "" << "none/out.txt" << 3 << "none/out.txt: cannot be written: no folder none/";
    QTest::newRow("a folder that takes no file") << "" << "/sys/out.txt" << 3
                                                 << "/sys/out.txt: cannot be written: Permission denied";
}

void TstCli::readOutputFile()
{
    QFETCH(QString, setup);
    QFETCH(QString, output);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    namespace fs = std::filesystem;
    TFiles F;
    TSimBoard B;
    B.HoldImage();
    const fs::path Dir = F.Dir.path().toStdString();
    const QByteArray Victim = "the file a planted link leads to\n";
    WriteAll(F.Path("victim.txt"), Victim);
    const QStringList Links = {"out.txt.part", ".out.txt.part", "out.txt.tmp", "out.txt~"};
    if (setup == "links")
        for (const QString &L : Links)
            fs::create_symlink(Dir / "victim.txt", Dir / L.toStdString());
    if (setup == "link")
        fs::create_symlink(Dir / "victim.txt", Dir / "out.txt");
    if (setup == "folder")
        QVERIFY(QDir(F.Dir.path()).mkdir("out.txt"));
    if (setup == "file")
        WriteAll(F.Path("out.txt"), "old contents\n");

    const TCliResult R = RunCli(F.Dir.path(), {"read", "0xC000", "0x20", "--port", B.Path(), "-o", output,
                                               "--password", "image.txt"});
    QVERIFY2(R.Exit == exitCode, qPrintable(Dump(R)));
    // The planted links still lead where they did, and what they lead to is
    // untouched.
    QFile V(F.Path("victim.txt"));
    QVERIFY(V.open(QIODevice::ReadOnly));
    QCOMPARE(V.readAll(), Victim);
    for (const QString &L : Links)
        if (setup == "links")
            QCOMPARE(fs::read_symlink(Dir / L.toStdString()), Dir / "victim.txt");
    // No temporary file is left behind.
    QCOMPARE(QDir(F.Dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).filter(QRegularExpression("\\.part$")),
             setup == "links" ? QStringList({".out.txt.part", "out.txt.part"}) : QStringList());
    if (exitCode != 0) {
        QCOMPARE(R.Err.split('\n').value(0), error);
        // Refused before the port was opened: not a frame went out.
        QCOMPARE(B.Target.FramesReceived(), 0);
        QCOMPARE(fs::is_symlink(Dir / "out.txt"), setup == "link");
        return;
    }
    QVERIFY(!fs::is_symlink(Dir / "out.txt"));
    TMolvarProject Out;
    Out.LoadFromFile(F.Path("out.txt").toStdString());
    QVERIFY(Out.Complete);
    QCOMPARE(Out.GetBlock(0)->Address, 0xC000);
    QCOMPARE(Out.GetBlock(0)->Size, 0x20);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(Out.GetBlock(0)->Data.data()), 0x20).toHex(),
             Image.Regions[0].Bytes.left(0x20).toHex());
}

// 'read -o -': the project file on standard output, byte for byte, and every
// line of the log on standard error.
void TstCli::readToStandardOutput()
{
    TFiles F;
    TSimBoard B;
    B.HoldImage();
    const TCliResult R = RunCli(F.Dir.path(), {"read", "0xFFE0", "32", "--port", B.Path(), "-o", "-", "--password",
                                               "image.hex"});
    QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
    TMolvarProject Expected;
    Expected.Name = "read";
    Expected.Info = "\r\nread from " + B.Path().toStdString() + ": 32 bytes at FFE0";
    const QByteArray &Vectors = Image.Regions[1].Bytes;
    Expected.Blocks.push_back(MakeBlock(0xFFE0, reinterpret_cast<const uint8_t *>(Vectors.data()), 32));
    QCOMPARE(R.OutBytes, QByteArray::fromStdString(ProjectFileText(Expected)));
    const QStringList Err = R.Err.split('\n', Qt::SkipEmptyParts);
    QVERIFY2(Err.contains("Проверка пароля...") && Err.contains("Чтение..."), qPrintable(R.Err));
    QCOMPARE(Err.last(), QString("32 bytes from FFE0 written to standard output"));
}

// The summary says what the outcome shows, and advises no option the command
// does not take.
void TstCli::summary_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("chip");   // what the chip holds
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("outcome");
    // A vector cell stuck at 00: the erase is acknowledged and done, yet the
    // erased chip's password (32 x FF) is refused.
    const QString NotErased = "Error in the password: the mass erase was acknowledged, but the loader refused the "
                              "erased chip's password; it may still hold its old firmware";
    QTest::newRow("program, erase did not take") << QStringList{"program", "image.txt"} << "stuck" << 1 << NotErased;
    QTest::newRow("version --erase, erase did not take") << QStringList{"version", "--erase"} << "stuck" << 1
                                                         << NotErased;
    QTest::newRow("read of a programmed chip without its password")
        << QStringList{"read", "0xC000", "16", "-o", "o.txt"} << "image" << 1
        << "Error in the password: the loader refused the erased chip's password: the chip holds firmware (give it "
           "with --password FILE); its memory is unchanged";
    QTest::newRow("version with another firmware's password")
        << QStringList{"version", "--password", "image.txt"} << "other" << 1
        << "Error in the password: the loader refused the password: the chip holds other firmware than image.txt; "
           "its memory is unchanged";
    // Replies garbled on the line, every time the frame is sent: their own
    // status, not a refusal (1) and not a verdict on the chip (6).
    QTest::newRow("program, version reply garbled")
        << QStringList{"program", "image.txt"} << "garbled version" << 7
        << "Error in the version read: the loader's reply came garbled (check the cable and the adapter); it is left "
           "erased";
    QTest::newRow("verify, password answered by a byte of no known kind")
        << QStringList{"verify", "image.txt"} << "garbled password" << 7
        << "Error in the password: the loader's reply came garbled (check the cable and the adapter); its memory is "
           "unchanged";
}

void TstCli::summary()
{
    QFETCH(QStringList, args);
    QFETCH(QString, chip);
    QFETCH(int, exitCode);
    QFETCH(QString, outcome);
    TFiles F;
    TSimBoard B;
    B.HoldImage();
    if (chip == "stuck")
        B.Target.SetBadCell(0xFFE0, 0x00);
    if (chip == "other")
        B.Target.SetMemory(0xFFE2, {0x43});
    // The fault hits the frame and every resend of it (the frames that follow).
    for (int Frame = 0; Frame < 3; ++Frame) {
        if (chip == "garbled version")   // erase, password, then the version read
            B.Target.AddFault({FaultKind::CorruptData, 2 + Frame});
        if (chip == "garbled password")   // verify begins with the password
            B.Target.AddFault({FaultKind::WrongKind, Frame});
    }
    const TCliResult R = RunCli(F.Dir.path(), args + QStringList{"--port", B.Path()});
    QVERIFY2(R.Exit == exitCode, qPrintable(Dump(R)));
    QCOMPARE(R.Out.last(), B.Path() + ": " + outcome);
    QVERIFY(!B.Target.Running());
}

// Names that are no UTF-8 (a file, a command typed with a stray byte) come
// out escaped in the error lines.
void TstCli::namesThatAreNoUtf8()
{
    TFiles F;
    const struct {
        const char *Args;   // for printf: the arguments after the program's name
        int Exit;
        QString Error;
    } Cases[] = {
        {"program n\\300\\301.hex --port /nonexistent/ttyUSB9", 3,
         "n\\xC0\\xC1.hex: cannot be opened: No such file or directory"},
        {"fl\\033[2Jash", 2, "molvar_bsl_cli: unknown command 'fl\\x1B[2Jash'"},
    };
    for (const auto &C : Cases) {
        QProcess P;
        P.setWorkingDirectory(F.Dir.path());
        // The shell hands the bytes over as they are; QProcess would re-encode them.
        P.start("/bin/sh", {"-c", QString("exec \"$0\" $(printf '%1')").arg(C.Args), Cli});
        QVERIFY(P.waitForStarted());
        const TCliResult R = Finish(P);
        ExpectCleanLines(R);
        QVERIFY2(R.Exit == C.Exit, qPrintable(Dump(R)));
        QCOMPARE(R.Err.split('\n').value(0), C.Error);
    }
}

void TstCli::eraseAndVersion()
{
    TFiles F;
    {
        TSimBoard B;
        B.HoldImage();
        const TCliResult R = RunCli(F.Dir.path(), {"erase", "--port", B.Path()});
        QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
        QCOMPARE(Steps(R.Out), QStringList({"Очистка памяти...", "Ok."}));
        QCOMPARE(B.Target.MassErases(), 1);
        QVERIFY(B.Target.Memory(0xC000, 64) == std::vector<uint8_t>(64, 0xFF));
    }
    {
        // Asked for with --erase: as the window does, erase, the erased
        // chip's password, the version.
        TSimBoard B(0x61);
        const TCliResult R = RunCli(F.Dir.path(), {"version", "--erase", "--port", B.Path()});
        QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
        QCOMPARE(Steps(R.Out), QStringList({"Очистка памяти...", "Ok.", "Проверка пароля...", "Ok.",
                                            "Проверка версии BSL...", "Ok.", "BSL Ver = 01.61"}));
        QCOMPARE(B.Target.MassErases(), 1);
    }
    {
        // With the firmware's password the chip keeps it.
        TSimBoard B(0x10);
        B.HoldImage();
        const TCliResult R = RunCli(F.Dir.path(), {"version", "--port", B.Path(), "--password", "image.txt"});
        QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
        QVERIFY(Steps(R.Out).contains("BSL Ver = 01.10"));
        QCOMPARE(B.Target.MassErases(), 0);
        QVERIFY(B.HoldsImage());
    }
}

// A file that does not parse is refused before the port is opened: with a
// port that cannot be opened, the status is still that of the bad file.
void TstCli::refusedBeforeThePort_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");
    QTest::newRow("project file") << "bad.txt" << QByteArray("Name: x\r\n@C000\r\nAA ZZ\r\nq\r\n")
                                  << QStringList{"program", "bad.txt"} << 3 << "bad.txt:3: \"ZZ\" is no hexadecimal number";
    QTest::newRow("Intel HEX") << "bad.hex" << QByteArray(":02C00000AABBCC\n:00000001FF\n")
                               << QStringList{"verify", "bad.hex"} << 3
                               << "bad.hex:1: checksum CC is wrong; the record's bytes need D9";
    QTest::newRow("ELF") << "bad.elf" << QByteArray("elf:machine") << QStringList{"program", "bad.elf"} << 3
                         << "bad.elf: ELF header: built for machine 40, not for the MSP430 (105)";
    QTest::newRow("missing file") << "" << QByteArray() << QStringList{"program", "none.hex"} << 3
                                  << "none.hex: cannot be opened: No such file or directory";
    QTest::newRow("password file") << "bad.txt" << QByteArray("@FFE0\r\n") << QStringList{"version", "--password", "bad.txt"}
                                   << 3 << "bad.txt:1: the file ends inside the block that starts at line 1: no closing \"q\" line";
    QTest::newRow("patch file") << "bad.txt" << QByteArray("q\r\n")
                                << QStringList{"program", "image.txt", "--patch", "bad.txt"} << 3
                                << "bad.txt: the patch file holds no block (its first block is the patch)";
    QTest::newRow("patch in flash") << "patch.txt" << QByteArray("@F000\r\n01 02\r\nq\r\n")
                                    << QStringList{"verify", "image.txt", "--patch", "patch.txt"} << 3
                                    << "patch.txt: the patch's block is at F000, not at 0220 in RAM where the loader "
                                       "runs it";
    QTest::newRow("patch elsewhere in RAM") << "patch.txt" << QByteArray("@0300\r\n01 02\r\nq\r\n")
                                            << QStringList{"read", "0", "2", "-o", "o.txt", "--patch", "patch.txt"}
                                            << 3
                                            << "patch.txt: the patch's block is at 0300, not at 0220 in RAM where "
                                               "the loader runs it";
    QTest::newRow("patch past the RAM") << "patch.txt" << QByteArray("patch:0220+07E1")
                                        << QStringList{"program", "image.txt", "--patch", "patch.txt"} << 3
                                        << "patch.txt: the patch's block (0220..0A00) runs past the RAM, which ends "
                                           "below 0A00";
    QTest::newRow("project that is only q") << "empty.txt" << QByteArray("Name: empty\r\nq\r\n")
                                            << QStringList{"program", "empty.txt"} << 3
                                            << "empty.txt: holds no data bytes; there is nothing to program";
    QTest::newRow("Intel HEX of nothing but its end") << "empty.hex" << QByteArray(":00000001FF\n")
                                                      << QStringList{"verify", "empty.hex"} << 3
                                                      << "empty.hex: holds no data bytes; there is nothing to compare";
    QTest::newRow("empty password file") << "empty.txt" << QByteArray("q\r\n")
                                         << QStringList{"version", "--password", "empty.txt"} << 3
                                         << "empty.txt: holds no data bytes, so no password";
    // File bytes quoted in a fault come out escaped, never raw: a lone UTF-8
    // lead byte, an escape character, a C1 control.
    QTest::newRow("Intel HEX line that begins with a stray byte")
        << "bad.hex" << QByteArray("\xC3:00000001FF\n") << QStringList{"program", "bad.hex"} << 3
        << "bad.hex:1: a record begins with \":\"; this line begins with \"\\xC3\"";
    QTest::newRow("Intel HEX digit that is an escape character")
        << "bad.hex" << QByteArray(":02C000\x1B" "0AABBCC\n") << QStringList{"program", "bad.hex"} << 3
        << "bad.hex:1: column 8: \"\\x1B\" is no hexadecimal digit";
    QTest::newRow("Intel HEX digit that is a C1 control")
        << "bad.hex" << QByteArray(":02\xC2\x9B") << QStringList{"program", "bad.hex"} << 3
        << "bad.hex:1: column 4: \"\\xC2\" is no hexadecimal digit";
    QTest::newRow("good file, port missing") << "" << QByteArray() << QStringList{"program", "image.txt"} << 4
                                             << "/nonexistent/ttyUSB9: the port cannot be opened: no such device; "
                                                "nothing was sent";
}

void TstCli::refusedBeforeThePort()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    TFiles F;
    if (content == "elf:machine") {
        QFile Elf(DataDir + "/blink.elf");
        QVERIFY(Elf.open(QIODevice::ReadOnly));
        content = Elf.readAll();
        content[18] = 40;   // e_machine: ARM
    }
    if (content.startsWith("patch:")) {
        // "patch:AAAA+NNNN": one block of NNNN bytes at AAAA.
        bool Ok1 = false, Ok2 = false;
        const int Address = content.mid(6, 4).toInt(&Ok1, 16), Size = content.mid(11, 4).toInt(&Ok2, 16);
        QVERIFY(Ok1 && Ok2);
        const std::vector<uint8_t> Bytes(size_t(Size), 0x3C);
        TMolvarProject P;
        P.Blocks.push_back(MakeBlock(uint16_t(Address), Bytes.data(), Bytes.size()));
        content = QByteArray::fromStdString(ProjectFileText(P));
    }
    if (!file.isEmpty())
        WriteAll(F.Path(file), content);
    const TCliResult R = RunCli(F.Dir.path(), args + QStringList{"--port", "/nonexistent/ttyUSB9"});
    QVERIFY2(R.Exit == exitCode, qPrintable(Dump(R)));
    QCOMPARE(R.Err.trimmed().split('\n').first(), error);
}

// Ctrl-C, or the terminal closed (SIGHUP), while two boards are being
// written: both stop before their next exchange, nothing is started, and the
// summary says what each chip holds.
void TstCli::interrupt_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl-C") << int(SIGINT);
    QTest::newRow("terminal closed") << int(SIGHUP);
}

void TstCli::interrupt()
{
    QFETCH(int, signal);
    TFiles F;
    PtyTarget::Options Paced;
    Paced.Paced = true;
    TSimBoard Boards[2] = {TSimBoard(0x61, Paced), TSimBoard(0x61, Paced)};
    QProcess P;
    StartCli(P, F.Dir.path(), {"program", "image.txt", "--port", Boards[0].Path(), "--port", Boards[1].Path()});
    // Interrupted once both boards are writing: each has logged the dump line
    // of its first frame (logged before the frame goes out).
    QByteArray Out;
    auto Writing = [&](const TSimBoard &B) {
        const QByteArray Prefix = B.Path().toUtf8() + ": ";
        const qsizetype At = Out.indexOf(Prefix + "Запись программы...");
        return At >= 0 && Out.indexOf(Prefix + "C000: ", At) > At;
    };
    QElapsedTimer T;
    T.start();
    while (T.elapsed() < 60000 && !(Writing(Boards[0]) && Writing(Boards[1]))) {
        P.waitForReadyRead(100);
        Out += P.readAllStandardOutput();
    }
    QVERIFY2(Writing(Boards[0]) && Writing(Boards[1]), Out.constData());
    QVERIFY(::kill(pid_t(P.processId()), signal) == 0);
    TCliResult R = Finish(P, 60000);
    R.OutBytes = Out + R.OutBytes;
    ExpectCleanLines(R);
    R.Out = QString::fromUtf8(Out).split('\n') + R.Out;
    QVERIFY2(R.Exit == 130, qPrintable(Dump(R)));
    QVERIFY(R.Err.contains("Interrupted"));
    const QStringList Log = R.Out.mid(0, R.Out.indexOf("Summary:"));
    for (const TSimBoard &B : Boards) {
        const QStringList S = Steps(Log, B.Path() + ": ");
        QCOMPARE(S.mid(S.size() - 2), QStringList({"Прервано оператором.", "Ошибка!"}));
        QVERIFY2(R.Out.contains(B.Path() + ": Error in the writing: interrupted; it is left erased and half-written"),
                 qPrintable(Dump(R)));
        // Half-written: the first frame is there, the end of the code is not.
        const QByteArray &Code = Image.Regions[0].Bytes;
        QVERIFY(B.Target.Memory(0xC000, 16) == Vec(Code.left(16)));
        QVERIFY(B.Target.Memory(0xC000 + 1500 - 16, 16) != Vec(Code.mid(1500 - 16, 16)));
    }
}

// With standard error on a terminal, one progress line is redrawn in place
// and taken away at the end; the log lines stay plain on standard output.
void TstCli::progressOnTerminal()
{
    TFiles F;
    TSimBoard B;
    const int Master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(Master >= 0);
    QVERIFY(::grantpt(Master) == 0 && ::unlockpt(Master) == 0);
    const QString Terminal = QString::fromLocal8Bit(::ptsname(Master));
    ::fcntl(Master, F_SETFL, ::fcntl(Master, F_GETFL) | O_NONBLOCK);

    QProcess P;
    P.setStandardErrorFile(Terminal);
    StartCli(P, F.Dir.path(), {"program", "image.txt", "--port", B.Path()});
    QByteArray Screen;
    auto Drain = [&] {
        char Buf[4096];
        ssize_t n;
        while ((n = ::read(Master, Buf, sizeof Buf)) > 0)
            Screen.append(Buf, n);
    };
    while (!P.waitForFinished(50))
        Drain();
    Drain();
    ::close(Master);
    QCOMPARE(P.exitCode(), 0);
    const QByteArray Clear = "\r\033[K";
    // Written and read back: twice the image's bytes.
    const QByteArray Whole = QByteArray::number(2 * Image.Bytes());
    QVERIFY2(Screen.contains(Clear + "0/" + Whole + " 0% bytes"), Screen.constData());
    QVERIFY2(Screen.contains(Clear + Whole + "/" + Whole + " 100% bytes"), Screen.constData());
    QVERIFY(Screen.endsWith(Clear));
    QVERIFY(!P.readAllStandardOutput().contains('\r'));
}

void TstCli::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("text");   // the first line of stderr, or of stdout on success
    QTest::newRow("nothing") << QStringList{} << 2 << "molvar_bsl_cli: no command given";
    QTest::newRow("unknown command") << QStringList{"flash"} << 2 << "molvar_bsl_cli: unknown command 'flash'";
    QTest::newRow("no port") << QStringList{"program", "image.txt"} << 2 << "molvar_bsl_cli: 'program' needs --port DEV";
    QTest::newRow("no file") << QStringList{"verify", "--port", "/dev/null"} << 2
                             << "molvar_bsl_cli: 'verify' needs the FILE to compare";
    QTest::newRow("hexadecimal without 0x")
        << QStringList{"read", "F000", "16", "--port", "/dev/null", "-o", "o.txt"} << 2
        << "molvar_bsl_cli: ADDR 'F000' is no address from 0 to 0xFFFF (hexadecimal needs 0x: 0xF000)";
    QTest::newRow("past FFFF") << QStringList{"read", "0xFFF0", "0x20", "--port", "/dev/null", "-o", "o.txt"} << 2
                               << "molvar_bsl_cli: ADDR + LEN runs past 0xFFFF";
    QTest::newRow("read without -o") << QStringList{"read", "0", "1", "--port", "/dev/null"} << 2
                                     << "molvar_bsl_cli: 'read' needs -o OUT, the project file to write";
    QTest::newRow("read of two ports")
        << QStringList{"read", "0", "1", "--port", "a", "--port", "b", "-o", "o.txt"} << 2
        << "molvar_bsl_cli: 'read' takes one --port";
    QTest::newRow("option of another command") << QStringList{"erase", "--port", "a", "--patch", "p.txt"} << 2
                                               << "molvar_bsl_cli: option --patch does not apply to 'erase'";
    QTest::newRow("port twice") << QStringList{"program", "f", "--port", "a", "--port=a"} << 2
                                << "molvar_bsl_cli: port a is given twice";
    QTest::newRow("unknown speed") << QStringList{"program", "f", "--port", "a", "--baud", "115200"} << 2
                                   << "molvar_bsl_cli: --baud takes 9600, 19200 or 38400, not '115200'";
    QTest::newRow("help of a command") << QStringList{"program", "--port", "--help"} << 0
                                       << "Usage: molvar_bsl_cli program FILE --port DEV [--port DEV ...] [options]";
    QTest::newRow("help command") << QStringList{"help", "read"} << 0
                                  << "Usage: molvar_bsl_cli read ADDR LEN --port DEV -o OUT [options]";
    QTest::newRow("overview") << QStringList{"--help"} << 0 << "Usage: molvar_bsl_cli COMMAND [arguments] [options]";
    QTest::newRow("version that would erase unasked")
        << QStringList{"version", "--port", "/dev/null"} << 2
        << "molvar_bsl_cli: 'version' needs --password FILE (the firmware the chip holds) or --erase (the whole "
           "flash is erased first)";
    QTest::newRow("version with both ways to unlock")
        << QStringList{"version", "--port", "/dev/null", "--erase", "--password", "f.txt"} << 2
        << "molvar_bsl_cli: 'version' takes --password FILE or --erase, not both";
    QTest::newRow("--erase is version's only") << QStringList{"read", "0", "1", "--port", "a", "-o", "o", "--erase"}
                                               << 2 << "molvar_bsl_cli: option --erase does not apply to 'read'";
}

void TstCli::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, text);
    QTemporaryDir Dir;
    const TCliResult R = RunCli(Dir.path(), args);
    QVERIFY2(R.Exit == exitCode, qPrintable(Dump(R)));
    QCOMPARE(exitCode == 0 ? R.Out.value(0) : R.Err.split('\n').value(0), text);
}

// The port list on a tree made to look like /dev and /sys.
void TstCli::portsList()
{
    namespace fs = std::filesystem;
    QTemporaryDir Dir;
    const fs::path Root = Dir.path().toStdString();
    const fs::path Dev = Root / "dev", Sys = Root / "sys";
    fs::create_directories(Dev / "serial" / "by-id");
    for (const char *Name : {"ttyUSB0", "ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS0", "ttyS1", "ttyS2", "tty0"})
        WriteAll(QString::fromStdString((Dev / Name).string()), {});
    fs::create_symlink("../../ttyUSB0", Dev / "serial" / "by-id" / "usb-FTDI_FT232R_A50285BI-if00-port0");
    fs::create_directories(Sys / "class" / "tty" / "ttyS0");
    fs::create_directories(Sys / "class" / "tty" / "ttyS1");
    fs::create_directories(Sys / "class" / "tty" / "ttyS2");   // no type: an ordinary file has no UART
    WriteAll(QString::fromStdString((Sys / "class/tty/ttyS0/type").string()), "4\n");
    WriteAll(QString::fromStdString((Sys / "class/tty/ttyS1/type").string()), "0\n");
    fs::create_directories(Sys / "class" / "tty" / "ttyUSB0" / "device");
    fs::create_directories(Sys / "bus" / "usb-serial" / "drivers" / "ftdi_sio");
    fs::create_symlink(Sys / "bus" / "usb-serial" / "drivers" / "ftdi_sio", Sys / "class/tty/ttyUSB0/device/driver");

    QStringList Got;
    for (const TSerialPortInfo &P : ListSerialPorts(Dev.string(), Sys.string()))
        Got << QString::fromStdString(P.Path + "|" + P.Target + "|" + P.Note);
    const QString D = QString::fromStdString(Dev.string());
    QCOMPARE(Got, QStringList({D + "/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0|" + D + "/ttyUSB0|",
                               D + "/ttyUSB0||ftdi_sio", D + "/ttyUSB2||", D + "/ttyUSB10||", D + "/ttyACM0||",
                               D + "/ttyS0||16550A"}));
}

QTEST_MAIN(TstCli)
#include "tst_cli.moc"
