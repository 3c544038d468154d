// The link of the loader engine: frames byte for byte, reply reading and
// classification, the traffic lines, the silent loader and the control lines.
#include <QtTest>

#include "recordinghost.h"
#include "replyport.h"
#include "testkit.h"
#include "tst_engine.h"

using namespace testkit;

namespace {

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

}  // namespace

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

// A read ends when the reply is complete: one byte for an acknowledge; for a
// data reply the rest in one read of what was asked for (or its header first
// when nothing was asked for), then what more its header announces. Stray
// bytes after it are left for the next sync's flush. A read that brings fewer
// bytes than it asked for ended at a gap (the binding waits for every byte
// asked for, or for the gap): the reply is over. The port's time-outs are
// never touched.
void TstEngine::replyReading_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("trickle");     // bytes per read, 0: as they are
    QTest::addColumn<bool>("withDst");
    QTest::addColumn<TBslResult>("result");
    QTest::addColumn<QStringList>("reads");  // the port calls after the write

    QTest::newRow("ack, stray bytes after it") << "90 55 55" << 0 << false << brOk << QStringList({"read 1"});
    QTest::newRow("data reply, stray bytes after it")
        << "80 00 02 02 12 34 6F C9 55 55" << 0 << true << brOk << QStringList({"read 1", "read 7"});
    QTest::newRow("data reply longer than asked")
        << "80 00 04 04 12 34 56 78 3F B7 55" << 0 << true << brOk << QStringList({"read 1", "read 7", "read 2"});
    QTest::newRow("data reply to a command without data")
        << "80 00 02 02 12 34 6F C9 55" << 0 << false << brOk << QStringList({"read 1", "read 3", "read 4"});
    QTest::newRow("a short read ends the reply")
        << "80 00 02 02 12 34 6F C9" << 1 << true << brNak << QStringList({"read 1", "read 7"});
    QTest::newRow("data reply cut short after its header")
        << "80 00 02 02" << 0 << true << brNak << QStringList({"read 1", "read 7"});
    QTest::newRow("only the first byte") << "80" << 0 << true << brNak << QStringList({"read 1", "read 7"});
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

// Each family's entry and start on the plain wiring (DTR: reset, RTS: TEST).
// The ROM loader: TEST high for a second, the pulses, reset released with
// TEST high, a last TEST pulse. The newer family: no pause before the pulses,
// TEST low once reset is released and 250 ms before the first byte (SLAU319
// §1.3.1.1 and Figure 1); its start releases reset with TEST low.
void TstEngine::entryOfEachFamily_data()
{
    QTest::addColumn<int>("family");   // TBslFamily
    QTest::addColumn<QStringList>("enter");
    QTest::addColumn<QStringList>("run");
    const QStringList Pulses{"DTR 1", "RTS 1", "RTS 0", "RTS 1", "RTS 0", "RTS 1", "RTS 0", "RTS 1", "DTR 0", "RTS 0"};
    QTest::newRow("ROM loader") << int(TBslFamily::Rom)
                                << (QStringList{"RTS 1", "sleep 1000"} + Pulses + QStringList{"RTS 1"})
                                << QStringList{"DTR 1", "DTR 0"};
    QTest::newRow("newer family, TEST low at the end (SLAU319 1.3.1.1, Figure 1)")
        << int(TBslFamily::F5xx) << (QStringList{"RTS 1"} + Pulses + QStringList{"sleep 250"})
        << QStringList{"RTS 0", "DTR 1", "DTR 0"};
}

void TstEngine::entryOfEachFamily()
{
    QFETCH(int, family);
    QFETCH(QStringList, enter);
    QFETCH(QStringList, run);

    Rig R;
    R.Engine.SetFamily(TBslFamily(family));
    QVERIFY(R.Engine.EnterBsl());
    QCOMPARE(ToList(R.Port.Calls), enter);
    R.Port.Calls.clear();
    R.Engine.RunTarget();
    QCOMPARE(ToList(R.Port.Calls), run);
}

// A stretch rounded out to whole segments: information segments below the
// main memory, 512-byte main segments aligned to their size (the first one
// clipped to the main memory's start), nothing below the information
// memory or past the reach.
void TstEngine::segmentsOf_data()
{
    QTest::addColumn<bool>("newer");   // the newer family's flash map, else the F2xx ROM map
    QTest::addColumn<uint>("first");
    QTest::addColumn<uint>("last");
    QTest::addColumn<QString>("segments");
    QTest::newRow("one main segment") << false << 0xC123u << 0xC123u << "C000-C1FF";
    QTest::newRow("the first main segment, clipped") << false << 0x1100u << 0x1100u << "1100-11FF";
    QTest::newRow("across information and main memory") << false << 0x10F0u << 0x1110u << "10C0-10FF 1100-11FF";
    QTest::newRow("below the information memory") << false << 0x0F00u << 0x0FFFu << "";
    QTest::newRow("from below the information memory") << false << 0x0F00u << 0x1000u << "1000-103F";
    QTest::newRow("past the reach") << false << 0xFFF0u << 0x1FFFFu << "FE00-FFFF";
    QTest::newRow("newer family, segment A") << true << 0x1990u << 0x1990u << "1980-19FF";
    QTest::newRow("newer family, across 64 KB") << true << 0xFFF0u << 0x10010u << "FE00-FFFF 10000-101FF";
}

