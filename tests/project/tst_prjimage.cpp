// Tests of the image loaders (Intel HEX, S-record, raw binary, ELF, our format
// with reasons), of the format told by a file's content, and of the writers of
// every format. Intel HEX and TI-TXT files come from srec_cat, the
// ELF file from Debian's clang and lld (see data/make-blink.sh).

#include "prjimage.h"

#include "elfcraft.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Blocks as "ADDR:size:checksum-free bytes" lines, for exact comparison.
QStringList Describe(const TMolvarProject &p)
{
    QStringList Out;
    for (const auto &b : p.Blocks) {
        QByteArray Bytes;
        for (int k = 0; k < b->Size; ++k)
            Bytes += char(b->GetByte(k));
        Out << QStringLiteral("%1:%2:%3")
                   .arg(b->Address, 4, 16, QLatin1Char('0'))
                   .arg(b->Size)
                   .arg(QString::fromLatin1(Bytes.toHex()));
    }
    return Out;
}

QByteArray ReadAll(const QString &Path)
{
    QFile f(Path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void WriteAll(const QString &Path, const QByteArray &Bytes)
{
    QFile f(Path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(Bytes), Bytes.size());
}

bool Load(const QString &Path, TMolvarProject &p, TImageFault &f)
{
    return LoadImageFile(Path.toStdString(), p, f);
}

// Runs srec_cat with Args; fails the test when it does not succeed.
void SrecCat(const QStringList &Args)
{
    QProcess P;
    P.start("srec_cat", Args);
    QVERIFY2(P.waitForFinished(30000), "srec_cat did not run (is srecord installed?)");
    QVERIFY2(P.exitStatus() == QProcess::NormalExit && P.exitCode() == 0,
             qPrintable(QString::fromLocal8Bit(P.readAllStandardError())));
}

const QString DataDir = QStringLiteral(MOLVAR_IMAGE_DATA_DIR);

// Sets a little-endian field of an ELF file's bytes.
void Put16(QByteArray &b, int At, uint16_t v)
{
    b[At] = char(v & 0xFF);
    b[At + 1] = char(v >> 8);
}
void Put32(QByteArray &b, int At, uint32_t v)
{
    Put16(b, At, uint16_t(v & 0xFFFF));
    Put16(b, At + 2, uint16_t(v >> 16));
}
constexpr int PhOff = 52;   // blink.elf: program headers right after the ELF header
int PhdrAt(int Index) { return PhOff + 32 * Index; }

}  // namespace

class TstPrjImage : public QObject
{
    Q_OBJECT

private slots:
    void srecCatHexEqualsTiTxt_data();
    void srecCatHexEqualsTiTxt();
    void hexAccepted_data();
    void hexAccepted();
    void hexRefused_data();
    void hexRefused();
    void elfFromToolchain();
    void elfRefused_data();
    void elfRefused();
    void elfCrafted_data();
    void elfCrafted();
    void projectRefused_data();
    void projectRefused();
    void tooLarge_data();
    void tooLarge();
    void interrupted_data();
    void interrupted();
    void writerRoundTrip();
    void writerExactText();
    void writerFailure();
    void fifoRefused();
    void srecAccepted_data();
    void srecAccepted();
    void srecRefused_data();
    void srecRefused();
    void binary_data();
    void binary();
    void detected_data();
    void detected();
    void formatNamed_data();
    void formatNamed();
    void writersExactText_data();
    void writersExactText();
    void writersRoundTrip_data();
    void writersRoundTrip();
};

// One binary, converted by srec_cat both to Intel HEX and to TI-TXT: the two
// files load to the same blocks, which hold the binary's bytes.
void TstPrjImage::srecCatHexEqualsTiTxt_data()
{
    QTest::addColumn<QStringList>("hexOptions");
    QTest::addColumn<QList<int>>("offsets");
    QTest::addColumn<QList<int>>("sizes");
    QTest::newRow("i32hex, one region at an odd address") << QStringList{} << QList<int>{0xC001} << QList<int>{1500};
    QTest::newRow("i16hex (segment records), three regions")
        << QStringList{"-address-length=3"} << QList<int>{0x1100, 0x8000, 0xFFE0} << QList<int>{64, 4097, 32};
    QTest::newRow("i32hex, 32 KB up to the top") << QStringList{} << QList<int>{0x8000} << QList<int>{0x8000};
}

void TstPrjImage::srecCatHexEqualsTiTxt()
{
    QFETCH(QStringList, hexOptions);
    QFETCH(QList<int>, offsets);
    QFETCH(QList<int>, sizes);
    QTemporaryDir Dir;
    QStringList Inputs;
    QStringList Expected;
    QRandomGenerator Rng(0x430);
    for (int r = 0; r < offsets.size(); ++r) {
        QByteArray Bin(sizes[r], 0);
        for (char &c : Bin)
            c = char(Rng.bounded(256));
        const QString Path = Dir.filePath(QString("r%1.bin").arg(r));
        WriteAll(Path, Bin);
        Inputs << Path << "-binary" << "-offset" << QString::number(offsets[r]);
        Expected << QStringLiteral("%1:%2:%3").arg(offsets[r], 4, 16, QLatin1Char('0')).arg(sizes[r])
                        .arg(QString::fromLatin1(Bin.toHex()));
    }
    SrecCat(Inputs + QStringList{"-o", Dir.filePath("image.hex"), "-intel"} + hexOptions);
    SrecCat(Inputs + QStringList{"-o", Dir.filePath("image.txt"), "-ti-txt"});

    TMolvarProject Hex, Txt;
    TImageFault F;
    QVERIFY2(Load(Dir.filePath("image.hex"), Hex, F), F.Text().c_str());
    QVERIFY2(Load(Dir.filePath("image.txt"), Txt, F), F.Text().c_str());
    QCOMPARE(Describe(Hex), Expected);
    QCOMPARE(Describe(Txt), Expected);
    QVERIFY(Hex.Complete);
    QCOMPARE(Hex.Name, std::string("image"));
}

// Hand-written files that are valid Intel HEX: the blocks they give.
void TstPrjImage::hexAccepted_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("blocks");
    QTest::newRow("lower case, blank lines, blanks around, CR LF")
        << QByteArray("  :02f00000aabba9\t\r\n\r\n:00000001ff\r\n") << QStringList{"f000:2:aabb"};
    QTest::newRow("the same record twice, start addresses ignored")
        << QByteArray(":02F00000AABBA9\n:0400000500001234B1\n:0400000300001234B3\n:02F00000AABBA9\n:00000001FF\n")
        << QStringList{"f000:2:aabb"};
    QTest::newRow("records out of order join into one run")
        << QByteArray(":01F00100BB53\n:01F00000AA65\n:00000001FF\n") << QStringList{"f000:2:aabb"};
    QTest::newRow("segment offset wraps within its segment")
        << QByteArray(":020000020000FC\n:02FFFF00AABB9B\n:00000001FF\n") << QStringList{"0000:1:bb", "ffff:1:aa"};
    QTest::newRow("linear base 0000 then data") << QByteArray(":020000040000FA\n:01FFFF0042BF\n:00000001FF\n")
                                                << QStringList{"ffff:1:42"};
    // 20-bit addresses. A linear address runs on past a 64 KB boundary
    // within a record (the format adds base and offset without wrapping);
    // only the segment form wraps.
    QTest::newRow("linear base 0001: data above FFFF")
        << QByteArray(":02F00000AABBA9\n:020000040001F9\n:02C40000AABBD5\n:00000001FF\n")
        << QStringList{"f000:2:aabb", "1c400:2:aabb"};
    QTest::newRow("a linear record running from FFFF into 10000")
        << QByteArray(":04FFFE001122334455\n:00000001FF\n") << QStringList{"fffe:4:11223344"};
    QTest::newRow("a linear record running from 1FFFF into 20000")
        << QByteArray(":020000040001F9\n:02FFFF00AABB9B\n:00000001FF\n") << QStringList{"1ffff:2:aabb"};
    QTest::newRow("segment base 1000 reaches 10000")
        << QByteArray(":020000021000EC\n:01000000AA55\n:00000001FF\n") << QStringList{"10000:1:aa"};
    QTest::newRow("the last byte at FFFFF")
        << QByteArray(":02000004000FEB\n:01FFFF0042BF\n:00000001FF\n") << QStringList{"fffff:1:42"};
    QTest::newRow("blank lines, Ctrl-Z and NUL padding after the end record")
        << QByteArray(":01100000AA45\r\n:00000001FF\r\n\r\n  \t\r\n\x1A\0\0", 33) << QStringList{"1000:1:aa"};
    QTest::newRow("only the end record: no block") << QByteArray(":00000001FF") << QStringList{};
}

