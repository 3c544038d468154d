// The programming sequence, block write and read-back, run through the window
// against the simulated loader target.
#include <QComboBox>
#include <QLabel>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include "bsl5sim.h"
#include "bslsim.h"
#include "fixture.h"

using bslsim::Bsl5Target;
using bslsim::BslTarget;
using bslsim::FaultKind;
using bslsim::ScriptedPort;

namespace {

using Block = testkit::TestBlock;

// A project file holding the blocks (16 bytes a data line).
QByteArray ProjectText(const std::vector<Block> &Blocks, const QByteArray &Name = "Test")
{
    QByteArray T = "Name: " + Name + "\r\nVer: 1\r\n";
    for (const Block &B : Blocks) {
        T += "@" + QByteArray::number(B.Address, 16).toUpper() + "\r\n";
        for (size_t i = 0; i < B.Bytes.size(); i += 16) {
            QByteArrayList Line;
            for (size_t j = i; j < std::min(B.Bytes.size(), i + 16); ++j)
                Line << QByteArray::number(B.Bytes[j], 16).toUpper().rightJustified(2, '0');
            T += Line.join(' ') + "\r\n";
        }
    }
    return T + "q\r\n";
}

// The dump lines of a block as frames of 240 bytes.
QStringList Dumps(const Block &B)
{
    QStringList Lines;
    for (size_t i = 0; i < B.Bytes.size(); i += 240) {
        QString L = QStringLiteral("%1: ").arg(B.Address + i, 4, 16, QLatin1Char('0')).toUpper();
        for (size_t j = i; j < std::min(B.Bytes.size(), i + 240); ++j)
            L += QStringLiteral(" %1").arg(B.Bytes[j], 2, 16, QLatin1Char('0')).toUpper();
        Lines << L;
    }
    return Lines;
}

// Two blocks: a program of two frames at F000 and the reset vector.
const std::vector<Block> TwoBlocks = {{0xF000, Pattern(300, 0x31)}, {0xFFFE, {0x00, 0xF0}}};
const Block PatchBlock = {0x0220, Pattern(40, 0x90)};

// The whole log of a successful run.
QStringList SuccessLog(const std::vector<Block> &Blocks, const QString &Version, bool Patch)
{
    QStringList L = {"Очистка памяти...", "Ok.", "Проверка пароля...", "Ok.", "Проверка версии BSL...", "Ok.",
                     "BSL Ver = " + Version};
    if (Patch) {
        L << "Необходим патч." << "Старт с $C22..." << "Ok." << "Проверка пароля..." << "Ok."
          << "Загрузка патча..." << Dumps(PatchBlock) << "Ok." << "Проверка патча..." << Dumps(PatchBlock) << "Ok.";
    }
    L << "Проверка чистоты..." << "Запись программы...";
    for (const Block &B : Blocks)
        L << Dumps(B) << "Ok.";
    L << "Проверка программы...";
    for (const Block &B : Blocks)
        L << Dumps(B) << "Ok.";
    L << "Запуск программы...";
    return L;
}

// A window wired to a simulated chip through the in-process port.
struct Bench {
    BslTarget Target;
    ScriptedPort Port{&Target};
    WindowFixture F{&Port};

    Bench(uint8_t VerHi = 0x01, uint8_t VerLo = 0x11)
    {
        Target.SetVersion(VerHi, VerLo);
        Target.SetExpectedPatch(PatchBlock.Bytes);
    }
    void Program(const std::vector<Block> &Blocks)
    {
        F.LoadProject(ProjectText(Blocks));
        F.Connect();
        F.W().btnProg->click(); F.W().WaitIdle();
    }
    bool MemoryMatches(const std::vector<Block> &Blocks)
    {
        for (const Block &B : Blocks)
            if (Target.Memory(B.Address, B.Bytes.size()) != B.Bytes)
                return false;
        return true;
    }
};

// A window on a simulated loader of the newer family (flash part) through
// the in-process port, with Family=5xx and the speed given.
struct Bench5 {
    Bsl5Target Chip;
    ScriptedPort Port{&Chip};
    WindowFixture F{&Port};

    explicit Bench5(const QByteArray &Baud = "9600")
    {
        Chip.SetTimings({0, 0, 0});
        F.WriteFile("settings.ini", "[Bsl]\r\nFamily=5xx\r\nBaud=" + Baud + "\r\n");
    }
    int Passwords() const
    {
        const std::vector<uint8_t> L = Chip.CommandLog();
        return int(std::count(L.begin(), L.end(), uint8_t(0x11)));
    }
    std::vector<uint8_t> MainMemory() const
    {
        return Chip.Memory(Bsl5Target::MainStart, Bsl5Target::FlashMainEnd - Bsl5Target::MainStart);
    }
};

const QString ConsentText = "Загрузчик F5xx/F6xx/FRxx стирает основную память микроконтроллера, если пароль неверен. "
                            "Отправить пароль?";

}  // namespace

