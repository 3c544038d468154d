// The native Windows window's bench view under Wine, on a virtual X display,
// driven by the Windows test driver (window_wintest.exe). The Wine prefix
// links COM7, COM8 and COM9 to the pseudo-terminals of three simulated
// loaders; settings.ini maps "COM 2", "COM 4" and "COM 6" to them.
//
// Wine has no modem lines on a pseudo-terminal: the simulated chips wait in
// their loaders from the start (or, for a silent board, never answer).

#include <QtTest>

#include <memory>
#include <vector>

#include "bslsim.h"
#include "filekit.h"
#include "winekit.h"

using winekit::Prefixed;
using winekit::WindowsPath;

#define DRIVE(Out, ...)                                                                                             \
    const QStringList Out = Drive(__VA_ARGS__);                                                                     \
    if (QTest::currentTestFailed())                                                                                 \
    return

namespace {

constexpr int FirstCom = 7;   // the prefix's COM ports that lead to the boards: 7, 8, 9
const std::vector<uint8_t> Code = {0x31, 0x40, 0x00, 0x0A, 0xB2, 0x40, 0x80, 0x5A, 0x20, 0x01, 0x55, 0xAA};

QByteArray ProjectText()
{
    QByteArray T = "Name: Bench\r\nVer: 1\r\nInfo: \r\n@F000\r\n";
    for (uint8_t B : Code)
        T += QByteArray::number(B, 16).rightJustified(2, '0').toUpper() + " ";
    return T + "\r\nq\r\n";
}

}  // namespace

class TstBenchWine : public QObject
{
    Q_OBJECT

    winekit::WindowSession Wine;
    std::unique_ptr<QTemporaryDir> Folder;
    QString ProgramDir;
    // The boards: ROM loaders 1.61, those listed in Silent outside their
    // loader; Slow: each answer 300 ms late.
    std::vector<std::unique_ptr<bslsim::BslTarget>> Chips;
    std::vector<std::unique_ptr<bslsim::PtyTarget>> Ptys;

    void Boards(int Count, std::vector<int> Silent = {}, bool Slow = false)
    {
        Ptys.clear();
        Chips.clear();
        for (int i = 0; i < Count; ++i) {
            auto T = std::make_unique<bslsim::BslTarget>();
            T->SetStartInLoader(std::find(Silent.begin(), Silent.end(), i) == Silent.end());
            T->SetVersion(0x01, 0x61);
            bslsim::PtyTarget::Options Opt;
            Opt.ReplyDelayMs = Slow ? 300 : 0;
            Ptys.push_back(std::make_unique<bslsim::PtyTarget>(T.get(), Opt));
            Chips.push_back(std::move(T));
            QVERIFY(winekit::LinkCom(Wine.Prefix, FirstCom + i, Ptys.back()->SlavePath()));
        }
    }

    // A program folder: the program, settings.ini ("COM 2i+2" is board i,
    // then Extra), projects/fw.txt.
    void NewFolder(const QByteArray &Extra)
    {
        Folder = std::make_unique<QTemporaryDir>();
        ProgramDir = Folder->path();
        QFile::copy(MOLVAR_WINDOW_WIN, ProgramDir + "/molvar_bsl.exe");
        QByteArray Ini = "[MainWin]\r\nLeft=10\r\nTop=10\r\nPort=0\r\n[Ports]\r\n";
        for (size_t i = 0; i < Ptys.size(); ++i)
            Ini += "COM" + QByteArray::number(2 * int(i) + 2) + "=COM" + QByteArray::number(FirstCom + int(i)) + "\r\n";
        WriteAll(ProgramDir + "/settings.ini", Ini + "[Bsl]\r\nRetries=0\r\n" + Extra);
        WriteAll(ProgramDir + "/projects/fw.txt", ProjectText());
    }

    QStringList Drive(const QStringList &Commands)
    {
        return Wine.Drive(ProgramDir + "/molvar_bsl.exe", Commands);
    }

private slots:
    void initTestCase()
    {
        Wine.Start(MOLVAR_WINE, MOLVAR_WINDOW_WIN, MOLVAR_WINDOW_WINTEST);
    }

    void cleanupTestCase() { Wine.Stop(); }

