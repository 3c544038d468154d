// The native Windows window (molvar_bsl.exe) under Wine, on a virtual X
// display, driven by a Windows test program (window_wintest.exe) that finds
// the window and its controls and clicks them with window messages. The Wine
// prefix links its COM7 to the pseudo-terminal of the simulated loader;
// settings.ini maps "COM 3" to it ([Ports] COM3=COM7).
//
// What Wine cannot show: a real serial driver (Wine has no modem lines on a
// pseudo-terminal, so the simulated chip waits in its loader from the start
// and whether the chip runs afterwards is not seen), the look under a real
// Windows theme and DPI changes between monitors.

#include <QtTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

#include "bsl5sim.h"
#include "bslsim.h"
#include "filekit.h"
#include "winekit.h"

using winekit::Prefixed;
using winekit::WindowsPath;

// Runs the driver and leaves the test when that failed.
#define DRIVE(Out, ...)                                                                                             \
    const QStringList Out = Drive(__VA_ARGS__);                                                                     \
    if (QTest::currentTestFailed())                                                                                 \
    return

namespace {

constexpr int Com = 7;  // the prefix's COM port that leads to the simulated loader

struct TBlock {
    uint16_t Address;
    std::vector<uint8_t> Bytes;
};

QByteArray ProjectText(const QByteArray &Name, const std::vector<TBlock> &Blocks)
{
    QByteArray T = "Name: " + Name + "\r\nVer: 1\r\nInfo: \xCF\xEB\xE0\xF2\xE0 \xC0\r\n";  // Windows-1251
    for (const TBlock &B : Blocks) {
        T += "@" + QByteArray::number(B.Address, 16).toUpper() + "\r\n";
        for (size_t i = 0; i < B.Bytes.size(); ++i)
            T += QByteArray::number(B.Bytes[i], 16).rightJustified(2, '0').toUpper()
                 + (i % 16 == 15 || i + 1 == B.Bytes.size() ? "\r\n" : " ");
    }
    return T + "q\r\n";
}

std::vector<uint8_t> Pattern(size_t Count, unsigned Seed)
{
    std::vector<uint8_t> V(Count);
    for (size_t i = 0; i < Count; ++i)
        V[i] = uint8_t((i * 31 + Seed) ^ (i >> 8));
    return V;
}

}  // namespace

class TstWindowWine : public QObject
{
    Q_OBJECT

    winekit::WindowSession Wine;
    std::unique_ptr<QTemporaryDir> Folder;  // holds the program's folder of one test
    QString ProgramDir;                     // the program's folder of one test

    bool LinkCom(const std::string &Target) { return winekit::LinkCom(Wine.Prefix, Com, Target); }

    // A fresh program folder (named Name within a temporary folder, or the
    // temporary folder itself): the program, settings.ini, projects/.
    QString NewFolder(const QByteArray &Settings, const QString &Name = {})
    {
        Folder = std::make_unique<QTemporaryDir>();
        const QString Dir = Name.isEmpty() ? Folder->path() : Folder->filePath(Name);
        QDir().mkpath(Dir);
        ProgramDir = Dir;
        QFile::copy(MOLVAR_WINDOW_WIN, Dir + "/molvar_bsl.exe");
        WriteAll(Dir + "/settings.ini", Settings);
        return Dir;
    }

    // Runs the driver with Commands; its output lines (Windows line ends made
    // plain). A FAIL line or a bad exit fails the test.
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

    void cleanup() { LinkCom({}); }

    // Start-up: the place and port from settings.ini, the sorted list with
    // decoded names, a selection's summary; at exit the place and the port
    // chosen are stored, the other sections kept.
    void startupListAndSettings()
    {
        const QString Dir = NewFolder("[MainWin]\r\nLeft=30\r\nTop=20\r\nWidth=700\r\nHeight=500\r\nPort=2\r\n"
                                      "[Ports]\r\nCOM3=COM7\r\n");
        WriteAll(Dir + "/projects/b.mlv", ProjectText("\xC1\xE5\xF2\xE0", {{0xF000, {1, 2, 3}}}));
        WriteAll(Dir + "/projects/A.txt", ProjectText("Alpha", {{0xE000, {4}}, {0xFFFE, {0, 0xE0}}}));
        WriteAll(Dir + "/projects/c.TXT", ProjectText("Upper", {{0xF000, {1}}}));
        WriteAll(Dir + "/projects/d.txt", "Name: cut\r\n@F000\r\n01\r\n");
        DRIVE(Out, {"rows", "summary", "click-row", "1", "summary", "click-below", "summary", "port", "4", "close"});
        QCOMPARE(Out.first(), QString("caption: Программатор MSP430"));
        QCOMPARE(Prefixed(Out, "row: "), (QStringList{"Alpha|A.txt", "Бета|b.mlv"}));
        QCOMPARE(Prefixed(Out, "summary: "), (QStringList{"Название: Бета", "Версия: 1", "Информация: ",
                                                          "Плата А", "", "Адрес: $F000 Размер: $0003"}));
        QCOMPARE(Out.last(), QString("exit: 0"));
        QCOMPARE(ReadAll(Dir + "/settings.ini"),
                 QByteArray("[MainWin]\r\nLeft=30\r\nTop=20\r\nWidth=700\r\nHeight=500\r\nPort=4\r\n"
                            "[Ports]\r\nCOM3=COM7\r\n"));
    }

