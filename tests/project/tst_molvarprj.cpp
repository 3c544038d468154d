// Tests of the project model and parser: small files in, project out.

#include "molvarprj.h"

#include <chrono>
#include <fcntl.h>
#include <future>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "asnobody.h"

namespace {

// Summary lines (UTF-8) as a QStringList, for comparison with expected texts.
QStringList Lines(const std::vector<std::string> &Target)
{
    // Each UTF-8 line becomes one list entry, so QCOMPARE checks the number of lines as well as
    // their texts and shows the entry that differs.
    QStringList Out;
    for (const std::string &L : Target)
        Out << QString::fromStdString(L);
    return Out;
}

// Bytes of a string literal, embedded NULs included.
template <size_t N>
QByteArray B(const char (&s)[N])
{
    // N counts the NUL that ends the literal, so N - 1 is the number of bytes written out:
    // B("q\r\n") has N = 4 and gives 3 bytes. A QByteArray made from a plain char pointer would
    // stop at the first embedded NUL.
    return QByteArray(s, qsizetype(N - 1));
}

// Blocks as "ADDR:XX XX|ADDR:" - address, then every byte read through GetByte.
QString Describe(const TMolvarProject &p)
{
    QStringList Parts;
    // The loop runs to Size and not to Data.size(), so the zero bytes held in reserve behind the
    // data stay out of the text. A block without bytes shows as "F000:". The address has at least
    // four digits and grows beyond that: 10 gives "0010", 1C400 gives "1C400".
    for (int i = 0; i < p.BlockCount(); ++i) {
        const TMolvarBlock *b = p.GetBlock(i);
        QStringList Bytes;
        for (int k = 0; k < b->Size; ++k)
            Bytes << QStringLiteral("%1").arg(b->GetByte(k), 2, 16, QLatin1Char('0')).toUpper();
        Parts << QStringLiteral("%1:").arg(b->Address, 4, 16, QLatin1Char('0')).toUpper()
                     + Bytes.join(QLatin1Char(' '));
    }
    return Parts.join(QLatin1Char('|'));
}

QString HexList(const QByteArray &Bytes)
{
    QStringList l;
    // The cast to uint8_t keeps bytes of 80 and above from being taken as negative numbers where
    // char is signed: the byte A5 gives "A5". The format equals the byte part of Describe, so the
    // two can be compared directly.
    for (char c : Bytes)
        l << QStringLiteral("%1").arg(uint8_t(c), 2, 16, QLatin1Char('0')).toUpper();
    return l.join(QLatin1Char(' '));
}

QByteArray Raw(const std::string &s)
{
    // The length comes from the string and no text conversion takes place, so NULs and
    // Windows-1251 bytes are compared exactly as they were loaded.
    return QByteArray(s.data(), qsizetype(s.size()));
}

// Two blocks: ten bytes at F000 spread over two data lines, and two bytes at FFFE that end exactly
// at FFFF. Several tests rely on these counts and addresses, so a change here has to be carried
// into their expected values.
const QByteArray WorkedExample = B("Name: Blink\r\n"
                                   "Ver: 1.2\r\n"
                                   "Info: Board A\r\n"
                                   "Info: rev 3\r\n"
                                   "@F000\r\n"
                                   "31 40 00 0A\r\n"
                                   "B2 40 80 5A 20 01\r\n"
                                   "@FFFE\r\n"
                                   "00 F0\r\n"
                                   "q\r\n");

// A complete project loaded before each case, so that anything of it that
// survives a later load shows.
const QByteArray OldProject = B("Name: Old\r\nVer: 9\r\nInfo: old\r\n@1234\r\nAA\r\nq\r\n");

} // namespace

// Most cases follow one path: bytes go through WriteFile into the shared temporary folder, a
// project that already holds OldProject loads them, and the fields are compared with the row's
// columns. A slot with a partner ending in _data runs once for each row that partner adds.
class TestMolvarProject : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;
    // Raised before each use, by WriteFile and by the FIFO case, so no two cases get the same path
    // and nothing is left in a file from an earlier row.
    int FSerial = 0;

    // Writes Content to a fresh file of the temporary folder; returns its path.
    std::string WriteFile(const QByteArray &Content, const char *Suffix = ".txt")
    {
        const QString Path = FDir.filePath(QStringLiteral("f%1%2").arg(++FSerial).arg(QLatin1String(Suffix)));
        QFile f(Path);
        // qFatal ends the program here, because QVERIFY leaves a function by a plain return and
        // this one has to return a path.
        if (!f.open(QIODevice::WriteOnly) || f.write(Content) != Content.size())
            qFatal("cannot write %s", qPrintable(Path));
        return Path.toStdString();
    }

    void LoadOld(TMolvarProject &p)
    {
        // OldProject sets Name, Ver, Info, one block and Complete, so every one of these fields
        // has something to lose. A later load that forgets to reset one of them then fails its
        // comparison.
        p.LoadFromFile(WriteFile(OldProject));
        QVERIFY(p.Complete);
        QCOMPARE(p.BlockCount(), 1);
    }

private slots:
    // QtTest runs this before the other slots and skips them if it fails, so the cases can count
    // on the folder being there.
    void initTestCase() { QVERIFY(FDir.isValid()); }

    void load_data();
    void load();
    void splitLines_data();
    void splitLines();
    void unreadable_data();
    void unreadable();
    void sizeLimit_data();
    void sizeLimit();
    void blockLimit();
    void parseStop_data();
    void parseStop();
    void getBlockAndClear();
    void dataCapacity();
    void showInfo_data();
    void showInfo();
    void showInfoWideNumbers();
    void showInfoCapsHugeTexts_data();
    void showInfoCapsHugeTexts();
    void showInfoCapsBlockLines();
    void fileNameToUtf8_data();
    void fileNameToUtf8();
    void srecCatOutput_data();
    void srecCatOutput();
    void samples();
};

