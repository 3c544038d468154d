// The sequence layer of the loader engine: whole runs against the simulated
// loader on both loader paths, the failure of each step with its typed
// outcome, abort, the patch, two engines at once, the change of speed.
#include <future>
#include <thread>

#include <QtTest>

#include "bslsim.h"
#include "recordinghost.h"
#include "replyport.h"
#include "sio.h"
#include "testkit.h"
#include "tst_engine.h"

using bslsim::BslTarget;
using bslsim::FaultKind;
using bslsim::PtyTarget;
using bslsim::ScriptedPort;
using namespace testkit;

namespace {

const std::vector<uint8_t> PatchBytes = Pattern(40, 0x90);
const TMolvarProject Patch = MakePatch(PatchBytes);
const TMolvarProject NoPatch;   // no patch file: incomplete

// An engine on the simulated loader, in process, with no pauses.
struct SimRig {
    BslTarget Target;
    ScriptedPort Port{&Target};
    RecordingHost Host;
    TBslEngine Engine{Port, Host, 1};
    explicit SimRig(uint8_t VerLo = 0x61)
    {
        Target.SetVersion(0x01, VerLo);
        Target.SetExpectedPatch(PatchBytes);
        Engine.SetSleep([](unsigned) {});
    }
};

}  // namespace

// An abort in the entry sends nothing more: no pulses, no erase. The real
// pause (no sleep seam; here a line delay far longer than the test's
// ceiling) ends at the abort.
void TstEngine::abortInEntryPause()
{
    // Tells, across threads, that TEST was raised (the pause follows).
    struct RaisingPort : ReplyPort {
        std::atomic<bool> Raised{false};
        int sio_RTS(int P, int M) override
        {
            const int R = ReplyPort::sio_RTS(P, M);
            Raised = true;
            return R;
        }
    } Port;
    RecordingHost Host;
    TBslEngine Engine(Port, Host, 1);
    TBslWiring W;
    W.LineDelayMs = 120000;
    Engine.SetWiring(W);
    const TMolvarProject P = MakeProject({{0xF000, {1, 2}}});
    auto Run = std::async(std::launch::async, [&] { return Engine.ProgramDevice(P, Patch); });
    QTRY_VERIFY_WITH_TIMEOUT(Port.Raised.load(), 30000);
    Engine.Abort();
    QCOMPARE(Run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    QVERIFY(!Run.get());
    QCOMPARE(ToList(Port.Calls), QStringList({"RTS 1"}));
    QCOMPARE(Host.Lines, QStringList({"Прервано оператором.", "Ошибка!"}));
    QCOMPARE(Engine.Outcome().Failure, TBslFailure::Aborted);
    QCOMPARE(Engine.Outcome().Step, TBslStep::Erase);
    // Nothing was sent: the erase it would have begun with never went out.
    QCOMPARE(Engine.Outcome().Chip, TBslChipState::Untouched);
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

    SimRig R{uint8_t(verLo)};
    BslTarget &Target = R.Target;
    RecordingHost &Host = R.Host;
    const std::vector<TestBlock> Blocks = {{0xF000, Pattern(300, 0x31)}, {0xFFFE, {0x00, 0xF0}}};
    const TMolvarProject P = MakeProject(Blocks);
    QVERIFY(R.Engine.ProgramDevice(P, Patch));

    QStringList Steps;
    for (const QString &L : Host.Lines)
        if (!L.contains(":  "))   // dump lines aside
            Steps << L;
    QStringList Expected = {"Очистка памяти...", "Ok.", "Проверка пароля...", "Ok.", "Проверка версии BSL...",
                            "Ok.", "BSL Ver = 01." + QStringLiteral("%1").arg(verLo, 2, 16, QLatin1Char('0')).toUpper()};
    if (patch)
        Expected << "Необходим патч." << "Старт с $C22..." << "Ok." << "Проверка пароля..." << "Ok."
                 << "Загрузка патча..." << "Ok." << "Проверка патча..." << "Ok.";
    Expected << "Проверка чистоты...";
    if (!patch)
        Expected << "Ok.";   // 1.61 checks the erase
    Expected << "Запись программы..." << "Ok." << "Ok." << "Проверка программы..."
             << "Ok." << "Ok." << "Запуск программы...";
    QCOMPARE(Steps, Expected);
    for (const TestBlock &B : Blocks)
        QVERIFY(Target.Memory(B.Address, B.Bytes.size()) == B.Bytes);
    QVERIFY(Target.Running());
    QCOMPARE(Host.LastDone, uint64_t(2 * 302));
    QCOMPARE(Host.LastTotal, uint64_t(2 * 302));
    QCOMPARE(R.Engine.Outcome().Failure, TBslFailure::None);
    QCOMPARE(R.Engine.Outcome().Step, TBslStep::None);
    QCOMPARE(R.Engine.Outcome().Chip, TBslChipState::Verified);
}

// Blocks at odd addresses and of odd lengths are written and read back on
// every loader, the loaders from 1.40 on verifying each byte as they write
// it: the block at D001 takes three frames that never overlap (239, 240 and
// 3 bytes), so no fill byte lands on a byte already programmed. The dump
// lines start at the block's own address.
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
    SimRig R{uint8_t(verLo)};
    BslTarget &Target = R.Target;
    RecordingHost &Host = R.Host;
    const std::vector<TestBlock> Blocks = {{0xF001, Pattern(3, 0x10)}, {0xE000, Pattern(245, 0x20)},
                                           {0xD001, Pattern(482, 0x30)}, {0xFFFF, {0x42}}};
    const TMolvarProject P = MakeProject(Blocks);
    QVERIFY2(R.Engine.ProgramDevice(P, Patch), qPrintable(Host.Lines.join('\n')));
    for (const TestBlock &B : Blocks)
        QVERIFY(Target.Memory(B.Address, B.Bytes.size()) == B.Bytes);
    const QStringList &L = Host.Lines;
    const int V = L.indexOf("Проверка программы...");
    QVERIFY(V > 0);
    QCOMPARE(L.at(V + 1), QString("F001:  10 17 1E"));
    QVERIFY(L.contains("FFFF:  42"));
    const uint8_t *D = Blocks[2].Bytes.data();
    for (int From : {0, V}) {
        const int At = int(L.indexOf(DumpLine(0xD001, D, 239), From));
        QVERIFY(At > 0);
        QCOMPARE(L.at(At + 1), DumpLine(0xD0F0, D + 239, 240));
        QCOMPARE(L.at(At + 2), DumpLine(0xD1E0, D + 479, 3));
    }
}