    // File names through the wide API: in a program folder whose name the
    // ANSI code page cannot spell (Wine's here is Windows-1252), projects
    // named in Cyrillic, Greek and Chinese are listed with their real names,
    // sorted as the list sorts, and open; the settings are written there.
    void namesBeyondAnsiCodePage()
    {
        const QString Dir = NewFolder("[MainWin]\r\nPort=2\r\n[Ports]\r\nCOM3=COM7\r\n",
                                      QString::fromUtf8("программа-πρόγραμμα"));
        WriteAll(Dir + QString::fromUtf8("/projects/проба.txt"),
                  ProjectText("\xCF\xF0\xEE\xE1\xE0", {{0xF000, {1, 2, 3}}}));  // "Проба"
        WriteAll(Dir + QString::fromUtf8("/projects/προβα.txt"), ProjectText("Greek", {{0xE000, {4, 5}}}));
        WriteAll(Dir + QString::fromUtf8("/projects/测试.mlv"), ProjectText("CJK", {{0xC000, {6}}}));
        WriteAll(Dir + "/projects/z.txt", ProjectText("Latin", {{0xD000, {7, 8, 9, 10}}}));
        DRIVE(Out, {"rows", "click-row", "0", "summary", "click-row", "1", "summary", "click-row", "2", "summary",
                    "click-row", "3", "summary", "port", "4", "close"});
        QCOMPARE(Prefixed(Out, "row: "), (QStringList{"Latin|z.txt", QString::fromUtf8("Greek|προβα.txt"),
                                                      QString::fromUtf8("Проба|проба.txt"),
                                                      QString::fromUtf8("CJK|测试.mlv")}));
        const QStringList Titles = Prefixed(Out, "summary: ").filter(QRegularExpression("^(Название|Адрес): "));
        QCOMPARE(Titles, (QStringList{"Название: Latin", "Адрес: $D000 Размер: $0004", "Название: Greek",
                                      "Адрес: $E000 Размер: $0002", "Название: Проба", "Адрес: $F000 Размер: $0003",
                                      "Название: CJK", "Адрес: $C000 Размер: $0001"}));
        QCOMPARE(Out.last(), QString("exit: 0"));
        const QByteArray Ini = ReadAll(Dir + "/settings.ini");
        QVERIFY2(Ini.startsWith("[MainWin]\r\nPort=4\r\n") && Ini.endsWith("[Ports]\r\nCOM3=COM7\r\n"), Ini);
    }

    // A whole run from the window on a new loader and on an old one with the
    // patch: the chip holds the project and runs it.
    void wholeRun_data()
    {
        QTest::addColumn<int>("verLo");
        QTest::newRow("loader 1.61") << 0x61;
        QTest::newRow("loader 1.10, patch") << 0x10;
    }
    void wholeRun()
    {
        QFETCH(int, verLo);
        bslsim::BslTarget Target;
        Target.SetStartInLoader(true);  // Wine has no modem lines on a pseudo-terminal
        Target.SetVersion(0x01, uint8_t(verLo));
        const std::vector<uint8_t> Patch = Pattern(64, 0x40);
        Target.SetExpectedPatch(Patch);
        bslsim::PtyTarget Pty(&Target);
        QVERIFY(LinkCom(Pty.SlavePath()));
        const std::vector<TBlock> Blocks = {{0xC000, Pattern(1024, 1)}, {0xE001, Pattern(301, 2)},
                                            {0xFFE0, Pattern(32, 3)}};
        const QString Dir = NewFolder("[MainWin]\r\nPort=2\r\n[Ports]\r\nCOM3=COM7\r\n");
        WriteAll(Dir + "/projects/run.txt", ProjectText("Run", Blocks));
        WriteAll(Dir + "/patch.txt", ProjectText("patch", {{0x0220, Patch}}));
        const QString Shot = Dir + "/window.bmp";
        DRIVE(Out, {"click-row", "0", "click", "btnConnect", "click", "cbxInfo", "click", "btnProg", "wait-log",
                    "Запуск программы...", "wait-enabled", "btnProg", "log", "shot", WindowsPath(Shot), "close"});
        const QStringList Log = Prefixed(Out, "log: ");
        QVERIFY2(!Log.isEmpty() && Log.first() == "Очистка памяти...", qPrintable(Log.join('\n')));
        QCOMPARE(Log.last(), QString("Запуск программы..."));
        QVERIFY(!Log.contains("Ошибка!"));
        QCOMPARE(Log.contains("Необходим патч."), verLo == 0x10);
        // "Информация" ticked: the mass erase's frame and its acknowledge.
        const qsizetype Erase = Log.indexOf("Очистка памяти...");
        QCOMPARE(Log.mid(Erase, 4), (QStringList{"Очистка памяти...", "(10)-> 80 18 04 04 06 A5 06 A5 7B E3 ",
                                                 "(1)<- 90 ", "Ok."}));
        for (const TBlock &B : Blocks)
            QVERIFY(Target.Memory(B.Address, B.Bytes.size()) == B.Bytes);
        // The window's picture (for the README): the whole window, drawn.
        const QImage Picture(Shot);
        QVERIFY(!Picture.isNull());
        QVERIFY(Picture.width() >= 600 && Picture.height() >= 400);
        if (qEnvironmentVariableIsSet("MOLVAR_WINDOW_SHOT"))
            Picture.save(qEnvironmentVariable("MOLVAR_WINDOW_SHOT"));
    }