// Each row gives the bytes of a file and the whole state expected after loading it. For a file
// that is not complete, the expected blocks and texts are what was read before the stop, so these
// rows also fix what a partial load keeps.
void TestMolvarProject::load_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QString>("blocks");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QByteArray>("info");

    // Texts that a row leaves out are expected to be empty, and load() compares them too. A row
    // that names only its blocks therefore also asserts that no header text was set.
    auto Row = [](const char *Tag, const QByteArray &Content, bool Complete, const char *Blocks,
                  const QByteArray &Name = {}, const QByteArray &Version = {}, const QByteArray &Info = {}) {
        QTest::newRow(Tag) << Content << Complete << QString::fromLatin1(Blocks) << Name << Version << Info;
    };

    // Whole files.
    Row("worked example", WorkedExample, true, "F000:31 40 00 0A B2 40 80 5A 20 01|FFFE:00 F0",
        "Blink", "1.2", B("\r\nBoard A\r\nrev 3"));
    Row("only q", B("q\r\n"), true, "");
    Row("empty file", B(""), false, "");
    // The last line needs no line end: a bare q at the end of the file still completes the
    // project.
    Row("q without line end", B("Name: A\r\nq"), true, "", "A");
    // The q line ends the reading, so the empty line, the unknown text, the bad block start and
    // the double space after it, each of which would stop a load, leave the project complete.
    Row("lines after q are not read", B("q\r\n\r\nrubbish\r\n@G\r\n11  22\r\n"), true, "");
    Row("no q at all", B("Name: A\r\n@F000\r\n11\r\nVer: 1\r\n"), false, "F000:11", "A", "1");

    // Records.
    Row("later Name and Ver replace earlier", B("Name: A\r\nVer: 1\r\nName: B\r\nVer: 2\r\nq"), true, "", "B", "2");
    // Each Info line appends CR LF and then its text, so an empty one still leaves "\r\n", and the
    // first text also has a CR LF before it. Name and Ver get no such prefix.
    Row("empty Name and Info texts", B("Name: \r\nInfo: \r\nq\r\n"), true, "", "", "", "\r\n");
    // Just one space after the colon belongs to the header and the rest is text: two spaces before
    // the name leave one in it, and the three after "Info:" leave two. Trailing spaces and tabs
    // stay as well, and the bytes are not converted from Windows-1251.
    Row("texts kept byte for byte", B("Name:  \xCC\xE8\xE3\xE0\xEB\xEA\xE0 \r\nVer: v 1 \r\nInfo:   x\tq\r\nq\r\n"), true, "",
        B(" \xCC\xE8\xE3\xE0\xEB\xEA\xE0 "), "v 1 ", B("\r\n  x\tq"));
    Row("records between and after blocks",
        B("@F000\r\n11\r\nInfo: mid\r\n@F100\r\n22\r\nName: Late\r\nInfo: end\r\nq\r\n"), true,
        "F000:11|F100:22", "Late", "", B("\r\nmid\r\nend"));
    // A block start without data lines still makes a block, here one of size 0, both before q and
    // before another block start.
    Row("block start then q", B("@F000\r\nq\r\n"), true, "F000:");
    Row("two block starts in a row", B("@F000\r\n@F100\r\n22\r\nq\r\n"), true, "F000:|F100:22");
    // Record words have to match exactly, in case and in spacing. The first line that does not
    // match stops the load, and what was read before it stays: in the "header in other case" row
    // Ver keeps its 1 while Name is never set.
    Row("q upper case", B("Q\r\n"), false, "");
    Row("q with a space after it", B("q \r\n"), false, "");
    Row("q after leading spaces", B("  q\r\n"), false, "");
    Row("header without space after colon", B("Name:A\r\nq\r\n"), false, "");
    Row("header in other case", B("Ver: 1\r\nname: A\r\nq\r\n"), false, "", "", "1");
    Row("Info without space", B("Info:x\r\nq\r\n"), false, "");
    Row("unknown line", B("Name: A\r\nhello\r\nName: B\r\nq\r\n"), false, "", "A");
    Row("empty line between header and block",
        B("Name: A\r\nVer: 1\r\nInfo: i\r\n\r\n@F000\r\n11\r\nq\r\n"), false, "", "A", "1", B("\r\ni"));

    // Data lines.
    Row("data one trailing space", B("@F000\r\n11 22 \r\nq\r\n"), true, "F000:11 22");
    // Bytes are stored token by token, so those ahead of the fault remain: here both 11 and 22.
    // With the double space between the tokens, only 11 has been stored by then.
    Row("data two trailing spaces", B("@F000\r\n11 22  \r\nq\r\n"), false, "F000:11 22");
    Row("data two spaces in a row", B("@F000\r\n11  22\r\nq\r\n"), false, "F000:11");
    Row("data leading space", B("@F000\r\n11\r\n 22\r\nq\r\n"), false, "F000:11");
    Row("data line of one space", B("@F000\r\n11\r\n \r\nq\r\n"), false, "F000:11");
    Row("data empty line", B("@F000\r\n11\r\n\r\n22\r\nq\r\n"), false, "F000:11");
    Row("data lower-case hex", B("@f0a0\r\nab cD 0f\r\nq\r\n"), true, "F0A0:AB CD 0F");
    // Only the low byte of a token is kept: 1FF gives FF, 100 gives 00, ABC gives BC. Leading
    // zeros do not count toward the length limit, so the twelve characters of 0000000000FF are
    // accepted, whereas nine significant digits stop the load.
    Row("data above FF keeps the low byte", B("@F000\r\n1FF 100 ABC FFFFFFFF 0000000000FF 0\r\nq\r\n"), true,
        "F000:FF 00 BC FF FF 00");
    Row("data nine significant digits", B("@F000\r\n11 123456789 22\r\nq\r\n"), false, "F000:11");
    Row("data token no number", B("@F000\r\n11 0x22 33\r\nq\r\n"), false, "F000:11");
    Row("data text line", B("@F000\r\n11\r\nhello\r\nq\r\n"), false, "F000:11");
    Row("data many lines", B("@F000\r\n00 01 02\r\n03\r\n04 05 \r\nq\r\n"), true, "F000:00 01 02 03 04 05");
    // A block that the text breaks off in is dropped entirely: 22 and 33 were read, yet only F000
    // remains. This differs from a block stopped by a bad line, which keeps the bytes read so far.
    Row("file ends inside a block", B("@F000\r\n11\r\n@F100\r\n22 33\r\n"), false, "F000:11");
    Row("file ends after a block start", B("Name: A\r\n@F000"), false, "", "A");

    // Block start lines: four digits must be there (or the line ends); a run of
    // digits past them is read whole and must stay within 20 bits.
    const char *const Good[][2] = {
        {"@F000", "F000"},   {"@f000", "F000"},     {"@1100 anything", "1100"},
        {"@1100xyz", "1100"}, {"@FF", "00FF"},      {"@1", "0001"},
        {"@00F000", "F000"}, {"@0000FFFF", "FFFF"}, {"@0000000000001100 x", "1100"},
        {"@10000", "10000"}, {"@1F000", "1F000"},   {"@01F000", "1F000"},
        {"@1100a", "1100A"}, {"@FFFFF", "FFFFF"},   {"@000FFFFF", "FFFFF"},
    };
    // The run of hex digits decides the address: "@1100xyz" stops at x and gives 1100, while the a
    // in "@1100a" is a digit and gives 1100A. Leading zeros add nothing, so "@0000FFFF" is FFFF.
    for (const auto &g : Good) {
        Row((QByteArray("block start ") + g[0]).constData(), QByteArray(g[0]) + "\r\n11\r\nq\r\n", true,
            (QByteArray(g[1]) + ":11").constData());
    }
    // Two kinds of refusal: values above FFFFF, such as "@1100abc", whose digits all count and
    // make 1100ABC, and lines with fewer than four digits followed by something else. "@FF x" is
    // refused for the text after its two digits, while "@FF" alone is accepted.
    const char *const Bad[] = {"@100000", "@1F0000", "@1100abc", "@FFFFFFFFF",
                               "@", "@ F000", "@F0 0", "@FF x", "@G000", "@-100"};
    for (const char *b : Bad)
        Row((QByteArray("bad block start ") + b).constData(), QByteArray(b) + "\r\n11\r\nq\r\n", false, "");
    Row("bad block start keeps earlier blocks", B("@F000\r\n11\r\n@100000\r\n22\r\nq\r\n"), false, "F000:11");

    // 20-bit addresses: blocks above FFFF, one running on from FFFF into
    // 10000, and none past FFFFF (the byte that would lie at 100000 stops
    // the load; the bytes before it stay in the block).
    Row("block above FFFF", B("@F000\r\n11\r\n@1C400\r\n22 33\r\nq\r\n"), true, "F000:11|1C400:22 33");
    // One block covers both sides of the 64K border: 11 at FFFE, 22 at FFFF, 33 at 10000 and 44 at
    // 10001. It is not split, and the address does not wrap to 0.
    Row("block running on from FFFF into 10000", B("@FFFE\r\n11 22\r\n33 44\r\nq\r\n"), true, "FFFE:11 22 33 44");
    Row("block ending at FFFFF", B("@FFFFE\r\n11\r\n22\r\nq\r\n"), true, "FFFFE:11 22");
    Row("block past FFFFF inside a line", B("@FFFFE\r\n11 22 33\r\nq\r\n"), false, "FFFFE:11 22");
    Row("block past FFFFF on its next line", B("@FFFFF\r\n11\r\n22\r\nq\r\n"), false, "FFFFF:11");

    // Line ends and bytes that end or spoil the text.
    Row("LF line ends", B("Name: A\n@F000\n11\nq\n"), true, "F000:11", "A");
    Row("CR line ends", B("Name: A\r@F000\r11\rq\r"), true, "F000:11", "A");
    Row("mixed line ends", B("Name: A\r\n@F000\r11\nq"), true, "F000:11", "A");
    // Only CR followed by LF counts as one line end. In the order LF CR the CR ends a second,
    // empty line, and that stops the load right after Name.
    Row("LF CR is two line ends", B("Name: A\n\r@F000\n\r11\n\rq\n\r"), false, "", "A");
    Row("CR CR is two line ends", B("Name: A\r\rq\r"), false, "", "A");
    Row("NUL before q", B("Name: A\r\n\0q\r\n"), false, "", "A");
    // The text ends at the NUL, and the part of the line before it still counts as a line, so Name
    // becomes A. The q behind the NUL is never reached, hence not complete.
    Row("NUL inside a line", B("Name: A\0B\r\nq\r\n"), false, "", "A");
    // For the parser this is a file that ends inside a block, so the byte 11 is dropped together
    // with the block.
    Row("NUL inside a block", B("@F000\r\n11 2\0 2\r\nq\r\n"), false, "");
    // The mark is not skipped. Its three bytes become part of the first line, which then matches
    // no record.
    Row("UTF-8 byte-order mark", B("\xEF\xBB\xBFName: A\r\nq\r\n"), false, "");
}

