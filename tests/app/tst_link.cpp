// The serial link of the main window: port connection and the single-step
// commands, against a port whose answers the test scripts. The frames
// themselves are the engine's and are tested there.
#include <deque>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QtTest>

#include "fixture.h"
#include "replyport.h"

namespace {

QStringList ToList(const std::vector<std::string> &V)
{
    QStringList L;
    for (const auto &S : V)
        L << QString::fromStdString(S);
    return L;
}

}  // namespace


class TstLink : public QObject
{
    Q_OBJECT

private slots:
    void connect_data();
    void connect();
    void disconnectFromStart();
    void portChoice();
    void resetButton();
    void singleSteps_data();
    void singleSteps();
    void abortDoesNotCarryOver();
    void bslSettings_data();
    void bslSettings();
};

void TstLink::connect_data()
{
    QTest::addColumn<int>("open");
    QTest::addColumn<int>("ioctl");
    QTest::addColumn<int>("timeouts");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<bool>("connected");

    QTest::newRow("connects") << 0 << 0 << 0 << QStringList({"open 3", "ioctl 12 27", "timeouts 2000 50"}) << ""
                              << true;
    QTest::newRow("busy or absent") << -5 << 0 << 0 << QStringList({"open 3"})
                                    << "Порт COM 3 занят или не существует" << false;
    QTest::newRow("settings refused") << 0 << -8 << 0 << QStringList({"open 3", "ioctl 12 27", "close 3"})
                                      << "Ошибка инициализации порта COM 3" << false;
    QTest::newRow("time-outs refused") << 0 << 0 << -8
                                       << QStringList({"open 3", "ioctl 12 27", "timeouts 2000 50", "close 3"})
                                       << "Ошибка инициализации порта COM 3" << false;
}

void TstLink::connect()
{
    QFETCH(int, open);
    QFETCH(int, ioctl);
    QFETCH(int, timeouts);
    QFETCH(QStringList, calls);
    QFETCH(QString, dialog);
    QFETCH(bool, connected);

    ReplyPort Port;
    Port.OpenResult = open;
    Port.IoctlResult = ioctl;
    Port.TimeoutsResult = timeouts;
    WindowFixture F(&Port);
    F.W().cbxPort->setCurrentIndex(2);
    F.W().cbxPortChange();
    F.W().btnConnect->click();
    QCOMPARE(ToList(Port.Calls), calls);
    QCOMPARE(F.ErrorDialogs, dialog.isEmpty() ? QStringList() : QStringList({dialog}));
    QCOMPARE(F.W().btnConnect->isEnabled(), !connected);
    QCOMPARE(F.W().cbxPort->isEnabled(), !connected);
    QVERIFY(F.W().btnDisconnect->isEnabled());

    // A later connect starts again at the open; a disconnect always closes.
    Port.Calls.clear();
    Port.OpenResult = Port.IoctlResult = Port.TimeoutsResult = 0;
    if (!connected) {
        F.W().btnConnect->click();
        QCOMPARE(ToList(Port.Calls).first(), QString("open 3"));
        Port.Calls.clear();
    }
    F.W().btnDisconnect->click();
    QCOMPARE(ToList(Port.Calls), QStringList({"close 3"}));
    QVERIFY(F.W().btnConnect->isEnabled());
    QVERIFY(!F.W().btnDisconnect->isEnabled());
    QVERIFY(F.W().cbxPort->isEnabled());
}

void TstLink::disconnectFromStart()
{
    ReplyPort Port;
    WindowFixture F(&Port);
    F.W().btnDisconnect->click();
    QCOMPARE(ToList(Port.Calls), QStringList({"close 1"}));
    QVERIFY(F.W().btnConnect->isEnabled());
    QVERIFY(!F.W().btnDisconnect->isEnabled());
}

