// The ROM loader's chip rows and the rules of the loader guide (SLAU319)
// they carry, against the simulated loader, which follows the same rules
// written on its own: the change of speed of each family (§2.4.4.8), the
// segment erase sent 12 times on F1xx (§2.4.4.5), the information segments
// of F2xx (§2.6) and the erase check after an information segment's erase
// (§2.4.4.5), erasing again on a refused erased chip's password, the
// password judged by the command after it (§2.4.4.3), the security word of
// loaders from 2.00 on (§2.7) and the memory offset above 64 KB (§2.4.4.9).
#include <QtTest>

#include <algorithm>

#include "bslsim.h"
#include "recordinghost.h"
#include "rom/romvariants.h"
#include "testkit.h"
#include "tst_engine.h"

using bslsim::BslTarget;
using bslsim::ScriptedPort;
using namespace testkit;

Q_DECLARE_METATYPE(BslTarget::PasswordAnswer)
Q_DECLARE_METATYPE(TBslChip)

namespace {

// A simulated chip of the given identifier and loader version.
struct Rig {
    BslTarget Target;
    ScriptedPort Port{&Target};
    RecordingHost Host;
    TBslEngine Engine{Port, Host, 1};
    Rig(uint16_t Id, uint16_t Version)
    {
        Target.SetChipId(Id);
        Target.SetVersion(uint8_t(Version >> 8), uint8_t(Version));
        Engine.SetSleep([](unsigned) {});
    }
    int Count(uint8_t Cmd) const
    {
        const std::vector<uint8_t> L = Target.CommandLog();
        return int(std::count(L.begin(), L.end(), Cmd));
    }
    // Whether a frame starting with these bytes (hex) went out.
    bool Sent(const QString &Start) const
    {
        for (const std::string &C : Port.Calls)
            if (QString::fromStdString(C).startsWith("write " + Start))
                return true;
        return false;
    }
    bsl::TPassword Vectors() const
    {
        const std::vector<uint8_t> V = Target.Memory(0xFFE0, 32);
        bsl::TPassword P{};
        std::copy(V.begin(), V.end(), P.begin());
        return P;
    }
    QString Log() const { return Host.Lines.join('\n'); }
};

const TMolvarProject NoPatch;

}  // namespace

// SLAU319 §2.4.4.8 / Table 2-1: the change of speed carries D1 D2 D3 of its
// family as AL AH LL; the family is the chip identifier's (16 bytes from
// 0FF0h), or the chip setting's.
void TstEngine::romRows_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("version");
    QTest::addColumn<TBslChip>("chip");
    QTest::addColumn<unsigned>("baud");
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("args");   // AL AH LL LH of the 20h frame; empty: none sent
    QTest::addColumn<bool>("ok");
    using C = TBslChip;
    QTest::newRow("F149: F1xx, 38400 E0 87 02 (SLAU319 §2.4.4.8)")
        << 0xF149 << 0x0161 << C::Auto << 38400u << "F1xx" << "E0 87 02 00" << true;
    QTest::newRow("1232 (F12x2): F1xx by the table, 19200 E0 86 01")
        << 0x1232 << 0x0161 << C::Auto << 19200u << "F1xx" << "E0 86 01 00" << true;
    QTest::newRow("F249: F2xx, 19200 00 8B 01 (SLAU319 §2.4.4.8)")
        << 0xF249 << 0x0202 << C::Auto << 19200u << "F2xx" << "00 8B 01 00" << true;
    QTest::newRow("F227: F2xx, 38400 80 8C 02") << 0xF227 << 0x0202 << C::Auto << 38400u << "F2xx" << "80 8C 02 00"
                                                << true;
    QTest::newRow("F2A0, not in the table: F2xx by the high byte")
        << 0xF2A0 << 0x0202 << C::Auto << 38400u << "F2xx" << "80 8C 02 00" << true;
    QTest::newRow("F449: F4xx, 38400 00 C8 02 (SLAU319 §2.4.4.8)")
        << 0xF449 << 0x0161 << C::Auto << 38400u << "F4xx" << "00 C8 02 00" << true;
    QTest::newRow("F413: F4xx, 19200 00 B0 01") << 0xF413 << 0x0161 << C::Auto << 19200u << "F4xx" << "00 B0 01 00"
                                                << true;
    QTest::newRow("F449 set as F4xx: the same row") << 0xF449 << 0x0161 << C::F4xx << 38400u << "F4xx"
                                                    << "00 C8 02 00" << true;
    // The setting wins over an identifier of another family; the F1xx
    // loader given F2xx clock settings runs at a speed no host uses.
    QTest::newRow("F149 set as F2xx: F2xx arguments, the loader lost")
        << 0xF149 << 0x0161 << C::F2xx << 38400u << "F2xx" << "80 8C 02 00" << false;
    QTest::newRow("F449 at 57600: no row, nothing sent") << 0xF449 << 0x0161 << C::Auto << 57600u << "F4xx" << ""
                                                          << true;
}

