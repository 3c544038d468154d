#include "tst_cli.h"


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

    QStringList Want = {"Очистка памяти...", "Ok.", "Проверка пароля...", "Ok.", "Проверка версии BSL...", "Ok.",
                        versionLo == 0x10 ? "BSL Ver = 01.10" : "BSL Ver = 01.61"};
    if (versionLo == 0x10)
        Want << "Необходим патч." << "Старт с $C22..." << "Ok." << "Проверка пароля..." << "Ok."
             << "Загрузка патча..." << "Ok." << "Проверка патча..." << "Ok.";
    if (options.contains("--baud"))
        Want << "Смена скорости: 38400..." << "Ok.";
    Want << "Проверка чистоты...";
    if (versionLo >= 0x60)
        Want << "Ok.";   // the loader checks the erase
    Want << "Запись программы...";
    for (int i = 0; i < Expected.BlockCount(); ++i)
        Want << "Ok.";
    Want << "Проверка программы...";
    for (int i = 0; i < Expected.BlockCount(); ++i)
        Want << "Ok.";
    Want << "Запуск программы..." << "Summary:" << B.Path() + ": Ok.";
    QCOMPARE(Steps(R.Out), Want);
    // Off a terminal: plain lines, no progress line redrawn in place.
    QVERIFY(!R.Err.contains('\r'));
    QVERIFY(!R.Out.join('\n').contains('\r'));
    if (options.contains("--traffic"))
        QVERIFY(R.Out.contains("(10)-> 80 18 04 04 06 A5 06 A5 7B E3 "));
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
        << "Ошибка! Проверка программы... - the chip's memory differs from the file at C123 (chip 00, file %1); "
           "it is left written but not verified";
    QTest::newRow("no reply in the middle of the writing, no retries")
        << "noreply" << QStringList{"--retries", "0"} << 5
        << "Ошибка! Запись программы... - no answer from the loader; it is left erased and half-written";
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
        QCOMPARE(Steps(Log, B.Path() + ": ").last(),
                 i == Faulty && FaultyFails ? QString("Ошибка!") : QString("Запуск программы..."));
    }
    if (!FaultyFails)
        QVERIFY(Log.contains(Boards[Faulty].Path() + ": Повтор 1 из 2 (Запись программы): нет ответа."));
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
        << "Ошибка! Проверка программы... - the chip's memory differs from the file at C2F5 (chip 00, file %1); "
           "its memory is unchanged";
    QTest::newRow("other firmware")
        << "other" << 0x61 << 6
        << "Ошибка! Проверка пароля... - the loader refused the password: the chip holds other firmware, or none; "
           "its memory is unchanged (2 retries)";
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
    QCOMPARE(Steps(R.Out).contains("Необходим патч."), versionLo == 0x10);
    if (exitCode == 0)
        QVERIFY(Steps(R.Out).contains("Проверка программы..."));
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
        QVERIFY(!QFile::exists(F.Path("out.txt")));
        QVERIFY2(R.Out.last().contains("the loader refused the password"), qPrintable(Dump(R)));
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

void TstCli::eraseAndVersion()
{
    TFiles F;
    {
        TSimBoard B;
        B.HoldImage();
        const TCliResult R = RunCli(F.Dir.path(), {"erase", "--port", B.Path()});
        QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
        QCOMPARE(Steps(R.Out), QStringList({"Очистка памяти...", "Ok."}));
        QCOMPARE(B.Target.MassErases(), 1);
        QVERIFY(B.Target.Memory(0xC000, 64) == std::vector<uint8_t>(64, 0xFF));
    }
    {
        // As the window does: erase, the erased chip's password, the version.
        TSimBoard B(0x61);
        const TCliResult R = RunCli(F.Dir.path(), {"version", "--port", B.Path()});
        QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
        QCOMPARE(Steps(R.Out), QStringList({"Очистка памяти...", "Ok.", "Проверка пароля...", "Ok.",
                                            "Проверка версии BSL...", "Ok.", "BSL Ver = 01.61"}));
        QCOMPARE(B.Target.MassErases(), 1);
    }
    {
        // With the firmware's password the chip keeps it.
        TSimBoard B(0x10);
        B.HoldImage();
        const TCliResult R = RunCli(F.Dir.path(), {"version", "--port", B.Path(), "--password", "image.txt"});
        QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
        QVERIFY(Steps(R.Out).contains("BSL Ver = 01.10"));
        QCOMPARE(B.Target.MassErases(), 0);
        QVERIFY(B.HoldsImage());
    }
}

