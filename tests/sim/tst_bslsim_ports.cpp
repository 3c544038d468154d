// Tests of the simulated loader's two adapters: the in-process port and the
// pseudo-terminal.
#include "tst_bslsim.h"

// A whole connect, entry and exchange, as the program makes it.
void TestBslSim::scriptedPortLog()
{
    BslTarget T;
    ScriptedPort P(&T);
    QCOMPARE(P.sio_open(3), 0);
    QCOMPARE(P.sio_ioctl(3, 12, 27), 0);
    QCOMPARE(P.sio_SetReadTimeouts(3, 2000, 50), 0);
    for (int Step : {1, 1, 0, 1, 0, 1, 0, 1})
        P.sio_RTS(3, Step);
    P.sio_DTR(3, 0);
    P.sio_flush(3, 0);
    P.sio_putch(3, 0x80);
    QCOMPARE(P.sio_getch(3), -4);  // DTR never went on: no loader
    P.sio_DTR(3, 1);
    for (int Step : {1, 0, 1, 0, 1, 0, 1})
        P.sio_RTS(3, Step);
    P.sio_DTR(3, 0);
    P.sio_flush(3, 0);
    P.sio_putch(3, 0x80);
    QCOMPARE(P.sio_getch(3), 0x90);
    P.sio_flush(3, 0);
    const Bytes E = Erase();
    QCOMPARE(P.sio_write(3, reinterpret_cast<const char *>(E.data()), int(E.size())), 10);
    char Buf[300];
    QCOMPARE(P.sio_read(3, Buf, 300), 1);
    QCOMPARE(uint8_t(Buf[0]), uint8_t(0x90));
    P.sio_close(3);
    QCOMPARE(T.MassErases(), 1);

    const std::vector<std::string> Want{
        "open 3", "ioctl 12 27", "timeouts 2000 50",
        "RTS 1", "RTS 1", "RTS 0", "RTS 1", "RTS 0", "RTS 1", "RTS 0", "RTS 1", "DTR 0",
        "flush 0", "putch 80", "getch",
        "DTR 1", "RTS 1", "RTS 0", "RTS 1", "RTS 0", "RTS 1", "RTS 0", "RTS 1", "DTR 0",
        "flush 0", "putch 80", "getch",
        "flush 0", "write 80 18 04 04 06 A5 00 00 7D 46", "read 300", "close 3"};
    QCOMPARE(P.Calls, Want);

    // Configured results.
    ScriptedPort Q;
    Q.OpenResult = -5;
    Q.IoctlResult = -8;
    Q.TimeoutsResult = -7;
    QCOMPARE(Q.sio_open(20), -5);
    QCOMPARE(Q.sio_ioctl(20, 12, 27), -8);
    QCOMPARE(Q.sio_SetReadTimeouts(20, 2000, 50), -7);
    QCOMPARE(Q.Calls, (std::vector<std::string>{"open 20", "ioctl 12 27", "timeouts 2000 50"}));
}

void TestBslSim::scriptedPortQueue()
{
    BslTarget T;
    T.SetStartInLoader(true);
    ScriptedPort P(&T);
    int Reads = 0;
    P.OnRead = [&] { ++Reads; };
    char Buf[300];

    // An answer not read is discarded by the flush.
    Unlock(T);
    P.sio_putch(1, 0x80);
    P.sio_flush(1, 0);
    QCOMPARE(P.sio_getch(1), -4);
    QCOMPARE(P.sio_read(1, Buf, 300), 0);
    QCOMPARE(Reads, 1);

    // The loader still waits for the frame of that sync. Its reply is taken
    // in pieces.
    const Bytes V = Read(0x0FFA, 2);
    P.sio_write(1, reinterpret_cast<const char *>(V.data()), int(V.size()));
    QCOMPARE(P.sio_read(1, Buf, 3), 3);
    QCOMPARE(P.sio_read(1, Buf + 3, 300), 5);
    QCOMPARE(Hex(Bytes(Buf, Buf + 8)), Version161);
    QCOMPARE(Reads, 3);

    // No target: nothing is answered, the lines are taken.
    ScriptedPort Q;
    QCOMPARE(Q.sio_putch(1, 0x80), 0);
    QCOMPARE(Q.sio_getch(1), -4);
    QCOMPARE(Q.sio_RTS(1, 1), 0);
    QCOMPARE(Q.sio_DTR(1, 1), 0);

    // A port that has to be opened first.
    ScriptedPort R(&T);
    R.RequireOpen = true;
    R.sio_putch(1, 0x80);
    QCOMPARE(R.sio_getch(1), -1);
    QCOMPARE(R.sio_open(1), 0);
    R.sio_putch(1, 0x80);
    QCOMPARE(R.sio_getch(1), 0x90);
    R.sio_close(1);
    R.sio_putch(1, 0x80);
    QCOMPARE(R.sio_getch(1), -1);
}

