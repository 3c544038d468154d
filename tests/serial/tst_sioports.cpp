// The list of serial devices and what it tells of USB adapters, on trees made
// to look like /dev and /sys (no adapter is plugged into a test machine):
// the walk from a tty up to its USB device, the by-id links, the latency
// timer; matching a --port to an adapter; the USB identity of a Windows
// device instance; and the group hint of a refused open.
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include <QtTest>

#include "asnobody.h"
#include "sio_errtext.h"
#include "sio_ports.h"
#include "sio_posix_detail.h"

namespace fs = std::filesystem;

namespace {

void Put(const fs::path &File, const std::string &Text)
{
    fs::create_directories(File.parent_path());
    std::ofstream(File) << Text;
}

// A USB device under Sys/devices/usb1/<Bus>: its descriptor's attributes, the
// interface, and the tty below it as its driver makes it.
struct TUsbDevice {
    std::string Bus, Vid, Pid, Manufacturer, Product, Serial;
};

// /dev and /sys with:
//   ttyUSB0   FTDI FT232R behind ftdi_sio, a by-id link, latency timer 16
//   ttyACM0   a CDC device (the tty's device is the interface itself)
//   ttyXRUSB0 a USB tty of a driver that names its ttys itself, no serial
//   ttyS0     a 16550A; ttyS1 a placeholder without a UART
//   tty0      a console: no port
struct TTree {
    QTemporaryDir Dir;
    fs::path Root, Dev, Sys;