// The frames of one block, write and read-back, for each parity of start and
// length: wire address and count of each frame (hexadecimal).
void TstEngine::blockFrames_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("writes");   // "address count" per 0x12 frame
    QTest::addColumn<QString>("reads");    // the same per 0x14 frame
    QTest::newRow("even start, even length") << 0xF000 << 500 << "F000 F0, F0F0 F0, F1E0 14"
                                             << "F000 F0, F0F0 F0, F1E0 14";
    QTest::newRow("even start, odd length") << 0xF000 << 241 << "F000 F0, F0F0 02" << "F000 F0, F0F0 02";
    QTest::newRow("odd start, even length") << 0xF001 << 500 << "F000 F0, F0F0 F0, F1E0 16"
                                            << "F000 F0, F0F0 F0, F1E0 16";
    QTest::newRow("odd start, odd length") << 0xF001 << 481 << "F000 F0, F0F0 F0, F1E0 02"
                                           << "F000 F0, F0F0 F0, F1E0 02";
    QTest::newRow("odd start, one frame") << 0xF001 << 239 << "F000 F0" << "F000 F0";
    QTest::newRow("odd start, one byte over a frame") << 0xF001 << 240 << "F000 F0, F0F0 02" << "F000 F0, F0F0 02";
    QTest::newRow("odd start, two bytes") << 0xF001 << 2 << "F000 04" << "F000 04";
}

