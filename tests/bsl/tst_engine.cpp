// The loader engine on its own, without any window: frames, reply reading and
// classification, control lines, and whole runs against the simulated loader.
#include <thread>

#include <QtTest>

#include "bslengine.h"
#include "bslsim.h"
#include "replyport.h"
#include "sio.h"

using bslsim::BslTarget;
using bslsim::FaultKind;
using bslsim::PtyTarget;
using bslsim::ScriptedPort;

namespace {

// Records what the engine reports.
struct RecordingHost : TBslHost {
    QStringList Lines;
    QStringList Boxes;     // "caption|text"
    QStringList Dialogs;
    bool TrafficOn = false;
    std::function<void(uint64_t, uint64_t)> OnProgress;
    uint64_t LastDone = 0, LastTotal = 0;

    void Log(const std::string &Line) override { Lines << QString::fromStdString(Line); }
    void MessageBox(const std::string &Text, const std::string &Caption) override
    {
        Boxes << QString::fromStdString(Caption + "|" + Text);
    }
    void ErrorDialog(const std::string &Text) override { Dialogs << QString::fromStdString(Text); }
    bool Traffic() override { return TrafficOn; }
    void Progress(uint64_t Done, uint64_t Total) override
    {
        LastDone = Done;
        LastTotal = Total;
        if (OnProgress)
            OnProgress(Done, Total);
    }
};

std::vector<uint8_t> Hex(const QString &Text)
{
    std::vector<uint8_t> Out;
    for (const QString &T : Text.split(' ', Qt::SkipEmptyParts))
        Out.push_back(static_cast<uint8_t>(T.toUInt(nullptr, 16)));
    return Out;
}

QString HexText(const uint8_t *Data, size_t Count)
{
    QStringList Parts;
    for (size_t i = 0; i < Count; ++i)
        Parts << QStringLiteral("%1").arg(Data[i], 2, 16, QLatin1Char('0')).toUpper();
    return Parts.join(' ');
}

QStringList ToList(const std::vector<std::string> &V)
{
    QStringList L;
    for (const auto &S : V)
        L << QString::fromStdString(S);
    return L;
}

// An engine on a scripted port whose pauses are recorded among its calls.
struct Rig {
    ReplyPort Port;
    RecordingHost Host;
    TBslEngine Engine{Port, Host, 3};
    Rig()
    {
        Engine.SetSleep([this](unsigned Ms) { Port.Calls.push_back("sleep " + std::to_string(Ms)); });
    }
};

std::vector<uint8_t> Pattern(size_t Count, uint8_t Seed)
{
    std::vector<uint8_t> V(Count);
    for (size_t i = 0; i < Count; ++i)
        V[i] = static_cast<uint8_t>(Seed + i * 7);
    return V;
}

// A project in memory (complete) from blocks.
struct Blk {
    uint16_t Address;
    std::vector<uint8_t> Bytes;
};
TMolvarProject MakeProject(const std::vector<Blk> &Blocks)
{
    TMolvarProject P;
    P.Complete = true;
    for (const Blk &B : Blocks) {
        auto M = std::make_unique<TMolvarBlock>();
        M->SetAddress(B.Address);
        for (uint8_t V : B.Bytes)
            M->AddByte(V);
        P.Blocks.push_back(std::move(M));
    }
    return P;
}

// Writes a patch file (one block at 0x0220) and returns its path.
std::string WritePatch(const QTemporaryDir &Dir, const std::vector<uint8_t> &Bytes)
{
    QByteArray T = "@0220\r\n";
    for (uint8_t V : Bytes)
        T += QByteArray::number(V, 16) + " ";
    T = T.trimmed() + "\r\nq\r\n";
    const QString Path = Dir.filePath("patch.txt");
    QFile F(Path);
    F.open(QIODevice::WriteOnly);
    F.write(T);
    return Path.toStdString();
}

const std::vector<uint8_t> PatchBytes = Pattern(40, 0x90);

}  // namespace

Q_DECLARE_METATYPE(TBslResult)

class TstEngine : public QObject
{
    Q_OBJECT

private slots:
    void frames_data();
    void frames();
    void classification_data();
    void classification();
    void replyReading_data();
    void replyReading();
    void lengthGuard_data();
    void lengthGuard();
    void trafficLog();
    void silentLoader();
    void controlLines_data();
    void controlLines();
    void abortInEntryPause();
    void sequence_data();
    void sequence();
    void oddBlocks_data();
    void oddBlocks();
    void readBackAnsweredByAck();
    void abortBetweenFrames();
    void emptyPatchBlock();
    void twoEnginesSideBySide();
    void changeSpeed_data();
    void changeSpeed();
};