void TestMolvarProject::load()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, complete);
    QFETCH(QString, blocks);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, version);
    QFETCH(QByteArray, info);

    TMolvarProject p;
    // The project starts out filled, so a value left over from it cannot pass for a result of the
    // load under test.
    LoadOld(p);
    const std::string Path = WriteFile(content);
    p.LoadFromFile(Path);

    QCOMPARE(p.Complete, complete);
    // The name is set for any file that could be read, even if its text stopped the parser. An
    // empty FileName is the sign of a file that was not read, which unreadable() checks.
    QCOMPARE(p.FileName, Path);
    QCOMPARE(Describe(p), blocks);
    QCOMPARE(Raw(p.Name), name);
    QCOMPARE(Raw(p.Version), version);
    QCOMPARE(Raw(p.Info), info);
    // Rules of the data store that hold after any load: it is never empty, it grows in whole steps
    // of DataStep, and Size never exceeds it. An empty block satisfies them too, as it starts with
    // a store and a Size of 0.
    for (const auto &b : p.Blocks) {
        QVERIFY(!b->Data.empty());
        QCOMPARE(b->Data.size() % size_t(TMolvarBlock::DataStep), size_t(0));
        QVERIFY(size_t(b->Size) <= b->Data.size());
    }

    // The same bytes from memory: the same project, no file name.
    TMolvarProject m;
    // This first load comes from a file, so m has a FileName that LoadFromText has to clear.
    LoadOld(m);
    // The view carries its length, so bytes behind an embedded NUL reach the parser here just as
    // they do from a file, and both ways have to give the same result.
    m.LoadFromText(std::string_view(content.constData(), size_t(content.size())));
    QCOMPARE(m.Complete, complete);
    QVERIFY(m.FileName.empty());
    QCOMPARE(Describe(m), blocks);
    QCOMPARE(Raw(m.Name), name);
    QCOMPARE(Raw(m.Version), version);
    QCOMPARE(Raw(m.Info), info);
}

void TestMolvarProject::splitLines_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArrayList>("lines");

    // A line is what stands before a line end, plus a last piece without one if it is not empty.
    // Hence no lines for an empty text, one line for "a\r" and one empty line for a lone LF.
    QTest::newRow("empty") << B("") << QByteArrayList{};
    QTest::newRow("no line end") << B("a") << QByteArrayList{"a"};
    QTest::newRow("trailing CR LF adds no line") << B("a\r\n") << QByteArrayList{"a"};
    QTest::newRow("trailing CR adds no line") << B("a\r") << QByteArrayList{"a"};
    QTest::newRow("lone line end") << B("\n") << QByteArrayList{""};
    QTest::newRow("LF CR is two ends") << B("a\n\rb") << QByteArrayList{"a", "", "b"};
    // Read from the left: LF ends "a", then CR LF together end an empty line, then "b" remains.
    // Taking each character as an end of its own would give two empty lines.
    QTest::newRow("LF CR LF") << B("a\n\r\nb") << QByteArrayList{"a", "", "b"};
    QTest::newRow("CR CR") << B("a\r\rb") << QByteArrayList{"a", "", "b"};
    QTest::newRow("CR LF, LF, CR") << B("a\r\nb\nc\rd") << QByteArrayList{"a", "b", "c", "d"};
    QTest::newRow("empty lines kept") << B("\r\n\r\nx\r\n\r\n") << QByteArrayList{"", "", "x", ""};
    // What stands before the NUL is kept as a line if it is not empty. After "a\r\n" nothing
    // stands before the NUL, so the next row gets no extra empty line.
    QTest::newRow("NUL ends the text") << B("a\0b\nc") << QByteArrayList{"a"};
    QTest::newRow("NUL after a line end") << B("a\r\n\0\r\nb") << QByteArrayList{"a"};
    QTest::newRow("NUL first") << B("\0a") << QByteArrayList{};
    QTest::newRow("high bytes kept") << B("\xFF\xCC\x80 \x7F") << QByteArrayList{B("\xFF\xCC\x80 \x7F")};
}