void TstEngine::blockFrames()
{
    QFETCH(int, start);
    QFETCH(int, length);
    QFETCH(QString, writes);
    QFETCH(QString, reads);

    SimRig R;
    R.Target.SetStartInLoader(true);
    QVERIFY(R.Engine.MassErase());
    QVERIFY(R.Engine.SendPassword(bsl::ErasedPassword()));
    const std::vector<uint8_t> Bytes = Pattern(size_t(length), 0x11);
    const TMolvarProject P = MakeProject({{uint16_t(start), Bytes}});
    R.Port.Calls.clear();
    QCOMPARE(R.Engine.WriteBlock(P.GetBlock(0), false), brOk);
    QCOMPARE(R.Engine.VerifyBlock(P.GetBlock(0), false, true), brOk);
    QVERIFY(R.Target.Memory(uint16_t(start), Bytes.size()) == Bytes);
    QStringList Frames[2];
    for (const std::string &C : R.Port.Calls) {
        if (C.rfind("write ", 0) != 0)
            continue;
        const std::vector<uint8_t> F = Hex(QString::fromStdString(C.substr(6)));
        Frames[F[1] == cmdRxBlock ? 0 : 1] << HexText({F[5], F[4]}).remove(' ') + " " + HexText({F[6]});
        QCOMPARE(F[7], uint8_t(0));
    }
    QCOMPARE(Frames[0].join(", "), writes);
    QCOMPARE(Frames[1].join(", "), reads);
}

// Two blocks that share a word: the one ends at an even address, the other
// starts right after it, at an odd one. Each sends the word whole, so each
// frame's fill byte lands on a byte the other block programs; it must carry
// that byte, whichever block goes first, or a loader that checks each write
// (1.40 on) finds the byte it has just been sent for not as sent and
// refuses a valid image. A fill byte with no image byte under it stays
// 0xFF, and the read-back compares the image's bytes only.
void TstEngine::sharedWords_data()
{
    QTest::addColumn<int>("verLo");
    QTest::addColumn<QString>("project");   // the project file's text
    QTest::addColumn<QStringList>("writes"); // "address: data bytes" of each 0x12 frame to flash
    QTest::addColumn<QString>("foreign");    // addresses outside the image that the frames cover

    const QString AThenB = "@F000\n11 22 33\n@F003\n44 55 66\nq\n";
    const QString BFirst = "@F003\n44 55 66\n@F000\n11 22 33\nq\n";
    const QStringList AThenBWrites = {"F000: 11 22 33 44", "F002: 33 44 55 66"};
    const QStringList BFirstWrites = {"F002: 33 44 55 66", "F000: 11 22 33 44"};
    for (int V : {0x10, 0x30, 0x60}) {
        const QString Loader = QStringLiteral("1.%1").arg(V, 2, 16, QLatin1Char('0'));
        QTest::addRow("A ends even, B starts odd, %s", qPrintable(Loader)) << V << AThenB << AThenBWrites << "";
        QTest::addRow("B listed before A, %s", qPrintable(Loader)) << V << BFirst << BFirstWrites << "";
    }
    // A neighbour after a whole frame: the fill of the block's last frame,
    // at the running address, not the block's start.
    const std::vector<uint8_t> Long = Pattern(241, 0x20);
    QString LongText = "@F000\n" + HexText(Long) + "\n@F0F1\n44\nq\n";
    const QString LastPair = HexText({Long[240], 0x44});
    QTest::newRow("neighbour after a full frame, 1.60")
        << 0x60 << LongText
        << QStringList({"F000: " + HexText(Long.data(), 240), "F0F0: " + LastPair, "F0F0: " + LastPair}) << "";
    QTest::newRow("odd start and end, no neighbour, 1.60")
        << 0x60 << "@F001\n44 55\nq\n" << QStringList({"F000: FF 44 55 FF"}) << "F000 F003";
    // Image bytes right next to the fill, in the neighbouring words.
    QTest::newRow("neighbours in the next words, 1.60")
        << 0x60 << "@F001\n11\n@F002\n22\nq\n" << QStringList({"F000: FF 11", "F002: 22 FF"}) << "F000 F003";
}