// Every frame the device operations send, byte for byte.
void TstEngine::frames_data()
{
    QTest::addColumn<int>("cmd");
    QTest::addColumn<int>("addr");
    QTest::addColumn<int>("len");
    QTest::addColumn<QString>("src");  // data bytes, empty for none
    QTest::addColumn<QString>("frame");

    QTest::newRow("mass erase, key in both fields") << 0x18 << 0xA506 << 0xA506 << ""
                                                    << "80 18 04 04 06 A5 06 A5 7B E3";
    QTest::newRow("version read") << 0x14 << 0x0FFA << 2 << "" << "80 14 04 04 FA 0F 02 00 83 E0";
    QTest::newRow("load pc warm start") << 0x1A << 0x0C22 << 0 << "" << "80 1A 04 04 22 0C 00 00 59 ED";
    QTest::newRow("load pc patch") << 0x1A << 0x0220 << 0 << "" << "80 1A 04 04 20 02 00 00 5B E3";
    QTest::newRow("change speed 19200") << 0x20 << 0x86E0 << 1 << "" << "80 20 04 04 E0 86 01 00 9A 5D";
    QTest::newRow("change speed 38400") << 0x20 << 0x87E0 << 2 << "" << "80 20 04 04 E0 87 02 00 99 5C";
    QString Ff32 = QString("FF ").repeated(32).trimmed();
    QTest::newRow("erased-chip password") << 0x10 << 0xFFE0 << 32 << Ff32
                                          << "80 10 24 24 E0 FF 20 00 " + Ff32 + " 9B 34";
    QTest::newRow("write at odd address") << 0x12 << 0x1001 << 2 << "11 22"
                                          << "80 12 08 08 00 10 04 00 FF 11 22 FF AE 1B";
    QTest::newRow("write odd count") << 0x12 << 0x1000 << 3 << "01 02 03"
                                     << "80 12 08 08 00 10 04 00 01 02 03 FF 71 08";
    QStringList Data;
    for (int i = 0; i < 240; ++i)
        Data << QStringLiteral("%1").arg(i, 2, 16, QLatin1Char('0')).toUpper();
    QTest::newRow("full frame at odd address") << 0x12 << 0x1001 << 240 << Data.join(' ')
                                               << "80 12 F6 F6 00 10 F2 00 FF " + Data.join(' ') + " FF 84 F4";
}

void TstEngine::frames()
{
    QFETCH(int, cmd);
    QFETCH(int, addr);
    QFETCH(int, len);
    QFETCH(QString, src);
    QFETCH(QString, frame);

    Rig R;
    R.Port.Replies.push_back(cmd == 0x14 ? Hex("80 00 02 02 12 34 6F C9") : std::vector<uint8_t>{0x90});
    std::vector<uint8_t> Src = Hex(src);
    uint8_t Dst[300] = {};
    const TBslResult Res = R.Engine.BslCommand(static_cast<uint8_t>(cmd), static_cast<uint16_t>(addr),
                                               static_cast<uint16_t>(len), src.isEmpty() ? nullptr : Src.data(),
                                               cmd == 0x14 ? Dst : nullptr);
    QCOMPARE(Res, brOk);
    QCOMPARE(R.Port.Written.size(), size_t(1));
    QCOMPARE(HexText(R.Port.Written[0].data(), R.Port.Written[0].size()), frame);
    // Sync first, then the frame, then the reply's first byte.
    QCOMPARE(ToList(R.Port.Calls).mid(0, 6),
             QStringList({"flush 0", "putch 128", "getch", "flush 0", "write", "read 1"}));
}

