// The serial link of the main window: port connection, control lines, the
// loader frame exchange and the single-step commands, against a port whose
// answers the test scripts.
#include <deque>

#include <QComboBox>
#include <QPushButton>
#include <QtTest>

#include "fixture.h"

namespace {

// A port that answers the sync with SyncAnswer (or nothing when negative) and
// each frame with the next scripted reply (nothing when none is left).
class ReplyPort : public TSioApi
{
public:
    std::vector<std::string> Calls;
    std::vector<std::vector<uint8_t>> Written;
    std::deque<std::vector<uint8_t>> Replies;
    int SyncAnswer = 0x90;
    int OpenResult = 0, IoctlResult = 0, TimeoutsResult = 0;

    int sio_open(int p) override { return Log("open", p), OpenResult; }
    int sio_close(int p) override { return Log("close", p), 0; }
    int sio_ioctl(int, int b, int m) override
    {
        Calls.push_back("ioctl " + std::to_string(b) + " " + std::to_string(m));
        return IoctlResult;
    }
    int sio_SetReadTimeouts(int, unsigned long t, unsigned long i) override
    {
        Calls.push_back("timeouts " + std::to_string(t) + " " + std::to_string(i));
        return TimeoutsResult;
    }
    int sio_flush(int, int f) override { return Log("flush", f), 0; }
    int sio_putch(int, int c) override { return Log("putch", c), 0; }
    int sio_getch(int) override { return Calls.push_back("getch"), SyncAnswer >= 0 ? SyncAnswer : -4; }
    int sio_write(int, const char *b, int n) override
    {
        Calls.push_back("write");
        Written.emplace_back(reinterpret_cast<const uint8_t *>(b), reinterpret_cast<const uint8_t *>(b) + n);
        return n;
    }
    int sio_read(int, char *b, int n) override
    {
        Calls.push_back("read " + std::to_string(n));
        if (Replies.empty())
            return 0;
        std::vector<uint8_t> R = Replies.front();
        Replies.pop_front();
        const int Count = std::min<int>(n, static_cast<int>(R.size()));
        std::copy_n(R.begin(), Count, b);
        return Count;
    }
    int sio_RTS(int, int m) override { return Log("RTS", m), 0; }
    int sio_DTR(int, int m) override { return Log("DTR", m), 0; }

private:
    void Log(const char *What, int V) { Calls.push_back(std::string(What) + " " + std::to_string(V)); }
};

QStringList ToList(const std::vector<std::string> &V)
{
    QStringList L;
    for (const auto &S : V)
        L << QString::fromStdString(S);
    return L;
}

}  // namespace

Q_DECLARE_METATYPE(TBslResult)

class TstLink : public QObject
{
    Q_OBJECT

private slots:
    void frames_data();
    void frames();
    void classification_data();
    void classification();
    void trafficLog();
    void silentLoader();
    void connect_data();
    void connect();
    void disconnectFromStart();
    void portChoice();
    void controlLines();
    void singleSteps_data();
    void singleSteps();
    void abortPersistsUntilProgram();
    void goAndReadPresets();
};

// Every frame the device operations send, byte for byte.
void TstLink::frames_data()
{
    QTest::addColumn<int>("cmd");
    QTest::addColumn<int>("addr");
    QTest::addColumn<int>("len");
    QTest::addColumn<QString>("src");  // data bytes, empty for none
    QTest::addColumn<QString>("frame");

    QTest::newRow("mass erase") << 0x18 << 0xA506 << 0 << "" << "80 18 04 04 06 A5 00 00 7D 46";
    QTest::newRow("version read") << 0x14 << 0x0FFA << 2 << "" << "80 14 04 04 FA 0F 02 00 83 E0";
    QTest::newRow("load pc warm start") << 0x1A << 0x0C22 << 0 << "" << "80 1A 04 04 22 0C 00 00 59 ED";
    QTest::newRow("load pc patch") << 0x1A << 0x0220 << 0 << "" << "80 1A 04 04 20 02 00 00 5B E3";
    QString Ff32 = QString("FF ").repeated(32).trimmed();
    QTest::newRow("erased-chip password") << 0x10 << 0xFFE0 << 32 << Ff32
                                          << "80 10 24 24 E0 FF 20 00 " + Ff32 + " 9B 34";
    QTest::newRow("write at odd address") << 0x12 << 0x1001 << 2 << "11 22"
                                          << "80 12 08 08 00 10 04 00 FF 11 22 FF AE 1B";
    QTest::newRow("write odd count") << 0x12 << 0x1000 << 3 << "01 02 03"
                                     << "80 12 08 08 00 10 04 00 01 02 03 FF 71 08";
    QTest::newRow("read at odd address unchanged") << 0x14 << 0x1001 << 2 << ""
                                                   << "80 14 04 04 01 10 02 00 78 FF";
    QStringList Data;
    for (int i = 0; i < 240; ++i)
        Data << QStringLiteral("%1").arg(i, 2, 16, QLatin1Char('0')).toUpper();
    QTest::newRow("full frame at odd address") << 0x12 << 0x1001 << 240 << Data.join(' ')
                                               << "80 12 F6 F6 00 10 F2 00 FF " + Data.join(' ') + " FF 84 F4";
}

