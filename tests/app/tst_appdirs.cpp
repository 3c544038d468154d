// Where the programs keep their files (platform/appdirs): the portable rule, the
// installed layout, the XDG variables, and making and filling the folders.
#include <QtTest>

#include "asnobody.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "appdirs.h"

namespace {

std::string S(const QString &Text)
{
    return QFile::encodeName(Text).toStdString();
}

void Touch(const QString &Path, const QByteArray &Bytes = "x")
{
    QFile f(Path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(Path));
    QCOMPARE(f.write(Bytes), Bytes.size());
}

// A tree like an installation: ROOT/usr/bin (the program's folder) and the
// sample projects in ROOT/usr/share/molvar_bsl/projects, or a bare folder.
struct TTree {
    QTemporaryDir Root;
    QString Bin;

    explicit TTree(bool Installed)
    {
        Bin = Root.filePath("usr/bin");
        QDir().mkpath(Bin);
        if (Installed) {
            const QString Samples = QDir::cleanPath(Bin + "/" + QString::fromStdString(
                                                                     appdirs::InstalledSamplesFromProgramDir()));
            QDir().mkpath(Samples);
            Touch(Samples + "/blink.txt", "Name: Blink\n@F000\n31 40\nq\n");
            Touch(Samples + "/pattern.mlv", "Name: Pattern\n@F000\nB2 40\nq\n");
            Touch(Samples + "/.hidden.txt");
            QDir().mkpath(Samples + "/sub.txt");
        }
    }
    QString Home() const { return Root.filePath("home"); }
    appdirs::TEnvironment Env() const { return {S(Home()), "", ""}; }
};

QString ModeOf(const QString &Path)
{
    struct stat St;
    if (::stat(QFile::encodeName(Path).constData(), &St) != 0)
        return "missing";
    return QString::number(St.st_mode & 07777, 8);
}

}  // namespace

class TstAppDirs : public QObject
{
    Q_OBJECT

private slots:
    void portableOrXdg_data();
    void portableOrXdg();
    void xdgVariables_data();
    void xdgVariables();
    void prepareMakesAndFills();
    void prepareFillsOnce();
    void prepareReportsBlockedFolder();
    void portableIsLeftAlone();
};

// Which rule wins for a program folder: what it holds, whether it is an
// installation's, whether it can be written.
void TstAppDirs::portableOrXdg_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("holds");     // "settings.ini", "projects/" or nothing
    QTest::addColumn<bool>("writable");
    QTest::addColumn<bool>("portable");

    QTest::newRow("build tree: writable, nothing in it") << false << "" << true << true;
    QTest::newRow("copy in a read-only folder") << false << "" << false << false;
    QTest::newRow("read-only copy with settings.ini") << false << "settings.ini" << false << true;
    QTest::newRow("read-only copy with projects/") << false << "projects/" << false << true;
    QTest::newRow("installed, folder writable (root)") << true << "" << true << false;
    QTest::newRow("installed, folder read-only") << true << "" << false << false;
    QTest::newRow("installed, settings.ini put beside it") << true << "settings.ini" << true << true;
    QTest::newRow("installed, projects/ put beside it") << true << "projects/" << false << true;
}