void TstEngine::sharedWords()
{
    QFETCH(int, verLo);
    QFETCH(QString, project);
    QFETCH(QStringList, writes);
    QFETCH(QString, foreign);

    SimRig R{uint8_t(verLo)};
    TMolvarProject P;
    P.LoadFromText(project.toStdString());
    QVERIFY(P.Complete);
    QVERIFY2(R.Engine.ProgramDevice(P, Patch), qPrintable(R.Host.Lines.join('\n')));
    QCOMPARE(R.Host.Lines.last(), QString("Запуск программы..."));
    for (const auto &B : P.Blocks)
        QVERIFY(R.Target.Memory(uint16_t(B->Address), size_t(B->Size))
                == std::vector<uint8_t>(B->Data.begin(), B->Data.begin() + B->Size));

    QStringList Sent;
    for (const std::string &C : R.Port.Calls) {
        if (C.rfind("write ", 0) != 0)
            continue;
        const std::vector<uint8_t> F = Hex(QString::fromStdString(C.substr(6)));
        if (F[1] != cmdRxBlock || F[5] < 0x10)   // the patch goes to RAM
            continue;
        Sent << HexText({F[5], F[4]}).remove(' ') + ": " + HexText(F.data() + 8, F[6]);
    }
    QCOMPARE(Sent, writes);

    // Bytes outside the image that the frames covered may hold anything: a
    // read-back of the image still passes.
    for (const QString &A : foreign.split(' ', Qt::SkipEmptyParts))
        R.Target.SetMemory(uint16_t(A.toUInt(nullptr, 16)), {0x00});
    R.Host.Lines.clear();
    QVERIFY2(R.Engine.VerifyDevice(P, bsl::ErasedPassword(), Patch), qPrintable(R.Host.Lines.join('\n')));
}

// Without retries the run stops at the first failed step: "Ошибка!" after
// it, nothing more sent, the chip not started; the outcome names the step,
// the kind of failure and what the chip holds.
void TstEngine::failureAtEachStep_data()
{
    QTest::addColumn<int>("verLo");
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("frame");
    QTest::addColumn<QString>("before");  // the line before "Ошибка!" (a dump line: its start)
    QTest::addColumn<int>("boxes");
    QTest::addColumn<TBslStep>("step");
    QTest::addColumn<TBslFailure>("failure");
    QTest::addColumn<TBslChipState>("chip");

    const int Refuse = int(FaultKind::Refuse), NoReply = int(FaultKind::NoReply),
              Wrong = int(FaultKind::WrongKind), Short = int(FaultKind::ShortData),
              Corrupt = int(FaultKind::CorruptData), Silent = int(FaultKind::NoSyncAnswer);
    using S = TBslStep;
    using F = TBslFailure;
    using C = TBslChipState;
    // New loader frames: 0 erase, 1 password, 2 version, 3-5 writes, 6-8 reads.
    QTest::newRow("erase refused") << 0x11 << Refuse << 0 << "Очистка памяти..." << 0 << S::Erase << F::Refused
                                   << C::MaybeErased;
    QTest::newRow("erase, no sync answer") << 0x11 << Silent << 0 << "Очистка памяти..." << 1 << S::Erase
                                           << F::NoAnswer << C::MaybeErased;
    // (A refused password after the erase is erased again: eraseCycles.)
    QTest::newRow("version, short reply") << 0x11 << Short << 2 << "Проверка версии BSL..." << 0 << S::Version
                                          << F::BadReply << C::Erased;
    QTest::newRow("version, corrupted reply") << 0x11 << Corrupt << 2 << "Проверка версии BSL..." << 0
                                              << S::Version << F::BadReply << C::Erased;
    QTest::newRow("first write, no reply") << 0x11 << NoReply << 3 << "F000:" << 0 << S::Write << F::NoAnswer
                                           << C::PartlyWritten;
    QTest::newRow("second write, wrong kind") << 0x11 << Wrong << 4 << "F0F0:" << 0 << S::Write << F::BadReply
                                              << C::PartlyWritten;
    QTest::newRow("second block write refused") << 0x11 << Refuse << 5 << "FFFE:" << 0 << S::Write << F::Refused
                                                << C::PartlyWritten;
    QTest::newRow("read-back, no sync answer") << 0x11 << Silent << 6 << "Проверка программы..." << 1 << S::Verify
                                               << F::NoAnswer << C::WrittenNotVerified;
    QTest::newRow("read-back, corrupted reply") << 0x11 << Corrupt << 6 << "Проверка программы..." << 0
                                                << S::Verify << F::BadReply << C::WrittenNotVerified;
    QTest::newRow("read-back, short reply") << 0x11 << Short << 7 << "F000:" << 0 << S::Verify << F::BadReply
                                            << C::WrittenNotVerified;
    // Old loader: 3 warm start, 4 password, 5 patch write, 6 patch read, then
    // a Load PC before every block frame (7 load, 8 write, ...).
    QTest::newRow("warm start refused") << 0x10 << Refuse << 3 << "Старт с $C22..." << 0 << S::WarmStart
                                        << F::Refused << C::Erased;
    QTest::newRow("patch write refused") << 0x10 << Refuse << 5 << "0220:" << 0 << S::PatchLoad << F::Refused
                                         << C::Erased;
    QTest::newRow("patch check corrupted") << 0x10 << Corrupt << 6 << "Проверка патча..." << 0 << S::PatchCheck
                                           << F::BadReply << C::Erased;
    QTest::newRow("load pc before a write refused") << 0x10 << Refuse << 7 << "F000:" << 0 << S::Write
                                                    << F::Refused << C::PartlyWritten;
    QTest::newRow("load pc before a read refused") << 0x10 << Refuse << 13 << "Проверка программы..." << 0
                                                   << S::Verify << F::Refused << C::WrittenNotVerified;
}

