#include "tst_cli.h"
#include <algorithm>


// The whole sequence on both loader paths, from each input format.
void TstCli::program_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("versionLo");
    QTest::addColumn<QStringList>("options");
    QTest::newRow("new loader, project file") << "image.txt" << 0x61 << QStringList{};
    QTest::newRow("old loader with patch, Intel HEX from srec_cat")
        << "image.hex" << 0x10 << QStringList{"--patch", "patch.txt"};
    QTest::newRow("new loader at 38400, project file") << "image.txt" << 0x61 << QStringList{"--baud", "38400"};
    // Blocks that share a word (C002/C003), programmed on a loader that checks
    // each write: each frame's fill byte carries the other block's byte.
    QTest::newRow("new loader, project file of two blocks sharing a word, the later one first")
        << "shared.txt" << 0x61 << QStringList{};
    // Intel HEX records that meet become one block: no word is shared.
    QTest::newRow("new loader, Intel HEX of two records sharing a word, -v")
        << "shared.hex" << 0x61 << QStringList{"-v"};
    QTest::newRow("new loader, ELF from the toolchain, traffic, wiring options")
        << DataDir + "/blink.elf" << 0x61 << QStringList{"--traffic", "--swap-dtr-rts", "--line-delay", "1"};
}

void TstCli::program()
{
    QFETCH(QString, file);
    QFETCH(int, versionLo);
    QFETCH(QStringList, options);
    TFiles F;
    TSimBoard B{uint8_t(versionLo)};
    const TCliResult R = RunCli(F.Dir.path(), QStringList{"program", file, "--port", B.Path()} + options);
    QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));

    TMolvarProject Expected;
    TImageFault Fault;
    QVERIFY(LoadImageFile(QDir(F.Dir.path()).absoluteFilePath(file).toStdString(), Expected, Fault));
    for (const auto &Blk : Expected.Blocks) {
        std::vector<uint8_t> Bytes(Blk->Data.begin(), Blk->Data.begin() + Blk->Size);
        QVERIFY2(B.Target.Memory(uint16_t(Blk->Address), Bytes.size()) == Bytes,
                 qPrintable(QString("block at %1").arg(Blk->Address, 4, 16)));
    }

    QStringList Want = {"Erasing the flash... ok", "Sending the password... ok", "Reading the loader's version... ok",
                        versionLo == 0x10 ? "Loader version 01.10" : "Loader version 01.61"};
    if (versionLo == 0x10)
        Want << "This loader needs the patch" << "Restarting the loader at 0C22... ok" << "Sending the password... ok"
             << "Loading the patch... ok" << "Checking the patch... ok";
    if (options.contains("--baud"))
        Want << "Changing the speed to 38400 baud... ok";
    // Loaders from 1.60 on check the erase; before, the heading stands alone.
    Want << (versionLo >= 0x60 ? "Checking that the flash is blank... ok" : "Checking that the flash is blank...");
    Want << "Writing... ok" << "Verifying... ok" << "Starting the program..." << "Summary:" << B.Path() + ": Ok.";
    QCOMPARE(Steps(R.Out), Want);
    // Off a terminal: plain lines, no progress line redrawn in place.
    QVERIFY(!R.Err.contains('\r'));
    QVERIFY(!R.Out.join('\n').contains('\r'));
    // A dump line per frame only with -v (or more); the traffic with -vv.
    static const QRegularExpression DumpLine("^[0-9A-F]{4,}: ");
    const bool Verbose = options.contains("-v") || options.contains("-vv") || options.contains("--traffic");
    QCOMPARE(!R.Out.filter(DumpLine).isEmpty(), Verbose);
    QCOMPARE(R.Out.contains("(10)-> 80 18 04 04 06 A5 06 A5 7B E3 "),
             options.contains("--traffic") || options.contains("-vv"));
}

// The ROM loader's F2xx and F4xx rows, told by the chip identifier the
// loader reports at 0FF0h or set by --chip: the whole program on a chip of
// each, at a speed whose change carries that family's clock settings D1 D2
// D3 as AL AH LL (SLAU319 §2.4.4.8), seen in the traffic.
void TstCli::romVariants_data()
{
    QTest::addColumn<int>("chipId");
    QTest::addColumn<int>("version");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("frame");   // the change of speed as sent, but for its checksum
    QTest::newRow("F249, told by its identifier, 38400: 80 8C 02 (SLAU319 2.4.4.8)")
        << 0xF249 << 0x0202 << QStringList{"--baud", "38400"} << "80 20 04 04 80 8C 02 00";
    QTest::newRow("F249, --chip f2xx, 19200: 00 8B 01 (SLAU319 2.4.4.8)")
        << 0xF249 << 0x0161 << QStringList{"--chip", "f2xx", "--baud", "19200"} << "80 20 04 04 00 8B 01 00";
    QTest::newRow("F449, told by its identifier, 19200: 00 B0 01 (SLAU319 2.4.4.8)")
        << 0xF449 << 0x0161 << QStringList{"--baud", "19200"} << "80 20 04 04 00 B0 01 00";
    QTest::newRow("F449, --chip f4xx, 38400: 00 C8 02 (SLAU319 2.4.4.8)")
        << 0xF449 << 0x0202 << QStringList{"--chip", "f4xx", "--baud", "38400"} << "80 20 04 04 00 C8 02 00";
}

void TstCli::romVariants()
{
    QFETCH(int, chipId);
    QFETCH(int, version);
    QFETCH(QStringList, options);
    QFETCH(QString, frame);
    TFiles F;
    TSimBoard B;
    B.Target.SetChipId(uint16_t(chipId));
    B.Target.SetVersion(uint8_t(version >> 8), uint8_t(version));
    const TCliResult R =
        RunCli(F.Dir.path(), QStringList{"program", "image.txt", "--port", B.Path(), "--traffic"} + options);
    QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
    QVERIFY(B.HoldsImage());
    QCOMPARE(B.Target.MassErases(), 1);
    // The change of speed once, before the writing (block writes follow it).
    const std::vector<uint8_t> Cmds = B.Target.CommandLog();
    const auto Change = std::find(Cmds.begin(), Cmds.end(), uint8_t(0x20));
    QVERIFY(Change != Cmds.end() && std::find(Change, Cmds.end(), uint8_t(0x12)) != Cmds.end());
    QCOMPARE(std::count(Cmds.begin(), Cmds.end(), uint8_t(0x20)), 1);
    const QStringList S = Steps(R.Out);
    QVERIFY2(S.contains(QString("Loader version %1.%2")
                            .arg(version >> 8, 2, 16, QLatin1Char('0'))
                            .arg(version & 0xFF, 2, 16, QLatin1Char('0'))),
             qPrintable(Dump(R)));
    QVERIFY2(S.contains("Changing the speed to " + options.last() + " baud... ok"), qPrintable(Dump(R)));
    QCOMPARE(R.Out.filter(")-> 80 20 ").size(), 1);
    QVERIFY2(!R.Out.filter("(10)-> " + frame + " ").isEmpty(), qPrintable(Dump(R)));
    QCOMPARE(S.last(), B.Path() + ": Ok.");
}