void TestMolvarProject::splitLines()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArrayList, lines);

    QByteArrayList Got;
    // toStdString keeps the full length, so the NULs of the rows reach SplitLines instead of
    // cutting the text short beforehand.
    for (const std::string &l : TMolvarProject::SplitLines(text.toStdString()))
        Got << Raw(l);
    QCOMPARE(Got, lines);
}

void TestMolvarProject::unreadable_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing file") << "missing";
    QTest::newRow("directory") << "directory";
    QTest::newRow("FIFO without writer") << "fifo";
    QTest::newRow("character device") << "device";
    QTest::newRow("no read permission") << "noperm";
    QTest::newRow("held locked by a writer") << "locked";
    QTest::newRow("empty path") << "empty";
}

// Whatever keeps the file from being read, the load has to return in time and leave an empty
// project, although another one was loaded before.
void TestMolvarProject::unreadable()
{
    QFETCH(QString, kind);

    std::string Path;
    // Stays -1 except in the locked case, and the close further down depends on that.
    int LockFd = -1;
    if (kind == "missing") {
        Path = FDir.filePath("no-such-file.txt").toStdString();
    } else if (kind == "directory") {
        Path = FDir.filePath("subdir").toStdString();
        QVERIFY(QDir().mkpath(QString::fromStdString(Path)));
    } else if (kind == "fifo") {
        Path = FDir.filePath("fifo%1").arg(++FSerial).toStdString();
        // Nobody opens the writing end, so a plain open for reading would wait for a writer
        // without end.
        QCOMPARE(::mkfifo(Path.c_str(), 0600), 0);
    } else if (kind == "device") {
        // Reading this device would look like an empty file, but a regular empty file keeps its
        // FileName. The checks below expect FileName to be empty, so the kind of file has to be
        // noticed as well.
        Path = "/dev/null";
    } else if (kind == "noperm") {
        // Loaded by "nobody" (root reads any file): the folder lets it in,
        // the file does not; the project loaded before is cleared.
        Path = WriteFile(WorkedExample);
        QCOMPARE(::chmod(Path.c_str(), 0), 0);
        // Mode 0711 lets other users pass through the folder to a path they know. Without it the
        // folder itself would already turn "nobody" away, and the file's own mode would not be
        // tested.
        QCOMPARE(::chmod(QFile::encodeName(FDir.path()).constData(), 0711), 0);
        TMolvarProject p;
        LoadOld(p);   // here: "nobody" cannot write into the folder
        // The outcome is packed into one string and compared after the call. Complete and the
        // block count as 0 with four empty texts between them give "0|||||0".
        const auto Seen = testkit::RunAsNobody([&] {
            p.LoadFromFile(Path);
            return std::to_string(p.Complete) + "|" + p.FileName + "|" + p.Name + "|" + p.Version + "|" + p.Info
                   + "|" + std::to_string(p.BlockCount());
        });
        QVERIFY2(Seen, "the load as nobody did not run");
        QCOMPARE(QString::fromStdString(*Seen), QString("0|||||0"));
        // This case ends here, because a load below would run as the user of the test, and root
        // could read the file in spite of its mode.
        return;
    } else if (kind == "locked") {
        Path = WriteFile(WorkedExample);
        // A flock lock belongs to the open file and not to the process, so the lock held through
        // this descriptor also stands against the descriptor the load opens in the same process.
        LockFd = ::open(Path.c_str(), O_RDWR | O_CLOEXEC);
        QVERIFY(LockFd >= 0);
        QCOMPARE(::flock(LockFd, LOCK_EX | LOCK_NB), 0);
    }

    TMolvarProject p;
    LoadOld(p);
    // A FIFO would block a plain open; the load runs aside so that a hang
    // shows as a failure instead of stalling the test run.
    auto Load = std::async(std::launch::async, [&p, Path] { p.LoadFromFile(Path); });
    // Ten seconds is far more than these loads need, so a timeout means that the load is blocked.
    if (Load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        const int w = ::open(Path.c_str(), O_WRONLY | O_NONBLOCK);   // lets a blocked reader go
        if (w >= 0)
            ::close(w);
        // The task works on p by reference, so it has to finish before QFAIL leaves the function
        // and p is destroyed.
        Load.wait();
        QFAIL("LoadFromFile blocked");
    }
    // An exception thrown by the load would come out again here and fail the case instead of being
    // lost in the other thread.
    Load.get();
    // Closing the descriptor also drops the lock, and the second load of the locked case below
    // needs that.
    if (LockFd >= 0)
        ::close(LockFd);

    QVERIFY(!p.Complete);
    QVERIFY(p.FileName.empty());
    QVERIFY(p.Name.empty());
    QVERIFY(p.Version.empty());
    QVERIFY(p.Info.empty());
    QCOMPARE(p.BlockCount(), 0);

    // Shows that the lock was the reason for the refusal and that p is still usable after a failed
    // load.
    if (kind == "locked") {   // the same file loads once the writer has let go
        p.LoadFromFile(Path);
        QVERIFY(p.Complete);
        QCOMPARE(p.FileName, Path);
    }
}

void TestMolvarProject::sizeLimit_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("loadable");
    // The limit itself is still allowed; only a larger file is refused.
    QTest::newRow("exactly the limit") << qint64(TMolvarProject::MaxFileSize) << true;
    QTest::newRow("one byte over") << qint64(TMolvarProject::MaxFileSize) + 1 << false;
    // 2 << 30 is 2147483648, one more than the largest signed 32-bit number, so a size squeezed
    // into such a type would turn negative and slip under the limit.
    QTest::newRow("2 GB sparse file") << (qint64(2) << 30) << false;
}

// A complete project at the start of a file made long by NUL bytes (a sparse
// file: nothing is written to the disk). The NULs end the text, so within the
// limit the file is complete; over it the file is not read at all.
void TestMolvarProject::sizeLimit()
{
    QFETCH(qint64, size);
    QFETCH(bool, loadable);
    const std::string Path = WriteFile(WorkedExample);
    // truncate lengthens the file here, and the added part reads as NULs. The project's text stays
    // at the front, complete with its q line.
    QCOMPARE(::truncate(Path.c_str(), off_t(size)), 0);

    TMolvarProject p;
    LoadOld(p);
    p.LoadFromFile(Path);
    QCOMPARE(p.Complete, loadable);
    QCOMPARE(p.FileName, loadable ? Path : std::string());
    QCOMPARE(p.BlockCount(), loadable ? 2 : 0);
}

