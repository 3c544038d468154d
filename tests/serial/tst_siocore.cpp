// The serial core on a scripted platform: what it hands the platform's
// operations and how it turns their faults into results and reasons. The
// platform's own calls are tested on a pseudo-terminal (tst_sio) and under
// Wine (tst_wine).

#include <QtTest>

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sio_core.h"
#include "sio_errtext.h"

namespace {

using sio_os::TFault;
using sio_os::TLevel;

class TFakePlatform;

class TFakePort final : public sio_os::TPort
{
public:
    TFakePort(TFakePlatform &platform, std::string key) : P(platform), K(std::move(key)) {}
    TFault SetLine(const sio_os::TLine &line, const sio_os::TLevels &levels) override;
    TFault SetReadTimeouts(unsigned long, unsigned long) override { return {}; }
    int Read(unsigned char *, int, unsigned long, unsigned long) override { return 0; }
    int Write(const unsigned char *, int len) override { return len; }
    TFault SetModemLine(sio_os::TModemLine line, bool on) override;
    TFault Flush(bool, bool) override { return {}; }
    void AbandonAtExit() override {}
    const std::string &Key() const override { return K; }

private:
    TFakePlatform &P;
    std::string K;
};

// Devices are named "dev<n>" unless mapped; a device's key is its name.
class TFakePlatform final : public sio_os::TPlatform
{
public:
    std::string DevicePath(int port, const std::string &mapped) override
    {
        return mapped.empty() ? "dev" + std::to_string(port) : mapped;
    }
    std::string DeviceKey(const std::string &path) override { return path; }
    std::unique_ptr<sio_os::TPort> Open(const std::string &path, TFault &why) override
    {
        if (BeforeOpen)
            BeforeOpen();
        if (const auto f = OpenFaults.find(path); f != OpenFaults.end()) {
            why = f->second;
            return nullptr;
        }
        return std::make_unique<TFakePort>(*this, path);
    }

    std::function<void()> BeforeOpen;
    std::map<std::string, TFault> OpenFaults;
    TFault LineFault;            // what SetLine answers
    bool ModemLinesFail = false;
    struct TLineCall {
        sio_os::TLine Line;
        sio_os::TLevels Levels;
    };
    std::vector<TLineCall> LineCalls;
};

TFault TFakePort::SetLine(const sio_os::TLine &line, const sio_os::TLevels &levels)
{
    P.LineCalls.push_back({line, levels});
    return P.LineFault;
}

TFault TFakePort::SetModemLine(sio_os::TModemLine, bool)
{
    return P.ModemLinesFail ? sio_os::Fault(TSioReason::Refused, 25) : TFault{};
}

char LevelChar(TLevel l)
{
    return l == TLevel::On ? '1' : l == TLevel::Off ? '0' : '?';
}

TFault WithParts(TSioReason reason, unsigned parts)
{
    TFault f = sio_os::Fault(reason);
    f.Parts = parts;
    return f;
}

} // namespace

Q_DECLARE_METATYPE(TFault)

class TestSioCore : public QObject
{
    Q_OBJECT

private slots:
    // A change of line mode hands the platform the levels the program last
    // set on the control lines, so that a back-end whose line call re-applies
    // them (Win32's control block) keeps them. calls: R1/R0, D1/D0 are
    // sio_RTS and sio_DTR, "C" closes and opens the port again, "F" makes
    // the driver refuse the line calls that follow. levels: DTR then RTS as
    // the platform sees them at the next sio_ioctl ('?': not set since the
    // open).
    void lineModeKeepsControlLines_data()
    {
        QTest::addColumn<QString>("calls");
        QTest::addColumn<QString>("levels");

        QTest::newRow("not set since the open") << "" << "??";
        QTest::newRow("loader entry: RTS on, DTR off")
            << "R1 D1 R1 R0 R1 R0 R1 R0 R1 D0 R0 R1" << "01";
        QTest::newRow("run pulse after the entry") << "R1 D1 D0 R1 D1 D0" << "01";
        QTest::newRow("swapped wiring: DTR on, RTS off") << "D1 R1 D0 R1 D1 R0" << "10";
        QTest::newRow("only DTR set") << "D1" << "1?";
        QTest::newRow("calls the driver refused still count") << "F D1 R0" << "10";
        QTest::newRow("closing forgets the levels") << "D1 R1 C" << "??";
        QTest::newRow("set again after a reopen") << "D1 R1 C R0" << "?0";
    }
    void lineModeKeepsControlLines()
    {
        QFETCH(QString, calls);
        QFETCH(QString, levels);

        TFakePlatform platform;
        TSioCore core(platform);
        constexpr int Port = 3;
        QCOMPARE(core.sio_open(Port), SIO_OK);
        QCOMPARE(core.sio_ioctl(Port, SIO_B9600, SIO_BIT_8 | SIO_P_EVEN | SIO_STOP_1), SIO_OK);
        for (const QString &c : calls.split(' ', Qt::SkipEmptyParts)) {
            if (c == "C") {
                QCOMPARE(core.sio_close(Port), SIO_OK);
                QCOMPARE(core.sio_open(Port), SIO_OK);
            } else if (c == "F") {
                platform.ModemLinesFail = true;
            } else {
                const int mode = c[1] == '1' ? 1 : 0;
                const int expect = platform.ModemLinesFail ? SIO_OSFAIL : SIO_OK;
                QCOMPARE(c[0] == 'R' ? core.sio_RTS(Port, mode) : core.sio_DTR(Port, mode), expect);
            }
        }
        // The speed change after the loader's version step.
        QCOMPARE(core.sio_ioctl(Port, SIO_B38400, SIO_BIT_8 | SIO_P_EVEN | SIO_STOP_1), SIO_OK);
        QVERIFY(!platform.LineCalls.empty());
        // A copy: the next line call grows the vector and moves its elements.
        const auto last = platform.LineCalls.back();
        QCOMPARE(last.Line.Baud, 38400L);
        QCOMPARE(last.Line.DataBits, 8);
        QCOMPARE(last.Line.Parity, 'E');
        QCOMPARE(last.Line.TwoStops, false);
        QCOMPARE(QString(QChar(LevelChar(last.Levels.Dtr))) + QChar(LevelChar(last.Levels.Rts)), levels);
        // A wrong mode argument is no line call and changes no level.
        QCOMPARE(core.sio_DTR(Port, 2), SIO_BADPARM);
        QCOMPARE(core.sio_ioctl(Port, SIO_B38400, SIO_BIT_8 | SIO_P_EVEN | SIO_STOP_1), SIO_OK);
        QCOMPARE(LevelChar(platform.LineCalls.back().Levels.Dtr), LevelChar(last.Levels.Dtr));
    }