// How replies are classified: only a whole, intact data reply of at least the
// asked length is data; an abort during the exchange fails it.
void TstEngine::classification_data()
{
    QTest::addColumn<QString>("reply");   // bytes received; empty: nothing
    QTest::addColumn<bool>("withDst");    // a version read (2 bytes asked for)
    QTest::addColumn<bool>("abort");      // asked for while the frame is under way
    QTest::addColumn<TBslResult>("result");
    QTest::addColumn<QString>("dst");     // the caller's two bytes afterwards

    const QString Good = "80 00 02 02 12 34 6F C9";
    QTest::newRow("ack") << "90" << false << false << brOk << "EE EE";
    QTest::newRow("ack while aborting") << "90" << false << true << brFailed << "EE EE";
    QTest::newRow("refusal") << "A0" << false << false << brNak << "EE EE";
    QTest::newRow("refusal while aborting") << "A0" << false << true << brFailed << "EE EE";
    QTest::newRow("no reply") << "" << false << false << brFailed << "EE EE";
    QTest::newRow("unknown kind") << "55" << false << false << brFailed << "EE EE";
    QTest::newRow("data reply") << Good << true << false << brOk << "12 34";
    QTest::newRow("data reply while aborting") << Good << true << true << brFailed << "12 34";
    QTest::newRow("data reply with more than asked") << "80 00 04 04 12 34 56 78 3F B7" << true << false << brOk
                                                     << "12 34";
    QTest::newRow("data reply to a command without data") << Good << false << false << brOk << "EE EE";
    QTest::newRow("read answered by ack") << "90" << true << false << brNak << "EE EE";
    QTest::newRow("read answered by refusal") << "A0" << true << false << brNak << "EE EE";
    QTest::newRow("read answered by nothing") << "" << true << false << brFailed << "EE EE";
    QTest::newRow("read answered by unknown kind") << "55" << true << false << brFailed << "EE EE";
    QTest::newRow("bad checksum") << "80 00 02 02 12 34 00 00" << true << false << brNak << "EE EE";
    QTest::newRow("bad checksum while aborting") << "80 00 02 02 12 34 00 00" << true << true << brNak << "EE EE";
    QTest::newRow("short data reply") << "80 00 02 02 12" << true << false << brNak << "EE EE";
    QTest::newRow("checksum byte missing") << "80 00 02 02 12 34 6F" << true << false << brNak << "EE EE";
    QTest::newRow("length bytes differ") << "80 00 02 03 12 34 6F C9" << true << false << brNak << "EE EE";
    QTest::newRow("fewer data bytes than asked") << "80 00 01 01 12 6C FE" << true << false << brNak << "EE EE";
    QTest::newRow("empty data reply") << "80 00 00 00 7F FF" << true << false << brNak << "EE EE";
}

void TstEngine::classification()
{
    QFETCH(QString, reply);
    QFETCH(bool, withDst);
    QFETCH(bool, abort);
    QFETCH(TBslResult, result);
    QFETCH(QString, dst);

    Rig R;
    if (!reply.isEmpty())
        R.Port.Replies.push_back(Hex(reply));
    if (abort)
        R.Port.OnWrite = [&] { R.Engine.Abort(); };
    uint8_t Dst[2] = {0xEE, 0xEE};
    const TBslResult Res = withDst ? R.Engine.BslCommand(cmdTxBlock, 0x0FFA, 2, nullptr, Dst)
                                   : R.Engine.BslCommand(cmdMassErase, 0xA506, 0, nullptr, nullptr);
    QCOMPARE(Res, result);
    QCOMPARE(HexText(Dst, 2), dst);
    QVERIFY(R.Host.Boxes.isEmpty());
}

// A read ends when the reply is complete: one byte for an acknowledge, the
// header and then the announced length for a data reply. Stray bytes after it
// are left for the next sync's flush; a reply cut short ends at a gap.
void TstEngine::replyReading_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("trickle");     // bytes per read, 0: as they are
    QTest::addColumn<bool>("withDst");
    QTest::addColumn<TBslResult>("result");
    QTest::addColumn<QStringList>("reads");  // the read and time-out calls after the write

    const QStringList Slices = {"timeouts 50 50"};
    QTest::newRow("ack, stray bytes after it") << "90 55 55" << 0 << false << brOk << QStringList({"read 1"});
    QTest::newRow("data reply, stray bytes after it")
        << "80 00 02 02 12 34 6F C9 55 55" << 0 << true << brOk
        << QStringList({"read 1", "timeouts 50 50", "read 3", "read 4", "timeouts 2000 50"});
    QTest::newRow("data reply in single bytes")
        << "80 00 02 02 12 34 6F C9" << 1 << true << brOk
        << QStringList({"read 1", "timeouts 50 50", "read 3", "read 2", "read 1", "read 4", "read 3", "read 2",
                        "read 1", "timeouts 2000 50"});
    QTest::newRow("data reply cut short after its header")
        << "80 00 02 02" << 0 << true << brNak
        << QStringList({"read 1", "timeouts 50 50", "read 3", "read 4", "timeouts 2000 50"});
    QTest::newRow("only the first byte") << "80" << 0 << true << brNak
                                         << QStringList({"read 1", "timeouts 50 50", "read 3", "timeouts 2000 50"});
}

void TstEngine::replyReading()
{
    QFETCH(QString, reply);
    QFETCH(int, trickle);
    QFETCH(bool, withDst);
    QFETCH(TBslResult, result);
    QFETCH(QStringList, reads);

    Rig R;
    R.Port.Replies.push_back(Hex(reply));
    R.Port.Trickle = trickle;
    uint8_t Dst[2] = {};
    const TBslResult Res = withDst ? R.Engine.BslCommand(cmdTxBlock, 0x0FFA, 2, nullptr, Dst)
                                   : R.Engine.BslCommand(cmdMassErase, 0xA506, 0, nullptr, nullptr);
    QCOMPARE(Res, result);
    const QStringList Calls = ToList(R.Port.Calls);
    QCOMPARE(Calls.mid(Calls.indexOf("write") + 1), reads);
    if (result == brOk && withDst)
        QCOMPARE(HexText(Dst, 2), QString("12 34"));
}