void TestBslSim::ptyServesSyncAndErase()
{
    BslTarget T;
    T.SetStartInLoader(true);
    PtyTarget Pty(&T);
    QVERIFY(!Pty.SlavePath().empty());
    for (int Round = 0; Round < 2; ++Round) {  // the second time on a reopened slave
        SlaveEnd S(Pty.SlavePath());
        QVERIFY2(S.Fd >= 0, Pty.SlavePath().c_str());
        QVERIFY(S.Send({0x80}));
        QCOMPARE(Hex(S.Receive(1)), QByteArray("90"));
        QVERIFY(S.Send(Erase()));
        QCOMPARE(Hex(S.Receive(1)), QByteArray("90"));
        QCOMPARE(T.MassErases(), Round + 1);
        QVERIFY(S.Receive(1, 100).empty());  // nothing more
    }
    Pty.Stop();
    Pty.Stop();  // again: harmless
}

void TestBslSim::ptyTiming_data()
{
    QTest::addColumn<bool>("paced");
    QTest::addColumn<unsigned>("delayMs");
    QTest::addColumn<unsigned>("eraseMs");
    QTest::addColumn<int>("readCount");  // 0: a mass erase instead of a read
    QTest::newRow("paced erase") << true << 0u << 30u << 0;
    QTest::newRow("paced read of 64 bytes") << true << 0u << 0u << 64;
    QTest::newRow("reply delay") << false << 80u << 0u << 0;
    QTest::newRow("paced with reply delay") << true << 40u << 0u << 2;
}

// Only lower bounds: the answers must not come before the wire could carry them.
void TestBslSim::ptyTiming()
{
    QFETCH(bool, paced);
    QFETCH(unsigned, delayMs);
    QFETCH(unsigned, eraseMs);
    QFETCH(int, readCount);
    BslTarget T;
    T.SetTimings(eraseMs, 0);
    Unlock(T);
    PtyTarget::Options O;
    O.Paced = paced;
    O.ReplyDelayMs = delayMs;
    PtyTarget Pty(&T, O);
    SlaveEnd S(Pty.SlavePath());
    QVERIFY(S.Fd >= 0);

    const double ByteMs = paced ? 11.0 * 1000 / 9600 : 0;
    const Bytes F = readCount ? Read(0x2000, uint16_t(readCount)) : Erase();
    const size_t ReplySize = readCount ? size_t(readCount) + 6 : 1;
    using Ms = std::chrono::duration<double, std::milli>;

    auto T0 = Clock::now();
    QVERIFY(S.Send({0x80}));
    QCOMPARE(Hex(S.Receive(1)), QByteArray("90"));
    const double SyncMs = Ms(Clock::now() - T0).count();
    QVERIFY2(SyncMs >= 2 * ByteMs + delayMs, qPrintable(QString::number(SyncMs)));

    T0 = Clock::now();
    QVERIFY(S.Send(F));
    const Bytes Reply = S.Receive(ReplySize);
    const double FrameMs = Ms(Clock::now() - T0).count();
    QCOMPARE(Reply.size(), ReplySize);
    QCOMPARE(Reply[0], uint8_t(readCount ? 0x80 : 0x90));
    const double Want = double(F.size() + ReplySize) * ByteMs + (paced ? eraseMs * !readCount : 0) + delayMs;
    QVERIFY2(FrameMs >= Want, qPrintable(QString("%1 ms, at least %2 ms").arg(FrameMs).arg(Want)));
}

// sio_ioctl tells the target the host's speed; a failed call does not.
void TestBslSim::scriptedPortFollowsHostSpeed()
{
    BslTarget T;
    T.SetStartInLoader(true);
    ScriptedPort P(&T);
    const int Mode = SIO_BIT_8 | SIO_STOP_1 | SIO_P_EVEN;
    QCOMPARE(P.sio_ioctl(1, SIO_B9600, Mode), 0);
    char Buf[16];
    auto Ask = [&](const Bytes &F) -> QByteArray {
        P.sio_flush(1, 0);
        P.sio_putch(1, 0x80);
        const int S = P.sio_getch(1);
        if (S != 0x90)
            return S == -4 ? "-" : QByteArray::number(S);
        P.sio_write(1, reinterpret_cast<const char *>(F.data()), int(F.size()));
        const int N = P.sio_read(1, Buf, sizeof Buf);
        return Hex(Bytes(Buf, Buf + std::max(N, 0)));
    };

    QCOMPARE(Ask(ChangeSpeed(38400)), QByteArray("90"));
    QCOMPARE(T.HostBaud(), 9600u);
    QCOMPARE(Ask(Erase()), QByteArray("-"));
    P.IoctlResult = -8;  // the driver refuses: the port stays at 9600
    QCOMPARE(P.sio_ioctl(1, SIO_B38400, Mode), -8);
    QCOMPARE(T.HostBaud(), 9600u);
    QCOMPARE(Ask(Erase()), QByteArray("-"));
    P.IoctlResult = 0;
    QCOMPARE(P.sio_ioctl(1, 0x0B, Mode), 0);  // a code the binding does not know
    QCOMPARE(T.HostBaud(), 9600u);
    QCOMPARE(P.sio_ioctl(1, SIO_B19200, Mode), 0);
    QCOMPARE(T.HostBaud(), 19200u);
    QCOMPARE(Ask(Erase()), QByteArray("-"));
    QCOMPARE(P.sio_ioctl(1, SIO_B38400, Mode), 0);
    QCOMPARE(T.HostBaud(), 38400u);
    QCOMPARE(Ask(Erase()), QByteArray("90"));
    QCOMPARE(T.MassErases(), 1);

    // A port that is not open changes nothing.
    ScriptedPort Q(&T);
    Q.RequireOpen = true;
    QCOMPARE(Q.sio_ioctl(1, SIO_B9600, Mode), -1);
    QCOMPARE(T.HostBaud(), 38400u);
    QCOMPARE(P.Calls.back(), std::string("read 16"));
    QCOMPARE(P.Calls[0], std::string("ioctl 12 27"));
}