// One block per address of the 16-bit space at most: the block past that
// stops the load, the blocks before it stay.
void TestMolvarProject::blockLimit()
{
    // Both runs end with exactly MaxBlocks blocks. They differ in whether the q line is reached:
    // one block start too many stops the load before it.
    for (const size_t Count : {TMolvarProject::MaxBlocks, TMolvarProject::MaxBlocks + 1}) {
        std::string Text;
        // Every line starts a block at address 0 without data. Equal addresses are not merged, so
        // the limit applies to the number of blocks and not to distinct addresses.
        for (size_t i = 0; i < Count; ++i)
            Text += "@0\n";
        Text += "q\n";
        TMolvarProject p;
        const TParseStop Stop = p.LoadFromText(Text);
        QCOMPARE(p.Complete, Count == TMolvarProject::MaxBlocks);
        QCOMPARE(size_t(p.BlockCount()), TMolvarProject::MaxBlocks);
        QCOMPARE(int(Stop.Kind), int(Count == TMolvarProject::MaxBlocks ? TProjectStop::None
                                                                         : TProjectStop::TooManyBlocks));
        // Each block start takes one line, so the refused one stands on line Count, which here is
        // MaxBlocks + 1.
        QCOMPARE(Stop.Line, Count == TMolvarProject::MaxBlocks ? 0 : int(Count));
    }
}

void TestMolvarProject::parseStop_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("kind");         // TProjectStop
    QTest::addColumn<int>("line");         // 1-based line of the stop, 0 for none
    QTest::addColumn<QByteArray>("excerpt");
    QTest::addColumn<int>("blockLine");    // EndInsideBlock only
    QTest::addColumn<bool>("afterBlock");  // NoRecord only

    // The kind travels through the table as an int, which QCOMPARE can print when a row fails.
    auto Row = [](const char *Tag, const QByteArray &Text, TProjectStop Kind, int Line, const QByteArray &Excerpt = {},
                  int BlockLine = 0, bool AfterBlock = false) {
        QTest::newRow(Tag) << Text << int(Kind) << Line << Excerpt << BlockLine << AfterBlock;
    };
    Row("complete", WorkedExample, TProjectStop::None, 0);
    Row("empty text", B(""), TProjectStop::NoLines, 0);
    Row("NUL first", B("\0q\r\n"), TProjectStop::NulByte, 1);
    // With no q line there is no faulty line to point at, so the stop gives the last line of the
    // text, here 2.
    Row("no q", B("Name: a\r\nVer: 1\r\n"), TProjectStop::NoEndLine, 2);
    // "Ver: 1" in front of the NUL is a valid record by itself. The stop still names this line,
    // since the text ends on it.
    Row("NUL at the end of a line", B("Name: a\r\nVer: 1\0\r\nq\r\n"), TProjectStop::NulByte, 2);
    Row("NUL at the start of a line", B("Name: a\r\n\0q\r\n"), TProjectStop::NulByte, 2);
    Row("empty line", B("Name: a\r\n\r\nq\r\n"), TProjectStop::EmptyLine, 2);
    Row("LF CR makes an empty line", B("Name: a\n\rq\n"), TProjectStop::EmptyLine, 2);
    Row("unknown line", B("Name: a\r\nname: b\r\nq\r\n"), TProjectStop::NoRecord, 2, "name: b");
    // AfterBlock is true only if the unknown line directly follows a block's data. In the next row
    // a Name line stands in between, so the flag is false there.
    Row("text after a block's data", B("@F000\nAA\nhello\nq\n"), TProjectStop::NoRecord, 3, "hello", 0, true);
    Row("text two lines after a block", B("@F000\nAA\nName: x\nhello\nq\n"), TProjectStop::NoRecord, 4, "hello");
    Row("empty line ends a block", B("@F000\nAA\n\nq\n"), TProjectStop::EmptyLine, 3);
    Row("bad block start", B("Name: a\r\n@F0 0\r\nAA\r\nq\r\n"), TProjectStop::BadBlockStart, 2, "@F0 0");
    Row("block start above FFFFF", B("@100000\nq\n"), TProjectStop::BadBlockStart, 1, "@100000");
    Row("block past FFFFF", B("Name: a\n@FFFFE\nAA BB\nCC DD\nq\n"), TProjectStop::BlockPastEnd, 4, "CC");
    Row("leading space", B("@F000\n AA\nq\n"), TProjectStop::LeadingSpace, 2);
    Row("line of one space", B("@F000\nAA\n \nq\n"), TProjectStop::LeadingSpace, 3);
    Row("two spaces", B("@F000\nAA BB\nAA  BB\nq\n"), TProjectStop::DoubleSpace, 3);
    Row("two trailing spaces", B("@F000\nAA  \nq\n"), TProjectStop::DoubleSpace, 2);
    Row("bad token", B("@F000\nAA ZZ\nq\n"), TProjectStop::BadNumber, 2, "ZZ");
    // The token is judged from left to right. Eight digits are allowed, so the Z is what spoils it
    // here. With nine digits in front of the Z the length is exceeded first, and the reason
    // becomes LongNumber.
    Row("bad token after many digits", B("@F000\n12345678Z\nq\n"), TProjectStop::BadNumber, 2, "12345678Z");
    Row("nine digits", B("@F000\n123456789\nq\n"), TProjectStop::LongNumber, 2, "123456789");
    Row("nine digits before a bad one", B("@F000\n123456789Z\nq\n"), TProjectStop::LongNumber, 2, "123456789Z");
    // An excerpt has an upper bound: of the 50 letters 41 are kept, so a huge token is not copied
    // into the message whole.
    Row("long token cut to 41 bytes", B("@F000\nAA ") + QByteArray(50, 'G') + "\nq\n", TProjectStop::BadNumber, 2,
        QByteArray(41, 'G'));
    // Two places are reported: the last line read, 4, and the line on which the unfinished block
    // started, 2.
    Row("ends inside a block", B("Name: a\n@F000\nAA\nBB\n"), TProjectStop::EndInsideBlock, 4, {}, 2);
    Row("ends on a block start", B("Name: a\n@F000"), TProjectStop::EndInsideBlock, 2, {}, 2);
    // Inside a block the open block takes precedence: the kind is EndInsideBlock, although the
    // same byte behind a header record gives NulByte.
    Row("NUL inside a block", B("@F000\nAA\0\nq\n"), TProjectStop::EndInsideBlock, 2, {}, 1);
}

// The one grammar says where and why it stopped: the line, and the bytes the
// reason is about.
void TestMolvarProject::parseStop()
{
    QFETCH(QByteArray, text);
    QFETCH(int, kind);
    QFETCH(int, line);
    QFETCH(QByteArray, excerpt);
    QFETCH(int, blockLine);
    QFETCH(bool, afterBlock);

    TMolvarProject p;
    const TParseStop Stop = p.LoadFromText(std::string_view(text.constData(), size_t(text.size())));
    QCOMPARE(int(Stop.Kind), kind);
    QCOMPARE(p.Complete, Stop.Kind == TProjectStop::None);
    QCOMPARE(Stop.Line, line);
    QCOMPARE(Raw(Stop.Excerpt), excerpt);
    // Compared for every kind, so a stop other than EndInsideBlock has to leave BlockLine at 0.
    QCOMPARE(Stop.BlockLine, blockLine);
    if (Stop.Kind == TProjectStop::NoRecord)
        QCOMPARE(Stop.AfterBlock, afterBlock);
}