// Four boards at once; one of them with a fault fails alone, or gets over
// it with a retry.
void TstCli::fourBoards_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("a bad flash cell")
        << "cell" << QStringList{} << 6
        << "Error in the read-back: the chip's memory differs from the file at C123 (chip 00, file %1); "
           "it is left written but not verified";
    QTest::newRow("no reply in the middle of the writing, no retries")
        << "noreply" << QStringList{"--retries", "0"} << 5
        << "Error in the writing: no answer from the loader; it is left erased and half-written";
    QTest::newRow("no reply in the middle of the writing, sent again")
        << "noreply" << QStringList{} << 0 << "Ok. (1 retry)";
}

void TstCli::fourBoards()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, outcome);
    TFiles F;
    TSimBoard Boards[4];
    constexpr int Faulty = 2;
    if (fault == "cell") {
        // A loader without the erase check: the bad cell is found by the read-back.
        Boards[Faulty].Target.SetVersion(0x01, 0x50);
        Boards[Faulty].Target.SetBadCell(0xC123, 0x00);
    } else {
        // erase, password, version, erase check, then the 4th write
        Boards[Faulty].Target.AddFault({FaultKind::NoReply, 7});
    }
    QStringList Args = QStringList{"program", "image.txt"} + options;
    for (const TSimBoard &B : Boards)
        Args << "--port" << B.Path();
    const TCliResult R = RunCli(F.Dir.path(), Args);
    QVERIFY2(R.Exit == exitCode, qPrintable(Dump(R)));

    // Every line of the log names its board.
    const int SummaryAt = int(R.Out.indexOf("Summary:"));
    QVERIFY(SummaryAt > 0);
    for (int i = 0; i < SummaryAt; ++i) {
        bool Named = false;
        for (const TSimBoard &B : Boards)
            Named = Named || R.Out[i].startsWith(B.Path() + ": ");
        QVERIFY2(Named, qPrintable(R.Out[i]));
    }
    const QString Expected = outcome.contains("%1")
                                 ? outcome.arg(HexOf(Image.Regions[0].Bytes[0x123]))
                                 : outcome;
    const QStringList Log = R.Out.mid(0, SummaryAt);
    const bool FaultyFails = exitCode != 0;
    for (int i = 0; i < 4; ++i) {
        const TSimBoard &B = Boards[i];
        QCOMPARE(R.Out.value(SummaryAt + 1 + i), B.Path() + ": " + (i == Faulty ? Expected : QString("Ok.")));
        QCOMPARE(B.HoldsImage(), i != Faulty || !FaultyFails);
        const QString Failed = fault == "cell" ? "Verifying... failed" : "Writing... failed";
        QCOMPARE(Steps(Log, B.Path() + ": ").last(),
                 i == Faulty && FaultyFails ? Failed : QString("Starting the program..."));
    }
    if (!FaultyFails)
        QVERIFY(Log.contains(Boards[Faulty].Path() + ": Retry 1 of 2 (writing): no reply"));
}

void TstCli::verify_data()
{
    QTest::addColumn<QString>("chip");
    QTest::addColumn<int>("versionLo");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("programmed chip") << "image" << 0x61 << 0 << "Ok.";
    QTest::newRow("programmed chip, old loader through the patch") << "image" << 0x10 << 0 << "Ok.";
    QTest::newRow("one byte changed")
        << "changed" << 0x61 << 6
        << "Error in the read-back: the chip's memory differs from the file at C2F5 (chip 00, file %1); "
           "its memory is unchanged";
    // SLAU319 §2.7: a wrong password on a loader from 2.00 on erases all
    // flash unless the security word holds 0000h: "its memory is unchanged"
    // was wrong. SLAU319 §2.4.4.3: the password's acknowledge says nothing;
    // the version read after it is refused (and resent twice), the password
    // itself is sent once.
    QTest::newRow("other firmware, refused after the retries")
        << "other" << 0x61 << 6
        << "Error in the password: the loader refused the password: the chip holds other firmware than the file, "
           "or none; a loader from 2.00 on erases its main and information memory on a wrong password unless its "
           "security word holds 0000h: its firmware may be gone (2 retries)";
}

void TstCli::verify()
{
    QFETCH(QString, chip);
    QFETCH(int, versionLo);
    QFETCH(int, exitCode);
    QFETCH(QString, outcome);
    TFiles F;
    TSimBoard B{uint8_t(versionLo)};
    B.HoldImage();
    if (chip == "changed")
        B.Target.SetMemory(0xC2F5, {0x00});
    if (chip == "other")
        B.Target.SetMemory(0xFFE2, {0x43});
    const std::vector<uint8_t> Before = B.Target.Memory(0x1000, 0xF000);

    const TCliResult R = RunCli(F.Dir.path(), {"verify", "image.txt", "--port", B.Path(), "--patch", "patch.txt"});
    QVERIFY2(R.Exit == exitCode, qPrintable(Dump(R)));
    const QString Expected = outcome.contains("%1")
                                 ? outcome.arg(HexOf(Image.Regions[0].Bytes[0x2F5]))
                                 : outcome;
    QCOMPARE(R.Out.last(), B.Path() + ": " + Expected);
    QCOMPARE(B.Target.MassErases(), 0);
    QVERIFY(B.Target.Memory(0x1000, 0xF000) == Before);
    QCOMPARE(Steps(R.Out).contains("This loader needs the patch"), versionLo == 0x10);
    if (exitCode == 0)
        QVERIFY(Steps(R.Out).contains("Verifying... ok"));
}

void TstCli::read_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("password");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("three frames from an odd address") << 0xC001 << 501 << true << 0;
    QTest::newRow("the vectors") << 0xFFE0 << 32 << true << 0;
    QTest::newRow("no password for a programmed chip") << 0xC000 << 16 << false << 1;
}

void TstCli::read()
{
    QFETCH(int, address);
    QFETCH(int, length);
    QFETCH(bool, password);
    QFETCH(int, exitCode);
    TFiles F;
    TSimBoard B;
    B.HoldImage();
    QStringList Args{"read", "0x" + QString::number(address, 16), QString::number(length), "--port", B.Path(),
                     "-o", "out.txt"};
    if (password)
        Args << "--password" << "image.hex";
    const TCliResult R = RunCli(F.Dir.path(), Args);
    QVERIFY2(R.Exit == exitCode, qPrintable(Dump(R)));
    QCOMPARE(B.Target.MassErases(), 0);
    if (exitCode != 0) {
        // Nothing is left behind: no file, no temporary one.
        QVERIFY(!QFile::exists(F.Path("out.txt")));
        QCOMPARE(QDir(F.Dir.path()).entryList(QDir::Files | QDir::Hidden).filter(".part"), QStringList());
        QVERIFY2(R.Out.last().contains("the loader refused the erased chip's password"), qPrintable(Dump(R)));
        return;
    }
    // The file holds the image's bytes, and the window's parser reads it.
    TMolvarProject Out;
    Out.LoadFromFile(F.Path("out.txt").toStdString());
    QVERIFY(Out.Complete);
    QCOMPARE(Out.BlockCount(), 1);
    QCOMPARE(Out.GetBlock(0)->Address, address);
    QCOMPARE(Out.GetBlock(0)->Size, length);
    QByteArray Expected;
    for (const TImage::Region &Rg : Image.Regions)
        if (address >= Rg.Address && address < Rg.Address + Rg.Bytes.size())
            Expected = Rg.Bytes.mid(address - Rg.Address, length);
    QCOMPARE(Expected.size(), length);
    QByteArray Got;
    for (int i = 0; i < length; ++i)
        Got += char(Out.GetBlock(0)->GetByte(i));
    QCOMPARE(Got.toHex(), Expected.toHex());
}