// Nothing that could pass the frame buffer or the one-byte length is sent.
void TstEngine::lengthGuard_data()
{
    QTest::addColumn<int>("cmd");
    QTest::addColumn<int>("addr");
    QTest::addColumn<int>("len");
    QTest::addColumn<bool>("src");
    QTest::addColumn<bool>("dst");
    QTest::addColumn<bool>("sent");
    QTest::newRow("write 250 at even address") << 0x12 << 0x1000 << 250 << true << false << true;
    QTest::newRow("write 250 at odd address") << 0x12 << 0x1001 << 250 << true << false << false;
    QTest::newRow("write 251") << 0x12 << 0x1000 << 251 << true << false << false;
    QTest::newRow("write without data, 295") << 0x12 << 0x1000 << 295 << false << false << false;
    QTest::newRow("password without data, 300") << 0x10 << 0xFFE0 << 300 << false << false << false;
    QTest::newRow("read 250") << 0x14 << 0x1000 << 250 << false << true << true;
    QTest::newRow("read 251") << 0x14 << 0x1000 << 251 << false << true << false;
    QTest::newRow("erase key in the count") << 0x18 << 0xA506 << 0xA506 << false << false << true;
}

void TstEngine::lengthGuard()
{
    QFETCH(int, cmd);
    QFETCH(int, addr);
    QFETCH(int, len);
    QFETCH(bool, src);
    QFETCH(bool, dst);
    QFETCH(bool, sent);

    Rig R;
    R.Port.Replies.push_back({0x90});
    std::vector<uint8_t> Src(300, 0x11), Dst(300, 0);
    R.Engine.BslCommand(uint8_t(cmd), uint16_t(addr), uint16_t(len), src ? Src.data() : nullptr,
                        dst ? Dst.data() : nullptr);
    QCOMPARE(R.Port.Written.size(), size_t(sent ? 1 : 0));
    if (!sent)
        QVERIFY(R.Port.Calls.empty());
}

void TstEngine::trafficLog()
{
    Rig R;
    R.Host.TrafficOn = true;
    R.Port.Replies = {{0x90}, {}, Hex("80 00 02 02 12 34 6F C9")};
    uint8_t Dst[2];
    QCOMPARE(R.Engine.BslCommand(cmdMassErase, 0xA506, 0xA506, nullptr, nullptr), brOk);
    QCOMPARE(R.Engine.BslCommand(cmdMassErase, 0xA506, 0xA506, nullptr, nullptr), brFailed);
    QCOMPARE(R.Engine.BslCommand(cmdTxBlock, 0x0FFA, 2, nullptr, Dst), brOk);
    QCOMPARE(R.Host.Lines, QStringList({"(10)-> 80 18 04 04 06 A5 06 A5 7B E3 ", "(1)<- 90 ",
                                        "(10)-> 80 18 04 04 06 A5 06 A5 7B E3 ", "(0)<- ",
                                        "(10)-> 80 14 04 04 FA 0F 02 00 83 E0 ", "(8)<- 80 00 02 02 12 34 6F C9 "}));

    // Off: the same bytes go out, nothing is logged.
    R.Host.TrafficOn = false;
    R.Host.Lines.clear();
    R.Port.Replies = {{0x90}};
    R.Port.Written.clear();
    QCOMPARE(R.Engine.BslCommand(cmdMassErase, 0xA506, 0xA506, nullptr, nullptr), brOk);
    QCOMPARE(HexText(R.Port.Written[0].data(), 10), QString("80 18 04 04 06 A5 06 A5 7B E3"));
    QVERIFY(R.Host.Lines.isEmpty());
}

void TstEngine::silentLoader()
{
    Rig R;
    R.Host.TrafficOn = true;
    R.Port.SyncAnswer = -1;
    QCOMPARE(R.Engine.BslCommand(cmdMassErase, 0xA506, 0xA506, nullptr, nullptr), brFailed);
    QCOMPARE(R.Host.Boxes, QStringList({"Ощибка!|Нет ответа от BSL."}));
    QVERIFY(R.Host.Lines.isEmpty());
    QCOMPARE(ToList(R.Port.Calls), QStringList({"flush 0", "putch 128", "getch"}));

    // A wrong sync answer is no answer either.
    R.Port.SyncAnswer = 0xA0;
    QCOMPARE(R.Engine.BslCommand(cmdMassErase, 0xA506, 0xA506, nullptr, nullptr), brFailed);
    QCOMPARE(R.Host.Boxes.size(), 2);
    QVERIFY(R.Port.Written.empty());
}