void TstPrjImage::hexAccepted()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, blocks);
    TMolvarProject P;
    TImageFault F;
    QVERIFY2(ParseIntelHex(text.toStdString(), "t.hex", P, F), F.Text().c_str());
    QCOMPARE(Describe(P), blocks);
}

void TstPrjImage::hexRefused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("fault");
    QTest::newRow("wrong checksum")
        << QByteArray(":02F00000AABBA9\n:02F00200CCDD00\n:00000001FF\n") << "t.hex:2: checksum 00 is wrong; the record's bytes need 63";
    QTest::newRow("no colon") << QByteArray("\n02F00000AABB99\n") << "t.hex:2: a record begins with \":\"; this line begins with \"0\"";
    QTest::newRow("not a digit") << QByteArray(":02F00000AXBBA9\n") << "t.hex:1: column 11: \"X\" is no hexadecimal digit";
    // File bytes in a fault are quoted as plain ASCII: what is not comes as \xNN.
    QTest::newRow("line begins with a byte of another code page")
        << QByteArray("\xC3:00000001FF\n") << "t.hex:1: a record begins with \":\"; this line begins with \"\\xC3\"";
    QTest::newRow("digit that is a control character")
        << QByteArray(":02F0\x1B" "000AABBA9\n") << "t.hex:1: column 6: \"\\x1B\" is no hexadecimal digit";
    QTest::newRow("odd digit count") << QByteArray(":02F00000AABBA90\n") << "t.hex:1: an odd number of hexadecimal digits";
    QTest::newRow("length byte disagrees") << QByteArray(":03F00000AABBA9\n") << "t.hex:1: the record says 3 data bytes but holds 2";
    QTest::newRow("too short") << QByteArray(":0000\n") << "t.hex:1: a record this short holds no length, address, type and checksum";
    QTest::newRow("unknown type") << QByteArray(":00000006FA\n") << "t.hex:1: unknown record type 06";
    QTest::newRow("end record with data") << QByteArray(":01000001AA54\n") << "t.hex:1: a record of type 01 holds 0 data bytes, not 1";
    QTest::newRow("cut short: no end record")
        << QByteArray(":02F00000AABBA9\r\n") << "t.hex:1: no end-of-file record (:00000001FF): the file is cut short";
    QTest::newRow("empty file") << QByteArray("") << "t.hex: the file is empty: no end-of-file record (:00000001FF)";
    QTest::newRow("above FFFFF by a linear base")
        << QByteArray(":020000040010EA\n:01000000AA55\n:00000001FF\n")
        << "t.hex:2: address 100000 lies above FFFFF (addresses are 20 bits wide)";
    QTest::newRow("above FFFFF by a segment base")
        << QByteArray(":02000002FFFFFE\n:01001000AA45\n:00000001FF\n")
        << "t.hex:2: address 100000 lies above FFFFF (addresses are 20 bits wide)";
    QTest::newRow("linear base FFFF0000 does not wrap round to 0")
        << QByteArray(":02000004FFFFFC\n:01000000AA55\n:00000001FF\n")
        << "t.hex:2: address FFFF0000 lies above FFFFF (addresses are 20 bits wide)";
    QTest::newRow("a record running past FFFFF")
        << QByteArray(":020000040001F9\n:01000000AA55\n:02000004000FEB\n:02FFFF00AABB9B\n:00000001FF\n")
        << "t.hex:4: address 100000 lies above FFFFF (addresses are 20 bits wide)";
    QTest::newRow("a record after the end record (two files joined)")
        << QByteArray(":01100000AA45\n:00000001FF\n:01100100BB33\n:00000001FF\n")
        << "t.hex:3: more after the end-of-file record of line 2 (two files joined?); a file ends with that record";
    QTest::newRow("text after the end record, past blank lines")
        << QByteArray(":00000001FF\r\n\r\n\r\nnot a record\r\n")
        << "t.hex:4: more after the end-of-file record of line 1 (two files joined?); a file ends with that record";
    QTest::newRow("one byte given two values")
        << QByteArray(":02F00000AABBA9\n:01F00100CC42\n:00000001FF\n")
        << "t.hex:2: address F001 was already given a different value (by line 1)";
}

void TstPrjImage::hexRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, fault);
    TMolvarProject P;
    TImageFault F;
    QVERIFY(!ParseIntelHex(text.toStdString(), "t.hex", P, F));
    QCOMPARE(QString::fromStdString(F.Text()), fault);
    QVERIFY(!P.Complete);
    QCOMPARE(P.BlockCount(), 0);
}