void TstEngine::failureAtEachStep()
{
    QFETCH(int, verLo);
    QFETCH(int, fault);
    QFETCH(int, frame);
    QFETCH(QString, before);
    QFETCH(int, boxes);
    QFETCH(TBslStep, step);
    QFETCH(TBslFailure, failure);
    QFETCH(TBslChipState, chip);

    SimRig R{uint8_t(verLo)};
    R.Engine.SetRetries(0);
    R.Target.AddFault({FaultKind(fault), frame});
    QVERIFY(!R.Engine.ProgramDevice(MakeProject({{0xF000, Pattern(300, 0x31)}, {0xFFFE, {0x00, 0xF0}}}), Patch));
    const QStringList &Log = R.Host.Lines;
    QCOMPARE(Log.last(), QString("Ошибка!"));
    QVERIFY2(R.Host.Mistyped.isEmpty(), qPrintable(R.Host.Mistyped.join('\n')));
    QVERIFY2(Log.at(Log.size() - 2).startsWith(before), qPrintable(Log.at(Log.size() - 2)));
    QVERIFY(!Log.contains("Запуск программы..."));
    QVERIFY(!R.Target.Running());
    QCOMPARE(R.Host.Boxes.size(), boxes);
    if (boxes)
        QCOMPARE(R.Host.Boxes.first(), QString("Ощибка!|Нет ответа от BSL."));
    // Nothing was sent after the failing exchange.
    QCOMPARE(R.Target.FramesReceived(), fault == int(FaultKind::NoSyncAnswer) ? frame : frame + 1);
    const TBslOutcome &O = R.Engine.Outcome();
    QCOMPARE(O.Step, step);
    QCOMPARE(O.Failure, failure);
    QCOMPARE(O.Chip, chip);
    QCOMPARE(O.MismatchAddress, -1);
}

