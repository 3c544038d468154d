// The port list as the operator knows it: beside each "COM n" the device it
// opens and what is plugged in there, adapters no [Ports] key maps offered on
// a free entry and written to [Ports] when chosen, the list following an
// adapter plugged in or out, the open errors worded once, and the line of an
// adapter that holds replies back. The ports present are made up (no adapter
// is plugged into a test machine).
#include <map>

#include <QAbstractItemView>
#include <QComboBox>
#include <QPushButton>
#include <QtTest>

#include "fixture.h"
#include "replyport.h"

namespace {

const std::string FtdiLink = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

TSerialPortInfo Uart(const std::string &Path)
{
    TSerialPortInfo P;
    P.Path = Path;
    P.Note = "16550A";
    return P;
}

TSerialPortInfo Ftdi(const std::string &Path = "/dev/ttyUSB0", std::vector<std::string> ById = {FtdiLink})
{
    TSerialPortInfo P;
    P.Path = Path;
    P.ById = std::move(ById);
    P.Note = "ftdi_sio";
    P.Usb = true;
    P.Vid = 0x0403;
    P.Pid = 0x6001;
    P.Product = "FT232R USB UART";
    P.Serial = "A50285BI";
    return P;
}

TSerialPortInfo Launchpad()
{
    TSerialPortInfo P;
    P.Path = "/dev/ttyACM0";
    P.ById = {"/dev/serial/by-id/usb-Texas_Instruments_MSP_Tools_Driver_ABC123-if00"};
    P.Usb = true;
    P.Vid = 0x2047;
    P.Pid = 0x0013;
    P.Product = "MSP Tools Driver";
    return P;
}

// The scripted port, also keeping which device each port number is mapped to,
// and what its latency request gives.
struct MappingPort : ReplyPort {
    std::map<int, std::string> Devices;
    TSioLatency Latency;
    int sio_SetDevice(int Port, const char *Path) override
    {
        Devices[Port] = Path ? Path : "";
        return SIO_OK;
    }
    TSioLatency sio_Latency(int) override { return Latency; }
};

// What the drop-down list shows beside each item, from "COM 1" on.
QStringList Details(TfrmMain &W, int Count)
{
    QStringList L;
    for (int i = 0; i < Count; ++i)
        L << W.cbxPort->itemText(i) + " | " + W.cbxPort->itemData(i, TfrmMain::PortDetailRole).toString();
    return L;
}

}  // namespace

class TstPorts : public QObject
{
    Q_OBJECT

private slots:
    void details_data();
    void details();
    void offeredChosen();
    void plugAndUnplug();
    void errorBox_data();
    void errorBox();
    void slowAdapter_data();
    void slowAdapter();
};

void TstPorts::details_data()
{
    QTest::addColumn<QByteArray>("ports");   // the [Ports] section
    QTest::addColumn<QList<int>>("present");   // 0 UART ttyS0, 1 FTDI, 2 CDC device, 3 UART ttyS1
    QTest::addColumn<QStringList>("shown");   // COM 1 .. COM 4

    const QString Ftdi = "FT232R USB UART, 0403:6001";
    QTest::newRow("nothing present") << QByteArray() << QList<int>{}
                                     << QStringList({"COM 1 | /dev/ttyS0: нет устройства",
                                                     "COM 2 | /dev/ttyS1: нет устройства",
                                                     "COM 3 | /dev/ttyS2: нет устройства",
                                                     "COM 4 | /dev/ttyS3: нет устройства"});
    QTest::newRow("adapter offered on the first free entry")
        << QByteArray() << QList<int>{0, 1}
        << QStringList({"COM 1 | /dev/ttyS0: 16550A",
                        "COM 2 | /dev/ttyUSB0: " + Ftdi
                            + ", usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 (новый, будет записан в [Ports])",
                        "COM 3 | /dev/ttyS2: нет устройства", "COM 4 | /dev/ttyS3: нет устройства"});
    QTest::newRow("adapter mapped by its by-id link")
        << QByteArray("COM3=" + QByteArray::fromStdString(FtdiLink)) << QList<int>{1, 2}
        << QStringList({"COM 1 | /dev/ttyACM0: MSP Tools Driver, 2047:0013, "
                        "usb-Texas_Instruments_MSP_Tools_Driver_ABC123-if00 (новый, будет записан в [Ports])",
                        "COM 2 | /dev/ttyS1: нет устройства",
                        "COM 3 | " + QString::fromStdString(FtdiLink) + ": " + Ftdi,
                        "COM 4 | /dev/ttyS3: нет устройства"});
    QTest::newRow("adapter mapped by its device, a key for an absent one")
        << QByteArray("COM1=/dev/ttyUSB0\r\nCOM2=/dev/ttyUSB7") << QList<int>{1, 3}
        << QStringList({"COM 1 | /dev/ttyUSB0: " + Ftdi + ", usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                        "COM 2 | /dev/ttyUSB7: нет устройства",
                        // The UART COM 2 no longer opens is offered on the next free entry.
                        "COM 3 | /dev/ttyS1: 16550A (новый, будет записан в [Ports])",
                        "COM 4 | /dev/ttyS3: нет устройства"});
}