// 'read -o OUT' writes through a new temporary file of its own beside OUT:
// links planted at OUT's name or at the names a writer might use are never
// followed, and OUT is checked before the port is opened.
void TstCli::readOutputFile_data()
{
    QTest::addColumn<QString>("setup");    // what is on disk before the run
    QTest::addColumn<QString>("output");   // -o
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");    // the first line of stderr
    QTest::newRow("links at OUT.part and other temporary names") << "links" << "out.txt" << 0 << "";
    QTest::newRow("a file at OUT is replaced") << "file" << "out.txt" << 0 << "";
    QTest::newRow("a link at OUT") << "link" << "out.txt" << 3 << "out.txt: is a symbolic link; it is not followed";
    QTest::newRow("a folder at OUT") << "folder" << "out.txt" << 3 << "out.txt: is a folder, not a file";
    QTest::newRow("a device at OUT") << "" << "/dev/null" << 3 << "/dev/null: is not a regular file";
    QTest::newRow("no such folder") << "" << "none/out.txt" << 3 << "none/out.txt: cannot be written: no folder none/";
    QTest::newRow("a folder that takes no file") << "" << "/sys/out.txt" << 3
                                                 << "/sys/out.txt: cannot be written: Permission denied";
}

void TstCli::readOutputFile()
{
    QFETCH(QString, setup);
    QFETCH(QString, output);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    namespace fs = std::filesystem;
    TFiles F;
    TSimBoard B;
    B.HoldImage();
    const fs::path Dir = F.Dir.path().toStdString();
    const QByteArray Victim = "the file a planted link leads to\n";
    WriteAll(F.Path("victim.txt"), Victim);
    const QStringList Links = {"out.txt.part", ".out.txt.part", "out.txt.tmp", "out.txt~"};
    if (setup == "links")
        for (const QString &L : Links)
            fs::create_symlink(Dir / "victim.txt", Dir / L.toStdString());
    if (setup == "link")
        fs::create_symlink(Dir / "victim.txt", Dir / "out.txt");
    if (setup == "folder")
        QVERIFY(QDir(F.Dir.path()).mkdir("out.txt"));
    if (setup == "file")
        WriteAll(F.Path("out.txt"), "old contents\n");

    const TCliResult R = RunCli(F.Dir.path(), {"read", "0xC000", "0x20", "--port", B.Path(), "-o", output,
                                               "--password", "image.txt"});
    QVERIFY2(R.Exit == exitCode, qPrintable(Dump(R)));
    // The planted links still lead where they did, and what they lead to is
    // untouched.
    QFile V(F.Path("victim.txt"));
    QVERIFY(V.open(QIODevice::ReadOnly));
    QCOMPARE(V.readAll(), Victim);
    for (const QString &L : Links)
        if (setup == "links")
            QCOMPARE(fs::read_symlink(Dir / L.toStdString()), Dir / "victim.txt");
    // No temporary file is left behind.
    QCOMPARE(QDir(F.Dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).filter(QRegularExpression("\\.part$")),
             setup == "links" ? QStringList({".out.txt.part", "out.txt.part"}) : QStringList());
    if (exitCode != 0) {
        QCOMPARE(R.Err.split('\n').value(0), error);
        // Refused before the port was opened: not a frame went out.
        QCOMPARE(B.Target.FramesReceived(), 0);
        QCOMPARE(fs::is_symlink(Dir / "out.txt"), setup == "link");
        return;
    }
    QVERIFY(!fs::is_symlink(Dir / "out.txt"));
    TMolvarProject Out;
    Out.LoadFromFile(F.Path("out.txt").toStdString());
    QVERIFY(Out.Complete);
    QCOMPARE(Out.GetBlock(0)->Address, 0xC000);
    QCOMPARE(Out.GetBlock(0)->Size, 0x20);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(Out.GetBlock(0)->Data.data()), 0x20).toHex(),
             Image.Regions[0].Bytes.left(0x20).toHex());
}

// 'read -o -': the project file on standard output, byte for byte, and every
// line of the log on standard error.
void TstCli::readToStandardOutput()
{
    TFiles F;
    TSimBoard B;
    B.HoldImage();
    const TCliResult R = RunCli(F.Dir.path(), {"read", "0xFFE0", "32", "--port", B.Path(), "-o", "-", "--password",
                                               "image.hex"});
    QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
    TMolvarProject Expected;
    Expected.Name = "read";
    Expected.Info = "\r\nread from " + B.Path().toStdString() + ": 32 bytes at FFE0";
    const QByteArray &Vectors = Image.Regions[1].Bytes;
    Expected.Blocks.push_back(MakeBlock(0xFFE0, reinterpret_cast<const uint8_t *>(Vectors.data()), 32));
    QCOMPARE(R.OutBytes, QByteArray::fromStdString(ProjectFileText(Expected)));
    const QStringList Err = R.Err.split('\n', Qt::SkipEmptyParts);
    QVERIFY2(Err.contains("Sending the password... ok") && Err.contains("Reading the memory... ok"), qPrintable(R.Err));
    QCOMPARE(Err.last(), QString("32 bytes from FFE0 written to standard output"));
}

// 'read -o OUT' writes the format OUT's name says, or --format's: the file
// read back by the program (its format told by its content) and by srec_cat
// gives the bytes of the chip.
void TstCli::readFormats_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("firstData");   // how the first data line begins
    QTest::addColumn<QString>("srecCat");     // srec_cat's word for the format
    const int Hex = int(TImageFormat::IntelHex), Srec = int(TImageFormat::SRecord), Prj = int(TImageFormat::Project),
              Bin = int(TImageFormat::Binary);
    QTest::newRow(".hex") << "out.hex" << QStringList{} << Hex << ":10C00100" << "-intel";
    QTest::newRow(".ihex") << "out.ihex" << QStringList{} << Hex << ":10C00100" << "-intel";
    QTest::newRow(".s19: S1") << "out.s19" << QStringList{} << Srec << "S113C001" << "-motorola";
    QTest::newRow(".s28: S2") << "out.s28" << QStringList{} << Srec << "S21400C001" << "-motorola";
    QTest::newRow(".s37: S3") << "out.s37" << QStringList{} << Srec << "S3150000C001" << "-motorola";
    QTest::newRow(".srec: the narrowest, S1") << "out.srec" << QStringList{} << Srec << "S113C001" << "-motorola";
    QTest::newRow(".mot") << "out.mot" << QStringList{} << Srec << "S113C001" << "-motorola";
    QTest::newRow(".bin") << "out.bin" << QStringList{} << Bin << "" << "-binary";
    QTest::newRow(".txt") << "out.txt" << QStringList{} << Prj << "@C001" << "-ti-txt";
    QTest::newRow("any other name: our format") << "out.dat" << QStringList{} << Prj << "@C001" << "-ti-txt";
    QTest::newRow("--format srec over .hex") << "out.hex" << QStringList{"--format", "srec"} << Srec << "S113C001"
                                             << "-motorola";
    QTest::newRow("--format bin over .txt") << "out.txt" << QStringList{"--format=bin"} << Bin << "" << "-binary";
    QTest::newRow("--format ihex to standard output") << "-" << QStringList{"--format", "ihex"} << Hex << ":10C00100"
                                                      << "-intel";
}