void TstEngine::romRows()
{
    QFETCH(int, id);
    QFETCH(int, version);
    QFETCH(TBslChip, chip);
    QFETCH(unsigned, baud);
    QFETCH(QString, row);
    QFETCH(QString, args);
    QFETCH(bool, ok);
    Rig R{uint16_t(id), uint16_t(version)};
    R.Engine.SetChip(chip);
    QVERIFY(R.Engine.SetBaud(baud));
    const TMolvarProject P = MakeProject({{0xF000, Pattern(64, 3)}});
    QCOMPARE(R.Engine.ProgramDevice(P, NoPatch), ok);
    QCOMPARE(QString::fromLatin1(R.Engine.RomVariant().Name.data(), int(R.Engine.RomVariant().Name.size())), row);
    QCOMPARE(R.Engine.RomChipId(), uint16_t(id));
    if (args.isEmpty()) {
        QCOMPARE(R.Count(0x20), 0);
        QVERIFY(R.Host.Lines.contains("BSL не поддерживает смену скорости, работа продолжается на 9600."));
    } else {
        QVERIFY2(R.Sent("80 20 04 04 " + args), qPrintable(R.Log()));
    }
    if (ok)
        QVERIFY(R.Target.Memory(0xF000, 64) == Pattern(64, 3));
    else
        QCOMPARE(R.Engine.Outcome().Failure, TBslFailure::Speed);
}

// SLAU319 §2.4.4.5: the main erase and the segment erase (16h) "must be
// executed a minimum of 12 times to achieve a total erasure time of >200 ms"
// on F1xx; F2xx and F4xx erase with one frame. The simulated F1xx erases
// only after 12.
void TstEngine::segmentEraseFrames_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("frames");
    const int Main = int(TBslEraseMode::Main), Segments = int(TBslEraseMode::Segments);
    QTest::newRow("F149, main erase: 12 frames (SLAU319 §2.4.4.5)") << 0xF149 << Main << 12;
    QTest::newRow("F149, two main segments: 2 x 12 frames") << 0xF149 << Segments << 24;
    QTest::newRow("F249, main erase: one frame") << 0xF249 << Main << 1;
    QTest::newRow("F449, two main segments: one frame each") << 0xF449 << Segments << 2;
}

void TstEngine::segmentEraseFrames()
{
    QFETCH(int, id);
    QFETCH(int, mode);
    QFETCH(int, frames);
    Rig R{uint16_t(id), 0x0161};
    const TMolvarProject P = MakeProject({{0xC1F0, Pattern(32, 5)}});   // across C000h/C200h
    QVERIFY2(R.Engine.UpdateDevice(P, R.Vectors(), NoPatch, TBslEraseMode(mode)), qPrintable(R.Log()));
    QCOMPARE(R.Count(0x16), frames);
    QVERIFY(R.Target.Memory(0xC1F0, 32) == Pattern(32, 5));
    QCOMPARE(R.Target.MassErases(), 0);
}