    TTree()
    {
        Root = Dir.path().toStdString();
        Dev = Root / "dev";
        Sys = Root / "sys";
        for (const char *Name : {"ttyUSB0", "ttyACM0", "ttyXRUSB0", "ttyS0", "ttyS1", "tty0"})
            Put(Dev / Name, "");
        const fs::path Ftdi = Usb({"1-1", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"});
        const fs::path FtdiPort = Ftdi / "1-1:1.0" / "ttyUSB0";
        Put(FtdiPort / "latency_timer", "16\n");
        Tty("ttyUSB0", FtdiPort, "ftdi_sio");
        fs::create_directories(Sys / "bus/usb-serial/devices");
        fs::create_directory_symlink(FtdiPort, Sys / "bus/usb-serial/devices/ttyUSB0");
        fs::create_directories(Dev / "serial/by-id");
        fs::create_symlink("../../ttyUSB0", Dev / "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");

        const fs::path Acm = Usb({"1-2", "2047", "0013", "Texas Instruments", "MSP Tools Driver", "ABC123"});
        Tty("ttyACM0", Acm / "1-2:1.0", "cdc_acm");
        const fs::path Xr = Usb({"1-3", "04e2", "1410", "", "XR21V1410", ""});
        Tty("ttyXRUSB0", Xr / "1-3:1.0", "xr_usb_serial");

        Put(Sys / "class/tty/ttyS0/type", "4\n");
        Put(Sys / "class/tty/ttyS1/type", "0\n");
        fs::create_directories(Sys / "class/tty/tty0");
    }

    fs::path Usb(const TUsbDevice &D)
    {
        const fs::path P = Sys / "devices/usb1" / D.Bus;
        Put(P / "idVendor", D.Vid + "\n");
        Put(P / "idProduct", D.Pid + "\n");
        if (!D.Manufacturer.empty())
            Put(P / "manufacturer", D.Manufacturer + "\n");
        Put(P / "product", D.Product + "\n");
        if (!D.Serial.empty())
            Put(P / "serial", D.Serial + "\n");
        fs::create_directories(P / (D.Bus + ":1.0"));
        return P;
    }

    void Tty(const std::string &Name, const fs::path &Device, const std::string &Driver)
    {
        fs::create_directories(Device);
        fs::create_directories(Sys / "bus/usb/drivers" / Driver);
        fs::create_directory_symlink(Sys / "bus/usb/drivers" / Driver, Device / "driver");
        fs::create_directories(Sys / "class/tty" / Name);
        fs::create_directory_symlink(Device, Sys / "class/tty" / Name / "device");
    }
};

// One entry as a line of its parts, for comparing.
QString Row(const TSerialPortInfo &P)
{
    QStringList Links;
    for (const std::string &L : P.ById)
        Links << QString::fromStdString(fs::path(L).filename().string());
    return QString::fromStdString(fs::path(P.Path).filename().string() + "|" + P.Note + "|" + UsbMatchText(P) + "|"
                                  + P.Manufacturer + "|" + P.Product + "|")
           + Links.join(',') + "|" + QString::number(P.LatencyMs);
}

TSerialPortInfo Adapter(const std::string &Path, uint16_t Vid, uint16_t Pid, const std::string &Serial)
{
    TSerialPortInfo P;
    P.Path = Path;
    P.Usb = true;
    P.Vid = Vid;
    P.Pid = Pid;
    P.Serial = Serial;
    return P;
}

}  // namespace

class TstSioPorts : public QObject
{
    Q_OBJECT

private slots:
    void listing();
    void resolve_data();
    void resolve();
    void instanceId_data();
    void instanceId();
    void latencyTimer();
    void access_data();
    void access();
};

// Every port of the tree, in order, each with what its sysfs tells.
void TstSioPorts::listing()
{
    TTree T;
    QStringList Got;
    for (const TSerialPortInfo &P : ListSerialPorts(T.Dev.string(), T.Sys.string(), false))
        Got << Row(P);
    QCOMPARE(Got, QStringList({
                      "ttyUSB0|ftdi_sio|0403:6001:A50285BI|FTDI|FT232R USB UART|"
                      "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0|16",
                      "ttyACM0|cdc_acm|2047:0013:ABC123|Texas Instruments|MSP Tools Driver||-1",
                      "ttyXRUSB0|xr_usb_serial|04e2:1410||XR21V1410||-1",
                      "ttyS0|16550A|||||-1",
                  }));
    // The by-id link is listed in full, as --port takes it.
    const auto Ports = ListSerialPorts(T.Dev.string(), T.Sys.string(), false);
    QCOMPARE(QString::fromStdString(Ports[0].ById.at(0)),
             QString::fromStdString((T.Dev / "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").string()));

    // Unplugged: the tty goes from /dev and sysfs, the list follows.
    fs::remove(T.Dev / "ttyACM0");
    fs::remove_all(T.Sys / "class/tty/ttyACM0");
    QCOMPARE(ListSerialPorts(T.Dev.string(), T.Sys.string(), false).size(), size_t(3));
}

void TstSioPorts::resolve_data()
{
    QTest::addColumn<QString>("named");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QStringList>("candidates");

    using R = TPortResolution;
    QTest::newRow("VID:PID:SERIAL") << "0403:6001:A50285BI" << int(R::Found) << "/dev/ttyUSB1" << QStringList();
    QTest::newRow("serial in other case") << "0403:6001:a50285bi" << int(R::Found) << "/dev/ttyUSB1"
                                          << QStringList();
    QTest::newRow("VID:PID of one adapter") << "2047:0013" << int(R::Found) << "/dev/ttyACM0" << QStringList();
    QTest::newRow("hex in capitals, short") << "403:6015" << int(R::Found) << "/dev/ttyUSB2" << QStringList();
    QTest::newRow("VID:PID of two adapters")
        << "0403:6001" << int(R::Ambiguous) << "0403:6001"
        << QStringList({"0403:6001:A50285BI /dev/ttyUSB1", "0403:6001:FT9XQ2 /dev/ttyUSB0"});
    QTest::newRow("serial of none") << "0403:6001:NOPE" << int(R::NoMatch) << "0403:6001:NOPE" << QStringList();
    QTest::newRow("VID:PID of none") << "10c4:ea60" << int(R::NoMatch) << "10c4:ea60" << QStringList();
    QTest::newRow("by-id name alone") << "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0" << int(R::Found)
                                      << "%byid/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0" << QStringList();
    QTest::newRow("path as given") << "/dev/ttyUSB7" << int(R::Path) << "/dev/ttyUSB7" << QStringList();
    QTest::newRow("name of no by-id link") << "ttyUSB0" << int(R::Path) << "ttyUSB0" << QStringList();
    QTest::newRow("no hexadecimal VID") << "04g3:6001" << int(R::Path) << "04g3:6001" << QStringList();
    QTest::newRow("empty serial") << "0403:6001:" << int(R::Path) << "0403:6001:" << QStringList();
}

void TstSioPorts::resolve()
{
    QFETCH(QString, named);
    QFETCH(int, kind);
    QFETCH(QString, device);
    QFETCH(QStringList, candidates);
    QTemporaryDir Dir;
    const fs::path ById = fs::path(Dir.path().toStdString()) / "by-id";
    fs::create_directories(ById);
    fs::create_symlink("../../ttyUSB1", ById / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    const std::vector<TSerialPortInfo> Ports = {
        Adapter("/dev/ttyUSB0", 0x0403, 0x6001, "FT9XQ2"), Adapter("/dev/ttyUSB1", 0x0403, 0x6001, "A50285BI"),
        Adapter("/dev/ttyUSB2", 0x0403, 0x6015, "D30AB"), Adapter("/dev/ttyACM0", 0x2047, 0x0013, ""),
    };
    const TPortResolution R = ResolvePort(named.toStdString(), Ports, ById.string());
    QCOMPARE(int(R.Kind), kind);
    QCOMPARE(QString::fromStdString(R.Device), QString(device).replace("%byid", QString::fromStdString(ById.string())));
    QStringList Got;
    for (const std::string &C : R.Candidates)
        Got << QString::fromStdString(C);
    Got.sort();
    QCOMPARE(Got, candidates);
}

void TstSioPorts::instanceId_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("usb");
    QTest::addColumn<QString>("match");   // VID:PID[:SERIAL] of what was found

    QTest::newRow("FTDI bus driver") << "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000" << true
                                     << "0403:6001:A50285BIA";
    QTest::newRow("CDC device") << "USB\\VID_2047&PID_0013\\ABC123" << true << "2047:0013:ABC123";
    QTest::newRow("interface of a composite device") << "USB\\VID_2047&PID_0013&MI_00\\6&2C24CE2E&0&0000" << true
                                                     << "2047:0013";
    QTest::newRow("no serial number") << "USB\\VID_10C4&PID_EA60\\5&1A2B3C&0&2" << true << "10c4:ea60";
    QTest::newRow("a built-in UART") << "ACPI\\PNP0501\\1" << false << "";
    QTest::newRow("cut short") << "USB\\VID_0403&PID_60" << false << "";
}

void TstSioPorts::instanceId()
{
    QFETCH(QString, id);
    QFETCH(bool, usb);
    QFETCH(QString, match);
    TSerialPortInfo P;
    P.Usb = ParseUsbInstanceId(id.toStdString(), P.Vid, P.Pid, P.Serial);
    QCOMPARE(P.Usb, usb);
    QCOMPARE(QString::fromStdString(UsbMatchText(P)), match);
}

// Lowering writes 1 where the process may write the file and reads back what
// the driver then says; a file it may not write is left as it is, and a tty
// without the file has no timer.
void TstSioPorts::latencyTimer()
{
    TTree T;
    const std::string Sys = T.Sys.string();
    const fs::path File = T.Sys / "bus/usb-serial/devices/ttyUSB0/latency_timer";
    QCOMPARE(LatencyTimer("ttyUSB0", false, Sys), 16);
    QCOMPARE(LatencyTimer("ttyACM0", true, Sys), -1);

    // The tree readable by everyone, the file writable by its owner only.
    for (fs::path P = File.parent_path(); P != T.Root.parent_path(); P = P.parent_path())
        fs::permissions(P, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                               | fs::perms::others_read | fs::perms::others_exec);
    ::chmod(File.c_str(), 0644);
    const auto AsOther = testkit::RunAsNobody([&] { return std::to_string(LatencyTimer("ttyUSB0", true, Sys)); });
    QVERIFY(AsOther);
    QCOMPARE(QString::fromStdString(*AsOther), QString("16"));
    QCOMPARE(LatencyTimer("ttyUSB0", true, Sys), 1);
    std::ifstream In(File);
    int Stored = 0;
    In >> Stored;
    QCOMPARE(Stored, 1);
}

void TstSioPorts::access_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QList<int>>("process");
    QTest::addColumn<QList<int>>("user");
    QTest::addColumn<QString>("text");   // the reason as the window words it, the device's group 20