    // Why an open fails, as the operator reads it. Port 2 opens; port 1,
    // when holder is set, holds a device first. name: what sio_SetPortName
    // gave port 1 (the command line names a port as its operator typed it).
    void openReasons_data()
    {
        QTest::addColumn<QString>("device");      // what port 2 maps to ("": dev2)
        QTest::addColumn<QString>("holder");      // what port 1 holds ("": nothing)
        QTest::addColumn<QString>("name");        // port 1's name ("": none given)
        QTest::addColumn<TFault>("platform");     // what the platform answers the open
        QTest::addColumn<bool>("heldMeanwhile");  // port 1 opens holder while port 2 is being opened
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("reason");
        QTest::addColumn<QString>("heldAs");

        const TFault none;
        const int openHere = int(TSioReason::OpenHere);
        QTest::newRow("held here by an unnamed port")
            << "COM7" << "COM7" << "" << none << false << "COM7: уже открыт этой программой как COM1" << openHere
            << "COM1";
        QTest::newRow("held here by the port the operator typed as COM7")
            << "\\\\.\\COM7" << "\\\\.\\COM7" << "COM7" << none << false
            << "\\\\.\\COM7: уже открыт этой программой как COM7" << openHere << "COM7";
        QTest::newRow("held here by a port named by its path")
            << "/dev/ttyUSB0" << "/dev/ttyUSB0" << "/dev/ttyUSB0" << none << false
            << "/dev/ttyUSB0: уже открыт этой программой как /dev/ttyUSB0" << openHere << "/dev/ttyUSB0";
        QTest::newRow("opened here while the platform looked: busy, then found here")
            << "COM7" << "COM7" << "COM7" << sio_os::Fault(TSioReason::Busy) << true
            << "COM7: уже открыт этой программой как COM7" << openHere << "COM7";
        QTest::newRow("busy elsewhere")
            << "COM7" << "" << "" << sio_os::Fault(TSioReason::Busy) << false << "COM7: занят другой программой"
            << int(TSioReason::Busy) << "";
        QTest::newRow("another device held here is no reason")
            << "COM7" << "COM8" << "" << sio_os::Fault(TSioReason::NoDevice) << false
            << "COM7: нет такого устройства" << int(TSioReason::NoDevice) << "";
        QTest::newRow("unmapped: the platform's default device")
            << "" << "" << "" << sio_os::Fault(TSioReason::NotSerial) << false << "dev2: не последовательный порт"
            << int(TSioReason::NotSerial) << "";
        QTest::newRow("the system's error, worded above the platform")
            << "COM7" << "" << "" << sio_os::Fault(TSioReason::OpenFailed, ENOSPC) << false
            << "COM7: ошибка открытия (ENOSPC: No space left on device)" << int(TSioReason::OpenFailed) << "";
    }
    void openReasons()
    {
        QFETCH(QString, device);
        QFETCH(QString, holder);
        QFETCH(QString, name);
        QFETCH(TFault, platform);
        QFETCH(bool, heldMeanwhile);
        QFETCH(QString, text);
        QFETCH(int, reason);
        QFETCH(QString, heldAs);

        TFakePlatform os;
        TSioCore core(os);
        const std::string dev = device.toStdString(), held = holder.toStdString();
        QCOMPARE(core.sio_SetPortName(1, name.toStdString().c_str()), SIO_OK);
        QCOMPARE(core.sio_SetDevice(1, held.c_str()), SIO_OK);
        QCOMPARE(core.sio_SetDevice(2, dev.c_str()), SIO_OK);
        if (!holder.isEmpty() && !heldMeanwhile)
            QCOMPARE(core.sio_open(1), SIO_OK);
        const std::string opened = dev.empty() ? "dev2" : dev;
        if (platform && !heldMeanwhile)
            os.OpenFaults[opened] = platform;
        int meanwhile = 0;
        bool fired = false;
        if (heldMeanwhile)
            os.BeforeOpen = [&core, &os, &meanwhile, &fired, opened, platform] {
                if (fired)
                    return;   // port 1's own open
                fired = true;
                meanwhile = core.sio_open(1);
                os.OpenFaults[opened] = platform;
            };

        QCOMPARE(core.sio_open(2), SIO_OPENFAIL);
        QCOMPARE(meanwhile, heldMeanwhile ? SIO_OK : 0);
        QCOMPARE(QString::fromStdString(core.sio_LastErrorText(2)), text);
        const TSioError e = core.sio_LastError(2);
        QCOMPARE(int(e.Reason), reason);
        QCOMPARE(e.Port, 2);
        QCOMPARE(QString::fromStdString(e.HeldAs), heldAs);
        QCOMPARE(QString::fromStdString(sio_text::Line(e)), text);
        QCOMPARE(core.sio_close(2), SIO_BADPORT);   // nothing was left open

        // The port itself again: named as the operator knows it.
        if (!holder.isEmpty()) {
            QCOMPARE(core.sio_open(1), SIO_OPENFAIL);
            QCOMPARE(QString::fromStdString(core.sio_LastErrorText(1)),
                     holder + ": уже открыт этой программой как " + (name.isEmpty() ? "COM1" : name));
        }
    }