// The entry and run sequences through every wiring: the defaults are the
// plain level shifter's sequence call for call.
void TstEngine::controlLines_data()
{
    QTest::addColumn<bool>("invDtr");
    QTest::addColumn<bool>("invRts");
    QTest::addColumn<bool>("swap");
    QTest::addColumn<int>("delay");
    QTest::addColumn<QStringList>("enter");
    QTest::addColumn<QStringList>("run");

    QTest::newRow("defaults") << false << false << false << 0
        << QStringList({"RTS 1", "sleep 1000", "DTR 1", "RTS 1", "RTS 0", "RTS 1", "RTS 0", "RTS 1", "RTS 0",
                        "RTS 1", "DTR 0", "RTS 0", "RTS 1"})
        << QStringList({"DTR 1", "DTR 0"});
    QTest::newRow("DTR inverted") << true << false << false << 0
        << QStringList({"RTS 1", "sleep 1000", "DTR 0", "RTS 1", "RTS 0", "RTS 1", "RTS 0", "RTS 1", "RTS 0",
                        "RTS 1", "DTR 1", "RTS 0", "RTS 1"})
        << QStringList({"DTR 0", "DTR 1"});
    QTest::newRow("RTS inverted") << false << true << false << 0
        << QStringList({"RTS 0", "sleep 1000", "DTR 1", "RTS 0", "RTS 1", "RTS 0", "RTS 1", "RTS 0", "RTS 1",
                        "RTS 0", "DTR 0", "RTS 1", "RTS 0"})
        << QStringList({"DTR 1", "DTR 0"});
    QTest::newRow("swapped") << false << false << true << 0
        << QStringList({"DTR 1", "sleep 1000", "RTS 1", "DTR 1", "DTR 0", "DTR 1", "DTR 0", "DTR 1", "DTR 0",
                        "DTR 1", "RTS 0", "DTR 0", "DTR 1"})
        << QStringList({"RTS 1", "RTS 0"});
    QTest::newRow("swapped, both inverted") << true << true << true << 0
        << QStringList({"DTR 0", "sleep 1000", "RTS 0", "DTR 0", "DTR 1", "DTR 0", "DTR 1", "DTR 0", "DTR 1",
                        "DTR 0", "RTS 1", "DTR 1", "DTR 0"})
        << QStringList({"RTS 0", "RTS 1"});
    QTest::newRow("line delay") << false << false << false << 3
        << QStringList({"RTS 1", "sleep 3", "sleep 1000", "DTR 1", "sleep 3", "RTS 1", "sleep 3", "RTS 0",
                        "sleep 3", "RTS 1", "sleep 3", "RTS 0", "sleep 3", "RTS 1", "sleep 3", "RTS 0", "sleep 3",
                        "RTS 1", "sleep 3", "DTR 0", "sleep 3", "RTS 0", "sleep 3", "RTS 1", "sleep 3"})
        << QStringList({"DTR 1", "sleep 3", "DTR 0", "sleep 3"});
}

void TstEngine::controlLines()
{
    QFETCH(bool, invDtr);
    QFETCH(bool, invRts);
    QFETCH(bool, swap);
    QFETCH(int, delay);
    QFETCH(QStringList, enter);
    QFETCH(QStringList, run);

    Rig R;
    TBslWiring W;
    W.InvertDtr = invDtr;
    W.InvertRts = invRts;
    W.SwapDtrRts = swap;
    W.LineDelayMs = unsigned(delay);
    R.Engine.SetWiring(W);
    QVERIFY(R.Engine.EnterBsl());
    QCOMPARE(ToList(R.Port.Calls), enter);
    R.Port.Calls.clear();
    R.Engine.RunTarget();
    QCOMPARE(ToList(R.Port.Calls), run);
}

// An abort in the entry pause sends nothing more: no pulses, no erase. The
// real pause (no sleep seam) ends at once.
void TstEngine::abortInEntryPause()
{
    ReplyPort Port;
    RecordingHost Host;
    TBslEngine Engine(Port, Host, 1);
    BslTarget Target;
    const auto Start = std::chrono::steady_clock::now();
    std::thread Aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Engine.Abort();
    });
    const TMolvarProject P = MakeProject({{0xF000, {1, 2}}});
    QVERIFY(!Engine.ProgramDevice(P, "patch.txt"));
    Aborter.join();
    QVERIFY(std::chrono::steady_clock::now() - Start < std::chrono::milliseconds(900));
    QCOMPARE(ToList(Port.Calls), QStringList({"RTS 1"}));
    QCOMPARE(Host.Lines, QStringList({"Прервано оператором.", "Ошибка!"}));
    QCOMPARE(Engine.LastFailure(), TBslFailure::Aborted);
}

