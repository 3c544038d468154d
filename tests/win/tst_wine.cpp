// The Windows build under Wine, against the simulated loader.
//
// The test makes its own Wine prefix and links a COM port of it
// (dosdevices/comN) to the pseudo-terminal of a PtyTarget, so the Windows
// programs open "\\.\COMN" and talk to the simulated loader through Wine's
// serial layer. What Wine does on a pseudo-terminal and what a Windows serial
// driver does differ in places (no modem lines, parity dropped); the checks
// here hold for both.

#include <QJsonArray>
#include <QtTest>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <tuple>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include "bsl5sim.h"
#include "bslsim.h"
#include "prjimage.h"
#include "pgtest.h"
#include "winekit.h"

using winekit::WindowsPath;

namespace {

constexpr int Com = 7;   // the COM port the prefix links to the simulated loader

} // namespace

class TestWine : public QObject
{
    Q_OBJECT

    QTemporaryDir PrefixDir;
    QProcessEnvironment Env;

    // The COM port n of the prefix leads to target (empty: no link).
    bool LinkCom(int n, const std::string &target) { return winekit::LinkCom(PrefixDir, n, target); }

    struct TBlock {
        uint16_t Address;
        std::vector<uint8_t> Bytes;
    };

    // The patch of the simulated old loader: 64 bytes run from 0220.
    static std::vector<uint8_t> PatchBytes()
    {
        std::vector<uint8_t> patch(64);
        for (size_t i = 0; i < patch.size(); ++i)
            patch[i] = uint8_t(0x40 + i);
        return patch;
    }

    // A project file in dir of three blocks (one at an odd address, one the
    // interrupt vectors) and the patch file: their paths and the blocks.
    static bool WriteImage(const QTemporaryDir &dir, const std::vector<uint8_t> &patch, std::vector<TBlock> &blocks,
                           QString &projectPath, QString &patchPath)
    {
        blocks = {{0xC000, {}}, {0xE001, {}}, {0xFFE0, {}}};
        const size_t sizes[] = {1024, 301, 32};
        QByteArray text = "Name: wine\r\n";
        for (size_t b = 0; b < blocks.size(); ++b) {
            text += "@" + QByteArray::number(blocks[b].Address, 16) + "\r\n";
            for (size_t i = 0; i < sizes[b]; ++i) {
                const uint8_t v = uint8_t((i * 31 + b * 17) ^ (i >> 8));
                blocks[b].Bytes.push_back(v);
                text += QByteArray::number(v, 16) + ((i % 16 == 15 || i + 1 == sizes[b]) ? "\r\n" : " ");
            }
        }
        QByteArray patchText = "@0220\r\n";
        for (uint8_t v : patch)
            patchText += QByteArray::number(v, 16) + " ";
        projectPath = dir.filePath("project.txt");
        patchPath = dir.filePath("patch.txt");
        QFile project(projectPath), patchFile(patchPath);
        if (!project.open(QIODevice::WriteOnly) || !patchFile.open(QIODevice::WriteOnly))
            return false;
        return project.write(text + "q\r\n") > 0 && patchFile.write(patchText + "\r\nq\r\n") > 0;
    }

    void Start(QProcess &p, const QStringList &args)
    {
        p.setProcessEnvironment(Env);
        p.start(MOLVAR_WINE, args);
    }