// SLAU319 §2.6: F2xx information segments are 64 bytes (1000h, 1040h,
// 1080h, 10C0h), F1xx and F4xx 128. From 1.60 on the loader checks the whole
// information memory after an information segment's erase (SLAU319
// §2.4.4.5) and refuses while another segment holds bytes: the segment
// itself is checked alone, and the update goes on.
void TstEngine::infoSegments_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("block");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::newRow("F249: 1040h alone, 64 bytes (SLAU319 §2.6)") << 0xF249 << 0x0202 << 0x1048 << 0x1040 << 0x107F;
    QTest::newRow("F249: 10C0h alone") << 0xF249 << 0x0202 << 0x10C0 << 0x10C0 << 0x10FF;
    QTest::newRow("F149: 1000h..107Fh, 128 bytes") << 0xF149 << 0x0161 << 0x1048 << 0x1000 << 0x107F;
    QTest::newRow("F449: 1080h..10FFh, 128 bytes") << 0xF449 << 0x0161 << 0x10C0 << 0x1080 << 0x10FF;
    QTest::newRow("F249 before 1.60: no check after the erase") << 0xF249 << 0x0150 << 0x1048 << 0x1040 << 0x107F;
}

void TstEngine::infoSegments()
{
    QFETCH(int, id);
    QFETCH(int, version);
    QFETCH(int, block);
    QFETCH(int, first);
    QFETCH(int, last);
    Rig R{uint16_t(id), uint16_t(version)};
    const std::vector<uint8_t> Info = R.Target.Memory(0x1000, 0x100);
    const TMolvarProject P = MakeProject({{uint32_t(block), Pattern(8, 9)}});
    QVERIFY2(R.Engine.UpdateDevice(P, R.Vectors(), NoPatch, TBslEraseMode::Segments), qPrintable(R.Log()));
    QCOMPARE(R.Engine.ErasedSegments(), (std::vector<TBslSegment>{{uint32_t(first), uint32_t(last), false}}));
    const std::vector<uint8_t> After = R.Target.Memory(0x1000, 0x100);
    for (int a = 0x1000; a < 0x1100; ++a) {
        const uint8_t Want = a >= block && a < block + 8 ? Pattern(8, 9)[size_t(a - block)]
                             : a >= first && a <= last ? uint8_t(0xFF)
                                                       : Info[size_t(a - 0x1000)];
        QVERIFY2(After[size_t(a - 0x1000)] == Want, qPrintable(QString::number(a, 16)));
    }
    // The other segments keep their bytes, so a loader from 1.60 on refuses the erase.
    QCOMPARE(R.Host.Lines.contains(QString("Сегмент $%1 стёрт (BSL проверил всю информационную память).")
                                       .arg(QString::number(first, 16).toUpper())),
             version >= 0x0160);
}

// A password refused right after our own acknowledged mass erase: the erase
// did not take. The chip is erased again (at most TBslSession::ExtraErases
// times) and the password sent again; EraseCycles mass erases go out from
// the start. The simulated chip needs several cycles; the password is
// answered either way (SLAU319 §2.4.4.3).
void TstEngine::erasedAgain_data()
{
    QTest::addColumn<BslTarget::PasswordAnswer>("answer");
    QTest::addColumn<int>("needs");
    QTest::addColumn<int>("cycles");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("erases");
    QTest::addColumn<int>("passwords");
    using A = BslTarget::PasswordAnswer;
    QTest::newRow("refused at once, needs 2: erased again") << A::RefuseWrong << 2 << 1 << true << 2 << 2;
    QTest::newRow("acknowledged, refused by the version read, needs 2: erased again")
        << A::AckAlways << 2 << 1 << true << 2 << 2;
    QTest::newRow("needs 3: erased again twice") << A::AckAlways << 3 << 1 << true << 3 << 3;
    QTest::newRow("needs 4: not after ExtraErases, the run stops") << A::RefuseWrong << 4 << 1 << false << 3 << 3;
    QTest::newRow("3 cycles from the start, needs 3: one password") << A::AckAlways << 3 << 3 << true << 3 << 1;
    QTest::newRow("2 cycles from the start, needs 4: erased again once") << A::RefuseWrong << 4 << 2 << true << 4 << 2;
}

