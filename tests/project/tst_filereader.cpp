// Tests of the one reader of input files (platform/filereader): what it reads,
// what it refuses and why, and a file that changes while it is read.

#include "filereader.h"

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "asnobody.h"

Q_DECLARE_METATYPE(TFileReadStatus)

namespace {

QByteArray Raw(const std::string &s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

const char *Name(TFileReadStatus s)
{
    switch (s) {
    case TFileReadStatus::Ok: return "Ok";
    case TFileReadStatus::Missing: return "Missing";
    case TFileReadStatus::Folder: return "Folder";
    case TFileReadStatus::NotRegular: return "NotRegular";
    case TFileReadStatus::TooLarge: return "TooLarge";
    case TFileReadStatus::Locked: return "Locked";
    case TFileReadStatus::Changed: return "Changed";
    case TFileReadStatus::CannotOpen: return "CannotOpen";
    case TFileReadStatus::CannotRead: return "CannotRead";
    case TFileReadStatus::Stopped: return "Stopped";
    }
    return "?";
}

}  // namespace

class TestFileReader : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;
    int FSerial = 0;

    std::string WriteFile(const QByteArray &Content)
    {
        const QString Path = FDir.filePath(QStringLiteral("f%1.txt").arg(++FSerial));
        QFile f(Path);
        if (!f.open(QIODevice::WriteOnly) || f.write(Content) != Content.size())
            qFatal("cannot write %s", qPrintable(Path));
        return Path.toStdString();
    }

private slots:
    void initTestCase() { QVERIFY(FDir.isValid()); }
    void read_data();
    void read();
    void changedWhileRead_data();
    void changedWhileRead();
    void stoppedByHook();
};

void TestFileReader::read_data()
{
    QTest::addColumn<QString>("kind");             // what lies at the path
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<TFileReadStatus>("status");
    QTest::addColumn<QString>("reason");           // FileReadReason; "-" for Ok

    const qint64 Cap16 = qint64(MaxProjectFileBytes);
    const QString NoEntry = "cannot be opened: No such file or directory";
    QTest::newRow("regular file") << "file" << Cap16 << TFileReadStatus::Ok << "-";
    QTest::newRow("empty file") << "empty" << Cap16 << TFileReadStatus::Ok << "-";
    QTest::newRow("link to a regular file") << "link" << Cap16 << TFileReadStatus::Ok << "-";
    QTest::newRow("exactly the cap") << "file" << qint64(12) << TFileReadStatus::Ok << "-";
    QTest::newRow("one byte over the cap")
        << "file" << qint64(11) << TFileReadStatus::TooLarge << "is larger than 11 bytes; no program image is that big";
    QTest::newRow("20 MB file, 16 MB cap")
        << "sparse20" << Cap16 << TFileReadStatus::TooLarge << "is larger than 16 MB; no program image is that big";
    QTest::newRow("missing file") << "missing" << Cap16 << TFileReadStatus::Missing << NoEntry;
    QTest::newRow("missing folder on the way") << "nofolder" << Cap16 << TFileReadStatus::Missing << NoEntry;
    QTest::newRow("dangling link") << "dangling" << Cap16 << TFileReadStatus::Missing << NoEntry;
    QTest::newRow("empty path") << "emptypath" << Cap16 << TFileReadStatus::Missing << NoEntry;
    QTest::newRow("folder") << "folder" << Cap16 << TFileReadStatus::Folder << "is a folder, not a file";
    QTest::newRow("FIFO without writer")
        << "fifo" << Cap16 << TFileReadStatus::NotRegular << "is not a regular file";
    QTest::newRow("character device") << "device" << Cap16 << TFileReadStatus::NotRegular << "is not a regular file";
    QTest::newRow("held under an exclusive lock")
        << "locked" << Cap16 << TFileReadStatus::Locked << "is held by a program that is writing it";
    QTest::newRow("no read permission")
        << "noperm" << Cap16 << TFileReadStatus::CannotOpen << "cannot be opened: Permission denied";
}

