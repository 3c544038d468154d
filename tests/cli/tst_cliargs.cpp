// The command line's options of the chip, the erase cycles, the entry,
// the erase scopes and the named wirings, parsed in this process (ParseCliArgs): every word, a word of no
// meaning, a chip against an explicit family, the inversions on top of a
// wiring; and when 'version' needs a password and the consent to send it.
#include <QtTest>

#include "cliargs.h"

namespace {

std::vector<std::string> Line(const QStringList &Args)
{
    std::vector<std::string> Out;
    for (const QString &A : Args)
        Out.push_back(A.toStdString());
    return Out;
}

}  // namespace

class TstCliArgs : public QObject
{
    Q_OBJECT

private slots:
    void loaderOptions_data();
    void loaderOptions();
    void versionPassword_data();
    void versionPassword();
    void help();
    void entryAndScope_data();
    void entryAndScope();
};

void TstCliArgs::loaderOptions_data()
{
    QTest::addColumn<QStringList>("options");   // after "program f.txt --port a"
    QTest::addColumn<QString>("error");         // "" when the line is taken
    QTest::addColumn<int>("chip");              // TBslChip
    QTest::addColumn<int>("family");            // TBslFamily
    QTest::addColumn<unsigned>("cycles");
    QTest::addColumn<bool>("invertDtr");
    QTest::addColumn<bool>("invertRts");
    const int Rom = int(TBslFamily::Rom), F5 = int(TBslFamily::F5xx), Auto = int(TBslFamily::Auto);
    const int NoChip = int(TBslChip::Auto);
    QTest::newRow("none: no chip, one cycle, plain") << QStringList() << "" << NoChip << Rom << 1u << false << false;
    const std::pair<const char *, TBslChip> Chips[] = {
        {"auto", TBslChip::Auto},   {"f1xx", TBslChip::F1xx},   {"f2xx", TBslChip::F2xx},
        {"f4xx", TBslChip::F4xx},   {"f5xx", TBslChip::F5xx},   {"f543x", TBslChip::F543x},
        {"fr5xx", TBslChip::Fr5xx}, {"fr2xx", TBslChip::Fr2xx},
    };
    for (const auto &[Word, Chip] : Chips) {
        const TBslFamily Family = bsl::FamilyOf(Chip);
        QTest::addRow("--chip %s", Word) << QStringList{"--chip", Word} << "" << int(Chip)
                                         << (Family == TBslFamily::Auto ? Rom : int(Family)) << 1u << false << false;
    }
    QTest::newRow("--chip=fr5xx") << QStringList{"--chip=fr5xx"} << "" << int(TBslChip::Fr5xx) << F5 << 1u << false
                                  << false;
    QTest::newRow("chip of no meaning") << QStringList{"--chip", "F5XX"}
                                        << "--chip takes auto, f1xx, f2xx, f4xx, f5xx, f543x, fr5xx or fr2xx, not "
                                           "'F5XX'"
                                        << NoChip << Rom << 1u << false << false;
    QTest::newRow("chip without its word") << QStringList{"--chip"} << "option --chip needs a value" << NoChip << Rom
                                           << 1u << false << false;
    QTest::newRow("ROM chip against --family 5xx")
        << QStringList{"--chip", "f1xx", "--family", "5xx"}
        << "--chip f1xx has the loader of --family rom, not of --family 5xx" << NoChip << Rom << 1u << false << false;
    QTest::newRow("--family rom before a newer chip")
        << QStringList{"--family", "rom", "--chip", "fr2xx"}
        << "--chip fr2xx has the loader of --family 5xx, not of --family rom" << NoChip << Rom << 1u << false << false;
    QTest::newRow("chip of the family given") << QStringList{"--family", "5xx", "--chip", "f543x"} << ""
                                              << int(TBslChip::F543x) << F5 << 1u << false << false;
    QTest::newRow("--family auto gives way to the chip") << QStringList{"--chip", "f2xx", "--family", "auto"} << ""
                                                         << int(TBslChip::F2xx) << Rom << 1u << false << false;
    QTest::newRow("--chip auto keeps --family auto") << QStringList{"--chip", "auto", "--family", "auto"} << ""
                                                     << NoChip << Auto << 1u << false << false;
    QTest::newRow("--erase-cycles 1") << QStringList{"--erase-cycles", "1"} << "" << NoChip << Rom << 1u << false
                                      << false;
    QTest::newRow("--erase-cycles 20") << QStringList{"--erase-cycles", "20"} << "" << NoChip << Rom << 20u << false
                                       << false;
    QTest::newRow("--erase-cycles 0x0C") << QStringList{"--erase-cycles=0x0C"} << "" << NoChip << Rom << 12u << false
                                         << false;
    QTest::newRow("--erase-cycles 0") << QStringList{"--erase-cycles", "0"}
                                      << "--erase-cycles takes a count from 1 to 20, not '0'" << NoChip << Rom << 1u
                                      << false << false;
    QTest::newRow("--erase-cycles 21") << QStringList{"--erase-cycles", "21"}
                                       << "--erase-cycles takes a count from 1 to 20, not '21'" << NoChip << Rom << 1u
                                       << false << false;
    QTest::newRow("--erase-cycles many") << QStringList{"--erase-cycles", "many"}
                                         << "--erase-cycles takes a count from 1 to 20, not 'many'" << NoChip << Rom
                                         << 1u << false << false;
    QTest::newRow("--wiring plain") << QStringList{"--wiring", "plain"} << "" << NoChip << Rom << 1u << false << false;
    QTest::newRow("--wiring usb-serial") << QStringList{"--wiring", "usb-serial"} << "" << NoChip << Rom << 1u << false
                                         << true;
    QTest::newRow("--wiring max232") << QStringList{"--wiring=max232"} << "" << NoChip << Rom << 1u << false << true;
    QTest::newRow("--wiring reference") << QStringList{"--wiring", "reference"} << "" << NoChip << Rom << 1u << true
                                        << true;
    QTest::newRow("wiring of no meaning") << QStringList{"--wiring", "ftdi"}
                                          << "--wiring takes plain, usb-serial, max232 or reference, not 'ftdi'"
                                          << NoChip << Rom << 1u << false << false;
    QTest::newRow("usb-serial, --invert-dtr on top") << QStringList{"--wiring", "usb-serial", "--invert-dtr"} << ""
                                                     << NoChip << Rom << 1u << true << true;
    QTest::newRow("--invert-dtr before plain: still on top") << QStringList{"--invert-dtr", "--wiring", "plain"} << ""
                                                             << NoChip << Rom << 1u << true << false;
    QTest::newRow("max232, --invert-rts it already has") << QStringList{"--wiring", "max232", "--invert-rts"} << ""
                                                         << NoChip << Rom << 1u << false << true;
    QTest::newRow("the later wiring wins") << QStringList{"--wiring", "reference", "--wiring", "plain"} << ""
                                           << NoChip << Rom << 1u << false << false;
}

