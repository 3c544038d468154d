// What is refused before a port opens, the command line itself, the port
// list.
#include "tst_cli.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// A file that does not parse is refused before the port is opened: with a
// port that cannot be opened, the status is still that of the bad file.
void TstCli::refusedBeforeThePort_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");
    QTest::newRow("project file") << "bad.txt" << QByteArray("Name: x\r\n@C000\r\nAA ZZ\r\nq\r\n")
                                  << QStringList{"program", "bad.txt"} << 3 << "bad.txt:3: \"ZZ\" is no hexadecimal number";
    QTest::newRow("Intel HEX") << "bad.hex" << QByteArray(":02C00000AABBCC\n:00000001FF\n")
                               << QStringList{"verify", "bad.hex"} << 3
                               << "bad.hex:1: checksum CC is wrong; the record's bytes need D9";
    QTest::newRow("ELF") << "bad.elf" << QByteArray("elf:machine") << QStringList{"program", "bad.elf"} << 3
                         << "bad.elf: ELF header: built for machine 40, not for the MSP430 (105)";
    QTest::newRow("missing file") << "" << QByteArray() << QStringList{"program", "none.hex"} << 3
                                  << "none.hex: cannot be opened: No such file or directory";
    QTest::newRow("password file") << "bad.txt" << QByteArray("@FFE0\r\n") << QStringList{"version", "--password", "bad.txt"}
                                   << 3 << "bad.txt:1: the file ends inside the block that starts at line 1: no closing \"q\" line";
    QTest::newRow("patch file") << "bad.txt" << QByteArray("q\r\n")
                                << QStringList{"program", "image.txt", "--patch", "bad.txt"} << 3
                                << "bad.txt: the patch file holds no block (its first block is the patch)";
    QTest::newRow("patch in flash") << "patch.txt" << QByteArray("@F000\r\n01 02\r\nq\r\n")
                                    << QStringList{"verify", "image.txt", "--patch", "patch.txt"} << 3
                                    << "patch.txt: the patch's block is at F000, not at 0220 in RAM where the loader "
                                       "runs it";
    QTest::newRow("patch elsewhere in RAM") << "patch.txt" << QByteArray("@0300\r\n01 02\r\nq\r\n")
                                            << QStringList{"read", "0", "2", "-o", "o.txt", "--patch", "patch.txt"}
                                            << 3
                                            << "patch.txt: the patch's block is at 0300, not at 0220 in RAM where "
                                               "the loader runs it";
    QTest::newRow("patch past the RAM") << "patch.txt" << QByteArray("patch:0220+07E1")
                                        << QStringList{"program", "image.txt", "--patch", "patch.txt"} << 3
                                        << "patch.txt: the patch's block (0220..0A00) runs past the RAM, which ends "
                                           "below 0A00";
    QTest::newRow("project that is only q") << "empty.txt" << QByteArray("Name: empty\r\nq\r\n")
                                            << QStringList{"program", "empty.txt"} << 3
                                            << "empty.txt: holds no data bytes; there is nothing to program";
    QTest::newRow("Intel HEX of nothing but its end") << "empty.hex" << QByteArray(":00000001FF\n")
                                                      << QStringList{"verify", "empty.hex"} << 3
                                                      << "empty.hex: holds no data bytes; there is nothing to compare";
    QTest::newRow("empty password file") << "empty.txt" << QByteArray("q\r\n")
                                         << QStringList{"version", "--password", "empty.txt"} << 3
                                         << "empty.txt: holds no data bytes, so no password";
    // File bytes quoted in a fault come out escaped, never raw: a lone UTF-8
    // lead byte, an escape character, a C1 control.
    QTest::newRow("Intel HEX line that begins with a stray byte")
        << "bad.hex" << QByteArray("\xC3:00000001FF\n") << QStringList{"program", "bad.hex", "--format", "ihex"} << 3
        << "bad.hex:1: a record begins with \":\"; this line begins with \"\\xC3\"";
    QTest::newRow("a stray byte before a record: no format the program reads")
        << "bad.hex" << QByteArray("\xC3:00000001FF\n") << QStringList{"program", "bad.hex"} << 3
        << "bad.hex: not a format the program reads: it begins with \"\\xC3:00000001FF\\x0A\" (Intel HEX begins "
           "with \":\", S-record with \"S0\"..\"S9\", a project file or TI-TXT with \"@\" or \"Name:\", ELF with 7F "
           "\"ELF\"; a raw binary needs --offset ADDR)";
    // The format is the content's, whatever the name; damage is named with its line.
    QTest::newRow("S-record named .hex, bad checksum")
        << "bad.hex" << QByteArray("S0030000FC\nS105C000AABB00\n") << QStringList{"program", "bad.hex"} << 3
        << "bad.hex:2: checksum 00 is wrong; the record's bytes need D5";
    QTest::newRow("S-record above FFFFF")
        << "fw.s28" << QByteArray("S105C000AABBD5\nS3060010000042A7\n") << QStringList{"verify", "fw.s28"} << 3
        << "fw.s28:2: address 100000 lies above FFFFF (addresses are 20 bits wide)";
    QTest::newRow("COFF named .hex") << "fw.hex" << QByteArray::fromHex("f00002000000000000000000")
                                     << QStringList{"program", "fw.hex"} << 3
                                     << "fw.hex: COFF is not supported (magic 00F0); convert it to Intel HEX, S-record or ELF";
    QTest::newRow("--format ihex on an S-record file")
        << "fw.s19" << QByteArray("S105C000AABBD5\n") << QStringList{"program", "fw.s19", "--format", "ihex"} << 3
        << "fw.s19:1: a record begins with \":\"; this line begins with \"S\"";
    QTest::newRow("--offset with Intel HEX") << "" << QByteArray() << QStringList{"program", "image.hex", "--offset", "0xC000"}
                                             << 3
                                             << "image.hex: is Intel HEX, not raw binary: --offset is for raw binary "
                                                "only (--format bin reads any file as one)";
    QTest::newRow("raw binary past FFFFF")
        << "fw.bin" << QByteArray::fromHex("010203") << QStringList{"program", "fw.bin", "--offset", "0xFFFFE"} << 3
        << "fw.bin: its 3 bytes from FFFFE run past FFFFF (addresses are 20 bits wide)";
    QTest::newRow("Intel HEX digit that is an escape character")
        << "bad.hex" << QByteArray(":02C000\x1B" "0AABBCC\n") << QStringList{"program", "bad.hex"} << 3
        << "bad.hex:1: column 8: \"\\x1B\" is no hexadecimal digit";
    QTest::newRow("Intel HEX digit that is a C1 control")
        << "bad.hex" << QByteArray(":02\xC2\x9B") << QStringList{"program", "bad.hex"} << 3
        << "bad.hex:1: column 4: \"\\xC2\" is no hexadecimal digit";
    QTest::newRow("good file, port missing") << "" << QByteArray() << QStringList{"program", "image.txt"} << 4
                                             << "/nonexistent/ttyUSB9: the port cannot be opened: no such device; "
                                                "nothing was sent";
}