void TestBslSim::ptyChangeSpeed_data()
{
    QTest::addColumn<bool>("paced");
    QTest::addColumn<unsigned>("baud");
    QTest::addColumn<bool>("silent");
    QTest::newRow("paced, 38400") << true << 38400u << false;
    QTest::newRow("paced, 19200") << true << 19200u << false;
    QTest::newRow("unpaced, 38400") << false << 38400u << false;
    QTest::newRow("acknowledged, then silent") << false << 38400u << true;
}

// The host switches its end of the pseudo-terminal with termios; the target
// answers only once both ends agree, paced at the new speed.
void TestBslSim::ptyChangeSpeed()
{
    QFETCH(bool, paced);
    QFETCH(unsigned, baud);
    QFETCH(bool, silent);
    BslTarget T;
    Unlock(T);  // a 1.61 loader, before the pseudo-terminal serves it
    if (silent)
        T.AddFault({FaultKind::SilentAfterBaud, 0});
    PtyTarget::Options O;
    O.Paced = paced;
    PtyTarget Pty(&T, O);
    SlaveEnd S(Pty.SlavePath());
    QVERIFY(S.Fd >= 0);
    using Ms = std::chrono::duration<double, std::milli>;
    auto SetSpeed = [&](speed_t Speed) {
        termios Tio{};
        QVERIFY(tcgetattr(S.Fd, &Tio) == 0);
        QVERIFY(cfsetspeed(&Tio, Speed) == 0);
        QVERIFY(tcsetattr(S.Fd, TCSANOW, &Tio) == 0);
    };
    const speed_t NewSpeed = baud == 38400 ? B38400 : B19200;
    const speed_t OtherSpeed = baud == 38400 ? B19200 : B38400;

    // The change of speed and its acknowledge, both at 9600.
    QVERIFY(S.Send({0x80}));
    QCOMPARE(Hex(S.Receive(1)), QByteArray("90"));
    auto T0 = Clock::now();
    QVERIFY(S.Send(ChangeSpeed(baud)));
    QCOMPARE(Hex(S.Receive(1)), QByteArray("90"));
    const double AckMs = Ms(Clock::now() - T0).count();
    if (paced)
        QVERIFY2(AckMs >= 11 * 11.0 * 1000 / 9600, qPrintable(QString::number(AckMs)));
    QCOMPARE(T.LineBaud(), baud);

    // Host still at 9600, then at the wrong new speed: nothing valid comes.
    QVERIFY(S.Send({0x80}));
    QVERIFY(S.Receive(1, 150).empty());
    SetSpeed(OtherSpeed);
    QVERIFY(S.Send({0x80}));
    QVERIFY(S.Receive(1, 150).empty());
    QCOMPARE(T.HostBaud(), baud == 38400 ? 19200u : 38400u);

    SetSpeed(NewSpeed);
    QVERIFY(S.Send({0x80}));
    if (silent) {
        QVERIFY(S.Receive(1, 300).empty());
        QCOMPARE(T.HostBaud(), baud);
        return;
    }
    QCOMPARE(Hex(S.Receive(1)), QByteArray("90"));
    QCOMPARE(T.HostBaud(), baud);

    // Three reads of 250 bytes: never faster than the wire at the new speed
    // allows (how much faster than 9600 it is, bench_program measures).
    const double ByteMs = 11.0 * 1000 / baud;
    const int Rounds = 3;
    const size_t FrameBytes = 10, ReplyBytes = 256;
    T0 = Clock::now();
    for (int i = 0; i < Rounds; ++i) {
        if (i) {
            QVERIFY(S.Send({0x80}));
            QCOMPARE(Hex(S.Receive(1)), QByteArray("90"));
        }
        QVERIFY(S.Send(Read(0x2000, 250)));
        const Bytes R = S.Receive(ReplyBytes);
        QCOMPARE(R.size(), ReplyBytes);
        QCOMPARE(Hex(R), DataReply(T.Memory(0x2000, 250)));
    }
    const double RunMs = Ms(Clock::now() - T0).count();
    if (paced) {
        const double Least = ((FrameBytes + ReplyBytes) * Rounds + 2 * (Rounds - 1)) * ByteMs;
        QVERIFY2(RunMs >= Least, qPrintable(QString("%1 ms, at least %2 ms").arg(RunMs).arg(Least)));
    }
}

