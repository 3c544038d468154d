// The Windows archive (scripts/pack-windows.sh) made from the cross build:
// what it holds, that the programs in it are stripped and that they need no
// DLL beyond those Windows ships (a mingw-w64 runtime DLL, libstdc++ or Qt
// would stop the program on a machine without them).

#include <QtTest>

namespace {

// Runs Program with Args; its standard output, or a failed test.
QByteArray Run(const QString &Program, const QStringList &Args, const QString &Dir = {})
{
    QProcess P;
    if (!Dir.isEmpty())
        P.setWorkingDirectory(Dir);
    P.start(Program, Args);
    if (!P.waitForFinished(300000) || P.exitStatus() != QProcess::NormalExit || P.exitCode() != 0) {
        QTest::qFail(qPrintable(Program + " " + Args.join(' ') + " failed:\n"
                                + QString::fromLocal8Bit(P.readAllStandardError())),
                     __FILE__, __LINE__);
        return {};
    }
    return P.readAllStandardOutput();
}

QByteArray ReadFile(const QString &Path)
{
    QFile F(Path);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray("<missing>");
}

}  // namespace

class TstWinPack : public QObject
{
    Q_OBJECT

    QTemporaryDir Out;       // what the script makes
    QTemporaryDir Unpacked;  // the archive unpacked

    QString Unzipped(const QString &Name) const { return Unpacked.filePath("molvar_bsl/" + Name); }

private slots:
    void initTestCase()
    {
        QVERIFY(Out.isValid() && Unpacked.isValid());
        Run("bash", {MOLVAR_SOURCE_DIR "/scripts/pack-windows.sh", MOLVAR_WIN_BUILD, Out.filePath("dist")});
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(QFile::exists(Out.filePath("dist/molvar_bsl-windows.zip")));
        Run(MOLVAR_CMAKE, {"-E", "tar", "xf", Out.filePath("dist/molvar_bsl-windows.zip")}, Unpacked.path());
        QVERIFY(!QTest::currentTestFailed());
    }

    // The archive holds one folder with exactly the programs, the samples
    // and the read-me, and the folder beside it holds the same.
    void contents()
    {
        QStringList Expected{"README-Windows.txt", "molvar_bsl.exe", "molvar_bsl_cli.exe"};
        const QStringList Samples = QDir(MOLVAR_SOURCE_DIR "/samples/projects").entryList(QDir::Files, QDir::Name);
        QVERIFY(!Samples.isEmpty());
        for (const QString &S : Samples)
            Expected << "projects/" + S;
        Expected.sort();
        auto Listing = [](const QString &Root) {
            QStringList Files;
            QDirIterator It(Root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (It.hasNext())
                Files << QDir(Root).relativeFilePath(It.next());
            Files.sort();
            return Files;
        };
        QCOMPARE(QDir(Unpacked.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"molvar_bsl"});
        QCOMPARE(Listing(Unpacked.filePath("molvar_bsl")), Expected);
        QStringList Beside = Listing(Out.filePath("dist"));
        Beside.removeOne("molvar_bsl-windows.zip");
        QCOMPARE(Beside, Expected);
        for (const QString &S : Samples)
            QCOMPARE(ReadFile(Unzipped("projects/" + S)), ReadFile(MOLVAR_SOURCE_DIR "/samples/projects/" + S));
    }

    // The read-me: Russian and English, every line ended by CR LF.
    void readme()
    {
        const QByteArray Text = ReadFile(Unzipped("README-Windows.txt"));
        QVERIFY(Text.endsWith("\r\n"));
        QCOMPARE(Text.count('\n'), Text.count("\r\n"));
        QCOMPARE(Text.count('\r'), Text.count("\r\n"));
        QVERIFY(Text.contains("Программатор MSP430"));
        QVERIFY(Text.contains("MSP430 programmer"));
        QVERIFY(Text.contains("molvar_bsl.exe"));
    }

    void programs_data()
    {
        QTest::addColumn<QString>("Name");
        QTest::newRow("window") << "molvar_bsl.exe";
        QTest::newRow("command line") << "molvar_bsl_cli.exe";
    }

    // Stripped (no symbol table, no debugging sections), a 64-bit Windows
    // program, importing only DLLs of Windows itself.
    void programs()
    {
        QFETCH(QString, Name);
        const QString Exe = Unzipped(Name);
        QCOMPARE(ReadFile(Exe), ReadFile(Out.filePath("dist/" + Name)));
        const QString Headers = QString::fromLatin1(Run(MOLVAR_MINGW_OBJDUMP, {"-h", "-p", Exe}));
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY2(Headers.contains("file format pei-x86-64"), qPrintable(Headers.left(300)));
        QVERIFY2(!Headers.contains(".debug_"), "debugging sections left in");
        const QString Symbols = QString::fromLatin1(Run(MOLVAR_MINGW_OBJDUMP, {"-t", Exe}));
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY2(Symbols.contains("no symbols"), qPrintable(Symbols.left(300)));

        // The DLLs every Windows 10 and 11 has in System32.
        static const QStringList System{"advapi32.dll", "comctl32.dll", "comdlg32.dll", "gdi32.dll",
                                        "kernel32.dll", "msvcrt.dll",   "ole32.dll",    "setupapi.dll",
                                        "shell32.dll",  "user32.dll",   "uxtheme.dll",  "ws2_32.dll",
                                        "odbc32.dll"};
        QStringList Dlls;
        static const QRegularExpression DllName("DLL Name: (\\S+)");
        for (auto It = DllName.globalMatch(Headers); It.hasNext();)
            Dlls << It.next().captured(1).toLower();
        QVERIFY2(Dlls.contains("kernel32.dll"), qPrintable(Dlls.join(' ')));
        for (const QString &D : Dlls)
            QVERIFY2(System.contains(D), qPrintable(Name + " imports " + D + ", which Windows does not ship"));
    }
};

QTEST_GUILESS_MAIN(TstWinPack)
#include "tst_winpack.moc"