void TstCliArgs::loaderOptions()
{
    QFETCH(QStringList, options);
    QFETCH(QString, error);
    QFETCH(int, chip);
    QFETCH(int, family);
    QFETCH(unsigned, cycles);
    QFETCH(bool, invertDtr);
    QFETCH(bool, invertRts);
    // On every command that talks to a loader, with the swap and the delay
    // that a named wiring leaves alone.
    for (const QStringList &Command : {QStringList{"program", "f.txt"}, QStringList{"erase"},
                                       QStringList{"verify", "f.txt", "--accept-erase-risk"}}) {
        TCliArgs A;
        std::string Error;
        const bool Ok = ParseCliArgs(
            Line(Command + QStringList{"--port", "a", "--swap-dtr-rts", "--line-delay", "7"} + options), A, Error);
        QCOMPARE(QString::fromStdString(Error), error);
        QCOMPARE(Ok, error.isEmpty());
        if (!Ok)
            continue;
        QCOMPARE(int(A.Config.Chip), chip);
        QCOMPARE(int(A.Config.Family), family);
        QCOMPARE(A.Config.EraseCycles, cycles);
        QCOMPARE(A.Config.Wiring.InvertDtr, invertDtr);
        QCOMPARE(A.Config.Wiring.InvertRts, invertRts);
        QVERIFY(A.Config.Wiring.SwapDtrRts);
        QCOMPARE(A.Config.Wiring.LineDelayMs, 7u);
    }
    // Commands without a loader take none of them.
    for (const char *Option : {"--chip", "--wiring", "--erase-cycles"}) {
        TCliArgs A;
        std::string Error;
        QVERIFY(!ParseCliArgs({"info", "f.txt", Option, "1"}, A, Error));
        QCOMPARE(Error, std::string("option ") + Option + " does not apply to 'info'");
    }
}