// A byte that reads back wrong: the outcome names its address, the chip's
// byte and the file's; program leaves the chip written, verify leaves it as
// it was.
void TstEngine::verifyMismatchOutcome()
{
    const std::vector<TestBlock> Blocks = {{0xF000, Pattern(300, 0x31)}, {0xFFFE, {0x00, 0xF0}}};
    const TMolvarProject P = MakeProject(Blocks);
    {
        SimRig R{0x11};   // no erase check, which would find the bad cell first
        R.Target.SetBadCell(0xF0F4, 0x00);   // the fifth byte of the second frame
        QVERIFY(!R.Engine.ProgramDevice(P, Patch));
        const TBslOutcome &O = R.Engine.Outcome();
        QCOMPARE(O.Step, TBslStep::Verify);
        QCOMPARE(O.Failure, TBslFailure::Mismatch);
        QCOMPARE(O.Chip, TBslChipState::WrittenNotVerified);
        QCOMPARE(O.MismatchAddress, 0xF0F4);
        QCOMPARE(O.ChipByte, uint8_t(0x00));
        QCOMPARE(O.FileByte, Blocks[0].Bytes[0xF4]);
        QCOMPARE(R.Host.Lines.at(R.Host.Lines.size() - 2), DumpLine(0xF0F0, Blocks[0].Bytes.data() + 240, 4) + " 00");
    }
    {
        SimRig R;
        R.Target.SetStartInLoader(true);
        for (const TestBlock &B : Blocks)
            R.Target.SetMemory(B.Address, B.Bytes);
        R.Target.SetMemory(0xF123, {0x5A});
        bsl::TPassword Vectors = bsl::ErasedPassword();
        Vectors[30] = 0x00;
        Vectors[31] = 0xF0;
        R.Target.SetMemory(0xFFE0, std::vector<uint8_t>(Vectors.begin(), Vectors.end()));
        QVERIFY(!R.Engine.VerifyDevice(P, Vectors, Patch));
        const TBslOutcome &O = R.Engine.Outcome();
        QCOMPARE(O.Step, TBslStep::Verify);
        QCOMPARE(O.Failure, TBslFailure::Mismatch);
        QCOMPARE(O.Chip, TBslChipState::Untouched);
        QCOMPARE(O.MismatchAddress, 0xF123);
        QCOMPARE(O.ChipByte, uint8_t(0x5A));
        QCOMPARE(O.FileByte, Blocks[0].Bytes[0x123]);
        QCOMPARE(R.Target.MassErases(), 0);
    }
}

// A read-back answered by a bare acknowledge is no data: the run fails
// (without retries, at once).
void TstEngine::readBackAnsweredByAck()
{
    ReplyPort Port;
    RecordingHost Host;
    TBslEngine Engine(Port, Host, 1);
    Engine.SetSleep([](unsigned) {});
    Engine.SetRetries(0);
    // erase, password, version 1.61 of an F149 (16 bytes from 0FF0h), erase
    // check, write, and the read-back's ack
    Port.Replies = {{0x90}, {0x90}, Hex("80 00 10 10 F1 49 00 00 00 00 00 00 00 00 01 61 00 00 00 00 9F C7"),
                    {0x90}, {0x90}, {0x90}};
    const TMolvarProject P = MakeProject({{0xF000, {0x00, 0x00}}});
    QVERIFY(!Engine.ProgramDevice(P, NoPatch));
    QCOMPARE(Host.Lines.mid(Host.Lines.size() - 3), QStringList({"Ok.", "Проверка программы...", "Ошибка!"}));
    QCOMPARE(Engine.Outcome().Failure, TBslFailure::BadReply);
    QCOMPARE(Engine.Outcome().Step, TBslStep::Verify);
}

