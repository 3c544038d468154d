// The sequence layer against a line that glitches: every fault the simulated
// loader can inject, on every frame of a run on both loader paths, is cured
// by the retries; a frame acknowledged but not carried out never ends in
// success with wrong memory; and the blank check of loaders from 1.60 on.
#include <QtTest>

#include "bslsim.h"
#include "recordinghost.h"
#include "testkit.h"
#include "tst_engine.h"

using bslsim::BslTarget;
using bslsim::FaultKind;
using bslsim::ScriptedPort;
using namespace testkit;

Q_DECLARE_METATYPE(FaultKind)

namespace {

const std::vector<uint8_t> PatchBytes = Pattern(40, 0x90);
const std::vector<TestBlock> Blocks = {{0xF000, Pattern(300, 0x31)}, {0xFFFE, {0x00, 0xF0}}};

// The two loader paths: 1.60 switched to 38400 (change of speed, erase
// check), 1.10 with the patch (warm start, Load PC before every block frame).
struct Path {
    const char *Name;
    uint8_t VerLo;
    unsigned Baud;
};
const Path Paths[] = {{"1.60", 0x60, 38400}, {"1.10 patch", 0x10, 9600}};

// One run on a simulated loader, with the faults given.
struct FaultRun {
    BslTarget Target;
    ScriptedPort Port{&Target};
    RecordingHost Host;
    TBslEngine Engine{Port, Host, 1};
    bool Ok = false;

    FaultRun(const Path &P, const std::vector<bslsim::Fault> &Faults)
    {
        Target.SetVersion(0x01, P.VerLo);
        Target.SetExpectedPatch(PatchBytes);
        for (const bslsim::Fault &F : Faults)
            Target.AddFault(F);
        Engine.SetSleep([](unsigned) {});
        Engine.SetBaud(P.Baud);
        Ok = Engine.ProgramDevice(MakeProject(Blocks), MakePatch(PatchBytes));
    }
    bool MemoryRight() const
    {
        for (const TestBlock &B : Blocks)
            if (Target.Memory(B.Address, B.Bytes.size()) != B.Bytes)
                return false;
        return true;
    }
};

struct KindName {
    FaultKind Kind;
    const char *Name;
};
// Every fault a resend can cure.
const KindName Curable[] = {
    {FaultKind::NoSyncAnswer, "no sync answer"}, {FaultKind::DropFrame, "frame lost"},
    {FaultKind::NoReply, "reply lost"},          {FaultKind::WrongKind, "garbled reply"},
    {FaultKind::ShortData, "cut short"},         {FaultKind::CorruptData, "bad checksum"},
    {FaultKind::BadLength, "lengths differ"},    {FaultKind::Refuse, "refused"},
};

}  // namespace

// Every single fault of each kind on every frame of a clean run, and two
// faults on the same frame (its first sending and its resend), end in
// "Запуск программы..." with the chip's memory equal to the project, on
// both loader paths, with the default count of retries.
void TstEngine::lineFaults_data()
{
    QTest::addColumn<int>("path");
    QTest::addColumn<FaultKind>("kind");
    QTest::addColumn<int>("frame");
    QTest::addColumn<bool>("twice");
    for (int p = 0; p < 2; ++p) {
        const FaultRun Clean(Paths[p], {});
        QVERIFY2(Clean.Ok && Clean.MemoryRight(), qPrintable(Clean.Host.Lines.join('\n')));
        QCOMPARE(Clean.Engine.Outcome().Retries, 0u);
        const int Frames = Clean.Target.FramesReceived();
        for (const KindName &K : Curable)
            for (int f = 0; f < Frames; ++f)
                for (bool Twice : {false, true})
                    QTest::addRow("%s, %s at frame %d%s", Paths[p].Name, K.Name, f, Twice ? ", twice" : "")
                        << p << K.Kind << f << Twice;
    }
}