    // The newer family ([Bsl] Family=5xx): a whole run on the flash part.
    // Then, on the chip it programmed, "Пароль" asks first (a warning, No the
    // default): No sends nothing, Yes sends the password (wrong here: the chip
    // erases its main memory), and closing the window while the question is
    // open closes it as No and the program ends.
    // At 9600: Wine 8.0 refuses every other speed on a pseudo-terminal
    // (SetCommState fails, its tcsetattr gets EINVAL), so the change of
    // speed is covered by the Linux tests (tst_appcore, tst_device).
    void newerFamily()
    {
        bslsim::Bsl5Target Chip;
        Chip.SetTimings({0, 0, 0});
        Chip.SetStartInLoader(true);  // Wine has no modem lines on a pseudo-terminal
        bslsim::PtyTarget Pty(&Chip);
        QVERIFY(LinkCom(Pty.SlavePath()));
        const std::vector<TBlock> Blocks = {{0x4400, Pattern(1500, 7)}, {0xFFE0, Pattern(32, 8)}};
        const QString Dir =
            NewFolder("[MainWin]\r\nPort=2\r\n[Ports]\r\nCOM3=COM7\r\n[Bsl]\r\nFamily=5xx\r\n");
        WriteAll(Dir + "/projects/run.txt", ProjectText("Run", Blocks));
        DRIVE(Run, {"click-row", "0", "click", "btnConnect", "click", "btnProg", "wait-line", "Очистка памяти...",
                    "wait-enabled", "btnProg", "log", "close"});
        const QStringList Log = Prefixed(Run, "log: ");
        QVERIFY2(Log.value(Log.size() - 1) == "Запуск программы...", qPrintable(Log.join('\n')));
        QVERIFY2(Log.mid(0, 7) == (QStringList{"Очистка памяти...", "Ok.", "Проверка пароля...", "Ok.",
                                               "Проверка версии BSL...", "Ok.", "BSL Ver = 00.06.04.01"}),
                 qPrintable(Log.join('\n')));
        QVERIFY(Log.contains("Запись программы...") && Log.contains("Проверка программы..."));
        QVERIFY(!Log.contains("Ошибка!"));
        for (const TBlock &B : Blocks)
            QVERIFY(Chip.Memory(B.Address, B.Bytes.size()) == B.Bytes);

        auto Passwords = [&] {
            const std::vector<uint8_t> L = Chip.CommandLog();
            return std::count(L.begin(), L.end(), uint8_t(0x11));
        };
        QCOMPARE(Passwords(), 1);   // the erased chip's, after the erase, unasked
        Chip.SetStartInLoader(true);  // back in its loader, as the entry would do
        DRIVE(Out, {"click", "btnConnect",
                    "click", "btnPsw", "question", "no", "wait-log", "Ошибка!", "wait-enabled", "btnProg",
                    "click", "btnPsw", "question", "yes", "wait-line", "BSL стёр основную память микроконтроллера.",
                    "wait-log", "Ошибка!", "wait-enabled", "btnProg", "log",
                    "click", "btnPsw", "question", "open", "close"});
        const QString Asked = "Внимание!|Загрузчик F5xx/F6xx/FRxx стирает основную память микроконтроллера, если "
                              "пароль неверен. Отправить пароль?|default No";
        QVERIFY2(Prefixed(Out, "question: ") == (QStringList{Asked, Asked, Asked}), qPrintable(Out.join('\n')));
        QCOMPARE(Prefixed(Out, "log: "),
                 (QStringList{"Пароль не отправлен: неверный пароль стирает основную память микроконтроллера.",
                              "Ошибка!", "Проверка пароля...", "BSL: неверный пароль.",
                              "BSL стёр основную память микроконтроллера.", "Ошибка!"}));
        QCOMPARE(Out.last(), QString("exit: 0"));
        QCOMPARE(Passwords(), 2);   // the Yes only
        QVERIFY(Chip.Memory(0x4400, 1500) == std::vector<uint8_t>(1500, 0xFF));
    }