class TstDevice : public QObject
{
    Q_OBJECT

private slots:
    void successfulRun_data();
    void successfulRun();
    void dumpLineFormat();
    void oldLoaderFrames();
    void patchFileProblems_data();
    void patchFileProblems();
    void failureAtEachStep_data();
    void failureAtEachStep();
    void byteReadsBackWrong();
    void abort_data();
    void abort();
    void closeDuringRun();
    void refusedBeforeSending_data();
    void refusedBeforeSending();
    void controlsLockedDuringRun();
    void blockFrames_data();
    void blockFrames();
    void newerFamilyRun();
    void runOfEachVariant_data();
    void runOfEachVariant();
    void questionBox_data();
    void questionBox();
    void statusArea_data();
    void statusArea();
    void programWithoutPort();
};

void TstDevice::successfulRun_data()
{
    QTest::addColumn<int>("verLo");
    QTest::addColumn<bool>("patch");
    QTest::addColumn<int>("blocks");  // how many of TwoBlocks
    QTest::newRow("new loader, no patch") << 0x11 << false << 2;
    QTest::newRow("old loader, patch") << 0x10 << true << 2;
    QTest::newRow("project without blocks") << 0x11 << false << 0;
}

void TstDevice::successfulRun()
{
    QFETCH(int, verLo);
    QFETCH(bool, patch);
    QFETCH(int, blocks);

    Bench B(0x01, static_cast<uint8_t>(verLo));
    // The patch file holds a second block that must not be used.
    B.F.WriteFile("patch.txt", ProjectText({PatchBlock, {0x0300, {1, 2, 3, 4}}}));
    const std::vector<Block> Blocks(TwoBlocks.begin(), TwoBlocks.begin() + blocks);
    B.Target.SetMemory(0x0300, {0xA5, 0xA5, 0xA5, 0xA5});
    B.Program(Blocks);
    QCOMPARE(B.F.LogLines(), SuccessLog(Blocks, QString("01.%1").arg(verLo, 2, 16, QLatin1Char('0')).toUpper(), patch));
    QVERIFY(B.MemoryMatches(Blocks));
    QVERIFY(B.Target.Running());
    QCOMPARE(B.Target.Memory(0x0300, 4), std::vector<uint8_t>(4, 0xA5));  // second patch block unused
    QVERIFY(B.F.ErrorDialogs.isEmpty());
    QVERIFY(B.F.MessageBoxes.isEmpty());
}

// One literal line pins the dump format: two blanks after the colon.
void TstDevice::dumpLineFormat()
{
    Bench B;
    B.Program({{0xFFFE, {0x00, 0xF0}}});
    QVERIFY(B.F.LogLines().contains("FFFE:  00 F0"));
}

// On an old loader every block frame is handed to the patch by a Load PC to
// 0x0220; the patch's own frames are not.
void TstDevice::oldLoaderFrames()
{
    Bench B(0x01, 0x10);
    B.F.WriteFile("patch.txt", ProjectText({PatchBlock}));
    B.Program(TwoBlocks);
    std::vector<uint8_t> Cmds = B.Target.CommandLog();
    std::vector<uint8_t> Expected = {0x18, 0x10, 0x14, 0x1A, 0x10, 0x12, 0x14};
    for (int i = 0; i < 3; ++i)  // three write frames
        Expected.insert(Expected.end(), {0x1A, 0x12});
    for (int i = 0; i < 3; ++i)  // three read-back frames
        Expected.insert(Expected.end(), {0x1A, 0x14});
    QCOMPARE(Cmds, Expected);
}

void TstDevice::patchFileProblems_data()
{
    QTest::addColumn<QByteArray>("patch");  // "-" for no file
    QTest::addColumn<QString>("lastLine");
    QTest::addColumn<bool>("dialog");
    QTest::newRow("missing") << QByteArray("-") << "Патч не найден или ошибка целостности файла." << false;
    QTest::newRow("incomplete") << QByteArray("@0220\r\n01 02\r\n") << "Патч не найден или ошибка целостности файла."
                                << false;
    QTest::newRow("no block") << QByteArray("Name: patch\r\nq\r\n") << "Файл патча не содержит ни одного блока."
                              << true;
    QTest::newRow("block in flash") << QByteArray("@F000\r\n01 02\r\nq\r\n")
                                    << "Патч должен лежать в ОЗУ с адреса $0220 (до $0A00)." << true;
    QTest::newRow("block past RAM") << QByteArray("@0220\r\n" + QByteArray(0x800 * 3, ' ').replace("   ", "01 ")
                                                  + "\r\nq\r\n")
                                    << "Патч должен лежать в ОЗУ с адреса $0220 (до $0A00)." << true;
}

