// The termios serial binding, driven through a pseudo-terminal: the binding
// opens the slave side (mapped to a port number with sio_SetDevice) and the
// test plays the far end on the master side. Timing checks use lower bounds
// that hold on any machine and loose upper bounds that only catch a read that
// waits for the wrong deadline.

#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "sio.h"
#include "sio_api.h"
#include "sio_errtext.h"
#include "sio_posix_detail.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Port = 5;   // the port under test; init() maps it to the slave

long long MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

QByteArray AllByteValues()
{
    QByteArray b;
    for (int i = 0; i < 256; ++i)
        b.append(char(i));
    return b;
}

// The far end of the line.
class TPty
{
public:
    TPty()
    {
        Master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (Master < 0 || ::grantpt(Master) != 0 || ::unlockpt(Master) != 0)
            return;
        if (const char *name = ::ptsname(Master))
            SlavePath = name;
    }
    ~TPty()
    {
        if (Master >= 0)
            ::close(Master);
    }
    TPty(const TPty &) = delete;
    TPty &operator=(const TPty &) = delete;

    bool Ok() const { return Master >= 0 && !SlavePath.empty(); }

    void Write(const QByteArray &b) const { WriteAll(Master, b); }
    static void WriteAll(int fd, const QByteArray &b)
    {
        qsizetype done = 0;
        while (done < b.size()) {
            const ssize_t n = ::write(fd, b.constData() + done, size_t(b.size() - done));
            if (n <= 0)
                return;
            done += n;
        }
    }

    // What the program sent: up to count bytes, waiting at most timeoutMs.
    QByteArray Read(int count, int timeoutMs = 2000) const
    {
        QByteArray got;
        const auto start = Clock::now();
        while (got.size() < count) {
            const long long left = timeoutMs - MsSince(start);
            if (left <= 0)
                break;
            pollfd p{Master, POLLIN, 0};
            if (::poll(&p, 1, int(left)) <= 0)
                continue;
            char buf[512];
            const ssize_t n = ::read(Master, buf, std::min<size_t>(sizeof buf, size_t(count - got.size())));
            if (n <= 0)
                break;
            got.append(buf, n);
        }
        return got;
    }

    // The slave's line settings as the driver holds them.
    termios SlaveSettings() const
    {
        termios t{};
        ::tcgetattr(Master, &t);   // on a master this reports the slave's settings
        return t;
    }

    int Master = -1;
    std::string SlavePath;
};

} // namespace

class TestSio : public QObject
{
    Q_OBJECT

    std::unique_ptr<TPty> Pty;

    bool OpenWithTimeouts(unsigned long total, unsigned long interval)
    {
        return sio_open(Port) == SIO_OK && sio_SetReadTimeouts(Port, total, interval) == SIO_OK;
    }

    // The helper program (a second process using the binding), copied where
    // any user may run it, and how to run it as an unprivileged user: the
    // command line prefix (empty when this test is not root) or, when no such
    // user can be had, why not.
    QTemporaryDir HelperDir;
    QString Helper;
    QStringList AsUser;
    QString NoUserWhy;