    QTest::newRow("not in the group") << 0660 << QList<int>{1000} << QList<int>{1000, 27}
                                      << "нет доступа (пользователь должен входить в группу dialout)";
    QTest::newRow("added after logging in") << 0660 << QList<int>{1000} << QList<int>{1000, 20}
                                            << "нет доступа (группа dialout назначена после входа в систему: "
                                               "войдите заново)";
    QTest::newRow("in the group already") << 0660 << QList<int>{1000, 20} << QList<int>{1000, 20} << "нет доступа";
    QTest::newRow("the group may not write") << 0640 << QList<int>{1000} << QList<int>{1000} << "нет доступа";
    QTest::newRow("owner only") << 0600 << QList<int>{1000} << QList<int>{1000} << "нет доступа";
}

void TstSioPorts::access()
{
    QFETCH(int, mode);
    QFETCH(QList<int>, process);
    QFETCH(QList<int>, user);
    QFETCH(QString, text);
    const std::vector<gid_t> P(process.begin(), process.end()), U(user.begin(), user.end());
    TSioError E;
    E.Reason = TSioReason::NoAccess;
    E.Access = sio_posix::AccessOf(mode_t(S_IFCHR | mode), 20, P, U);
    E.Group = "dialout";
    QCOMPARE(QString::fromStdString(sio_text::Reason(E)), text);
}

QTEST_GUILESS_MAIN(TstSioPorts)
#include "tst_sioports.moc"