void TstDevice::patchFileProblems()
{
    QFETCH(QByteArray, patch);
    QFETCH(QString, lastLine);
    QFETCH(bool, dialog);

    Bench B(0x01, 0x10);
    if (patch != "-")
        B.F.WriteFile("patch.txt", patch);
    B.Program(TwoBlocks);
    const QStringList Log = B.F.LogLines();
    QCOMPARE(Log.mid(Log.size() - 2), QStringList({"Загрузка патча...", lastLine}));
    QCOMPARE(B.F.ErrorDialogs, dialog ? QStringList({lastLine}) : QStringList());
    // Erase, password, version, warm start, password: nothing after them.
    QCOMPARE(B.Target.FramesReceived(), 5);
    QVERIFY(!B.Target.Running());
    QVERIFY(B.F.W().btnProg->isEnabled());
}

// What the window adds to a failed step (the failure of each step is the
// engine's, tested in tst_engine): the loader's silence shown in the
// window's box, the log's last lines, and the controls usable again.
void TstDevice::failureAtEachStep_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("frame");
    QTest::addColumn<QString>("before");  // the line before "Ошибка!" (a dump line: its start)
    QTest::addColumn<int>("boxes");

    const int Refuse = int(FaultKind::Refuse), Silent = int(FaultKind::NoSyncAnswer);
    // Frames: 0 erase, 1 password, 2 version, 3-5 writes, 6-8 reads.
    QTest::newRow("erase, no sync answer") << Silent << 0 << "Очистка памяти..." << 1;
    QTest::newRow("second block write refused") << Refuse << 5 << "FFFE:" << 0;
    QTest::newRow("read-back, no sync answer") << Silent << 6 << "Проверка программы..." << 1;
}

void TstDevice::failureAtEachStep()
{
    QFETCH(int, fault);
    QFETCH(int, frame);
    QFETCH(QString, before);
    QFETCH(int, boxes);

    Bench B;
    B.Target.AddFault({FaultKind(fault), frame});
    B.Program(TwoBlocks);
    const QStringList Log = B.F.LogLines();
    QCOMPARE(Log.last(), QString("Ошибка!"));
    QVERIFY2(Log.at(Log.size() - 2).startsWith(before), qPrintable(Log.at(Log.size() - 2)));
    QCOMPARE(B.F.MessageBoxes, QStringList(boxes, QStringLiteral("Ощибка!|Нет ответа от BSL.")));
    QVERIFY(!B.Target.Running());
    QVERIFY(B.F.W().btnProg->isEnabled());
}

void TstDevice::byteReadsBackWrong()
{
    Bench B;
    // The fifth byte of the second frame of block 0 reads back as 00.
    B.Target.SetBadCell(0xF0F4, 0x00);
    B.Program(TwoBlocks);
    const QStringList Log = B.F.LogLines();
    QCOMPARE(Log.last(), QString("Ошибка!"));
    const std::vector<uint8_t> &P = TwoBlocks[0].Bytes;
    QCOMPARE(Log.at(Log.size() - 2), QStringLiteral("F0F0:  %1 %2 %3 %4 00")
                                         .arg(P[240], 2, 16, QLatin1Char('0'))
                                         .arg(P[241], 2, 16, QLatin1Char('0'))
                                         .arg(P[242], 2, 16, QLatin1Char('0'))
                                         .arg(P[243], 2, 16, QLatin1Char('0'))
                                         .toUpper());
    QVERIFY(!B.Target.Running());
    // No third frame read: erase, password, version, three writes, two reads.
    QCOMPARE(B.Target.FramesReceived(), 8);
}

// "Прервать" stops the run before its next exchange: in the loader-entry
// pause nothing more is sent, during a frame the run stops after it. The log
// says why, and a new "Записать" runs in full.
void TstDevice::abort_data()
{
    QTest::addColumn<int>("atFrame");  // -1: in the entry pause
    QTest::addColumn<QStringList>("tail");
    QTest::addColumn<int>("frames");   // frames the chip received
    const QStringList W = Dumps(TwoBlocks[0]);
    QTest::newRow("entry pause: no erase") << -1 << QStringList({"Прервано оператором.", "Ошибка!"}) << 0;
    QTest::newRow("during a block frame") << 4 << QStringList({W[0], W[1], "Прервано оператором.", "Ошибка!"}) << 5;
}