void TestFileReader::read()
{
    QFETCH(QString, kind);
    QFETCH(qint64, cap);
    QFETCH(TFileReadStatus, status);
    QFETCH(QString, reason);

    const QByteArray Content = "Name: A\r\nq\r\n";   // 12 bytes
    QByteArray Expected = Content;
    std::string Path;
    int LockFd = -1;
    if (kind == "file") {
        Path = WriteFile(Content);
    } else if (kind == "empty") {
        Path = WriteFile({});
        Expected.clear();
    } else if (kind == "link") {
        Path = FDir.filePath(QStringLiteral("link%1").arg(++FSerial)).toStdString();
        QCOMPARE(::symlink(WriteFile(Content).c_str(), Path.c_str()), 0);
    } else if (kind == "sparse20") {
        Path = WriteFile(Content);
        QCOMPARE(::truncate(Path.c_str(), off_t(20) << 20), 0);
    } else if (kind == "missing") {
        Path = FDir.filePath("no-such-file.txt").toStdString();
    } else if (kind == "nofolder") {
        Path = FDir.filePath("no-such-folder/f.txt").toStdString();
    } else if (kind == "dangling") {
        Path = FDir.filePath(QStringLiteral("dangling%1").arg(++FSerial)).toStdString();
        QCOMPARE(::symlink(FDir.filePath("gone").toStdString().c_str(), Path.c_str()), 0);
    } else if (kind == "folder") {
        Path = FDir.filePath("subdir").toStdString();
        QVERIFY(QDir().mkpath(QString::fromStdString(Path)));
    } else if (kind == "fifo") {
        Path = FDir.filePath(QStringLiteral("fifo%1").arg(++FSerial)).toStdString();
        QCOMPARE(::mkfifo(Path.c_str(), 0600), 0);
    } else if (kind == "device") {
        Path = "/dev/null";
    } else if (kind == "locked") {
        Path = WriteFile(Content);
        LockFd = ::open(Path.c_str(), O_RDWR | O_CLOEXEC);
        QVERIFY(LockFd >= 0);
        QCOMPARE(::flock(LockFd, LOCK_EX | LOCK_NB), 0);
    } else if (kind == "noperm") {
        // Read by "nobody" (root reads any file): the folder lets it in, the
        // file does not.
        Path = WriteFile(Content);
        QCOMPARE(::chmod(Path.c_str(), 0), 0);
        QCOMPARE(::chmod(QFile::encodeName(FDir.path()).constData(), 0711), 0);
        const auto Seen = testkit::RunAsNobody([&] {
            std::string Text = "left over";
            const TFileRead r = ReadRegularFile(Path, uint64_t(cap), Text);
            return std::string(Name(r.Status)) + "|" + FileReadReason(r, uint64_t(cap)) + "|" + Text;
        });
        QVERIFY2(Seen, "the read as nobody did not run");
        QCOMPARE(QString::fromStdString(*Seen), QString(Name(status)) + "|" + reason + "|");
        return;
    }

    // A FIFO would block a plain open: the read runs aside, so that a hang
    // shows as a failure instead of stalling the test run.
    std::string Text = "left over";
    auto Read = std::async(std::launch::async, [&] { return ReadRegularFile(Path, uint64_t(cap), Text); });
    if (Read.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        const int w = ::open(Path.c_str(), O_WRONLY | O_NONBLOCK);   // lets a blocked reader go
        if (w >= 0)
            ::close(w);
        Read.wait();
        QFAIL("ReadRegularFile blocked");
    }
    const TFileRead r = Read.get();
    if (LockFd >= 0)
        ::close(LockFd);

    QCOMPARE(Name(r.Status), Name(status));
    if (status == TFileReadStatus::Ok) {
        QCOMPARE(Raw(Text), Expected);
        QCOMPARE(r.Size, uint64_t(Expected.size()));
        QVERIFY(FileReadReason(r, uint64_t(cap)).empty());
    } else {
        QVERIFY(Text.empty());
        QCOMPARE(QString::fromStdString(FileReadReason(r, uint64_t(cap))), reason);
    }
    if (kind == "sparse20")
        QCOMPARE(r.Size, uint64_t(20) << 20);
    if (kind == "locked") {   // the same file is read once the writer has let go
        QVERIFY(ReadRegularFile(Path, uint64_t(cap), Text).Ok());
        QCOMPARE(Raw(Text), Content);
    }
}