void TstPorts::details()
{
    QFETCH(QByteArray, ports);
    QFETCH(QList<int>, present);
    QFETCH(QStringList, shown);
    MappingPort Port;
    WindowFixture F(&Port);
    const std::vector<TSerialPortInfo> All = {Uart("/dev/ttyS0"), Ftdi(), Launchpad(), Uart("/dev/ttyS1")};
    for (int i : present)
        F.Present.push_back(All[size_t(i)]);
    F.WriteFile("settings.ini", "[Ports]\r\n" + ports + "\r\n");
    QCOMPARE(Details(F.W(), 4), shown);
    // The items keep their names: the list is still "COM 1" .. "COM 20".
    QCOMPARE(F.W().cbxPort->count(), PortCount);
    QCOMPARE(F.W().cbxPort->itemText(19), QString("COM 20"));
    // The binding opens on each entry what the entry shows.
    for (int n = 1; n <= 4; ++n) {
        const QString Device = shown[n - 1].section(" | ", 1).section(": ", 0, 0);
        const bool Default = Device == "/dev/ttyS" + QString::number(n - 1);
        QCOMPARE(QString::fromStdString(Port.Devices[n]), Default ? QString() : Device);
    }
}

// Chosen, the offered entry is written to [Ports] by the adapter's by-id link
// and is that entry's from then on; [MainWin] Port keeps the list's index.
void TstPorts::offeredChosen()
{
    MappingPort Port;
    WindowFixture F(&Port);
    F.Present = {Uart("/dev/ttyS0"), Ftdi()};
    F.WriteFile("settings.ini", "[MainWin]\r\nPort=0\r\n");
    F.W();
    // Not chosen yet: the start-up's selection writes nothing.
    QVERIFY(!ReadAll(F.FilePath("settings.ini")).contains("[Ports]"));
    F.W().cbxPort->setCurrentIndex(1);
    QVERIFY(ReadAll(F.FilePath("settings.ini")).contains("[Ports]\r\nCOM2=" + QByteArray::fromStdString(FtdiLink)));
    QCOMPARE(Details(F.W(), 2).at(1), "COM 2 | " + QString::fromStdString(FtdiLink) + ": FT232R USB UART, 0403:6001");
    QCOMPARE(QString::fromStdString(Port.Devices[2]), QString::fromStdString(FtdiLink));
    F.W().btnConnect->click();
    QCOMPARE(Port.Calls.front(), std::string("open 2"));
    F.W().btnDisconnect->click();

    // Unplugged and started again: the key stays, the entry waits for it.
    F.Present = {Uart("/dev/ttyS0")};
    F.Open();
    QCOMPARE(Details(F.W(), 2).at(1), "COM 2 | " + QString::fromStdString(FtdiLink) + ": нет устройства");
    QCOMPARE(F.W().cbxPort->currentIndex(), 1);
    F.Window.reset();
    QVERIFY(ReadAll(F.FilePath("settings.ini")).contains("\nPort=1\r\n"));
}

// Plugged in or out, the entries follow at the next listing; the selection
// and the items stay, an offered adapter keeps its entry, and the window
// lists the ports by itself.
void TstPorts::plugAndUnplug()
{
    MappingPort Port;
    WindowFixture F(&Port);
    F.W().cbxPort->setCurrentIndex(4);
    QCOMPARE(Details(F.W(), 2).at(0), QString("COM 1 | /dev/ttyS0: нет устройства"));

    F.Present = {Ftdi()};
    QTRY_COMPARE_WITH_TIMEOUT(Details(F.W(), 1).at(0).section(": ", 0, 0), QString("COM 1 | /dev/ttyUSB0"),
                              3 * TfrmMain::PortPollMs);
    QCOMPARE(F.W().cbxPort->currentIndex(), 4);
    QCOMPARE(F.W().cbxPort->currentText(), QString("COM 5"));
    QCOMPARE(QString::fromStdString(Port.Devices[1]), QString("/dev/ttyUSB0"));

    // A second adapter listed before the first: the first keeps COM 1.
    F.Present = {Launchpad(), Ftdi()};
    F.W().RefreshPorts();
    QCOMPARE(Details(F.W(), 2).at(0).section(": ", 0, 0), QString("COM 1 | /dev/ttyUSB0"));
    QCOMPARE(Details(F.W(), 2).at(1).section(": ", 0, 0), QString("COM 2 | /dev/ttyACM0"));

    // Unplugged: the entry is free again and opens its default device.
    F.Present = {Launchpad()};
    F.W().RefreshPorts();
    QCOMPARE(Details(F.W(), 2).at(0), QString("COM 1 | /dev/ttyS0: нет устройства"));
    QCOMPARE(QString::fromStdString(Port.Devices[1]), QString());
    QCOMPARE(F.W().cbxPort->currentIndex(), 4);
}