    // "Записать" on one chip of each variant row that a pseudo-terminal can
    // carry at 9600 (Wine cannot change a pseudo-terminal's speed, and it has
    // no modem lines: the chip waits in its loader from the start, and a part
    // that resets itself out of it is started in it again by the adapter):
    // the ROM loader's F2xx and F4xx rows, told by the chip identifier or set
    // by [Bsl] Chip; the FR5969-like part, reset by its mass erase and
    // entered again; the FR2433-like part, erased by a wrong password; the
    // F543x without A on its line without parity (the pseudo-terminal drops
    // parity). The chip holds the project; the log has the version, the
    // part's erase and the start.
    void runOfEachVariant_data()
    {
        QTest::addColumn<int>("chipId");       // ROM loader: its identifier; 0: the newer family
        QTest::addColumn<int>("romVersion");
        QTest::addColumn<int>("part");         // the newer family's Bsl5Target::Part
        QTest::addColumn<QByteArray>("bsl");   // the [Bsl] section
        QTest::addColumn<QString>("version");  // the version line's value
        QTest::addColumn<QString>("eraseLine");
        using P = bslsim::Bsl5Target::Part;
        const QString Reset = "BSL FR5xx/FR6xx перезапускается после стирания.";
        const QString ByPassword = "Стирание неверным паролем (FR2xx/FR4xx).";
        QTest::newRow("F249, told by its identifier (SLAU319 2.4.4.12)")
            << 0xF249 << 0x0202 << 0 << QByteArray() << "02.02" << "";
        QTest::newRow("F449, Chip=f4xx (SLAU319 2.4.4.12)")
            << 0xF449 << 0x0161 << 0 << QByteArray("Chip=f4xx\r\n") << "01.61" << "";
        QTest::newRow("F543x without A, Chip=f543x, its line without parity (SLAU319 3.7.3)")
            << 0 << 0 << int(P::F543x) << QByteArray("Chip=f543x\r\n") << "00.01.01.01" << "";
        QTest::newRow("FR5969-like, Chip=fr5xx, reset after its mass erase (SLAU550 4.1.5.3)")
            << 0 << 0 << int(P::Fram) << QByteArray("Chip=fr5xx\r\n") << "00.08.30.71" << Reset;
        QTest::newRow("FR2433-like, Chip=fr2xx, erased by a wrong password (SLAU550 4.1.5.3)")
            << 0 << 0 << int(P::Fram2) << QByteArray("Chip=fr2xx\r\n") << "00.08.30.74" << ByPassword;
        QTest::newRow("FR2433-like, learned from 3B 07, erased by a wrong password (SLAU550 4.1.5.3)")
            << 0 << 0 << int(P::Fram2) << QByteArray("Family=5xx\r\n") << "00.08.30.74" << ByPassword;
    }
    void runOfEachVariant()
    {
        QFETCH(int, chipId);
        QFETCH(int, romVersion);
        QFETCH(int, part);
        QFETCH(QByteArray, bsl);
        QFETCH(QString, version);
        QFETCH(QString, eraseLine);
        const bool Rom = chipId != 0;
        bslsim::BslTarget RomChip;
        bslsim::Bsl5Target NewChip{bslsim::Bsl5Target::Part(part)};
        RomChip.SetChipId(uint16_t(chipId));
        RomChip.SetVersion(uint8_t(romVersion >> 8), uint8_t(romVersion));
        NewChip.SetTimings({0, 0, 0});
        bslsim::SimChip &Chip = Rom ? static_cast<bslsim::SimChip &>(RomChip) : NewChip;
        Chip.SetStartInLoader(true);  // Wine has no modem lines on a pseudo-terminal
        bslsim::PtyTarget::Options Opt;
        Opt.ReenterMs = 100;          // within the entry's settle time (250 ms)
        bslsim::PtyTarget Pty(&Chip, Opt);
        QVERIFY(LinkCom(Pty.SlavePath()));
        const uint16_t Code = Rom ? 0xF000 : part == int(bslsim::Bsl5Target::Part::Fram2) ? 0xC400 : 0x4400;
        const std::vector<TBlock> Blocks = {{Code, Pattern(300, 9)}, {0xFFFE, {uint8_t(Code), uint8_t(Code >> 8)}}};
        const QString Dir = NewFolder("[MainWin]\r\nPort=2\r\n[Ports]\r\nCOM3=COM7\r\n[Bsl]\r\n" + bsl);
        WriteAll(Dir + "/projects/run.txt", ProjectText("Run", Blocks));
        DRIVE(Out, {"click-row", "0", "click", "btnConnect", "click", "btnProg", "wait-line", "Очистка памяти...",
                    "wait-enabled", "btnProg", "log", "close"});
        const QStringList Log = Prefixed(Out, "log: ");
        const QString All = Log.join('\n');
        QVERIFY2(Log.value(0) == "Очистка памяти...", qPrintable(All));
        QVERIFY2(Log.value(Log.size() - 1) == "Запуск программы...", qPrintable(All));
        QVERIFY2(!Log.contains("Ошибка!"), qPrintable(All));
        QVERIFY2(Log.contains("BSL Ver = " + version), qPrintable(All));
        for (const QString &Line : {QString("BSL FR5xx/FR6xx перезапускается после стирания."),
                                    QString("Стирание неверным паролем (FR2xx/FR4xx).")})
            QVERIFY2(Log.contains(Line) == (Line == eraseLine), qPrintable(All));
        QVERIFY(Log.contains("Запись программы...") && Log.contains("Проверка программы..."));
        for (const TBlock &B : Blocks) {
            const std::vector<uint8_t> Held =
                Rom ? RomChip.Memory(B.Address, B.Bytes.size()) : NewChip.Memory(B.Address, B.Bytes.size());
            QVERIFY2(Held == B.Bytes, qPrintable(QString::number(B.Address, 16)));
        }
        QCOMPARE(Rom ? RomChip.MassErases() : NewChip.MassErases(), 1);
        QCOMPARE(Out.last(), QString("exit: 0"));
    }