void TstCli::readFormats()
{
    QFETCH(QString, output);
    QFETCH(QStringList, options);
    QFETCH(int, format);
    QFETCH(QString, firstData);
    QFETCH(QString, srecCat);
    constexpr int Address = 0xC001, Length = 501;
    TFiles F;
    TSimBoard B;
    B.HoldImage();
    const TCliResult R = RunCli(F.Dir.path(), QStringList{"read", "0xC001", QString::number(Length), "--port", B.Path(),
                                                          "-o", output, "--password", "image.hex"} + options);
    QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
    const QByteArray Written = output == "-" ? R.OutBytes : ReadAll(F.Path(output));
    const QByteArray Expected = Image.Regions[0].Bytes.mid(Address - 0xC000, Length);
    QCOMPARE(Expected.size(), Length);
    if (!firstData.isEmpty()) {
        const QList<QByteArray> Lines = Written.split('\n');
        const auto First = std::find_if(Lines.begin(), Lines.end(), [](const QByteArray &L) {
            return L.startsWith(":10") || L.startsWith("S1") || L.startsWith("S2") || L.startsWith("S3")
                   || L.startsWith("@");
        });
        QVERIFY2(First != Lines.end() && First->startsWith(firstData.toLatin1()), Written.left(200).constData());
    }

    // Read back by the program, its format told by its content.
    const QString Copy = F.Path("copy");
    WriteAll(Copy, Written);
    TImageOptions O;
    if (format == int(TImageFormat::Binary))
        O.Offset = Address;
    TMolvarProject P;
    TImageFault Fault;
    TImageFormat Loaded = TImageFormat::Elf;
    QVERIFY2(LoadImageFile(Copy.toStdString(), P, Fault, nullptr, O, &Loaded), Fault.Text().c_str());
    QCOMPARE(int(Loaded), format);
    QCOMPARE(P.BlockCount(), 1);
    QCOMPARE(P.GetBlock(0)->Address, Address);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(P.GetBlock(0)->Data.data()), P.GetBlock(0)->Size).toHex(),
             Expected.toHex());

    // Read by srec_cat (its TI-TXT without our Name/Ver/Info lines).
    QByteArray ForSrecCat = Written;
    if (format == int(TImageFormat::Project)) {
        ForSrecCat.clear();
        for (const QByteArray &L : Written.split('\n'))
            if (!L.startsWith("Name:") && !L.startsWith("Ver:") && !L.startsWith("Info:") && !L.isEmpty())
                ForSrecCat += L + '\n';
    }
    WriteAll(Copy, ForSrecCat);
    QStringList Args{Copy, srecCat};
    if (format == int(TImageFormat::Binary))
        Args << "-offset" << "0xC001";
    Args << "-offset" << "-0xC001" << "-o" << "-" << "-binary";
    QProcess Srec;
    Srec.start("srec_cat", Args);
    QVERIFY2(Srec.waitForFinished(30000) && Srec.exitStatus() == QProcess::NormalExit && Srec.exitCode() == 0,
             qPrintable("srec_cat failed (is srecord installed?): " + QString::fromLocal8Bit(Srec.readAllStandardError())));
    QCOMPARE(Srec.readAllStandardOutput().toHex(), Expected.toHex());
}

// 'program' takes every format by its content under any name, a raw binary
// with --offset, and a format named by --format.
void TstCli::programFormats_data()
{
    QTest::addColumn<QStringList>("srecCatOut");   // srec_cat's output options for the file
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("options");
    QTest::newRow("S-record from srec_cat named .hex") << QStringList{"-motorola"} << "fw.hex" << QStringList{};
    QTest::newRow("S3 records named .bin") << QStringList{"-motorola", "-address-length=4"} << "fw.bin" << QStringList{};
    QTest::newRow("Intel HEX named .a43") << QStringList{"-intel"} << "fw.a43" << QStringList{};
    QTest::newRow("TI-TXT named .s19") << QStringList{"-ti-txt"} << "fw.s19" << QStringList{};
    QTest::newRow("raw binary from C000, --offset")
        << QStringList{"-binary"} << "fw.raw" << QStringList{"--offset", "0xC000"};
    QTest::newRow("raw binary named .hex, --format bin --offset")
        << QStringList{"-binary"} << "fw.hex" << QStringList{"--format", "bin", "--offset", "0xC000"};
    QTest::newRow("S-record, --format srec") << QStringList{"-motorola"} << "fw.txt" << QStringList{"--format", "srec"};
}

void TstCli::programFormats()
{
    QFETCH(QStringList, srecCatOut);
    QFETCH(QString, name);
    QFETCH(QStringList, options);
    TFiles F;
    // A raw binary is one run from C000 to FFFF, FF between the code and the vectors.
    QStringList In{F.Path("image.hex"), "-intel"};
    if (srecCatOut.first() == "-binary")
        In << "-fill" << "0xFF" << "0xC000" << "0x10000" << "-offset" << "-0xC000";
    QProcess Srec;
    Srec.start("srec_cat", In + QStringList{"-o", F.Path(name)} + srecCatOut);
    QVERIFY2(Srec.waitForFinished(30000) && Srec.exitStatus() == QProcess::NormalExit && Srec.exitCode() == 0,
             qPrintable("srec_cat failed (is srecord installed?): " + QString::fromLocal8Bit(Srec.readAllStandardError())));
    TSimBoard B;
    const TCliResult R = RunCli(F.Dir.path(), QStringList{"program", name, "--port", B.Path()} + options);
    QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
    QCOMPARE(R.Out.last(), B.Path() + ": Ok.");
    for (const TImage::Region &Rg : Image.Regions)
        QVERIFY2(B.Target.Memory(Rg.Address, size_t(Rg.Bytes.size())) == Vec(Rg.Bytes),
                 qPrintable(QString("region at %1").arg(Rg.Address, 4, 16)));
    if (srecCatOut.first() == "-binary")
        QVERIFY(B.Target.Memory(0xC000 + Image.Regions[0].Bytes.size(), 16) == std::vector<uint8_t>(16, 0xFF));
}