// The ELF file that clang and lld built for the MSP430 and the Intel HEX file
// that llvm-objcopy made of it give the same blocks: the initialised data
// (run address 0200 in RAM) lands at its load address right after the code,
// the segment of the file's own headers and .bss are not written.
void TstPrjImage::elfFromToolchain()
{
    TMolvarProject Elf, Hex;
    TImageFault F;
    QVERIFY2(Load(DataDir + "/blink.elf", Elf, F), F.Text().c_str());
    QVERIFY2(Load(DataDir + "/blink.hex", Hex, F), F.Text().c_str());
    QCOMPARE(Describe(Elf), Describe(Hex));
    QCOMPARE(Elf.BlockCount(), 2);
    const TMolvarBlock *Code = Elf.GetBlock(0);
    QCOMPARE(Code->Address, 0xF000);
    QCOMPARE(Code->Size, 0x7E);
    // "delay = 5000" as loaded from flash at F07C.
    QCOMPARE(Code->GetByte(0x7C), uint8_t(0x88));
    QCOMPARE(Code->GetByte(0x7D), uint8_t(0x13));
    const TMolvarBlock *Vectors = Elf.GetBlock(1);
    QCOMPARE(Vectors->Address, 0xFFE0);
    QCOMPARE(Vectors->Size, 32);
    QCOMPARE(Vectors->GetByte(30), uint8_t(0x00));   // reset vector -> F000
    QCOMPARE(Vectors->GetByte(31), uint8_t(0xF0));
    QCOMPARE(Elf.Name, std::string("blink"));
}

// Broken or foreign ELF files, made from the toolchain's file by changing a
// field.
void TstPrjImage::elfRefused_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("fault");
    QTest::newRow("not ELF at all") << "text" << "x.elf: is no ELF file (it does not begin with 7F 45 4C 46)";
    QTest::newRow("cut inside the header") << "cut 40" << "x.elf: is cut short inside its ELF header";
    QTest::newRow("cut short: section headers missing")
        << "cut 8000"
        << "x.elf: malformed ELF file: the range of 400 bytes at file offset 8648 reaches past the end of the file "
           "(8000 bytes)";
    QTest::newRow("a segment's bytes outside the file")
        << "offset5 2340" << "x.elf: malformed ELF file: the range of 32 bytes at file offset 9024 reaches past the "
                             "end of the file (9048 bytes)";
    QTest::newRow("64-bit") << "class64" << "x.elf: ELF header: a 64-bit ELF file; MSP430 programs are 32-bit ELF";
    QTest::newRow("big-endian") << "msb" << "x.elf: ELF header: not little-endian; MSP430 programs are little-endian ELF";
    QTest::newRow("another machine") << "machine 40" << "x.elf: ELF header: built for machine 40, not for the MSP430 (105)";
    QTest::newRow("object file") << "type 1" << "x.elf: ELF header: a relocatable object file, not a linked program";
    QTest::newRow("odd program header size")
        << "phentsize 16" << "x.elf: ELF header: program header entries of 16 bytes, not 32";
    QTest::newRow("program headers outside the file")
        << "phoff 100000" << "x.elf: malformed ELF file: the range of 224 bytes at file offset 100000 reaches past "
                             "the end of the file (9048 bytes)";
    QTest::newRow("vectors placed past FFFFF")
        << "paddr5 ffff0" << "x.elf: program header 5: loads 32 bytes at FFFF0, past FFFFF (addresses are 20 bits "
                              "wide)";
    QTest::newRow("a segment at 4 GB less 16 bytes")
        << "paddr5 fffffff0" << "x.elf: program header 5: loads 32 bytes at FFFFFFF0, past FFFFF (addresses are 20 "
                                 "bits wide)";
    QTest::newRow("data loaded over the code")
        << "paddr3 f000" << "x.elf: program header 3: loads bytes at F000 that program header 2 loads too (load "
                             "segments may not overlap)";
    QTest::newRow("vectors loaded into the code's last bytes")
        << "paddr5 f070" << "x.elf: program header 5: loads bytes at F070 that program header 2 loads too (load "
                             "segments may not overlap)";
    QTest::newRow("section headers outside the file")
        << "shoff 100000" << "x.elf: malformed ELF file: the range of 400 bytes at file offset 100000 reaches past "
                             "the end of the file (9048 bytes)";
}

void TstPrjImage::elfRefused()
{
    QFETCH(QString, change);
    QFETCH(QString, fault);
    QByteArray B = ReadAll(DataDir + "/blink.elf");
    QVERIFY(B.size() > 4096);
    const QStringList W = change.split(' ');
    if (W[0] == "text")
        B = "Name: not an ELF file\r\nq\r\n";
    else if (W[0] == "cut")
        B.truncate(W[1].toInt());
    else if (W[0] == "class64")
        B[4] = 2;
    else if (W[0] == "msb")
        B[5] = 2;
    else if (W[0] == "machine")
        Put16(B, 18, uint16_t(W[1].toInt()));
    else if (W[0] == "type")
        Put16(B, 16, uint16_t(W[1].toInt()));
    else if (W[0] == "phentsize")
        Put16(B, 42, uint16_t(W[1].toInt()));
    else if (W[0] == "phoff")
        Put32(B, 28, W[1].toUInt());
    else if (W[0] == "shoff")
        Put32(B, 32, W[1].toUInt());
    else if (W[0].startsWith("offset"))
        Put32(B, PhdrAt(W[0].mid(6).toInt()) + 4, W[1].toUInt(nullptr, 16));
    else if (W[0].startsWith("paddr"))
        Put32(B, PhdrAt(W[0].mid(5).toInt()) + 12, W[1].toUInt(nullptr, 16));
    TMolvarProject P;
    TImageFault F;
    QVERIFY(!ParseElfImage(B.toStdString(), "x.elf", P, F));
    QCOMPARE(QString::fromStdString(F.Text()), fault);
    QVERIFY(!P.Complete);
}

// Crafted files of many load segments: overlapping ones are refused before a
// byte is placed (placing them byte by byte took time quadratic in the file).
void TstPrjImage::elfCrafted_data()
{
    QTest::addColumn<int>("base");        // load address of the first segment
    QTest::addColumn<int>("segments");
    QTest::addColumn<int>("size");        // file bytes of each
    QTest::addColumn<int>("step");        // load address step from one segment to the next
    QTest::addColumn<QString>("fault");   // empty: loads
    QTest::newRow("65535 segments, each 32 KB at 8000")
        << 0x8000 << 65535 << 0x8000 << 0 << "x.elf: program header 1: loads bytes at 8000 that program header 0 "
                                             "loads too (load segments may not overlap)";
    QTest::newRow("two segments sharing their last byte")
        << 0x8000 << 2 << 0x10 << 0x0F << "x.elf: program header 1: loads bytes at 800F that program header 0 "
                                          "loads too (load segments may not overlap)";
    QTest::newRow("two segments end to end") << 0x8000 << 2 << 0x10 << 0x10 << "";
    QTest::newRow("4096 segments end to end, 8 bytes each") << 0x8000 << 4096 << 8 << 8 << "";
    // Upper flash, as MSP430X toolchains place it: 20-bit load addresses.
    QTest::newRow("two segments end to end across FFFF") << 0xFFF0 << 2 << 0x10 << 0x10 << "";
    QTest::newRow("one segment across FFFF") << 0xFFF8 << 1 << 0x10 << 0x10 << "";
    QTest::newRow("4096 segments in upper flash, 16 bytes each") << 0x14000 << 4096 << 0x10 << 0x10 << "";
    QTest::newRow("the last segment ending at FFFFF") << 0xFFFE0 << 2 << 0x10 << 0x10 << "";
    QTest::newRow("the last segment running past FFFFF")
        << 0xFFFE8 << 2 << 0x10 << 0x10 << "x.elf: program header 1: loads 16 bytes at FFFF8, past FFFFF "
                                           "(addresses are 20 bits wide)";
}

