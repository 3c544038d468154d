// The command line's defaults: [Bsl] of the window's settings file beside a
// portable copy of the program, and the port from MOLVAR_BSL_PORT; an
// option overrides both, and --help tells where each default came from.
// The program is copied into a folder of its own, so that its settings
// file is that folder's (a portable copy keeps it beside itself).
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "clirunner.h"

using namespace clirunner;

namespace {

// A portable copy of the program with Settings as its settings.ini (none
// when empty).
struct TCopy {
    QTemporaryDir Dir;
    QString Program;

    explicit TCopy(const QByteArray &Settings)
    {
        Program = Dir.filePath("molvar_bsl_cli");
        QVERIFY(QFile::copy(Cli, Program));
        if (!Settings.isEmpty()) {
            QFile F(Dir.filePath("settings.ini"));
            QVERIFY(F.open(QIODevice::WriteOnly));
            F.write(Settings);
        }
    }
    TCliResult Run(const QStringList &Args, const QString &Port = {}) const
    {
        QProcess P;
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        Env.remove("MOLVAR_BSL_PORT");
        if (!Port.isEmpty())
            Env.insert("MOLVAR_BSL_PORT", Port);
        P.setProcessEnvironment(Env);
        P.setWorkingDirectory(Dir.path());
        P.start(Program, Args);
        if (!P.waitForStarted())
            return {};
        TCliResult R = Finish(P);
        ExpectCleanLines(R);
        return R;
    }
};

}  // namespace

class TstCliDefaults : public QObject
{
    Q_OBJECT

private slots:
    void run_data();
    void run();
    void help();
};

// A chip that needs three mass erases before its flash is blank: the erase
// cycles come from the settings file unless an option gives them, the port
// from the environment unless --port does.
void TstCliDefaults::run_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QStringList>("options");   // after "erase"; PORT: the board's path
    QTest::addColumn<QString>("envPort");       // PORT: the board's path
    QTest::addColumn<int>("erases");
    QTest::addColumn<QString>("note");          // on standard error; empty: none
    QTest::newRow("settings and the environment") << QByteArray("[Bsl]\r\nEraseCycles=3\r\n") << QStringList{}
                                                  << "PORT" << 3 << "";
    QTest::newRow("the key in any case") << QByteArray("[bsl]\nerasecycles = 3\n") << QStringList{} << "PORT" << 3
                                         << "";
    QTest::newRow("an option overrides the settings")
        << QByteArray("[Bsl]\nEraseCycles=3\n") << QStringList{"--erase-cycles", "2"} << "PORT" << 2 << "";
    QTest::newRow("--port overrides the environment") << QByteArray() << QStringList{"--port", "PORT"}
                                                      << "/dev/null/none" << 1 << "";
    QTest::newRow("a value of no meaning") << QByteArray("[Bsl]\nEraseCycles=lots\n") << QStringList{} << "PORT" << 1
                                           << "[Bsl] EraseCycles=lots means nothing; 1 is used";
}

void TstCliDefaults::run()
{
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, options);
    QFETCH(QString, envPort);
    QFETCH(int, erases);
    QFETCH(QString, note);
    TCopy C(settings);
    TSimBoard B;
    B.Target.SetMassEraseCycles(3);
    options.replaceInStrings(QRegularExpression("^PORT$"), B.Path());
    const TCliResult R = C.Run(QStringList{"erase"} + options, envPort == "PORT" ? B.Path() : envPort);
    QVERIFY2(R.Exit == 0, qPrintable(Dump(R)));
    QCOMPARE(B.Target.MassErases(), erases);
    QCOMPARE(R.Out.contains("Mass erases sent: " + QString::number(erases)), erases > 1);
    if (note.isEmpty())
        QVERIFY2(R.Err.isEmpty(), qPrintable(Dump(R)));
    else
        QVERIFY2(R.Err.contains(C.Dir.filePath("settings.ini") + ": " + note), qPrintable(Dump(R)));
}

// --help names each default with where it came from.
void TstCliDefaults::help()
{
    TCopy C("[Bsl]\nBaud=19200\nWiring=reference\nSwapDtrRts=1\nChip=f2xx\nEntry=R0, T1,T0 ,T1,R1,T0\n");
    const TCliResult R = C.Run({"program", "--help"}, "/dev/ttyUSB7");
    QCOMPARE(R.Exit, 0);
    const QString Ini = C.Dir.filePath("settings.ini");
    const QStringList Want{
        "Defaults (an option given overrides its default; settings.ini: " + Ini + "):",
        "    --port /dev/ttyUSB7     (environment MOLVAR_BSL_PORT)",
        "    --wiring reference --swap-dtr-rts (" + Ini + " [Bsl] Wiring, SwapDtrRts)",
        "    --line-delay 0          (built-in)",
        "    --entry 'R0 T1 T0 T1 R1 T0' (" + Ini + " [Bsl] Entry)",
        "    --baud 19200            (" + Ini + " [Bsl] Baud)",
        "    --retries 2             (built-in)",
        "    --family rom            (" + Ini + " [Bsl] Chip)",
        "    --chip f2xx             (" + Ini + " [Bsl] Chip)",
        "    --erase-cycles 1        (built-in)",
        "    --verify crc            (built-in)",
    };
    const int At = int(R.Out.indexOf(Want[0]));
    QVERIFY2(At > 0, qPrintable(Dump(R)));
    QCOMPARE(R.Out.mid(At), Want);
    // Without a settings file every loader default is the built-in one.
    TCopy Bare({});
    const TCliResult H = Bare.Run({"erase", "--help"});
    QVERIFY2(H.Out.contains("Defaults (an option given overrides its default; settings.ini: "
                            + Bare.Dir.filePath("settings.ini") + ", not found):"),
             qPrintable(Dump(H)));
    QVERIFY(H.Out.contains("    --port (none)           (MOLVAR_BSL_PORT is not set)"));
    QCOMPARE(H.Out.filter("(built-in)").size(), 8);
}

QTEST_GUILESS_MAIN(TstCliDefaults)
#include "tst_clidefaults.moc"
