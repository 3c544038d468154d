// Tests of the simulated ROM loader's chip rules, each from the loader
// guide (SLAU319): the change of speed of each family (§2.4.4.8), the
// segment erase of F1xx (§2.4.4.5), the information segments (§2.6) with the
// erase check after their erase (§2.4.4.5), the password's answer
// (§2.4.4.3), the security word (§2.7), the memory offset (§2.4.4.9) and a
// chip that needs several mass erase cycles.
#include "tst_bslsim.h"

namespace {

// A loader of the given identifier and version, in its loader.
void Start(BslTarget &T, uint16_t Id, uint16_t Version)
{
    T.SetChipId(Id);
    T.SetVersion(uint8_t(Version >> 8), uint8_t(Version));
    T.SetStartInLoader(true);
}

}  // namespace

// SLAU319 §2.4.4.8 / Table 2-1: D1 D2 D3 as AL AH LL; the family's own
// arguments set the speed, another family's leave the line at a speed no
// host uses.
void TestBslSim::speedArguments_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("clock");
    QTest::addColumn<int>("code");
    QTest::addColumn<unsigned>("baud");   // 1: no host's speed
    QTest::newRow("F1xx 9600: 80 85 00") << 0xF149 << 0x8580 << 0 << 9600u;
    QTest::newRow("F1xx 19200: E0 86 01") << 0xF149 << 0x86E0 << 1 << 19200u;
    QTest::newRow("F1xx 38400: E0 87 02") << 0xF149 << 0x87E0 << 2 << 38400u;
    QTest::newRow("F2xx 9600: 80 88 00") << 0xF249 << 0x8880 << 0 << 9600u;
    QTest::newRow("F2xx 19200: 00 8B 01") << 0xF249 << 0x8B00 << 1 << 19200u;
    QTest::newRow("F2xx 38400: 80 8C 02") << 0xF249 << 0x8C80 << 2 << 38400u;
    QTest::newRow("F4xx 9600: 00 98 00") << 0xF449 << 0x9800 << 0 << 9600u;
    QTest::newRow("F4xx 19200: 00 B0 01") << 0xF449 << 0xB000 << 1 << 19200u;
    QTest::newRow("F4xx 38400: 00 C8 02") << 0xF449 << 0xC800 << 2 << 38400u;
    QTest::newRow("F2xx given F1xx's 38400: lost") << 0xF249 << 0x87E0 << 2 << 1u;
    QTest::newRow("F1xx given F4xx's 38400: lost") << 0xF149 << 0xC800 << 2 << 1u;
    QTest::newRow("F4xx given F2xx's 19200: lost") << 0xF449 << 0x8B00 << 1 << 1u;
}

void TestBslSim::speedArguments()
{
    QFETCH(int, id);
    QFETCH(int, clock);
    QFETCH(int, code);
    QFETCH(unsigned, baud);
    BslTarget T;
    Start(T, uint16_t(id), 0x0202);
    QCOMPARE(Exchange(T, Frame(0x20, uint16_t(clock), uint16_t(code))), QByteArray("90"));
    QCOMPARE(T.LineBaud(), baud);
}

// SLAU319 §2.4.4.5: on F1xx the erase (16h) "must be executed a minimum of
// 12 times to achieve a total erasure time of >200 ms"; from 1.60 on each
// segment erase is followed by a check of the segment (refused while not blank).
void TestBslSim::segmentEraseFrames_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("frames");   // frames before the segment reads erased
    QTest::newRow("F1xx segment erase: 12 frames (SLAU319 §2.4.4.5)") << 0xF149 << 0xA502 << 12;
    QTest::newRow("F1xx main erase: 12 frames") << 0xF149 << 0xA504 << 12;
    QTest::newRow("F2xx segment erase: one frame") << 0xF249 << 0xA502 << 1;
    QTest::newRow("F4xx main erase: one frame") << 0xF449 << 0xA504 << 1;
}

void TestBslSim::segmentEraseFrames()
{
    QFETCH(int, id);
    QFETCH(int, key);
    QFETCH(int, frames);
    BslTarget T;
    Start(T, uint16_t(id), 0x0161);
    Unlock(T);
    QCOMPARE(Exchange(T, Write(0x2000, B("00 00"))), QByteArray("90"));
    for (int f = 1; f <= frames; ++f) {
        // A segment erase's check refuses while the segment is not blank; none follows the main erase.
        const QByteArray Want = key == 0xA502 && f < frames ? "A0" : "90";
        QCOMPARE(Exchange(T, Frame(0x16, 0x2000, uint16_t(key))), Want);
        QCOMPARE(T.Memory(0x2000, 2) == Bytes(2, 0xFF), f == frames);
    }
    QCOMPARE(T.PartErases(), 1);
}

