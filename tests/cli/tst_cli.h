#pragma once
// The command-line programmer end to end: the real executable, run as a
// process, talks through the real serial binding to pseudo-terminals served by
// the simulated loader in this test process. tst_cli.cpp: the commands on
// simulated boards, the output file, the summary; tst_cli_lines.cpp: what is
// refused before a port opens, the command line itself, the port list.
// Every run is checked for valid UTF-8 and for lines in one language only.

#include "cliports.h"
#include "sio_ports.h"
#include "prjimage.h"

#include "bslsim.h"
#include "bsl5sim.h"
#include "clirunner.h"
#include "testkit.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest>

using bslsim::BslTarget;
using bslsim::Fault;
using bslsim::FaultKind;
using bslsim::PtyTarget;

namespace clitest {

using clirunner::Cli;
using clirunner::Dump;
using clirunner::ExpectCleanLines;
using clirunner::Finish;
using clirunner::MixesLanguages;
using clirunner::PatchBytes;
using clirunner::RunCli;
using clirunner::StartCli;
using clirunner::TCliResult;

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

// A simulated board on a pseudo-terminal (the runner's), that knows the image.
struct TSimBoard : clirunner::TSimBoard {
    using clirunner::TSimBoard::TSimBoard;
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

inline void WriteAll(const QString &Path, const QByteArray &Bytes)
{
    QFile f(Path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(Bytes), Bytes.size());
}

inline QByteArray ReadAll(const QString &Path)
{
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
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

}  // namespace clitest

using namespace clitest;

class TstCli : public QObject
{
    Q_OBJECT

private slots:
    void program_data();
    void program();
    void romVariants_data();
    void romVariants();
    void fourBoards_data();
    void fourBoards();
    void verify_data();
    void verify();
    void read_data();
    void read();
    void readOutputFile_data();
    void readOutputFile();
    void readToStandardOutput();
    void readFormats_data();
    void readFormats();
    void programFormats_data();
    void programFormats();
    void severalFiles_data();
    void severalFiles();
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
    void language_data();
    void language();
    void jsonCommands();
};