void TstEngine::erasedAgain()
{
    QFETCH(BslTarget::PasswordAnswer, answer);
    QFETCH(int, needs);
    QFETCH(int, cycles);
    QFETCH(bool, ok);
    QFETCH(int, erases);
    QFETCH(int, passwords);
    Rig R(0xF149, 0x0161);
    R.Target.SetPasswordAnswer(answer);
    R.Target.SetMassEraseCycles(unsigned(needs));
    R.Engine.SetEraseCycles(unsigned(cycles));
    const TMolvarProject P = MakeProject({{0xF000, Pattern(32, 1)}});
    QCOMPARE(R.Engine.ProgramDevice(P, NoPatch), ok);
    QCOMPARE(R.Target.MassErases(), erases);
    QCOMPARE(R.Count(0x10), passwords);
    if (ok) {
        QVERIFY(R.Target.Memory(0xF000, 32) == Pattern(32, 1));
    } else {
        const TBslOutcome &O = R.Engine.Outcome();
        QCOMPARE(O.Step, TBslStep::Password);
        QCOMPARE(O.Failure, TBslFailure::Refused);
        QCOMPARE(O.Chip, TBslChipState::Erased);
        QCOMPARE(R.Host.Lines.mid(R.Host.Lines.size() - 2),
                 QStringList({"Стирание не состоялось: пароль стёртой микросхемы не принят.", "Ошибка!"}));
    }
}

// SLAU319 §2.4.4.3: "The DATA_ACK does not reflect that the password is
// correct ... other commands will respond with DATA_NAK, because the BSL is
// still locked"; older loaders refuse a wrong password at once. Either way
// the password is refused (never sent again: from 2.00 on a wrong one has
// erased the flash, SLAU319 §2.7) and the outcome says what may be gone.
// What an erase of a scope logs where the chip or the loader's flash limits
// it: the window's lines, each with its typed form; a refusal comes after
// the password, before any erase frame.
void TstEngine::eraseScopeLines_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("scope");   // TBslEraseScope
    QTest::addColumn<uint>("first");
    QTest::addColumn<uint>("last");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("line");
    // SLAU319 §2.6: LOCKA guards segment A of the F2xx information memory.
    QTest::newRow("F249 info keeps segment A")
        << 0xF249 << int(TBslEraseScope::Info) << 0u << 0u << true
        << "Сегмент $10C0 информационной памяти не стирается: его защищает бит LOCKA (F2xx).";
    QTest::newRow("F249 segment A refused")
        << 0xF249 << int(TBslEraseScope::Segment) << 0x10C0u << 0x10C0u << false
        << "Сегмент $10C0 информационной памяти защищён битом LOCKA (F2xx): BSL его не стирает.";
    QTest::newRow("F149 range below the flash") << 0xF149 << int(TBslEraseScope::Range) << 0x0F00u << 0x1000u << false
                                                << "Адреса вне флеш-памяти BSL F1xx/F2xx/F4xx ($1000-$FFFF).";
    QTest::newRow("F149 segment above 64 KB") << 0xF149 << int(TBslEraseScope::Segment) << 0x10000u << 0x10000u
                                              << false << "Адреса вне флеш-памяти BSL F1xx/F2xx/F4xx ($1000-$FFFF).";
}

void TstEngine::eraseScopeLines()
{
    QFETCH(int, id);
    QFETCH(int, scope);
    QFETCH(uint, first);
    QFETCH(uint, last);
    QFETCH(bool, ok);
    QFETCH(QString, line);
    Rig R(uint16_t(id), 0x0161);
    const TBslEraseRequest Request{TBslEraseScope(scope), first, last};
    QCOMPARE(R.Engine.EraseDevice(Request, R.Vectors(), TMolvarProject{}), ok);
    QVERIFY2(R.Host.Mistyped.isEmpty(), qPrintable(R.Host.Mistyped.join('\n')));
    const qsizetype At = R.Host.Lines.indexOf(line);
    QVERIFY2(At >= 0, qPrintable(R.Log()));
    if (ok)
        return;
    QCOMPARE(R.Host.Lines.mid(At), QStringList({line, "Ошибка!"}));
    QCOMPARE(R.Engine.Outcome().Failure, TBslFailure::Refused);
    QCOMPARE(R.Count(0x16) + R.Count(0x18), 0);   // no erase frame (16h segment or main, 18h mass) went out
}

