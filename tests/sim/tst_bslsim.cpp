// Tests of the simulated bootstrap-loader target: the protocol's rules.
#include "tst_bslsim.h"


// Frames as the host sends them; the last two bytes are the checksum.
void TestBslSim::checksum_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("mass erase") << QByteArray("80 18 04 04 06 A5 00 00 7D 46");
    QTest::newRow("version read") << QByteArray("80 14 04 04 FA 0F 02 00 83 E0");
    QTest::newRow("warm start") << QByteArray("80 1A 04 04 22 0C 00 00 59 ED");
    QTest::newRow("patch entry") << QByteArray("80 1A 04 04 20 02 00 00 5B E3");
    QTest::newRow("odd write padded") << QByteArray("80 12 08 08 00 10 04 00 FF 11 22 FF AE 1B");
    QTest::newRow("odd count padded") << QByteArray("80 12 08 08 00 10 04 00 01 02 03 FF 71 08");
    QTest::newRow("data reply") << QByteArray("80 00 02 02 12 34 6F C9");
}

void TestBslSim::checksum()
{
    QFETCH(QByteArray, frame);
    const Bytes F = B(frame);
    uint8_t Lo = 0, Hi = 0;
    Checksum(F.data(), F.size() - 2, Lo, Hi);
    QCOMPARE(Hex({Lo, Hi}), Hex({F[F.size() - 2], F[F.size() - 1]}));
}

void TestBslSim::syncAndFraming()
{
    const uint8_t Sync = 0x80;
    BslTarget T;
    // Fresh, not started by the control lines: silent.
    QVERIFY(!T.InLoader());
    QVERIFY(T.Receive(&Sync, 1).empty());

    T.SetStartInLoader(true);
    const Bytes Noise = B("00 55 FF 90 A0");
    QVERIFY(T.Receive(Noise.data(), Noise.size()).empty());
    QCOMPARE(Hex(T.Receive(&Sync, 1)), QByteArray("90"));
    const Bytes E = Erase();
    QCOMPARE(Hex(T.Receive(E.data(), E.size())), QByteArray("90"));
    // Every frame needs its own sync: a frame straight after is not taken (its
    // header byte reads as a sync, the command byte then breaks it off).
    QCOMPARE(Hex(T.Receive(E.data(), E.size())), QByteArray("90"));
    QCOMPARE(T.FramesReceived(), 1);
    QCOMPARE(T.MassErases(), 1);
    // A frame that comes in pieces is answered once it is complete.
    QCOMPARE(Hex(T.Receive(&Sync, 1)), QByteArray("90"));
    const Bytes V = Read(0x0FFA, 2);
    QVERIFY(T.Receive(V.data(), 3).empty());
    QVERIFY(T.Receive(V.data() + 3, 6).empty());
    QCOMPARE(Hex(T.Receive(V.data() + 9, 1)), QByteArray("A0"));  // still locked
    QCOMPARE(T.CommandLog(), (Bytes{0x18, 0x14}));
}

void TestBslSim::refusals_data()
{
    QTest::addColumn<bool>("unlocked");
    QTest::addColumn<QByteArray>("frame");

    auto Spoil = [](Bytes F, size_t Pos, uint8_t Xor, bool Resum) {
        F[Pos] ^= Xor;
        if (Resum)
            Checksum(F.data(), F.size() - 2, F[F.size() - 2], F[F.size() - 1]);
        return Hex(F);
    };
    const Bytes W = Write(0x2000, B("11 22"));
    QTest::newRow("bad CKL") << false << Spoil(Erase(), 8, 0x01, false);
    QTest::newRow("bad CKH") << false << Spoil(Erase(), 9, 0x80, false);
    QTest::newRow("L1 differs from L2") << true << Spoil(W, 3, 0x02, true);
    QTest::newRow("bad checksum on a write") << true << Spoil(W, 8, 0x01, false);
    QTest::newRow("unknown command 0x16") << true << Hex(Frame(0x16, 0x2000, 0));
    QTest::newRow("unknown command 0x1E") << true << Hex(Frame(0x1E, 0x1100, 0x20));
    QTest::newRow("mass erase, wrong key") << false << Hex(Frame(0x18, 0xA505, 0));
    QTest::newRow("write while locked") << false << Hex(W);
    QTest::newRow("read while locked") << false << Hex(Read(0x2000, 2));
    QTest::newRow("load PC while locked") << false << Hex(LoadPC(0xFFFE));
    QTest::newRow("password of the old program") << false << Hex(Password());
    QTest::newRow("password of 30 bytes") << true << Hex(Frame(0x10, 0xFFE0, 30, Bytes(30, 0xFF)));
    QTest::newRow("write at an odd address") << true << Hex(Write(0x2001, B("11 22")));
    QTest::newRow("write, count field not the data") << true << Hex(Frame(0x12, 0x2000, 4, B("11 22")));
    QTest::newRow("read past FFFF") << true << Hex(Read(0xFFF0, 0x20));
    QTest::newRow("read of 0 bytes") << true << Hex(Read(0x2000, 0));
}