void TstCli::refusedBeforeThePort()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    TFiles F;
    if (content == "elf:machine") {
        QFile Elf(DataDir + "/blink.elf");
        QVERIFY(Elf.open(QIODevice::ReadOnly));
        content = Elf.readAll();
        content[18] = 40;   // e_machine: ARM
    }
    if (content.startsWith("patch:")) {
        // "patch:AAAA+NNNN": one block of NNNN bytes at AAAA.
        bool Ok1 = false, Ok2 = false;
        const int Address = content.mid(6, 4).toInt(&Ok1, 16), Size = content.mid(11, 4).toInt(&Ok2, 16);
        QVERIFY(Ok1 && Ok2);
        const std::vector<uint8_t> Bytes(size_t(Size), 0x3C);
        TMolvarProject P;
        P.Blocks.push_back(MakeBlock(uint16_t(Address), Bytes.data(), Bytes.size()));
        content = QByteArray::fromStdString(ProjectFileText(P));
    }
    if (!file.isEmpty())
        WriteAll(F.Path(file), content);
    const TCliResult R = RunCli(F.Dir.path(), args + QStringList{"--port", "/nonexistent/ttyUSB9"});
    QVERIFY2(R.Exit == exitCode, qPrintable(Dump(R)));
    QCOMPARE(R.Err.trimmed().split('\n').first(), error);
}