// SLAU319 §2.6: 64-byte information segments on F2xx, 128 on F1xx/F4xx;
// §2.4.4.5: from 1.60 on the erase of one is followed by an erase check of
// the whole information memory.
void TestBslSim::infoSegments_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("F2xx 1040h: 64 bytes, the rest not blank: refused") << 0xF249 << 0x0202 << 0x1040 << 64
                                                                       << QByteArray("A0");
    QTest::newRow("F2xx 1040h before 1.60: acknowledged") << 0xF249 << 0x0150 << 0x1040 << 64 << QByteArray("90");
    QTest::newRow("F1xx 1000h: 128 bytes") << 0xF149 << 0x0161 << 0x1000 << 128 << QByteArray("A0");
    QTest::newRow("F4xx 1080h: 128 bytes") << 0xF449 << 0x0161 << 0x1080 << 128 << QByteArray("A0");
}

void TestBslSim::infoSegments()
{
    QFETCH(int, id);
    QFETCH(int, version);
    QFETCH(int, first);
    QFETCH(int, size);
    QFETCH(QByteArray, reply);
    BslTarget T;
    Start(T, uint16_t(id), uint16_t(version));
    T.SetPasswordAnswer(BslTarget::PasswordAnswer::RefuseWrong);
    const Bytes Info = T.Memory(0x1000, 0x100);
    QCOMPARE(Exchange(T, Password(T.Memory(0xFFE0, 32))), QByteArray("90"));
    // F1xx sends it 12 times (segmentEraseFrames); the last one's answer counts.
    const int Frames = id >> 8 == 0xF1 ? 12 : 1;
    QByteArray Last;
    for (int f = 0; f < Frames; ++f)
        Last = Exchange(T, Frame(0x16, uint16_t(first + 8), 0xA502));
    QCOMPARE(Last, reply);
    const Bytes After = T.Memory(0x1000, 0x100);
    for (int a = 0; a < 0x100; ++a) {
        const bool Erased = 0x1000 + a >= first && 0x1000 + a < first + size;
        QCOMPARE(After[size_t(a)], Erased ? uint8_t(0xFF) : Info[size_t(a)]);
    }
}

// SLAU319 §2.4.4.3: "The DATA_ACK does not reflect that the password is
// correct"; the loader stays locked, so the next protected command is
// refused. RefuseWrong: older loaders' 0xA0 at once.
void TestBslSim::passwordAnswer_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("read");
    QTest::newRow("guide: wrong password acknowledged, read refused (SLAU319 §2.4.4.3)")
        << int(BslTarget::PasswordAnswer::AckAlways) << QByteArray("90") << QByteArray("A0");
    QTest::newRow("older loaders: wrong password refused")
        << int(BslTarget::PasswordAnswer::RefuseWrong) << QByteArray("A0") << QByteArray("A0");
}

void TestBslSim::passwordAnswer()
{
    QFETCH(int, answer);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, read);
    BslTarget T;
    Start(T, 0xF149, 0x0161);
    T.SetPasswordAnswer(BslTarget::PasswordAnswer(answer));
    QCOMPARE(Exchange(T, Password()), password);   // the old program's vectors are not 32 x FF
    QVERIFY(!T.Unlocked());
    QCOMPARE(Exchange(T, Read(0x0FFA, 2)), read);
    QCOMPARE(Exchange(T, Password(T.Memory(0xFFE0, 32))), QByteArray("90"));
    QCOMPARE(Exchange(T, Read(0x0FFA, 2)), Version161);
}

// SLAU319 §2.7: from 2.00 on a wrong password erases all flash, the
// information memory too, unless the security word (FFDEh; FFBEh on FG461x)
// holds 0000h; AA55h disables the loader.
void TestBslSim::securityWord_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("word");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("wiped");
    QTest::newRow("2.02, FFDEh 1234h: wiped (SLAU319 §2.7)") << 0xF249 << 0x0202 << 0xFFDE << 0x1234 << true;
    QTest::newRow("2.02, FFDEh 0000h: kept") << 0xF249 << 0x0202 << 0xFFDE << 0x0000 << false;
    QTest::newRow("1.61: kept") << 0xF149 << 0x0161 << 0xFFDE << 0x1234 << false;
    QTest::newRow("FG461x, FFBEh 0000h: kept") << 0xF46F << 0x0212 << 0xFFBE << 0x0000 << false;
    QTest::newRow("FG461x, FFDEh 0000h: wiped") << 0xF46F << 0x0212 << 0xFFDE << 0x0000 << true;
}