void TestBslSim::refusals()
{
    QFETCH(bool, unlocked);
    QFETCH(QByteArray, frame);
    BslTarget T;
    // The rows of a wrong password want its refusal: the older answer.
    T.SetPasswordAnswer(BslTarget::PasswordAnswer::RefuseWrong);
    T.SetStartInLoader(true);
    if (unlocked)
        Unlock(T);
    const Bytes Before = T.Memory(0, 0x10000);

    QCOMPARE(Exchange(T, B(frame)), QByteArray("A0"));
    QCOMPARE(T.Memory(0, 0x10000), Before);  // nothing carried out
    QVERIFY(T.InLoader());
    QCOMPARE(T.Unlocked(), unlocked && B(frame)[1] != 0x10);
    QCOMPARE(Exchange(T, Read(0x0FFA, 2)), unlocked && B(frame)[1] != 0x10 ? Version161 : "A0");
}

// The older answer (RefuseWrong): a wrong password refused at once; see
// passwordAnswer for the guide's present one.
void TestBslSim::password()
{
    BslTarget T;
    T.SetPasswordAnswer(BslTarget::PasswordAnswer::RefuseWrong);
    T.SetStartInLoader(true);
    const Bytes Vectors = T.Memory(0xFFE0, 32);
    QVERIFY(Vectors != Bytes(32, 0xFF));  // the old program's vectors

    QCOMPARE(Exchange(T, Password()), QByteArray("A0"));
    QVERIFY(!T.Unlocked());
    QCOMPARE(Exchange(T, Password(Vectors)), QByteArray("90"));
    QVERIFY(T.Unlocked());
    Bytes OneOff = Vectors;
    OneOff[31] ^= 0x01;
    QCOMPARE(Exchange(T, Password(OneOff)), QByteArray("A0"));
    QVERIFY(!T.Unlocked());  // a wrong password locks again

    QCOMPARE(Exchange(T, Erase()), QByteArray("90"));  // needs no password
    QCOMPARE(Exchange(T, Password(Vectors)), QByteArray("A0"));
    QCOMPARE(Exchange(T, Password()), QByteArray("90"));
    QVERIFY(T.Unlocked());
}

void TestBslSim::eraseWriteReadRoundTrip()
{
    BslTarget T;
    auto CountFF = [&] {
        const Bytes Flash = T.Memory(BslTarget::FlashStart, 0x10000 - BslTarget::FlashStart);
        return std::count(Flash.begin(), Flash.end(), 0xFF);
    };
    QCOMPARE(CountFF(), 0);  // a skipped erase cannot go unnoticed
    const Bytes Ram = T.Memory(BslTarget::RamStart, BslTarget::RamEnd - BslTarget::RamStart);

    Unlock(T);
    QCOMPARE(T.MassErases(), 1);
    QCOMPARE(CountFF(), 0x10000 - BslTarget::FlashStart);
    QCOMPARE(T.Memory(BslTarget::RamStart, Ram.size()), Ram);  // RAM is no flash
    QCOMPARE(Exchange(T, Read(0x0FFA, 2)), Version161);

    Bytes Data(240);
    for (size_t i = 0; i < Data.size(); ++i)
        Data[i] = uint8_t(i * 37 + 5);
    QCOMPARE(Exchange(T, Write(0xF000, Data)), QByteArray("90"));
    QCOMPARE(T.Memory(0xF000, 240), Data);
    QCOMPARE(T.Memory(0xF0F0, 1), Bytes{0xFF});
    QCOMPARE(Exchange(T, Read(0xF000, 240)), DataReply(Data));
    // A 1.61 loader reads words: an odd start is read from the even address below.
    QCOMPARE(Exchange(T, Read(0xF001, 3)), DataReply({Data[0], Data[1], Data[2]}));
    QCOMPARE(T.CommandLog(), (Bytes{0x18, 0x10, 0x14, 0x12, 0x14, 0x14}));
    QCOMPARE(T.FramesReceived(), 6);
}