// Names that are no UTF-8 (a file, a command typed with a stray byte) come
// out escaped in the error lines.
void TstCli::namesThatAreNoUtf8()
{
    TFiles F;
    const struct {
        const char *Args;   // for printf: the arguments after the program's name
        int Exit;
        QString Error;
    } Cases[] = {
        {"program n\\300\\301.hex --port /nonexistent/ttyUSB9", 3,
         "n\\xC0\\xC1.hex: cannot be opened: No such file or directory"},
        {"fl\\033[2Jash", 2, "molvar_bsl_cli: unknown command 'fl\\x1B[2Jash'"},
    };
    for (const auto &C : Cases) {
        QProcess P;
        P.setWorkingDirectory(F.Dir.path());
        // The shell hands the bytes over as they are; QProcess would re-encode them.
        P.start("/bin/sh", {"-c", QString("exec \"$0\" $(printf '%1')").arg(C.Args), Cli});
        QVERIFY(P.waitForStarted());
        const TCliResult R = Finish(P);
        ExpectCleanLines(R);
        QVERIFY2(R.Exit == C.Exit, qPrintable(Dump(R)));
        QCOMPARE(R.Err.split('\n').value(0), C.Error);
    }
}

void TstCli::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("text");   // the first line of stderr, or of stdout on success
    QTest::newRow("nothing") << QStringList{} << 2 << "molvar_bsl_cli: no command given";
    QTest::newRow("unknown command") << QStringList{"flash"} << 2 << "molvar_bsl_cli: unknown command 'flash'";
    QTest::newRow("no port") << QStringList{"program", "image.txt"} << 2 << "molvar_bsl_cli: 'program' needs --port DEV (or MOLVAR_BSL_PORT set)";
    QTest::newRow("no file") << QStringList{"verify", "--port", "/dev/null"} << 2
                             << "molvar_bsl_cli: 'verify' needs the FILE to compare";
    QTest::newRow("hexadecimal without 0x")
        << QStringList{"read", "F000", "16", "--port", "/dev/null", "-o", "o.txt"} << 2
        << "molvar_bsl_cli: ADDR 'F000' is no address from 0 to 0xFFFFF (hexadecimal needs 0x: 0xF000)";
    // Addresses are 20 bits wide: up to FFFFF the arguments are taken (the
    // run then stops at the port that is not there), past it they are not.
    QTest::newRow("read up to FFFFF")
        << QStringList{"read", "0xFFFF0", "16", "--port", "/nonexistent/ttyUSB9", "-o", "o.txt"} << 4
        << "/nonexistent/ttyUSB9: the port cannot be opened: no such device; nothing was sent";
    QTest::newRow("read across FFFF")
        << QStringList{"read", "0xFFF0", "0x20", "--port", "/nonexistent/ttyUSB9", "-o", "o.txt"} << 4
        << "/nonexistent/ttyUSB9: the port cannot be opened: no such device; nothing was sent";
    QTest::newRow("past FFFFF") << QStringList{"read", "0xFFFF0", "0x11", "--port", "/dev/null", "-o", "o.txt"} << 2
                                << "molvar_bsl_cli: ADDR + LEN runs past 0xFFFFF";
    QTest::newRow("address above FFFFF")
        << QStringList{"read", "0x100000", "1", "--port", "/dev/null", "-o", "o.txt"} << 2
        << "molvar_bsl_cli: ADDR '0x100000' is no address from 0 to 0xFFFFF (hexadecimal needs 0x: 0xF000)";
    QTest::newRow("serial number above FFFF")
        << QStringList{"program", "f.txt", "--port", "/dev/null", "--serial", "0x1C400", "--serial-file", "c"} << 3
        << "f.txt: cannot be opened: No such file or directory";
    QTest::newRow("unknown --format") << QStringList{"program", "f", "--port", "a", "--format", "coff"} << 2
                                      << "molvar_bsl_cli: --format takes ihex, titxt, srec, elf or bin, not 'coff'";
    QTest::newRow("read writes no ELF")
        << QStringList{"read", "0", "1", "--port", "a", "-o", "o.elf", "--format", "elf"} << 2
        << "molvar_bsl_cli: --format takes ihex, titxt, srec or bin, not 'elf'";
    QTest::newRow("--format bin without --offset") << QStringList{"program", "f", "--port", "a", "--format", "bin"} << 2
                                                   << "molvar_bsl_cli: --format bin needs --offset ADDR, the address of "
                                                      "the file's first byte";
    QTest::newRow("--offset with another --format")
        << QStringList{"info", "f", "--format", "srec", "--offset", "0x1000"} << 2
        << "molvar_bsl_cli: --offset is for a raw binary, not --format srec";
    QTest::newRow("--offset above FFFFF") << QStringList{"info", "f", "--offset", "0x100000"} << 2
                                          << "molvar_bsl_cli: --offset '0x100000' is no address from 0 to 0xFFFFF "
                                             "(hexadecimal needs 0x: 0xC000)";
    QTest::newRow("--offset is not read's") << QStringList{"read", "0", "1", "--port", "a", "-o", "o", "--offset", "0"}
                                            << 2 << "molvar_bsl_cli: option --offset does not apply to 'read'";
    QTest::newRow("read without -o") << QStringList{"read", "0", "1", "--port", "/dev/null"} << 2
                                     << "molvar_bsl_cli: 'read' needs -o OUT, the file to write";
    QTest::newRow("read of two ports")
        << QStringList{"read", "0", "1", "--port", "a", "--port", "b", "-o", "o.txt"} << 2
        << "molvar_bsl_cli: 'read' takes one --port";
    QTest::newRow("option of another command") << QStringList{"erase", "--port", "a", "-o", "p.txt"} << 2
                                               << "molvar_bsl_cli: option -o does not apply to 'erase'";
    QTest::newRow("password for the whole erase") << QStringList{"erase", "--port", "a", "--password", "p.txt"} << 2
                                                  << "molvar_bsl_cli: --password is for a partial erase (--main, "
                                                     "--info, --segment, --range): the whole erase unlocks nothing";
    QTest::newRow("port twice") << QStringList{"program", "f", "--port", "a", "--port=a"} << 2
                                << "molvar_bsl_cli: port a is given twice";
    QTest::newRow("unknown speed") << QStringList{"program", "f", "--port", "a", "--baud", "14400"} << 2
                                   << "molvar_bsl_cli: --baud takes 9600, 19200, 38400, 57600 or 115200, not '14400'";
    QTest::newRow("ROM loader above 38400") << QStringList{"program", "f", "--port", "a", "--baud", "115200"} << 2
        << "molvar_bsl_cli: --baud 115200 needs --family 5xx or auto (ROM loaders go up to 38400)";
    QTest::newRow("unknown family") << QStringList{"program", "f", "--port", "a", "--family", "4xx"} << 2
                                    << "molvar_bsl_cli: --family takes rom, 5xx or auto, not '4xx'";
    QTest::newRow("verify mode for the ROM loader")
        << QStringList{"program", "f", "--port", "a", "--verify", "readback"} << 2
        << "molvar_bsl_cli: --verify is for --family 5xx or auto (the ROM loader's blocks are always read back)";
    QTest::newRow("5xx verify without consent")
        << QStringList{"verify", "f", "--port", "a", "--family", "5xx"} << 2
        << "molvar_bsl_cli: 'verify' with --family 5xx sends a password, and a wrong one makes that loader erase "
           "the chip's main memory: give --accept-erase-risk to send it";
    QTest::newRow("5xx read without consent")
        << QStringList{"read", "0x4400", "16", "--port", "a", "-o", "x", "--family", "5xx"} << 2
        << "molvar_bsl_cli: 'read' with --family 5xx sends a password, and a wrong one makes that loader erase "
           "the chip's main memory: give --accept-erase-risk to send it";
    QTest::newRow("5xx version needs the password")
        << QStringList{"version", "--port", "a", "--family", "5xx"} << 2
        << "molvar_bsl_cli: 'version' needs --password FILE (the firmware the chip holds) or --erase (the whole "
           "flash is erased first)";
    QTest::newRow("5xx version password without consent")
        << QStringList{"version", "--port", "a", "--chip", "f5xx", "--password", "f.txt"} << 2
        << "molvar_bsl_cli: 'version' with --chip f5xx sends a password, and a wrong one makes that loader erase "
           "the chip's main memory: give --accept-erase-risk to send it";
    QTest::newRow("F543x version takes no password")
        << QStringList{"version", "--port", "a", "--chip", "f543x", "--erase"} << 2
        << "molvar_bsl_cli: 'version' with --chip f543x takes neither --password nor --erase: that loader tells its "
           "version without them";
    QTest::newRow("chip of another family")
        << QStringList{"program", "f", "--port", "a", "--family", "rom", "--chip", "fr5xx"} << 2
        << "molvar_bsl_cli: --chip fr5xx has the loader of --family 5xx, not of --family rom";
    QTest::newRow("unknown wiring") << QStringList{"erase", "--port", "a", "--wiring", "rs232"} << 2
                                    << "molvar_bsl_cli: --wiring takes plain, usb-serial, max232 or reference, not "
                                       "'rs232'";
    QTest::newRow("5xx version with a password without consent")
        << QStringList{"version", "--port", "a", "--family", "5xx", "--password", "f"} << 2
        << "molvar_bsl_cli: 'version' with --family 5xx sends a password, and a wrong one makes that loader erase "
           "the chip's main memory: give --accept-erase-risk to send it";
    QTest::newRow("too many retries") << QStringList{"program", "f", "--port", "a", "--retries", "11"} << 2
                                      << "molvar_bsl_cli: --retries takes a count from 0 to 10, not '11'";
    QTest::newRow("retries of a command without a loader") << QStringList{"ports", "--retries", "1"} << 2
                                                           << "molvar_bsl_cli: option --retries does not apply to 'ports'";
    QTest::newRow("help of a command") << QStringList{"program", "--port", "--help"} << 0
                                       << "Usage: molvar_bsl_cli program FILE [FILE ...] --port DEV [--port DEV ...] [options]";
    QTest::newRow("help command") << QStringList{"help", "read"} << 0
                                  << "Usage: molvar_bsl_cli read ADDR LEN --port DEV -o OUT [options]";
    QTest::newRow("overview") << QStringList{"--help"} << 0 << "Usage: molvar_bsl_cli COMMAND [arguments] [options]";
    QTest::newRow("version that would erase unasked")
        << QStringList{"version", "--port", "/dev/null"} << 2
        << "molvar_bsl_cli: 'version' needs --password FILE (the firmware the chip holds) or --erase (the whole "
           "flash is erased first)";
    QTest::newRow("version with both ways to unlock")
        << QStringList{"version", "--port", "/dev/null", "--erase", "--password", "f.txt"} << 2
        << "molvar_bsl_cli: 'version' takes --password FILE or --erase, not both";
    QTest::newRow("adapter that is not plugged in")
        << QStringList{"erase", "--port", "0403:6001:NOPE"} << 4
        << "0403:6001:NOPE: no adapter plugged in matches it (see 'molvar_bsl_cli ports'); nothing was sent";
    QTest::newRow("--json of a command without it") << QStringList{"read", "0", "1", "--port", "a", "-o", "o", "--json"}
                                                    << 2 << "molvar_bsl_cli: option --json does not apply to 'read'";
    QTest::newRow("--erase is version's only") << QStringList{"read", "0", "1", "--port", "a", "-o", "o", "--erase"}
                                               << 2 << "molvar_bsl_cli: option --erase does not apply to 'read'";
}