// The newer family's loaders tell their version only after the password
// (the F543x without A before it): 'version' needs --password or --erase as
// the ROM loader's does, and a password may erase, so it needs the consent.
void TstCliArgs::versionPassword_data()
{
    QTest::addColumn<QStringList>("options");   // after "version --port a"
    QTest::addColumn<QString>("error");
    const QString Consent = "'version' with %1 sends a password, and a wrong one makes that loader erase the chip's "
                            "main memory: give --accept-erase-risk to send it";
    const QString Needs = "'version' needs --password FILE (the firmware the chip holds) or --erase (the whole flash "
                          "is erased first)";
    QTest::newRow("5xx, neither") << QStringList{"--family", "5xx"} << Needs;
    QTest::newRow("5xx, both") << QStringList{"--family", "5xx", "--erase", "--password", "f.txt"}
                               << "'version' takes --password FILE or --erase, not both";
    QTest::newRow("5xx, --erase") << QStringList{"--family", "5xx", "--erase"} << "";
    QTest::newRow("5xx, --password without consent") << QStringList{"--family", "5xx", "--password", "f.txt"}
                                                     << Consent.arg("--family 5xx");
    QTest::newRow("5xx, --password with consent")
        << QStringList{"--family", "5xx", "--password", "f.txt", "--accept-erase-risk"} << "";
    QTest::newRow("fr5xx, --password without consent") << QStringList{"--chip", "fr5xx", "--password", "f.txt"}
                                                       << Consent.arg("--chip fr5xx");
    QTest::newRow("f5xx, --password with consent")
        << QStringList{"--accept-erase-risk", "--chip", "f5xx", "--password", "f.txt"} << "";
    QTest::newRow("fr2xx, neither") << QStringList{"--chip", "fr2xx"} << Needs;
    QTest::newRow("f543x, neither: it tells its version") << QStringList{"--chip", "f543x"} << "";
    QTest::newRow("f543x, --erase")
        << QStringList{"--chip", "f543x", "--erase"}
        << "'version' with --chip f543x takes neither --password nor --erase: that loader tells its version without "
           "them";
    QTest::newRow("ROM loader, --password: no consent needed") << QStringList{"--chip", "f1xx", "--password", "f.txt"}
                                                               << "";
    QTest::newRow("auto, --password: asked at the password") << QStringList{"--family", "auto", "--password", "f.txt"}
                                                             << "";
}

void TstCliArgs::versionPassword()
{
    QFETCH(QStringList, options);
    QFETCH(QString, error);
    TCliArgs A;
    std::string Error;
    const bool Ok = ParseCliArgs(Line(QStringList{"version", "--port", "a"} + options), A, Error);
    QCOMPARE(QString::fromStdString(Error), error);
    QCOMPARE(Ok, error.isEmpty());
}

// Every loader command's help names the three options with their words.
void TstCliArgs::help()
{
    for (const TCliCommand C : {TCliCommand::Program, TCliCommand::Verify, TCliCommand::Read, TCliCommand::Erase,
                                TCliCommand::Version}) {
        const QString H = QString::fromStdString(CliCommandHelp(C));
        QVERIFY2(H.contains("\n  --chip CHIP ") && H.contains("f543x") && H.contains("fr2xx"), qPrintable(H));
        QVERIFY2(H.contains("\n  --wiring WIRING ") && H.contains("usb-serial") && H.contains("reference"),
                 qPrintable(H));
        QVERIFY2(H.contains("\n  --erase-cycles N "), qPrintable(H));
    }
    const QString V = QString::fromStdString(CliCommandHelp(TCliCommand::Version));
    QVERIFY2(V.contains("--accept-erase-risk") && V.contains("only after the"), qPrintable(V));
}