    // Starts the helper holding device; true once it reports that it holds it.
    bool StartHolder(QProcess &p, const std::string &device, bool unprivileged = false)
    {
        QStringList args = unprivileged ? AsUser : QStringList();
        args << Helper << QString::fromStdString(device) << "hold";
        p.start(args.takeFirst(), args);
        if (!p.waitForStarted(5000))
            return false;
        QByteArray out;
        while (!out.contains('\n') && p.waitForReadyRead(5000))
            out += p.readAllStandardOutput();
        if (out.trimmed() != "held") {
            qWarning("helper: %s %s", out.constData(), p.readAllStandardError().constData());
            return false;
        }
        return true;
    }
    static void StopHolder(QProcess &p)
    {
        if (p.state() == QProcess::NotRunning)
            return;
        p.closeWriteChannel();
        if (!p.waitForFinished(5000))
            p.kill();
        p.waitForFinished(5000);
    }
    // Runs the helper to its end; its exit code and first output line.
    std::pair<int, QString> RunHelper(const std::string &device, const char *mode, bool unprivileged)
    {
        QProcess p;
        QStringList args = unprivileged ? AsUser : QStringList();
        args << Helper << QString::fromStdString(device) << mode;
        p.start(args.takeFirst(), args);
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished();
            return {-1, "helper did not end"};
        }
        const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                out.isEmpty() ? QString::fromUtf8(p.readAllStandardError()).trimmed() : out};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(HelperDir.isValid());
        QVERIFY(QFile::setPermissions(HelperDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                            | QFile::ReadGroup | QFile::ExeGroup
                                                            | QFile::ReadOther | QFile::ExeOther));
        Helper = HelperDir.filePath("sio_helper");
        QVERIFY(QFile::copy(SIO_HELPER, Helper));
        QVERIFY(QFile::setPermissions(Helper, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup
                                                  | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));

        if (::geteuid() != 0)
            return;   // this test itself is the unprivileged user
        const QString setpriv = QStandardPaths::findExecutable("setpriv");
        const passwd *pw = ::getpwnam("nobody");
        if (setpriv.isEmpty() || !pw) {
            NoUserWhy = "running as root and no way to drop to an unprivileged user (needs setpriv and the user nobody)";
            return;
        }
        AsUser = {setpriv, QString("--reuid=%1").arg(pw->pw_uid), QString("--regid=%1").arg(pw->pw_gid),
                  "--clear-groups"};
        const auto [code, out] = RunHelper("-", "whoami", true);
        if (code != 0 || out != QString::number(pw->pw_uid))
            NoUserWhy = "running as root and setpriv cannot run the helper as nobody: " + out;
    }

    void init()
    {
        Pty = std::make_unique<TPty>();
        QVERIFY2(Pty->Ok(), "no pseudo-terminal available");
        QCOMPARE(sio_SetDevice(Port, Pty->SlavePath.c_str()), SIO_OK);
    }

    void cleanup()
    {
        sio_close(Port);
        sio_SetDevice(Port, "");
        Pty.reset();
    }

    // The set-up of a connect: open, line settings, read time-outs. Only the
    // speed and the stop bits can be seen back: a pseudo-terminal forces 8
    // data bits and drops parity.
    void ioctlSettings_data()
    {
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("speed");   // expected line speed after the call
        QTest::addColumn<bool>("twoStops");
        QTest::addColumn<bool>("already9600");  // the line is at 9600 before the call
        QTest::addColumn<QString>("text");      // the reason after it; %slave: the device

        QTest::newRow("9600 8E1, the loader line")
            << 12 << 27 << int(SIO_OK) << int(B9600) << false << false << QString();
        // With the speed unchanged the C library notices that the pty dropped
        // parity and reports the call as failed; it is no failure here.
        QTest::newRow("9600 8E1 on a line already at 9600") << 12 << 27 << int(SIO_OK) << int(B9600) << false
                                                            << true << QString();
        QTest::newRow("115200 8N2") << int(SIO_B115200) << (SIO_BIT_8 | SIO_STOP_2) << int(SIO_OK)
                                     << int(B115200) << true << false << QString();
        QTest::newRow("1200 7O1") << int(SIO_B1200) << (SIO_BIT_7 | SIO_P_ODD) << int(SIO_OK)
                                   << int(B1200) << false << false << QString();
        QTest::newRow("unknown baud code 0x0B") << 0x0B << 27 << int(SIO_BADPARM) << -1 << false << false
            << QString("%slave: неизвестный код скорости 0x0B");
        QTest::newRow("baud code 0") << 0 << 27 << int(SIO_BADPARM) << -1 << false << false
            << QString("%slave: неизвестный код скорости 0x00");
        QTest::newRow("parity bits 0x10") << 12 << 0x13 << int(SIO_BADPARM) << -1 << false << false
            << QString("%slave: неизвестный формат кадра 0x13");
        QTest::newRow("mode bit above the frame") << 12 << (0x20 | 27) << int(SIO_BADPARM) << -1 << false << false
            << QString("%slave: неизвестный формат кадра 0x3B");
    }
    void ioctlSettings()
    {
        QFETCH(int, baud);
        QFETCH(int, mode);
        QFETCH(int, result);
        QFETCH(int, speed);
        QFETCH(bool, twoStops);
        QFETCH(bool, already9600);
        QFETCH(QString, text);

        if (already9600) {
            termios t = Pty->SlaveSettings();
            cfmakeraw(&t);
            cfsetispeed(&t, B9600);
            cfsetospeed(&t, B9600);
            QCOMPARE(::tcsetattr(Pty->Master, TCSANOW, &t), 0);
        }
        QCOMPARE(sio_open(Port), SIO_OK);
        const termios before = Pty->SlaveSettings();
        QCOMPARE(sio_ioctl(Port, baud, mode), result);
        QCOMPARE(QString::fromStdString(sio_LastErrorText(Port)),
                 text.replace("%slave", QString::fromStdString(Pty->SlavePath)));
        QCOMPARE(sio_SetReadTimeouts(Port, 2000, 50), SIO_OK);

        const termios after = Pty->SlaveSettings();
        if (result == SIO_OK) {
            QCOMPARE(int(cfgetospeed(&after)), speed);
            QCOMPARE(int(cfgetispeed(&after)), speed);
            QCOMPARE(bool(after.c_cflag & CSTOPB), twoStops);
        } else {
            QCOMPARE(cfgetospeed(&after), cfgetospeed(&before));   // a refused call changes nothing
            QCOMPARE(after.c_cflag, before.c_cflag);
        }
        // Raw line, no flow control of either kind.
        QCOMPARE(after.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), tcflag_t(0));
        QCOMPARE(after.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), tcflag_t(0));
        QCOMPARE(after.c_oflag & OPOST, tcflag_t(0));
        QCOMPARE(after.c_cflag & CRTSCTS, tcflag_t(0));
        QCOMPARE(after.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    }

    // Each way an open can fail: the result and the reason's text. In device
    // and text, %slave stands for the pseudo-terminal's slave, %file for a
    // regular file and %dir for a directory.
    void openFails_data()
    {
        QTest::addColumn<QString>("device");   // what the port maps to
        QTest::addColumn<QString>("holder");   // who holds the slave already
        QTest::addColumn<QString>("text");

        QTest::newRow("missing path") << "/nonexistent/ttyUSB7" << QString()
                                      << "/nonexistent/ttyUSB7: нет такого устройства";
        QTest::newRow("regular file") << "%file" << QString() << "%file: не последовательный порт";
        QTest::newRow("/dev/null") << "/dev/null" << QString() << "/dev/null: не последовательный порт";
        QTest::newRow("directory") << "%dir" << QString() << "%dir: не последовательный порт";
        QTest::newRow("held by another program") << "%slave" << "process"
                                                 << "%slave: занят другой программой";
        QTest::newRow("locked by another opener in this process")
            << "%slave" << "flock" << "%slave: занят другой программой";
        QTest::newRow("open here under another port number")
            << "%slave" << "port 9" << "%slave: уже открыт этой программой как COM9";
        QTest::newRow("the port itself is open") << "%slave" << "port 5"
                                                 << "%slave: уже открыт этой программой как COM5";
    }
    void openFails()
    {
        QFETCH(QString, device);
        QFETCH(QString, holder);
        QFETCH(QString, text);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath("plain.txt");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a port\n");
        f.close();
        auto expand = [&](QString t) {
            return t.replace("%slave", QString::fromStdString(Pty->SlavePath))
                .replace("%file", file)
                .replace("%dir", dir.path());
        };
        device = expand(device);
        text = expand(text);

        constexpr int Other = 9;
        int lockFd = -1;
        QProcess other;
        if (holder == "process") {
            QVERIFY(StartHolder(other, Pty->SlavePath));
        } else if (holder == "flock") {
            lockFd = ::open(Pty->SlavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            QVERIFY(lockFd >= 0);
            QCOMPARE(::flock(lockFd, LOCK_EX | LOCK_NB), 0);
        } else if (holder == "port 9") {
            QCOMPARE(sio_SetDevice(Other, Pty->SlavePath.c_str()), SIO_OK);
            QCOMPARE(sio_open(Other), SIO_OK);
        }
        QCOMPARE(sio_SetDevice(Port, device.toLocal8Bit().constData()), SIO_OK);
        if (holder == "port 5")
            QCOMPARE(sio_open(Port), SIO_OK);

        const int r = sio_open(Port);
        const std::string why = sio_LastErrorText(Port);

        if (holder == "port 9") {
            sio_close(Other);
            sio_SetDevice(Other, "");
        }
        if (lockFd >= 0)
            ::close(lockFd);
        StopHolder(other);
        QCOMPARE(r, SIO_OPENFAIL);
        QCOMPARE(QString::fromStdString(why), text);
        if (holder == "port 5") {
            QCOMPARE(sio_write(Port, "ok", 2), 2);   // the first opening still works
            QCOMPARE(Pty->Read(2), QByteArray("ok"));
            QCOMPARE(sio_close(Port), SIO_OK);
        }
        QCOMPARE(sio_close(Port), SIO_BADPORT);   // nothing was left open

        // The device free again: the next open works and clears the reason.
        QCOMPARE(sio_SetDevice(Port, Pty->SlavePath.c_str()), SIO_OK);
        QCOMPARE(sio_open(Port), SIO_OK);
        QCOMPARE(sio_LastErrorText(Port), std::string());
    }

    // Ports outside the table and ports not open say so in the reason.
    void notOpenTexts()
    {
        QCOMPARE(sio_open(0), int(SIO_BADPORT));
        QCOMPARE(QString::fromStdString(sio_LastErrorText(0)), QString("COM0: номер порта вне пределов 1..255"));
        QCOMPARE(sio_ioctl(7, SIO_B9600, 27), int(SIO_BADPORT));
        QCOMPARE(QString::fromStdString(sio_LastErrorText(7)), QString("COM7: порт не открыт"));
    }

    void openOfOpenPortFails()
    {
        QCOMPARE(sio_open(Port), SIO_OK);
        QCOMPARE(sio_open(Port), SIO_OPENFAIL);
        // The first opening still works.
        QCOMPARE(sio_write(Port, "ok", 2), 2);
        QCOMPARE(Pty->Read(2), QByteArray("ok"));

        // Closing gives the device back, to this port and to anyone else.
        QCOMPARE(sio_close(Port), SIO_OK);
        const int fd = ::open(Pty->SlavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ::close(fd);
        QCOMPARE(sio_open(Port), SIO_OK);
    }

    // An unmapped port opens /dev/ttyS<n-1>; the pty must no longer be used.
    void unmappedPortUsesDefaultDevice()
    {
        constexpr int Com3 = 3;
        QCOMPARE(sio_SetDevice(Com3, Pty->SlavePath.c_str()), SIO_OK);
        QCOMPARE(sio_open(Com3), SIO_OK);
        QCOMPARE(sio_close(Com3), SIO_OK);
        QCOMPARE(sio_SetDevice(Com3, ""), SIO_OK);

        const int fd = ::open("/dev/ttyS2", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        const bool ttyS2Usable = fd >= 0 && ::isatty(fd);
        if (fd >= 0)
            ::close(fd);
        QCOMPARE(sio_open(Com3), ttyS2Usable ? SIO_OK : SIO_OPENFAIL);
        sio_close(Com3);
    }

    void notOpen_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("openAndCloseFirst");

        QTest::newRow("never opened") << 7 << false;
        QTest::newRow("closed again") << Port << true;
        QTest::newRow("port 0") << 0 << false;
        QTest::newRow("port above the range") << SIO_MAX_PORT + 1 << false;
        QTest::newRow("negative port") << -3 << false;
    }
    void notOpen()
    {
        QFETCH(int, port);
        QFETCH(bool, openAndCloseFirst);

        if (openAndCloseFirst) {
            QVERIFY(OpenWithTimeouts(2000, 50));
            QCOMPARE(sio_close(port), SIO_OK);
            Pty->Write("pending");   // must not be read through a stale descriptor
        }
        char buf[8] = {};
        const auto start = Clock::now();
        QCOMPARE(sio_close(port), SIO_BADPORT);
        QVERIFY(sio_ioctl(port, 12, 27) < 0);
        QVERIFY(sio_SetReadTimeouts(port, 2000, 50) < 0);
        QVERIFY(sio_flush(port, 0) < 0);
        QVERIFY(sio_putch(port, 0x80) < 0);
        QVERIFY(sio_getch(port) < 0);
        QVERIFY(sio_write(port, "abc", 3) < 0);
        QVERIFY(sio_read(port, buf, int(sizeof buf)) < 1);
        QVERIFY(sio_RTS(port, 1) < 0);
        QVERIFY(sio_DTR(port, 1) < 0);
        QVERIFY2(MsSince(start) < 1000, "a call on a port that is not open waited");

        const bool inRange = port >= 1 && port <= SIO_MAX_PORT;
        QCOMPARE(sio_SetDevice(port, "/dev/null"), inRange ? SIO_OK : SIO_BADPORT);
        if (inRange && port != Port)
            sio_SetDevice(port, "");
    }

    // Raw mode: nothing translated or swallowed on the way out (no CR/LF
    // mapping, 0x11/0x13 are data, not flow control).
    void writeReachesMasterUnchanged()
    {
        QVERIFY(OpenWithTimeouts(2000, 50));
        QCOMPARE(sio_ioctl(Port, 12, 27), SIO_OK);
        const QByteArray all = AllByteValues();
        QCOMPARE(sio_write(Port, all.constData(), int(all.size())), int(all.size()));
        QCOMPARE(Pty->Read(int(all.size()) + 1, 500), all);

        for (int b : {0x80, 0x00, 0x0A, 0x0D, 0x11, 0x13, 0xFF})
            QCOMPARE(sio_putch(Port, b), SIO_OK);
        QCOMPARE(Pty->Read(8, 500), QByteArray::fromHex("80000A0D1113FF"));
    }

    // More than the driver buffers: sio_write waits for room and hands over
    // every byte, in order, before it returns.
    void largeWriteWaitsForRoom()
    {
        QVERIFY(OpenWithTimeouts(2000, 50));
        QByteArray data;
        for (int i = 0; i < 256 * 1024; ++i)
            data.append(char((i * 7 + i / 256) & 0xFF));
        QByteArray received;
        const TPty &pty = *Pty;
        std::jthread farEnd([&pty, &received, &data] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));   // let the buffer fill
            received = pty.Read(int(data.size()), 10000);
        });
        QCOMPARE(sio_write(Port, data.constData(), int(data.size())), int(data.size()));
        farEnd.join();
        QCOMPARE(received.size(), data.size());
        QVERIFY(received == data);
    }

    // The far end goes away (an adapter pulled out): reads fail at once
    // instead of waiting out their time-outs.
    void readFailsWhenFarEndCloses()
    {
        QVERIFY(OpenWithTimeouts(20000, 0));
        ::close(Pty->Master);
        Pty->Master = -1;
        char buf[16];
        const auto start = Clock::now();
        QVERIFY(sio_read(Port, buf, int(sizeof buf)) < 0);
        QVERIFY(sio_getch(Port) < 0);
        QVERIFY(sio_getch(Port) != SIO_NODATA);
        QVERIFY2(MsSince(start) < 10000, "waited for a line that is gone");
    }

    void readReturnsMasterBytesUnchanged()
    {
        QVERIFY(OpenWithTimeouts(2000, 50));
        QCOMPARE(sio_ioctl(Port, 12, 27), SIO_OK);
        QByteArray all = AllByteValues();
        std::reverse(all.begin(), all.end());
        Pty->Write(all);
        char buf[300];
        const int n = sio_read(Port, buf, int(sizeof buf));
        QCOMPARE(QByteArray(buf, qMax(n, 0)), all);
    }

    // How sio_read ends. The far end sends pieces of consecutive bytes, each
    // after a pause (ms) counted from the previous piece.
    void readEnds_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("len");
        QTest::addColumn<QList<int>>("pauses");
        QTest::addColumn<int>("piece");
        QTest::addColumn<int>("minCount");
        QTest::addColumn<int>("maxCount");
        QTest::addColumn<int>("minMs");
        QTest::addColumn<int>("maxMs");
        QTest::addColumn<int>("rest");   // bytes a second read still finds

        QTest::newRow("bytes then silence: ends one interval after the last")
            << 5000 << 50 << 300 << QList<int>{20} << 5 << 5 << 5 << 70 << 3000 << 0;
        QTest::newRow("nothing comes: 0 at the total time-out")
            << 200 << 50 << 300 << QList<int>{} << 0 << 0 << 0 << 200 << 1500 << 0;
        QTest::newRow("pieces with short gaps are gathered")
            << 6000 << 400 << 300 << QList<int>{0, 40, 40} << 3 << 9 << 9 << 480 << 4000 << 0;
        QTest::newRow("stops at len without waiting")
            << 6000 << 3000 << 4 << QList<int>{0} << 10 << 4 << 4 << 0 << 2500 << 6;
        QTest::newRow("total bounds a steady trickle")
            << 300 << 200 << 300 << QList<int>(40, 30) << 1 << 1 << 40 << 300 << 1000 << 0;
        QTest::newRow("total 0 waits without limit")
            << 0 << 50 << 300 << QList<int>{300} << 3 << 3 << 3 << 350 << 6000 << 0;
        QTest::newRow("interval 0: only len or the total end it")
            << 400 << 0 << 300 << QList<int>{0, 100} << 2 << 4 << 4 << 400 << 6000 << 0;
    }
    void readEnds()
    {
        QFETCH(int, total);
        QFETCH(int, interval);
        QFETCH(int, len);
        QFETCH(QList<int>, pauses);
        QFETCH(int, piece);
        QFETCH(int, minCount);
        QFETCH(int, maxCount);
        QFETCH(int, minMs);
        QFETCH(int, maxMs);
        QFETCH(int, rest);

        QVERIFY(OpenWithTimeouts(total, interval));
        QByteArray sequence;
        for (int i = 0; i < pauses.size() * piece; ++i)
            sequence.append(char(0x30 + i));

        const auto start = Clock::now();
        const int master = Pty->Master;
        std::jthread farEnd([master, pauses, piece, sequence, len](std::stop_token stop) {
            for (int i = 0; i < pauses.size(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(pauses[i]));
                if (::write(master, sequence.constData() + i * piece, size_t(piece)) != piece)
                    return;
            }
            // A read that misses its deadline would otherwise wait for ever
            // (total 0): end it with len foreign bytes, which fail the checks.
            std::mutex m;
            std::condition_variable_any cv;
            std::unique_lock lock(m);
            cv.wait_for(lock, stop, std::chrono::seconds(8), [] { return false; });
            if (!stop.stop_requested())
                TPty::WriteAll(master, QByteArray(len, char(0xEE)));
        });
        char buf[300];
        const int n = sio_read(Port, buf, len);
        const long long ms = MsSince(start);
        farEnd.request_stop();

        QVERIFY2(n >= minCount && n <= maxCount, qPrintable(QString("got %1 bytes").arg(n)));
        QCOMPARE(QByteArray(buf, qMax(n, 0)), sequence.left(n));
        QVERIFY2(ms >= minMs && ms <= maxMs, qPrintable(QString("took %1 ms").arg(ms)));
        if (rest > 0) {
            farEnd.join();
            QCOMPARE(sio_read(Port, buf, int(sizeof buf)), rest);
            QCOMPARE(QByteArray(buf, rest), sequence.mid(n, rest));
        }
    }

    void getch_data()
    {
        QTest::addColumn<int>("send");   // -1: nothing
        QTest::addColumn<int>("result");

        QTest::newRow("0x90, the sync answer") << 0x90 << 0x90;
        QTest::newRow("0x00") << 0x00 << 0x00;
        QTest::newRow("0x80") << 0x80 << 0x80;
        QTest::newRow("0xFF is 255, not a failure") << 0xFF << 0xFF;
        QTest::newRow("nothing comes") << -1 << int(SIO_NODATA);
    }
    void getch()
    {
        QFETCH(int, send);
        QFETCH(int, result);

        constexpr int Total = 150;
        QVERIFY(OpenWithTimeouts(Total, 50));
        if (send >= 0)
            Pty->Write(QByteArray(1, char(send)));
        const auto start = Clock::now();
        QCOMPARE(sio_getch(Port), result);
        if (send < 0)
            QVERIFY(MsSince(start) >= Total);
    }

    // A port used without sio_SetReadTimeouts still ends its reads, and
    // closing forgets time-outs that were set.
    void readTimeoutsDefaultAfterReopen()
    {
        QVERIFY(OpenWithTimeouts(50, 10));
        QCOMPARE(sio_close(Port), SIO_OK);
        QCOMPARE(sio_open(Port), SIO_OK);
        const auto start = Clock::now();
        QCOMPARE(sio_getch(Port), SIO_NODATA);
        const long long ms = MsSince(start);
        QVERIFY2(ms >= 2000 && ms < 6000, qPrintable(QString("took %1 ms").arg(ms)));
    }

    void flush_data()
    {
        QTest::addColumn<int>("func");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("inputDiscarded");

        QTest::newRow("0: input") << 0 << int(SIO_OK) << true;
        QTest::newRow("1: output only") << 1 << int(SIO_OK) << false;
        QTest::newRow("2: both") << 2 << int(SIO_OK) << true;
        QTest::newRow("unknown code 3") << 3 << int(SIO_BADPARM) << false;
    }
    void flush()
    {
        QFETCH(int, func);
        QFETCH(int, result);
        QFETCH(bool, inputDiscarded);

        QVERIFY(OpenWithTimeouts(500, 50));
        // One write: once its first byte has been read, the rest sits in the
        // input buffer.
        Pty->Write("xabc");
        QCOMPARE(sio_getch(Port), int('x'));
        QCOMPARE(sio_flush(Port, func), result);
        Pty->Write("Z");
        char buf[16];
        const int n = sio_read(Port, buf, int(sizeof buf));
        QCOMPARE(QByteArray(buf, qMax(n, 0)), QByteArray(inputDiscarded ? "Z" : "abcZ"));
    }

    // A pseudo-terminal has no modem lines: the calls fail and the port goes on.
    void modemLinesOnPty()
    {
        QVERIFY(OpenWithTimeouts(500, 50));
        for (int mode : {1, 0}) {
            QCOMPARE(sio_RTS(Port, mode), SIO_OSFAIL);
            QCOMPARE(sio_DTR(Port, mode), SIO_OSFAIL);
        }
        QCOMPARE(sio_write(Port, "ok", 2), 2);
        QCOMPARE(Pty->Read(2), QByteArray("ok"));
    }

    // A pseudo-terminal has no low-latency setting and no latency timer: the
    // refusal is no failure of the open, and nothing is claimed for it.
    void latencyOfPty()
    {
        QVERIFY(OpenWithTimeouts(500, 50));
        const TSioLatency L = sio_Latency(Port);
        QVERIFY(!L.LowLatency);
        QCOMPARE(L.TimerMs, -1);
        QCOMPARE(sio_write(Port, "ok", 2), 2);
        QCOMPARE(Pty->Read(2), QByteArray("ok"));
    }

    // The object the program holds carries the calls through, arguments and
    // results intact: one sync and one exchange as the loader link makes them.
    void bindingObjectCarriesCalls()
    {
        TSioApi &sio = SioBinding();
        QCOMPARE(&sio, &SioBinding());
        QCOMPARE(sio.sio_open(Port), SIO_OK);
        QCOMPARE(sio.sio_ioctl(Port, 12, 27), SIO_OK);
        QCOMPARE(sio.sio_ioctl(Port, 0x0B, 27), SIO_BADPARM);
        QCOMPARE(sio.sio_SetReadTimeouts(Port, 500, 50), SIO_OK);
        QCOMPARE(sio.sio_flush(Port, 0), SIO_OK);
        QCOMPARE(sio.sio_putch(Port, 0x80), SIO_OK);
        QCOMPARE(Pty->Read(1), QByteArray("\x80"));
        Pty->Write("\x90");
        QCOMPARE(sio.sio_getch(Port), 0x90);
        const QByteArray frame = QByteArray::fromHex("80180404 06A50000 7D46");
        QCOMPARE(sio.sio_write(Port, frame.constData(), int(frame.size())), int(frame.size()));
        QCOMPARE(Pty->Read(int(frame.size())), frame);
        Pty->Write("\x90");
        char buf[300];
        QCOMPARE(sio.sio_read(Port, buf, 300), 1);
        QCOMPARE(uchar(buf[0]), uchar(0x90));
        QCOMPARE(sio.sio_RTS(Port, 1), SIO_OSFAIL);
        QCOMPARE(sio.sio_DTR(Port, 0), SIO_OSFAIL);
        QCOMPARE(sio.sio_close(Port), SIO_OK);
        QCOMPARE(sio.sio_close(Port), SIO_BADPORT);
    }

    // How the settings read back are judged. want: what sio_ioctl asked for;
    // got: what the driver reports. A pseudo-terminal may drop data bits and
    // parity; any other device must keep every part.
    void settingsNotKept_data()
    {
        QTest::addColumn<int>("wantSpeed");
        QTest::addColumn<uint>("wantFlags");   // CSIZE | CSTOPB | PARENB | PARODD
        QTest::addColumn<int>("gotSpeed");
        QTest::addColumn<uint>("gotFlags");
        QTest::addColumn<bool>("pty");
        QTest::addColumn<QString>("parts");

        const uint e81 = CS8 | PARENB, n81 = CS8;
        QTest::newRow("8E1 kept by a real device") << int(B9600) << e81 << int(B9600) << e81 << false << "";
        QTest::newRow("real device drops even parity") << int(B9600) << e81 << int(B9600) << n81 << false
                                                       << "чётность";
        QTest::newRow("pseudo-terminal drops even parity") << int(B9600) << e81 << int(B9600) << n81 << true << "";
        QTest::newRow("real device turns odd into even")
            << int(B9600) << uint(CS8 | PARENB | PARODD) << int(B9600) << e81 << false << "чётность";
        QTest::newRow("real device: 7 bits became 8, parity gone")
            << int(B1200) << uint(CS7 | PARENB | PARODD) << int(B1200) << n81 << false
            << "число бит данных, чётность";
        QTest::newRow("pseudo-terminal: 7O1 became 8N1")
            << int(B1200) << uint(CS7 | PARENB | PARODD) << int(B1200) << n81 << true << "";
        QTest::newRow("odd flag left over without parity is no difference")
            << int(B9600) << n81 << int(B9600) << uint(CS8 | PARODD) << false << "";
        QTest::newRow("speed not kept, even on a pseudo-terminal")
            << int(B115200) << e81 << int(B9600) << n81 << true << "скорость";
        QTest::newRow("everything lost")
            << int(B115200) << uint(CS8 | CSTOPB | PARENB) << int(B9600) << uint(CS7) << false
            << "скорость, число бит данных, стоповые биты, чётность";
    }
    void settingsNotKept()
    {
        QFETCH(int, wantSpeed);
        QFETCH(uint, wantFlags);
        QFETCH(int, gotSpeed);
        QFETCH(uint, gotFlags);
        QFETCH(bool, pty);
        QFETCH(QString, parts);

        termios want{}, got{};
        cfmakeraw(&want);
        cfmakeraw(&got);
        want.c_cflag = (want.c_cflag & ~(CSIZE | CSTOPB | PARENB | PARODD)) | wantFlags;
        got.c_cflag = (got.c_cflag & ~(CSIZE | CSTOPB | PARENB | PARODD)) | gotFlags;
        cfsetspeed(&want, speed_t(wantSpeed));
        cfsetspeed(&got, speed_t(gotSpeed));
        QCOMPARE(QString::fromStdString(sio_text::PartNames(sio_posix::SettingsNotKept(want, got, pty))), parts);
    }

    void isPseudoTerminal()
    {
        const int slave = ::open(Pty->SlavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        QVERIFY(slave >= 0 && null >= 0);
        QVERIFY(sio_posix::IsPseudoTerminal(slave));
        QVERIFY(!sio_posix::IsPseudoTerminal(Pty->Master));
        QVERIFY(!sio_posix::IsPseudoTerminal(null));
        ::close(slave);
        ::close(null);
    }

    // What an ordinary user finds after another program used the port. The
    // kernel lets root through the exclusive-use flag, so the second opener
    // runs as an unprivileged user. The first user: "root" is whoever runs
    // this test, "self" is this process.
    void otherUserOpens_data()
    {
        QTest::addColumn<QString>("first");   // leave | hold | closed | none
        QTest::addColumn<int>("slaveMode");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");

        QTest::newRow("port left open by a program that ended") << "leave" << 0666 << 0 << "ok";
        QTest::newRow("port closed again in this process") << "closed" << 0666 << 0 << "ok";
        QTest::newRow("port held by a running program")
            << "hold" << 0666 << 1 << "%slave: занят другой программой";
        QTest::newRow("no permission, the group may not write either")
            << "none" << 0600 << 1 << "%slave: нет доступа";
        QTest::newRow("no permission, not in the device's group")
            << "none" << 0660 << 1 << "%slave: нет доступа (пользователь должен входить в группу %group)";
    }
    void otherUserOpens()
    {
        QFETCH(QString, first);
        QFETCH(int, slaveMode);
        QFETCH(int, code);
        QFETCH(QString, text);
        if (!NoUserWhy.isEmpty())
            QSKIP(qPrintable("no unprivileged user: " + NoUserWhy));
        if (::geteuid() != 0 && slaveMode != 0666)
            QSKIP("the pseudo-terminal belongs to this user, who cannot be refused access to it");

        QCOMPARE(::chmod(Pty->SlavePath.c_str(), mode_t(slaveMode)), 0);
        QProcess holder;
        if (first == "leave") {
            const auto [c, out] = RunHelper(Pty->SlavePath, "leave", false);
            QCOMPARE(c, 0);
        } else if (first == "hold") {
            QVERIFY(StartHolder(holder, Pty->SlavePath));
        } else if (first == "closed") {
            QCOMPARE(sio_open(Port), SIO_OK);
            QCOMPARE(sio_close(Port), SIO_OK);
        }
        const auto [c, out] = RunHelper(Pty->SlavePath, "open", true);
        StopHolder(holder);
        struct stat st{};
        QCOMPARE(::stat(Pty->SlavePath.c_str(), &st), 0);
        const group *gr = ::getgrgid(st.st_gid);
        const QString groupName = gr ? QString::fromLocal8Bit(gr->gr_name) : QString::number(st.st_gid);
        QCOMPARE(out, text.replace("%slave", QString::fromStdString(Pty->SlavePath)).replace("%group", groupName));
        QCOMPARE(c, code);
    }

    // Several loaders at once, one port each, one thread each. A read that
    // waits on one port holds up no call on another, and each port carries
    // only its own bytes while the others are busy.
    void differentPortsFromDifferentThreads()
    {
        constexpr int Waiting = 11, Busy = 12;
        TPty waitingPty;
        QVERIFY(waitingPty.Ok());
        QCOMPARE(sio_SetDevice(Waiting, waitingPty.SlavePath.c_str()), SIO_OK);
        QCOMPARE(sio_open(Waiting), SIO_OK);
        // The read ends when the test sends it a byte, once the calls on the
        // other ports are done; its time-out is only the ceiling.
        QCOMPARE(sio_SetReadTimeouts(Waiting, 60000, 50), SIO_OK);
        std::atomic<bool> readDone{false};
        int waited = 0;
        std::jthread reader([&waited, &readDone] {
            waited = sio_getch(Waiting);
            readDone = true;
        });
        // Time for the read to begin; should it start late, the checks
        // below still hold, they only prove less.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

        QCOMPARE(sio_SetDevice(Busy, Pty->SlavePath.c_str()), SIO_OK);
        QCOMPARE(sio_open(Busy), SIO_OK);
        QCOMPARE(sio_ioctl(Busy, SIO_B9600, 27), SIO_OK);
        QCOMPARE(sio_SetReadTimeouts(Busy, 1000, 50), SIO_OK);
        QCOMPARE(sio_putch(Busy, 0x80), SIO_OK);
        QCOMPARE(Pty->Read(1), QByteArray("\x80"));
        Pty->Write("\x90");
        QCOMPARE(sio_getch(Busy), 0x90);
        QCOMPARE(sio_close(Busy), SIO_OK);
        // The table is usable too, and tells who holds the waiting device.
        constexpr int Third = 13;
        QCOMPARE(sio_SetDevice(Third, waitingPty.SlavePath.c_str()), SIO_OK);
        QCOMPARE(sio_open(Third), SIO_OPENFAIL);
        QCOMPARE(sio_LastErrorText(Third), waitingPty.SlavePath + ": уже открыт этой программой как COM11");
        sio_SetDevice(Third, "");
        // All that while the read on the first port still waited.
        const bool readStillWaiting = !readDone;
        waitingPty.Write("\x5A");
        reader.join();
        QVERIFY2(readStillWaiting, "calls on another port waited for the read on this one");
        QCOMPARE(waited, 0x5A);
        sio_close(Waiting);
        sio_SetDevice(Waiting, "");
        sio_SetDevice(Busy, "");

        // Four ports, each with a far end that answers every byte with the
        // byte plus its port's number; meanwhile a fifth thread keeps opening
        // and failing ports mapped to nothing.
        constexpr int Ports = 4, Rounds = 150;
        std::vector<std::unique_ptr<TPty>> ptys;
        std::vector<std::jthread> farEnds;
        for (int i = 0; i < Ports; ++i) {
            ptys.push_back(std::make_unique<TPty>());
            QVERIFY(ptys.back()->Ok());
            QCOMPARE(sio_SetDevice(20 + i, ptys.back()->SlavePath.c_str()), SIO_OK);
        }
        for (int i = 0; i < Ports; ++i) {
            const int master = ptys[i]->Master;
            farEnds.emplace_back([master, i](std::stop_token stop) {
                while (!stop.stop_requested()) {
                    pollfd p{master, POLLIN, 0};
                    if (::poll(&p, 1, 50) <= 0)
                        continue;
                    unsigned char buf[64];
                    const ssize_t n = ::read(master, buf, sizeof buf);
                    if (n <= 0)
                        return;
                    for (ssize_t k = 0; k < n; ++k)
                        buf[k] = static_cast<unsigned char>(buf[k] + 20 + i);
                    if (::write(master, buf, size_t(n)) != n)
                        return;
                }
            });
        }
        std::atomic<int> faults{0};
        std::atomic<bool> done{false};
        std::vector<std::jthread> users;
        for (int i = 0; i < Ports; ++i) {
            users.emplace_back([i, &faults] {
                const int port = 20 + i;
                if (sio_open(port) != SIO_OK || sio_ioctl(port, SIO_B9600, 27) != SIO_OK
                    || sio_SetReadTimeouts(port, 1000, 50) != SIO_OK) {
                    ++faults;
                    return;
                }
                for (int r = 0; r < Rounds; ++r) {
                    char frame[8];
                    for (int k = 0; k < 8; ++k)
                        frame[k] = char(r + k);
                    sio_flush(port, 0);
                    char reply[16] = {};
                    if (sio_write(port, frame, 8) != 8 || sio_read(port, reply, 8) != 8) {
                        ++faults;
                        continue;
                    }
                    for (int k = 0; k < 8; ++k)
                        if (uchar(reply[k]) != uchar(r + k + port))
                            ++faults;
                }
                sio_close(port);
            });
        }
        std::jthread opener([&done, &faults] {
            const std::string missing = "/nonexistent/ttyACM";
            while (!done) {
                for (int port = 40; port < 48; ++port) {
                    const std::string path = missing + std::to_string(port);
                    sio_SetDevice(port, path.c_str());
                    if (sio_open(port) != SIO_OPENFAIL || sio_LastErrorText(port) != path + ": нет такого устройства")
                        ++faults;
                }
            }
        });
        for (auto &u : users)
            u.join();
        done = true;
        opener.join();
        for (auto &f : farEnds)
            f.request_stop();
        farEnds.clear();
        for (int port = 40; port < 48; ++port)
            sio_SetDevice(port, "");
        for (int i = 0; i < Ports; ++i)
            sio_SetDevice(20 + i, "");
        QCOMPARE(faults.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSio)
#include "tst_sio.moc"
