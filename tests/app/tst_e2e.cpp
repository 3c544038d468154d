// End to end: the window talks through the real serial binding to "COM 3",
// which settings.ini maps to a pseudo-terminal served by the simulated loader.
#include <QComboBox>
#include <QPushButton>
#include <QLineEdit>
#include <QtTest>

#include "bslsim.h"
#include "fixture.h"
#include "sio.h"

using bslsim::BslTarget;
using bslsim::PtyTarget;

namespace {

// A window whose COM 3 is the pseudo-terminal; only pauses and dialogs are
// recorded, the port is the real binding.
struct PtyBench {
    BslTarget Target;
    std::unique_ptr<PtyTarget> Pty;
    std::unique_ptr<WindowFixture> F;

    explicit PtyBench(PtyTarget::Options Opt = {}, bool InLoader = true)
    {
        Target.SetStartInLoader(InLoader);
        Pty = std::make_unique<PtyTarget>(&Target, Opt);
        F = std::make_unique<WindowFixture>(&SioBinding());
        F->WriteFile("settings.ini", "[MainWin]\r\nPort=2\r\n[Ports]\r\nCOM3="
                                         + QByteArray::fromStdString(Pty->SlavePath())
                                         + "\r\n[Bsl]\r\nRetries=0\r\n");
        F->Open();
    }
    ~PtyBench()
    {
        F->W().btnDisconnect->click();
    }
    TfrmMain &W() { return F->W(); }
};

}  // namespace

class TstE2e : public QObject
{
    Q_OBJECT

private slots:
    void singleSteps();
    void silentTarget();
    void replyTiming_data();
    void replyTiming();
    void wholeSequence_data();
    void wholeSequence();
    void portErrors_data();
    void portErrors();
    void typedPathConnects();
};

void TstE2e::singleSteps()
{
    PtyBench B;
    QVERIFY(!B.Pty->SlavePath().empty());
    QCOMPARE(B.W().cbxPort->currentText(), QString("COM 3"));
    B.W().btnConnect->click();
    QVERIFY2(B.F->ErrorDialogs.isEmpty(), qPrintable(B.F->ErrorDialogs.join('\n')));
    QVERIFY(!B.W().btnConnect->isEnabled());

    B.Target.SetMemory(0xF000, {0x12, 0x34});
    B.W().btnMassEraze->click(); B.W().WaitIdle();
    B.W().btnPsw->click(); B.W().WaitIdle();
    B.W().btnVerPatch->click(); B.W().WaitIdle();
    QCOMPARE(B.F->LogLines(), QStringList({"Очистка памяти...", "Ok.", "Проверка пароля...", "Ok.",
                                           "Проверка версии BSL...", "Ok."}));
    QCOMPARE(B.Target.Memory(0xF000, 2), std::vector<uint8_t>({0xFF, 0xFF}));
    QVERIFY(B.Target.Unlocked());
}

void TstE2e::silentTarget()
{
    PtyBench B({}, false);
    B.W().btnConnect->click();
    B.W().btnMassEraze->click(); B.W().WaitIdle();
    QCOMPARE(B.F->MessageBoxes, QStringList({"Ощибка!|Нет ответа от BSL."}));
    QCOMPARE(B.F->LogLines(), QStringList({"Очистка памяти...", "Ошибка!"}));
}

// The read time-outs are 2000 ms in all: a loader that answers within them
// works, one that answers later is no answer. Each delay lies far enough from
// the limit that a busy machine cannot move it across.
void TstE2e::replyTiming_data()
{
    QTest::addColumn<unsigned>("delay");
    QTest::addColumn<QString>("result");
    QTest::newRow("late within the time-outs") << 800u << "Ok.";
    QTest::newRow("too late") << 3000u << "Ошибка!";
}

void TstE2e::replyTiming()
{
    QFETCH(unsigned, delay);
    QFETCH(QString, result);
    PtyTarget::Options Opt;
    Opt.ReplyDelayMs = delay;
    PtyBench B(Opt);
    B.W().btnConnect->click();
    B.W().btnMassEraze->click(); B.W().WaitIdle();
    QCOMPARE(B.F->LogLines(), QStringList({"Очистка памяти...", result}));
    QCOMPARE(B.F->MessageBoxes.size(), result == "Ok." ? 0 : 1);
}

void TstE2e::wholeSequence_data()
{
    QTest::addColumn<int>("verLo");
    QTest::newRow("new loader") << 0x61;
    QTest::newRow("old loader with patch") << 0x10;
}