// Whole runs against the simulated loader, on both loader paths, with the
// log lines of each step.
void TstEngine::sequence_data()
{
    QTest::addColumn<int>("verLo");
    QTest::addColumn<bool>("patch");
    QTest::newRow("new loader") << 0x61 << false;
    QTest::newRow("old loader, patch") << 0x10 << true;
}

void TstEngine::sequence()
{
    QFETCH(int, verLo);
    QFETCH(bool, patch);

    QTemporaryDir Dir;
    BslTarget Target;
    Target.SetVersion(0x01, uint8_t(verLo));
    Target.SetExpectedPatch(PatchBytes);
    ScriptedPort Port(&Target);
    RecordingHost Host;
    TBslEngine Engine(Port, Host, 1);
    Engine.SetSleep([](unsigned) {});
    const std::vector<Blk> Blocks = {{0xF000, Pattern(300, 0x31)}, {0xFFFE, {0x00, 0xF0}}};
    const TMolvarProject P = MakeProject(Blocks);
    QVERIFY(Engine.ProgramDevice(P, WritePatch(Dir, PatchBytes)));

    QStringList Steps;
    for (const QString &L : Host.Lines)
        if (!L.contains(":  "))   // dump lines aside
            Steps << L;
    QStringList Expected = {"Очистка памяти...", "Ok.", "Проверка пароля...", "Ok.", "Проверка версии BSL...",
                            "Ok.", "BSL Ver = 01." + QStringLiteral("%1").arg(verLo, 2, 16, QLatin1Char('0')).toUpper()};
    if (patch)
        Expected << "Необходим патч." << "Старт с $C22..." << "Ok." << "Проверка пароля..." << "Ok."
                 << "Загрузка патча..." << "Ok." << "Проверка патча..." << "Ok.";
    Expected << "Проверка чистоты..." << "Запись программы..." << "Ok." << "Ok." << "Проверка программы..."
             << "Ok." << "Ok." << "Запуск программы...";
    QCOMPARE(Steps, Expected);
    for (const Blk &B : Blocks)
        QVERIFY(Target.Memory(B.Address, B.Bytes.size()) == B.Bytes);
    QVERIFY(Target.Running());
    QCOMPARE(Host.LastDone, uint64_t(2 * 302));
    QCOMPARE(Host.LastTotal, uint64_t(2 * 302));
    QCOMPARE(Engine.LastFailure(), TBslFailure::None);
}

// Blocks at odd addresses and of odd lengths read back on every loader: a
// read-back frame asks from the even address below, for an even count; the
// dump still starts at the block's own address.
void TstEngine::oddBlocks_data()
{
    QTest::addColumn<int>("verLo");
    QTest::newRow("1.10") << 0x10;
    QTest::newRow("1.30") << 0x30;
    QTest::newRow("1.60") << 0x60;
}

void TstEngine::oddBlocks()
{
    QFETCH(int, verLo);
    QTemporaryDir Dir;
    BslTarget Target;
    Target.SetVersion(0x01, uint8_t(verLo));
    Target.SetExpectedPatch(PatchBytes);
    ScriptedPort Port(&Target);
    RecordingHost Host;
    TBslEngine Engine(Port, Host, 1);
    Engine.SetSleep([](unsigned) {});
    const std::vector<Blk> Blocks = {{0xF001, Pattern(3, 0x10)}, {0xE000, Pattern(245, 0x20)},
                                     {0xD001, Pattern(482, 0x30)}, {0xFFFF, {0x42}}};
    const TMolvarProject P = MakeProject(Blocks);
    QVERIFY2(Engine.ProgramDevice(P, WritePatch(Dir, PatchBytes)), qPrintable(Host.Lines.join('\n')));
    for (const Blk &B : Blocks)
        QVERIFY(Target.Memory(B.Address, B.Bytes.size()) == B.Bytes);
    const QStringList &L = Host.Lines;
    const int V = L.indexOf("Проверка программы...");
    QVERIFY(V > 0);
    QCOMPARE(L.at(V + 1), QString("F001:  10 17 1E"));
    QVERIFY(L.contains("FFFF:  42"));
}