// --entry and the erase command's scopes: what is taken, and the error that
// names what is wrong.
void TstCliArgs::entryAndScope_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");    // "" when the line is taken
    QTest::addColumn<QString>("entry");    // bsl::EntryText of what was taken
    QTest::addColumn<int>("scope");        // TBslEraseScope
    QTest::addColumn<uint>("first");
    QTest::addColumn<uint>("last");
    const QStringList Erase{"erase", "--port", "a"};
    const int All = int(TBslEraseScope::All);
    QTest::newRow("entry none") << (Erase + QStringList{"--entry", "none"}) << "" << "none" << All << 0u << 0u;
    QTest::newRow("entry steps") << QStringList{"program", "f", "--port", "a", "--entry=R0 T1 T0 T1 R1,P20"} << ""
                                 << "R0 T1 T0 T1 R1 P20" << All << 0u << 0u;
    QTest::newRow("entry with a bad step") << (Erase + QStringList{"--entry", "R0 T1 X0"})
                                           << "--entry: step 'X0' is not R0, R1, T0, T1 or P with 1 to 10000 "
                                              "milliseconds ('P50')"
                                           << "" << All << 0u << 0u;
    QTest::newRow("entry empty") << (Erase + QStringList{"--entry", ""})
                                 << "--entry takes preset, none or steps such as 'R0 T1 T0 T1 T0 T1 R1 T0'" << ""
                                 << All << 0u << 0u;
    QTest::newRow("entry of 65 steps") << (Erase + QStringList{"--entry", QStringList(65, "T1").join(',')})
                                       << "--entry has more than 64 steps" << "" << All << 0u << 0u;
    QTest::newRow("main with a value") << (Erase + QStringList{"--main=yes"}) << "option --main takes no value" << ""
                                       << All << 0u << 0u;
    QTest::newRow("main") << (Erase + QStringList{"--main"}) << "" << "preset" << int(TBslEraseScope::Main) << 0u
                          << 0u;
    QTest::newRow("segment") << (Erase + QStringList{"--segment", "0x10200"}) << "" << "preset"
                             << int(TBslEraseScope::Segment) << 0x10200u << 0x10200u;
    QTest::newRow("range") << (Erase + QStringList{"--range=0xC010-50175"}) << "" << "preset"
                           << int(TBslEraseScope::Range) << 0xC010u << 50175u;
    QTest::newRow("two scopes") << (Erase + QStringList{"--info", "--main"})
                                << "'erase' takes one of --main, --info, --segment and --range" << "" << All << 0u
                                << 0u;
    QTest::newRow("range backwards") << (Erase + QStringList{"--range", "0xC3FF-0xC000"})
                                     << "--range '0xC3FF-0xC000' ends before it starts" << "" << All << 0u << 0u;
    QTest::newRow("range of one address") << (Erase + QStringList{"--range", "0xC000"})
                                          << "--range '0xC000' is not FIRST-LAST, two addresses from 0 to 0xFFFFF "
                                             "(0xC000-0xC3FF)"
                                          << "" << All << 0u << 0u;
    QTest::newRow("segment past 20 bits") << (Erase + QStringList{"--segment", "0x100000"})
                                          << "--segment '0x100000' is no address from 0 to 0xFFFFF (hexadecimal "
                                             "needs 0x: 0xC000)"
                                          << "" << All << 0u << 0u;
    QTest::newRow("scope for program") << QStringList{"program", "f", "--port", "a", "--info"}
                                       << "option --info is for 'erase'" << "" << All << 0u << 0u;
    // A wrong password makes the newer family's loader erase: a segment
    // erase sends one, the mass erase of --main does not.
    QTest::newRow("5xx segment needs consent")
        << (Erase + QStringList{"--info", "--family", "5xx"})
        << "'erase' with --family 5xx sends a password, and a wrong one makes that loader erase the chip's main "
           "memory: give --accept-erase-risk to send it"
        << "" << All << 0u << 0u;
    QTest::newRow("5xx main sends no password") << (Erase + QStringList{"--main", "--family", "5xx"}) << ""
                                                << "preset" << int(TBslEraseScope::Main) << 0u << 0u;
}

void TstCliArgs::entryAndScope()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QFETCH(QString, entry);
    QFETCH(int, scope);
    QFETCH(uint, first);
    QFETCH(uint, last);
    TCliArgs A;
    std::string Error;
    const bool Ok = ParseCliArgs(Line(args), A, Error);
    QCOMPARE(QString::fromStdString(Error), error);
    QCOMPARE(Ok, error.isEmpty());
    if (!Ok)
        return;
    QCOMPARE(QString::fromStdString(bsl::EntryText(A.Config.Entry)), entry);
    QCOMPARE(int(A.EraseScope.Scope), scope);
    QCOMPARE(uint(A.EraseScope.First), first);
    QCOMPARE(uint(A.EraseScope.Last), last);
}

QTEST_GUILESS_MAIN(TstCliArgs)
#include "tst_cliargs.moc"