namespace {

// Intel HEX of the blocks: data records of up to 16 bytes, an extended
// linear address record (04) wherever the upper 16 bits change; a record
// may run on past a 64 KB boundary (linear addresses do not wrap).
QByteArray IntelHexOf(const std::vector<testkit::TestBlock> &Blocks)
{
    auto Record = [](uint8_t Type, uint16_t Offset, const uint8_t *Data, size_t Count) {
        QByteArray R;
        R += char(Count);
        R += char(Offset >> 8);
        R += char(Offset & 0xFF);
        R += char(Type);
        R += QByteArray(reinterpret_cast<const char *>(Data), qsizetype(Count));
        uint8_t Sum = 0;
        for (char c : R)
            Sum = uint8_t(Sum + uint8_t(c));
        R += char(uint8_t(-Sum));
        return ":" + R.toHex().toUpper() + "\r\n";
    };
    QByteArray Text;
    uint32_t Upper = 0;
    for (const testkit::TestBlock &B : Blocks) {
        for (size_t i = 0; i < B.Bytes.size(); i += 16) {
            const uint32_t At = B.Address + uint32_t(i);
            if (At >> 16 != Upper) {
                Upper = At >> 16;
                const uint8_t Base[2] = {uint8_t(Upper >> 8), uint8_t(Upper)};
                Text += Record(0x04, 0, Base, 2);
            }
            Text += Record(0x00, uint16_t(At), B.Bytes.data() + i, std::min<size_t>(16, B.Bytes.size() - i));
        }
    }
    return Text + Record(0x01, 0, nullptr, 0);
}

}  // namespace

// 20-bit addresses end to end, on the newer family's flash part (main flash
// 4400..243FF): an image with blocks above FFFF, one of them running on from
// the reset vector at FFFE into 10000, programmed from our format and from
// Intel HEX; then upper flash, and a range across FFFF, read back into
// project files that carry the 20-bit address.
void TstCli::upperFlash_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    const std::vector<testkit::TestBlock> Blocks = {
        {0x4400, testkit::Pattern(64, 3)}, {0xFFFE, {0x00, 0x44, 0xA1, 0xA2, 0xA3, 0xA4}}, {0x1C400, testkit::Pattern(300, 9)},
        {0x243F0, testkit::Pattern(16, 5)}};
    QByteArray Project = "Name: upper\r\n";
    for (const testkit::TestBlock &B : Blocks) {
        Project += "@" + QByteArray::number(B.Address, 16).toUpper() + "\r\n";
        for (size_t i = 0; i < B.Bytes.size(); ++i)
            Project += QByteArray::number(B.Bytes[i], 16).toUpper().rightJustified(2, '0')
                       + ((i % 16 == 15 || i + 1 == B.Bytes.size()) ? "\r\n" : " ");
    }
    QTest::newRow("project file") << "upper.txt" << Project + "q\r\n";
    QTest::newRow("Intel HEX") << "upper.hex" << IntelHexOf(Blocks);
}

void TstCli::upperFlash()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QTemporaryDir Dir;
    WriteAll(Dir.filePath(file), content);
    bslsim::Bsl5Target Chip(bslsim::Bsl5Target::Part::Flash);
    Chip.SetStartInLoader(true);
    bslsim::PtyTarget Pty(&Chip);
    const QString Port = QString::fromStdString(Pty.SlavePath());

    const TCliResult R = RunCli(Dir.path(), {"program", file, "--port", Port, "--family", "5xx"});
    QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
    QCOMPARE(Chip.Memory(0x4400, 64), testkit::Pattern(64, 3));
    QCOMPARE(Chip.Memory(0xFFFE, 6), std::vector<uint8_t>({0x00, 0x44, 0xA1, 0xA2, 0xA3, 0xA4}));
    QCOMPARE(Chip.Memory(0x1C400, 300), testkit::Pattern(300, 9));
    QCOMPARE(Chip.Memory(0x243F0, 16), testkit::Pattern(16, 5));

    // Back into the loader (the run started the chip), unlocked with the
    // file's own vectors.
    const struct {
        uint32_t Address;
        uint32_t Count;
    } Reads[] = {{0x1C400, 300}, {0xFFF0, 0x20}, {0x243F0, 16}};
    for (const auto &Rd : Reads) {
        Chip.SetStartInLoader(true);
        const QString Hex = "0x" + QString::number(Rd.Address, 16);
        const TCliResult Read = RunCli(Dir.path(), {"read", Hex, QString::number(Rd.Count), "--port", Port, "-o",
                                                    "out.txt", "--family", "5xx", "--password", file,
                                                    "--accept-erase-risk"});
        QVERIFY2(Read.Exit == 0, qPrintable(Dump(Read)));
        QCOMPARE(Chip.MassErases(), 1);   // the program run's only: no wrong password
        TMolvarProject Out;
        TImageFault Fault;
        QVERIFY2(LoadImageFile(Dir.filePath("out.txt").toStdString(), Out, Fault), Fault.Text().c_str());
        QCOMPARE(Out.BlockCount(), 1);
        QCOMPARE(Out.GetBlock(0)->Address, int32_t(Rd.Address));
        QCOMPARE(Out.GetBlock(0)->Size, int32_t(Rd.Count));
        const std::vector<uint8_t> Got(Out.GetBlock(0)->Data.begin(), Out.GetBlock(0)->Data.begin() + Rd.Count);
        QCOMPARE(Got, Chip.Memory(Rd.Address, Rd.Count));
        QFile Written(Dir.filePath("out.txt"));
        QVERIFY(Written.open(QIODevice::ReadOnly));
        QVERIFY(Written.readAll().contains("\r\n@" + QByteArray::number(Rd.Address, 16).toUpper()
                                                         + "\r\n"));
    }
}

// The summary says what the outcome shows, and advises no option the command
// does not take.
void TstCli::summary_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("chip");   // what the chip holds
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("retries");
    // A vector cell stuck at 00: the erase is acknowledged and done, yet the
    // erased chip's password (32 x FF) is refused.
    const QString NotErased = "Error in the password: the mass erase was acknowledged, but the loader refused the "
                              "erased chip's password; it may still hold its old firmware";
    // A refused erased chip's password after our own erase: erased again
    // twice, each round the version read (the password's first protected
    // command, SLAU319 §2.4.4.3) resent twice: 2 + 2 x (1 + 2) retries.
    QTest::newRow("program, erase did not take") << QStringList{"program", "image.txt"} << "stuck" << 1 << NotErased
                                                 << 8;
    QTest::newRow("version --erase, erase did not take") << QStringList{"version", "--erase"} << "stuck" << 1
                                                         << NotErased << 2;
    // SLAU319 §2.7: not "its memory is unchanged" (a loader from 2.00 on may
    // have erased it).
    QTest::newRow("read of a programmed chip without its password")
        << QStringList{"read", "0xC000", "16", "-o", "o.txt"} << "image" << 1
        << "Error in the password: the loader refused the erased chip's password: the chip holds firmware (give it "
           "with --password FILE); a loader from 2.00 on erases its main and information memory on a wrong password unless its security word holds 0000h: its firmware may be gone" << 2;
    QTest::newRow("version with another firmware's password")
        << QStringList{"version", "--password", "image.txt"} << "other" << 1
        << "Error in the password: the loader refused the password: the chip holds other firmware than image.txt; "
           "a loader from 2.00 on erases its main and information memory on a wrong password unless its security word holds 0000h: its firmware may be gone" << 2;
    // Replies garbled on the line, every time the frame is sent: their own
    // status, not a refusal (1) and not a verdict on the chip (6).
    QTest::newRow("program, version reply garbled")
        << QStringList{"program", "image.txt"} << "garbled version" << 7
        << "Error in the version read: the loader's reply came garbled (check the cable and the adapter); it is left "
           "erased" << 2;
    QTest::newRow("verify, password answered by a byte of no known kind")
        << QStringList{"verify", "image.txt"} << "garbled password" << 7
        << "Error in the password: the loader's reply came garbled (check the cable and the adapter); its memory is "
           "unchanged" << 2;
}

