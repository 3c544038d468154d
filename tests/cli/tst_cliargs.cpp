// The command line's options of the chip, the erase cycles, the entry,
// the erase scopes and the named wirings, parsed in this process (ParseCliArgs): every word, a word of no
// meaning, a chip against an explicit family, the inversions on top of a
// wiring; and when 'version' needs a password and the consent to send it.
#include <QtTest>

#include "cliargs.h"
#include "clilang.h"

namespace {

std::vector<std::string> Line(const QStringList &Args)
{
    std::vector<std::string> Out;
    for (const QString &A : Args)
        Out.push_back(A.toStdString());
    return Out;
}

// Parses Args into A and checks the error against Expected (empty: none);
// whether the test goes on to check A: the line parsed and was meant to.
bool Parsed(const QStringList &Args, const QString &Expected, TCliArgs &A)
{
    std::string Error;
    const bool Ok = ParseCliArgs(Line(Args), A, Error);
    [&] {
        QCOMPARE(QString::fromStdString(Error), Expected);
        QCOMPARE(Ok, Expected.isEmpty());
    }();
    return Ok && !QTest::currentTestFailed();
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
    void didYouMean_data();
    void didYouMean();
    void output_data();
    void output();
    void wording_data();
    void wording();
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

// A mistyped option or command is named with the closest known one: a
// letter swapped, dropped, added or changed, or an abbreviation; a word far
// from every name gets no guess. Options come from the command's own help
// first, so that a new option joins by being documented.
void TstCliArgs::didYouMean_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    QTest::newRow("two letters swapped") << QStringList{"program", "f.txt", "--prot", "a"}
                                         << "unknown option --prot; did you mean --port?";
    QTest::newRow("a letter dropped") << QStringList{"program", "f.txt", "--port", "a", "--pach", "p.txt"}
                                      << "unknown option --pach; did you mean --patch?";
    QTest::newRow("a letter added") << QStringList{"erase", "--port", "a", "--retriess", "1"}
                                    << "unknown option --retriess; did you mean --retries?";
    QTest::newRow("a value given inline") << QStringList{"read", "0", "1", "--port", "a", "--ouptut=x.hex"}
                                          << "unknown option --ouptut; did you mean --output?";
    QTest::newRow("an abbreviation") << QStringList{"program", "f.txt", "--port", "a", "--accept"}
                                     << "unknown option --accept; did you mean --accept-erase-risk?";
    QTest::newRow("the language option of 'ports'") << QStringList{"ports", "--lnag", "ru"}
                                                    << "unknown option --lnag; did you mean --lang?";
    QTest::newRow("the entry") << QStringList{"erase", "--port", "a", "--entyr", "none"}
                               << "unknown option --entyr; did you mean --entry?";
    QTest::newRow("an erase scope") << QStringList{"erase", "--port", "a", "--segmnet", "0xC000"}
                                    << "unknown option --segmnet; did you mean --segment?";
    QTest::newRow("the database's station") << QStringList{"program", "f.txt", "--port", "a", "--statoin", "s1"}
                                            << "unknown option --statoin; did you mean --station?";
    QTest::newRow("the password file abbreviated") << QStringList{"db", "sync", "--db", "d", "--db-pass", "p"}
                                                   << "unknown option --db-pass; did you mean --db-password-file?";
    QTest::newRow("db's since") << QStringList{"db", "boards", "--db", "d", "--snice", "2027-01-03"}
                                << "unknown option --snice; did you mean --since?";
    QTest::newRow("ports' json") << QStringList{"ports", "--jsno"} << "unknown option --jsno; did you mean --json?";
    QTest::newRow("nothing close") << QStringList{"erase", "--port", "a", "--xyzzy"} << "unknown option --xyzzy";
    QTest::newRow("a command mistyped") << QStringList{"prgoram", "f.txt"}
                                        << "unknown command 'prgoram'; did you mean 'program'?";
    QTest::newRow("help of a command mistyped") << QStringList{"help", "verfy"}
                                                << "unknown command 'verfy'; did you mean 'verify'?";
    QTest::newRow("no command close") << QStringList{"flash"} << "unknown command 'flash'";
    QTest::newRow("an option before the command") << QStringList{"--port", "a", "erase"}
                                                  << "the command comes first, then --port (molvar_bsl_cli COMMAND "
                                                     "[options])";
}

void TstCliArgs::didYouMean()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    TCliArgs A;
    std::string Error;
    QVERIFY(!ParseCliArgs(Line(args), A, Error));
    QCOMPARE(QString::fromStdString(Error), error);
}