void TstEngine::lineFaults()
{
    QFETCH(int, path);
    QFETCH(FaultKind, kind);
    QFETCH(int, frame);
    QFETCH(bool, twice);
    std::vector<bslsim::Fault> Faults = {{kind, frame}};
    if (twice)   // a sync fault waits for the frame; a frame fault hits the resend, the next frame
        Faults.push_back({kind, kind == FaultKind::NoSyncAnswer ? frame : frame + 1});
    const FaultRun R(Paths[path], Faults);
    QVERIFY2(R.Ok, qPrintable(R.Host.Lines.join('\n')));
    QCOMPARE(R.Host.Lines.last(), QString("Запуск программы..."));
    // Every line, retries among them, has its typed form.
    QVERIFY2(R.Host.Mistyped.isEmpty(), qPrintable(R.Host.Mistyped.join('\n')));
    QVERIFY(R.MemoryRight());
    QVERIFY(R.Target.Running());
    QVERIFY(R.Host.Boxes.isEmpty());
}

// A frame acknowledged but not carried out: the run may end either way, but
// never in success with wrong memory.
void TstEngine::ackWithoutDoing_data()
{
    QTest::addColumn<int>("path");
    QTest::addColumn<int>("frame");
    for (int p = 0; p < 2; ++p) {
        const FaultRun Clean(Paths[p], {});
        for (int f = 0; f < Clean.Target.FramesReceived(); ++f)
            QTest::addRow("%s, frame %d", Paths[p].Name, f) << p << f;
    }
}

void TstEngine::ackWithoutDoing()
{
    QFETCH(int, path);
    QFETCH(int, frame);
    const FaultRun R(Paths[path], {{FaultKind::AckUndone, frame}});
    if (R.Ok)
        QVERIFY2(R.MemoryRight(), qPrintable(R.Host.Lines.join('\n')));
    else
        QCOMPARE(R.Host.Lines.last(), QString("Ошибка!"));
}

// A loader up to 1.10 that serves a write frame itself, because the Load PC
// into the patch before it was acknowledged but not carried out, writes the
// frame and changes the word at 0212h plus the XOR of the frame's words
// (bslsim SetUnpatchedWrites). The block's two bytes are chosen so that the
// word of its frame lies at 0300h, in RAM outside the image and the patch:
// the read-back of the image alone passes, the run must not.
namespace {

constexpr uint16_t StrayRam = 0x0300;
// 80 12 06 06 00 F0 02 00 6A E4: the words XOR to 00EEh, 0212h + 00EEh = 0300h.
const std::vector<TestBlock> StrayBlocks = {{0xF000, {0x6A, 0xE4}}, {0xFFFE, {0x00, 0xF0}}};

uint16_t StrayOfWrite(uint16_t Address, const std::vector<uint8_t> &Bytes)
{
    std::vector<uint8_t> Fr = {0x80, 0x12, uint8_t(Bytes.size() + 4), uint8_t(Bytes.size() + 4),
                               uint8_t(Address & 0xFF), uint8_t(Address >> 8), uint8_t(Bytes.size()), 0x00};
    Fr.insert(Fr.end(), Bytes.begin(), Bytes.end());
    uint16_t X = 0;
    for (size_t i = 0; i + 1 < Fr.size(); i += 2)
        X ^= uint16_t(Fr[i] | Fr[i + 1] << 8);
    return uint16_t((0x0212 + X) & 0xFFFE);
}

struct StrayRun {
    BslTarget Target;
    ScriptedPort Port{&Target};
    RecordingHost Host;
    TBslEngine Engine{Port, Host, 1};
    bool Ok = false;

    explicit StrayRun(int UndoneAt)
    {
        Target.SetVersion(0x01, 0x10);
        Target.SetExpectedPatch(PatchBytes);
        Target.SetUnpatchedWrites(true);
        Target.SetMemory(StrayRam, {0x5A, 0xA5});
        if (UndoneAt >= 0)
            Target.AddFault({FaultKind::AckUndone, UndoneAt});
        Engine.SetSleep([](unsigned) {});
        Ok = Engine.ProgramDevice(MakeProject(StrayBlocks), MakePatch(PatchBytes));
    }
};

}  // namespace

void TstEngine::unpatchedWriteStray_data()
{
    QTest::addColumn<bool>("undone");
    QTest::addColumn<bool>("ok");
    QTest::newRow("TI BSLCOMM.C and python-msp430-tools legacy bsl.py: 0212h + checksum, Load PC undone")
        << true << false;
    QTest::newRow("TI BSLCOMM.C and python-msp430-tools legacy bsl.py: 0212h + checksum, every Load PC done")
        << false << true;
}