    // "Прервать" (a click, or Esc) during the writing stops the run before
    // its next exchange; the chip is not started; the status says so.
    void abortRun_data()
    {
        QTest::addColumn<QStringList>("stop");
        QTest::newRow("click") << QStringList{"click", "btnBreak"};
        QTest::newRow("Esc") << QStringList{"key", "ESC"};
    }
    void abortRun()
    {
        QFETCH(QStringList, stop);
        bslsim::BslTarget Target;
        Target.SetStartInLoader(true);  // Wine has no modem lines on a pseudo-terminal
        Target.SetVersion(0x01, 0x61);
        bslsim::PtyTarget::Options Opt;
        Opt.Paced = true;  // 9600 baud: the writing takes seconds
        bslsim::PtyTarget Pty(&Target, Opt);
        QVERIFY(LinkCom(Pty.SlavePath()));
        const QString Dir = NewFolder("[MainWin]\r\nPort=2\r\n[Ports]\r\nCOM3=COM7\r\n");
        WriteAll(Dir + "/projects/big.txt", ProjectText("Big", {{0xC000, Pattern(8192, 5)}}));
        DRIVE(Out, QStringList{"click-row", "0", "click", "btnConnect", "click", "btnProg", "wait-line",
                               "Запись программы...", "enabled", "btnProg"}
                       + stop + QStringList{"wait-log", "Ошибка!", "wait-enabled", "btnProg", "log", "status", "close"});
        QVERIFY(Out.contains("enabled: btnProg 0"));  // locked during the run
        QCOMPARE(Prefixed(Out, "status: "), QStringList{"Ошибка|Запись программы: прервано оператором|Годных: 0  Брак: 1"});
        const QStringList Log = Prefixed(Out, "log: ");
        QVERIFY2(Log.contains("Прервано оператором."), qPrintable(Log.join('\n')));
        QVERIFY(!Log.contains("Запуск программы..."));
        QVERIFY(Target.Memory(0xC000, 8192) != Pattern(8192, 5));  // stopped part way
        QCOMPARE(Out.last(), QString("exit: 0"));
    }

    // Enter clicks a button as Space does; the log is saved from its menu as
    // UTF-8 text, and the file dialog opens in the program's folder, where a
    // bare name lands.
    void enterAndSaveLog()
    {
        const QString Dir = NewFolder("[MainWin]\r\nPort=0\r\n");
        DRIVE(Out, {"enter", "btnGo", "wait-log", "Запуск программы...", "click", "btnRead", "wait-log", "Чтение...",
                    "save-log", "журнал.txt", "close"});
        QCOMPARE(Prefixed(Out, "dialog: "), QStringList{"Сохранить журнал"});
        QCOMPARE(ReadAll(Dir + "/журнал.txt"), QString("Запуск программы...\nЧтение...\n").toUtf8());
        QCOMPARE(Out.last(), QString("exit: 0"));
    }

    // The single steps on a loader, then on a chip that is not in its loader:
    // the box of a silent loader, then "Ошибка!".
    void singleSteps()
    {
        bslsim::BslTarget Target;
        Target.SetStartInLoader(true);
        Target.SetMemory(0xF000, {0x12, 0x34});
        auto Pty = std::make_unique<bslsim::PtyTarget>(&Target);
        QVERIFY(LinkCom(Pty->SlavePath()));
        NewFolder("[MainWin]\r\nPort=2\r\n[Ports]\r\nCOM3=COM7\r\n");
        DRIVE(Out, {"click", "btnConnect", "click", "btnMassEraze", "wait-log", "Ok.", "wait-enabled", "btnProg",
                    "click", "btnPsw", "wait-line", "Проверка пароля...", "wait-log", "Ok.", "wait-enabled",
                    "btnProg", "click", "btnVerPatch", "wait-line", "Проверка версии BSL...", "wait-log", "Ok.",
                    "wait-enabled", "btnProg", "log", "close"});
        QCOMPARE(Prefixed(Out, "log: "), (QStringList{"Очистка памяти...", "Ok.", "Проверка пароля...", "Ok.",
                                                      "Проверка версии BSL...", "Ok."}));
        QCOMPARE(Target.Memory(0xF000, 2), std::vector<uint8_t>({0xFF, 0xFF}));

        bslsim::BslTarget Silent;
        Silent.SetStartInLoader(false);
        Pty = std::make_unique<bslsim::PtyTarget>(&Silent);
        QVERIFY(LinkCom(Pty->SlavePath()));
        NewFolder("[MainWin]\r\nPort=2\r\n[Ports]\r\nCOM3=COM7\r\n");
        DRIVE(Quiet, {"click", "btnConnect", "click", "btnMassEraze", "box", "wait-log", "Ошибка!", "log", "close"});
        QCOMPARE(Prefixed(Quiet, "box: "), QStringList{"Ощибка!|Нет ответа от BSL."});
        // The exchange is sent again twice (the default retries) before the box.
        QCOMPARE(Prefixed(Quiet, "log: "),
                 (QStringList{"Очистка памяти...", "Повтор 1 из 2 (Очистка памяти): нет ответа на синхронизацию.",
                              "Повтор 2 из 2 (Очистка памяти): нет ответа на синхронизацию.", "Ошибка!"}));
    }