void TstCli::summary()
{
    QFETCH(QStringList, args);
    QFETCH(QString, chip);
    QFETCH(int, exitCode);
    QFETCH(QString, outcome);
    QFETCH(int, retries);
    TFiles F;
    TSimBoard B;
    B.HoldImage();
    if (chip == "stuck")
        B.Target.SetBadCell(0xFFE0, 0x00);
    if (chip == "other")
        B.Target.SetMemory(0xFFE2, {0x43});
    // The fault hits the frame and every resend of it (the frames that follow).
    for (int Frame = 0; Frame < 3; ++Frame) {
        if (chip == "garbled version")   // erase, password, then the version read
            B.Target.AddFault({FaultKind::CorruptData, 2 + Frame});
        if (chip == "garbled password")   // verify begins with the password
            B.Target.AddFault({FaultKind::WrongKind, Frame});
    }
    const TCliResult R = RunCli(F.Dir.path(), args + QStringList{"--port", B.Path()});
    QVERIFY2(R.Exit == exitCode, qPrintable(Dump(R)));
    // Every fault here outlasts both resends of the default count.
    QCOMPARE(R.Out.last(), B.Path() + ": " + outcome + " (" + QString::number(retries) + " retries)");
    QVERIFY(!B.Target.Running());
}

// A loader silent after the change of speed: the summary tells how to run
// again, on the line after that board's outcome and only there.
void TstCli::speedHint()
{
    TFiles F;
    TSimBoard Boards[2];
    Boards[1].Target.AddFault({FaultKind::SilentAfterBaud, 0});
    const QString Silent = Boards[1].Path(), Good = Boards[0].Path();
    const TCliResult R = RunCli(F.Dir.path(), {"program", "image.txt", "--baud", "38400", "--port", Good,
                                               "--port", Silent});
    QVERIFY2(R.Exit == 5, qPrintable(Dump(R)));
    QVERIFY(Boards[0].HoldsImage());
    const QString Hint = "Run it again without --baud (at 9600).";
    const qsizetype At = R.Out.indexOf("Summary:");
    QVERIFY2(At >= 0, qPrintable(Dump(R)));
    QCOMPARE(R.Out.mid(At + 1, 2), (QStringList{Good + ": Ok.", Silent + ": Error in the change of speed to 38400 baud: no answer "
                                                "from the loader after the change of speed; it is left erased (2 "
                                                "retries)"}));
    QCOMPARE(R.Out.mid(At + 3), QStringList{Silent + ": " + Hint});
    QCOMPARE(R.Out.filter(Hint).size(), 1);
    QVERIFY2(R.Out.contains(Silent + ": No answer from the loader at 38400 baud"), qPrintable(Dump(R)));
}

void TstCli::eraseAndVersion()
{
    TFiles F;
    {
        TSimBoard B;
        B.HoldImage();
        const TCliResult R = RunCli(F.Dir.path(), {"erase", "--port", B.Path()});
        QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
        QCOMPARE(Steps(R.Out), QStringList({"Erasing the flash... ok"}));
        QCOMPARE(B.Target.MassErases(), 1);
        QVERIFY(B.Target.Memory(0xC000, 64) == std::vector<uint8_t>(64, 0xFF));
    }
    {
        // Asked for with --erase: as the window does, erase, the erased
        // chip's password, the version.
        TSimBoard B(0x61);
        const TCliResult R = RunCli(F.Dir.path(), {"version", "--erase", "--port", B.Path()});
        QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
        QCOMPARE(Steps(R.Out), QStringList({"Erasing the flash... ok", "Sending the password... ok",
                                            "Reading the loader's version... ok", "Loader version 01.61", "Summary:",
                                            B.Path() + ": Ok. loader version 01.61"}));
        QCOMPARE(B.Target.MassErases(), 1);
    }
    {
        // With the firmware's password the chip keeps it.
        TSimBoard B(0x10);
        B.HoldImage();
        const TCliResult R = RunCli(F.Dir.path(), {"version", "--port", B.Path(), "--password", "image.txt"});
        QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
        QVERIFY(Steps(R.Out).contains("Loader version 01.10"));
        QCOMPARE(B.Target.MassErases(), 0);
        QVERIFY(B.HoldsImage());
    }
}

// Ctrl-C, or the terminal closed (SIGHUP), while two boards are being
// written: both stop before their next exchange, nothing is started, and the
// summary says what each chip holds.
void TstCli::interrupt_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl-C") << int(SIGINT);
    QTest::newRow("terminal closed") << int(SIGHUP);
}

void TstCli::interrupt()
{
    QFETCH(int, signal);
    TFiles F;
    PtyTarget::Options Paced;
    Paced.Paced = true;
    TSimBoard Boards[2] = {TSimBoard(0x61, Paced), TSimBoard(0x61, Paced)};
    QProcess P;
    StartCli(P, F.Dir.path(), {"program", "image.txt", "-v", "--port", Boards[0].Path(), "--port", Boards[1].Path()});
    // Interrupted once both boards are writing: each has logged (-v) the
    // dump line of its first frame (logged before the frame goes out).
    QByteArray Out;
    auto Writing = [&](const TSimBoard &B) {
        const QByteArray Prefix = B.Path().toUtf8() + ": ";
        return Out.indexOf(Prefix + "C000: ") >= 0;
    };
    QElapsedTimer T;
    T.start();
    while (T.elapsed() < 60000 && !(Writing(Boards[0]) && Writing(Boards[1]))) {
        P.waitForReadyRead(100);
        Out += P.readAllStandardOutput();
    }
    QVERIFY2(Writing(Boards[0]) && Writing(Boards[1]), Out.constData());
    QVERIFY(::kill(pid_t(P.processId()), signal) == 0);
    TCliResult R = Finish(P, 60000);
    R.OutBytes = Out + R.OutBytes;
    ExpectCleanLines(R);
    R.Out = QString::fromUtf8(Out).split('\n') + R.Out;
    QVERIFY2(R.Exit == 130, qPrintable(Dump(R)));
    QVERIFY(R.Err.contains("Interrupted"));
    const QStringList Log = R.Out.mid(0, R.Out.indexOf("Summary:"));
    for (const TSimBoard &B : Boards) {
        const QStringList S = Steps(Log, B.Path() + ": ");
        QCOMPARE(S.last(), QString("Writing... interrupted"));
        QVERIFY2(R.Out.contains(B.Path() + ": Error in the writing: interrupted; it is left erased and half-written"),
                 qPrintable(Dump(R)));
        // Half-written: the first frame is there, the end of the code is not.
        const QByteArray &Code = Image.Regions[0].Bytes;
        QVERIFY(B.Target.Memory(0xC000, 16) == Vec(Code.left(16)));
        QVERIFY(B.Target.Memory(0xC000 + 1500 - 16, 16) != Vec(Code.mid(1500 - 16, 16)));
    }
}