void TstLink::frames()
{
    QFETCH(int, cmd);
    QFETCH(int, addr);
    QFETCH(int, len);
    QFETCH(QString, src);
    QFETCH(QString, frame);

    ReplyPort Port;
    Port.Replies.push_back({0x90});
    WindowFixture F(&Port);
    std::vector<uint8_t> Src = Hex(src);
    uint8_t Dst[300] = {};
    const TBslResult R = F.W().BslCommand(static_cast<uint8_t>(cmd), static_cast<uint16_t>(addr),
                                          static_cast<uint16_t>(len), src.isEmpty() ? nullptr : Src.data(),
                                          cmd == 0x14 ? Dst : nullptr);
    QCOMPARE(R, brOk);
    QCOMPARE(Port.Written.size(), size_t(1));
    QCOMPARE(HexText(Port.Written[0].data(), Port.Written[0].size()), frame);
    // Sync first, then the frame, then the reply read.
    QCOMPARE(ToList(Port.Calls),
             QStringList({"flush 0", "putch 128", "getch", "flush 0", "write", "read 300"}));
}

// How replies are classified, with and without an abort request.
void TstLink::classification_data()
{
    QTest::addColumn<QString>("reply");   // bytes received; empty: nothing
    QTest::addColumn<bool>("withDst");    // a version read (2 bytes asked for)
    QTest::addColumn<bool>("abort");
    QTest::addColumn<TBslResult>("result");
    QTest::addColumn<QString>("dst");     // the caller's two bytes afterwards

    const QString Good = "80 00 02 02 12 34 6F C9";
    QTest::newRow("ack") << "90" << false << false << brOk << "EE EE";
    QTest::newRow("ack while aborting") << "90" << false << true << brFailed << "EE EE";
    QTest::newRow("nak") << "A0" << false << false << brNak << "EE EE";
    QTest::newRow("nak while aborting") << "A0" << false << true << brFailed << "EE EE";
    QTest::newRow("no reply") << "" << false << false << brFailed << "EE EE";
    QTest::newRow("unknown kind") << "55" << false << false << brFailed << "EE EE";
    QTest::newRow("data reply") << Good << true << false << brOk << "12 34";
    QTest::newRow("data reply while aborting") << Good << true << true << brFailed << "12 34";
    QTest::newRow("data reply with more than asked") << "80 00 04 04 12 34 56 78 3F B7" << true << false << brOk
                                                     << "12 34";
    QTest::newRow("data reply to a command without data") << Good << false << false << brOk << "EE EE";
    QTest::newRow("bad checksum") << "80 00 02 02 12 34 00 00" << true << false << brNak << "EE EE";
    QTest::newRow("bad checksum while aborting") << "80 00 02 02 12 34 00 00" << true << true << brNak << "EE EE";
    QTest::newRow("short data reply") << "80 00 02 02 12" << true << false << brNak << "EE EE";
    QTest::newRow("short data reply while aborting") << "80 00 02 02 12" << true << true << brNak << "EE EE";
    QTest::newRow("checksum byte missing") << "80 00 02 02 12 34 6F" << true << false << brNak << "EE EE";
    QTest::newRow("length bytes differ") << "80 00 02 03 12 34 6F C9" << true << false << brNak << "EE EE";
    QTest::newRow("fewer data bytes than asked") << "80 00 01 01 12 6C FE" << true << false << brNak << "EE EE";
    QTest::newRow("empty data reply") << "80 00 00 00 7F FF" << true << false << brNak << "EE EE";
}