void TstDevice::abort()
{
    QFETCH(int, atFrame);
    QFETCH(QStringList, tail);
    QFETCH(int, frames);

    Bench B;
    bool Clicked = false;
    auto Click = [&] {
        if (!Clicked) {
            Clicked = true;
            B.F.W().btnBreakClick();
        }
    };
    if (atFrame < 0)
        B.F.W().Engine().SetSleep([&](unsigned) { Click(); });
    else
        B.Port.OnRead = [&] {
            if (B.Target.FramesReceived() == atFrame + 1)
                Click();
        };
    B.Program(TwoBlocks);
    const QStringList Log = B.F.LogLines();
    QCOMPARE(Log.mid(Log.size() - tail.size()), tail);
    QCOMPARE(B.Target.FramesReceived(), frames);
    QCOMPARE(B.Target.MassErases(), atFrame < 0 ? 0 : 1);
    QVERIFY(!B.Target.Running());
    QVERIFY(B.F.W().btnProg->isEnabled());

    B.Port.OnRead = nullptr;
    B.F.W().Engine().SetSleep([](unsigned) {});
    B.F.W().memInfo->clear();
    B.F.W().btnProg->click();
    B.F.W().WaitIdle();
    QCOMPARE(B.F.LogLines(), SuccessLog(TwoBlocks, "01.11", false));
    QVERIFY(B.MemoryMatches(TwoBlocks));
}

// Closing the window during a run stops the run, then the window closes by
// itself: one close request is enough.
void TstDevice::closeDuringRun()
{
    Bench B;
    B.F.W().show();
    bool Closed = false;
    B.Port.OnRead = [&] {
        if (B.Target.FramesReceived() == 4 && !Closed) {
            Closed = true;
            QMetaObject::invokeMethod(&B.F.W(), [&] { B.F.W().close(); }, Qt::QueuedConnection);
            // The run waits here until the window has asked it to stop
            // (a ceiling far above any wait of a live event loop).
            const QDeadlineTimer Ceiling(60000);
            while (!B.F.W().Engine().Aborted() && !Ceiling.hasExpired())
                QThread::msleep(1);
        }
    };
    B.F.LoadProject(ProjectText(TwoBlocks));
    B.F.Connect();
    B.F.W().btnProg->click();
    QTRY_VERIFY_WITH_TIMEOUT(!B.F.W().isVisible(), 10000);
    QVERIFY(!B.F.W().Running());
    QVERIFY(B.F.LogLines().contains("Прервано оператором."));
    QVERIFY(B.Target.FramesReceived() < 9);
}

void TstDevice::refusedBeforeSending_data()
{
    QTest::addColumn<QByteArray>("project");
    QTest::addColumn<QStringList>("log");
    QTest::newRow("no complete project") << QByteArray("Name: x\r\n@F000\r\n01 02\r\n")
                                         << QStringList({"Нет активного проекта."});
    QTest::newRow("block past FFFF")
        << ProjectText({{0xF000, {1, 2}}, {0xFFF0, Pattern(32, 1)}})
        << QStringList({"Блок по адресу $FFF0 размером $0020 выходит за пределы памяти ($FFFF).",
                        "Загрузчик F1xx/F2xx/F4xx адресует память только до $FFFF.", "Ошибка!"});
}

void TstDevice::refusedBeforeSending()
{
    QFETCH(QByteArray, project);
    QFETCH(QStringList, log);
    Bench B;
    B.F.LoadProject(project);
    B.F.Connect();
    B.Port.Calls.clear();
    B.F.W().btnProg->click(); B.F.W().WaitIdle();
    QCOMPARE(B.F.LogLines(), log);
    QVERIFY(B.Port.Calls.empty());
}

// During a run nothing may replace the project, close the port or start
// another command; "Прервать" stays usable. Afterwards all is as before.
void TstDevice::controlsLockedDuringRun()
{
    Bench B;
    TfrmMain &W = B.F.W();
    B.F.Connect();
    B.F.LoadProject(ProjectText(TwoBlocks));
    W.btnProg->click();
    QVERIFY(W.Running());
    for (QWidget *C : std::initializer_list<QWidget *>{W.lstProjects, W.Button1, W.cbxPort, W.btnConnect,
                                                      W.btnDisconnect, W.btnProg, W.btnReset, W.btnMassEraze,
                                                      W.btnVerPatch, W.btnPsw, W.btnGo, W.btnRead})
        QVERIFY2(!C->isEnabled(), qPrintable(C->objectName()));
    QVERIFY(W.btnBreak->isEnabled());
    W.WaitIdle();
    QCOMPARE(B.F.LogLines().last(), QString("Запуск программы..."));
    QVERIFY(!W.Running());
    QVERIFY(!W.btnConnect->isEnabled());
    QVERIFY(W.btnDisconnect->isEnabled());
    QVERIFY(W.btnProg->isEnabled());
    QVERIFY(W.lstProjects->isEnabled());
}