void TstEngine::passwordJudged_data()
{
    QTest::addColumn<BslTarget::PasswordAnswer>("answer");
    QTest::addColumn<bool>("right");
    QTest::addColumn<int>("reads");   // 14h frames: the version read and its resends
    QTest::addColumn<QStringList>("lines");
    using A = BslTarget::PasswordAnswer;
    const QString Wiped = "Пароль не принят. BSL версии 2.00 и выше при неверном пароле стирает всю флеш-память, "
                          "основную и информационную, если слово защиты ($FFDE или $FFBE) не равно $0000.";
    QTest::newRow("acknowledged, the version read refused (SLAU319 §2.4.4.3)")
        << A::AckAlways << false << 3
        << QStringList({"Проверка пароля...", "Ok.", "Проверка версии BSL...",
                        "Повтор 1 из 2 (Проверка версии BSL): отказ.", "Повтор 2 из 2 (Проверка версии BSL): отказ.",
                        "Пароль не принят: BSL отказал в первой команде после него.", Wiped, "Ошибка!"});
    QTest::newRow("refused at once (older loaders), not sent again")
        << A::RefuseWrong << false << 0 << QStringList({"Проверка пароля...", Wiped, "Ошибка!"});
    QTest::newRow("right password: the version read accepted") << A::AckAlways << true << 1
                                                               << QStringList({"Проверка пароля...", "Ok."});
}

void TstEngine::passwordJudged()
{
    QFETCH(BslTarget::PasswordAnswer, answer);
    QFETCH(bool, right);
    QFETCH(int, reads);
    QFETCH(QStringList, lines);
    Rig R(0xF149, 0x0161);
    R.Target.SetPasswordAnswer(answer);
    bsl::TPassword P = R.Vectors();
    if (!right)
        P[3] ^= 0x40;
    const TMolvarProject Image = MakeProject({{0xF000, R.Target.Memory(0xF000, 16)}});
    QCOMPARE(R.Engine.VerifyDevice(Image, P, NoPatch), right);
    QCOMPARE(R.Count(0x10), 1);
    QCOMPARE(R.Count(0x14), reads + (right ? 1 : 0));   // and the read-back of a right one
    QCOMPARE(R.Host.Lines.mid(0, lines.size()), lines);
    if (!right) {
        QCOMPARE(R.Engine.Outcome().Step, TBslStep::Password);
        QCOMPARE(R.Engine.Outcome().Failure, TBslFailure::Refused);
        QCOMPARE(R.Engine.Outcome().Chip, TBslChipState::MaybeWiped);
    }
}

// SLAU319 §2.7: from loader 2.00 on a wrong password erases the entire
// flash, information memory included, unless the word below the vectors
// (FFDEh; FFBEh on FG461x) holds 0000h; AA55h disables the loader.
void TstEngine::securityWord_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("word");   // its address
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("wiped");
    QTest::newRow("2.02, FFDEh not 0000h: all flash erased (SLAU319 §2.7)") << 0xF249 << 0x0202 << 0xFFDE << 0x1234
                                                                           << true;
    QTest::newRow("2.02, FFDEh 0000h: kept") << 0xF249 << 0x0202 << 0xFFDE << 0x0000 << false;
    QTest::newRow("1.61: kept whatever the word") << 0xF149 << 0x0161 << 0xFFDE << 0x1234 << false;
    QTest::newRow("FG461x 2.12, FFBEh 0000h: kept") << 0xF46F << 0x0212 << 0xFFBE << 0x0000 << false;
    QTest::newRow("FG461x 2.12, 0000h at FFDEh does not keep it") << 0xF46F << 0x0212 << 0xFFDE << 0x0000 << true;
}

void TstEngine::securityWord()
{
    QFETCH(int, id);
    QFETCH(int, version);
    QFETCH(int, word);
    QFETCH(int, value);
    QFETCH(bool, wiped);
    Rig R{uint16_t(id), uint16_t(version)};
    R.Target.SetMemory(uint32_t(word), {uint8_t(value), uint8_t(value >> 8)});
    const std::vector<uint8_t> Before = R.Target.Memory(0x1000, 0xF000);
    bsl::TPassword P = R.Vectors();
    P[0] ^= 0x01;
    QVERIFY(!R.Engine.VerifyDevice(MakeProject({{0xF000, {1, 2}}}), P, NoPatch));
    QCOMPARE(R.Count(0x10), 1);
    QCOMPARE(R.Engine.Outcome().Chip, TBslChipState::MaybeWiped);
    const std::vector<uint8_t> After = R.Target.Memory(0x1000, 0xF000);
    if (wiped)
        QVERIFY(std::all_of(After.begin(), After.end(), [](uint8_t B) { return B == 0xFF; }));
    else
        QVERIFY(After == Before);
}

