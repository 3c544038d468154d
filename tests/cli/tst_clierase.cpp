// The erase command's scopes through the command line, against simulated
// boards of both loader families on pseudo-terminals: the main memory, the
// information memory, one segment, a range rounded out to segments, and the
// refusals (a locked segment, FRAM without segment erase, a mass erase that
// takes the information memory along).
#include <QTemporaryDir>
#include <QtTest>

#include "clirunner.h"

using namespace clirunner;
using bslsim::Bsl5Target;
using bslsim::BslTarget;

namespace {

// A stretch of memory [First, Last].
struct TStretch {
    uint32_t First, Last;
};

// "1000-10FF 4400-47FF" -> stretches.
std::vector<TStretch> Stretches(const QString &Text)
{
    std::vector<TStretch> Out;
    for (const QString &S : Text.split(' ', Qt::SkipEmptyParts)) {
        const QStringList Ends = S.split('-');
        Out.push_back({Ends[0].toUInt(nullptr, 16), Ends[1].toUInt(nullptr, 16)});
    }
    return Out;
}

bool Blank(const std::vector<uint8_t> &Bytes)
{
    return std::all_of(Bytes.begin(), Bytes.end(), [](uint8_t B) { return B == 0xFF; });
}

// A board of either family: a ROM loader 1.61 with a chip identifier, or a
// newer-family part. Fresh flash holds an old program (no byte FF).
struct TBoard {
    std::unique_ptr<TSimBoard> Rom;
    std::unique_ptr<TSim5Board> Newer;

    explicit TBoard(const QString &Kind)
    {
        if (Kind == "f5xx" || Kind == "f543x" || Kind == "fr5xx") {
            Newer = std::make_unique<TSim5Board>(Kind == "f5xx"    ? Bsl5Target::Part::Flash
                                                 : Kind == "f543x" ? Bsl5Target::Part::F543x
                                                                   : Bsl5Target::Part::Fram);
        } else {
            Rom = std::make_unique<TSimBoard>(0x61);
            Rom->Target.SetChipId(Kind == "f249" ? 0xF249 : Kind == "f449" ? 0xF449 : 0xF149);
        }
    }
    QString Path() const { return Rom ? Rom->Path() : Newer->Path(); }
    std::vector<uint8_t> Memory(uint32_t Address, size_t Count) const
    {
        return Rom ? Rom->Target.Memory(Address, Count) : Newer->Target.Memory(Address, Count);
    }
    bool IsBlank(const TStretch &S) const { return Blank(Memory(S.First, S.Last - S.First + 1)); }
    bool HasNoFF(const TStretch &S) const
    {
        const std::vector<uint8_t> M = Memory(S.First, S.Last - S.First + 1);
        return std::none_of(M.begin(), M.end(), [](uint8_t B) { return B == 0xFF; });
    }
};

}  // namespace

class TstCliErase : public QObject
{
    Q_OBJECT

private slots:
    void scopes_data();
    void scopes();
    void refusals_data();
    void refusals();
    void erasedAgain_data();
    void erasedAgain();
};