// Frame splitting of WriteBlock and VerifyBlock.
void TstDevice::blockFrames_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("size");
    QTest::addColumn<QStringList>("starts");  // the dump lines' addresses
    QTest::newRow("empty block") << 0xF000 << 0 << QStringList();
    QTest::newRow("exactly one frame") << 0xF000 << 240 << QStringList({"F000"});
    QTest::newRow("one byte over") << 0xF000 << 241 << QStringList({"F000", "F0F0"});
    QTest::newRow("500 bytes") << 0xF000 << 500 << QStringList({"F000", "F0F0", "F1E0"});
    // After an odd start the first frame carries 239 bytes: frames never overlap.
    QTest::newRow("odd start") << 0xF001 << 481 << QStringList({"F001", "F0F0", "F1E0"});
}

void TstDevice::blockFrames()
{
    QFETCH(int, address);
    QFETCH(int, size);
    QFETCH(QStringList, starts);

    Bench B;
    const Block Blk = {static_cast<uint16_t>(address), Pattern(size, 3)};
    B.Program({Blk});
    const QStringList Log = B.F.LogLines();
    QCOMPARE(Log.last(), QString("Запуск программы..."));
    QStringList Written, Read;
    const int W = Log.indexOf("Запись программы..."), V = Log.indexOf("Проверка программы...");
    for (int i = W + 1; i < V; ++i)
        if (Log[i] != "Ok.")
            Written << Log[i].left(4);
    for (int i = V + 1; i < Log.size() - 1; ++i)
        if (Log[i] != "Ok.")
            Read << Log[i].left(4);
    QCOMPARE(Written, starts);
    QCOMPARE(Read, starts);
    QVERIFY(B.MemoryMatches({Blk}));
}


// Family=5xx at 115200: a whole "Записать" run on the newer family's flash
// part with the same step headings; then "Сброс" and "Пароль" on the chip
// now programmed ask first, and No sends nothing.
void TstDevice::newerFamilyRun()
{
    Bench5 B("115200");
    const std::vector<Block> Blocks = {{0x4400, Pattern(700, 0x21)}, {0xFFFE, {0x00, 0x44}}};
    B.F.LoadProject(ProjectText(Blocks));
    B.F.Connect();
    B.F.W().btnProg->click(); B.F.W().WaitIdle();
    const QStringList Log = B.F.LogLines();
    QCOMPARE(Log.mid(0, 6), (QStringList{"Очистка памяти...", "Ok.", "Проверка пароля...", "Ok.",
                                         "Проверка версии BSL...", "Ok."}));
    for (const char *Step : {"Смена скорости: 115200...", "Запись программы...", "Проверка программы..."})
        QVERIFY2(Log.contains(Step), qPrintable(Log.join('\n')));
    QCOMPARE(Log.last(), QString("Запуск программы..."));
    QVERIFY(!Log.contains("Ошибка!"));
    for (const Block &Bl : Blocks)
        QVERIFY(B.Chip.Memory(Bl.Address, Bl.Bytes.size()) == Bl.Bytes);
    QVERIFY(B.Chip.Running());
    QVERIFY(B.F.Questions.isEmpty());   // the erased chip's password goes out unasked
    QVERIFY(B.F.MessageBoxes.isEmpty());
    QVERIFY(B.F.ErrorDialogs.isEmpty());

    B.F.W().btnReset->click(); B.F.W().WaitIdle();
    const int Sent = B.Passwords();
    B.F.W().btnPsw->click(); B.F.W().WaitIdle();
    QCOMPARE(B.F.Questions, QStringList{"Внимание!|" + ConsentText});
    QCOMPARE(B.Passwords(), Sent);
    QCOMPARE(B.F.LogLines().last(), QString("Ошибка!"));
    for (const Block &Bl : Blocks)
        QVERIFY(B.Chip.Memory(Bl.Address, Bl.Bytes.size()) == Bl.Bytes);
}

// "Записать" on one chip of every variant row, each through the window and
// its core on the in-process port (which carries the control lines, the
// speed and the parity): the ROM loader's F2xx and F4xx rows, told by the
// chip identifier the loader reports at 0FF0h or set by [Bsl] Chip, with
// the change of speed of that family (SLAU319 §2.4.4.8); the newer family's
// F5438A-like flash part, the F543x without A, the FR5969-like and the
// FR2433-like FRAM parts, set by [Bsl] Chip or learned from the mass erase's
// answer. The chip ends up holding the project and running it; the log
// carries the loader's version, the erase of that part and the start.
Q_DECLARE_METATYPE(Bsl5Target::Part)