// Flash takes a write by AND. Loaders from 1.40 on read each byte back as
// they write it and refuse the frame at the first that differs (a byte that
// was programmed before and cannot become what was sent).
void TestBslSim::flashWriteOnlyClearsBits_data()
{
    QTest::addColumn<int>("verLo");
    QTest::addColumn<int>("address");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<QByteArray>("lastReply");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("flash over old contents, 1.30") << 0x30 << 0x2000 << QByteArray("F3 3F") << QStringList{"0F F0"}
                                                   << QByteArray("90") << QByteArray("03 30");
    QTest::newRow("flash written twice, 1.30") << 0x30 << 0xFF00 << QByteArray("FF FF") << QStringList{"F0 0F", "3C FF"}
                                               << QByteArray("90") << QByteArray("30 0F");
    QTest::newRow("info flash, 1.30") << 0x30 << 0x1000 << QByteArray("AA AA") << QStringList{"55 FF"}
                                      << QByteArray("90") << QByteArray("00 AA");
    QTest::newRow("erased flash, 1.40") << 0x40 << 0x2000 << QByteArray("FF FF") << QStringList{"12 34"}
                                        << QByteArray("90") << QByteArray("12 34");
    QTest::newRow("the same bytes again, 1.61") << 0x61 << 0x2000 << QByteArray("FF FF") << QStringList{"12 34", "12 34"}
                                                << QByteArray("90") << QByteArray("12 34");
    QTest::newRow("fill over a programmed byte, 1.61") << 0x61 << 0x2000 << QByteArray("42 FF") << QStringList{"FF 34"}
                                                       << QByteArray("A0") << QByteArray("42 FF");
    QTest::newRow("second byte does not read back, 1.40") << 0x40 << 0x2000 << QByteArray("FF 0F")
                                                          << QStringList{"12 34"} << QByteArray("A0")
                                                          << QByteArray("12 04");
    QTest::newRow("RAM overwrites, 1.61") << 0x61 << 0x0300 << QByteArray("F3 3F") << QStringList{"0F F0", "12 34"}
                                          << QByteArray("90") << QByteArray("12 34");
    QTest::newRow("boot ROM unchanged, 1.61") << 0x61 << 0x0C00 << QByteArray("12 34") << QStringList{"00 00"}
                                              << QByteArray("90") << QByteArray("12 34");
}

void TestBslSim::flashWriteOnlyClearsBits()
{
    QFETCH(int, verLo);
    QFETCH(int, address);
    QFETCH(QByteArray, before);
    QFETCH(QStringList, writes);
    QFETCH(QByteArray, lastReply);
    QFETCH(QByteArray, after);
    BslTarget T;
    T.SetVersion(0x01, uint8_t(verLo));
    T.SetStartInLoader(true);
    T.SetMemory(0xFFE0, Bytes(32, 0xFF));  // unlockable without an erase
    QCOMPARE(Exchange(T, Password()), QByteArray("90"));
    T.SetMemory(uint16_t(address), B(before));

    for (int i = 0; i < writes.size(); ++i)
        QCOMPARE(Exchange(T, Write(uint16_t(address), B(writes[i].toLatin1()))),
                 i + 1 < writes.size() ? QByteArray("90") : lastReply);
    QCOMPARE(Hex(T.Memory(uint16_t(address), 2)), after);
    QCOMPARE(Exchange(T, Read(uint16_t(address), 2)), DataReply(B(after)));
}

void TestBslSim::loaderVersionGatesFlash_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("flashReply");
    QTest::newRow("1.00 old") << 0x0100 << QByteArray("A0");
    QTest::newRow("1.10 old") << 0x0110 << QByteArray("A0");
    QTest::newRow("1.11 new") << 0x0111 << QByteArray("90");
    QTest::newRow("1.61 new") << 0x0161 << QByteArray("90");
}

void TestBslSim::loaderVersionGatesFlash()
{
    QFETCH(int, version);
    QFETCH(QByteArray, flashReply);
    BslTarget T;
    T.SetVersion(uint8_t(version >> 8), uint8_t(version));
    Unlock(T);
    QCOMPARE(Exchange(T, Read(0x0FFA, 2)), DataReply({uint8_t(version >> 8), uint8_t(version)}));
    QCOMPARE(Exchange(T, Write(0x1000, B("11 22"))), flashReply);
    QCOMPARE(Exchange(T, Read(0xFFFE, 2)), flashReply == "A0" ? QByteArray("A0") : DataReply(B("FF FF")));
    // RAM is served by every loader.
    QCOMPARE(Exchange(T, Write(0x0400, B("33 44"))), QByteArray("90"));
    QCOMPARE(Exchange(T, Read(0x0400, 2)), DataReply(B("33 44")));
}