void TestFileReader::changedWhileRead_data()
{
    QTest::addColumn<QString>("change");      // what the writer does
    QTest::addColumn<int>("attempts");        // in how many attempts it does it
    QTest::addColumn<bool>("read");           // true: the new version comes out; false: Changed
    QTest::newRow("rewritten in place once: read again") << "rewrite" << 1 << true;
    QTest::newRow("rewritten in place twice: changed") << "rewrite" << 2 << false;
    QTest::newRow("cut short once: read again") << "truncate" << 1 << true;
    QTest::newRow("grown once: read again") << "append" << 1 << true;
    QTest::newRow("grown twice: changed") << "append" << 2 << false;
    // The replaced file loses its name, which changes its change time too.
    QTest::newRow("replaced by a new file: read again") << "replace" << 1 << true;
}

// A writer that takes no lock changes the file in the middle of the read.
// Only a whole version may come out, never a mix.
void TestFileReader::changedWhileRead()
{
    QFETCH(QString, change);
    QFETCH(int, attempts);
    QFETCH(bool, read);

    // Old and new versions of the same size, several read chunks long.
    QByteArray Old = "Name: Old\r\n@1100\r\n", New = "Name: New\r\n@1100\r\n";
    while (Old.size() < 300000) {
        Old += "AA AA AA AA AA AA AA AA\r\n";
        New += "BB BB BB BB BB BB BB BB\r\n";
    }
    Old += "q\r\n";
    New += "q\r\n";
    const std::string Path = WriteFile(Old);
    QByteArray Expected = New;
    if (change == "truncate")
        Expected = New.left(New.size() / 2);
    else if (change == "append")
        Expected = Old + "Info: more\r\n";

    int Done = 0;   // attempts in which the file was changed
    auto Writer = [&](int Attempt) {
        if (Attempt <= Done || Done >= attempts)
            return true;
        Done = Attempt;
        // Change times tick at the kernel's clock step: let one pass, so
        // that the change shows even where the size stays.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (change == "replace") {   // a new file renamed over the old name
            const std::string Tmp = Path + ".new";
            QFile f(QString::fromStdString(Tmp));
            if (!f.open(QIODevice::WriteOnly) || f.write(New) != New.size())
                qFatal("cannot write %s", Tmp.c_str());
            f.close();
            if (::rename(Tmp.c_str(), Path.c_str()) != 0)
                qFatal("cannot rename %s", Tmp.c_str());
            return true;
        }
        const int Fd = ::open(Path.c_str(), O_WRONLY | O_CLOEXEC | (change == "append" ? O_APPEND : 0));
        bool Ok = Fd >= 0;
        if (change == "rewrite") {
            Ok = Ok && ::pwrite(Fd, New.constData(), size_t(New.size()), 0) == ssize_t(New.size());
        } else if (change == "truncate") {
            Ok = Ok && ::pwrite(Fd, Expected.constData(), size_t(Expected.size()), 0) == ssize_t(Expected.size())
                 && ::ftruncate(Fd, Expected.size()) == 0;
        } else {
            Ok = Ok && ::write(Fd, "Info: more\r\n", 12) == 12;
        }
        if (Fd >= 0)
            ::close(Fd);
        if (!Ok)
            qFatal("cannot change %s", Path.c_str());
        return true;
    };

    std::string Text;
    const TFileRead r = ReadRegularFile(Path, MaxProjectFileBytes, Text, Writer);
    QCOMPARE(Done, attempts);
    if (read) {
        QCOMPARE(Name(r.Status), Name(TFileReadStatus::Ok));
        QCOMPARE(Raw(Text), Expected);
    } else {
        QCOMPARE(Name(r.Status), Name(TFileReadStatus::Changed));
        QVERIFY(Text.empty());
    }
}

// The chunk hook ends the read: nothing comes out, and the caller is told why.
void TestFileReader::stoppedByHook()
{
    const std::string Path = WriteFile(QByteArray(300000, 'x'));
    int Chunks = 0;
    std::string Text;
    const TFileRead r = ReadRegularFile(Path, MaxProjectFileBytes, Text, [&](int) { return ++Chunks < 2; });
    QCOMPARE(Name(r.Status), Name(TFileReadStatus::Stopped));
    QCOMPARE(Chunks, 2);
    QVERIFY(Text.empty());
    QCOMPARE(QString::fromStdString(FileReadReason(r, MaxProjectFileBytes)), QString("the load was interrupted"));
}

QTEST_GUILESS_MAIN(TestFileReader)
#include "tst_filereader.moc"