    // The status area after a run that passes and after one whose read-back
    // differs: the verdict large and green or red, the time or the failing
    // step with the reason, the boards counted; below the log, which keeps
    // its lines. The pictures go to the README when asked for.
    void verdicts()
    {
        bslsim::BslTarget Target;
        Target.SetStartInLoader(true);  // Wine has no modem lines on a pseudo-terminal
        Target.SetVersion(0x01, 0x61);
        bslsim::PtyTarget Pty(&Target);
        QVERIFY(LinkCom(Pty.SlavePath()));
        const std::vector<TBlock> Blocks = {{0xF000, Pattern(300, 4)}, {0xFFFE, {0x00, 0xF0}}};
        const QString Dir = NewFolder("[MainWin]\r\nLeft=0\r\nTop=0\r\nWidth=760\r\nHeight=600\r\nPort=2\r\n"
                                      "[Ports]\r\nCOM3=COM7\r\n");
        WriteAll(Dir + "/projects/pump.txt", ProjectText("\xCA\xEE\xED\xF2\xF0\xEE\xEB\xEB\xE5\xF0 \xED\xE0\xF1\xEE\xF1\xE0",
                                                          Blocks));   // "Контроллер насоса"
        for (const bool Pass : {true, false}) {
            Target.SetStartInLoader(true);
            // Frames: erase, password, version, two of the blank check, then
            // the writes: the first one acknowledged and not carried out.
            if (!Pass)
                Target.AddFault({bslsim::FaultKind::AckUndone, Target.FramesReceived() + 5});
            const QString Shot = Dir + (Pass ? "/pass.bmp" : "/fail.bmp");
            DRIVE(Out, {"status", "click-row", "0", "click", "btnConnect", "click", "btnProg", "wait-line",
                        "Запись программы...", "wait-enabled", "btnProg", "status", "log", "place", "lblVerdict",
                        "place", "memInfo", "place", "pnlStatus", "shot", WindowsPath(Shot), "close"});
            const QStringList Status = Prefixed(Out, "status: ");
            QCOMPARE(Status.value(0), QString("Ожидание||Годных: 0  Брак: 0"));
            const QStringList Log = Prefixed(Out, "log: ");
            QCOMPARE(Log.last(), QString(Pass ? "Запуск программы..." : "Ошибка!"));
            if (Pass)
                QVERIFY2(QRegularExpression("^Готово\\|Время 0:\\d\\d\\|Годных: 1  Брак: 0$").match(Status.value(1)).hasMatch(),
                         qPrintable(Status.value(1)));
            else
                QCOMPARE(Status.value(1), QString("Ошибка|Проверка программы: несовпадение по адресу $F000 (в микросхеме "
                                                  "$FF, в файле $%1)|Годных: 0  Брак: 1")
                                              .arg(QString::number(Blocks[0].Bytes[0], 16).rightJustified(2, '0').toUpper()));
            // Under the log; the verdict's text in green or red.
            auto Place = [&](const QString &Name) {
                for (const QString &L : Prefixed(Out, "place: " + Name + " ")) {
                    const QStringList N = L.split(' ');
                    return QRect(N.value(0).toInt(), N.value(1).toInt(), N.value(2).toInt(), N.value(3).toInt());
                }
                return QRect();
            };
            QVERIFY(Place("memInfo").bottom() < Place("pnlStatus").top());
            const QImage Picture(Shot);
            QVERIFY(!Picture.isNull());
            const QRect Verdict = Place("lblVerdict");
            int Coloured = 0;
            for (int y = Verdict.top(); y <= Verdict.bottom(); ++y)
                for (int x = Verdict.left(); x <= Verdict.right(); ++x) {
                    const QColor C = Picture.pixelColor(x, y);
                    Coloured += Pass ? C.green() > 2 * C.red() && C.green() > 2 * C.blue()
                                     : C.red() > 2 * C.green() && C.red() > 2 * C.blue();
                }
            QVERIFY2(Coloured > 100, qPrintable(QString::number(Coloured)));
            if (qEnvironmentVariableIsSet("MOLVAR_VERDICT_SHOTS"))
                Picture.save(qEnvironmentVariable("MOLVAR_VERDICT_SHOTS") + (Pass ? "/verdict-pass-windows.png"
                                                                                 : "/verdict-fail-windows.png"));
        }
    }