void TestMolvarProject::getBlockAndClear()
{
    TMolvarProject p;
    QCOMPARE(p.BlockCount(), 0);
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, p.GetBlock(0));

    const std::string Path = WriteFile(WorkedExample);
    p.LoadFromFile(Path);
    QVERIFY(p.Complete);
    QCOMPARE(p.BlockCount(), 2);
    QCOMPARE(p.GetBlock(0)->Address, 0xF000);
    QCOMPARE(p.GetBlock(1)->Address, 0xFFFE);
    // GetBlock hands out a plain pointer to the block that p.Blocks owns, so the pointer is good
    // only as long as that block is in the project.
    QCOMPARE(p.GetBlock(1), p.Blocks[1].get());
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, p.GetBlock(2));
    // Negative indexes have to be refused like those past the end, down to the smallest 32-bit
    // value.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, p.GetBlock(-1));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, p.GetBlock(INT32_MIN));

    // Clear has to leave the project as a new one is: not complete, without texts or a file name,
    // and with no block that GetBlock could return.
    p.Clear();
    QVERIFY(!p.Complete);
    QVERIFY(p.FileName.empty() && p.Name.empty() && p.Version.empty() && p.Info.empty());
    QCOMPARE(p.BlockCount(), 0);
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, p.GetBlock(0));
}

void TestMolvarProject::dataCapacity()
{
    TMolvarBlock b;
    QCOMPARE(b.Address, 0);
    QCOMPARE(b.Size, 0);
    // A new block already holds its first step of 100 zero bytes, while Size counts only the bytes
    // added.
    QCOMPARE(b.Data.size(), size_t(100));
    QCOMPARE(b.GetByte(0), uint8_t(0));
    // The values run from 1 to 100 and none is 0, so a byte lost in the growth below differs from
    // an unused one, which reads as 0.
    for (int i = 0; i < 100; ++i)
        b.AddByte(uint8_t(i + 1));
    QCOMPARE(b.Data.size(), size_t(100));   // full, not yet grown
    // The store grows when a byte no longer fits, not when it becomes full: byte 101 takes it from
    // 100 to 200.
    b.AddByte(0xEE);
    QCOMPARE(b.Size, 101);
    QCOMPARE(b.Data.size(), size_t(200));
    for (int i = 0; i < 100; ++i)
        QCOMPARE(b.GetByte(i), uint8_t(i + 1));   // kept across the growth
    QCOMPARE(b.GetByte(100), uint8_t(0xEE));
    // Index 101 lies inside the store but past Size, and -1 lies outside of both. GetByte answers
    // 0 for each, where GetBlock would throw.
    QCOMPARE(b.GetByte(101), uint8_t(0));
    QCOMPARE(b.GetByte(150), uint8_t(0));
    QCOMPARE(b.GetByte(-1), uint8_t(0));
    // 101 + 100 = 201 bytes, one more than the 200 there is room for. One step gives 300, whereas
    // doubling would give 400.
    for (int i = 0; i < 100; ++i)
        b.AddByte(0x55);
    QCOMPARE(b.Data.size(), size_t(300));   // exactly one step more, no doubling

    // The same through a file: 101 bytes over several lines.
    QByteArray File = "@1100\r\n";
    // Sixteen bytes to a line make six full lines and one of five: 96 + 5 = 101. Values below 10
    // are written with one digit, which the parser accepts. The last byte gets a line end instead
    // of a space, so that q starts its own line.
    for (int i = 0; i < 101; ++i)
        File += QByteArray::number(i % 256, 16) + ((i % 16 == 15 || i == 100) ? "\r\n" : " ");
    File += "q\r\n";
    TMolvarProject p;
    p.LoadFromFile(WriteFile(File));
    QVERIFY(p.Complete);
    QCOMPARE(p.BlockCount(), 1);
    const TMolvarBlock *fb = p.GetBlock(0);
    QCOMPARE(fb->Size, 101);
    QCOMPARE(fb->Data.size(), size_t(200));
    QCOMPARE(fb->GetByte(100), uint8_t(100));
    QCOMPARE(fb->GetByte(101), uint8_t(0));
    QCOMPARE(fb->GetByte(150), uint8_t(0));
}

// A summary starts with four lines, for name, version, info and an empty one, and then has a line
// for each block. The four are there even if nothing was loaded.
void TestMolvarProject::showInfo_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("summary");

    QTest::newRow("worked example") << WorkedExample
        << QStringList{QStringLiteral("Название: Blink"), QStringLiteral("Версия: 1.2"),
                       QStringLiteral("Информация: \r\nBoard A\r\nrev 3"), QString(),
                       QStringLiteral("Адрес: $F000 Размер: $000A"),
                       QStringLiteral("Адрес: $FFFE Размер: $0002")};
    // The fields hold Windows-1251 bytes and the summary is UTF-8, so this row covers the
    // conversion of all three texts.
    QTest::newRow("Windows-1251 texts")
        << B("Name: \xCC\xE8\xE3\xE0\xEB\xEA\xE0\r\nVer: \xB9 5\r\nInfo: \xD1\xE2\xE5\xF2 \xA8\xB8\r\n@10\r\n0\r\nq\r\n")
        << QStringList{QStringLiteral("Название: Мигалка"), QStringLiteral("Версия: № 5"),
                       QStringLiteral("Информация: \r\nСвет Ёё"), QString(),
                       QStringLiteral("Адрес: $0010 Размер: $0001")};
    // The empty line stops the load before "Ver: 2", so the version stays blank, while both blocks
    // read by then are listed.
    QTest::newRow("partial project shows what was read")
        << B("Name: A\r\n@F000\r\n11 22\r\n@F100\r\n33\r\n\r\nVer: 2\r\nq\r\n")
        << QStringList{QStringLiteral("Название: A"), QStringLiteral("Версия: "),
                       QStringLiteral("Информация: "), QString(),
                       QStringLiteral("Адрес: $F000 Размер: $0002"),
                       QStringLiteral("Адрес: $F100 Размер: $0001")};
    QTest::newRow("empty file") << B("")
        << QStringList{QStringLiteral("Название: "), QStringLiteral("Версия: "),
                       QStringLiteral("Информация: "), QString()};
    // Four digits below 10000, five from there on.
    QTest::newRow("blocks above FFFF")
        << B("Name: A\r\n@FFFE\r\n00 44\r\n@10000\r\n11 22\r\n@243FF\r\n33\r\nq\r\n")
        << QStringList{QStringLiteral("Название: A"), QStringLiteral("Версия: "),
                       QStringLiteral("Информация: "), QString(),
                       QStringLiteral("Адрес: $FFFE Размер: $0002"),
                       QStringLiteral("Адрес: $10000 Размер: $0002"),
                       QStringLiteral("Адрес: $243FF Размер: $0001")};
}