    // What the platform answers a line-mode change, as result and reason.
    // Codes the core does not know never reach the platform.
    void ioctlFaults_data()
    {
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("mode");
        QTest::addColumn<TFault>("platform");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("lineCalls");

        const int e81 = SIO_BIT_8 | SIO_P_EVEN | SIO_STOP_1;
        QTest::newRow("taken") << int(SIO_B9600) << e81 << TFault{} << int(SIO_OK) << "" << 1;
        QTest::newRow("parity not kept")
            << int(SIO_B9600) << e81 << WithParts(TSioReason::NotKept, SIO_PART_PARITY) << int(SIO_OSFAIL)
            << "COM7: устройство не поддерживает режим 9600 8E1 (не принято: чётность)" << 1;
        QTest::newRow("speed and data bits not kept")
            << int(SIO_B115200) << (SIO_BIT_7 | SIO_P_ODD | SIO_STOP_2)
            << WithParts(TSioReason::NotKept, SIO_PART_SPEED | SIO_PART_DATABITS) << int(SIO_OSFAIL)
            << "COM7: устройство не поддерживает режим 115200 7O2 (не принято: скорость, число бит данных)" << 1;
        QTest::newRow("refused by the driver")
            << int(SIO_B9600) << e81 << sio_os::Fault(TSioReason::Refused, EIO) << int(SIO_OSFAIL)
            << "COM7: драйвер не принял настройки линии (EIO: Input/output error)" << 1;
        QTest::newRow("a rate the platform cannot name")
            << int(SIO_B57600) << e81 << sio_os::Fault(TSioReason::BadBaud) << int(SIO_BADPARM)
            << "COM7: неизвестный код скорости 0x0F" << 1;
        QTest::newRow("unknown baud code") << 0x11 << e81 << TFault{} << int(SIO_BADPARM)
                                           << "COM7: неизвестный код скорости 0x11" << 0;
        QTest::newRow("parity field 0x10") << int(SIO_B9600) << 0x13 << TFault{} << int(SIO_BADPARM)
                                           << "COM7: неизвестный формат кадра 0x13" << 0;
    }
    void ioctlFaults()
    {
        QFETCH(int, baud);
        QFETCH(int, mode);
        QFETCH(TFault, platform);
        QFETCH(int, result);
        QFETCH(QString, text);
        QFETCH(int, lineCalls);

        TFakePlatform os;
        TSioCore core(os);
        QCOMPARE(core.sio_SetDevice(4, "COM7"), SIO_OK);
        QCOMPARE(core.sio_open(4), SIO_OK);
        os.LineFault = platform;
        QCOMPARE(core.sio_ioctl(4, baud, mode), result);
        QCOMPARE(QString::fromStdString(core.sio_LastErrorText(4)), text);
        QCOMPARE(int(os.LineCalls.size()), lineCalls);
        // The next call that goes well clears the reason.
        os.LineFault = {};
        QCOMPARE(core.sio_ioctl(4, SIO_B9600, SIO_BIT_8 | SIO_P_EVEN | SIO_STOP_1), SIO_OK);
        QCOMPARE(core.sio_LastErrorText(4), std::string());
        QCOMPARE(int(core.sio_LastError(4).Reason), int(TSioReason::None));
    }
};

QTEST_GUILESS_MAIN(TestSioCore)
#include "tst_siocore.moc"