    // "Записать" (F9) with the port not open sends nothing and says so; F5
    // rebuilds the list, F6 connects; the filter shows the rows it matches,
    // the tip a long name whole; Tab into the list gives it a current row
    // with its focus frame shown; the window has the program's icon.
    void keysFilterFocusIcon()
    {
        const QByteArray Long = "Alpha " + QByteArray(70, 'x');
        const QString Dir = NewFolder("[MainWin]\r\nPort=2\r\n[Ports]\r\nCOM3=COM9\r\n");
        WriteAll(Dir + "/projects/a.txt", ProjectText(Long, {{0xF000, {1}}}));
        WriteAll(Dir + "/projects/b.txt", ProjectText("Beta", {{0xF000, {2}}}));
        DRIVE(Out, {"filter", "BET", "rows", "filter", "", "rows", "tip", "0", "click-row", "0", "key", "F9",
                    "wait-log", "Порт не открыт.", "status", "key", "F5", "key", "F9", "wait-log",
                    "Нет активного проекта.", "log", "tab-to", "lstProjects", "list-focus", "shot",
                    WindowsPath(Dir + "/window.bmp"), "key", "F6", "box", "close"});
        QCOMPARE(Prefixed(Out, "row: "), (QStringList{"Beta|b.txt", QString::fromLatin1(Long) + "|a.txt", "Beta|b.txt"}));
        QCOMPARE(Prefixed(Out, "tip: "), QStringList{"1 " + QString::fromLatin1(Long)});
        QCOMPARE(Prefixed(Out, "log: "), (QStringList{"Порт не открыт.", "Нет активного проекта."}));
        QCOMPARE(Prefixed(Out, "status: "), QStringList{"Ошибка|порт не открыт|Годных: 0  Брак: 0"});
        QCOMPARE(Prefixed(Out, "list-focus: "), QStringList{"0 0"});
        // The caption (Wine draws it: no window manager here) shows the
        // program's icon, whose arrow is orange; the system's generic one has
        // no orange.
        const QImage Caption = QImage(Dir + "/window.bmp").copy(0, 0, 28, 22);
        int Orange = 0;
        for (int y = 0; y < Caption.height(); ++y)
            for (int x = 0; x < Caption.width(); ++x) {
                const QColor C = Caption.pixelColor(x, y);
                Orange += C.red() > 180 && C.green() > 100 && C.green() < 200 && C.blue() < 100;
            }
        QVERIFY2(Orange >= 4, qPrintable(QString::number(Orange)));
        const QStringList Box = Prefixed(Out, "box: ");
        QVERIFY2(Box.size() == 1 && Box[0].startsWith("Ошибка|Порт COM 3 (COM9): "), qPrintable(Box.join('|')));
        QCOMPARE(Out.last(), QString("exit: 0"));
    }

    // The project list grows with a taller window (pnlMain keeps 241 up to
    // the design height and takes half of what is beyond); the status area
    // is the bottom of the client area; stored bounds larger than the
    // monitor are made to fit its work area.
    void layoutAndScreen_data()
    {
        QTest::addColumn<QByteArray>("bounds");
        QTest::addColumn<bool>("asStored");
        QTest::newRow("tall, fits") << QByteArray("Left=10\r\nTop=0\r\nWidth=900\r\nHeight=740\r\n") << true;
        QTest::newRow("larger than the monitor") << QByteArray("Left=50\r\nTop=40\r\nWidth=2400\r\nHeight=1800\r\n") << false;
    }
    void layoutAndScreen()
    {
        QFETCH(QByteArray, bounds);
        QFETCH(bool, asStored);
        NewFolder("[MainWin]\r\n" + bounds + "Port=0\r\n");
        DRIVE(Out, {"rect", "place", "client", "place", "pnlMain", "place", "Panel1", "place", "edtFilter", "place",
                    "lstProjects", "place", "memInfo", "place", "pnlStatus", "close"});
        auto Numbers = [&](const QString &Prefix) {
            QList<int> N;
            for (const QString &V : Prefixed(Out, Prefix).value(0).split(' '))
                N << V.toInt();
            return N;
        };
        const QList<int> Rect = Numbers("rect: "), Work = Numbers("work: "), Client = Numbers("client: ");
        const QRect Outer(Rect.value(0), Rect.value(1), Rect.value(2), Rect.value(3));
        const QRect Room(Work.value(0), Work.value(1), Work.value(2), Work.value(3));
        if (asStored)
            QCOMPARE(Outer, QRect(10, 0, 900, 740));
        else
            QVERIFY2(Room.contains(Outer), qPrintable(Prefixed(Out, "rect: ").join(' ')));
        auto Place = [&](const QString &Name) {
            const QList<int> N = Numbers("place: " + Name + " ");
            return QRect(N.value(0), N.value(1), N.value(2), N.value(3));
        };
        const QRect Main = Place("pnlMain");   // at the client area's corner
        const int Height = Client.value(1);
        QCOMPARE(Main.height(), 241 + std::max(0, Height - 460) / 2);
        QCOMPARE(Place("Panel1").size(), QSize(344, Main.height() - 2));
        QCOMPARE(Place("edtFilter").translated(-Main.topLeft()), QRect(2, 78, 342, 22));
        QCOMPARE(Place("lstProjects").translated(-Main.topLeft()), QRect(2, 100, 342, Main.height() - 102));
        const QRect Status = Place("pnlStatus").translated(-Main.topLeft());
        QCOMPARE(Status, QRect(0, Height - 58, Client.value(0), 58));
        QVERIFY(Place("memInfo").translated(-Main.topLeft()).bottom() < Status.top());
    }