void TstEngine::unpatchedWriteStray()
{
    QFETCH(bool, undone);
    QFETCH(bool, ok);
    QCOMPARE(StrayOfWrite(StrayBlocks[0].Address, StrayBlocks[0].Bytes), StrayRam);
    // The Load PC right before the first write through the patch, in a clean run.
    const StrayRun Clean(-1);
    QVERIFY2(Clean.Ok, qPrintable(Clean.Host.Lines.join('\n')));
    QCOMPARE(Clean.Target.Memory(StrayRam, 2), (std::vector<uint8_t>{0x5A, 0xA5}));
    const std::vector<uint8_t> Cmds = Clean.Target.CommandLog();
    int LoadPc = -1;
    for (size_t i = 1; i < Cmds.size() && LoadPc < 0; ++i)
        if (Cmds[i] == 0x12 && Cmds[i - 1] == 0x1A)
            LoadPc = int(i - 1);
    QVERIFY(LoadPc > 0);

    const StrayRun R(undone ? LoadPc : -1);
    // The write itself was carried out, patch or not.
    QCOMPARE(R.Target.Memory(StrayBlocks[0].Address, 2), StrayBlocks[0].Bytes);
    const bool Changed = R.Target.Memory(StrayRam, 2) != std::vector<uint8_t>{0x5A, 0xA5};
    QCOMPARE(Changed, undone);
    QVERIFY2(R.Ok == ok, qPrintable(R.Host.Lines.join('\n')));
    if (!ok) {
        QCOMPARE(R.Engine.Outcome().Failure, TBslFailure::Mismatch);
        QCOMPARE(R.Host.Lines.last(), QString("Ошибка!"));
        QVERIFY(R.Host.Lines.join('\n').contains("Слово 0300"));
    }
}

// A retry as the log and the traffic show it: the step's line, the resent
// frame in the traffic, the count in the outcome; beyond the count the step
// fails with "Ошибка!". An intact read-back that differs is not retried.
void TstEngine::retryLog()
{
    {
        BslTarget Target;
        ScriptedPort Port(&Target);
        RecordingHost Host;
        Host.TrafficOn = true;
        TBslEngine Engine(Port, Host, 1);
        Engine.SetSleep([](unsigned) {});
        Target.AddFault({FaultKind::NoReply, 0});   // the erase is done, its acknowledge lost
        QVERIFY(Engine.ProgramDevice(MakeProject(Blocks), MakePatch(PatchBytes)));
        const QString Erase = "(10)-> 80 18 04 04 06 A5 06 A5 7B E3 ";
        QCOMPARE(Host.Lines.mid(0, 6), QStringList({"Очистка памяти...", Erase, "(0)<- ",
                                                    "Повтор 1 из 2 (Очистка памяти): нет ответа.", Erase,
                                                    "(1)<- 90 "}));
        QCOMPARE(Host.Lines.at(6), QString("Ok."));
        QCOMPARE(Engine.Outcome().Retries, 1u);
    }
    {
        BslTarget Target;
        ScriptedPort Port(&Target);
        RecordingHost Host;
        TBslEngine Engine(Port, Host, 1);
        Engine.SetSleep([](unsigned) {});
        for (int f = 5; f < 8; ++f)   // the first write (after two erase checks), sent three times
            Target.AddFault({FaultKind::Refuse, f});
        QVERIFY(!Engine.ProgramDevice(MakeProject(Blocks), MakePatch(PatchBytes)));
        QCOMPARE(Host.Lines.mid(Host.Lines.size() - 3),
                 QStringList({"Повтор 1 из 2 (Запись программы): отказ.", "Повтор 2 из 2 (Запись программы): отказ.",
                              "Ошибка!"}));
        QCOMPARE(Engine.Outcome().Failure, TBslFailure::Refused);
        QCOMPARE(Engine.Outcome().Retries, 2u);
    }
    {
        BslTarget Target;
        ScriptedPort Port(&Target);
        RecordingHost Host;
        TBslEngine Engine(Port, Host, 1);
        Engine.SetSleep([](unsigned) {});
        Target.SetVersion(0x01, 0x50);
        Target.SetBadCell(0xF010, 0x00);
        QVERIFY(!Engine.ProgramDevice(MakeProject(Blocks), MakePatch(PatchBytes)));
        QCOMPARE(Engine.Outcome().Failure, TBslFailure::Mismatch);
        QCOMPARE(Engine.Outcome().Retries, 0u);
        QVERIFY(!Host.Lines.join('\n').contains("Повтор"));
    }
}