void TstPorts::errorBox_data()
{
    QTest::addColumn<bool>("cannotOpen");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("access");
    QTest::addColumn<QString>("box");

    const int Join = int(TSioAccess::Join), InGroup = int(TSioAccess::InGroup);
    QTest::newRow("not in the device's group")
        << true << "COM 1" << int(TSioReason::NoAccess) << "/dev/ttyUSB0" << Join
        << "Порт COM 1 (/dev/ttyUSB0): нет доступа (пользователь должен входить в группу dialout)";
    QTest::newRow("in the group already: no hint")
        << true << "COM 1" << int(TSioReason::NoAccess) << "/dev/ttyUSB0" << InGroup
        << "Порт COM 1 (/dev/ttyUSB0): нет доступа";
    QTest::newRow("busy, the device in the name") << true << "COM 3" << int(TSioReason::Busy) << "\\\\.\\COM3" << 0
                                                   << "Порт COM 3: занят другой программой";
    QTest::newRow("typed Windows device") << true << "\\\\.\\COM9" << int(TSioReason::NoDevice) << "\\\\.\\COM9"
                                          << 0 << "Порт \\\\.\\COM9: нет такого устройства";
    QTest::newRow("typed device") << true << "/dev/ttyUSB9" << int(TSioReason::NoDevice) << "/dev/ttyUSB9" << 0
                                  << "Порт /dev/ttyUSB9: нет такого устройства";
    QTest::newRow("binding that tells no reason") << true << "COM 3" << int(TSioReason::None) << "" << 0
                                                  << "Порт COM 3 занят или не существует";
    QTest::newRow("no port chosen") << true << "COM 0" << int(TSioReason::PortOutOfRange) << "" << 0
                                    << "Порт COM 0 занят или не существует";
    QTest::newRow("line set-up refused") << false << "COM 2" << int(TSioReason::Refused) << "/dev/ttyS1" << 0
                                         << "Ошибка инициализации порта COM 2 (/dev/ttyS1): драйвер не принял "
                                            "настройки линии (EIO: Input/output error)";
    QTest::newRow("line set-up, no reason") << false << "COM 2" << int(TSioReason::None) << "" << 0
                                            << "Ошибка инициализации порта COM 2";
}

void TstPorts::errorBox()
{
    QFETCH(bool, cannotOpen);
    QFETCH(QString, name);
    QFETCH(int, reason);
    QFETCH(QString, device);
    QFETCH(int, access);
    QFETCH(QString, box);
    TSioError E;
    E.Reason = TSioReason(reason);
    E.Device = device.toStdString();
    E.Access = TSioAccess(access);
    E.Group = "dialout";
    E.System = EIO;
    QCOMPARE(QString::fromStdString(ConnectErrorText(cannotOpen, name.toStdString(), E)), box);
}

void TstPorts::slowAdapter_data()
{
    QTest::addColumn<int>("timer");
    QTest::addColumn<bool>("line");
    QTest::newRow("default 16 ms") << 16 << true;
    QTest::newRow("set to 1 ms") << 1 << false;
    QTest::newRow("no timer (not USB)") << -1 << false;
}

// An adapter that still holds replies back gets one line once connected.
void TstPorts::slowAdapter()
{
    QFETCH(int, timer);
    QFETCH(bool, line);
    MappingPort Port;
    Port.Latency.TimerMs = timer;
    WindowFixture F(&Port);
    F.W().btnConnect->click();
    QVERIFY(!F.W().btnConnect->isEnabled());
    const QString Expected = "Порт COM 1: адаптер задерживает каждый ответ до 16 мс (таймер задержки USB-адаптера); "
                             "как установить 1 мс, сказано в README, раздел «USB adapters».";
    QCOMPARE(F.LogLines(), line ? QStringList({Expected}) : QStringList());
    F.W().btnDisconnect->click();
}

QTEST_MAIN(TstPorts)
#include "tst_ports.moc"