void TstLink::portChoice()
{
    ReplyPort Port;
    WindowFixture F(&Port);
    F.W().cbxPort->setCurrentIndex(19);
    F.W().cbxPortChange();
    QCOMPARE(TfrmMainProbe::Port(F.W()), 20);
    F.W().cbxPort->setCurrentIndex(-1);
    F.W().cbxPortChange();
    QCOMPARE(TfrmMainProbe::Port(F.W()), 0);
    Port.OpenResult = -1;  // the binding knows no port 0
    F.W().btnConnect->click();
    QCOMPARE(ToList(Port.Calls), QStringList({"open 0"}));
    QCOMPARE(F.ErrorDialogs, QStringList({"Порт COM 0 занят или не существует"}));
}

void TstLink::singleSteps_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("sync");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<bool>("box");

    const QString Erase = "80 18 04 04 06 A5 06 A5 7B E3";
    // The version step reads the 16 bytes from 0FF0h: the chip identifier and the version.
    const QString Ver = "80 14 04 04 F0 0F 10 00 9B E0";
    const QString VerReply = "80 00 10 10 F1 10 00 00 00 00 00 00 00 00 01 10 00 00 00 00 9F EF";
    QTest::newRow("erase ack") << "btnMassEraze" << 0x90 << "90"
                               << QStringList({"Очистка памяти...", "(10)-> " + Erase + " ", "(1)<- 90 ", "Ok."})
                               << Erase << false;
    QTest::newRow("erase refused") << "btnMassEraze" << 0x90 << "A0"
                                   << QStringList({"Очистка памяти...", "(10)-> " + Erase + " ", "(1)<- A0 ",
                                                   "Ошибка!"})
                                   << Erase << false;
    QTest::newRow("erase, chip not in loader") << "btnMassEraze" << -1 << ""
                                               << QStringList({"Очистка памяти...", "Ошибка!"}) << "" << true;
    QTest::newRow("password ack") << "btnPsw" << 0x90 << "90"
                                  << QStringList({"Проверка пароля...", "(42)-> 80 10 24 24 E0 FF 20 00 "
                                                                        + QString("FF ").repeated(32) + "9B 34 ",
                                                  "(1)<- 90 ", "Ok."})
                                  << "80 10 24 24 E0 FF 20 00 " + QString("FF ").repeated(32) + "9B 34" << false;
    QTest::newRow("version, no version line") << "btnVerPatch" << 0x90 << VerReply
                                              << QStringList({"Проверка версии BSL...", "(10)-> " + Ver + " ",
                                                              "(22)<- " + VerReply + " ", "Ok."})
                                              << Ver << false;
    QTest::newRow("go logs only") << "btnGo" << 0x90 << "" << QStringList({"Запуск программы..."}) << "" << false;
    QTest::newRow("read logs only") << "btnRead" << 0x90 << "" << QStringList({"Чтение..."}) << "" << false;
    QTest::newRow("options does nothing") << "btnOptions" << 0x90 << "" << QStringList() << "" << false;
    QTest::newRow("break is silent") << "btnBreak" << 0x90 << "" << QStringList() << "" << false;
}

void TstLink::singleSteps()
{
    QFETCH(QString, button);
    QFETCH(int, sync);
    QFETCH(QString, reply);
    QFETCH(QStringList, log);
    QFETCH(QString, frame);
    QFETCH(bool, box);

    ReplyPort Port;
    Port.SyncAnswer = sync;
    if (!reply.isEmpty())
        Port.Replies.push_back(Hex(reply));
    WindowFixture F(&Port);
    F.W().cbxInfo->setChecked(true);
    F.W().memInfo->clear();
    auto *B = F.W().findChild<QPushButton *>(button);
    QVERIFY(B);
    B->click();
    F.W().WaitIdle();
    QCOMPARE(F.LogLines(), log);
    if (frame.isEmpty())
        QVERIFY(Port.Written.empty());
    else
        QCOMPARE(HexText(Port.Written.at(0).data(), Port.Written[0].size()), frame);
    QCOMPARE(F.MessageBoxes.size(), box ? 1 : 0);
    if (frame.isEmpty() && !box)  // nothing reached the port at all
        QVERIFY(Port.Calls.empty());
}