void TstPrjImage::elfCrafted()
{
    QFETCH(int, base);
    QFETCH(int, segments);
    QFETCH(int, size);
    QFETCH(int, step);
    QFETCH(QString, fault);
    QByteArray Data(size, '\0');
    for (int i = 0; i < size; ++i)
        Data[i] = char(i * 7);
    // Every segment loads the same file bytes, each at its own address.
    std::vector<TCraftSegment> Segs;
    for (int i = 0; i < segments; ++i)
        Segs.push_back({uint32_t(base + i * step), 0, uint32_t(size)});
    const QByteArray Elf = CraftElf(Segs, Data);
    TMolvarProject P;
    TImageFault F;
    const bool Ok = ParseElfImage(Elf.toStdString(), "x.elf", P, F);
    if (!fault.isEmpty()) {
        QVERIFY(!Ok);
        QCOMPARE(QString::fromStdString(F.Text()), fault);
        QVERIFY(!P.Complete);
        return;
    }
    QVERIFY2(Ok, F.Text().c_str());
    QCOMPARE(P.BlockCount(), 1);
    QCOMPARE(P.GetBlock(0)->Address, base);
    QCOMPARE(P.GetBlock(0)->Size, segments * step);
    for (int a = 0; a < segments * step; ++a)
        QCOMPARE(P.GetBlock(0)->GetByte(a), uint8_t((a % step) * 7));
}

// Files of our format that the parser does not take: the line and the reason.
void TstPrjImage::projectRefused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("fault");
    QTest::newRow("empty line after the header")
        << QByteArray("Name: a\r\n\r\n@F000\r\nAA\r\nq\r\n") << "p.txt:2: an empty line before the closing \"q\" line";
    QTest::newRow("bad block address")
        << QByteArray("Name: a\r\n@F0 0\r\nAA\r\nq\r\n")
        << "p.txt:2: \"@F0 0\" is no block start: \"@\" must be followed by 1 to 5 hexadecimal digits, at most FFFFF";
    QTest::newRow("block start above FFFFF")
        << QByteArray("@F000\nAA\n@100000\nBB\nq\n")
        << "p.txt:3: \"@100000\" is no block start: \"@\" must be followed by 1 to 5 hexadecimal digits, at most FFFFF";
    QTest::newRow("two spaces") << QByteArray("@F000\nAA BB\nAA  BB\nq\n") << "p.txt:3: two spaces in a row in a data line";
    QTest::newRow("leading space") << QByteArray("@F000\n AA\nq\n") << "p.txt:2: a data line begins with a space";
    QTest::newRow("bad token") << QByteArray("@F000\nAA ZZ\nq\n") << "p.txt:2: \"ZZ\" is no hexadecimal number";
    QTest::newRow("nine digits") << QByteArray("@F000\n123456789\nq\n")
                                 << "p.txt:2: \"123456789\" has more than 8 significant hexadecimal digits";
    QTest::newRow("unknown line")
        << QByteArray("Name: a\r\nname: b\r\nq\r\n")
        << "p.txt:2: \"name: b\" is no record; a line is \"Name: \", \"Ver: \" or \"Info: \" and a text, \"@\" and a "
           "block address, data bytes after it, or \"q\"";
    QTest::newRow("ends inside a block")
        << QByteArray("Name: a\n@F000\nAA\nBB\n") << "p.txt:4: the file ends inside the block that starts at line 2: no closing \"q\" line";
    QTest::newRow("no q") << QByteArray("Name: a\r\nVer: 1\r\n") << "p.txt:2: no closing \"q\" line after the last line";
    QTest::newRow("NUL byte") << QByteArray("Name: a\r\nVer: 1\0\r\nq\r\n", 19)
                              << "p.txt:2: a NUL byte ends the text before the closing \"q\" line";
    QTest::newRow("empty file") << QByteArray() << "p.txt: is empty: a project file ends with a \"q\" line";
    QTest::newRow("long line quoted cut")
        << QByteArray("Name: a\n") + QByteArray(60, 'x') + "\nq\n"
        << "p.txt:2: \"" + QString(40, 'x') + "...\" is no record; a line is \"Name: \", \"Ver: \" or \"Info: \" "
           "and a text, \"@\" and a block address, data bytes after it, or \"q\"";
    QTest::newRow("text right after a block's data")
        << QByteArray("@F000\nAA\nhello\x01\nq\n")
        << "p.txt:3: \"hello\\x01\" is neither data nor a record; a line is \"Name: \", \"Ver: \" or \"Info: \" "
           "and a text, \"@\" and a block address, data bytes after it, or \"q\"";
    QTest::newRow("block past FFFFF")
        << QByteArray("@FFFFF\nAA BB\nq\n")
        << "p.txt:2: a data byte at 100000: the block runs past FFFFF (addresses are 20 bits wide)";
}

void TstPrjImage::projectRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, fault);
    QTemporaryDir Dir;
    QVERIFY(QDir::setCurrent(Dir.path()));   // faults name the file as given
    WriteAll("p.txt", text);
    TMolvarProject P;
    TImageFault F;
    QVERIFY(!Load("p.txt", P, F));
    QCOMPARE(QString::fromStdString(F.Text()), fault);
    QVERIFY(!P.Complete);
}

// One cap for every format: a file over 16 MB is refused as too large (not
// as a file that does not parse); a project of exactly 16 MB loads.
void TstPrjImage::tooLarge_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("fault");   // empty: loads
    const qint64 Cap = qint64(MaxProjectFileBytes);
    const QString Large = ": is larger than 16 MB; no program image is that big";
    QTest::newRow("20 MB project") << "p.txt" << (qint64(20) << 20) << "p.txt" + Large;
    QTest::newRow("20 MB Intel HEX") << "p.hex" << (qint64(20) << 20) << "p.hex" + Large;
    QTest::newRow("20 MB ELF") << "p.elf" << (qint64(20) << 20) << "p.elf" + Large;
    QTest::newRow("project one byte over the cap") << "p.txt" << Cap + 1 << "p.txt" + Large;
    QTest::newRow("project of exactly the cap") << "p.txt" << Cap << "";
}