// A read-back answered by a bare acknowledge is no data: the run fails.
void TstEngine::readBackAnsweredByAck()
{
    Rig R;
    R.Port.Replies = {{0x90}, {0x90}, Hex("80 00 02 02 01 61 7C 9C"), {0x90}, {0x90}};
    const TMolvarProject P = MakeProject({{0xF000, {0x00, 0x00}}});
    QVERIFY(!R.Engine.ProgramDevice(P, "patch.txt"));
    QCOMPARE(R.Host.Lines.mid(R.Host.Lines.size() - 3),
             QStringList({"Ok.", "Проверка программы...", "Ошибка!"}));
    QCOMPARE(R.Engine.LastFailure(), TBslFailure::Refused);
    QCOMPARE(R.Engine.LastStep(), std::string("Проверка программы..."));
}

// "Прервать" between two frames: the next frame is not sent.
void TstEngine::abortBetweenFrames()
{
    BslTarget Target;
    ScriptedPort Port(&Target);
    RecordingHost Host;
    TBslEngine Engine(Port, Host, 1);
    Engine.SetSleep([](unsigned) {});
    Host.OnProgress = [&](uint64_t Done, uint64_t) {
        if (Done == 240)
            Engine.Abort();
    };
    const TMolvarProject P = MakeProject({{0xF000, Pattern(300, 1)}});
    QVERIFY(!Engine.ProgramDevice(P, "patch.txt"));
    QCOMPARE(Host.Lines.mid(Host.Lines.size() - 3),
             QStringList({Host.Lines.at(Host.Lines.size() - 3), "Прервано оператором.", "Ошибка!"}));
    QVERIFY(Host.Lines.at(Host.Lines.size() - 3).startsWith("F000:"));
    QCOMPARE(Target.FramesReceived(), 4);   // erase, password, version, one write
    QCOMPARE(Engine.LastFailure(), TBslFailure::Aborted);
}

// A patch whose first block holds no byte has nothing to run: refused like a
// patch without a block, before any patch frame.
void TstEngine::emptyPatchBlock()
{
    QTemporaryDir Dir;
    BslTarget Target;
    Target.SetVersion(0x01, 0x10);
    ScriptedPort Port(&Target);
    RecordingHost Host;
    TBslEngine Engine(Port, Host, 1);
    Engine.SetSleep([](unsigned) {});
    QFile F(Dir.filePath("patch.txt"));
    F.open(QIODevice::WriteOnly);
    F.write("@0220\r\n@0300\r\n01 02\r\nq\r\n");
    F.close();
    QVERIFY(!Engine.ProgramDevice(MakeProject({{0xF000, {1, 2}}}), Dir.filePath("patch.txt").toStdString()));
    QCOMPARE(Host.Lines.last(), QString("Файл патча не содержит ни одного блока."));
    QCOMPARE(Host.Dialogs, QStringList({"Файл патча не содержит ни одного блока."}));
    QCOMPARE(Target.FramesReceived(), 5);
    QCOMPARE(Engine.LastFailure(), TBslFailure::Patch);
}

// Two engines program two chips on two pseudo-terminals at the same time,
// through the real serial binding.
void TstEngine::twoEnginesSideBySide()
{
    struct Board {
        BslTarget Target;
        std::unique_ptr<PtyTarget> Pty;
        RecordingHost Host;
        std::unique_ptr<TBslEngine> Engine;
        bool Ok = false;
    };
    Board Boards[2];
    const TMolvarProject P = MakeProject({{0xE000, Pattern(2000, 7)}, {0xFFFE, {0x00, 0xE0}}});
    for (int i = 0; i < 2; ++i) {
        Board &B = Boards[i];
        B.Target.SetStartInLoader(true);
        B.Target.SetVersion(0x01, uint8_t(0x61 + i));
        B.Pty = std::make_unique<PtyTarget>(&B.Target);
        QVERIFY(!B.Pty->SlavePath().empty());
        QCOMPARE(sio_SetDevice(40 + i, B.Pty->SlavePath().c_str()), 0);
        B.Engine = std::make_unique<TBslEngine>(SioBinding(), B.Host, 40 + i);
        QCOMPARE(B.Engine->OpenPort(), 0);
    }
    std::thread Threads[2];
    for (int i = 0; i < 2; ++i)
        Threads[i] = std::thread([&, i] { Boards[i].Ok = Boards[i].Engine->ProgramDevice(P, "patch.txt"); });
    for (auto &T : Threads)
        T.join();
    for (Board &B : Boards) {
        B.Engine->ClosePort();
        QVERIFY2(B.Ok, qPrintable(B.Host.Lines.join('\n')));
        QVERIFY(B.Target.Memory(0xE000, 2000) == Pattern(2000, 7));
        QVERIFY(B.Host.Lines.contains(B.Engine->Port() == 40 ? "BSL Ver = 01.61" : "BSL Ver = 01.62"));
    }
}