void TstDevice::runOfEachVariant_data()
{
    QTest::addColumn<int>("chipId");             // ROM loader: its identifier; 0: the newer family
    QTest::addColumn<int>("romVersion");         // ROM loader: its version
    QTest::addColumn<Bsl5Target::Part>("part");  // the newer family's part
    QTest::addColumn<QByteArray>("bsl");         // the [Bsl] section
    QTest::addColumn<QString>("version");        // the version line's value
    QTest::addColumn<QString>("eraseLine");      // logged by the part's erase ("": none of these)
    QTest::addColumn<unsigned>("baud");          // the speed of the writing
    QTest::addColumn<QString>("speedFrame");     // the change of speed's bytes as written ("": none)
    using P = Bsl5Target::Part;
    const QString Reset = "BSL FR5xx/FR6xx перезапускается после стирания.";
    const QString ByPassword = "Стирание неверным паролем (FR2xx/FR4xx).";
    QTest::newRow("F249, told by its identifier, 38400: 80 8C 02 (SLAU319 2.4.4.8)")
        << 0xF249 << 0x0202 << P::Flash << QByteArray("Baud=38400\r\n") << "02.02" << "" << 38400u
        << "80 20 04 04 80 8C 02 00";
    QTest::newRow("F249, Chip=f2xx, 19200: 00 8B 01 (SLAU319 2.4.4.8)")
        << 0xF249 << 0x0161 << P::Flash << QByteArray("Chip=f2xx\r\nBaud=19200\r\n") << "01.61" << "" << 19200u
        << "80 20 04 04 00 8B 01 00";
    QTest::newRow("F449, told by its identifier, 38400: 00 C8 02 (SLAU319 2.4.4.8)")
        << 0xF449 << 0x0161 << P::Flash << QByteArray("Baud=38400\r\n") << "01.61" << "" << 38400u
        << "80 20 04 04 00 C8 02 00";
    QTest::newRow("F449, Chip=f4xx, 19200: 00 B0 01 (SLAU319 2.4.4.8)")
        << 0xF449 << 0x0161 << P::Flash << QByteArray("Chip=f4xx\r\nBaud=19200\r\n") << "01.61" << "" << 19200u
        << "80 20 04 04 00 B0 01 00";
    QTest::newRow("F5438A-like, Chip=f5xx, 115200: code 06 (SLAU319 3.6.2.11)")
        << 0 << 0 << P::Flash << QByteArray("Chip=f5xx\r\nBaud=115200\r\n") << "00.06.04.01" << "" << 115200u
        << "80 02 00 52 06";
    QTest::newRow("F543x without A, Chip=f543x, no parity, 57600: code 05 (SLAU319 3.7.3)")
        << 0 << 0 << P::F543x << QByteArray("Chip=f543x\r\nBaud=57600\r\n") << "00.01.01.01" << "" << 57600u
        << "80 02 00 52 05";
    QTest::newRow("FR5969-like, Chip=fr5xx, reset after its mass erase, 38400 (SLAU550 4.1.5.3)")
        << 0 << 0 << P::Fram << QByteArray("Chip=fr5xx\r\nBaud=38400\r\n") << "00.08.30.71" << Reset << 38400u
        << "80 02 00 52 04";
    QTest::newRow("FR5969-like, learned from its mass erase's answer, 9600 (SLAU550 4.1.5.3)")
        << 0 << 0 << P::Fram << QByteArray("Family=5xx\r\n") << "00.08.30.71" << Reset << 9600u << "";
    QTest::newRow("FR2433-like, Chip=fr2xx, erased by a wrong password, 115200 (SLAU550 4.1.5.3)")
        << 0 << 0 << P::Fram2 << QByteArray("Chip=fr2xx\r\nBaud=115200\r\n") << "00.08.30.74" << ByPassword
        << 115200u << "80 02 00 52 06";
    QTest::newRow("FR2433-like, learned from 3B 07, erased by a wrong password, 19200 (SLAU550 4.1.5.3)")
        << 0 << 0 << P::Fram2 << QByteArray("Family=5xx\r\nBaud=19200\r\n") << "00.08.30.74" << ByPassword
        << 19200u << "80 02 00 52 03";
}