void TestMolvarProject::showInfo()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, summary);

    TMolvarProject p;
    p.LoadFromFile(WriteFile(content));
    // ShowInfo has to replace what the list holds. If it appended, these two lines would show up
    // in the comparison.
    std::vector<std::string> Target{"stale line", "another"};
    p.ShowInfo(Target);
    QCOMPARE(Lines(Target), summary);
}

void TestMolvarProject::showInfoWideNumbers()
{
    TMolvarProject p;
    std::vector<std::string> Target{"stale"};
    p.ShowInfo(Target);   // never loaded
    QCOMPARE(Lines(Target), (QStringList{QStringLiteral("Название: "), QStringLiteral("Версия: "),
                                  QStringLiteral("Информация: "), QString()}));

    auto Big = std::make_unique<TMolvarBlock>();
    Big->SetAddress(0x0A);
    // 0x12345 bytes are added so that the size needs five hex digits. The width of four is a
    // minimum: the address A is padded to 000A, and the size is shown whole.
    for (int i = 0; i < 0x12345; ++i)
        Big->AddByte(uint8_t(i));
    p.Blocks.push_back(std::move(Big));
    p.ShowInfo(Target);
    // Four fixed lines and one block. The lines from the first call on the same list are gone.
    QCOMPARE(Target.size(), size_t(5));
    QCOMPARE(QString::fromStdString(Target.back()), QStringLiteral("Адрес: $000A Размер: $12345"));
}

void TestMolvarProject::showInfoCapsHugeTexts_data()
{
    const size_t Limit = TMolvarProject::SummaryTextLimit;
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("info");        // the Info field as loaded
    QTest::addColumn<QString>("shownName");      // after "Название: "
    QTest::addColumn<QString>("shownInfo");      // after "Информация: "

    const QByteArray AtLimit(qsizetype(Limit), 'n');
    QTest::newRow("texts at the limit: whole")
        << AtLimit << QByteArray() << QString::fromLatin1(AtLimit) << QString();
    QTest::newRow("long Name: its first bytes and the mark")
        << AtLimit + "tail" << QByteArray() << QString::fromLatin1(AtLimit) + "…" << QString();
    // Windows-1251 letters are two bytes in UTF-8: the cut counts file bytes.
    const QByteArray Cyr(qsizetype(Limit) + 10, '\xC0');
    // The byte C0 is the letter U+0410. The expected text has Limit letters, which take twice as
    // many bytes in UTF-8, so a cut made after the conversion would show only half of them.
    QTest::newRow("long Windows-1251 Name")
        << Cyr << QByteArray() << QString(qsizetype(Limit), QChar(0x0410)) + "…" << QString();
    // Info lines of 8 bytes each ("\r\nabcdef"): the limit falls between the
    // CR and LF of a pair, which stay together outside the cut.
    QByteArray Info;
    while (Info.size() < qsizetype(Limit) + 100)
        Info += "\r\nabcdef";
    QByteArray InfoCut = Info.left(qsizetype(Limit));
    // Holds only while Limit is a multiple of the 8 bytes of a unit. If Limit changes otherwise,
    // this check fails, so the row cannot quietly test a different cut.
    QVERIFY(InfoCut.endsWith("abcdef"));
    // Seven bytes in front shift the units by one, so a CR becomes the last byte within the limit
    // and its LF the first one outside. The cut then moves back by one, which is why the row below
    // expects Limit - 1 bytes.
    QByteArray Odd = "\r\nxxxxx" + Info.left(qsizetype(Limit));   // the limit falls after a CR
    QVERIFY(Odd.at(qsizetype(Limit) - 1) == '\r' && Odd.at(qsizetype(Limit)) == '\n');
    QTest::newRow("many Info lines") << QByteArray("N") << Info << "N" << QString::fromLatin1(InfoCut) + "…";
    QTest::newRow("cut never splits CR LF")
        << QByteArray("N") << Odd << "N" << QString::fromLatin1(Odd.left(qsizetype(Limit) - 1)) + "…";
}

// However long a text of the file, the summary shows a bounded part of it.
void TestMolvarProject::showInfoCapsHugeTexts()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, info);
    QFETCH(QString, shownName);
    QFETCH(QString, shownInfo);
    TMolvarProject p;
    // The fields are set directly, as the cut depends only on their length. Name and Version share
    // a text, so one expected value serves both lines.
    p.Name = name.toStdString();
    p.Version = name.toStdString();
    p.Info = info.toStdString();
    std::vector<std::string> Target;
    p.ShowInfo(Target);
    QCOMPARE(Target.size(), size_t(4));
    QCOMPARE(QString::fromStdString(Target[0]), QStringLiteral("Название: ") + shownName);
    QCOMPARE(QString::fromStdString(Target[1]), QStringLiteral("Версия: ") + shownName);
    QCOMPARE(QString::fromStdString(Target[2]), QStringLiteral("Информация: ") + shownInfo);
}

void TestMolvarProject::showInfoCapsBlockLines()
{
    const size_t Limit = TMolvarProject::SummaryBlockLimit;
    // At the limit all blocks are listed without a mark. One block more and three times as many
    // have to give the same length: Limit block lines and one line with the mark.
    for (const size_t Count : {Limit, Limit + 1, Limit * 3}) {
        TMolvarProject p;
        for (size_t i = 0; i < Count; ++i) {
            p.Blocks.push_back(std::make_unique<TMolvarBlock>());
            // Each block gets its index as its address, so the last line shown proves that the
            // first Limit blocks are listed in order. The blocks have no bytes, hence the size
            // 0000.
            p.Blocks.back()->SetAddress(int32_t(i & 0xFFFF));
        }
        std::vector<std::string> Target;
        p.ShowInfo(Target);
        QCOMPARE(Target.size(), 4 + Limit + (Count > Limit ? 1 : 0));
        const QString LastAddress = QStringLiteral("%1").arg(Limit - 1, 4, 16, QLatin1Char('0')).toUpper();
        QCOMPARE(QString::fromStdString(Target[4 + Limit - 1]),
                 QStringLiteral("Адрес: $") + LastAddress + QStringLiteral(" Размер: $0000"));
        if (Count > Limit)
            QCOMPARE(QString::fromStdString(Target.back()), QStringLiteral("…"));
    }
}

