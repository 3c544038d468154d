#pragma once
// Running the Windows build under Wine in a prefix of the test's own: the
// prefix and its server, COM ports linked to pseudo-terminals, and for the
// window tests a virtual X display and the test driver that works the window.
#include <QtTest>

#include <string>

namespace winekit {

// A Linux path as a Windows program under Wine sees it (drive Z: is /).
inline QString WindowsPath(const QString &Path)
{
    return "Z:" + QString(Path).replace('/', '\\');
}

// The prefix's COM port N leads to Target (empty: no link).
inline bool LinkCom(const QTemporaryDir &Prefix, int N, const std::string &Target)
{
    const QString Link = Prefix.filePath(QString("dosdevices/com%1").arg(N));
    QFile::remove(Link);
    return Target.empty() || QFile::link(QString::fromStdString(Target), Link);
}

// Starts a Wine server that stays until StopServer ends it (by default it
// quits a moment after its last program, and a program started just then
// fails: "wine client error: recvmsg: Connection reset by peer"), then makes
// the prefix with wineboot. A failure fails the current test.
inline void BootPrefix(const QProcessEnvironment &Env, const QString &Wine, const QTemporaryDir &Prefix)
{
    QProcess Server;
    Server.setProcessEnvironment(Env);
    Server.start("wineserver", {"-p"});
    QVERIFY2(Server.waitForFinished(30000) && Server.exitCode() == 0, "wineserver -p did not start");
    QProcess Boot;
    Boot.setProcessEnvironment(Env);
    Boot.start(Wine, {"wineboot", "--init"});
    QVERIFY2(Boot.waitForFinished(300000), "wineboot did not finish");
    QVERIFY2(QFileInfo(Prefix.filePath("dosdevices")).isDir(),
             qPrintable("no Wine prefix: " + QString::fromUtf8(Boot.readAllStandardError())));
}

// Ends the prefix's Wine server and its programs.
inline void StopServer(const QProcessEnvironment &Env, int TimeoutMs)
{
    QProcess Kill;
    Kill.setProcessEnvironment(Env);
    Kill.start("wineserver", {"-k"});
    Kill.waitForFinished(TimeoutMs);
}

// The lines of Lines that start with Prefix, without it.
inline QStringList Prefixed(const QStringList &Lines, const QString &Prefix)
{
    QStringList Out;
    for (const QString &L : Lines)
        if (L.startsWith(Prefix))
            Out << L.mid(Prefix.size());
    return Out;
}

// A Wine prefix on a virtual X display of its own, for the window tests.
struct WindowSession {
    QTemporaryDir Prefix;
    QProcess Xvfb;
    QProcessEnvironment Env;

    QString Wine;    // the wine program
    QString Driver;  // the Windows test driver that works the window

    // Checks that the window Program and Driver were built, then starts
    // Xvfb, the Wine server and the prefix; a failure fails the current test.
    void Start(const QString &WineProgram, const QString &Program, const QString &DriverProgram)
    {
        Wine = WineProgram;
        Driver = DriverProgram;
        QVERIFY2(QFile::exists(Program), "the Windows window was not built");
        QVERIFY2(QFile::exists(Driver), "its test driver was not built");
        // Xvfb picks a free display number and writes it out.
        Xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        QVERIFY2(Xvfb.waitForStarted(30000), "Xvfb does not start (Debian package xvfb)");
        QTRY_VERIFY_WITH_TIMEOUT(Xvfb.canReadLine(), 30000);
        const QByteArray Display = Xvfb.readLine().trimmed();
        QVERIFY(!Display.isEmpty());

        Env = QProcessEnvironment::systemEnvironment();
        Env.insert("DISPLAY", ":" + QString::fromLatin1(Display));
        Env.insert("WINEPREFIX", Prefix.path());
        Env.insert("WINEARCH", "win64");
        Env.insert("WINEDEBUG", "-all");
        Env.insert("WINEDLLOVERRIDES", "mscoree,mshtml=");  // no Mono or Gecko installer
        Env.insert("LC_ALL", "C.UTF-8");                     // the driver's arguments are UTF-8
        Env.remove("WAYLAND_DISPLAY");
        BootPrefix(Env, Wine, Prefix);
        if (QTest::currentTestFailed())
            return;
        // No window manager runs on the display: Wine draws the windows'
        // frames and captions itself.
        QProcess Reg;
        Reg.setProcessEnvironment(Env);
        Reg.start(Wine, {"reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Decorated", "/t", "REG_SZ", "/d",
                         "N", "/f"});
        QVERIFY(Reg.waitForFinished(60000) && Reg.exitCode() == 0);
    }

    void Stop()
    {
        StopServer(Env, 30000);
        Xvfb.terminate();
        Xvfb.waitForFinished(10000);
    }

    // Runs the test driver on the window Program with Commands; its output
    // lines (Windows line ends made plain). A bad exit fails the current test
    // and gives no lines.
    QStringList Drive(const QString &Program, const QStringList &Commands) const
    {
        QProcess P;
        P.setProcessEnvironment(Env);
        P.start(Wine, QStringList{Driver, "start", WindowsPath(Program)} + Commands);
        const bool Ended = P.waitForFinished(600000);
        if (!Ended)
            P.kill();
        P.waitForFinished();
        const QString Out = QString::fromUtf8(P.readAllStandardOutput()).replace("\r\n", "\n").trimmed();
        if (!Ended || P.exitStatus() != QProcess::NormalExit || P.exitCode() != 0) {
            QTest::qFail(qPrintable("the driver failed:\n" + Out), __FILE__, __LINE__);
            return {};
        }
        return Out.split('\n');
    }
};

}  // namespace winekit