// The old loader's way to flash, in the order the programming sequence uses.
void TestBslSim::oldLoaderPatchPath()
{
    const Bytes Patch = B("31 40 00 0A B0 12 22 0C 3C 40 20 02 30 41");
    BslTarget T;
    T.SetVersion(0x01, 0x10);
    T.SetExpectedPatch(Patch);
    Unlock(T);

    QCOMPARE(Exchange(T, LoadPC(0x0C22)), QByteArray("90"));
    QVERIFY(!T.Unlocked());
    QCOMPARE(Exchange(T, Password()), QByteArray("90"));
    QCOMPARE(Exchange(T, Write(0x0220, Patch)), QByteArray("90"));
    QCOMPARE(Exchange(T, Read(0x0220, uint16_t(Patch.size()))), DataReply(Patch));

    QCOMPARE(Exchange(T, LoadPC(0x0220)), QByteArray("90"));
    QCOMPARE(Exchange(T, Write(0x1000, B("11 22"))), QByteArray("90"));
    QCOMPARE(Hex(T.Memory(0x1000, 2)), QByteArray("11 22"));
    // The patch serves one frame: the next one goes to the ROM loader again.
    QCOMPARE(Exchange(T, Write(0x1002, B("33 44"))), QByteArray("A0"));
    QCOMPARE(Hex(T.Memory(0x1002, 2)), QByteArray("FF FF"));
    QCOMPARE(Exchange(T, LoadPC(0x0220)), QByteArray("90"));
    QCOMPARE(Exchange(T, Read(0x1000, 4)), DataReply(B("11 22 FF FF")));
    QVERIFY(T.Unlocked());

    // A patch that differs by one byte is no patch: the chip runs off into RAM.
    Bytes Wrong = Patch;
    Wrong.back() ^= 0x01;
    QCOMPARE(Exchange(T, Write(0x0220, Wrong)), QByteArray("90"));
    QCOMPARE(Exchange(T, LoadPC(0x0220)), QByteArray(""));
    QVERIFY(!T.InLoader());
    QVERIFY(T.Running());
    QCOMPARE(Exchange(T, Erase()), QByteArray("-"));
}

void TestBslSim::loadPC_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("inLoader");
    QTest::addColumn<bool>("unlocked");
    QTest::newRow("warm start 0C22 locks") << 0x0C22 << QByteArray("90") << true << false;
    QTest::newRow("0220 without a patch runs") << 0x0220 << QByteArray("") << false << false;
    QTest::newRow("program start runs") << 0xFFFE << QByteArray("") << false << false;
}

void TestBslSim::loadPC()
{
    QFETCH(int, address);
    QFETCH(QByteArray, reply);
    QFETCH(bool, inLoader);
    QFETCH(bool, unlocked);
    BslTarget T;
    Unlock(T);
    QCOMPARE(Exchange(T, LoadPC(uint16_t(address))), reply);
    QCOMPARE(T.InLoader(), inLoader);
    QCOMPARE(T.Running(), !inLoader);
    QCOMPARE(T.Unlocked(), unlocked);
    QCOMPARE(Exchange(T, Read(0x0FFA, 2)), QByteArray(inLoader ? "A0" : "-"));
}

// A fixed script of four exchanges, with one fault injected per row.
void TestBslSim::faults_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("keep");
    QTest::addColumn<QStringList>("replies");  // "-": the sync got no answer
    QTest::addColumn<bool>("erased");
    QTest::addColumn<int>("frames");

    const QString V = Version161;
    auto Row = [](const char *Name, FaultKind K, int At, int Keep, QStringList R, bool Erased, int Frames) {
        QTest::newRow(Name) << int(K) << At << Keep << R << Erased << Frames;
    };
    Row("none", FaultKind::None, 0, -1, {"90", "90", V, V}, true, 4);
    Row("no sync answer before frame 2, then served", FaultKind::NoSyncAnswer, 2, -1, {"90", "90", "-", V}, true, 3);
    Row("no sync answer before frame 1", FaultKind::NoSyncAnswer, 1, -1, {"90", "-", "A0", "A0"}, true, 3);
    Row("refuse the erase", FaultKind::Refuse, 0, -1, {"A0", "A0", "A0", "A0"}, false, 4);
    Row("refuse the password", FaultKind::Refuse, 1, -1, {"90", "A0", "A0", "A0"}, true, 4);
    Row("refuse a read", FaultKind::Refuse, 2, -1, {"90", "90", "A0", V}, true, 4);
    Row("no reply, erase done", FaultKind::NoReply, 0, -1, {"", "90", V, V}, true, 4);
    Row("no reply to a read", FaultKind::NoReply, 3, -1, {"90", "90", V, ""}, true, 4);
    Row("wrong kind, erase done", FaultKind::WrongKind, 0, -1, {"55", "90", V, V}, true, 4);
    Row("wrong kind, password taken", FaultKind::WrongKind, 1, -1, {"90", "55", V, V}, true, 4);
    Row("short data", FaultKind::ShortData, 2, -1, {"90", "90", "80 00 02 02 01", V}, true, 4);
    Row("short data, checksum only missing", FaultKind::ShortData, 3, 6, {"90", "90", V, "80 00 02 02 01 61"}, true, 4);
    Row("short data on an ack: no effect", FaultKind::ShortData, 0, -1, {"90", "90", V, V}, true, 4);
    Row("corrupt data", FaultKind::CorruptData, 3, -1, {"90", "90", V, "80 00 02 02 01 61 ?? ??"}, true, 4);
    Row("lengths differ", FaultKind::BadLength, 2, -1, {"90", "90", "80 00 02 03 01 61 7C 9D", V}, true, 4);
    // The old program's vectors are no erased chip's password.
    Row("frame lost, erase not done", FaultKind::DropFrame, 0, -1, {"", "A0", "A0", "A0"}, false, 4);
    Row("frame lost, a read", FaultKind::DropFrame, 2, -1, {"90", "90", "", V}, true, 4);
    Row("acknowledged, erase not done", FaultKind::AckUndone, 0, -1, {"90", "A0", "A0", "A0"}, false, 4);
    Row("acknowledged, password not taken", FaultKind::AckUndone, 1, -1, {"90", "90", "A0", "A0"}, true, 4);
    Row("partial erase: the vectors only", FaultKind::PartialErase, 0, -1, {"90", "90", V, V}, false, 4);
}