void TstCli::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, text);
    QTemporaryDir Dir;
    const TCliResult R = RunCli(Dir.path(), args);
    QVERIFY2(R.Exit == exitCode, qPrintable(Dump(R)));
    QCOMPARE(exitCode == 0 ? R.Out.value(0) : R.Err.split('\n').value(0), text);
}

// The port list as 'ports' prints it, on a tree made to look like /dev and
// /sys: an FTDI adapter with its by-id link, match and latency timer, ttys
// without sysfs entries, the UARTs.
void TstCli::portsList()
{
    namespace fs = std::filesystem;
    QTemporaryDir Dir;
    const fs::path Root = Dir.path().toStdString();
    const fs::path Dev = Root / "dev", Sys = Root / "sys";
    fs::create_directories(Dev / "serial" / "by-id");
    for (const char *Name : {"ttyUSB0", "ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS0", "ttyS1", "ttyS2", "tty0"})
        WriteAll(QString::fromStdString((Dev / Name).string()), {});
    fs::create_symlink("../../ttyUSB0", Dev / "serial" / "by-id" / "usb-FTDI_FT232R_A50285BI-if00-port0");
    fs::create_directories(Sys / "class" / "tty" / "ttyS0");
    fs::create_directories(Sys / "class" / "tty" / "ttyS1");
    fs::create_directories(Sys / "class" / "tty" / "ttyS2");   // no type: an ordinary file has no UART
    WriteAll(QString::fromStdString((Sys / "class/tty/ttyS0/type").string()), "4\n");
    WriteAll(QString::fromStdString((Sys / "class/tty/ttyS1/type").string()), "0\n");
    const fs::path Usb = Sys / "devices" / "usb1" / "1-1", Port = Usb / "1-1:1.0" / "ttyUSB0";
    fs::create_directories(Port);
    for (const auto &[Name, Value] : {std::pair{"idVendor", "0403"}, {"idProduct", "6001"}, {"manufacturer", "FTDI"},
                                      {"product", "FT232R USB UART"}, {"serial", "A50285BI"}})
        WriteAll(QString::fromStdString((Usb / Name).string()), QByteArray(Value) + "\n");
    fs::create_directories(Sys / "class" / "tty" / "ttyUSB0");
    fs::create_directory_symlink(Port, Sys / "class/tty/ttyUSB0/device");
    fs::create_directories(Sys / "bus" / "usb-serial" / "drivers" / "ftdi_sio");
    fs::create_directories(Sys / "bus" / "usb-serial" / "devices");
    fs::create_directory_symlink(Port, Sys / "bus/usb-serial/devices/ttyUSB0");
    fs::create_symlink(Sys / "bus" / "usb-serial" / "drivers" / "ftdi_sio", Port / "driver");
    WriteAll(QString::fromStdString((Port / "latency_timer").string()), "16\n");
    fs::permissions(Port / "latency_timer", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const bool Writable = ::access((Port / "latency_timer").c_str(), W_OK) == 0;   // root writes anything

    const QString D = QString::fromStdString(Dev.string());
    const QString Text = QString::fromStdString(PortsText(ListSerialPorts(Dev.string(), Sys.string())));
    QCOMPARE(Text.split('\n'),
             QStringList({D + "/ttyUSB0  0403:6001  FTDI FT232R USB UART  serial A50285BI  (ftdi_sio)",
                          "  " + D + "/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0",
                          "  --port 0403:6001:A50285BI",
                          "  latency timer 16 ms: every reply may wait up to 16 ms; "
                              + QString(Writable ? "opening sets it to 1 ms"
                                                 : "opening asks the driver for low latency (README, \"USB adapters\")"),
                          D + "/ttyUSB2", D + "/ttyUSB10", D + "/ttyACM0", D + "/ttyS0  (16550A)", ""}));
    QCOMPARE(QString::fromStdString(PortsText({})), QString("No serial ports found.\n"));

    // The same as JSON: the adapter's identity and match, a latency timer
    // only where there is one.
    const QJsonArray List =
        QJsonDocument::fromJson(QByteArray::fromStdString(PortsJson(ListSerialPorts(Dev.string(), Sys.string()))))
            .array();
    QCOMPARE(List.size(), 5);
    const QJsonObject Ftdi = List[0].toObject();
    QCOMPARE(Ftdi["device"].toString(), D + "/ttyUSB0");
    QCOMPARE(Ftdi["by_id"].toArray().first().toString(), D + "/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0");
    QCOMPARE(Ftdi["usb"]["vid"].toString(), QString("0403"));
    QCOMPARE(Ftdi["usb"]["match"].toString(), QString("0403:6001:A50285BI"));
    QCOMPARE(Ftdi["latency_ms"].toInt(), 16);
    QCOMPARE(List[4]["note"].toString(), QString("16550A"));
    QVERIFY(List[4]["latency_ms"].isNull());
    QCOMPARE(List[4]["usb"].toBool(true), false);

    // The program prints the machine's own list as one JSON array.
    QTemporaryDir Run;
    const TCliResult R = RunCli(Run.path(), {"ports", "--json"});
    QCOMPARE(R.Exit, 0);
    QJsonParseError Error;
    QVERIFY(QJsonDocument::fromJson(R.OutBytes, &Error).isArray());
}