void TstLink::classification()
{
    QFETCH(QString, reply);
    QFETCH(bool, withDst);
    QFETCH(bool, abort);
    QFETCH(TBslResult, result);
    QFETCH(QString, dst);

    ReplyPort Port;
    if (!reply.isEmpty())
        Port.Replies.push_back(Hex(reply));
    WindowFixture F(&Port);
    // Stale bytes in the frame buffer must never stand in for missing ones.
    TfrmMainProbe::Frame(F.W()).fill(0xEE);
    TfrmMainProbe::Abort(F.W()) = abort;
    uint8_t Dst[2] = {0xEE, 0xEE};
    const TBslResult R = withDst ? F.W().BslCommand(cmdTxBlock, 0x0FFA, 2, nullptr, Dst)
                                 : F.W().BslCommand(cmdMassErase, 0xA506, 0, nullptr, nullptr);
    QCOMPARE(R, result);
    QCOMPARE(HexText(Dst, 2), dst);
    QVERIFY(F.MessageBoxes.isEmpty());
}

void TstLink::trafficLog()
{
    ReplyPort Port;
    Port.Replies = {{0x90}, {}, Hex("80 00 02 02 12 34 6F C9")};
    WindowFixture F(&Port);
    F.W().cbxInfo->setChecked(true);
    F.W().memInfo->clear();
    uint8_t Dst[2];
    QCOMPARE(F.W().BslCommand(cmdMassErase, 0xA506, 0, nullptr, nullptr), brOk);
    QCOMPARE(F.W().BslCommand(cmdMassErase, 0xA506, 0, nullptr, nullptr), brFailed);
    QCOMPARE(F.W().BslCommand(cmdTxBlock, 0x0FFA, 2, nullptr, Dst), brOk);
    QCOMPARE(F.LogLines(), QStringList({"(10)-> 80 18 04 04 06 A5 00 00 7D 46 ", "(1)<- 90 ",
                                        "(10)-> 80 18 04 04 06 A5 00 00 7D 46 ", "(0)<- ",
                                        "(10)-> 80 14 04 04 FA 0F 02 00 83 E0 ", "(8)<- 80 00 02 02 12 34 6F C9 "}));

    // Unticked: the same bytes go out, nothing is logged.
    F.W().cbxInfo->setChecked(false);
    F.W().memInfo->clear();
    Port.Replies = {{0x90}};
    Port.Written.clear();
    QCOMPARE(F.W().BslCommand(cmdMassErase, 0xA506, 0, nullptr, nullptr), brOk);
    QCOMPARE(HexText(Port.Written[0].data(), 10), QString("80 18 04 04 06 A5 00 00 7D 46"));
    QVERIFY(F.LogLines().isEmpty());
}

void TstLink::silentLoader()
{
    ReplyPort Port;
    Port.SyncAnswer = -1;
    WindowFixture F(&Port);
    F.W().cbxInfo->setChecked(true);
    F.W().memInfo->clear();
    QCOMPARE(F.W().BslCommand(cmdMassErase, 0xA506, 0, nullptr, nullptr), brFailed);
    QCOMPARE(F.MessageBoxes, QStringList({"Ощибка!|Нет ответа от BSL."}));
    QVERIFY(F.LogLines().isEmpty());
    QCOMPARE(ToList(Port.Calls), QStringList({"flush 0", "putch 128", "getch"}));

    // A wrong sync answer is no answer either.
    Port.SyncAnswer = 0xA0;
    QCOMPARE(F.W().BslCommand(cmdMassErase, 0xA506, 0, nullptr, nullptr), brFailed);
    QCOMPARE(F.MessageBoxes.size(), 2);
    QVERIFY(Port.Written.empty());
}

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
                                    << "Порт COM3 занят или не существует" << false;
    QTest::newRow("settings refused") << 0 << -8 << 0 << QStringList({"open 3", "ioctl 12 27", "close 3"})
                                      << "Ошибка инициализации порта COM3" << false;
    QTest::newRow("time-outs refused") << 0 << 0 << -8
                                       << QStringList({"open 3", "ioctl 12 27", "timeouts 2000 50", "close 3"})
                                       << "Ошибка инициализации порта COM3" << false;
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
    QCOMPARE(F.ErrorDialogs, QStringList({"Порт COM0 занят или не существует"}));
}