    // --help and --version print and end without a window.
    void commandLine_data()
    {
        QTest::addColumn<QString>("arg");
        QTest::addColumn<QString>("start");
        QTest::newRow("--version") << "--version" << "molvar_bsl 1.";
        QTest::newRow("--help") << "--help" << "Usage: molvar_bsl [--help | --version]";
    }
    void commandLine()
    {
        QFETCH(QString, arg);
        QFETCH(QString, start);
        const QString Dir = NewFolder("[MainWin]\r\nPort=0\r\n");
        QProcess P;
        P.setProcessEnvironment(Wine.Env);
        P.start(MOLVAR_WINE, {Dir + "/molvar_bsl.exe", arg});
        QVERIFY(P.waitForFinished(120000));
        QCOMPARE(P.exitCode(), 0);
        const QString Printed = QString::fromUtf8(P.readAllStandardOutput()).replace("\r\n", "\n");
        QVERIFY2(Printed.startsWith(start), qPrintable(Printed));
        // No window was opened, so none stored its place.
        QCOMPARE(ReadAll(Dir + "/settings.ini"), QByteArray("[MainWin]\r\nPort=0\r\n"));
    }

    // A port that cannot be opened: the error box names it.
    void missingPort()
    {
        const QString Dir = NewFolder("[MainWin]\r\nPort=2\r\n[Ports]\r\nCOM3=COM9\r\n");
        DRIVE(Out, {"click", "btnConnect", "box", "enabled", "btnConnect", "close"});
        const QStringList Box = Prefixed(Out, "box: ");
        QCOMPARE(Box.size(), 1);
        // The reason once, the port as the list names it, the device it maps to.
        QVERIFY2(Box[0].startsWith("Ошибка|Порт COM 3 (COM9): "), qPrintable(Box[0]));
        QVERIFY2(!Box[0].contains("занят или не существует"), qPrintable(Box[0]));
        QVERIFY(Out.contains("enabled: btnConnect 1"));
    }

    // A port typed into the list's box opens as typed; one that is not there
    // is named as typed. The list keeps its entries, drawn with their details.
    void typedPort()
    {
        bslsim::BslTarget Target;
        Target.SetStartInLoader(true);
        Target.SetMemory(0xF000, {0x12, 0x34});
        bslsim::PtyTarget Pty(&Target);
        QVERIFY(LinkCom(Pty.SlavePath()));
        NewFolder("[MainWin]\r\nPort=0\r\n");
        DRIVE(Out, {"port-items", "port-text", "COM" + QString::number(Com), "click", "btnConnect", "click",
                    "btnMassEraze", "wait-log", "Ok.", "wait-enabled", "btnProg", "click", "btnDisconnect", "port-text",
                    "\\\\.\\COM9", "click", "btnConnect", "box", "close"});
        QStringList Items;
        for (int i = 1; i <= 20; ++i)
            Items << "COM " + QString::number(i);
        QCOMPARE(Prefixed(Out, "item: "), Items);
        QCOMPARE(Target.Memory(0xF000, 2), std::vector<uint8_t>({0xFF, 0xFF}));
        const QStringList Box = Prefixed(Out, "box: ");
        QCOMPARE(Box.size(), 1);
        QVERIFY2(Box[0].startsWith("Ошибка|Порт \\\\.\\COM9: "), qPrintable(Box[0]));
    }

    // Closing during a run stops the run first; the program then ends and
    // stores its settings.
    void closeDuringRun()
    {
        bslsim::BslTarget Target;
        Target.SetStartInLoader(true);  // Wine has no modem lines on a pseudo-terminal
        Target.SetVersion(0x01, 0x61);
        bslsim::PtyTarget::Options Opt;
        Opt.Paced = true;
        bslsim::PtyTarget Pty(&Target, Opt);
        QVERIFY(LinkCom(Pty.SlavePath()));
        const QString Dir = NewFolder("[Ports]\r\nCOM3=COM7\r\n[MainWin]\r\nPort=2\r\n");
        WriteAll(Dir + "/projects/big.txt", ProjectText("Big", {{0xC000, Pattern(8192, 6)}}));
        DRIVE(Out, {"click-row", "0", "click", "btnConnect", "click", "btnProg", "wait-line",
                                       "Запись программы...", "close"});
        QCOMPARE(Out.last(), QString("exit: 0"));
        QVERIFY(Target.Memory(0xC000, 8192) != Pattern(8192, 6));  // stopped part way
        QVERIFY(ReadAll(Dir + "/settings.ini").startsWith("[Ports]\r\nCOM3=COM7\r\n[MainWin]\r\nPort=2\r\nLeft="));
    }
};

QTEST_GUILESS_MAIN(TstWindowWine)
#include "tst_window_wine.moc"