void TstDevice::runOfEachVariant()
{
    QFETCH(int, chipId);
    QFETCH(int, romVersion);
    QFETCH(Bsl5Target::Part, part);
    QFETCH(QByteArray, bsl);
    QFETCH(QString, version);
    QFETCH(QString, eraseLine);
    QFETCH(unsigned, baud);
    QFETCH(QString, speedFrame);
    const bool Rom = chipId != 0;
    BslTarget RomChip;
    Bsl5Target NewChip(part);
    RomChip.SetChipId(uint16_t(chipId));
    RomChip.SetVersion(uint8_t(romVersion >> 8), uint8_t(romVersion));
    RomChip.SetTimings(0, 0);
    NewChip.SetTimings({0, 0, 0});
    bslsim::SimChip &Chip = Rom ? static_cast<bslsim::SimChip &>(RomChip) : NewChip;
    ScriptedPort Port(&Chip);
    Port.RequireOpen = true;   // as the library: nothing reaches the chip before "Подключить"
    WindowFixture F(&Port);
    F.WriteFile("settings.ini", "[Bsl]\r\n" + bsl);
    const uint32_t Code = Rom ? 0xF000 : part == Bsl5Target::Part::Fram2 ? 0xC400 : 0x4400;
    const std::vector<Block> Blocks = {{Code, Pattern(500, 0x27)},
                                       {0xFFFE, {uint8_t(Code), uint8_t(Code >> 8)}}};
    F.LoadProject(ProjectText(Blocks));
    F.W().btnConnect->click();
    F.W().btnProg->click();
    F.W().WaitIdle();
    const QStringList Log = F.LogLines();
    const QString All = Log.join('\n');
    QCOMPARE(Log.value(Log.size() - 1), QString("Запуск программы..."));
    QVERIFY2(!Log.contains("Ошибка!"), qPrintable(All));
    QVERIFY2(Log.contains("BSL Ver = " + version), qPrintable(All));
    for (const QString &Line : {QString("BSL FR5xx/FR6xx перезапускается после стирания."),
                                QString("Стирание неверным паролем (FR2xx/FR4xx).")})
        QVERIFY2(Log.contains(Line) == (Line == eraseLine), qPrintable(All));
    // The change of speed: asked once, answered, and its bytes the family's.
    const qsizetype Speed = Log.indexOf(QString("Смена скорости: %1...").arg(baud));
    QCOMPARE(Speed >= 0, baud != 9600);
    if (Speed >= 0)
        QCOMPARE(Log.value(Speed + 1), QString("Ok."));
    QStringList SpeedWrites;
    for (const std::string &C : Port.Calls) {
        const QString Call = QString::fromStdString(C);
        if (Call.startsWith(Rom ? "write 80 20 " : "write 80 02 00 52 "))
            SpeedWrites << Call.mid(6);
    }
    QCOMPARE(SpeedWrites.size(), speedFrame.isEmpty() ? 0 : 1);
    if (!speedFrame.isEmpty())
        QVERIFY2(SpeedWrites[0].startsWith(speedFrame), qPrintable(SpeedWrites[0]));
    // The line's parity: none for the F543x, even for every other loader.
    QCOMPARE(int(Chip.HostParity()),
             int(!Rom && part == Bsl5Target::Part::F543x ? bslsim::SimParity::None : bslsim::SimParity::Even));
    for (const Block &Bl : Blocks) {
        const std::vector<uint8_t> Held =
            Rom ? RomChip.Memory(Bl.Address, Bl.Bytes.size()) : NewChip.Memory(Bl.Address, Bl.Bytes.size());
        QVERIFY2(Held == Bl.Bytes, qPrintable(QString::number(Bl.Address, 16)));
    }
    QVERIFY(Chip.Running());
    QVERIFY(F.ErrorDialogs.isEmpty());
    QVERIFY(F.MessageBoxes.isEmpty());
    QVERIFY(F.Questions.isEmpty());   // the erased chip's password goes out unasked
}

// The window's own question box: a warning with Yes and No, No the default
// (Enter answers No); Yes sends the password; closing the window while the
// box is open closes the box as No, then the window.
void TstDevice::questionBox_data()
{
    QTest::addColumn<QString>("act");
    QTest::addColumn<bool>("sent");
    QTest::newRow("Enter: the default No") << "enter" << false;
    QTest::newRow("Yes") << "yes" << true;
    QTest::newRow("window closed") << "close" << false;
}