void TstAppDirs::portableOrXdg()
{
    QFETCH(bool, installed);
    QFETCH(QString, holds);
    QFETCH(bool, writable);
    QFETCH(bool, portable);
    TTree T(installed);
    if (holds.endsWith('/'))
        QVERIFY(QDir().mkpath(T.Bin + "/" + holds));
    else if (!holds.isEmpty())
        Touch(T.Bin + "/" + holds);
    if (!writable)
        QVERIFY(QFile::setPermissions(T.Bin, QFile::ReadOwner | QFile::ExeOwner));

    // Root can write every folder: a read-only folder is tried by "nobody",
    // let into the tree but given no folder of its own to write.
    appdirs::TAppDirs D;
    if (!writable && ::geteuid() == 0) {
        for (QString Dir = T.Bin; Dir.startsWith(T.Root.path()); Dir = QFileInfo(Dir).path())
            QVERIFY(::chmod(QFile::encodeName(Dir).constData(), 0755) == 0);
        QVERIFY(QFile::setPermissions(T.Bin, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther
                                                 | QFile::ExeOther));
        const auto Seen = testkit::RunAsNobody([&] {
            const appdirs::TAppDirs N = appdirs::Resolve(S(T.Bin), T.Env());
            return std::string(N.Portable ? "1" : "0") + "\n" + N.ConfigDir + "\n" + N.ProjectsDir + "\n"
                   + N.SamplesDir;
        });
        QVERIFY2(Seen, "the look-up as nobody did not run");
        const QStringList Parts = QString::fromStdString(*Seen).split('\n');
        QCOMPARE(Parts.size(), 4);
        D.Portable = Parts[0] == "1";
        D.ConfigDir = Parts[1].toStdString();
        D.ProjectsDir = Parts[2].toStdString();
        D.SamplesDir = Parts[3].toStdString();
    } else {
        D = appdirs::Resolve(S(T.Bin), T.Env());
    }
    QFile::setPermissions(T.Bin, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(D.Portable, portable);
    if (portable) {
        QCOMPARE(QString::fromStdString(D.ConfigDir), T.Bin + "/");
        QCOMPARE(QString::fromStdString(D.ProjectsDir), T.Bin + "/projects/");
        QVERIFY(D.SamplesDir.empty());
    } else {
        QCOMPARE(QString::fromStdString(D.ConfigDir), T.Home() + "/.config/molvar_bsl/");
        QCOMPARE(QString::fromStdString(D.ProjectsDir), T.Home() + "/.local/share/molvar_bsl/projects/");
        QCOMPARE(D.SamplesDir.empty(), !installed);
        if (installed) {
            QVERIFY(D.SamplesDir.back() == '/');
            QCOMPARE(QDir::cleanPath(QString::fromStdString(D.SamplesDir)),
                     QDir::cleanPath(T.Root.filePath("usr/share/molvar_bsl/projects")));
        }
    }
    // Deciding changes nothing.
    QVERIFY(!QFileInfo::exists(T.Home()));
}

// The XDG variables of an installed program; "H" stands for the home folder.
void TstAppDirs::xdgVariables_data()
{
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("configHome");
    QTest::addColumn<QString>("dataHome");
    QTest::addColumn<QString>("configDir");    // empty: portable
    QTest::addColumn<QString>("projectsDir");

    QTest::newRow("both set") << "H" << "/cfg" << "/data" << "/cfg/molvar_bsl/" << "/data/molvar_bsl/projects/";
    QTest::newRow("trailing slashes") << "H" << "/cfg/" << "/data/" << "/cfg/molvar_bsl/"
                                      << "/data/molvar_bsl/projects/";
    QTest::newRow("config only") << "H" << "/cfg" << "" << "/cfg/molvar_bsl/"
                                 << "H/.local/share/molvar_bsl/projects/";
    QTest::newRow("relative values ignored") << "H" << "cfg" << "./data" << "H/.config/molvar_bsl/"
                                             << "H/.local/share/molvar_bsl/projects/";
    QTest::newRow("no home, both set") << "" << "/cfg" << "/data" << "/cfg/molvar_bsl/"
                                       << "/data/molvar_bsl/projects/";
    QTest::newRow("no home, one set: program folder") << "" << "/cfg" << "" << "" << "";
    QTest::newRow("relative home: program folder") << "home" << "" << "" << "" << "";
}

void TstAppDirs::xdgVariables()
{
    QFETCH(QString, home);
    QFETCH(QString, configHome);
    QFETCH(QString, dataHome);
    QFETCH(QString, configDir);
    QFETCH(QString, projectsDir);

    TTree T(true);
    const QString H = T.Home();
    if (home == "H")
        home = H;
    const appdirs::TAppDirs D = appdirs::Resolve(S(T.Bin), {S(home), S(configHome), S(dataHome)});
    if (configDir.isEmpty()) {
        QVERIFY(D.Portable);
        QCOMPARE(QString::fromStdString(D.ConfigDir), T.Bin + "/");
        return;
    }
    QVERIFY(!D.Portable);
    if (configDir.startsWith('H'))
        configDir.replace(0, 1, H);
    if (projectsDir.startsWith('H'))
        projectsDir.replace(0, 1, H);
    QCOMPARE(QString::fromStdString(D.ConfigDir), configDir);
    QCOMPARE(QString::fromStdString(D.ProjectsDir), projectsDir);
}

// First start of an installed program: every folder made private, the
// regular sample files copied byte for byte, nothing else.
void TstAppDirs::prepareMakesAndFills()
{
    TTree T(true);
    const appdirs::TAppDirs D = appdirs::Resolve(S(T.Bin), T.Env());
    std::string Error;
    QVERIFY2(appdirs::Prepare(D, Error), Error.c_str());
    QVERIFY(Error.empty());

    const QString Config = T.Home() + "/.config/molvar_bsl";
    const QString Projects = T.Home() + "/.local/share/molvar_bsl/projects";
    for (const QString &Dir : {T.Home(), T.Home() + "/.config", Config, T.Home() + "/.local",
                               T.Home() + "/.local/share", Projects})
        QCOMPARE(ModeOf(Dir), QString("700"));
    QDir P(Projects);
    QCOMPARE(P.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
             QStringList({"blink.txt", "pattern.mlv"}));
    QFile Copy(Projects + "/blink.txt");
    QVERIFY(Copy.open(QIODevice::ReadOnly));
    QCOMPARE(Copy.readAll(), QByteArray("Name: Blink\n@F000\n31 40\nq\n"));
    QCOMPARE(QDir(Config).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// Samples go into a projects folder only when this start made it: the
// user's deletions and edits stay.
void TstAppDirs::prepareFillsOnce()
{
    TTree T(true);
    const appdirs::TAppDirs D = appdirs::Resolve(S(T.Bin), T.Env());
    std::string Error;
    QVERIFY(appdirs::Prepare(D, Error));
    const QString Projects = T.Home() + "/.local/share/molvar_bsl/projects";
    QVERIFY(QFile::remove(Projects + "/blink.txt"));
    Touch(Projects + "/pattern.mlv", "edited");

    QVERIFY2(appdirs::Prepare(D, Error), Error.c_str());
    QCOMPARE(QDir(Projects).entryList(QDir::Files), QStringList({"pattern.mlv"}));
    QFile Edited(Projects + "/pattern.mlv");
    QVERIFY(Edited.open(QIODevice::ReadOnly));
    QCOMPARE(Edited.readAll(), QByteArray("edited"));

    // A projects folder the user made before the first start is not filled
    // either (its files are the user's).
    TTree U(true);
    QVERIFY(QDir().mkpath(U.Home() + "/.local/share/molvar_bsl/projects"));
    QVERIFY(appdirs::Prepare(appdirs::Resolve(S(U.Bin), U.Env()), Error));
    QVERIFY(QDir(U.Home() + "/.local/share/molvar_bsl/projects").isEmpty());
}

// A file where a folder must go: false, and the path named; the projects
// folder is still made and filled when only the settings folder is blocked.
void TstAppDirs::prepareReportsBlockedFolder()
{
    TTree T(true);
    QVERIFY(QDir().mkpath(T.Home() + "/.config"));
    Touch(T.Home() + "/.config/molvar_bsl");
    std::string Error;
    const appdirs::TAppDirs D = appdirs::Resolve(S(T.Bin), T.Env());
    QVERIFY(!appdirs::Prepare(D, Error));
    QCOMPARE(QString::fromStdString(Error), T.Home() + "/.config/molvar_bsl: " + QString(strerror(ENOTDIR)));
    const QString Projects = T.Home() + "/.local/share/molvar_bsl/projects";
    QCOMPARE(QDir(Projects).entryList(QDir::Files), QStringList({"blink.txt", "pattern.mlv"}));

    // A file in the way of the projects folder.
    TTree U(true);
    QVERIFY(QDir().mkpath(U.Home() + "/.local/share"));
    Touch(U.Home() + "/.local/share/molvar_bsl");
    QVERIFY(!appdirs::Prepare(appdirs::Resolve(S(U.Bin), U.Env()), Error));
    QCOMPARE(QString::fromStdString(Error), U.Home() + "/.local/share/molvar_bsl: " + QString(strerror(ENOTDIR)));
    QVERIFY(QFileInfo(U.Home() + "/.config/molvar_bsl").isDir());
}

// A portable copy: nothing is made, not even its projects folder.
void TstAppDirs::portableIsLeftAlone()
{
    TTree T(false);
    const appdirs::TAppDirs D = appdirs::Resolve(S(T.Bin), T.Env());
    QVERIFY(D.Portable);
    std::string Error;
    QVERIFY(appdirs::Prepare(D, Error));
    QVERIFY(QDir(T.Bin).isEmpty());
    QVERIFY(!QFileInfo::exists(T.Home()));
}

QTEST_GUILESS_MAIN(TstAppDirs)
#include "tst_appdirs.moc"