void TstPrjImage::tooLarge()
{
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(QString, fault);
    QTemporaryDir Dir;
    QVERIFY(QDir::setCurrent(Dir.path()));
    // A valid file made long by NUL bytes (sparse: nothing is written to the
    // disk); our format's text ends at the first NUL.
    if (name.endsWith(".elf"))
        QVERIFY(QFile::copy(DataDir + "/blink.elf", name));
    else
        WriteAll(name, name.endsWith(".hex") ? QByteArray(":01F00000AA65\n:00000001FF\n")
                                             : QByteArray("Name: a\n@F000\nAA\nq\n"));
    QCOMPARE(::truncate(name.toLocal8Bit().constData(), off_t(size)), 0);
    TMolvarProject P;
    TImageFault F;
    const bool Ok = Load(name, P, F);
    if (fault.isEmpty()) {
        QVERIFY2(Ok, F.Text().c_str());
        QCOMPARE(Describe(P), QStringList{"f000:1:aa"});
    } else {
        QVERIFY(!Ok);
        QCOMPARE(QString::fromStdString(F.Text()), fault);
        QVERIFY(!F.Interrupted);
    }
}

// The stop flag ends a load, in the read and in the parsers, with a fault
// that says so and is marked as no fault of the file.
void TstPrjImage::interrupted_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("fault");
    QTest::newRow("reading a project file") << "file p.txt" << "p.txt: the load was interrupted";
    QTest::newRow("reading an Intel HEX file") << "file p.hex" << "p.hex: the load was interrupted";
    QTest::newRow("reading an ELF file") << "file p.elf" << "p.elf: the load was interrupted";
    QTest::newRow("parsing Intel HEX") << "hex" << "t.hex:4096: the load was interrupted";
    QTest::newRow("placing ELF segments") << "elf" << "x.elf: the load was interrupted";
    QTest::newRow("parsing S-records") << "srec" << "t.srec:4096: the load was interrupted";
}

void TstPrjImage::interrupted()
{
    QFETCH(QString, how);
    QFETCH(QString, fault);
    const std::atomic<bool> Stop{true};
    TMolvarProject P;
    TImageFault F;
    bool Ok = true;
    QByteArray Hex;
    for (int i = 0; i < 5000; ++i)
        Hex += ":01F00000AA65\n";
    Hex += ":00000001FF\n";
    if (how.startsWith("file")) {
        QTemporaryDir Dir;
        QVERIFY(QDir::setCurrent(Dir.path()));
        const QString Name = how.mid(5);
        if (Name.endsWith(".elf"))
            QVERIFY(QFile::copy(DataDir + "/blink.elf", Name));
        else
            WriteAll(Name, Name.endsWith(".hex") ? Hex : QByteArray("Name: a\n@F000\nAA\nq\n"));
        Ok = LoadImageFile(Name.toStdString(), P, F, &Stop);
    } else if (how == "hex") {
        Ok = ParseIntelHex(Hex.toStdString(), "t.hex", P, F, &Stop);
    } else if (how == "srec") {
        QByteArray Srec;
        for (int i = 0; i < 5000; ++i)
            Srec += "S104F000AA61\n";
        Ok = ParseSRecord(Srec.toStdString(), "t.srec", P, F, &Stop);
    } else {
        Ok = ParseElfImage(ReadAll(DataDir + "/blink.elf").toStdString(), "x.elf", P, F, &Stop);
    }
    QVERIFY(!Ok);
    QVERIFY(F.Interrupted);
    QCOMPARE(QString::fromStdString(F.Text()), fault);
    QVERIFY(!P.Complete);
    QCOMPARE(P.BlockCount(), 0);
}

// A project written and read back by the model's own parser is the same
// project, byte for byte, texts included.
void TstPrjImage::writerRoundTrip()
{
    TMolvarProject P;
    P.Name = "\xC1\xEB\xE8\xED\xEA";   // Windows-1251 text
    P.Version = "2.0 beta";
    P.Info = "\r\nfirst line\r\n\r\nthird line";
    const std::vector<uint8_t> Empty;
    std::vector<uint8_t> Odd(17), Big(1000);
    for (size_t i = 0; i < Odd.size(); ++i)
        Odd[i] = uint8_t(0xF0 + i);
    for (size_t i = 0; i < Big.size(); ++i)
        Big[i] = uint8_t(i * 7);
    P.Blocks.push_back(MakeBlock(0x0220, Empty.data(), 0));
    P.Blocks.push_back(MakeBlock(0xE001, Odd.data(), Odd.size()));
    P.Blocks.push_back(MakeBlock(0xF000, Big.data(), Big.size()));
    // 20-bit addresses: a block running on from FFFF into 10000, one in
    // upper flash, one ending at FFFFF.
    P.Blocks.push_back(MakeBlock(0xFFF8, Odd.data(), Odd.size()));
    P.Blocks.push_back(MakeBlock(0x243F0, Big.data(), 16));
    P.Blocks.push_back(MakeBlock(0xFFFEF, Odd.data(), Odd.size()));
    QTemporaryDir Dir;
    const std::string Path = Dir.filePath("out.txt").toStdString();
    std::string Error;
    QVERIFY2(SaveProjectFile(P, Path, Error), Error.c_str());
    QCOMPARE(QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"out.txt"});

    TMolvarProject Q;
    Q.LoadFromFile(Path);
    QVERIFY(Q.Complete);
    QCOMPARE(Q.Name, P.Name);
    QCOMPARE(Q.Version, P.Version);
    QCOMPARE(Q.Info, P.Info);
    QCOMPARE(Describe(Q), Describe(P));
}

void TstPrjImage::writerExactText()
{
    TMolvarProject P;
    P.Name = "read";
    std::vector<uint8_t> Bytes(18);
    for (size_t i = 0; i < Bytes.size(); ++i)
        Bytes[i] = uint8_t(0xA0 + i);
    P.Blocks.push_back(MakeBlock(0x0FFA, Bytes.data(), Bytes.size()));
    P.Blocks.push_back(MakeBlock(0x1C400, Bytes.data(), 2));
    QCOMPARE(QByteArray::fromStdString(ProjectFileText(P)),
             QByteArray("Name: read\r\nVer: \r\n@0FFA\r\n"
                        "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF\r\n"
                        "B0 B1\r\n@1C400\r\nA0 A1\r\nq\r\n"));
}

void TstPrjImage::writerFailure()
{
    TMolvarProject P;
    std::string Error;
    QVERIFY(!SaveProjectFile(P, "/nonexistent-folder/out.txt", Error));
    QCOMPARE(QString::fromStdString(Error), QString("/nonexistent-folder/out.txt: cannot be written: no folder "
                                                    "/nonexistent-folder/"));
    // A block that the format cannot place is refused, not written cut.
    const uint8_t Two[2] = {1, 2};
    P.Blocks.push_back(MakeBlock(0xFFFFF, Two, 2));
    QTemporaryDir Dir;
    QVERIFY(!SaveProjectFile(P, Dir.filePath("x.txt").toStdString(), Error));
    QVERIFY(!QFile::exists(Dir.filePath("x.txt")));
}

