// Memory that loading a project file takes: the heap held at its peak during
// LoadFromFile, counted through the program's own operator new. The file is
// read whole, so its size is the floor; cutting it into lines must add next to
// nothing on top of that (a list of line copies costs up to 32 bytes of string
// object per line: 16 times the file for a file of CR LF pairs).
//
// And the heap an ELF load leaves behind: none. libelf++ keeps a parsed file
// and its segments in a reference cycle, which the loader breaks.

#include "molvarprj.h"
#include "prjimage.h"

#include "elfcraft.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

#include <QTemporaryDir>
#include <QtTest>

namespace {

std::atomic<size_t> Current{0};
std::atomic<size_t> Peak{0};

void *Take(size_t Size, size_t Align = 0)
{
    void *p = Align > alignof(std::max_align_t) ? std::aligned_alloc(Align, (Size + Align - 1) / Align * Align)
                                                : std::malloc(Size ? Size : 1);
    if (!p)
        return nullptr;
    const size_t Now = Current += malloc_usable_size(p);
    size_t Old = Peak.load();
    while (Now > Old && !Peak.compare_exchange_weak(Old, Now)) {
    }
    return p;
}

void Give(void *p)
{
    if (!p)
        return;
    Current -= malloc_usable_size(p);
    std::free(p);
}

} // namespace

void *operator new(size_t n)
{
    if (void *p = Take(n))
        return p;
    throw std::bad_alloc();
}
void *operator new[](size_t n) { return operator new(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept { return Take(n); }
void *operator new[](size_t n, const std::nothrow_t &) noexcept { return Take(n); }
void *operator new(size_t n, std::align_val_t a)
{
    if (void *p = Take(n, size_t(a)))
        return p;
    throw std::bad_alloc();
}
void *operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void *p) noexcept { Give(p); }
void operator delete[](void *p) noexcept { Give(p); }
void operator delete(void *p, size_t) noexcept { Give(p); }
void operator delete[](void *p, size_t) noexcept { Give(p); }
void operator delete(void *p, std::align_val_t) noexcept { Give(p); }
void operator delete[](void *p, std::align_val_t) noexcept { Give(p); }
void operator delete(void *p, size_t, std::align_val_t) noexcept { Give(p); }
void operator delete[](void *p, size_t, std::align_val_t) noexcept { Give(p); }

class TestLoadMemory : public QObject
{
    Q_OBJECT

private slots:
    void peakNearFileSize_data();
    void peakNearFileSize();
    void elfLoadLeavesNothing_data();
    void elfLoadLeavesNothing();
};

void TestLoadMemory::peakNearFileSize_data()
{
    QTest::addColumn<QByteArray>("head");    // once at the start
    QTest::addColumn<QByteArray>("unit");    // repeated up to 8 MB
    QTest::addColumn<bool>("complete");
    // The load stops at the first empty line, but every line was cut before.
    QTest::newRow("line ends only") << QByteArray("Name: A\r\n") << QByteArray("\r\n") << false;
    QTest::newRow("one-character lines") << QByteArray("Name: A\r\n") << QByteArray("x\n") << false;
    QTest::newRow("Info lines") << QByteArray() << QByteArray("Info: \r\n") << true;
    // Zero-padded tokens, so that the block's bytes stay within the 20-bit
    // space (a block past FFFFF is refused).
    QTest::newRow("one long block") << QByteArray("@1100\r\n") << QByteArray("00000000 00000000 00000000 00000000\r\n")
                                    << true;
}

void TestLoadMemory::peakNearFileSize()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, unit);
    QFETCH(bool, complete);

    const qsizetype Size = qsizetype(8) << 20;
    QByteArray Text = head;
    Text.reserve(Size + 8);
    while (Text.size() + unit.size() <= Size - 3)
        Text += unit;
    Text += "q\r\n";
    QTemporaryDir Dir;
    QFile f(Dir.filePath("big.txt"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(Text), Text.size());
    f.close();
    Text.clear();
    Text.squeeze();

    TMolvarProject p;
    const std::string Path = f.fileName().toStdString();
    const size_t Before = Current;
    Peak = Before;
    p.LoadFromFile(Path);
    const size_t Used = Peak - Before;
    QCOMPARE(p.Complete, complete);
    // The text itself, plus for a block its data store, which grows by
    // doubling underneath: the block of this file holds a ninth of the file's
    // size in bytes, and while it grows the old and the new store are both held.
    const size_t Limit = size_t(Size) * 5 / 2 + (size_t(1) << 20);
    QVERIFY2(Used <= Limit, qPrintable(QStringLiteral("peak %1 KB for a %2 KB file")
                                           .arg(Used >> 10).arg(Size >> 10)));
}

void TestLoadMemory::elfLoadLeavesNothing_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("loads");
    QFile f(QStringLiteral(MOLVAR_IMAGE_DATA_DIR "/blink.elf"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray Blink = f.readAll();
    QVERIFY(Blink.size() > 8000);
    QTest::newRow("the toolchain's file") << Blink << true;
    QTest::newRow("its section headers cut off") << Blink.left(8000) << false;
    std::vector<TCraftSegment> Many(65535, TCraftSegment{0xF000, 0, 32});
    QTest::newRow("65535 overlapping segments") << CraftElf(Many, QByteArray(32, 'x')) << false;
    std::vector<TCraftSegment> Apart;
    for (uint32_t i = 0; i < 1000; ++i)
        Apart.push_back({0x1000 + 32 * i, 0, 32});
    QTest::newRow("1000 segments") << CraftElf(Apart, QByteArray(32, 'x')) << true;
}

void TestLoadMemory::elfLoadLeavesNothing()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, loads);
    const std::string Bytes = file.toStdString();
    auto LoadOnce = [&] {
        TMolvarProject p;
        TImageFault f;
        return ParseElfImage(Bytes, "x.elf", p, f);
    };
    QCOMPARE(LoadOnce(), loads);   // anything allocated once for good, before counting
    const size_t Before = Current;
    for (int i = 0; i < 3; ++i)
        QCOMPARE(LoadOnce(), loads);
    QCOMPARE(Current.load(), Before);
}

QTEST_GUILESS_MAIN(TestLoadMemory)
#include "tst_loadmemory.moc"