// The erase check of loaders from 1.60 on: 90 when the whole range reads
// 0xFF, A0 otherwise; it needs the password.
void TestBslSim::eraseCheck()
{
    BslTarget T;
    T.SetStartInLoader(true);
    QCOMPARE(Exchange(T, Erase()), QByteArray("90"));
    QCOMPARE(Exchange(T, Frame(0x1C, 0x2000, 0x0100)), QByteArray("A0"));   // locked
    QCOMPARE(Exchange(T, Password()), QByteArray("90"));
    QCOMPARE(Exchange(T, Frame(0x1C, 0x1000, 0xF000)), QByteArray("90"));   // all the flash
    QCOMPARE(Exchange(T, Frame(0x1C, 0xFFFE, 0x0004)), QByteArray("A0"));   // past FFFF
    QCOMPARE(Exchange(T, Write(0x20FE, B("12 FF"))), QByteArray("90"));
    QCOMPARE(Exchange(T, Frame(0x1C, 0x2000, 0x00FE)), QByteArray("90"));
    QCOMPARE(Exchange(T, Frame(0x1C, 0x2000, 0x0100)), QByteArray("A0"));
    QCOMPARE(Exchange(T, Frame(0x1C, 0x20FF, 0x0001)), QByteArray("90"));
    T.SetVersion(0x01, 0x50);
    QCOMPARE(Exchange(T, Frame(0x1C, 0x3000, 0x0002)), QByteArray("A0"));   // unknown before 1.60
}

void TestBslSim::faults()
{
    QFETCH(int, kind);
    QFETCH(int, at);
    QFETCH(int, keep);
    QFETCH(QStringList, replies);
    QFETCH(bool, erased);
    QFETCH(int, frames);
    BslTarget T;
    // The rows read a wrong password's refusal: the older answer.
    T.SetPasswordAnswer(BslTarget::PasswordAnswer::RefuseWrong);
    T.SetStartInLoader(true);
    if (FaultKind(kind) != FaultKind::None)
        T.AddFault({FaultKind(kind), at, keep});

    const Bytes Script[] = {Erase(), Password(), Read(0x0FFA, 2), Read(0x0FFA, 2)};
    for (int i = 0; i < 4; ++i) {
        const QByteArray Got = Exchange(T, Script[i]);
        const QByteArray Want = replies[i].toLatin1();
        if (Want.contains("??")) {
            // A corrupted checksum: all bytes before it as usual, both checksum bytes wrong.
            const QByteArray Good = Version161;
            QCOMPARE(Got.size(), Good.size());
            QCOMPARE(Got.left(Good.size() - 6), Good.left(Good.size() - 6));
            QVERIFY2(Got.mid(Good.size() - 5, 2) != Good.mid(Good.size() - 5, 2), Got);
            QVERIFY2(Got.right(2) != Good.right(2), Got);
        } else {
            QVERIFY2(Got == Want, qPrintable(QString("exchange %1: got \"%2\", want \"%3\"").arg(i).arg(Got, Want)));
        }
    }
    QCOMPARE(T.Memory(0x1000, 1) == Bytes{0xFF}, erased);
    QCOMPARE(T.FramesReceived(), frames);
}