// A FIFO given as the image is refused at once: reading it would wait for a
// writer for ever.
void TstPrjImage::fifoRefused()
{
    QTemporaryDir Dir;
    for (const char *Name : {"image.hex", "image.elf", "image.txt"}) {
        const std::string Path = Dir.filePath(Name).toStdString();
        QCOMPARE(mkfifo(Path.c_str(), 0600), 0);
        TMolvarProject P;
        TImageFault Fault;
        QVERIFY(!LoadImageFile(Path, P, Fault));
        QCOMPARE(QString::fromStdString(Fault.Text()), QString::fromStdString(Path + ": is not a regular file"));
    }
}

// ---------------------------------------------------------------------------
// S-record, raw binary, the format told by content or named, the writers of
// every format.

namespace {

// Runs srec_cat with Args and returns its standard output; fails the test
// when it does not succeed.
QByteArray SrecCatOut(const QStringList &Args)
{
    QProcess P;
    P.start("srec_cat", Args);
    if (!P.waitForFinished(30000)) {
        QTest::qFail("srec_cat did not run (is srecord installed?)", __FILE__, __LINE__);
        return {};
    }
    if (P.exitStatus() != QProcess::NormalExit || P.exitCode() != 0) {
        QTest::qFail(qPrintable(QString::fromLocal8Bit(P.readAllStandardError())), __FILE__, __LINE__);
        return {};
    }
    return P.readAllStandardOutput();
}

std::vector<uint8_t> Pattern(size_t Count, uint32_t Seed)
{
    std::vector<uint8_t> v(Count);
    QRandomGenerator Rng(Seed);
    for (uint8_t &b : v)
        b = uint8_t(Rng.bounded(256));
    return v;
}

}  // namespace

// Hand-written S-record files, and srec_cat's own default output: the
// blocks they give.
void TstPrjImage::srecAccepted_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("blocks");
    QTest::newRow("srec_cat's default: S0, S1, S5 and no end record")
        << QByteArray("S0060000686472BB\nS105F000AABBA5\nS5030001FB\n") << QStringList{"f000:2:aabb"};
    QTest::newRow("S2 above FFFF, S8 end, lower case, CR LF")
        << QByteArray("S20601c400aabbcf\r\nS804000000FB\r\n") << QStringList{"1c400:2:aabb"};
    QTest::newRow("S3 at FFFFF, S7 end, blanks, Ctrl-Z and NUL after it")
        << QByteArray("  S306000FFFFF42AA\t\nS70500000000FA\n\n \x1A\0", 40) << QStringList{"fffff:1:42"};
    QTest::newRow("records out of order join, the same byte twice, S6 count, S9 end")
        << QByteArray("S104F001BB4F\nS104F000AA61\nS104F000AA61\nS604000003F8\nS9030000FC\n")
        << QStringList{"f000:2:aabb"};
    QTest::newRow("only a header: no block") << QByteArray("S0060000686472BB") << QStringList{};
}

void TstPrjImage::srecAccepted()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, blocks);
    TMolvarProject P;
    TImageFault F;
    QVERIFY2(ParseSRecord(text.toStdString(), "t.srec", P, F), F.Text().c_str());
    QVERIFY(P.Complete);
    QCOMPARE(Describe(P), blocks);
    QCOMPARE(P.Name, std::string("t"));
}

// Every kind of damage is refused with its line.
void TstPrjImage::srecRefused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("fault");
    QTest::newRow("wrong checksum") << QByteArray("S0060000686472BB\nS105F000AABB00\n")
                                    << "t.srec:2: checksum 00 is wrong; the record's bytes need A5";
    QTest::newRow("reserved type S4") << QByteArray("S105F000AABBA5\nS404F000010A\n")
                                      << "t.srec:2: unknown record type S4";
    QTest::newRow("a line that is no S-record")
        << QByteArray("S105F000AABBA5\n:00000001FF\n")
        << "t.srec:2: a record begins with \"S\" and its type digit; this line begins with \":0\"";
    QTest::newRow("S and no type digit")
        << QByteArray("SX05F000AABBA5\n") << "t.srec:1: a record begins with \"S\" and its type digit; this line begins with \"SX\"";
    QTest::newRow("odd digit count") << QByteArray("S105F000AABBA5\nS105F000AABBA\n")
                                     << "t.srec:2: an odd number of hexadecimal digits";
    QTest::newRow("not a digit") << QByteArray("S105F0X0AABBA5\n") << "t.srec:1: column 7: \"X\" is no hexadecimal digit";
    QTest::newRow("count disagrees") << QByteArray("S106F000AABBA5\n")
                                     << "t.srec:1: the record's count says 6 bytes follow it but 5 do";
    QTest::newRow("too short for its address")
        << QByteArray("S2030000FC\n") << "t.srec:1: a record of type S2 this short holds no count, 3-byte address and checksum";
    QTest::newRow("S3 above FFFFF") << QByteArray("S105F000AABBA5\nS3060010000042A7\n")
                                    << "t.srec:2: address 100000 lies above FFFFF (addresses are 20 bits wide)";
    QTest::newRow("S2 record running past FFFFF") << QByteArray("S2060FFFFF424367\n")
                                                  << "t.srec:1: address 100000 lies above FFFFF (addresses are 20 bits wide)";
    QTest::newRow("count record disagrees (a record lost)")
        << QByteArray("S105F000AABBA5\nS5030002FA\n")
        << "t.srec:2: the count record says 2 data records, but the file has 1 before it (records lost?)";
    QTest::newRow("a record after the end record (two files joined)")
        << QByteArray("S105F000AABBA5\nS9030000FC\nS105F000AABBA5\n")
        << "t.srec:3: more after the end record of line 2 (two files joined?); a file ends with that record";
    QTest::newRow("one byte given two values") << QByteArray("S105F000AABBA5\nS104F000AA61\nS104F001CC3E\n")
                                               << "t.srec:3: address F001 was already given a different value (by line 1)";
    QTest::newRow("empty file") << QByteArray("\r\n") << "t.srec: the file is empty: it holds no S-record";
}

void TstPrjImage::srecRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, fault);
    TMolvarProject P;
    TImageFault F;
    QVERIFY(!ParseSRecord(text.toStdString(), "t.srec", P, F));
    QCOMPARE(QString::fromStdString(F.Text()), fault);
    QVERIFY(!P.Complete);
    QCOMPARE(P.BlockCount(), 0);
}