// A faster line on loaders that know the change of speed (1.60 on): asked
// for after the version step; a refusal keeps 9600, silence at the new speed
// ends the run with a hint; older loaders are never asked.
void TstEngine::changeSpeed_data()
{
    QTest::addColumn<int>("verLo");
    QTest::addColumn<unsigned>("baud");
    QTest::addColumn<int>("fault");       // at frame 3, the change of speed
    QTest::addColumn<QStringList>("lines");  // from the version line on, up to "Проверка чистоты..."
    QTest::addColumn<bool>("ok");
    QTest::addColumn<unsigned>("lineBaud");  // the chip's line speed during the writes

    const int None = int(FaultKind::None);
    QTest::newRow("38400 on 1.60") << 0x60 << 38400u << None
        << QStringList({"BSL Ver = 01.60", "Смена скорости: 38400...", "Ok.", "Проверка чистоты..."}) << true << 38400u;
    QTest::newRow("19200 on 1.60") << 0x60 << 19200u << None
        << QStringList({"BSL Ver = 01.60", "Смена скорости: 19200...", "Ok.", "Проверка чистоты..."}) << true << 19200u;
    QTest::newRow("refused") << 0x60 << 38400u << int(FaultKind::Refuse)
        << QStringList({"BSL Ver = 01.60", "Смена скорости: 38400...",
                        "BSL не поддерживает смену скорости, работа продолжается на 9600.", "Проверка чистоты..."})
        << true << 9600u;
    QTest::newRow("silent at the new speed") << 0x60 << 38400u << int(FaultKind::SilentAfterBaud)
        << QStringList({"BSL Ver = 01.60", "Смена скорости: 38400...",
                        "Нет ответа от BSL на скорости 38400. Установите Baud=9600 в разделе [Bsl] файла settings.ini.",
                        "Ошибка!"})
        << false << 38400u;
    QTest::newRow("1.50 never asked") << 0x50 << 38400u << None
        << QStringList({"BSL Ver = 01.50", "Проверка чистоты..."}) << true << 9600u;
    QTest::newRow("9600 never asks") << 0x60 << 9600u << None
        << QStringList({"BSL Ver = 01.60", "Проверка чистоты..."}) << true << 9600u;
}

void TstEngine::changeSpeed()
{
    QFETCH(int, verLo);
    QFETCH(unsigned, baud);
    QFETCH(int, fault);
    QFETCH(QStringList, lines);
    QFETCH(bool, ok);
    QFETCH(unsigned, lineBaud);

    BslTarget Target;
    Target.SetVersion(0x01, uint8_t(verLo));
    if (FaultKind(fault) != FaultKind::None)
        Target.AddFault({FaultKind(fault), 3});
    ScriptedPort Port(&Target);
    RecordingHost Host;
    TBslEngine Engine(Port, Host, 1);
    Engine.SetSleep([](unsigned) {});
    QVERIFY(Engine.SetBaud(baud));
    Host.TrafficOn = qEnvironmentVariableIsSet("DEBUG_TRAFFIC");
    unsigned SeenBaud = 0;
    Host.OnProgress = [&](uint64_t Done, uint64_t) {
        if (Done > 0 && !SeenBaud)
            SeenBaud = Target.LineBaud();
    };
    const std::vector<Blk> Blocks = {{0xF000, Pattern(600, 3)}, {0xFFFE, {0x00, 0xF0}}};
    const bool Done = Engine.ProgramDevice(MakeProject(Blocks), "patch.txt");
    if (qEnvironmentVariableIsSet("DEBUG_TRAFFIC"))
        for (const QString &L : Host.Lines)
            fprintf(stderr, "%s\n", qPrintable(L.left(60)));
    QCOMPARE(Done, ok);
    const int V = Host.Lines.indexOf(lines.first());
    QVERIFY(V > 0);
    QCOMPARE(Host.Lines.mid(V, lines.size()), lines);
    if (ok) {
        QCOMPARE(Host.Lines.last(), QString("Запуск программы..."));
        QCOMPARE(SeenBaud, lineBaud);
        for (const Blk &B : Blocks)
            QVERIFY(Target.Memory(B.Address, B.Bytes.size()) == B.Bytes);
    } else {
        QCOMPARE(Host.Lines.last(), QString("Ошибка!"));
        QCOMPARE(Engine.LastFailure(), TBslFailure::Speed);
    }
    QVERIFY(Host.Boxes.isEmpty());
    const std::vector<uint8_t> Cmds = Target.CommandLog();
    QCOMPARE(std::count(Cmds.begin(), Cmds.end(), cmdChangeBaud), lines.size() > 2 ? 1 : 0);
}

QTEST_GUILESS_MAIN(TstEngine)
#include "tst_engine.moc"