void TestBslSim::badCell()
{
    BslTarget T;
    T.SetBadCell(0x1001, 0x00);
    Unlock(T);
    QCOMPARE(Exchange(T, Read(0x1000, 4)), DataReply(B("FF 00 FF FF")));
    QCOMPARE(Exchange(T, Write(0x1000, B("12 34 56 78"))), QByteArray("90"));
    QCOMPARE(Exchange(T, Read(0x1000, 4)), DataReply(B("12 00 56 78")));
    QCOMPARE(Hex(T.Memory(0x1000, 4)), QByteArray("12 00 56 78"));
}

void TestBslSim::busyTime_data()
{
    QTest::addColumn<QByteArray>("frame");  // empty: a sync alone
    QTest::addColumn<unsigned>("busyUs");
    QTest::newRow("sync alone") << QByteArray() << 0u;
    QTest::newRow("mass erase") << Hex(Erase()) << 25000u;
    QTest::newRow("flash write, 120 words") << Hex(Write(0x2000, Bytes(240, 0x5A))) << 120u * 210;
    QTest::newRow("flash write, 1 word") << Hex(Write(0x2000, B("00 00"))) << 210u;
    QTest::newRow("RAM write") << Hex(Write(0x0300, Bytes(240, 0x5A))) << 0u;
    QTest::newRow("read") << Hex(Read(0x2000, 240)) << 0u;
    QTest::newRow("refused write") << Hex(Write(0x2001, B("00 00"))) << 0u;
}

void TestBslSim::busyTime()
{
    QFETCH(QByteArray, frame);
    QFETCH(unsigned, busyUs);
    BslTarget T;
    T.SetTimings(25, 210);
    Unlock(T);
    QCOMPARE(Exchange(T, Erase()), QByteArray("90"));
    QCOMPARE(T.LastBusyMs(), 25u);  // which must not linger into the next exchange
    const uint8_t Sync = 0x80;
    QCOMPARE(Hex(T.Receive(&Sync, 1)), QByteArray("90"));
    QCOMPARE(T.LastBusyUs(), 0u);
    if (!frame.isEmpty()) {
        const Bytes F = B(frame);
        QVERIFY(!T.Receive(F.data(), F.size()).empty());
    }
    QCOMPARE(T.LastBusyUs(), busyUs);
    QCOMPARE(T.LastBusyMs(), busyUs / 1000);
}

void TestBslSim::controlLines_data()
{
    QTest::addColumn<QString>("lines");  // R/D and the new state
    QTest::addColumn<bool>("inLoader");
    QTest::addColumn<bool>("running");
    const QString Entry = "R1 D1 R1 R0 R1 R0 R1 R0 R1 D0 R0 R1";
    const QString Run = "D1 D0";
    QTest::newRow("entry sequence") << Entry << true << false;
    QTest::newRow("entry, then run") << Entry + " " + Run << false << true;
    QTest::newRow("run, then entry") << Run + " " + Entry << true << false;
    QTest::newRow("two RTS rises in reset suffice") << "D1 R1 R0 R1 D0" << true << false;
    QTest::newRow("one RTS rise runs the program") << "D1 R1 D0" << false << true;
    QTest::newRow("RTS toggled out of reset") << "R1 R0 R1 R0 R1" << false << false;
    QTest::newRow("reset still held") << "R1 D1 R1 R0 R1 R0 R1" << false << false;
    QTest::newRow("rises before reset do not count") << "R1 R0 R1 D1 D0" << false << true;
}

void TestBslSim::controlLines()
{
    QFETCH(QString, lines);
    QFETCH(bool, inLoader);
    QFETCH(bool, running);
    BslTarget T;
    ScriptedPort P(&T);
    for (const QString &Step : lines.split(' ')) {
        const int On = Step.at(1) == '1';
        QCOMPARE(Step.at(0) == 'R' ? P.sio_RTS(1, On) : P.sio_DTR(1, On), 0);
    }
    QCOMPARE(T.InLoader(), inLoader);
    QCOMPARE(T.Running(), running);
    QVERIFY(!T.Unlocked());
    P.sio_flush(1, 0);
    P.sio_putch(1, 0x80);
    QCOMPARE(P.sio_getch(1), inLoader ? 0x90 : -4);
}