// A raw binary is one block from its offset, refused when it runs past FFFFF.
void TstPrjImage::binary_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("result");   // the block, or the fault
    QTest::newRow("at C000") << QByteArray::fromHex("1122334455") << 0xC000 << "c000:5:1122334455";
    QTest::newRow("up to FFFFF") << QByteArray::fromHex("00ff1a0d") << 0xFFFFC << "ffffc:4:00ff1a0d";
    QTest::newRow("one byte past FFFFF") << QByteArray::fromHex("00ff1a0d") << 0xFFFFD
                                         << "t.bin: its 4 bytes from FFFFD run past FFFFF (addresses are 20 bits wide)";
    QTest::newRow("empty: no block") << QByteArray() << 0x4400 << "";
}

void TstPrjImage::binary()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, offset);
    QFETCH(QString, result);
    TMolvarProject P;
    TImageFault F;
    const bool Ok = ParseBinaryImage(bytes.toStdString(), uint32_t(offset), "t.bin", P, F);
    if (result.startsWith("t.bin:")) {
        QVERIFY(!Ok);
        QCOMPARE(QString::fromStdString(F.Text()), result);
        QCOMPARE(P.BlockCount(), 0);
    } else {
        QVERIFY2(Ok, F.Text().c_str());
        QCOMPARE(Describe(P).join(' '), result);
    }
}

// The format is the content's, whatever the name says; what the program does
// not read is named as such.
void TstPrjImage::detected_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("format");        // TImageFormat; -1: refused
    QTest::addColumn<QString>("result");    // blocks joined by blanks, or the fault
    const QByteArray Elf = ReadAll(DataDir + "/blink.elf");
    TMolvarProject ElfP;
    TImageFault F;
    const bool ElfOk = ParseElfImage(Elf.toStdString(), "blink.elf", ElfP, F);
    QVERIFY2(ElfOk && !Elf.isEmpty(), F.Text().c_str());
    const int Hex = int(TImageFormat::IntelHex), Srec = int(TImageFormat::SRecord), Prj = int(TImageFormat::Project);
    QTest::newRow("Intel HEX named .a43") << "fw.a43" << QByteArray(":02F00000AABBA9\n:00000001FF\n") << Hex
                                          << "f000:2:aabb";
    QTest::newRow("Intel HEX named .s19") << "fw.s19" << QByteArray("\r\n  :02F00000AABBA9\n:00000001FF\n") << Hex
                                          << "f000:2:aabb";
    QTest::newRow("S-record named .hex") << "fw.hex" << QByteArray("S0060000686472BB\nS105F000AABBA5\n") << Srec
                                         << "f000:2:aabb";
    QTest::newRow("TI-TXT named .hex") << "fw.hex" << QByteArray("@F000\r\nAA BB\r\nq\r\n") << Prj << "f000:2:aabb";
    QTest::newRow("project file named .bin") << "fw.bin" << QByteArray("Name: x\r\n@F000\r\nAA BB\r\nq\r\n") << Prj
                                             << "f000:2:aabb";
    QTest::newRow("ELF named .bin") << "blink.bin" << Elf << int(TImageFormat::Elf) << Describe(ElfP).join(' ');
    QTest::newRow("COFF (F0 00) named .hex") << "c.hex" << QByteArray::fromHex("f000030000000000")
                                             << -1 << "c.hex: COFF is not supported (magic 00F0); convert it to Intel HEX, S-record or ELF";
    QTest::newRow("COFF (92 00) named .elf") << "c.elf" << QByteArray::fromHex("9200020000000000")
                                             << -1 << "c.elf: COFF is not supported (magic 0092); convert it to Intel HEX, S-record or ELF";
    QTest::newRow("bytes of no format named .hex")
        << "x.hex" << QByteArray::fromHex("0102034142") << -1
        << "x.hex: not a format the program reads: it begins with \"\\x01\\x02\\x03AB\" (Intel HEX begins with "
           "\":\", S-record with \"S0\"..\"S9\", a project file or TI-TXT with \"@\" or \"Name:\", ELF with 7F "
           "\"ELF\"; a raw binary needs --offset ADDR)";
    QTest::newRow("empty, named .hex: the Intel HEX loader says so")
        << "e.hex" << QByteArray() << -1 << "e.hex: the file is empty: no end-of-file record (:00000001FF)";
}

void TstPrjImage::detected()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(int, format);
    QFETCH(QString, result);
    QTemporaryDir Dir;
    WriteAll(Dir.filePath(name), bytes);
    TMolvarProject P;
    TImageFault F;
    TImageFormat Loaded = TImageFormat::Binary;
    const std::string Path = Dir.filePath(name).toStdString();
    const bool Ok = LoadImageFile(Path, P, F, nullptr, {}, &Loaded);
    if (format < 0) {
        QVERIFY(!Ok);
        QCOMPARE(QString::fromStdString(F.Text()), Dir.filePath(result));
        return;
    }
    QVERIFY2(Ok, F.Text().c_str());
    QCOMPARE(int(Loaded), format);
    QCOMPARE(Describe(P).join(' '), result);
}

// A named format wins over the content; an offset makes a raw binary of a
// file of no other format, and is refused with one of another.
void TstPrjImage::formatNamed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("format");   // -1: none named
    QTest::addColumn<int>("offset");   // -1: none
    QTest::addColumn<QString>("result");
    const QByteArray Srec("S105F000AABBA5\n");
    const QByteArray Hex(":02F00000AABBA9\n:00000001FF\n");
    QTest::newRow("S-record read as Intel HEX") << Srec << int(TImageFormat::IntelHex) << -1
                                                << "t.x:1: a record begins with \":\"; this line begins with \"S\"";
    QTest::newRow("Intel HEX read as S-record") << Hex << int(TImageFormat::SRecord) << -1
                                                << "t.x:1: a record begins with \"S\" and its type digit; this line begins with \":0\"";
    QTest::newRow("TI-TXT read as raw binary at 1000")
        << QByteArray("@F000\nq\n") << int(TImageFormat::Binary) << 0x1000 << "1000:8:40463030300a710a";
    QTest::newRow("bytes of no format with an offset: raw binary")
        << QByteArray::fromHex("112233") << -1 << 0xC000 << "c000:3:112233";
    QTest::newRow("Intel HEX with an offset is refused")
        << Hex << -1 << 0xC000 << "t.x: is Intel HEX, not raw binary: --offset is for raw binary only (--format bin reads any file as one)";
    QTest::newRow("COFF with an offset is still refused")
        << QByteArray::fromHex("f0000300") << -1 << 0xC000
        << "t.x: COFF is not supported (magic 00F0); convert it to Intel HEX, S-record or ELF";
    QTest::newRow("raw binary without an offset")
        << QByteArray::fromHex("112233") << int(TImageFormat::Binary) << -1
        << "t.x: a raw binary needs the address of its first byte (--offset ADDR)";
}