// A name that is valid UTF-8 as a whole stays as it is; otherwise all of its bytes are read as
// Windows-1251. The later rows look like UTF-8 in part but break its rules.
void TestMolvarProject::fileNameToUtf8_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ASCII") << B("blink.txt") << "blink.txt";
    QTest::newRow("UTF-8 Cyrillic") << QByteArray("проект.txt") << "проект.txt";
    QTest::newRow("UTF-8 four-byte sequence") << B("\xF0\x9F\x98\x80.txt") << QString::fromUtf8("\xF0\x9F\x98\x80.txt");
    QTest::newRow("Windows-1251") << B("\xCF\xF0\xEE\xE5\xEA\xF2.txt") << "Проект.txt";
    // D0 opens a two-byte sequence, but EE cannot continue one, so the whole name is taken as
    // Windows-1251.
    QTest::newRow("Windows-1251 that starts like UTF-8") << B("\xD0\xEE\xE7\xE0.mlv") << "Роза.mlv";
    // C0 AF would be a two-byte form of the slash, which UTF-8 forbids, so the name must not turn
    // into one with a slash in it.
    QTest::newRow("overlong UTF-8 form") << B("\xC0\xAF.txt") << "АЇ.txt";
    QTest::newRow("UTF-8 surrogate") << B("\xED\xA0\x80.txt") << "н\u00A0Ђ.txt";
    QTest::newRow("sequence cut at the end") << B("a\xD0") << "aР";
}

void TestMolvarProject::fileNameToUtf8()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(FileNameToUtf8(name.toStdString())), shown);
}

void TestMolvarProject::srecCatOutput_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QString>("blocks");

    // srecCatOutput writes the same bytes to a.bin and b.bin with loops of its own. The two pairs
    // of loops have to stay alike, or the blocks expected here will not match the files.
    QByteArray A, Bb;
    for (int i = 0; i < 16; ++i)
        A += char(i * 0x11);                   // 00 11 22 .. FF
    for (int i = 0; i < 32; ++i)
        Bb += char((0xA5 ^ (i * 7)) & 0xFF);
    // Two digits and a space for each byte make b.left(16 * 3 - 1), 47 characters, exactly its
    // first 16 bytes. That is all that fits in the last row, since FFFF0 + 16 = 100000.
    const QString a = HexList(A), b = HexList(Bb);

    QTest::newRow("two address ranges")
        << QStringList{"a.bin", "-binary", "-offset", "0x1100", "b.bin", "-binary", "-offset", "0xF000"}
        << true << QStringLiteral("1100:%1|F000:%2").arg(a, b);
    // srec_cat writes such an address as "@01F000": a 20-bit address.
    QTest::newRow("second range above 64K")
        << QStringList{"a.bin", "-binary", "-offset", "0x1100", "b.bin", "-binary", "-offset", "0x1F000"}
        << true << QStringLiteral("1100:%1|1F000:%2").arg(a, b);
    // A range past FFFFF is refused where its first byte there would go.
    QTest::newRow("range past FFFFF")
        << QStringList{"a.bin", "-binary", "-offset", "0x1100", "b.bin", "-binary", "-offset", "0xFFFF0"}
        << false << QStringLiteral("1100:%1|FFFF0:%2").arg(a, b.left(16 * 3 - 1));
}

void TestMolvarProject::srecCatOutput()
{
    QFETCH(QStringList, args);
    QFETCH(bool, complete);
    QFETCH(QString, blocks);

    const QString Tool = QStandardPaths::findExecutable(QStringLiteral("srec_cat"));
    if (Tool.isEmpty())
        QSKIP("srec_cat not on PATH (Debian package srecord, see scripts/install-deps.sh): "
              "real TI-TXT output not tested");

    QTemporaryDir Work;
    QVERIFY(Work.isValid());
    QByteArray A, Bb;
    for (int i = 0; i < 16; ++i)
        A += char(i * 0x11);
    for (int i = 0; i < 32; ++i)
        Bb += char((0xA5 ^ (i * 7)) & 0xFF);
    // The names have to be the ones used in the rows' arguments.
    for (const auto &[Name, Bytes] : {std::pair{"a.bin", A}, std::pair{"b.bin", Bb}}) {
        QFile f(Work.filePath(QLatin1String(Name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(Bytes), Bytes.size());
    }

    QProcess Proc;
    // The arguments name the files without a folder, so the tool has to run in the folder they
    // were written to. Its output file lands there too.
    Proc.setWorkingDirectory(Work.path());
    Proc.start(Tool, args + QStringList{"-o", "out.txt", "-TI_TXT"});
    QVERIFY(Proc.waitForFinished(30000));
    QVERIFY2(Proc.exitStatus() == QProcess::NormalExit && Proc.exitCode() == 0,
             Proc.readAllStandardError().constData());

    const std::string Out = Work.filePath(QStringLiteral("out.txt")).toStdString();
    TMolvarProject p;
    p.LoadFromFile(Out);
    QFile f(QString::fromStdString(Out));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The text is read back only to be shown if the check on Complete fails.
    const QByteArray Text = f.readAll();
    QVERIFY2(p.Complete == complete, Text.constData());
    QCOMPARE(p.FileName, Out);
    QCOMPARE(Describe(p), blocks);
}

void TestMolvarProject::samples()
{
    const QDir Dir(QStringLiteral(MOLVAR_SAMPLES_DIR));
    const QFileInfoList Files = Dir.entryInfoList({"*.txt", "*.mlv"}, QDir::Files, QDir::Name);
    // Without this check a wrong folder would give an empty list, and the loop below would pass
    // without having tested anything.
    QVERIFY2(!Files.isEmpty(), "no sample projects");
    bool CyrillicName = false;
    for (const QFileInfo &fi : Files) {
        TMolvarProject p;
        p.LoadFromFile(fi.absoluteFilePath().toStdString());
        QVERIFY2(p.Complete, qPrintable(fi.fileName()));
        QVERIFY2(p.BlockCount() > 0, qPrintable(fi.fileName()));
        // Stricter than the parser, which takes addresses up to FFFFF: a sample has to stay within
        // the first 64K and may have no empty block.
        for (const auto &b : p.Blocks)
            QVERIFY2(b->Size > 0 && b->Address + b->Size <= 0x10000, qPrintable(fi.fileName()));
        // The chip starts from the reset vector: every sample sets it.
        const TMolvarBlock *Last = p.GetBlock(p.BlockCount() - 1);
        // The last block in file order has to end at 10000, as two bytes at FFFE do. A sample
        // whose top block is not listed last would fail here.
        QVERIFY2(Last->Address + Last->Size == 0x10000, qPrintable(fi.fileName()));
        // Name still holds the file's Windows-1251 bytes and has to be converted before the
        // comparison. At least one sample must have such a name, so that this encoding stays
        // covered.
        if (QString::fromStdString(Cp1251ToUtf8(p.Name)) == QStringLiteral("Мигалка"))
            CyrillicName = true;
    }
    QVERIFY2(CyrillicName, "no sample named \"Мигалка\" in Windows-1251");
}

// Supplies a main function with an application object that needs no display. The moc file is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestMolvarProject)
#include "tst_molvarprj.moc"