    // The switch to the bench, three boards ticked and programmed at once:
    // two pass (green "Ok.", a full bar, the chip holds the project), the
    // silent one fails at the mass erase; the tally; at exit [Bench] keeps
    // the view and the ports.
    void benchRun()
    {
        Boards(3, {1});
        NewFolder({});
        const QString Shot = ProgramDir + "/bench.bmp";
        DRIVE(Out, {"views", "bench", "views", "tick", "2", "tick", "4", "tick", "6", "click", "btnBenchProg",
                    "wait-tally", "Плат: 3   Ok: 2   Ошибка: 1", "tiles", "enabled", "btnBenchBreak", "shot",
                    WindowsPath(Shot), "close"});
        QCOMPARE(Prefixed(Out, "views: "), (QStringList{"single 1 bench 0", "single 0 bench 1"}));
        QCOMPARE(Prefixed(Out, "tile: "),
                 (QStringList{"COM 2|COM7, BSL 01.61|Ok.||1000", "COM 4|COM8|Ошибка!|Очистка памяти: нет ответа|0",
                              "COM 6|COM9, BSL 01.61|Ok.||1000"}));
        QCOMPARE(Prefixed(Out, "enabled: "), QStringList{"btnBenchBreak 0"});
        QCOMPARE(Out.last(), QString("exit: 0"));
        for (int i : {0, 2})
            QCOMPARE(Chips[size_t(i)]->Memory(0xF000, Code.size()), Code);
        const QByteArray Ini = ReadAll(ProgramDir + "/settings.ini");
        QVERIFY2(Ini.contains("[Bench]\r\nActive=1\r\nPorts=2,4,6\r\nProject=fw.txt\r\n"), Ini);
        const QImage Picture(Shot);
        QVERIFY(!Picture.isNull());
        QVERIFY(Picture.width() >= 800);
        if (qEnvironmentVariableIsSet("MOLVAR_BENCH_WINDOWS_SHOT"))
            Picture.save(qEnvironmentVariable("MOLVAR_BENCH_WINDOWS_SHOT"));
    }

    // "Прервать" stops every board: each tile red, "прервано", no chip written.
    void abortAll()
    {
        Boards(2, {}, true);
        NewFolder("[Bench]\r\nActive=1\r\nPorts=2,4\r\nProject=fw.txt\r\n");
        DRIVE(Out, {"click", "btnBenchProg", "click", "btnBenchBreak", "wait-tally", "Плат: 2   Ok: 0   Ошибка: 2",
                    "tiles", "close"});
        const QStringList Tiles = Prefixed(Out, "tile: ");
        QCOMPARE(Tiles.size(), 2);
        for (const QString &T : Tiles)
            QVERIFY2(T.contains("|Ошибка!|") && T.contains(": прервано|"), qPrintable(T));
        for (const auto &Chip : Chips)
            QVERIFY(Chip->Memory(0xF000, Code.size()) != Code);
        QCOMPARE(Out.last(), QString("exit: 0"));
    }

    // Closing the bench during a run: the boards stop unwritten and the
    // program ends cleanly.
    void closeDuringRun()
    {
        Boards(2, {}, true);
        NewFolder("[Bench]\r\nActive=1\r\nPorts=2,4\r\nProject=fw.txt\r\n");
        DRIVE(Out, {"click", "btnBenchProg", "close"});
        QCOMPARE(Out.last(), QString("exit: 0"));
        for (const auto &Chip : Chips)
            QVERIFY(Chip->Memory(0xF000, Code.size()) != Code);
    }

    // [Bench] Active=1: the program opens on the bench with its ports
    // ticked (a port it does not know named in the single-board log); the
    // switch gives the single-board window back, and that is kept at exit.
    void opensOnBench()
    {
        Boards(1);
        NewFolder("[Bench]\r\nActive=1\r\nPorts=2,x\r\n");
        DRIVE(Out, {"views", "tiles", "bench", "views", "log", "close"});
        QVERIFY2(Prefixed(Out, "log: ").contains("settings.ini, [Bench]: неизвестное значение Ports=x, пропущено."),
                 qPrintable(Out.join('\n')));
        QCOMPARE(Prefixed(Out, "views: "), (QStringList{"single 0 bench 1", "single 1 bench 0"}));
        QCOMPARE(Prefixed(Out, "tile: "), QStringList{"COM 2|COM7|||0"});
        QCOMPARE(Out.last(), QString("exit: 0"));
        QVERIFY(ReadAll(ProgramDir + "/settings.ini").contains("[Bench]\r\nActive=0\r\nPorts=2\r\n"));
    }
};

QTEST_GUILESS_MAIN(TstBenchWine)
#include "tst_bench_wine.moc"