void TstPrjImage::formatNamed()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, format);
    QFETCH(int, offset);
    QFETCH(QString, result);
    QTemporaryDir Dir;
    QVERIFY(QDir::setCurrent(Dir.path()));
    WriteAll("t.x", bytes);
    TImageOptions O;
    if (format >= 0)
        O.Format = TImageFormat(format);
    if (offset >= 0)
        O.Offset = uint32_t(offset);
    TMolvarProject P;
    TImageFault F;
    const bool Ok = LoadImageFile("t.x", P, F, nullptr, O);
    if (result.startsWith("t.x:")) {
        QVERIFY(!Ok);
        QCOMPARE(QString::fromStdString(F.Text()), result);
    } else {
        QVERIFY2(Ok, F.Text().c_str());
        QCOMPARE(Describe(P).join(' '), result);
    }
}

// The writers' exact text: the narrowest S-records, a width asked for, the
// 04 record and the split at a 64 KB boundary of Intel HEX.
void TstPrjImage::writersExactText_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("address");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow(".srec: S1 and S9 below 10000") << "t.srec" << 0xF000 << QByteArray::fromHex("aabb")
                                                  << QByteArray("S00400007487\r\nS105F000AABBA5\r\nS5030001FB\r\nS9030000FC\r\n");
    QTest::newRow(".s37: S3 and S7 asked for") << "t.s37" << 0xF000 << QByteArray::fromHex("aabb")
                                               << QByteArray("S00400007487\r\nS3070000F000AABBA3\r\nS5030001FB\r\nS70500000000FA\r\n");
    QTest::newRow(".s19 widened to S2 above FFFF") << "t.s19" << 0x1C400 << QByteArray::fromHex("aabb")
                                                   << QByteArray("S00400007487\r\nS20601C400AABBCF\r\nS5030001FB\r\nS804000000FB\r\n");
    QTest::newRow(".hex: a block across 10000 splits there")
        << "t.hex" << 0xFFFE << QByteArray::fromHex("11223344")
        << QByteArray(":02FFFE001122CE\r\n:020000040001F9\r\n:02000000334487\r\n:00000001FF\r\n");
    QTest::newRow(".bin: the bytes alone") << "t.bin" << 0xC000 << QByteArray::fromHex("00ff0d0a") << QByteArray::fromHex("00ff0d0a");
}

void TstPrjImage::writersExactText()
{
    QFETCH(QString, path);
    QFETCH(int, address);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, text);
    TMolvarProject P;
    P.Name = "t";
    P.Blocks.push_back(MakeBlock(uint32_t(address), reinterpret_cast<const uint8_t *>(bytes.constData()), bytes.size()));
    QCOMPARE(QByteArray::fromStdString(ImageFileText(P, ImageFormatOf(path.toStdString()), path.toStdString())), text);
}

// Every writer's file read back by the program (its format told by its
// content) and by srec_cat to the same bytes.
void TstPrjImage::writersRoundTrip_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("wide");   // blocks above FFFF and up to FFFFF, or only below 10000
    QTest::addColumn<QString>("srecCatFormat");
    QTest::newRow("Intel HEX, 20-bit addresses") << "out.hex" << true << "-intel";
    QTest::newRow("S-record .s19, 16-bit addresses") << "out.s19" << false << "-motorola";
    QTest::newRow("S-record .s19 widened") << "out.s19" << true << "-motorola";
    QTest::newRow("S-record .s28") << "out.s28" << true << "-motorola";
    QTest::newRow("S-record .s37") << "out.s37" << true << "-motorola";
    QTest::newRow("S-record .mot") << "out.mot" << true << "-motorola";
    QTest::newRow("our format .txt (TI-TXT to srec_cat)") << "out.txt" << true << "-ti-txt";
    QTest::newRow("raw binary .bin") << "out.bin" << false << "-binary";
}

void TstPrjImage::writersRoundTrip()
{
    QFETCH(QString, name);
    QFETCH(bool, wide);
    QFETCH(QString, srecCatFormat);
    TMolvarProject P;
    P.Name = "out";
    const auto Big = Pattern(1000, 1), Odd = Pattern(17, 2), Vectors = Pattern(32, 3);
    P.Blocks.push_back(MakeBlock(0xC001, Big.data(), Big.size()));
    P.Blocks.push_back(MakeBlock(0xFFE0, Vectors.data(), Vectors.size()));
    if (wide) {
        // a block across 10000, one in upper flash, one ending at FFFFF
        P.Blocks.back() = MakeBlock(0xFFF8, Odd.data(), Odd.size());
        P.Blocks.push_back(MakeBlock(0x243F0, Big.data(), 300));
        P.Blocks.push_back(MakeBlock(0xFFFEF, Odd.data(), Odd.size()));
    }
    const TImageFormat Format = ImageFormatOf(name.toStdString());
    QTemporaryDir Dir;
    const QString Path = Dir.filePath(name);
    const std::string Text = ImageFileText(P, Format, Path.toStdString());
    WriteAll(Path, QByteArray::fromStdString(Text));
    // What the file must give back: the blocks, or for a raw binary the one
    // run from the lowest address with FF in the gaps.
    const std::string Flat = BinaryImageBytes(P);
    const QString Expected = Format == TImageFormat::Binary
                                 ? QStringLiteral("c001:%1:%2").arg(Flat.size()).arg(QString::fromLatin1(
                                       QByteArray::fromStdString(Flat).toHex()))
                                 : Describe(P).join(' ');

    TImageOptions O;
    if (Format == TImageFormat::Binary)
        O.Offset = 0xC001;
    TMolvarProject Q;
    TImageFault F;
    TImageFormat Loaded = TImageFormat::Elf;
    QVERIFY2(LoadImageFile(Path.toStdString(), Q, F, nullptr, O, &Loaded), F.Text().c_str());
    QCOMPARE(int(Loaded), int(Format));
    QCOMPARE(Describe(Q).join(' '), Expected);

    // srec_cat: the file as one raw run from C001, gaps filled with FF, the
    // same bytes as ours. srec_cat's TI-TXT has no Name/Ver/Info lines: they
    // are left out of its copy.
    QString Input = Path;
    if (Format == TImageFormat::Project) {
        QByteArray Plain;
        for (const QByteArray &Line : QByteArray::fromStdString(Text).split('\n'))
            if (!Line.startsWith("Name:") && !Line.startsWith("Ver:") && !Line.startsWith("Info:"))
                Plain += Line + '\n';
        Input = Dir.filePath("plain.txt");
        WriteAll(Input, Plain.chopped(1));
    }
    QStringList In{Input, srecCatFormat};
    if (Format == TImageFormat::Binary)
        In << "-offset" << "0xC001";
    const QString Low = "0xC001", High = "0x" + QString::number(0xC001 + Flat.size(), 16);
    const QByteArray Out = SrecCatOut(In + QStringList{"-fill", "0xFF", Low, High, "-offset", "-0xC001", "-o", "-", "-binary"});
    QCOMPARE(Out.size(), qsizetype(Flat.size()));
    QVERIFY(Out == QByteArray::fromStdString(Flat));
}

QTEST_MAIN(TstPrjImage)
#include "tst_prjimage.moc"
