#pragma once
// The command-line programmer end to end: the real executable, run as a
// process, talks through the real serial binding to pseudo-terminals served by
// the simulated loader in this test process. tst_cli.cpp: the commands on
// simulated boards, the output file, the summary; tst_cli_lines.cpp: what is
// refused before a port opens, the command line itself, the port list.
// Every run is checked for valid UTF-8 and for lines in one language only.

#include "cliports.h"
#include "prjimage.h"

#include "bslsim.h"
#include "bsl5sim.h"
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

namespace clitest {

inline const QString Cli = QStringLiteral(MOLVAR_CLI_PATH);
inline const QString DataDir = QStringLiteral(MOLVAR_IMAGE_DATA_DIR);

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
inline const TImage Image;

inline std::vector<uint8_t> Vec(const QByteArray &B)
{
    return std::vector<uint8_t>(B.begin(), B.end());
}

// The loader patch of the simulated old loader: 64 bytes run from 0220.
inline std::vector<uint8_t> PatchBytes()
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

inline void WriteAll(const QString &Path, const QByteArray &Bytes)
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

        // Two blocks that share a word (C002/C003), the later one listed first,
        // and the same bytes as two Intel HEX records.
        WriteAll(Dir.filePath("shared.txt"), "@C003\r\n44 55 66\r\n@C000\r\n11 22 33\r\nq\r\n");
        WriteAll(Dir.filePath("shared.hex"), ":03C003004455663B\r\n:03C00000112233D7\r\n:00000001FF\r\n");

        TMolvarProject Patch;
        const std::vector<uint8_t> PB = PatchBytes();
        Patch.Blocks.push_back(MakeBlock(0x0220, PB.data(), PB.size()));
        QVERIFY(SaveProjectFile(Patch, Dir.filePath("patch.txt").toStdString(), Error));
    }
    QString Path(const QString &Name) const { return Dir.filePath(Name); }
};

// Starts the program in Dir with Args.
inline void StartCli(QProcess &P, const QString &Dir, const QStringList &Args)
{
    P.setWorkingDirectory(Dir);
    P.start(Cli, Args);
    QVERIFY2(P.waitForStarted(), qPrintable(P.errorString()));
}

inline TCliResult Finish(QProcess &P, int TimeoutMs = 120000)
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
inline bool MixesLanguages(const QString &Line)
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
inline void ExpectCleanLines(const TCliResult &R)
{
    for (const QByteArray *Bytes : {&R.OutBytes, &R.ErrBytes}) {
        QStringDecoder Utf8(QStringDecoder::Utf8);
        const QString Text = Utf8.decode(*Bytes);
        QVERIFY2(!Utf8.hasError(), Bytes->toHex(' ').constData());
        for (const QString &Line : Text.split('\n'))
            QVERIFY2(!MixesLanguages(Line), qPrintable("two languages in one line: " + Line));
    }
}

inline TCliResult RunCli(const QString &Dir, const QStringList &Args)
{
    QProcess P;
    StartCli(P, Dir, Args);
    TCliResult R = Finish(P);
    ExpectCleanLines(R);
    return R;
}

// Log lines without the frames' dump lines and the traffic.
inline QStringList Steps(const QStringList &Lines, const QString &Prefix = {})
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

inline QString HexOf(char Byte)
{
    const uint8_t V = uint8_t(Byte);
    return testkit::HexText(&V, 1);
}

inline QString Dump(const TCliResult &R)
{
    return "exit " + QString::number(R.Exit) + "\n--- stdout\n" + R.Out.join('\n') + "\n--- stderr\n" + R.Err;
}

}  // namespace clitest

using namespace clitest;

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
    void upperFlash_data();
    void upperFlash();
    void eraseAndVersion();
    void summary_data();
    void summary();
    void speedHint();
    void refusedBeforeThePort_data();
    void refusedBeforeThePort();
    void namesThatAreNoUtf8();
    void interrupt_data();
    void interrupt();
    void progressOnTerminal();
    void commandLine_data();
    void commandLine();
    void portsList();
};