// With standard error on a terminal, one progress line is redrawn in place,
// with the step under way, and taken away at the end; the log lines stay
// plain on standard output.
void TstCli::progressOnTerminal()
{
    TFiles F;
    TSimBoard B;
    clirunner::TTerminal Terminal;
    QVERIFY(!Terminal.Path.isEmpty());

    QProcess P;
    P.setStandardErrorFile(Terminal.Path);
    StartCli(P, F.Dir.path(), {"program", "image.txt", "--port", B.Path()});
    const QByteArray Screen = Terminal.Capture(P);
    QCOMPARE(P.exitCode(), 0);
    const QByteArray Clear = "\r\033[K";
    // Written and read back: twice the image's bytes.
    const QByteArray Whole = QByteArray::number(2 * Image.Bytes());
    QVERIFY2(Screen.contains(Clear + "0/" + Whole + " 0% bytes"), Screen.constData());
    QVERIFY2(Screen.contains(Clear + Whole + "/" + Whole + " 100% bytes"), Screen.constData());
    // The step under way stands in the progress line until its own line is
    // logged.
    QVERIFY2(Screen.contains(" bytes  Erasing the flash...") && Screen.contains(" bytes  Writing..."),
             Screen.constData());
    QVERIFY(Screen.endsWith(Clear));
    const QByteArray Out = P.readAllStandardOutput();
    QVERIFY(!Out.contains('\r'));
    QVERIFY2(Out.contains("\nWriting... ok\n"), Out.constData());
}

// Several files in one run, merged in the order given: the code as Intel
// HEX, the vectors as S-record, a calibration block as our format. Two files
// that share an address, and one file given twice, are refused before any
// port opens; a file that ends where another begins is taken.
void TstCli::severalFiles_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");   // all of standard error; empty: programmed
    QTest::newRow("two files: code and vectors") << QStringList{"app.hex", "vec.s19"} << 0 << "";
    QTest::newRow("three formats") << QStringList{"cal.txt", "app.hex", "vec.s19"} << 0 << "";
    QTest::newRow("a file that touches the code, not overlapping")
        << QStringList{"app.hex", "touch.txt", "vec.s19"} << 0 << "";
    QTest::newRow("the third file overlaps the first")
        << QStringList{"app.hex", "vec.s19", "over.txt"} << 3 << "app.hex and over.txt overlap at C500-C5DC\n";
    QTest::newRow("the same file twice")
        << QStringList{"app.hex", "vec.s19", "app.hex"} << 2
        << "molvar_bsl_cli: file app.hex is given twice\nTry 'molvar_bsl_cli program --help'.\n";
    QTest::newRow("the same file under two names")
        << QStringList{"app.hex", "./app.hex"} << 2 << "app.hex and ./app.hex are the same file\n";
}

void TstCli::severalFiles()
{
    QFETCH(QStringList, files);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    TFiles F;
    const TImage::Region &Code = Image.Regions[0], &Vectors = Image.Regions[1];
    QCOMPARE(int(Code.Address + Code.Bytes.size()), 0xC5DD);
    const std::vector<uint8_t> Cal(64, 0x5C), Touch(35, 0x7E), Over(256, 0x11);
    auto Project = [](uint32_t Address, const std::vector<uint8_t> &Bytes) {
        TMolvarProject P;
        P.Blocks.push_back(MakeBlock(Address, Bytes.data(), Bytes.size()));
        return P;
    };
    WriteAll(F.Path("app.hex"), IntelHexOf({{Code.Address, Vec(Code.Bytes)}}));
    WriteAll(F.Path("vec.s19"), QByteArray::fromStdString(SRecordText(Project(Vectors.Address, Vec(Vectors.Bytes)), 2)));
    WriteAll(F.Path("cal.txt"), QByteArray::fromStdString(ProjectFileText(Project(0x1000, Cal))));
    WriteAll(F.Path("touch.txt"), QByteArray::fromStdString(ProjectFileText(Project(0xC5DD, Touch))));
    WriteAll(F.Path("over.txt"), QByteArray::fromStdString(ProjectFileText(Project(0xC500, Over))));
    QVERIFY(ReadAll(F.Path("app.hex")).startsWith(":10C00000"));
    QVERIFY(ReadAll(F.Path("vec.s19")).contains("\nS113FFE0"));

    TSimBoard B;
    const std::vector<uint8_t> Before = B.Target.Memory(0, 0x10000);
    const TCliResult R = RunCli(F.Dir.path(), QStringList{"program"} + files + QStringList{"--port", B.Path()});
    QVERIFY2(R.Exit == exitCode, qPrintable(Dump(R)));
    if (!error.isEmpty()) {
        // Refused before the port: nothing sent, nothing changed.
        QCOMPARE(R.Err, error);
        QVERIFY(R.Out.isEmpty());
        QCOMPARE(B.Target.FramesReceived(), 0);
        QVERIFY(B.Target.Memory(0, 0x10000) == Before);
        return;
    }
    QCOMPARE(R.Out.last(), B.Path() + ": Ok.");
    // The chip holds every file's bytes.
    QVERIFY(B.HoldsImage());
    if (files.contains("cal.txt"))
        QCOMPARE(B.Target.Memory(0x1000, Cal.size()), Cal);
    if (files.contains("touch.txt"))
        QCOMPARE(B.Target.Memory(0xC5DD, Touch.size()), Touch);
    for (const QString &File : files) {
        TMolvarProject P;
        TImageFault Fault;
        QVERIFY2(LoadImageFile(F.Path(File).toStdString(), P, Fault), Fault.Text().c_str());
        for (const auto &Blk : P.Blocks)
            QVERIFY2(B.Target.Memory(uint32_t(Blk->Address), size_t(Blk->Size))
                         == std::vector<uint8_t>(Blk->Data.begin(), Blk->Data.begin() + Blk->Size),
                     qPrintable(File + QString(": block at %1").arg(Blk->Address, 4, 16)));
    }
    // The same files verify against the chip.
    const TCliResult V = RunCli(F.Dir.path(), QStringList{"verify"} + files + QStringList{"--port", B.Path()});
    QVERIFY2(V.Exit == 0, qPrintable(Dump(V)));
    QCOMPARE(V.Out.last(), B.Path() + ": Ok.");
}

// The lines speak the user's language: Russian for a Russian locale or
// --lang ru, English otherwise (--lang wins over the locale, LC_ALL over
// LANG); the steps, a retry, the summary, and for a loader that never
// answered the box's line and the hint of what to check.
void TstCli::language_data()
{
    QTest::addColumn<QStringList>("env");   // NAME=VALUE, over LANG=C.UTF-8
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("russian");
    QTest::newRow("C locale") << QStringList{} << QStringList{} << false;
    QTest::newRow("--lang ru") << QStringList{} << QStringList{"--lang", "ru"} << true;
    QTest::newRow("LANG=ru_RU.UTF-8") << QStringList{"LANG=ru_RU.UTF-8"} << QStringList{} << true;
    QTest::newRow("LANG=ru_RU.UTF-8, --lang en") << QStringList{"LANG=ru_RU.UTF-8"} << QStringList{"--lang=en"}
                                                 << false;
    QTest::newRow("LC_ALL=C over LANG=ru_RU.UTF-8") << QStringList{"LANG=ru_RU.UTF-8", "LC_ALL=C"} << QStringList{}
                                                    << false;
}