void TestBslSim::securityWord()
{
    QFETCH(int, id);
    QFETCH(int, version);
    QFETCH(int, word);
    QFETCH(int, value);
    QFETCH(bool, wiped);
    BslTarget T;
    Start(T, uint16_t(id), uint16_t(version));
    T.SetMemory(uint32_t(word), {uint8_t(value), uint8_t(value >> 8)});
    const Bytes Before = T.Memory(0x1000, 0xF000);
    QCOMPARE(Exchange(T, Password()), QByteArray("90"));
    const Bytes After = T.Memory(0x1000, 0xF000);
    QCOMPARE(After == Bytes(0xF000, 0xFF), wiped);
    QCOMPARE(After == Before, !wiped);
}

void TestBslSim::securityWordDisables()
{
    BslTarget T;
    T.SetChipId(0xF249);
    T.SetVersion(0x02, 0x02);
    T.SetMemory(0xFFDE, {0x55, 0xAA});
    T.SetStartInLoader(true);
    QVERIFY(!T.InLoader());
    QVERIFY(T.Running());
    QCOMPARE(Exchange(T, Erase()), QByteArray("-"));
    T.SetVersion(0x01, 0x61);   // before 2.00 the word means nothing
    T.SetStartInLoader(true);
    QVERIFY(T.InLoader());
}

// SLAU319 §2.4.4.9, Table 2-1: 80 21 04 04 xx xx AL AH, the offset in the
// LL/LH positions, from 2.12 on; the block frames then address
// offset << 16 + their address.
void TestBslSim::memoryOffset_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("end");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("2.12, 128 KB: taken (SLAU319 §2.4.4.9)") << 0x0212 << 0x20000 << QByteArray("90");
    QTest::newRow("2.11: refused") << 0x0211 << 0x20000 << QByteArray("A0");
    QTest::newRow("2.12, 64 KB: no such memory, refused") << 0x0212 << 0x10000 << QByteArray("A0");
}

void TestBslSim::memoryOffset()
{
    QFETCH(int, version);
    QFETCH(int, end);
    QFETCH(QByteArray, reply);
    BslTarget T;
    T.SetMemoryEnd(uint32_t(end));
    Start(T, 0xF26F, uint16_t(version));
    Unlock(T);
    // The offset in the address field (AL/AH) is not the guide's: no effect.
    QCOMPARE(Exchange(T, Frame(0x21, 0x0001, 0x0000)), QByteArray(version >= 0x0212 ? "90" : "A0"));
    QCOMPARE(T.MemoryOffset(), 0u);
    QCOMPARE(Exchange(T, Frame(0x21, 0x0000, 0x0001)), reply);
    QCOMPARE(Exchange(T, Write(0x0100, B("12 34"))), QByteArray("90"));
    if (reply == "90") {
        QCOMPARE(T.MemoryOffset(), 1u);
        QCOMPARE(Hex(T.Memory(0x10100, 2)), QByteArray("12 34"));
        QCOMPARE(Exchange(T, Read(0x0100, 2)), DataReply(B("12 34")));
    } else {
        QCOMPARE(Hex(T.Memory(0x0100, 2)), QByteArray("12 34"));   // RAM below 64 KB
    }
}

// A chip that needs several mass erase cycles: the earlier ones are
// acknowledged and leave the flash as it was.
void TestBslSim::massEraseCycles()
{
    BslTarget T;
    Start(T, 0xF149, 0x0110);
    T.SetMassEraseCycles(3);
    const Bytes Before = T.Memory(0x1000, 0xF000);
    QCOMPARE(Exchange(T, Erase()), QByteArray("90"));
    QCOMPARE(Exchange(T, Erase()), QByteArray("90"));
    QVERIFY(T.Memory(0x1000, 0xF000) == Before);
    QCOMPARE(Exchange(T, Erase()), QByteArray("90"));
    QVERIFY(T.Memory(0x1000, 0xF000) == Bytes(0xF000, 0xFF));
    QCOMPARE(T.MassErases(), 3);
}