// Ctrl-C while two boards are being written: both stop before their next
// exchange, nothing is started, and the summary says what each chip holds.
void TstCli::interrupt()
{
    TFiles F;
    PtyTarget::Options Paced;
    Paced.Paced = true;
    TSimBoard Boards[2] = {TSimBoard(0x61, Paced), TSimBoard(0x61, Paced)};
    QProcess P;
    StartCli(P, F.Dir.path(), {"program", "image.txt", "--port", Boards[0].Path(), "--port", Boards[1].Path()});
    // Interrupted once both boards are writing: each has logged the dump line
    // of its first frame (logged before the frame goes out).
    QByteArray Out;
    auto Writing = [&](const TSimBoard &B) {
        const QByteArray Prefix = B.Path().toUtf8() + ": ";
        const qsizetype At = Out.indexOf(Prefix + "Запись программы...");
        return At >= 0 && Out.indexOf(Prefix + "C000: ", At) > At;
    };
    QElapsedTimer T;
    T.start();
    while (T.elapsed() < 60000 && !(Writing(Boards[0]) && Writing(Boards[1]))) {
        P.waitForReadyRead(100);
        Out += P.readAllStandardOutput();
    }
    QVERIFY2(Writing(Boards[0]) && Writing(Boards[1]), Out.constData());
    QVERIFY(::kill(pid_t(P.processId()), SIGINT) == 0);
    TCliResult R = Finish(P, 60000);
    R.Out = QString::fromUtf8(Out).split('\n') + R.Out;
    QVERIFY2(R.Exit == 130, qPrintable(Dump(R)));
    QVERIFY(R.Err.contains("Interrupted"));
    const QStringList Log = R.Out.mid(0, R.Out.indexOf("Summary:"));
    for (const TSimBoard &B : Boards) {
        const QStringList S = Steps(Log, B.Path() + ": ");
        QCOMPARE(S.mid(S.size() - 2), QStringList({"Прервано оператором.", "Ошибка!"}));
        QVERIFY(R.Out.contains(B.Path() + ": Ошибка! Запись программы... - interrupted; it is left erased and "
                                          "half-written"));
        // Half-written: the first frame is there, the end of the code is not.
        const QByteArray &Code = Image.Regions[0].Bytes;
        QVERIFY(B.Target.Memory(0xC000, 16) == Vec(Code.left(16)));
        QVERIFY(B.Target.Memory(0xC000 + 1500 - 16, 16) != Vec(Code.mid(1500 - 16, 16)));
    }
}

// With standard error on a terminal, one progress line is redrawn in place
// and taken away at the end; the log lines stay plain on standard output.
void TstCli::progressOnTerminal()
{
    TFiles F;
    TSimBoard B;
    const int Master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(Master >= 0);
    QVERIFY(::grantpt(Master) == 0 && ::unlockpt(Master) == 0);
    const QString Terminal = QString::fromLocal8Bit(::ptsname(Master));
    ::fcntl(Master, F_SETFL, ::fcntl(Master, F_GETFL) | O_NONBLOCK);

    QProcess P;
    P.setStandardErrorFile(Terminal);
    StartCli(P, F.Dir.path(), {"program", "image.txt", "--port", B.Path()});
    QByteArray Screen;
    auto Drain = [&] {
        char Buf[4096];
        ssize_t n;
        while ((n = ::read(Master, Buf, sizeof Buf)) > 0)
            Screen.append(Buf, n);
    };
    while (!P.waitForFinished(50))
        Drain();
    Drain();
    ::close(Master);
    QCOMPARE(P.exitCode(), 0);
    const QByteArray Clear = "\r\033[K";
    // Written and read back: twice the image's bytes.
    const QByteArray Whole = QByteArray::number(2 * Image.Bytes());
    QVERIFY2(Screen.contains(Clear + "0/" + Whole + " 0% bytes"), Screen.constData());
    QVERIFY2(Screen.contains(Clear + Whole + "/" + Whole + " 100% bytes"), Screen.constData());
    QVERIFY(Screen.endsWith(Clear));
    QVERIFY(!P.readAllStandardOutput().contains('\r'));
}

QTEST_MAIN(TstCli)