void TstCli::language()
{
    QFETCH(QStringList, env);
    QFETCH(QStringList, options);
    QFETCH(bool, russian);
    TFiles F;
    const auto Run = [&](const QStringList &Args) {
        QProcess P;
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        Env.remove("LC_ALL");
        Env.remove("LC_MESSAGES");
        Env.insert("LANG", "C.UTF-8");
        for (const QString &E : env)
            Env.insert(E.section('=', 0, 0), E.section('=', 1));
        P.setProcessEnvironment(Env);
        StartCli(P, F.Dir.path(), Args + options);
        const TCliResult R = Finish(P);
        ExpectCleanLines(R);
        return R;
    };
    {
        TSimBoard B;
        B.Target.AddFault({FaultKind::NoReply, 7});   // the 4th write: sent again
        const TCliResult R = Run({"program", "image.txt", "--port", B.Path()});
        QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
        const QStringList Want = russian ? QStringList{"Стирание памяти... готово", "Повтор 1 из 2 (запись): нет ответа",
                                                       "Запись... готово", "Итог:", B.Path() + ": Ok. (повторов: 1)"}
                                         : QStringList{"Erasing the flash... ok", "Retry 1 of 2 (writing): no reply",
                                                       "Writing... ok", "Summary:", B.Path() + ": Ok. (1 retry)"};
        for (const QString &Line : Want)
            QVERIFY2(R.Out.contains(Line), qPrintable(Line + "\n" + Dump(R)));
        static const QRegularExpression Cyrillic("[\\x{0400}-\\x{04FF}]");
        QCOMPARE(R.Out.join('\n').contains(Cyrillic), russian);
    }
    {
        // No sync answered, ever.
        TSimBoard B;
        for (int Sync = 0; Sync < 3; ++Sync)
            B.Target.AddFault({FaultKind::NoSyncAnswer, 0});
        const TCliResult R = Run({"erase", "--port", B.Path(), "--retries", "0"});
        QVERIFY2(R.Exit == 5, qPrintable(Dump(R)));
        QVERIFY2(R.Err.contains(russian ? "Нет ответа от загрузчика" : "No answer from the loader"), qPrintable(Dump(R)));
        const qsizetype At = R.Out.indexOf(russian ? "Итог:" : "Summary:");
        QVERIFY2(At >= 0, qPrintable(Dump(R)));
        QCOMPARE(R.Out.value(At + 1),
                 B.Path()
                     + (russian ? ": Ошибка на шаге «общее стирание»: нет ответа от загрузчика; память, возможно, стёрта"
                                : ": Error in the mass erase: no answer from the loader; it may or may not be erased"));
        QVERIFY2(R.Out.value(At + 2).contains(russian ? "питание" : "power"), qPrintable(Dump(R)));
        QVERIFY2(R.Out.value(At + 3).contains("--invert-rts"), qPrintable(Dump(R)));
    }
}

// erase, version and info take --json: standard output is one JSON document;
// a mass erase names what it erased.
void TstCli::jsonCommands()
{
    TFiles F;
    const auto Document = [](const TCliResult &R) {
        QJsonParseError Error;
        const QJsonObject Doc = QJsonDocument::fromJson(R.OutBytes, &Error).object();
        [&] { QVERIFY2(Error.error == QJsonParseError::NoError, qPrintable(Dump(R))); }();
        return Doc;
    };
    const QJsonArray MassErased{"main memory", "information memory"};
    {
        TSimBoard B;
        B.HoldImage();
        const TCliResult R = RunCli(F.Dir.path(), {"erase", "--port", B.Path(), "--json"});
        QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
        const QJsonObject Doc = Document(R);
        QCOMPARE(Doc["exit"].toInt(), 0);
        QCOMPARE(Doc["command"].toArray().first().toString(), QString("erase"));
        QVERIFY(Doc["image"].isNull());
        const QJsonObject Board = Doc["boards"].toArray().first().toObject();
        QCOMPARE(Board["result"].toString(), QString("ok"));
        QCOMPARE(Board["chip"].toString(), QString("erased"));
        QCOMPARE(Board["erased"].toArray(), MassErased);
        QCOMPARE(Board["summary"].toString(), QString("Ok."));
        QVERIFY2(R.Err.contains("Erasing the flash... ok"), qPrintable(Dump(R)));   // the log on standard error
    }
    {
        TSimBoard B(0x61);
        const TCliResult R = RunCli(F.Dir.path(), {"version", "--erase", "--port", B.Path(), "--json", "--lang", "ru"});
        QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
        const QJsonObject Board = Document(R)["boards"].toArray().first().toObject();
        QCOMPARE(Board["loader_version"].toString(), QString("01.61"));
        QCOMPARE(Board["erased"].toArray(), MassErased);
        // The record's words stay English whatever the lines' language.
        QCOMPARE(Board["summary"].toString(), QString("Ok. loader version 01.61"));
        QVERIFY2(R.Err.contains(B.Path() + ": Ok. версия загрузчика 01.61"), qPrintable(Dump(R)));
    }
    {
        TSimBoard B;
        B.HoldImage();   // refused: nothing was erased
        B.Target.SetMemory(0xFFE2, {0x43});
        const TCliResult R = RunCli(F.Dir.path(), {"version", "--password", "image.txt", "--port", B.Path(), "--json"});
        QVERIFY2(R.Exit == 1, qPrintable(Dump(R)));
        const QJsonObject Board = Document(R)["boards"].toArray().first().toObject();
        QCOMPARE(Board["failure"].toString(), QString("refused"));
        QCOMPARE(Board["erased"].toArray(), QJsonArray{});
    }
    {
        const TCliResult R = RunCli(F.Dir.path(), {"info", "shared.txt", "--json"});
        QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
        const QJsonObject Doc = Document(R);
        QCOMPARE(Doc["file"].toString(), QString("shared.txt"));
        QCOMPARE(Doc["format"].toString(), QString("titxt"));
        QCOMPARE(Doc["bytes"].toInt(), 6);
        QVERIFY(Doc["reset_vector"].isNull());
        const QJsonArray Blocks = Doc["blocks"].toArray();
        QCOMPARE(Blocks.size(), 2);
        QCOMPARE(Blocks[0].toObject()["first"].toString(), QString("C003"));
        QCOMPARE(Doc["overlaps"].toArray().size(), 0);
        QCOMPARE(Doc["gaps"].toArray().size(), 0);
        const TCliResult Image = RunCli(F.Dir.path(), {"info", "image.hex", "--json"});
        const QJsonObject I = Document(Image);
        QCOMPARE(I["format"].toString(), QString("ihex"));
        QCOMPARE(I["reset_vector"].toString(), QString("C000"));
        QCOMPARE(I["gaps"].toArray().first().toObject()["first"].toString(), QString("C5DD"));
    }
}

QTEST_MAIN(TstCli)