// Reads at odd and even addresses on loaders before and after word mode.
void TestBslSim::wordModeReads_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("data");  // the reply's data bytes
    // RAM at 0x0400 holds 11 22 33 44 55 66 (no patch needed on 1.10).
    QTest::newRow("1.10 odd start, byte exact") << 0x0110 << 0x0401 << 3 << QByteArray("22 33 44");
    QTest::newRow("1.10 odd start, even count") << 0x0110 << 0x0403 << 2 << QByteArray("44 55");
    QTest::newRow("1.10 even start, odd count") << 0x0110 << 0x0400 << 3 << QByteArray("11 22 33");
    QTest::newRow("1.30 odd start, from the word below") << 0x0130 << 0x0401 << 3 << QByteArray("11 22 33");
    QTest::newRow("1.30 odd start, even count") << 0x0130 << 0x0403 << 2 << QByteArray("33 44");
    QTest::newRow("1.30 even start, odd count") << 0x0130 << 0x0400 << 3 << QByteArray("11 22 33");
    QTest::newRow("1.60 odd start, from the word below") << 0x0160 << 0x0405 << 1 << QByteArray("55");
    QTest::newRow("1.60 odd start, even count") << 0x0160 << 0x0401 << 4 << QByteArray("11 22 33 44");
    QTest::newRow("1.60 even start") << 0x0160 << 0x0402 << 4 << QByteArray("33 44 55 66");
}

void TestBslSim::wordModeReads()
{
    QFETCH(int, version);
    QFETCH(int, address);
    QFETCH(int, count);
    QFETCH(QByteArray, data);
    BslTarget T;
    T.SetVersion(uint8_t(version >> 8), uint8_t(version));
    Unlock(T);
    QCOMPARE(Exchange(T, Write(0x0400, B("11 22 33 44 55 66"))), QByteArray("90"));
    QCOMPARE(Exchange(T, Read(uint16_t(address), uint16_t(count))), DataReply(B(data)));
    // Writes keep wanting whole words on every loader.
    QCOMPARE(Exchange(T, Write(0x0401, B("AA BB"))), QByteArray("A0"));
    QCOMPARE(Exchange(T, Write(0x0400, B("AA BB CC"))), QByteArray("A0"));
    QCOMPARE(Hex(T.Memory(0x0400, 6)), QByteArray("11 22 33 44 55 66"));
}

void TestBslSim::massEraseKey_data()
{
    QTest::addColumn<bool>("lengthOnly");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("erased");
    QTest::newRow("key in the address field") << false << 0xA506 << 0x0000 << true;
    QTest::newRow("key in both fields") << false << 0xA506 << 0xA506 << true;
    QTest::newRow("key in the length field") << false << 0xFFFE << 0xA506 << true;
    QTest::newRow("no key") << false << 0xFFFE << 0x0000 << false;
    QTest::newRow("wrong key in both fields") << false << 0xA505 << 0xA507 << false;
    QTest::newRow("length only: key in both fields") << true << 0xA506 << 0xA506 << true;
    QTest::newRow("length only: key in the length field") << true << 0xFF00 << 0xA506 << true;
    QTest::newRow("length only: old frame refused") << true << 0xA506 << 0x0000 << false;
}

void TestBslSim::massEraseKey()
{
    QFETCH(bool, lengthOnly);
    QFETCH(int, address);
    QFETCH(int, length);
    QFETCH(bool, erased);
    BslTarget T;
    T.SetStartInLoader(true);
    if (lengthOnly)
        T.SetEraseKey(BslTarget::EraseKey::LengthOnly);
    const Bytes Before = T.Memory(BslTarget::FlashStart, 0x10000 - BslTarget::FlashStart);
    QCOMPARE(Exchange(T, Frame(0x18, uint16_t(address), uint16_t(length))), QByteArray(erased ? "90" : "A0"));
    QCOMPARE(T.MassErases(), erased ? 1 : 0);
    const Bytes After = T.Memory(BslTarget::FlashStart, 0x10000 - BslTarget::FlashStart);
    if (erased)
        QCOMPARE(After, Bytes(After.size(), 0xFF));
    else
        QCOMPARE(After, Before);
}

void TestBslSim::changeSpeed_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("silent");  // SilentAfterBaud injected
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<unsigned>("baud");  // LineBaud() after the frame

    QTest::newRow("1.60 to 38400") << 0x0160 << Hex(ChangeSpeed(38400)) << false << QByteArray("90") << 38400u;
    QTest::newRow("1.60 to 19200") << 0x0160 << Hex(ChangeSpeed(19200)) << false << QByteArray("90") << 19200u;
    QTest::newRow("1.60 to 9600") << 0x0160 << Hex(ChangeSpeed(9600)) << false << QByteArray("90") << 9600u;
    QTest::newRow("2.00 to 38400") << 0x0200 << Hex(ChangeSpeed(38400)) << false << QByteArray("90") << 38400u;
    QTest::newRow("1.50 refuses") << 0x0150 << Hex(ChangeSpeed(38400)) << false << QByteArray("A0") << 9600u;
    QTest::newRow("1.30 refuses") << 0x0130 << Hex(ChangeSpeed(19200)) << false << QByteArray("A0") << 9600u;
    QTest::newRow("1.10 refuses") << 0x0110 << Hex(ChangeSpeed(38400)) << false << QByteArray("A0") << 9600u;
    QTest::newRow("clock of 38400, code of 19200") << 0x0160 << Hex(Frame(0x20, 0x87E0, 0x0001)) << false << QByteArray("A0") << 9600u;
    QTest::newRow("code in the high byte") << 0x0160 << Hex(Frame(0x20, 0x87E0, 0x0200)) << false << QByteArray("A0") << 9600u;
    QTest::newRow("with data bytes") << 0x0160 << Hex(Frame(0x20, 0x87E0, 0x0002, B("00 00"))) << false << QByteArray("A0") << 9600u;
    QTest::newRow("acknowledged, then silent") << 0x0160 << Hex(ChangeSpeed(38400)) << true << QByteArray("90") << 38400u;
    QTest::newRow("refused: silent fault not spent") << 0x0150 << Hex(ChangeSpeed(38400)) << true << QByteArray("A0") << 9600u;
}