// "Прервать" between two frames: the next frame is not sent.
void TstEngine::abortBetweenFrames()
{
    SimRig R;
    R.Host.OnProgress = [&](uint64_t Done, uint64_t) {
        if (Done == 240)
            R.Engine.Abort();
    };
    const std::vector<uint8_t> Bytes = Pattern(300, 1);
    QVERIFY(!R.Engine.ProgramDevice(MakeProject({{0xF000, Bytes}}), NoPatch));
    const QStringList &L = R.Host.Lines;
    QCOMPARE(L.mid(L.size() - 3), QStringList({DumpLine(0xF000, Bytes.data(), 240), "Прервано оператором.", "Ошибка!"}));
    QCOMPARE(R.Target.FramesReceived(), 5);   // erase, password, version, erase check, one write
    QCOMPARE(R.Engine.Outcome().Failure, TBslFailure::Aborted);
    QCOMPARE(R.Engine.Outcome().Chip, TBslChipState::PartlyWritten);
}

// A patch whose first block holds no byte has nothing to run: refused like a
// patch without a block, before any patch frame.
void TstEngine::emptyPatchBlock()
{
    SimRig R(0x10);
    TMolvarProject EmptyFirst;
    EmptyFirst.LoadFromText("@0220\r\n@0300\r\n01 02\r\nq\r\n");
    QVERIFY(EmptyFirst.Complete);
    QVERIFY(!R.Engine.ProgramDevice(MakeProject({{0xF000, {1, 2}}}), EmptyFirst));
    QCOMPARE(R.Host.Lines.last(), QString("Файл патча не содержит ни одного блока."));
    QCOMPARE(R.Host.Dialogs, QStringList({"Файл патча не содержит ни одного блока."}));
    QCOMPARE(R.Target.FramesReceived(), 5);
    QCOMPARE(R.Engine.Outcome().Failure, TBslFailure::Patch);
    QCOMPARE(R.Engine.Outcome().Step, TBslStep::PatchLoad);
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
        QCOMPARE(B.Engine->OpenPort(), TBslOpen::Ready);
    }
    std::thread Threads[2];
    for (int i = 0; i < 2; ++i)
        Threads[i] = std::thread([&, i] { Boards[i].Ok = Boards[i].Engine->ProgramDevice(P, NoPatch); });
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
// ends the run (the front-end adds where its speed is set); older loaders
// are never asked.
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
                        "Нет ответа от BSL на скорости 38400.", "Ошибка!"})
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

    SimRig R{uint8_t(verLo)};
    BslTarget &Target = R.Target;
    RecordingHost &Host = R.Host;
    TBslEngine &Engine = R.Engine;
    if (FaultKind(fault) != FaultKind::None)
        Target.AddFault({FaultKind(fault), 3});
    Engine.SetRetries(0);   // the recoveries of a lost acknowledge: lineFaults
    QVERIFY(Engine.SetBaud(baud));
    unsigned SeenBaud = 0;
    Host.OnProgress = [&](uint64_t Done, uint64_t) {
        if (Done > 0 && !SeenBaud)
            SeenBaud = Target.LineBaud();
    };
    const std::vector<TestBlock> Blocks = {{0xF000, Pattern(600, 3)}, {0xFFFE, {0x00, 0xF0}}};
    const bool Done = Engine.ProgramDevice(MakeProject(Blocks), NoPatch);
    QCOMPARE(Done, ok);
    const int V = Host.Lines.indexOf(lines.first());
    QVERIFY(V > 0);
    QCOMPARE(Host.Lines.mid(V, lines.size()), lines);
    if (ok) {
        QCOMPARE(Host.Lines.last(), QString("Запуск программы..."));
        QCOMPARE(SeenBaud, lineBaud);
        for (const TestBlock &B : Blocks)
            QVERIFY(Target.Memory(B.Address, B.Bytes.size()) == B.Bytes);
    } else {
        QCOMPARE(Host.Lines.last(), QString("Ошибка!"));
        QCOMPARE(Engine.Outcome().Failure, TBslFailure::Speed);
        QCOMPARE(Engine.Outcome().Step, TBslStep::ChangeSpeed);
    }
    QVERIFY(Host.Boxes.isEmpty());
    const std::vector<uint8_t> Cmds = Target.CommandLog();
    QCOMPARE(std::count(Cmds.begin(), Cmds.end(), cmdChangeBaud), lines.size() > 2 ? 1 : 0);
}

