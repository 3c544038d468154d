// The Debian package as a user gets it: built by CPack from this build
// folder, unpacked with dpkg-deb -x into a scratch folder, and its programs
// run from there as an unprivileged user (nobody, when the test runs as root)
// with a fresh home folder. Also the package's metadata, its menu entry, its
// manual pages and bash completion against the program's own help, and
// lintian.

#include "bslsim.h"
#include "molvarprj.h"
#include "prjimage.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using bslsim::BslTarget;
using bslsim::PtyTarget;

namespace {

const QString BuildDir = QStringLiteral(MOLVAR_BUILD_DIR);
const QString CPack = QStringLiteral(MOLVAR_CPACK);
const QString ProbeLibrary = QStringLiteral(MOLVAR_PROBE);
const QString Version = QStringLiteral(MOLVAR_VERSION);

// The user the programs run as when the test runs as root.
const uid_t Unprivileged = 65534;
const gid_t UnprivilegedGroup = 65534;

struct TRun {
    int Exit = -1;
    QString Out;
    QString Err;
    QStringList Lines() const { return Out.split('\n', Qt::SkipEmptyParts); }
    QString Dump() const
    {
        return QStringLiteral("exit %1\n--- stdout\n%2--- stderr\n%3").arg(Exit).arg(Out, Err);
    }
};

TRun Run(const QString &Program, const QStringList &Args, const QProcessEnvironment &Env = {},
         int TimeoutMs = 300000)
{
    QProcess P;
    if (!Env.isEmpty())
        P.setProcessEnvironment(Env);
    P.start(Program, Args);
    TRun R;
    if (!P.waitForStarted()) {
        R.Err = P.errorString();
        return R;
    }
    if (!P.waitForFinished(TimeoutMs)) {
        P.kill();
        P.waitForFinished();
        R.Err = "TIMED OUT\n";
    }
    R.Exit = P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -2;
    R.Out = QString::fromUtf8(P.readAllStandardOutput());
    R.Err += QString::fromUtf8(P.readAllStandardError());
    return R;
}

QByteArray ReadAll(const QString &Path)
{
    QFile F(Path);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

// Names of the entries of a folder (files and folders, hidden ones too).
QStringList Entries(const QString &Dir)
{
    return QDir(Dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Everything under Dir, as relative paths.
QStringList Tree(const QString &Dir)
{
    QStringList Out;
    QDirIterator It(Dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (It.hasNext())
        Out << QDir(Dir).relativeFilePath(It.next());
    Out.sort();
    return Out;
}

// A section of a help text: the lines after the heading up to an empty line
// or the end.
QStringList HelpSection(const QString &Help, const QString &Heading)
{
    QStringList Out;
    bool In = false;
    for (const QString &L : Help.split('\n')) {
        if (L == Heading) {
            In = true;
            continue;
        }
        if (In && L.isEmpty())
            break;
        if (In)
            Out << L;
    }
    return Out;
}

// Rendered manual page text: its dashes plain, its sections by heading.
QString Plain(QString Text)
{
    for (QChar C : {QChar(0x2010), QChar(0x2011), QChar(0x2012), QChar(0x2212)})
        Text.replace(C, '-');
    return Text;
}

QStringList ManSection(const QString &Page, const QString &Heading)
{
    QStringList Out;
    bool In = false;
    static const QRegularExpression SectionHead("^[A-Z][A-Z ]+$");
    for (const QString &L : Page.split('\n')) {
        if (SectionHead.match(L).hasMatch()) {
            In = L == Heading;
            continue;
        }
        if (In)
            Out << L;
    }
    return Out;
}

}  // namespace

class TstPackage : public QObject
{
    Q_OBJECT

    QTemporaryDir FScratch;
    QString FDeb;        // the package file
    QString FRoot;       // where it is unpacked
    QString FBin;        // FRoot/usr/bin
    QString FShare;      // FRoot/usr/share
    QString FProbe;      // the window probe, where the test user can read it
    bool FAsRoot = false;
    int FHomes = 0;

    // A new, empty home folder that the test user owns.
    QString NewHome()
    {
        const QString Home = FScratch.filePath(QStringLiteral("home%1").arg(++FHomes));
        QDir().mkpath(Home);
        if (FAsRoot && ::chown(QFile::encodeName(Home).constData(), Unprivileged, UnprivilegedGroup) != 0)
            qWarning("chown %s failed", qPrintable(Home));
        return Home;
    }
    // Gives a file or folder made by this test to the test user.
    void GiveAway(const QString &Path)
    {
        if (FAsRoot)
            QVERIFY(::chown(QFile::encodeName(Path).constData(), Unprivileged, UnprivilegedGroup) == 0);
    }
    // The environment of a user's session: nothing of the test's own.
    static QProcessEnvironment SessionEnv(const QString &Home)
    {
        QProcessEnvironment Env;
        Env.insert("HOME", Home);
        Env.insert("PATH", "/usr/bin:/bin");
        Env.insert("LANG", "C.UTF-8");
        Env.insert("QT_QPA_PLATFORM", "offscreen");
        // A sanitizer build keeps the settings the tests run with.
        const QProcessEnvironment Own = QProcessEnvironment::systemEnvironment();
        for (const char *Name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (Own.contains(Name))
                Env.insert(Name, Own.value(Name));
        return Env;
    }
    // Runs Program as the test user.
    TRun RunAsUser(const QString &Program, const QStringList &Args, const QProcessEnvironment &Env,
                   int TimeoutMs = 300000)
    {
        if (!FAsRoot)
            return Run(Program, Args, Env, TimeoutMs);
        return Run(QStringLiteral("setpriv"),
                   QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--", Program} + Args, Env,
                   TimeoutMs);
    }
    // Starts the window with the probe; its rows and log lines.
    TRun RunWindow(const QString &Program, QProcessEnvironment Env)
    {
        Env.insert("LD_PRELOAD", FProbe);
        // A sanitizer build's window accepts the probe loaded before its runtime.
        Env.insert("ASAN_OPTIONS", Env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        return RunAsUser(Program, {}, Env, 120000);
    }
    QString Cli() const { return FBin + "/molvar_bsl_cli"; }
    // The commands the program's overview lists.
    QStringList CliCommands() const
    {
        QStringList Commands;
        static const QRegularExpression CommandLine("^  ([a-z]+) ");
        for (const QString &L : HelpSection(Run(Cli(), {"--help"}).Out, "Commands:"))
            if (const auto M = CommandLine.match(L); M.hasMatch())
                Commands << M.captured(1);
        return Commands;
    }
    QString Samples() const { return FShare + "/molvar_bsl/projects"; }

private slots:
    void initTestCase();
    void control();
    void contents_data();
    void contents();
    void desktopEntry();
    void windowFirstStart_data();
    void windowFirstStart();
    void windowCopies_data();
    void windowCopies();
    void windowBlockedFolder();
    void cliVersion();
    void cliProgram_data();
    void cliProgram();
    void manPages();
    void completion();
    void lintian();
};

void TstPackage::initTestCase()
{
    for (const char *Tool : {"dpkg-deb", "dpkg-shlibdeps", "file"})
        if (QStandardPaths::findExecutable(Tool).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is missing (scripts/install-deps.sh installs it)").arg(Tool)));
    FAsRoot = ::geteuid() == 0;
    if (FAsRoot && QStandardPaths::findExecutable("setpriv").isEmpty())
        QSKIP("setpriv is missing: cannot run the programs as an unprivileged user");
    QVERIFY(FScratch.isValid());
    QVERIFY(QFile::setPermissions(FScratch.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                       | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                       | QFile::ExeOther));

    // The package, as scripts/package.sh makes it.
    const QString Out = FScratch.filePath("out");
    QProcess P;
    P.setWorkingDirectory(BuildDir);
    P.start(CPack, {"-G", "DEB", "-B", Out});
    QVERIFY(P.waitForFinished(600000));
    QVERIFY2(P.exitCode() == 0, P.readAll().constData());
    const QStringList Debs = QDir(Out).entryList({"*.deb"}, QDir::Files);
    QCOMPARE(Debs.size(), 1);
    FDeb = Out + "/" + Debs[0];

    FRoot = FScratch.filePath("root");
    const TRun X = Run("dpkg-deb", {"-x", FDeb, FRoot});
    QVERIFY2(X.Exit == 0, qPrintable(X.Dump()));
    QVERIFY(QFile::setPermissions(FRoot, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                             | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    FBin = FRoot + "/usr/bin";
    FShare = FRoot + "/usr/share";

    FProbe = FScratch.filePath("windowprobe.so");
    QVERIFY(QFile::copy(ProbeLibrary, FProbe));
}

// The package's name, version and dependencies: libraries found in the
// binaries, Qt's Russian texts added.
void TstPackage::control()
{
    const TRun F = Run("dpkg-deb", {"-f", FDeb, "Package", "Version", "Depends", "Section"});
    QVERIFY2(F.Exit == 0, qPrintable(F.Dump()));
    QVERIFY2(F.Out.contains("Package: molvar-bsl\n"), qPrintable(F.Out));
    QVERIFY2(F.Out.contains("Version: " + Version + "\n"), qPrintable(F.Out));
    const QString Arch = Run("dpkg", {"--print-architecture"}).Out.trimmed();
    QCOMPARE(QFileInfo(FDeb).fileName(), "molvar-bsl_" + Version + "_" + Arch + ".deb");
    const QString Depends = F.Lines().filter(QRegularExpression("^Depends: ")).value(0);
    for (const char *Lib : {"libc6 (", "libstdc++6 (", "libqt6core6 (", "libqt6widgets6 (", "libelf++0 ("})
        QVERIFY2(Depends.contains(Lib), qPrintable(QStringLiteral("%1 missing in %2").arg(Lib, Depends)));
    QVERIFY2(Depends.contains(QRegularExpression("(^|, |: )qt6-translations-l10n(,|$)")), qPrintable(Depends));
}

void TstPackage::contents_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("window") << "usr/bin/molvar_bsl";
    QTest::newRow("command line") << "usr/bin/molvar_bsl_cli";
    QTest::newRow("sample blink") << "usr/share/molvar_bsl/projects/blink.txt";
    QTest::newRow("sample pattern") << "usr/share/molvar_bsl/projects/pattern.mlv";
    QTest::newRow("menu entry") << "usr/share/applications/molvar_bsl.desktop";
    QTest::newRow("icon svg") << "usr/share/icons/hicolor/scalable/apps/molvar_bsl.svg";
    for (int Size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString Path = QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/molvar_bsl.png").arg(Size);
        QTest::newRow(qPrintable(QStringLiteral("icon %1").arg(Size))) << Path;
    }
    QTest::newRow("manual cli") << "usr/share/man/man1/molvar_bsl_cli.1.gz";
    QTest::newRow("manual window") << "usr/share/man/man1/molvar_bsl.1.gz";
    QTest::newRow("completion") << "usr/share/bash-completion/completions/molvar_bsl_cli";
    QTest::newRow("copyright") << "usr/share/doc/molvar-bsl/copyright";
    QTest::newRow("changelog") << "usr/share/doc/molvar-bsl/changelog.gz";
    QTest::newRow("notes") << "usr/share/doc/molvar-bsl/README.Debian";
}

// Every file is there; the samples are the tree's, byte for byte; each PNG
// icon is a picture of the size its folder names.
void TstPackage::contents()
{
    QFETCH(QString, path);
    const QFileInfo Info(FRoot + "/" + path);
    QVERIFY2(Info.isFile(), qPrintable(path + " is not in the package"));
    QVERIFY2(Info.size() > 0, qPrintable(path));
    if (path.startsWith("usr/bin/"))
        QVERIFY(Info.isExecutable());
    if (path.contains("/projects/"))
        QCOMPARE(ReadAll(Info.filePath()),
                 ReadAll(QStringLiteral(MOLVAR_SOURCE_DIR) + "/samples/projects/" + Info.fileName()));
    static const QRegularExpression IconSize("/(\\d+)x\\1/apps/");
    if (const QRegularExpressionMatch M = IconSize.match(path); M.hasMatch()) {
        const QImage Icon(Info.filePath());
        QVERIFY2(!Icon.isNull(), qPrintable(path));
        QCOMPARE(Icon.size(), QSize(M.captured(1).toInt(), M.captured(1).toInt()));
        QVERIFY(Icon.hasAlphaChannel());
    }
    if (path == "usr/share/doc/molvar-bsl/README.Debian")
        QVERIFY(ReadAll(Info.filePath()).contains("dialout"));
}

// The menu entry: valid, Russian name and comment, the program and icon it
// names are in the package.
void TstPackage::desktopEntry()
{
    const QString Entry = FShare + "/applications/molvar_bsl.desktop";
    const QString Text = QString::fromUtf8(ReadAll(Entry));
    QVERIFY(Text.contains("\nName[ru]=Программатор MSP430\n"));
    QVERIFY(Text.contains(QRegularExpression("\nComment\\[ru\\]=\\S")));
    QVERIFY(Text.contains("\nCategories=Development;Electronics;\n"));
    QVERIFY(Text.contains("\nExec=molvar_bsl\n"));
    QVERIFY(Text.contains("\nIcon=molvar_bsl\n"));
    QVERIFY(QFileInfo(FBin + "/molvar_bsl").isExecutable());
    if (QStandardPaths::findExecutable("desktop-file-validate").isEmpty())
        QSKIP("desktop-file-validate is missing (desktop-file-utils; scripts/install-deps.sh installs it)");
    const TRun V = Run("desktop-file-validate", {Entry});
    QVERIFY2(V.Exit == 0 && V.Out.isEmpty() && V.Err.isEmpty(), qPrintable(V.Dump()));
}

// The installed window's first start as a user: folders made in the user's
// home, the samples copied and listed, settings written there at exit,
// nothing written beside the program; Qt's own texts in Russian. A second
// start does not bring back a deleted sample.
void TstPackage::windowFirstStart_data()
{
    QTest::addColumn<bool>("xdgVariables");
    QTest::newRow("home folders") << false;
    QTest::newRow("XDG_CONFIG_HOME and XDG_DATA_HOME") << true;
}

void TstPackage::windowFirstStart()
{
    QFETCH(bool, xdgVariables);
    const QString Home = NewHome();
    QProcessEnvironment Env = SessionEnv(Home);
    QString Config = Home + "/.config/molvar_bsl", Projects = Home + "/.local/share/molvar_bsl/projects";
    if (xdgVariables) {
        Env.insert("XDG_CONFIG_HOME", Home + "/cfg");
        Env.insert("XDG_DATA_HOME", Home + "/data");
        Config = Home + "/cfg/molvar_bsl";
        Projects = Home + "/data/molvar_bsl/projects";
    }
    const QStringList Installed = Tree(FRoot);

    const TRun W = RunWindow(FBin + "/molvar_bsl", Env);
    QVERIFY2(W.Exit == 0 && W.Lines().contains("DONE"), qPrintable(W.Dump()));

    const QStringList SampleNames = Entries(Samples());
    QCOMPARE(SampleNames, QStringList({"blink.txt", "pattern.mlv"}));
    QCOMPARE(Entries(Projects), SampleNames);
    for (const QString &Name : SampleNames)
        QCOMPARE(ReadAll(Projects + "/" + Name), ReadAll(Samples() + "/" + Name));
    // Listed: one row per sample, the file name in the second column.
    const QStringList Rows = W.Lines().filter(QRegularExpression("^ROW\t"));
    QCOMPARE(Rows.size(), 2);
    QStringList Files;
    for (const QString &R : Rows) {
        const QStringList Cells = R.split('\t');
        QVERIFY2(Cells.size() == 3 && !Cells[1].isEmpty(), qPrintable(R));
        Files << Cells[2];
    }
    QCOMPARE(Files, SampleNames);
    QVERIFY2(Rows.contains("ROW\tFlash pattern\tpattern.mlv"), qPrintable(Rows.join('\n')));
    QVERIFY2(W.Lines().filter(QRegularExpression("^LOG\t")).isEmpty(), qPrintable(W.Dump()));

    // At exit the settings went beside the patch's place, not the program.
    QCOMPARE(Entries(Config), QStringList({"settings.ini"}));
    QVERIFY(ReadAll(Config + "/settings.ini").contains("[MainWin]"));
    QCOMPARE(Tree(FRoot), Installed);
    // The user's folders are the user's alone.
    QCOMPARE(QFileInfo(Projects).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    QCOMPARE(QFileInfo(Projects).ownerId(), FAsRoot ? Unprivileged : ::geteuid());

    if (QFileInfo::exists("/usr/share/qt6/translations/qtbase_ru.qm"))
        QVERIFY2(W.Lines().contains("QT\tОтмена"), qPrintable(W.Dump()));
    else
        qWarning("qt6-translations-l10n is not installed: Qt's own texts not checked");

    // Second start: the folder exists, so a deleted sample stays deleted.
    QVERIFY(QFile::remove(Projects + "/blink.txt"));
    const TRun Again = RunWindow(FBin + "/molvar_bsl", Env);
    QVERIFY2(Again.Exit == 0, qPrintable(Again.Dump()));
    QCOMPARE(Entries(Projects), QStringList({"pattern.mlv"}));
    QCOMPARE(Again.Lines().filter(QRegularExpression("^ROW\t")), QStringList({"ROW\tFlash pattern\tpattern.mlv"}));
}

// The window copied out of the installation, on its own: in a folder the
// user cannot write it keeps its files in the user's folders (with no samples
// to copy); with a projects folder beside it, it is a portable copy and
// keeps everything there.
void TstPackage::windowCopies_data()
{
    QTest::addColumn<bool>("portable");
    QTest::newRow("folder the user cannot write") << false;
    QTest::newRow("projects folder beside it") << true;
}

void TstPackage::windowCopies()
{
    QFETCH(bool, portable);
    const QString Copy = FScratch.filePath(portable ? "portable" : "readonly");
    QVERIFY(QDir().mkpath(Copy));
    QVERIFY(QFile::copy(FBin + "/molvar_bsl", Copy + "/molvar_bsl"));
    if (portable) {
        QVERIFY(QDir().mkpath(Copy + "/projects"));
        QVERIFY(QFile::copy(Samples() + "/pattern.mlv", Copy + "/projects/pattern.mlv"));
        GiveAway(Copy);
        GiveAway(Copy + "/projects");
    } else {
        // Without root the test's own user is the one that must not write it.
        QVERIFY(QFile::setPermissions(Copy, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup
                                                | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    }
    const QString Home = NewHome();
    const TRun W = RunWindow(Copy + "/molvar_bsl", SessionEnv(Home));
    QFile::setPermissions(Copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY2(W.Exit == 0 && W.Lines().contains("DONE"), qPrintable(W.Dump()));
    const QStringList Rows = W.Lines().filter(QRegularExpression("^ROW\t"));
    if (portable) {
        QCOMPARE(Rows, QStringList({"ROW\tFlash pattern\tpattern.mlv"}));
        QCOMPARE(Entries(Copy), QStringList({"molvar_bsl", "projects", "settings.ini"}));
        QCOMPARE(Entries(Home), QStringList());
    } else {
        QCOMPARE(Rows, QStringList());
        QCOMPARE(Entries(Copy), QStringList({"molvar_bsl"}));
        QCOMPARE(Entries(Home + "/.local/share/molvar_bsl/projects"), QStringList());
        QCOMPARE(Entries(Home + "/.config/molvar_bsl"), QStringList({"settings.ini"}));
    }
}

// A file where the settings folder must go: the window says so in its log,
// still makes its projects folder and lists the samples, and at exit names
// the settings file it could not write.
void TstPackage::windowBlockedFolder()
{
    const QString Home = NewHome();
    QVERIFY(QDir().mkpath(Home + "/.config"));
    GiveAway(Home + "/.config");
    QFile Blocker(Home + "/.config/molvar_bsl");
    QVERIFY(Blocker.open(QIODevice::WriteOnly));
    Blocker.close();
    const TRun W = RunWindow(FBin + "/molvar_bsl", SessionEnv(Home));
    QVERIFY2(W.Exit == 0 && W.Lines().contains("DONE"), qPrintable(W.Dump()));
    QCOMPARE(W.Lines().filter(QRegularExpression("^LOG\t")),
             QStringList({"LOG\tНе удаётся подготовить папку программы: " + Home
                          + "/.config/molvar_bsl: Not a directory"}));
    QCOMPARE(W.Lines().filter(QRegularExpression("^BOX\t")),
             QStringList({"BOX\tНе удаётся записать файл " + Home + "/.config/molvar_bsl/settings.ini"}));
    QCOMPARE(W.Lines().filter(QRegularExpression("^ROW\t")).size(), 2);
    QCOMPARE(Entries(Home + "/.local/share/molvar_bsl/projects"), QStringList({"blink.txt", "pattern.mlv"}));
}

void TstPackage::cliVersion()
{
    const TRun V = RunAsUser(Cli(), {"--version"}, SessionEnv(NewHome()));
    QVERIFY2(V.Exit == 0, qPrintable(V.Dump()));
    QCOMPARE(V.Out, "molvar_bsl_cli " + Version + "\n");
}

// The installed command-line programmer writes a sample project into a
// simulated board; an old loader gets the patch from the user's settings
// folder, where the window keeps it.
void TstPackage::cliProgram_data()
{
    QTest::addColumn<int>("versionLo");
    QTest::newRow("loader 1.61") << 0x61;
    QTest::newRow("loader 1.10, patch.txt in ~/.config/molvar_bsl") << 0x10;
}

void TstPackage::cliProgram()
{
    QFETCH(int, versionLo);
    const QString Home = NewHome();
    std::vector<uint8_t> PatchBytes(64);
    for (size_t i = 0; i < PatchBytes.size(); ++i)
        PatchBytes[i] = uint8_t(0x40 + i);
    if (versionLo == 0x10) {
        for (const QString &Dir : {Home + "/.config", Home + "/.config/molvar_bsl"}) {
            QVERIFY(QDir().mkpath(Dir));
            GiveAway(Dir);
        }
        TMolvarProject Patch;
        Patch.Blocks.push_back(MakeBlock(0x0220, PatchBytes.data(), PatchBytes.size()));
        std::string Error;
        QVERIFY2(SaveProjectFile(Patch, (Home + "/.config/molvar_bsl/patch.txt").toStdString(), Error),
                 Error.c_str());
    }

    BslTarget Target;
    Target.SetStartInLoader(true);
    Target.SetVersion(0x01, uint8_t(versionLo));
    Target.SetExpectedPatch(PatchBytes);
    PtyTarget Pty(&Target);
    const QString Port = QString::fromStdString(Pty.SlavePath());
    QVERIFY(!Port.isEmpty());
    // The terminal is this test's; the test user gets to open it.
    if (FAsRoot)
        QVERIFY(::chmod(QFile::encodeName(Port).constData(), 0666) == 0);

    const QString File = Samples() + "/blink.txt";
    const TRun R = RunAsUser(Cli(), {"program", File, "--port", Port}, SessionEnv(Home));
    QVERIFY2(R.Exit == 0, qPrintable(R.Dump()));
    QVERIFY2(R.Lines().endsWith(Port + ": Ok."), qPrintable(R.Dump()));
    QCOMPARE(R.Out.contains("Loader version 01.10"), versionLo == 0x10);

    TMolvarProject Project;
    Project.LoadFromFile(File.toStdString());
    QVERIFY(Project.Complete && Project.BlockCount() > 0);
    for (const auto &B : Project.Blocks) {
        const std::vector<uint8_t> Want(B->Data.begin(), B->Data.begin() + B->Size);
        QCOMPARE(Target.Memory(uint16_t(B->Address), size_t(B->Size)), Want);
    }
}

// The manual pages render without a warning, and the command-line
// programmer's names every command and every option its help lists.
void TstPackage::manPages()
{
    if (QStandardPaths::findExecutable("man").isEmpty())
        QSKIP("man is missing (man-db; scripts/install-deps.sh installs it)");
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert("MANWIDTH", "100");
    Env.insert("LANG", "C.UTF-8");
    QString Page;
    for (const QString Name : {"molvar_bsl_cli", "molvar_bsl"}) {
        const TRun M = Run("man", {"--warnings", "-l", FShare + "/man/man1/" + Name + ".1.gz"}, Env);
        QVERIFY2(M.Exit == 0 && M.Err.isEmpty(), qPrintable(M.Dump()));
        QVERIFY2(Plain(M.Out).contains("NAME\n       " + Name + " - "), qPrintable(M.Out));
        QVERIFY2(M.Out.contains("molvar_bsl " + Version), qPrintable(M.Out));
        if (Name == "molvar_bsl_cli")
            Page = Plain(M.Out);
    }

    // The commands of the overview and the options of every command's help.
    const TRun Usage = Run(Cli(), {"--help"});
    QVERIFY2(Usage.Exit == 0, qPrintable(Usage.Dump()));
    const QStringList Commands = CliCommands();
    QVERIFY2(Commands.size() >= 6, qPrintable(Usage.Out));
    static const QRegularExpression OptionWord("(?<![\\w-])(--?[a-z][a-z-]*)");
    QSet<QString> Options;
    for (auto It = OptionWord.globalMatch(Usage.Out); It.hasNext();)
        Options << It.next().captured(1);
    static const QRegularExpression OptionLine("^  (-[a-z], )?(--[a-z-]+)");
    for (const QString &C : Commands) {
        const TRun H = Run(Cli(), {C, "--help"});
        QVERIFY2(H.Exit == 0, qPrintable(H.Dump()));
        const QStringList Lines = HelpSection(H.Out, "Options:");
        QVERIFY2(!Lines.isEmpty(), qPrintable(H.Out));
        for (const QString &L : Lines)
            if (const auto M = OptionLine.match(L); M.hasMatch()) {
                Options << M.captured(2);
                if (M.capturedLength(1))
                    Options << M.captured(1).left(2);
            }
    }

    // COMMANDS: a subsection per command; OPTIONS: an entry per option.
    QSet<QString> Subsections;
    for (const QString &L : ManSection(Page, "COMMANDS"))
        if (L.startsWith("   ") && !L.startsWith("    "))
            Subsections << L.mid(3).section(' ', 0, 0);
    QSet<QString> Entries;
    // A term line: options, each with its value's name, and nothing else.
    static const QRegularExpression Term("^       --?[a-z][a-z-]*( [A-Z]+)?(, --?[a-z][a-z-]*( [A-Z]+)?)*$");
    for (const QString &L : ManSection(Page, "OPTIONS")) {
        if (!Term.match(L).hasMatch())
            continue;
        for (const QString &Part : L.trimmed().split(", "))
            Entries << Part.section(' ', 0, 0);
    }
    for (const QString &C : Commands)
        QVERIFY2(Subsections.contains(C), qPrintable("no subsection for the command " + C));
    QStringList Sorted = Options.values();
    Sorted.sort();
    for (const QString &O : Sorted)
        QVERIFY2(Entries.contains(O), qPrintable("no entry for the option " + O + " under OPTIONS"));
    QVERIFY(Sorted.contains("--port") && Sorted.contains("--version") && Sorted.contains("-o"));
}

// Completion offers the commands, each command's options as its help lists
// them, the ports the program lists, and the speeds.
void TstPackage::completion()
{
    if (QStandardPaths::findExecutable("bash").isEmpty())
        QSKIP("bash is missing");
    const QString Script = FShare + "/bash-completion/completions/molvar_bsl_cli";
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert("PATH", FBin + ":/usr/bin:/bin");
    // The candidates for the words typed so far (the last one being completed).
    auto Complete = [&](const QStringList &Words) {
        QString Line = "source '" + Script + "'; COMP_WORDS=(";
        for (const QString &W : Words)
            Line += "'" + W + "' ";
        Line += QStringLiteral("); COMP_CWORD=%1; _molvar_bsl_cli; printf '%s\\n' \"${COMPREPLY[@]}\"")
                    .arg(Words.size() - 1);
        const TRun R = Run("bash", {"-c", Line}, Env);
        if (R.Exit != 0 || !R.Err.isEmpty())
            return QStringList{"FAILED: " + R.Dump()};  // fails the comparison, showing why
        QStringList Got = R.Lines();
        Got.sort();
        return Got;
    };
    auto HelpOptions = [&](const QString &Command) {
        QStringList Out;
        static const QRegularExpression OptionLine("^  (-[a-z]), (--[a-z-]+)|^  (--[a-z-]+)");
        for (const QString &L : HelpSection(Run(Cli(), {Command, "--help"}).Out, "Options:"))
            if (const auto M = OptionLine.match(L); M.hasMatch())
                Out << (M.capturedLength(3) ? QStringList{M.captured(3)} : QStringList{M.captured(1), M.captured(2)});
        Out.sort();
        return Out;
    };

    QStringList Commands = CliCommands();
    QVERIFY(Commands.contains("program") && Commands.contains("ports"));
    QStringList First = Commands + QStringList{"help", "--help", "--version"};
    First.sort();
    QCOMPARE(Complete({"molvar_bsl_cli", ""}), First);
    QCOMPARE(Complete({"molvar_bsl_cli", "ver"}), QStringList({"verify", "version"}));
    QCOMPARE(Complete({"molvar_bsl_cli", "help", "p"}), QStringList({"ports", "program"}));
    for (const QString &C : Commands) {
        const QStringList Want = HelpOptions(C);
        QVERIFY2(Want.contains("--help"), qPrintable(C));
        QCOMPARE(Complete({"molvar_bsl_cli", C, "-"}), Want);
    }
    QCOMPARE(Complete({"molvar_bsl_cli", "program", "x.txt", "--port", "/dev/ttyUSB0", "--sw"}),
             QStringList({"--swap-dtr-rts"}));
    QCOMPARE(Complete({"molvar_bsl_cli", "program", "x.txt", "--baud", ""}),
             QStringList({"115200", "19200", "38400", "57600", "9600"}));
    QCOMPARE(Complete({"molvar_bsl_cli", "program", "x.txt", "--family", ""}), QStringList({"5xx", "auto", "rom"}));
    QCOMPARE(Complete({"molvar_bsl_cli", "erase", "--chip", "f"}),
             QStringList({"f1xx", "f2xx", "f4xx", "f543x", "f5xx", "fr2xx", "fr5xx"}));
    QCOMPARE(Complete({"molvar_bsl_cli", "version", "--wiring", ""}),
             QStringList({"max232", "plain", "reference", "usb-serial"}));
    QCOMPARE(Complete({"molvar_bsl_cli", "program", "x.txt", "--erase-cycles", ""}), QStringList());

    // Ports: each device the program lists (on this machine), its by-id
    // names and the match of an adapter, as its JSON list gives them.
    QStringList Ports;
    for (const QJsonValue &P : QJsonDocument::fromJson(Run(Cli(), {"ports", "--json"}).Out.toUtf8()).array()) {
        Ports << P["device"].toString();
        for (const QJsonValue &L : P["by_id"].toArray())
            Ports << L.toString();
        if (P["usb"].isObject())
            Ports << P["usb"]["match"].toString();
    }
    Ports.sort();
    QCOMPARE(Complete({"molvar_bsl_cli", "erase", "--port", ""}), Ports);
    if (Ports.isEmpty())
        qWarning("no serial ports on this machine: the port list was compared empty");
    // A path typed by hand is completed from the file system.
    QCOMPARE(Complete({"molvar_bsl_cli", "erase", "--port", FBin + "/molvar_bsl_c"}),
             QStringList({FBin + "/molvar_bsl_cli"}));
}

// lintian finds no error in the package.
void TstPackage::lintian()
{
    if (QStandardPaths::findExecutable("lintian").isEmpty())
        QSKIP("lintian is missing (scripts/install-deps.sh installs it)");
    const TRun L = Run("lintian", {"--fail-on", "error", FDeb});
    qInfo("lintian:\n%s%s", qPrintable(L.Out), qPrintable(L.Err));
    QVERIFY2(L.Exit == 0, qPrintable(L.Dump()));
    QVERIFY2(!L.Out.contains(QRegularExpression("^E: ", QRegularExpression::MultilineOption)), qPrintable(L.Out));
}

QTEST_MAIN(TstPackage)
#include "tst_package.moc"