// Every scope on each family: what is blank afterwards, what kept its bytes
// (the neighbours of every erased stretch), and the summary.
void TstCliErase::scopes_data()
{
    QTest::addColumn<QString>("board");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("blank");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("summary");
    const QStringList Newer{"--family", "5xx", "--accept-erase-risk"};

    // SLAU319 §2.4.4.5: 16h with A504h erases the main memory only.
    QTest::newRow("F149 main") << "f149" << QStringList{"--main"} << "1100-FFFF" << "1000-10FF"
                               << "Ok. erased: main memory 1100-FFFF";
    QTest::newRow("F149 info, two 128-byte segments") << "f149" << QStringList{"--info"} << "1000-10FF"
                                                      << "0FFF-0FFF 1100-11FF" << "Ok. erased: 1000-10FF";
    // SLAU319 §2.6: segment A of an F2xx (10C0) is guarded by LOCKA: left.
    QTest::newRow("F249 info keeps segment A") << "f249" << QStringList{"--info"} << "1000-10BF"
                                               << "10C0-10FF 1100-11FF" << "Ok. erased: 1000-10BF";
    QTest::newRow("F449 segment") << "f449" << QStringList{"--segment", "0xC123"} << "C000-C1FF"
                                  << "BE00-BFFF C200-C3FF" << "Ok. erased: C000-C1FF";
    QTest::newRow("F449 information segment") << "f449" << QStringList{"--segment", "0x1080"} << "1080-10FF"
                                              << "1000-107F 1100-11FF" << "Ok. erased: 1080-10FF";
    QTest::newRow("F149 range rounded out") << "f149" << QStringList{"--range", "0xC010-0xC3F0"} << "C000-C3FF"
                                            << "BE00-BFFF C400-C5FF"
                                            << "Ok. erased: C000-C3FF (the range C010-C3F0 rounded out to whole "
                                               "segments)";
    QTest::newRow("F249 range of whole segments") << "f249" << QStringList{"--range=0x1000-0x103F"} << "1000-103F"
                                                  << "1040-10FF" << "Ok. erased: 1000-103F";

    // The newer family: 12h per segment, segment A unlocked first (13h).
    QTest::newRow("F5xx info, segment A too") << "f5xx" << (QStringList{"--info"} + Newer) << "1800-19FF"
                                              << "4400-45FF" << "Ok. erased: 1800-19FF";
    QTest::newRow("F5xx range rounded out") << "f5xx" << (QStringList{"--range", "0x4410-0x4600"} + Newer)
                                            << "4400-47FF" << "1800-19FF 4800-49FF"
                                            << "Ok. erased: 4400-47FF (the range 4410-4600 rounded out to whole "
                                               "segments)";
    QTest::newRow("F5xx segment above 64 KB") << "f5xx" << (QStringList{"--segment", "0x10200"} + Newer)
                                              << "10200-103FF" << "10000-101FF 10400-105FF" << "Ok. erased: 10200-103FF";
    // The mass erase of these parts keeps the information memory.
    QTest::newRow("F5xx main") << "f5xx" << QStringList{"--main", "--family", "5xx"} << "4400-243FF" << "1800-19FF"
                               << "Ok. erased: main memory";
    QTest::newRow("FR5xx main") << "fr5xx" << QStringList{"--main", "--chip", "fr5xx"} << "4400-13FFF"
                                << "1800-19FF" << "Ok. erased: main memory";
}

void TstCliErase::scopes()
{
    QFETCH(QString, board);
    QFETCH(QStringList, options);
    QFETCH(QString, blank);
    QFETCH(QString, kept);
    QFETCH(QString, summary);
    QTemporaryDir Dir;
    TBoard B(board);
    // The chip's own vectors unlock it.
    Save(Dir.filePath("fw.txt"), {{0xFFE0, B.Memory(0xFFE0, 32)}});
    for (const TStretch &S : Stretches(blank + " " + kept))
        QVERIFY2(B.HasNoFF(S), "fresh flash holds an old program");
    const TCliResult R =
        RunCli(Dir.path(), QStringList{"erase", "--port", B.Path(), "--password", "fw.txt"} + options);
    QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
    QCOMPARE(R.Out.last(), B.Path() + ": " + summary);
    for (const TStretch &S : Stretches(blank))
        QVERIFY2(B.IsBlank(S), qPrintable(QString::number(S.First, 16) + " not blank\n" + Dump(R)));
    for (const TStretch &S : Stretches(kept))
        QVERIFY2(B.HasNoFF(S), qPrintable(QString::number(S.First, 16) + " erased\n" + Dump(R)));
    // Loaders that check: the blank check ran and passed.
    if (!(board == "f5xx" || board == "fr5xx") || !options.contains("--main")) {
        const int At = int(R.Out.indexOf("Checking that the flash is blank... ok"));
        QVERIFY2(At > 0 && R.Out[At - 1] == "Erasing the flash... ok", qPrintable(Dump(R)));
    }
}

// What cannot be erased that way is refused after the password, before any
// erase: the chip keeps every byte.
void TstCliErase::refusals_data()
{
    QTest::addColumn<QString>("board");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("kept");
    const QStringList Newer{"--accept-erase-risk"};
    QTest::newRow("F249 segment A") << "f249" << QStringList{"--segment", "0x10C0"}
                                    << "Information segment 10C0 is guarded by its LOCKA bit (F2xx): the loader does "
                                       "not erase it"
                                    << "1000-10FF";
    QTest::newRow("F249 range over segment A") << "f249" << QStringList{"--range", "0x1080-0x1100"}
                                               << "Information segment 10C0 is guarded by its LOCKA bit (F2xx): the "
                                                  "loader does not erase it"
                                               << "1000-11FF";
    QTest::newRow("F149 below the flash") << "f149" << QStringList{"--range", "0x0F00-0x1000"}
                                          << "Addresses outside the flash of the F1xx/F2xx/F4xx loader (1000-FFFF)"
                                          << "1000-107F";
    QTest::newRow("F149 above 64 KB") << "f149" << QStringList{"--segment", "0x10000"}
                                      << "Addresses outside the flash of the F1xx/F2xx/F4xx loader (1000-FFFF)"
                                      << "FE00-FFFF";
    QTest::newRow("FR5xx info") << "fr5xx" << (QStringList{"--info", "--chip", "fr5xx"} + Newer)
                                << "The FR5xx/FR6xx loader (FRAM) erases no segments: it has only the mass erase of "
                                   "the main memory"
                                << "1800-19FF 4400-45FF";
    QTest::newRow("F543x main") << "f543x" << QStringList{"--main", "--chip", "f543x"}
                                << "The F543x loader's mass erase takes the information memory with the main "
                                   "memory: the main memory alone cannot be erased"
                                << "1800-19FF 4400-45FF";
}