void TstEngine::segmentsOf()
{
    QFETCH(bool, newer);
    QFETCH(uint, first);
    QFETCH(uint, last);
    QFETCH(QString, segments);
    const TBslMemoryMap &Map = newer ? f5::VariantOf(TBslChip::F5xx).Map : rom::VariantOf(0xF249, TBslChip::Auto).Map;
    QStringList Got;
    for (const TBslSegment &S : bsl::SegmentsOf(first, last, Map))
        Got << QString("%1-%2").arg(S.First, 4, 16, QChar('0')).arg(S.Last, 4, 16, QChar('0')).toUpper();
    QCOMPARE(Got.join(' '), segments);
}

// The entry words: the two names, a board's steps (blanks or commas between
// them) read back in one spelling, and the first wrong step named.
void TstEngine::entryWords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("read");   // EntryText of what was read; empty: refused
    QTest::addColumn<QString>("bad");    // the step named when refused
    QTest::newRow("preset") << "preset" << "preset" << "";
    QTest::newRow("none") << "none" << "none" << "";
    QTest::newRow("the standard pulses") << "R0 T1 T0 T1 T0 T1 R1 T0" << "R0 T1 T0 T1 T0 T1 R1 T0" << "";
    QTest::newRow("commas and pauses") << "R0,T1, P250  R1,,T0" << "R0 T1 P250 R1 T0" << "";
    QTest::newRow("longest pause") << "P10000" << "P10000" << "";
    QTest::newRow("unknown line") << "R0 X1 T0" << "" << "X1";
    QTest::newRow("level 2") << "R0 T2" << "" << "T2";
    QTest::newRow("lower case") << "r0" << "" << "r0";
    QTest::newRow("pause 0") << "R0 P0" << "" << "P0";
    QTest::newRow("pause too long") << "P10001" << "" << "P10001";
    QTest::newRow("pause with a unit") << "P50ms" << "" << "P50ms";
    QTest::newRow("pause without a number") << "R0 P" << "" << "P";
    QTest::newRow("nothing") << " , " << "" << "";
    QTest::newRow("65 steps") << (QStringList(64, "T1").join(' ') + " T0") << "" << "T0";
}

void TstEngine::entryWords()
{
    QFETCH(QString, text);
    QFETCH(QString, read);
    QFETCH(QString, bad);
    std::string Bad = "unset";
    const std::optional<TBslEntry> E = bsl::ParseEntry(text.toStdString(), &Bad);
    QCOMPARE(E.has_value(), !read.isEmpty());
    if (E)
        QCOMPARE(QString::fromStdString(bsl::EntryText(*E)), read);
    QCOMPARE(QString::fromStdString(Bad), bad);
}

// A board's own entry and none: exactly its steps through the wiring (R on
// DTR, T on RTS; swapped and inverted as the wiring says), then the
// family's settle time; none touches no line and waits for nothing. The
// start stays the family's.
void TstEngine::boardEntry_data()
{
    QTest::addColumn<int>("family");   // TBslFamily
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("swap");
    QTest::addColumn<bool>("invRts");
    QTest::addColumn<QStringList>("enter");
    QTest::addColumn<QStringList>("run");
    QTest::newRow("none, ROM loader") << int(TBslFamily::Rom) << "none" << false << false << QStringList{}
                                      << QStringList{"DTR 1", "DTR 0"};
    QTest::newRow("none, newer family: no settle time") << int(TBslFamily::F5xx) << "none" << false << false
                                                        << QStringList{} << QStringList{"RTS 0", "DTR 1", "DTR 0"};
    QTest::newRow("the standard pulses, ROM loader")
        << int(TBslFamily::Rom) << "R0 T1 T0 T1 T0 T1 R1 T0" << false << false
        << QStringList{"DTR 1", "RTS 1", "RTS 0", "RTS 1", "RTS 0", "RTS 1", "DTR 0", "RTS 0"}
        << QStringList{"DTR 1", "DTR 0"};
    QTest::newRow("newer family: the settle time after the steps")
        << int(TBslFamily::F5xx) << "R0 T1 R1 T0" << false << false
        << QStringList{"DTR 1", "RTS 1", "DTR 0", "RTS 0", "sleep 250"} << QStringList{"RTS 0", "DTR 1", "DTR 0"};
    QTest::newRow("pauses, swapped, RTS inverted") << int(TBslFamily::Rom) << "R0 P50 T1 R1" << true << true
                                                   << QStringList{"RTS 0", "sleep 50", "DTR 1", "RTS 1"}
                                                   << QStringList{"RTS 0", "RTS 1"};
}

void TstEngine::boardEntry()
{
    QFETCH(int, family);
    QFETCH(QString, entry);
    QFETCH(bool, swap);
    QFETCH(bool, invRts);
    QFETCH(QStringList, enter);
    QFETCH(QStringList, run);

    Rig R;
    TBslConfig C;
    C.Family = TBslFamily(family);
    C.Wiring.SwapDtrRts = swap;
    C.Wiring.InvertRts = invRts;
    C.Entry = *bsl::ParseEntry(entry.toStdString());
    R.Engine.Configure(C);
    R.Port.Calls.clear();
    QVERIFY(R.Engine.EnterBsl());
    QCOMPARE(ToList(R.Port.Calls), enter);
    R.Port.Calls.clear();
    R.Engine.RunTarget();
    QCOMPARE(ToList(R.Port.Calls), run);
}

QTEST_GUILESS_MAIN(TstEngine)