// How much the log shows, its language, and the commands that take --json.
void TstCliArgs::output_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    QTest::addColumn<unsigned>("verbose");
    QTest::addColumn<bool>("traffic");
    QTest::addColumn<int>("lang");   // -1: none given
    QTest::addColumn<bool>("json");
    const QStringList Erase{"erase", "--port", "a"};
    QTest::newRow("default") << Erase << "" << 0u << false << -1 << false;
    QTest::newRow("-v") << Erase + QStringList{"-v"} << "" << 1u << false << -1 << false;
    QTest::newRow("-vv: the traffic") << Erase + QStringList{"-vv"} << "" << 2u << true << -1 << false;
    QTest::newRow("-v -v: the traffic") << Erase + QStringList{"-v", "--verbose"} << "" << 2u << true << -1 << false;
    QTest::newRow("--traffic as before") << Erase + QStringList{"--traffic"} << "" << 0u << true << -1 << false;
    QTest::newRow("-q with -v") << Erase + QStringList{"-q", "-v"}
                                << "-q leaves out the log that -v and --traffic add: give one of them" << 0u << false
                                << -1 << false;
    QTest::newRow("-v for info") << QStringList{"info", "f.txt", "-v"} << "option -v does not apply to 'info'" << 0u
                                 << false << -1 << false;
    QTest::newRow("--lang ru") << Erase + QStringList{"--lang", "ru"} << "" << 0u << false << int(TCliLang::Ru)
                               << false;
    QTest::newRow("--lang=en for ports") << QStringList{"ports", "--lang=en"} << "" << 0u << false
                                         << int(TCliLang::En) << false;
    QTest::newRow("--lang of no meaning") << Erase + QStringList{"--lang", "de"} << "--lang takes en or ru, not 'de'"
                                          << 0u << false << -1 << false;
    QTest::newRow("erase --json") << Erase + QStringList{"--json"} << "" << 0u << false << -1 << true;
    QTest::newRow("version --json") << QStringList{"version", "--port", "a", "--erase", "--json"} << "" << 0u << false
                                    << -1 << true;
    QTest::newRow("info --json") << QStringList{"info", "f.txt", "--json"} << "" << 0u << false << -1 << true;
    QTest::newRow("ports --json") << QStringList{"ports", "--json"} << "" << 0u << false << -1 << true;
    QTest::newRow("db boards --json --lang ru") << QStringList{"db", "boards", "--db", "d", "--json", "--lang", "ru"}
                                                << "" << 0u << false << int(TCliLang::Ru) << true;
    QTest::newRow("-q with a scope and the entry")
        << Erase + QStringList{"--info", "-q", "--entry", "none", "--lang", "en"} << "" << 0u << false
        << int(TCliLang::En) << false;
    QTest::newRow("-q for db") << QStringList{"db", "sync", "--db", "d", "-q"} << "option -q does not apply to 'db'"
                               << 0u << false << -1 << false;
    QTest::newRow("read --json: not yet") << QStringList{"read", "0", "1", "--port", "a", "-o", "x", "--json"}
                                          << "option --json does not apply to 'read'" << 0u << false << -1 << false;
}

void TstCliArgs::output()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QFETCH(unsigned, verbose);
    QFETCH(bool, traffic);
    QFETCH(int, lang);
    QFETCH(bool, json);
    TCliArgs A;
    if (!Parsed(args, error, A))
        return;
    QCOMPARE(A.Verbose, verbose);
    QCOMPARE(A.Traffic, traffic);
    QCOMPARE(A.Lang ? int(*A.Lang) : -1, lang);
    QCOMPARE(A.Prod.Json, json);
    QCOMPARE(A.Prod.Quiet, args.contains("-q"));
}

// Every typed line of the engine that the command line shows, every step
// and every reason, is worded in both languages: English without a Cyrillic
// letter, Russian with them (a note left out would show empty, or the
// other language's words).
void TstCliArgs::wording_data()
{
    QTest::addColumn<int>("lang");
    QTest::newRow("English") << int(TCliLang::En);
    QTest::newRow("Russian") << int(TCliLang::Ru);
}

void TstCliArgs::wording()
{
    QFETCH(int, lang);
    const bool Ru = lang == int(TCliLang::Ru);
    SetCliLang(TCliLang(lang));
    static const QRegularExpression Cyrillic("[\\x{0400}-\\x{04FF}]");
    const auto Check = [&](const std::string &Text, const QString &What) {
        const QString T = QString::fromStdString(Text);
        QVERIFY2(!T.isEmpty(), qPrintable(What + ": empty"));
        QVERIFY2(T.contains(Cyrillic) == Ru, qPrintable(What + ": " + T));
    };
    // The notes a step line does not stand for, but the hexadecimal ones.
    for (int N = int(TBslNote::Family); N <= int(TBslNote::NoAnswerBox); ++N) {
        TBslLine L = Typed(TBslNote(N), 0xC000, 0xC0FF, 0x1234, 0x5678, "F1xx/F2xx/F4xx");
        L.Step = TBslStep::Write;
        L.Why = TBslReason::NoReply;
        Check(NoteLine(L), QString("note %1").arg(N));
    }
    TBslLine Retry = Typed(TBslNote::Retry, 1, 2);
    Retry.Step = TBslStep::Verify;
    Retry.Why = TBslReason::Cut;
    Check(NoteLine(Retry), "retry");
    for (int S = int(TBslStep::Erase); S <= int(TBslStep::Read); ++S)
        Check(StepLine(TBslStep(S), 38400, StepOk()), QString("step %1").arg(S));
    for (int W = int(TBslReason::Refused); W <= int(TBslReason::LoaderAck); ++W)
        for (const unsigned char Code : {0x05, 0x56, 0x99})
            Check(ReasonText(TBslReason(W), Code), QString("reason %1, code %2").arg(W).arg(Code));
    // The dump lines and the traffic are hexadecimal, the same in both.
    QCOMPARE(NoteLine(Typed(TBslNote::Dump, std::string("C000:  31 40"))), std::string("C000:  31 40"));
    SetCliLang(TCliLang::En);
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
    if (!Parsed(args, error, A))
        return;
    QCOMPARE(QString::fromStdString(bsl::EntryText(A.Config.Entry)), entry);
    QCOMPARE(int(A.EraseScope.Scope), scope);
    QCOMPARE(uint(A.EraseScope.First), first);
    QCOMPARE(uint(A.EraseScope.Last), last);
}

QTEST_GUILESS_MAIN(TstCliArgs)
#include "tst_cliargs.moc"