// Loaders from 1.60 on check, before the first byte is written, that every
// range the project writes (blocks merged, whole words, flash only) is
// erased; a flash that is not is erased again, at most twice more.
void TstEngine::blankCheck_data()
{
    QTest::addColumn<int>("verLo");
    QTest::addColumn<QString>("setup");   // "", "partial erase", "bad cell"
    QTest::addColumn<QStringList>("lines");  // from "Проверка чистоты..." to the first line after the check
    QTest::addColumn<QString>("checks");  // the 0x1C frames: address and length, hexadecimal
    QTest::addColumn<bool>("ok");

    QTest::newRow("erased") << 0x61 << ""
                            << QStringList({"Проверка чистоты...", "Ok.", "Запись программы..."})
                            << "F000 0008, FFFE 0002" << true;
    QTest::newRow("erased on the second erase")
        << 0x61 << "partial erase"
        << QStringList({"Проверка чистоты...", "Память не стёрта: $F000-$F007.", "Ошибка!", "Очистка памяти...", "Ok.",
                        "Проверка чистоты...", "Ok.", "Запись программы..."})
        << "F000 0008, F000 0008, FFFE 0002" << true;
    QTest::newRow("never blank")
        << 0x61 << "bad cell"
        << QStringList({"Проверка чистоты...", "Память не стёрта: $F000-$F007.", "Ошибка!", "Очистка памяти...", "Ok.",
                        "Проверка чистоты...", "Память не стёрта: $F000-$F007.", "Ошибка!", "Очистка памяти...", "Ok.",
                        "Проверка чистоты...", "Память не стёрта: $F000-$F007.", "Стирание не завершено.", "Ошибка!"})
        << "F000 0008, F000 0008, F000 0008" << false;
    QTest::newRow("1.50 has no erase check") << 0x50 << ""
                                             << QStringList({"Проверка чистоты...", "Запись программы..."}) << ""
                                             << true;
}

void TstEngine::blankCheck()
{
    QFETCH(int, verLo);
    QFETCH(QString, setup);
    QFETCH(QStringList, lines);
    QFETCH(QString, checks);
    QFETCH(bool, ok);

    BslTarget Target;
    ScriptedPort Port(&Target);
    RecordingHost Host;
    TBslEngine Engine(Port, Host, 1);
    Engine.SetSleep([](unsigned) {});
    Target.SetVersion(0x01, uint8_t(verLo));
    if (setup == "partial erase")
        Target.AddFault({FaultKind::PartialErase, 0});
    if (setup == "bad cell")
        Target.SetBadCell(0xF002, 0x00);
    // Two blocks in one word run merge; RAM is not checked.
    const std::vector<TestBlock> P = {{0xF001, {1, 2, 3}}, {0xF004, {4, 5, 6, 7}}, {0x0300, {8, 9}},
                                      {0xFFFE, {0x00, 0xF0}}};
    QCOMPARE(Engine.ProgramDevice(MakeProject(P), MakePatch(PatchBytes)), ok);
    const int At = int(Host.Lines.indexOf("Проверка чистоты..."));
    QVERIFY(At > 0);
    QCOMPARE(Host.Lines.mid(At, lines.size()), lines);
    QStringList Frames;
    for (const std::string &C : Port.Calls)
        if (C.rfind("write 80 1C", 0) == 0) {
            const std::vector<uint8_t> F = Hex(QString::fromStdString(C.substr(6)));
            Frames << HexText({F[5], F[4]}).remove(' ') + " " + HexText({F[7], F[6]}).remove(' ');
        }
    QCOMPARE(Frames.join(", "), checks);
    const std::vector<uint8_t> Cmds = Target.CommandLog();
    if (!ok) {
        QCOMPARE(Host.Lines.size(), At + lines.size());
        QCOMPARE(std::count(Cmds.begin(), Cmds.end(), cmdRxBlock), 0);
        QCOMPARE(Engine.Outcome().Step, TBslStep::BlankCheck);
        QCOMPARE(Engine.Outcome().Failure, TBslFailure::NotErased);
        QCOMPARE(Engine.Outcome().Chip, TBslChipState::EraseUnfinished);
    } else {
        QCOMPARE(Host.Lines.last(), QString("Запуск программы..."));
    }
}