// The frame comes on a locked loader (the command needs no password); then the
// host tries its old speed, its new one, and a restart of the loader.
void TestBslSim::changeSpeed()
{
    QFETCH(int, version);
    QFETCH(QByteArray, frame);
    QFETCH(bool, silent);
    QFETCH(QByteArray, reply);
    QFETCH(unsigned, baud);
    BslTarget T;
    T.SetVersion(uint8_t(version >> 8), uint8_t(version));
    T.SetStartInLoader(true);
    if (silent)
        T.AddFault({FaultKind::SilentAfterBaud, 0});

    QCOMPARE(T.LineBaud(), 9600u);
    QCOMPARE(Exchange(T, B(frame)), reply);
    QCOMPARE(T.LineBaud(), baud);
    const bool Mute = silent && reply == "90";
    if (baud != 9600)
        QCOMPARE(Exchange(T, Erase()), QByteArray("-"));  // the host still at 9600
    T.SetHostBaud(baud);
    QCOMPARE(Exchange(T, Erase()), QByteArray(Mute ? "-" : "90"));
    QCOMPARE(Exchange(T, Password()), QByteArray(Mute ? "-" : "90"));
    QCOMPARE(Exchange(T, Read(0x0FFA, 2)),
             Mute ? QByteArray("-") : DataReply({uint8_t(version >> 8), uint8_t(version)}));
    QCOMPARE(T.MassErases(), Mute ? 0 : 1);

    // A new start of the loader is back at 9600 and answers again.
    T.SetStartInLoader(false);
    T.SetStartInLoader(true);
    QCOMPARE(T.LineBaud(), 9600u);
    T.SetHostBaud(9600);
    QCOMPARE(Exchange(T, Erase()), QByteArray("90"));
    // A second change of speed on the same target is served as usual (the fault is spent).
    if (reply == "90") {
        QCOMPARE(Exchange(T, ChangeSpeed(19200)), QByteArray("90"));
        T.SetHostBaud(19200);
        QCOMPARE(Exchange(T, Erase()), QByteArray("90"));
    }
}

// Bytes at a wrong speed are garbage to the loader: a frame they fall into is
// lost, and a warm start keeps the new speed.
void TestBslSim::speedMismatchBreaksFrame()
{
    BslTarget T;
    Unlock(T);  // a 1.61 loader
    QCOMPARE(Exchange(T, ChangeSpeed(38400)), QByteArray("90"));
    T.SetHostBaud(38400);

    const uint8_t Sync = 0x80;
    const Bytes V = Read(0x0FFA, 2);
    QCOMPARE(Hex(T.Receive(&Sync, 1)), QByteArray("90"));
    QVERIFY(T.Receive(V.data(), 4).empty());
    T.SetHostBaud(19200);
    QVERIFY(T.Receive(V.data() + 4, 2).empty());  // garbled
    T.SetHostBaud(38400);
    QVERIFY(T.Receive(V.data() + 6, 4).empty());  // the rest: no sync, so noise
    QCOMPARE(T.FramesReceived(), 3);
    QCOMPARE(Exchange(T, V), Version161);

    // The frame after the acknowledge, sent in the same breath at the old
    // speed, is not heard.
    BslTarget U;
    Unlock(U);
    Bytes Both = ChangeSpeed(19200);
    Both.push_back(Sync);
    QCOMPARE(Hex(U.Receive(&Sync, 1)), QByteArray("90"));
    QCOMPARE(Hex(U.Receive(Both.data(), Both.size())), QByteArray("90"));

    // Warm start: the loader starts over locked, at the speed it had.
    QCOMPARE(Exchange(T, LoadPC(0x0C22)), QByteArray("90"));
    QCOMPARE(T.LineBaud(), 38400u);
    QCOMPARE(Exchange(T, Password()), QByteArray("90"));
}

QTEST_APPLESS_MAIN(TestBslSim)