void TstDevice::questionBox()
{
    QFETCH(QString, act);
    QFETCH(bool, sent);
    Bench5 B;
    B.Chip.SetStartInLoader(true);
    TFormSeams S = B.F.Seams();
    S.Question = nullptr;   // the window's own box
    TfrmMain W(B.F.Dir.path(), S);
    W.Engine().SetRetries(0);
    ShowAndWait(W);
    const std::vector<uint8_t> Firmware = B.MainMemory();

    QString Seen;
    bool Lingered = false;   // the box stayed open long after it was answered
    QDeadlineTimer Ceiling;
    QTimer Operator;
    Operator.setInterval(10);
    QObject::connect(&Operator, &QTimer::timeout, [&] {
        auto *Box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (Box && !Seen.isEmpty() && Ceiling.hasExpired()) {
            Lingered = true;
            Box->done(QMessageBox::No);
        }
        if (!Box || !Seen.isEmpty())
            return;
        Ceiling.setRemainingTime(60000);
        Seen = QStringLiteral("%1|%2|%3|%4")
                   .arg(Box->windowTitle(), Box->text())
                   .arg(Box->icon() == QMessageBox::Warning ? "warning" : "other")
                   .arg(Box->defaultButton() == Box->button(QMessageBox::No) ? "No" : "not No");
        QCOMPARE(Box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
        if (act == "enter")
            QTest::keyClick(Box, Qt::Key_Return);
        else if (act == "yes")
            Box->button(QMessageBox::Yes)->click();
        else
            W.close();
    });
    Operator.start();
    W.btnPsw->click();
    W.WaitIdle();
    Operator.stop();
    QVERIFY(!Lingered);
    QCOMPARE(Seen, "Внимание!|" + ConsentText + "|warning|No");
    QCOMPARE(B.Passwords(), sent ? 1 : 0);
    QCOMPARE(B.MainMemory() == Firmware, !sent);   // the chip's old program makes the password wrong
    QCOMPARE(W.isVisible(), act != "close");
    QVERIFY(!QApplication::activeModalWidget());
}

QTEST_MAIN(TstDevice)
#include "tst_device.moc"

// The status area draws the core's verdict: the word large, green for a pass
// and red for a failure, the time or the failing step with the reason under
// it, and the boards counted; the log keeps its own lines. The reset clears
// the counters and leaves the verdict.
void TstDevice::statusArea_data()
{
    QTest::addColumn<int>("fault");   // FaultKind at frame 0
    QTest::addColumn<bool>("pass");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("lastLine");
    QTest::newRow("pass") << int(FaultKind::None) << true << "Время 0:42" << "Запуск программы...";
    QTest::newRow("erase, no answer") << int(FaultKind::NoSyncAnswer) << false << "Очистка памяти: нет ответа от BSL"
                                      << "Ошибка!";
    QTest::newRow("erase refused") << int(FaultKind::Refuse) << false << "Очистка памяти: BSL отказал" << "Ошибка!";
}

void TstDevice::statusArea()
{
    QFETCH(int, fault);
    QFETCH(bool, pass);
    QFETCH(QString, detail);
    QFETCH(QString, lastLine);
    Bench B;
    TfrmMain &W = B.F.W();
    auto Now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    W.Core().SetClock([&Now] { return Now; });
    QCOMPARE(W.lblVerdict->text(), QString("Ожидание"));
    QCOMPARE(W.lblCounters->text(), QString("Годных: 0  Брак: 0"));
    if (fault != int(FaultKind::None))
        B.Target.AddFault({FaultKind(fault), 0});
    B.F.LoadProject(ProjectText(TwoBlocks));
    B.F.Connect();
    W.btnProg->click();
    Now += std::chrono::seconds(42);
    W.WaitIdle();
    QCOMPARE(B.F.LogLines().last(), lastLine);
    QCOMPARE(W.lblVerdict->text(), QString(pass ? "Готово" : "Ошибка"));
    QCOMPARE(W.lblVerdictDetail->text(), detail);
    QCOMPARE(W.lblCounters->text(), QString(pass ? "Годных: 1  Брак: 0" : "Годных: 0  Брак: 1"));
    // Large, and green for a pass, red for a failure.
    QVERIFY(W.lblVerdict->font().pixelSize() >= 2 * W.memInfo->font().pixelSize());
    const QColor C = W.lblVerdict->palette().color(QPalette::WindowText);
    QVERIFY2(pass ? C.green() > 2 * C.red() && C.green() > 2 * C.blue() : C.red() > 2 * C.green() && C.red() > 2 * C.blue(),
             qPrintable(C.name()));
    // The log pane has no line of the status area.
    for (const QString &Line : B.F.LogLines())
        QVERIFY2(!Line.startsWith("Готово") && !Line.startsWith("Время"), qPrintable(Line));
    // It stays until the next run; the reset only clears the counters.
    W.btnGo->click();
    W.btnResetCounters->click();
    QCOMPARE(W.lblVerdict->text(), QString(pass ? "Готово" : "Ошибка"));
    QCOMPARE(W.lblCounters->text(), QString("Годных: 0  Брак: 0"));
}

// "Записать" on a complete project with the port not open: one log line,
// nothing sent, no box; the status says why.
void TstDevice::programWithoutPort()
{
    Bench B;
    TfrmMain &W = B.F.W();
    B.F.LoadProject(ProjectText(TwoBlocks));
    W.btnProg->click();
    W.WaitIdle();
    QCOMPARE(B.F.LogLines(), QStringList{"Порт не открыт."});
    QVERIFY(B.Port.Calls.empty());
    QVERIFY(B.F.MessageBoxes.isEmpty());
    QCOMPARE(W.lblVerdict->text(), QString("Ошибка"));
    QCOMPARE(W.lblVerdictDetail->text(), QString("порт не открыт"));
    QCOMPARE(W.lblCounters->text(), QString("Годных: 0  Брак: 0"));
    // Once connected the same click runs the whole sequence.
    B.F.Connect();
    W.btnProg->click();
    W.WaitIdle();
    QCOMPARE(B.F.LogLines().last(), QString("Запуск программы..."));
    QVERIFY(B.MemoryMatches(TwoBlocks));
}