void TstLink::controlLines()
{
    ReplyPort Port;
    WindowFixture F(&Port, &Port.Calls);
    F.W().EnterBsl();
    QCOMPARE(ToList(Port.Calls), QStringList({"RTS 1", "sleep 1000", "DTR 1", "RTS 1", "RTS 0", "RTS 1", "RTS 0",
                                              "RTS 1", "RTS 0", "RTS 1", "DTR 0", "RTS 0", "RTS 1"}));
    Port.Calls.clear();
    F.W().RunTarget();
    QCOMPARE(ToList(Port.Calls), QStringList({"DTR 1", "DTR 0"}));
    // "Сброс" is the entry sequence and nothing else.
    Port.Calls.clear();
    F.W().btnReset->click();
    QCOMPARE(Port.Calls.size(), size_t(13));
    QVERIFY(F.LogLines().isEmpty());
}

void TstLink::singleSteps_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("sync");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<bool>("box");

    const QString Erase = "80 18 04 04 06 A5 00 00 7D 46";
    const QString Ver = "80 14 04 04 FA 0F 02 00 83 E0";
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
    QTest::newRow("version, no version line") << "btnVerPatch" << 0x90 << "80 00 02 02 01 10 7C ED"
                                              << QStringList({"Проверка версии BSL...", "(10)-> " + Ver + " ",
                                                              "(8)<- 80 00 02 02 01 10 7C ED ", "Ok."})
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
    QCOMPARE(F.LogLines(), log);
    if (frame.isEmpty())
        QVERIFY(Port.Written.empty());
    else
        QCOMPARE(HexText(Port.Written.at(0).data(), Port.Written[0].size()), frame);
    QCOMPARE(F.MessageBoxes.size(), box ? 1 : 0);
    if (frame.isEmpty() && !box)  // nothing reached the port at all
        QVERIFY(Port.Calls.empty());
}

// "Прервать" fails every exchange, even acknowledged ones, until "Записать"
// clears it (which, without a project, only logs and sends nothing).
void TstLink::abortPersistsUntilProgram()
{
    ReplyPort Port;
    WindowFixture F(&Port);
    F.W().btnBreak->click();
    Port.Replies = {{0x90}, {0x90}};
    F.W().btnPsw->click();
    F.W().btnMassEraze->click();
    QCOMPARE(Port.Written.size(), size_t(2));  // the frames still went out
    Port.Calls.clear();
    F.W().btnProg->click();
    QVERIFY(Port.Calls.empty());
    Port.Replies = {{0x90}};
    F.W().btnPsw->click();
    QCOMPARE(F.LogLines(), QStringList({"Проверка пароля...", "Ошибка!", "Очистка памяти...", "Ошибка!",
                                        "Нет активного проекта.", "Проверка пароля...", "Ok."}));
}

void TstLink::goAndReadPresets()
{
    ReplyPort Port;
    WindowFixture F(&Port);
    auto &Frame = TfrmMainProbe::Frame(F.W());
    F.W().btnGo->click();
    QCOMPARE(HexText(Frame.data(), 8), QString("80 1A 04 04 FE FF 00 00"));
    F.W().btnRead->click();
    QCOMPARE(HexText(Frame.data(), 8), QString("80 1E 04 04 00 11 20 00"));
    QVERIFY(Port.Calls.empty());
    // The next exchange rebuilds the header before anything is sent.
    Port.Replies = {{0x90}};
    F.W().btnMassEraze->click();
    QCOMPARE(HexText(Port.Written.at(0).data(), 10), QString("80 18 04 04 06 A5 00 00 7D 46"));
}

QTEST_MAIN(TstLink)
#include "tst_link.moc"