void TstE2e::wholeSequence()
{
    QFETCH(int, verLo);
    PtyBench B;
    B.Target.SetVersion(0x01, static_cast<uint8_t>(verLo));
    std::vector<uint8_t> Patch(64);
    for (size_t i = 0; i < Patch.size(); ++i)
        Patch[i] = static_cast<uint8_t>(0x40 + i);
    B.Target.SetExpectedPatch(Patch);

    // Several kilobytes in three blocks, one at an odd address.
    struct Blk { uint16_t Address; std::vector<uint8_t> Bytes; };
    std::vector<Blk> Blocks = {{0xC000, {}}, {0xE001, {}}, {0xFFE0, {}}};
    const size_t Sizes[] = {4096, 1501, 32};
    QByteArray Text = "Name: e2e\r\n";
    for (size_t b = 0; b < Blocks.size(); ++b) {
        Text += "@" + QByteArray::number(Blocks[b].Address, 16) + "\r\n";
        for (size_t i = 0; i < Sizes[b]; ++i) {
            const uint8_t V = static_cast<uint8_t>((i * 31 + b * 17) ^ (i >> 8));
            Blocks[b].Bytes.push_back(V);
            Text += QByteArray::number(V, 16) + ((i % 16 == 15 || i + 1 == Sizes[b]) ? "\r\n" : " ");
        }
    }
    Text += "q\r\n";
    B.F->LoadProject(Text);
    QByteArray PatchText = "@0220\r\n";
    for (uint8_t V : Patch)
        PatchText += QByteArray::number(V, 16) + " ";
    B.F->WriteFile("patch.txt", PatchText + "\r\nq\r\n");

    B.W().btnConnect->click();
    B.W().btnProg->click(); B.W().WaitIdle();
    const QStringList Log = B.F->LogLines();
    QCOMPARE(Log.last(), QString("Запуск программы..."));
    QVERIFY(!Log.contains("Ошибка!"));
    QCOMPARE(Log.contains("Необходим патч."), verLo == 0x10);
    for (const Blk &Bl : Blocks)
        QVERIFY(B.Target.Memory(Bl.Address, Bl.Bytes.size()) == Bl.Bytes);
}

// The box names the port as the list does, the device "COM n" maps to, and
// why it cannot be used, once; a device typed into the box is named as typed.
void TstE2e::portErrors_data()
{
    QTest::addColumn<QString>("device");   // "%dir" stands for the test's folder
    QTest::addColumn<bool>("typed");       // typed into the box, not mapped by [Ports]
    QTest::addColumn<QString>("box");
    QTest::newRow("missing path") << "/dev/no-such-port" << false
                                  << "Порт COM 3 (/dev/no-such-port): нет такого устройства";
    QTest::newRow("regular file") << "%dir/settings.ini" << false
                                  << "Порт COM 3 (%dir/settings.ini): не последовательный порт";
    QTest::newRow("/dev/null") << "/dev/null" << false << "Порт COM 3 (/dev/null): не последовательный порт";
    QTest::newRow("directory") << "%dir" << false << "Порт COM 3 (%dir): не последовательный порт";
    QTest::newRow("typed missing path") << "/dev/no-such-port" << true
                                        << "Порт /dev/no-such-port: нет такого устройства";
    QTest::newRow("typed /dev/null") << "/dev/null" << true << "Порт /dev/null: не последовательный порт";
}

void TstE2e::portErrors()
{
    QFETCH(QString, device);
    QFETCH(bool, typed);
    QFETCH(QString, box);
    WindowFixture F(&SioBinding());
    const QString Folder = F.Dir.path();
    const QString Device = QString(device).replace("%dir", Folder);
    F.WriteFile("settings.ini", "[MainWin]\r\nPort=2\r\n"
                                    + (typed ? QByteArray() : "[Ports]\r\nCOM3=" + Device.toUtf8() + "\r\n"));
    if (typed)
        F.W().cbxPort->lineEdit()->setText(Device);
    F.W().btnConnect->click();
    QCOMPARE(F.ErrorDialogs, QStringList({QString(box).replace("%dir", Folder)}));
    QVERIFY(F.W().btnConnect->isEnabled());
}

// A device path typed into the box opens as typed: the erase reaches the chip.
void TstE2e::typedPathConnects()
{
    bslsim::BslTarget Target;
    Target.SetStartInLoader(true);
    bslsim::PtyTarget Pty(&Target);
    WindowFixture F(&SioBinding());
    F.W().cbxPort->lineEdit()->setText(QString::fromStdString(Pty.SlavePath()));
    QCOMPARE(F.W().cbxPort->currentIndex(), -1);
    F.W().btnConnect->click();
    QCOMPARE(F.ErrorDialogs, QStringList());
    QVERIFY(!F.W().btnConnect->isEnabled());
    Target.SetMemory(0xF000, {0x12, 0x34});
    F.W().btnMassEraze->click();
    F.W().WaitIdle();
    QVERIFY2(Target.Memory(0xF000, 2) == std::vector<uint8_t>({0xFF, 0xFF}), qPrintable(F.LogLines().join('\n')));
    F.W().btnDisconnect->click();
}

QTEST_MAIN(TstE2e)
#include "tst_e2e.moc"