    // Runs a Windows program to its end: exit code and standard output
    // (Windows line ends made plain); standard error to err when given.
    std::pair<int, QString> Run(const QStringList &args, int timeoutMs = 60000, QString *err = nullptr)
    {
        QProcess p;
        Start(p, args);
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished();
            return {-1, "did not end within the time-out"};
        }
        if (err)
            *err = QString::fromUtf8(p.readAllStandardError()).replace("\r\n", "\n").trimmed();
        QString out = QString::fromUtf8(p.readAllStandardOutput()).replace("\r\n", "\n").trimmed();
        if (p.exitStatus() != QProcess::NormalExit)
            return {-1, out + QString::fromUtf8(p.readAllStandardError())};
        return {p.exitCode(), out};
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(MOLVAR_SIO_WINTEST), "the Windows test program was not built");
        QVERIFY2(QFile::exists(MOLVAR_CLI_WIN), "the Windows command-line programmer was not built");
        QVERIFY(PrefixDir.isValid());
        Env = QProcessEnvironment::systemEnvironment();
        Env.insert("WINEPREFIX", PrefixDir.path());
        Env.insert("WINEARCH", "win64");
        Env.insert("WINEDEBUG", "-all");
        // The command line's language follows the locale: English here, but
        // where a test names its own.
        Env.remove("LC_ALL");
        Env.remove("LC_MESSAGES");
        Env.insert("LANG", "C.UTF-8");
        Env.insert("WINEDLLOVERRIDES", "mscoree,mshtml=");   // no Mono or Gecko installer
        Env.remove("DISPLAY");
        Env.remove("WAYLAND_DISPLAY");
        winekit::BootPrefix(Env, MOLVAR_WINE, PrefixDir);
    }

    void cleanupTestCase()
    {
        winekit::StopServer(Env, 10000);
    }

    void cleanup()
    {
        LinkCom(Com, {});
    }

    // Sync, a mass erase and a refused read, as the loader link makes them:
    // what the program sent reaches the loader whole and every answer comes
    // back, at full speed and paced as a 9600-baud line.
    void syncExchange_data()
    {
        QTest::addColumn<bool>("paced");
        QTest::addColumn<unsigned>("replyDelayMs");

        QTest::newRow("unpaced") << false << 0u;
        QTest::newRow("paced as 9600 baud") << true << 0u;
        QTest::newRow("answers after 300 ms") << false << 300u;
    }
    void syncExchange()
    {
        QFETCH(bool, paced);
        QFETCH(unsigned, replyDelayMs);

        bslsim::BslTarget target;
        target.SetStartInLoader(true);
        bslsim::PtyTarget::Options opt;
        opt.Paced = paced;
        opt.ReplyDelayMs = replyDelayMs;
        bslsim::PtyTarget pty(&target, opt);
        QVERIFY(!pty.SlavePath().empty());
        QVERIFY(LinkCom(Com, pty.SlavePath()));

        const auto [code, out] = Run({MOLVAR_SIO_WINTEST, QString::number(Com), "sync"});
        QVERIFY2(code == 0, qPrintable(out));
        QCOMPARE(out, QString("erase sync: 90\nerase write: 10\nerase reply: 1 byte(s), first 90\n"
                              "read sync: 90\nread write: 10\nread reply: 1 byte(s), first A0\ndone"));
        QCOMPARE(target.MassErases(), 1);
        QCOMPARE(target.FramesReceived(), 2);
        QCOMPARE(target.CommandLog(), (std::vector<uint8_t>{0x18, 0x14}));
    }

    // Two ports driven at once from two threads of one program, each to its
    // own loader.
    void twoPortsFromTwoThreads()
    {
        constexpr int Second = 8;
        bslsim::BslTarget first, second;
        first.SetStartInLoader(true);
        second.SetStartInLoader(true);
        bslsim::PtyTarget::Options paced;
        paced.Paced = true;
        bslsim::PtyTarget firstPty(&first, paced), secondPty(&second, paced);
        QVERIFY(LinkCom(Com, firstPty.SlavePath()));
        QVERIFY(LinkCom(Second, secondPty.SlavePath()));
        const auto [code, out] = Run({MOLVAR_SIO_WINTEST, QString::number(Com), "pair", QString::number(Second)});
        LinkCom(Second, {});
        QVERIFY2(code == 0, qPrintable(out));
        QVERIFY2(out.endsWith("pair done"), qPrintable(out));
        for (const bslsim::BslTarget *t : {&first, &second}) {
            QCOMPARE(t->MassErases(), 1);
            QCOMPARE(t->CommandLog(), (std::vector<uint8_t>{0x18, 0x14}));
        }
    }

    // The whole programming sequence of the loader engine in a Windows
    // program: erase, password, version, the patch on an old loader, blocks
    // written and read back (one at an odd address), start.
    void programAndVerify_data()
    {
        QTest::addColumn<int>("verLo");
        QTest::newRow("new loader") << 0x61;
        QTest::newRow("old loader with patch") << 0x10;
    }
    void programAndVerify()
    {
        QFETCH(int, verLo);
        bslsim::BslTarget target;
        target.SetStartInLoader(true);
        target.SetVersion(0x01, uint8_t(verLo));
        const std::vector<uint8_t> patch = PatchBytes();
        target.SetExpectedPatch(patch);
        bslsim::PtyTarget pty(&target);
        QVERIFY(LinkCom(Com, pty.SlavePath()));

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        std::vector<TBlock> blocks;
        QString project, patchFile;
        QVERIFY(WriteImage(dir, patch, blocks, project, patchFile));

        const auto [code, out] = Run({MOLVAR_BSL_WINTEST, QString::number(Com), WindowsPath(project),
                                      WindowsPath(patchFile)});
        const QStringList log = out.split('\n');
        QVERIFY2(code == 0, qPrintable(out));
        QCOMPARE(log.last(), QString("Запуск программы..."));
        QVERIFY2(!log.contains("Ошибка!"), qPrintable(out));
        QCOMPARE(log.contains("Необходим патч."), verLo == 0x10);
        for (const TBlock &b : blocks)
            QVERIFY(target.Memory(b.Address, b.Bytes.size()) == b.Bytes);
    }

    // The engine on a COM port that does not exist: the binding's reason.
    void programOnMissingPort()
    {
        QTemporaryDir dir;
        QFile project(dir.filePath("project.txt"));
        QVERIFY(project.open(QIODevice::WriteOnly));
        project.write("@F000\r\n01 02\r\nq\r\n");
        project.close();
        const auto [code, out] = Run({MOLVAR_BSL_WINTEST, "9", WindowsPath(project.fileName()), "patch.txt"});
        QCOMPARE(out, QString("port: \\\\.\\COM9: нет такого устройства"));
        QCOMPARE(code, 3);
    }

    // The Windows command-line programmer: program, then verify without
    // erasing, then read a block back, on both loader paths. The port is named "COM7" for program
    // and "\\.\COM7" for verify, the two forms a Windows user types. With
    // the old loader the project and the file read are named in Greek,
    // Chinese and Cyrillic, which no ANSI code page spells together: the
    // arguments reach the program as UTF-16 and are opened so.
    void cliProgramAndVerify_data()
    {
        QTest::addColumn<int>("verLo");
        QTest::addColumn<QString>("projectName");
        QTest::addColumn<QString>("readName");
        QTest::newRow("new loader 1.61") << 0x61 << QString() << "read.txt";
        QTest::newRow("old loader 1.10, patch file, names beyond the code page")
            << 0x10 << QString::fromUtf8("προβα-测试.txt") << QString::fromUtf8("чтение.txt");
    }
    void cliProgramAndVerify()
    {
        QFETCH(int, verLo);
        QFETCH(QString, projectName);
        QFETCH(QString, readName);
        // Wine reads the Unix side's arguments and file names as UTF-8.
        struct TLocale {
            QProcessEnvironment &E;
            const QString Saved;
            explicit TLocale(QProcessEnvironment &e) : E(e), Saved(e.value("LC_ALL")) { E.insert("LC_ALL", "C.UTF-8"); }
            ~TLocale() { Saved.isEmpty() ? E.remove("LC_ALL") : E.insert("LC_ALL", Saved); }
        } Utf8Locale(Env);
        const bool old = verLo == 0x10;
        bslsim::BslTarget target;
        target.SetStartInLoader(true);
        target.SetVersion(0x01, uint8_t(verLo));
        const std::vector<uint8_t> patch = PatchBytes();
        target.SetExpectedPatch(patch);
        bslsim::PtyTarget pty(&target);
        QVERIFY(LinkCom(Com, pty.SlavePath()));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        std::vector<TBlock> blocks;
        QString project, patchFile;
        QVERIFY(WriteImage(dir, patch, blocks, project, patchFile));
        if (!projectName.isEmpty()) {
            QVERIFY(QFile::rename(project, dir.filePath(projectName)));
            project = dir.filePath(projectName);
        }
        const QStringList patchArgs = old ? QStringList{"--patch", WindowsPath(patchFile)} : QStringList{};

        QString err;
        const QString port = QString("COM%1").arg(Com);
        auto [code, out] = Run(QStringList{MOLVAR_CLI_WIN, "program", WindowsPath(project), "--port", port} + patchArgs,
                               120000, &err);
        QVERIFY2(code == 0, qPrintable(out + "\n--- stderr\n" + err));
        QStringList log = out.split('\n');
        QVERIFY2(log.contains("Starting the program..."), qPrintable(out));
        QVERIFY2(log.filter("... failed").isEmpty(), qPrintable(out));
        QCOMPARE(log.contains("This loader needs the patch"), old);
        QCOMPARE(log.mid(log.size() - 2), (QStringList{"Summary:", port + ": Ok."}));
        for (const TBlock &b : blocks)
            QVERIFY2(target.Memory(b.Address, b.Bytes.size()) == b.Bytes,
                     qPrintable(QString("block at %1").arg(b.Address, 4, 16)));

        // A new start of the loader, which a pseudo-terminal's missing modem
        // lines cannot give: locked again, its memory kept.
        target.SetStartInLoader(true);
        const int erases = target.MassErases();
        const QString longPort = QString("\\\\.\\COM%1").arg(Com);
        std::tie(code, out) = Run(QStringList{MOLVAR_CLI_WIN, "verify", WindowsPath(project), "--port", longPort}
                                      + patchArgs,
                                  120000, &err);
        QVERIFY2(code == 0, qPrintable(out + "\n--- stderr\n" + err));
        log = out.split('\n');
        QVERIFY2(log.contains("Verifying... ok"), qPrintable(out));
        QCOMPARE(log.contains("This loader needs the patch"), old);
        QCOMPARE(log.last(), longPort + ": Ok.");
        QCOMPARE(target.MassErases(), erases);

        // read of the block at the odd address, written over a file that is
        // there already: a project file of exactly those bytes.
        target.SetStartInLoader(true);
        const QString readOut = dir.filePath(readName);
        {
            QFile stale(readOut);
            QVERIFY(stale.open(QIODevice::WriteOnly) && stale.write("stale\r\n") > 0);
        }
        std::tie(code, out) = Run(QStringList{MOLVAR_CLI_WIN, "read", "0xE001", QString::number(blocks[1].Bytes.size()),
                                              "--port", port, "--password", WindowsPath(project), "-o",
                                              WindowsPath(readOut)}
                                      + patchArgs,
                                  120000, &err);
        QVERIFY2(code == 0, qPrintable(out + "\n--- stderr\n" + err));
        TMolvarProject read;
        TImageFault fault;
        QVERIFY2(LoadImageFile(QFile::encodeName(readOut).toStdString(), read, fault), fault.Text().c_str());
        QCOMPARE(read.BlockCount(), 1);
        QCOMPARE(read.GetBlock(0)->Address, 0xE001);
        QVERIFY(std::vector<uint8_t>(read.GetBlock(0)->Data.begin(), read.GetBlock(0)->Data.begin() + read.GetBlock(0)->Size)
                == blocks[1].Bytes);
        QCOMPARE(target.MassErases(), erases);
    }

    // Verify finds a byte of the chip that differs from the file: status 6,
    // the address named; nothing erased.
    void cliVerifyMismatch()
    {
        bslsim::BslTarget target;
        target.SetStartInLoader(true);
        target.SetVersion(0x01, 0x61);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        std::vector<TBlock> blocks;
        QString project, patchFile;
        QVERIFY(WriteImage(dir, PatchBytes(), blocks, project, patchFile));
        for (const TBlock &b : blocks)
            target.SetMemory(b.Address, b.Bytes);
        target.SetMemory(0xE0F3, {uint8_t(blocks[1].Bytes[0xF2] ^ 0xFF)});
        bslsim::PtyTarget pty(&target);
        QVERIFY(LinkCom(Com, pty.SlavePath()));

        const auto [code, out] = Run({MOLVAR_CLI_WIN, "verify", WindowsPath(project), "--port", "COM7"});
        QCOMPARE(code, 6);
        QVERIFY2(out.split('\n').last().startsWith("COM7: Error in the read-back: the chip's memory differs from the "
                                                   "file at E0F3"),
                 qPrintable(out));
        QCOMPARE(target.MassErases(), 0);
    }

    // A production run of the Windows command-line programmer: an update
    // that erases the main memory only, a serial number from a counter file
    // (its lock and its replacement through the Win32 calls), a report line
    // (append-only writes) whose SHA-256 is the file's.
    void cliProductionRun()
    {
        bslsim::BslTarget target;
        target.SetStartInLoader(true);
        target.SetVersion(0x01, 0x61);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        std::vector<TBlock> blocks;
        QString project, patchFile;
        QVERIFY(WriteImage(dir, PatchBytes(), blocks, project, patchFile));
        for (const TBlock &b : blocks)
            target.SetMemory(b.Address, b.Bytes);   // the chip holds the image: its password
        const std::vector<uint8_t> upperInfo = target.Memory(0x1080, 0x80);
        QFile counter(dir.filePath("counter.txt"));
        QVERIFY(counter.open(QIODevice::WriteOnly));
        counter.write("100\r\n");
        counter.close();
        bslsim::PtyTarget pty(&target);
        QVERIFY(LinkCom(Com, pty.SlavePath()));

        const auto [code, out] =
            Run({MOLVAR_CLI_WIN, "program", WindowsPath(project), "--port", "COM7", "--erase", "main", "--password",
                 WindowsPath(project), "--serial", "0x1000", "--serial-file", WindowsPath(dir.filePath("counter.txt")),
                 "--report", WindowsPath(dir.filePath("report.jsonl"))});
        QVERIFY2(code == 0, qPrintable(out));
        QCOMPARE(out.split('\n').last(), QString("COM7: Ok. serial 100 erased: main memory 1100-FFFF, 1000-107F"));
        QCOMPARE(target.MassErases(), 0);
        QVERIFY(target.Memory(0x1000, 2) == std::vector<uint8_t>({100, 0}));
        QVERIFY(target.Memory(0x1080, 0x80) == upperInfo);
        QVERIFY(target.Memory(0xE001, blocks[1].Bytes.size()) == blocks[1].Bytes);
        QVERIFY(counter.open(QIODevice::ReadOnly));
        QCOMPARE(counter.readAll(), QByteArray("101\n"));
        counter.close();
        QFile report(dir.filePath("report.jsonl"));
        QVERIFY(report.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = report.readAll().split('\n');
        QCOMPARE(lines.size(), 2);
        const QJsonObject line = QJsonDocument::fromJson(lines[0]).object();
        QFile image(project);
        QVERIFY(image.open(QIODevice::ReadOnly));
        QCOMPARE(line["image"].toObject()["sha256"].toString(),
                 QString::fromLatin1(QCryptographicHash::hash(image.readAll(), QCryptographicHash::Sha256).toHex()));
        QCOMPARE(line["serial"].toInt(), 100);
        QCOMPARE(line["result"].toString(), QString("ok"));
    }

    // What the Windows command-line programmer refuses before it sends a
    // byte: a COM port that does not exist (status 4), an ELF file, which
    // this build cannot read (status 3, the port left alone), told by its
    // content under any name.
    void cliRefused_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");

        QTest::newRow("no such COM port")
            << "project.txt" << "COM9" << 4
            << "COM9: the port cannot be opened: no such device; nothing was sent";
        QTest::newRow("no such COM port, long form")
            << "project.txt" << "\\\\.\\COM9" << 4
            << "\\\\.\\COM9: the port cannot be opened: no such device; nothing was sent";
        QTest::newRow("ELF file") << "image.elf" << "COM7" << 3
                                  << "%1: ELF input is not available in this build (convert the file to Intel "
                                     "HEX, e.g. with objcopy -O ihex)";
        QTest::newRow("ELF file named .bin") << "image.bin" << "COM7" << 3
                                             << "%1: ELF input is not available in this build (convert the file to "
                                                "Intel HEX, e.g. with objcopy -O ihex)";
    }
    void cliRefused()
    {
        QFETCH(QString, file);
        QFETCH(QString, port);
        QFETCH(int, exitCode);
        QFETCH(QString, message);

        bslsim::BslTarget target;
        target.SetStartInLoader(true);
        bslsim::PtyTarget pty(&target);
        QVERIFY(LinkCom(Com, pty.SlavePath()));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        std::vector<TBlock> blocks;
        QString project, patchFile;
        QVERIFY(WriteImage(dir, PatchBytes(), blocks, project, patchFile));
        // An ELF header's first bytes: the format is told by them.
        for (const char *Name : {"image.elf", "image.bin"}) {
            QFile Elf(dir.filePath(Name));
            QVERIFY(Elf.open(QIODevice::WriteOnly));
            QCOMPARE(Elf.write(QByteArray("\x7F" "ELF\x01\x01\x01\0\0\0\0\0\0\0\0\0", 16)), qint64(16));
        }
        const QString path = WindowsPath(dir.filePath(file));

        QString err;
        const auto [code, out] = Run({MOLVAR_CLI_WIN, "program", path, "--port", port}, 60000, &err);
        QCOMPARE(code, exitCode);
        QVERIFY2(err.split('\n').contains(message.contains("%1") ? message.arg(path) : message),
                 qPrintable(err));
        QCOMPARE(target.FramesReceived(), 0);
    }

    // Ctrl-C (Wine turns SIGINT into the console's CTRL_C_EVENT) while the
    // loader keeps silent: the run stops before its next exchange, says so,
    // and ends with the status of an interruption.
    void cliInterrupt()
    {
        bslsim::BslTarget target;   // not in its loader: answers nothing
        bslsim::PtyTarget pty(&target);
        QVERIFY(LinkCom(Com, pty.SlavePath()));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        std::vector<TBlock> blocks;
        QString project, patchFile;
        QVERIFY(WriteImage(dir, PatchBytes(), blocks, project, patchFile));

        QProcess p;
        // Interrupted while the loader is looked for: once the first
        // resend of the sync is logged.
        Start(p, {MOLVAR_CLI_WIN, "program", WindowsPath(project), "--port", "COM7", "--retries", "10"});
        QVERIFY(p.waitForStarted());
        QByteArray out;
        QElapsedTimer waited;
        waited.start();
        const QByteArray retry = "Retry 1 of 10 (erasing the flash): no answer to the sync";
        while (!out.contains(retry) && waited.elapsed() < 60000 && p.state() == QProcess::Running) {
            p.waitForReadyRead(200);
            out += p.readAllStandardOutput();
        }
        QVERIFY2(out.contains(retry), out.constData());
        ::kill(pid_t(p.processId()), SIGINT);
        const bool ended = p.waitForFinished(60000);
        if (!ended)
            p.kill();
        QVERIFY(ended);
        out += p.readAllStandardOutput();
        const QStringList log = QString::fromUtf8(out).replace("\r\n", "\n").trimmed().split('\n');
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 130);
        QVERIFY2(log.contains("Erasing the flash... interrupted"), qPrintable(log.join('\n')));
        // The retries sent before the interruption, at least the one waited for.
        QVERIFY2(log.last().startsWith("COM7: Error in the mass erase: interrupted; it may or may not be erased ("),
                 qPrintable(log.join('\n')));
        QVERIFY2(err.contains("Interrupted: every board stops before its next exchange"), qPrintable(err));
    }

    // The lines on a Windows console, in English, or in Russian for --lang
    // ru or LANG=ru_* (as the shells of MSYS2 and Cygwin set it): Russian text
    // reaches the console as UTF-16 and shows right (UTF-8 through the C
    // run-time's _write came out garbled on a console switched to UTF-8).
    // Wine gives a program whose standard handles are a terminal a console,
    // and draws it on that terminal in UTF-8.
    void cliConsoleText_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("lang");   // LANG of the run (Wine hands it on)
        QTest::addColumn<bool>("silent");    // the loader answers nothing
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("shown");

        QTest::newRow("log on standard output") << QStringList{"erase", "--port", "COM7"} << "C.UTF-8" << false << 0
                                                << QStringList{"Erasing the flash... ok"};
        QTest::newRow("log in Russian, --lang ru")
            << QStringList{"erase", "--port", "COM7", "--lang", "ru"} << "C.UTF-8" << false << 0
            << QStringList{"Стирание памяти... готово"};
        QTest::newRow("loader's message on standard error, LANG=ru_RU.UTF-8")
            << QStringList{"erase", "--port", "COM7"} << "ru_RU.UTF-8" << true << 5
            << QStringList{"Нет ответа от загрузчика", "Проверьте: питание платы"};
        QTest::newRow("reason on standard error")
            << QStringList{"erase", "--port", "COM9"} << "C.UTF-8" << false << 4
            << QStringList{"COM9: the port cannot be opened: no such device; nothing was sent"};
    }
    void cliConsoleText()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, lang);
        QFETCH(bool, silent);
        QFETCH(int, exitCode);
        QFETCH(QStringList, shown);

        bslsim::BslTarget target;
        target.SetStartInLoader(!silent);
        bslsim::PtyTarget pty(&target);
        QVERIFY(LinkCom(Com, pty.SlavePath()));
        const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(terminal >= 0 && ::grantpt(terminal) == 0 && ::unlockpt(terminal) == 0);
        const QString screenPath = QString::fromLocal8Bit(::ptsname(terminal));

        QProcess p;
        QProcessEnvironment env = Env;
        env.insert("LANG", lang);
        // The terminal's characters stay UTF-8 (no ru_RU locale needs to be
        // installed for Wine to draw the console so).
        env.insert("LC_CTYPE", "C.UTF-8");
        p.setProcessEnvironment(env);
        p.setStandardInputFile(screenPath);
        p.setStandardOutputFile(screenPath);
        p.setStandardErrorFile(screenPath);
        p.start(MOLVAR_WINE, QStringList{MOLVAR_CLI_WIN} + args);
        QVERIFY(p.waitForStarted());
        // What the terminal shows, read while the program runs (a terminal
        // nobody reads stops its writer) until it ended and every text came:
        // Wine draws the console after the program's writes, at its own pace.
        QByteArray screen;
        auto allShown = [&screen, &shown] {
            return std::all_of(shown.begin(), shown.end(),
                               [&screen](const QString &t) { return screen.contains(t.toUtf8()); });
        };
        QElapsedTimer waited;
        waited.start();
        bool ended = false;
        while (!(ended && allShown()) && waited.elapsed() < 60000) {
            pollfd pf{terminal, POLLIN, 0};
            char buf[4096];
            // A read fails while no program has the terminal open.
            const ssize_t n = ::poll(&pf, 1, 100) > 0 ? ::read(terminal, buf, sizeof buf) : 0;
            if (n > 0)
                screen.append(buf, n);
            else if (!ended)
                ended = p.waitForFinished(50);
        }
        ::close(terminal);
        if (!ended)
            p.kill();
        QVERIFY2(ended, screen.constData());
        QCOMPARE(p.exitCode(), exitCode);
        for (const QString &text : shown)
            QVERIFY2(screen.contains(text.toUtf8()), qPrintable("not shown: " + text + "\n" + QString::fromUtf8(screen)));
    }

    // A read with nothing coming ends at the total time-out (300 ms), for
    // sio_read and sio_getch alike.
    void silentLineEndsAtTotalTimeout()
    {
        bslsim::BslTarget target;   // not in its loader: answers nothing
        bslsim::PtyTarget pty(&target);
        QVERIFY(LinkCom(Com, pty.SlavePath()));
        const auto [code, out] = Run({MOLVAR_SIO_WINTEST, QString::number(Com), "silent"});
        QVERIFY2(code == 0, qPrintable(out));
        const QRegularExpressionMatch m = QRegularExpression("^read 0 getch -4 after (\\d+) ms$").match(out);
        QVERIFY2(m.hasMatch(), qPrintable(out));
        const int ms = m.captured(1).toInt();
        // Two reads of 300 ms each; Wine's clock and its time-outs may differ
        // by a tick, so the bound keeps a margin below 600.
        QVERIFY2(ms >= 500 && ms < 3000, qPrintable(out));
    }

    // A change of speed after the loader-entry sequence leaves both control
    // lines as the sequence set them: SetCommState applies the lines from the
    // control block, so the block must carry their levels. A pseudo-terminal
    // has no modem lines to look at; Wine traces every control block that
    // SetCommState is given (channel "file": "dump_dcb ... RTS=1 DSR=0
    // DTR=0", fRtsControl and fDtrControl, 0 off and 1 on), after the one
    // GetCommState read, which still has the old speed.
    void speedChangeKeepsControlLines_data()
    {
        QTest::addColumn<QString>("calls");
        QTest::addColumn<int>("rts");
        QTest::addColumn<int>("dtr");

        QTest::newRow("loader entry: RTS on, DTR off") << "R1,D1,R1,R0,R1,R0,R1,R0,R1,D0,R0,R1" << 1 << 0;
        QTest::newRow("swapped wiring: DTR on, RTS off") << "D1,R1,D0,R1,D1,R0" << 0 << 1;
    }
    void speedChangeKeepsControlLines()
    {
        QFETCH(QString, calls);
        QFETCH(int, rts);
        QFETCH(int, dtr);

        bslsim::BslTarget target;
        bslsim::PtyTarget pty(&target);
        QVERIFY(LinkCom(Com, pty.SlavePath()));
        const QString quiet = Env.value("WINEDEBUG");
        Env.insert("WINEDEBUG", "-all,trace+file");
        QString err;
        const auto [code, out] = Run({MOLVAR_SIO_WINTEST, QString::number(Com), "lines", calls}, 60000, &err);
        Env.insert("WINEDEBUG", quiet);
        QVERIFY2(code == 0 && out.startsWith("lines done"), qPrintable(out));

        QString block;
        for (const QString &line : err.split('\n'))
            if (line.contains("dump_dcb") && line.contains(" rate=38400 "))
                block = line;
        QVERIFY2(!block.isEmpty(), "Wine traced no control block at 38400");
        const QRegularExpressionMatch m = QRegularExpression(" RTS=(\\d+) DSR=\\d+ DTR=(\\d+) ").match(block);
        QVERIFY2(m.hasMatch(), qPrintable(block));
        QCOMPARE(m.captured(1).toInt(), rts);
        QCOMPARE(m.captured(2).toInt(), dtr);
    }

    // The same COM port twice on the command line: the second is refused
    // before a byte is sent, with the name the operator gave the first (not
    // the program's inner number for it); the first runs.
    // The Windows command-line programmer and the newer loader family: a
    // project with a block above FFFF programmed, the version after the
    // password (SLAU550 §4.1.5.7: the chip's own, here the erased vectors
    // the project leaves, so nothing is erased), a read-back verify with the
    // consent given, and an FR5969 programmed: it resets after its mass
    // erase (SLAU550 §4.1.5.3) and the board stands in for the new entry
    // (Wine has no modem lines on a pseudo-terminal). At 9600:
    // Wine cannot set a pseudo-terminal to even parity again once the line
    // has been set (tcsetattr fails), so no change of speed is tried here.
    void cliNewerFamily()
    {
        bslsim::Bsl5Target target;
        target.SetStartInLoader(true);
        bslsim::PtyTarget pty(&target);
        QVERIFY(LinkCom(Com, pty.SlavePath()));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        std::vector<uint8_t> low(300), high(300);
        for (size_t i = 0; i < low.size(); ++i) {
            low[i] = uint8_t(i * 7 + 1);
            high[i] = uint8_t(i * 5 + 3);
        }
        auto Line = [](const std::vector<uint8_t> &Bytes) {
            QByteArray L;
            for (size_t i = 0; i < Bytes.size(); ++i)
                L += QByteArray::number(Bytes[i] | 0x100, 16).mid(1).toUpper() + ((i % 16 == 15 || i + 1 == Bytes.size()) ? "\r\n" : " ");
            return L;
        };
        QFile f(dir.filePath("f5.txt"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("Name: F5\r\n@4401\r\n" + Line(low) + "@10000\r\n" + Line(high) + "q\r\n");
        f.close();
        const QString port = QString("COM%1").arg(Com);
        QString err;
        auto [code, out] = Run({MOLVAR_CLI_WIN, "program", WindowsPath(f.fileName()), "--port", port, "--family", "5xx",
                                "--retries", "1"},
                               120000, &err);
        QVERIFY2(code == 0, qPrintable(out + "\n--- stderr\n" + err));
        QVERIFY(target.Memory(0x4401, low.size()) == low);
        QVERIFY(target.Memory(0x10000, high.size()) == high);

        target.SetStartInLoader(true);
        std::tie(code, out) = Run({MOLVAR_CLI_WIN, "version", "--port", port, "--family", "5xx", "--password",
                                   WindowsPath(f.fileName()), "--accept-erase-risk"},
                                  120000, &err);
        QVERIFY2(code == 0 && out.contains("00.06.04.01"), qPrintable(out + "\n--- stderr\n" + err));
        QCOMPARE(target.MassErases(), 1);

        target.SetStartInLoader(true);
        const int erases = target.MassErases();
        // The file's vectors are not FF: the chip's password is the erased one here, so verify
        // is given a file whose vectors match (none: FF) and reads everything back.
        std::tie(code, out) = Run({MOLVAR_CLI_WIN, "verify", WindowsPath(f.fileName()), "--port", port, "--family",
                                   "5xx", "--verify", "readback", "--accept-erase-risk"},
                                  120000, &err);
        QVERIFY2(code == 0, qPrintable(out + "\n--- stderr\n" + err));
        QCOMPARE(target.MassErases(), erases);

        bslsim::Bsl5Target fram(bslsim::Bsl5Target::Part::Fram);
        fram.SetStartInLoader(true);
        bslsim::PtyTarget::Options opt;
        opt.ReenterMs = 100;
        bslsim::PtyTarget framPty(&fram, opt);
        QVERIFY(LinkCom(Com, framPty.SlavePath()));
        std::tie(code, out) = Run({MOLVAR_CLI_WIN, "program", WindowsPath(f.fileName()), "--port", port, "--family",
                                   "5xx", "--retries", "1"},
                                  120000, &err);
        QVERIFY2(code == 0, qPrintable(out + "\n--- stderr\n" + err));
        QVERIFY(fram.Memory(0x4401, low.size()) == low);
        QVERIFY(fram.Memory(0x10000, high.size()) == high);
        QCOMPARE(fram.MassErases(), 1);
    }

    // What differs on Windows for the defaults and the erase scopes: the
    // settings file beside the program (a Windows copy is always portable),
    // the port from MOLVAR_BSL_PORT as a COM name, the help's path in
    // Windows form; then a segment erase through the Win32 port.
    void cliDefaultsAndScope()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString exe = dir.filePath("molvar_bsl_cli.exe");
        QVERIFY(QFile::copy(MOLVAR_CLI_WIN, exe));
        QFile ini(dir.filePath("settings.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Bsl]\r\nEraseCycles=3\r\n");
        ini.close();
        bslsim::BslTarget target;
        target.SetStartInLoader(true);
        target.SetVersion(0x01, 0x61);
        target.SetMassEraseCycles(3);
        bslsim::PtyTarget pty(&target);
        QVERIFY(LinkCom(Com, pty.SlavePath()));
        // The environment of the other tests again, however this one ends.
        struct TRestore {
            QProcessEnvironment &Env;
            const QProcessEnvironment Saved;
            ~TRestore() { Env = Saved; }
        } Restore{Env, Env};
        Env.insert("MOLVAR_BSL_PORT", "COM7");
        QString err;
        auto [code, out] = Run({exe, "erase", "--help"}, 60000, &err);
        QVERIFY2(code == 0 && out.contains("    --port COM7             (environment MOLVAR_BSL_PORT)")
                     && out.contains("    --erase-cycles 3        (" + WindowsPath(dir.filePath("settings.ini"))
                                     + " [Bsl] EraseCycles)"),
                 qPrintable(out.mid(out.indexOf("Defaults")) + "\n--- stderr\n" + err));
        std::tie(code, out) = Run({exe, "erase"}, 60000, &err);
        QVERIFY2(code == 0, qPrintable(out + "\n--- stderr\n" + err));
        QCOMPARE(target.MassErases(), 3);

        // The chip's own vectors unlock it for a segment erase.
        QFile fw(dir.filePath("fw.txt"));
        QVERIFY(fw.open(QIODevice::WriteOnly));
        fw.write("@FFE0\r\n" + QByteArray(32, 0).fill(char(0xFF)).toHex(' ').toUpper() + "\r\nq\r\n");
        fw.close();
        target.SetMemory(0xC000, std::vector<uint8_t>(0x400, 0x5A));
        target.SetStartInLoader(true);
        std::tie(code, out) = Run({exe, "erase", "--range", "0xC010-0xC1F0", "--password", WindowsPath(fw.fileName())},
                                  60000, &err);
        QVERIFY2(code == 0 && out.split('\n').last() == "COM7: Ok. erased: C000-C1FF (the range C010-C1F0 rounded "
                                                          "out to whole segments)",
                 qPrintable(out + "\n--- stderr\n" + err));
        QVERIFY(target.Memory(0xC000, 0x200) == std::vector<uint8_t>(0x200, 0xFF));
        QVERIFY(target.Memory(0xC200, 0x200) == std::vector<uint8_t>(0x200, 0x5A));
    }

    // 'ports' as text and as JSON name the same COM ports (those Wine's
    // registry and device names give); an adapter named by VID:PID that is
    // not plugged in is refused before anything is sent.
    void cliPorts()
    {
        auto [code, out] = Run({MOLVAR_CLI_WIN, "ports"});
        QCOMPARE(code, 0);
        QStringList textDevices;
        for (const QString &line : out.split('\n'))
            if (line.startsWith("COM"))
                textDevices << line.section(' ', 0, 0);
        std::tie(code, out) = Run({MOLVAR_CLI_WIN, "ports", "--json"});
        QCOMPARE(code, 0);
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(out.toUtf8(), &error);
        QVERIFY2(doc.isArray(), qPrintable(out));
        QStringList jsonDevices;
        for (const QJsonValue &v : doc.array())
            jsonDevices << v["device"].toString();
        QCOMPARE(jsonDevices, textDevices);
        QString err;
        std::tie(code, out) = Run({MOLVAR_CLI_WIN, "erase", "--port", "0403:6001:A50285BIA"}, 60000, &err);
        QCOMPARE(code, 4);
        QCOMPARE(err, QString("0403:6001:A50285BIA: no adapter plugged in matches it (see 'molvar_bsl_cli ports'); "
                              "nothing was sent"));
    }

    // Two stations of one line, the Windows program under Wine and the
    // Linux one, on one database (Wine's odbc32 reaches the host's unixODBC
    // and its PostgreSQL driver): one counter, one record, and a station's
    // name beyond the ANSI code page kept as it is.
    void cliDatabase()
    {
        pgtest::TServer Pg;
        QVERIFY2(Pg.Start("wine"), "the test server did not start");
        struct TStop {
            pgtest::TServer &Pg;
            ~TStop() { Pg.Stop(); }
        } Stop{Pg};
        const QString Db = Pg.Fresh("wine");
        QTemporaryDir dir;
        std::vector<TBlock> blocks;
        QString project, patchFile;
        QVERIFY(WriteImage(dir, PatchBytes(), blocks, project, patchFile));
        bslsim::BslTarget target;
        target.SetStartInLoader(true);
        target.SetVersion(0x01, 0x61);
        bslsim::PtyTarget pty(&target);
        QVERIFY(LinkCom(Com, pty.SlavePath()));
        Env.insert("MOLVAR_DB_PASSWORD", Pg.Password);
        QString err;
        const auto [code, out] =
            Run({MOLVAR_CLI_WIN, "program", WindowsPath(project), "--patch", WindowsPath(patchFile), "--port", "COM7",
                 "--serial", "0x1000", "--db", Pg.Conn(Db), "--product", "meter", "--station", "станция-win", "--journal",
                 WindowsPath(dir.filePath("journal"))},
                120000, &err);
        QVERIFY2(code == 0, qPrintable(out + "\n--- stderr\n" + err));
        QCOMPARE(out.split('\n').last(), QString("COM7: Ok. serial 1"));
        QVERIFY(target.Memory(0x1000, 2) == std::vector<uint8_t>({1, 0}));

        // The Linux station goes on from the same counter.
        bslsim::BslTarget linuxTarget;
        linuxTarget.SetStartInLoader(true);
        linuxTarget.SetVersion(0x01, 0x61);
        bslsim::PtyTarget linuxPty(&linuxTarget);
        QProcess linuxCli;
        QProcessEnvironment LinuxEnv = QProcessEnvironment::systemEnvironment();
        LinuxEnv.insert("MOLVAR_DB_PASSWORD", Pg.Password);
        linuxCli.setProcessEnvironment(LinuxEnv);
        linuxCli.start(MOLVAR_CLI_PATH, {"program", project, "--patch", patchFile, "--port",
                                         QString::fromStdString(linuxPty.SlavePath()), "--serial", "0x1000", "--db",
                                         Pg.Conn(Db), "--product", "meter", "--station", "linux-1", "--journal",
                                         dir.filePath("journal-linux")});
        QVERIFY(linuxCli.waitForFinished(120000));
        QVERIFY2(linuxCli.exitCode() == 0, linuxCli.readAllStandardError().constData());
        QVERIFY(linuxTarget.Memory(0x1000, 2) == std::vector<uint8_t>({2, 0}));

        // Both rows, read back by the Windows program.
        const auto [code2, summary] = Run({MOLVAR_CLI_WIN, "db", "summary", "--db", Pg.Conn(Db)}, 60000, &err);
        Env.remove("MOLVAR_DB_PASSWORD");
        QVERIFY2(code2 == 0, qPrintable(summary + "\n--- stderr\n" + err));
        const QString Sha = QCryptographicHash::hash(
                                [&] {
                                    QFile f(project);
                                    f.open(QIODevice::ReadOnly);
                                    return f.readAll();
                                }(),
                                QCryptographicHash::Sha256)
                                .toHex();
        QCOMPARE(summary.split('\n'), QStringList({"project.txt  " + Sha + "  linux-1  passed 1  failed 0  void 0",
                                                   "project.txt  " + Sha + "  станция-win  passed 1  failed 0  void 0"}));
        QCOMPARE(Pg.Sql(Db, "SELECT station, port, serial, loader_version FROM board_record ORDER BY serial"),
                 QStringList({"станция-win|COM7|1|01.61",
                              "linux-1|" + QString::fromStdString(linuxPty.SlavePath()) + "|2|01.61"}));
    }

    void cliSamePortTwice()
    {
        bslsim::BslTarget target;
        target.SetStartInLoader(true);
        bslsim::PtyTarget pty(&target);
        QVERIFY(LinkCom(Com, pty.SlavePath()));
        QString err;
        const auto [code, out] = Run({MOLVAR_CLI_WIN, "erase", "--port", "COM7", "--port", "com7"}, 60000, &err);
        QVERIFY2(err.split('\n').contains(
                     "com7: the port cannot be opened: it is already open here as COM7; nothing was sent"),
                 qPrintable(err));
        QVERIFY2(out.contains("COM7: Ok."), qPrintable(out));
        QCOMPARE(code, 4);
        QCOMPARE(target.MassErases(), 1);
    }

    // A line whose far end reads nothing: the write ends with a failure once
    // the driver stops taking bytes, instead of hanging or claiming success.
    void stalledWriteFails()
    {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
        QVERIFY(LinkCom(Com, ::ptsname(master)));
        const auto [code, out] = Run({MOLVAR_SIO_WINTEST, QString::number(Com), "burst", "200000"}, 120000);
        ::close(master);
        QVERIFY2(code == 0, qPrintable(out));
        QCOMPARE(out, QString("write -8"));
    }

    // The reasons an open fails, as the Windows binding words them. port is
    // the argument of the test program (a number, or number=device); with
    // first, the program opens that port before.
    void openFails_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("text");

        QTest::newRow("no such port") << "" << "9" << "\\\\.\\COM9: нет такого устройства";
        QTest::newRow("port mapped to a missing COM name")
            << "" << "3=COM12" << "\\\\.\\COM12: нет такого устройства";
        QTest::newRow("a directory") << "" << "3=C:\\windows" << "C:\\windows: не последовательный порт";
        QTest::newRow("a regular file")
            << "" << "3=C:\\windows\\win.ini" << "C:\\windows\\win.ini: не последовательный порт";
        QTest::newRow("the null device") << "" << "3=NUL" << "\\\\.\\NUL: не последовательный порт";
        QTest::newRow("port mapped to the loader's COM name") << "" << "3=COM7" << "ok";
        QTest::newRow("same device under a second port number")
            << "7" << "3=com7" << "\\\\.\\com7: уже открыт этой программой как COM7";
        QTest::newRow("the port itself again") << "7" << "7" << "\\\\.\\COM7: уже открыт этой программой как COM7";
    }
    void openFails()
    {
        QFETCH(QString, first);
        QFETCH(QString, port);
        QFETCH(QString, text);

        bslsim::BslTarget target;
        target.SetStartInLoader(true);
        bslsim::PtyTarget pty(&target);
        QVERIFY(LinkCom(Com, pty.SlavePath()));
        const QStringList args = first.isEmpty() ? QStringList{MOLVAR_SIO_WINTEST, port, "open"}
                                                 : QStringList{MOLVAR_SIO_WINTEST, first, "open", port};
        const auto [code, out] = Run(args);
        QCOMPARE(out, text);
        QCOMPARE(code, text == "ok" ? 0 : 1);
    }
};

QTEST_GUILESS_MAIN(TestWine)
#include "tst_wine.moc"