void TstCliErase::refusals()
{
    QFETCH(QString, board);
    QFETCH(QStringList, options);
    QFETCH(QString, line);
    QFETCH(QString, kept);
    QTemporaryDir Dir;
    TBoard B(board);
    Save(Dir.filePath("fw.txt"), {{0xFFE0, B.Memory(0xFFE0, 32)}});
    const TCliResult R =
        RunCli(Dir.path(), QStringList{"erase", "--port", B.Path(), "--password", "fw.txt"} + options);
    QCOMPARE(R.Exit, 1);
    QVERIFY2(R.Out.contains(line), qPrintable(Dump(R)));
    QVERIFY2(R.Out.last().startsWith(B.Path() + ": Error in the partial erase: the loader refused a command; its memory is "
                                     "unchanged"),
             qPrintable(Dump(R)));
    for (const TStretch &S : Stretches(kept))
        QVERIFY2(B.HasNoFF(S), qPrintable(Dump(R)));
}

// An erase acknowledged but not done: the blank check finds it, the
// scope is erased again and checked again.
void TstCliErase::erasedAgain_data()
{
    QTest::addColumn<QString>("board");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("frame");   // the erase frame or packet not done
    QTest::addColumn<QString>("found");
    QTest::addColumn<QString>("blank");
    QTest::addColumn<QString>("summary");
    // Frames: the password, the version, then the erase.
    QTest::newRow("ROM loader, erase check 1Ch") << "f449" << QStringList{"--segment", "0xC000"} << 2
                                                 << "Not blank: C000-C1FF" << "C000-C1FF"
                                                 << "Ok. erased: C000-C1FF";
    // The main erase is checked on the segment of the vectors, which every
    // part has in flash.
    QTest::newRow("ROM loader, main erase") << "f449" << QStringList{"--main"} << 2
                                            << "Not blank: FE00-FFFF" << "1100-FFFF"
                                            << "Ok. erased: main memory 1100-FFFF";
    // Packets: the password, the version, 13h, then 1800h, 1880h, ...
    QTest::newRow("newer family, the loader's CRC")
        << "f5xx" << QStringList{"--info", "--family", "5xx", "--accept-erase-risk"} << 4
        << "Not blank: 1880-18FF" << "1800-19FF" << "Ok. erased: 1800-19FF";
}

void TstCliErase::erasedAgain()
{
    QFETCH(QString, board);
    QFETCH(QStringList, options);
    QFETCH(int, frame);
    QFETCH(QString, found);
    QFETCH(QString, blank);
    QFETCH(QString, summary);
    QTemporaryDir Dir;
    TBoard B(board);
    Save(Dir.filePath("fw.txt"), {{0xFFE0, B.Memory(0xFFE0, 32)}});
    const bslsim::Fault Undone{bslsim::FaultKind::AckUndone, frame};
    if (B.Rom)
        B.Rom->Target.AddFault(Undone);
    else
        B.Newer->Target.AddFault(Undone);
    const TCliResult R =
        RunCli(Dir.path(), QStringList{"erase", "--port", B.Path(), "--password", "fw.txt"} + options);
    QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
    const int At = int(R.Out.indexOf(found));
    QVERIFY2(At > 0, qPrintable(Dump(R)));
    QCOMPARE(R.Out.mid(At), (QStringList{found, "Checking that the flash is blank... failed", "Erasing the flash... ok",
                                         "Checking that the flash is blank... ok", "Summary:",
                                         B.Path() + ": " + summary}));
    for (const TStretch &S : Stretches(blank))
        QVERIFY(B.IsBlank(S));
}

QTEST_GUILESS_MAIN(TstCliErase)
#include "tst_clierase.moc"