// "Сброс" is the entry sequence and nothing else, run off the GUI thread.
void TstLink::resetButton()
{
    ReplyPort Port;
    WindowFixture F(&Port, &Port.Calls);
    F.W().btnReset->click();
    QVERIFY(F.W().Running());
    QVERIFY(!F.W().btnReset->isEnabled());
    F.W().WaitIdle();
    QCOMPARE(ToList(Port.Calls), QStringList({"RTS 1", "sleep 1000", "DTR 1", "RTS 1", "RTS 0", "RTS 1", "RTS 0",
                                              "RTS 1", "RTS 0", "RTS 1", "DTR 0", "RTS 0", "RTS 1"}));
    QVERIFY(F.LogLines().isEmpty());
    QVERIFY(F.W().btnReset->isEnabled());
}

// An abort belongs to the run it was clicked in: a later single step is a new
// command and goes ahead.
void TstLink::abortDoesNotCarryOver()
{
    ReplyPort Port;
    WindowFixture F(&Port);
    F.W().btnBreak->click();
    Port.Replies = {{0x90}};
    F.W().btnPsw->click();
    F.W().WaitIdle();
    QCOMPARE(F.LogLines(), QStringList({"Проверка пароля...", "Ok."}));
    QCOMPARE(Port.Written.size(), size_t(1));
}

// The [Bsl] section sets the board's wiring, speed and retries; the program
// never writes it. Shown here by the entry sequence of "Сброс".
void TstLink::bslSettings_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<unsigned>("retries");
    const QStringList Plain = {"RTS 1", "sleep 1000", "DTR 1", "RTS 1", "RTS 0", "RTS 1", "RTS 0", "RTS 1", "RTS 0",
                               "RTS 1", "DTR 0", "RTS 0", "RTS 1"};
    QTest::newRow("absent: today's sequence, two retries") << QByteArray() << Plain << 2u;
    QTest::newRow("no retries") << QByteArray("[Bsl]\r\nRetries=0\r\n") << Plain << 0u;
    QTest::newRow("retries beyond ten") << QByteArray("[Bsl]\r\nRetries=50\r\n") << Plain << 10u;
    QTest::newRow("swapped, reset inverted")
        << QByteArray("[Bsl]\r\nSwapDtrRts=1\r\nInvertRts=1\r\n")
        << QStringList({"DTR 1", "sleep 1000", "RTS 0", "DTR 1", "DTR 0", "DTR 1", "DTR 0", "DTR 1", "DTR 0",
                        "DTR 1", "RTS 1", "DTR 0", "DTR 1"})
        << 2u;
    QTest::newRow("line delay") << QByteArray("[Bsl]\r\nLineDelay=5\r\nInvertDtr=1\r\n")
        << QStringList({"RTS 1", "sleep 5", "sleep 1000", "DTR 0", "sleep 5", "RTS 1", "sleep 5", "RTS 0", "sleep 5",
                        "RTS 1", "sleep 5", "RTS 0", "sleep 5", "RTS 1", "sleep 5", "RTS 0", "sleep 5", "RTS 1",
                        "sleep 5", "DTR 1", "sleep 5", "RTS 0", "sleep 5", "RTS 1", "sleep 5"})
        << 2u;
}

void TstLink::bslSettings()
{
    QFETCH(QByteArray, section);
    QFETCH(QStringList, calls);
    QFETCH(unsigned, retries);
    ReplyPort Port;
    WindowFixture F(&Port, &Port.Calls);
    F.NoRetries = false;
    F.WriteFile("settings.ini", section);
    F.W().btnReset->click();
    F.W().WaitIdle();
    QCOMPARE(ToList(Port.Calls), calls);
    QCOMPARE(F.W().Engine().Retries(), retries);
    F.Window.reset();
    QCOMPARE(ReadAll(F.FilePath("settings.ini")).left(section.size()), section);   // [Bsl] kept as it was
}

QTEST_MAIN(TstLink)
#include "tst_link.moc"