// AA55h in the security word disables the loader (SLAU319 §2.7): the chip
// runs its program and nothing answers.
void TstEngine::securityWordDisables()
{
    Rig R(0xF249, 0x0202);
    R.Target.SetMemory(0xFFDE, {0x55, 0xAA});
    QVERIFY(!R.Engine.ProgramDevice(MakeProject({{0xF000, {1, 2}}}), NoPatch));
    QCOMPARE(R.Engine.Outcome().Failure, TBslFailure::NoAnswer);
    QCOMPARE(R.Target.FramesReceived(), 0);
    QVERIFY(R.Target.Running());
}

// SLAU319 §2.4.4.9: parts above 64 KB, loaders from 2.12 on: the memory
// offset (21h, the offset in LL/LH) before each block frame whose offset
// changes; older loaders keep the 16-bit reach (the refusal with its line).
void TstEngine::memoryOffset_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("version");
    QTest::addColumn<TBslChip>("chip");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("frames");   // frames the chip received; -1: any
    QTest::newRow("F26F (F261x), 2.12, set F2xx (SLAU319 §2.4.4.9)") << 0xF26F << 0x0212 << TBslChip::F2xx << true
                                                                    << -1;
    QTest::newRow("F46F (FG461x), 2.12, set F4xx") << 0xF46F << 0x0212 << TBslChip::F4xx << true << -1;
    // Erase, password, version: the row's reach is then 16 bits.
    QTest::newRow("F26F, 2.11: no offset, refused after the version") << 0xF26F << 0x0211 << TBslChip::F2xx << false
                                                                       << 3;
    // The kind of chip not set: the 16-bit reach before anything is sent.
    QTest::newRow("F26F, 2.12, chip Auto: refused before sending") << 0xF26F << 0x0212 << TBslChip::Auto << false << 0;
}

void TstEngine::memoryOffset()
{
    QFETCH(int, id);
    QFETCH(int, version);
    QFETCH(TBslChip, chip);
    QFETCH(bool, ok);
    QFETCH(int, frames);
    Rig R{uint16_t(id), uint16_t(version)};
    R.Target.SetMemoryEnd(0x20000);
    R.Engine.SetChip(chip);
    const std::vector<TestBlock> Blocks = {{0xFF00, Pattern(0x200, 1)}, {0x1FF00, Pattern(0x100, 2)}};
    const bool Done = R.Engine.ProgramDevice(MakeProject(Blocks), NoPatch);
    QVERIFY2(Done == ok, qPrintable(R.Log()));
    if (frames >= 0)
        QCOMPARE(R.Target.FramesReceived(), frames);
    if (!ok) {
        QCOMPARE(R.Engine.Outcome().Failure, TBslFailure::NoProject);
        QVERIFY(R.Host.Lines.contains("Загрузчик F1xx/F2xx/F4xx адресует память только до $FFFF."));
        QCOMPARE(R.Count(0x21), 0);
        QCOMPARE(R.Count(0x12), 0);
        return;
    }
    for (const TestBlock &B : Blocks)
        QVERIFY(R.Target.Memory(B.Address, B.Bytes.size()) == B.Bytes);
    QVERIFY(R.Sent("80 21 04 04 00 00 01 00"));   // offset 1 in LL/LH
    // Sent only where the offset changes: to 0, 1 for the writes (the frame
    // at FF00h ends at 10000h), again for the read-back, and 0 for the
    // blank check's erase check.
    QVERIFY2(R.Count(0x21) <= 6, qPrintable(QString::number(R.Count(0x21))));
    std::vector<uint8_t> Out;
    QVERIFY(R.Engine.ReadDevice(0x1FF80, 0x80, R.Vectors(), NoPatch, Out));
    QVERIFY(Out == std::vector<uint8_t>(Blocks[1].Bytes.begin() + 0x80, Blocks[1].Bytes.end()));
}
