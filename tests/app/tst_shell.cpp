// The application shell: the INI file, the settings round trip, the main
// window's controls and layout, and the project properties form.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QDeadlineTimer>
#include <QTextBlock>
#include <QTimer>
#include <QTest>
#include <QTreeWidget>

#include "PrjOptions.h"
#include "fixture.h"
#include "inifile.h"
#include "sio.h"

namespace {

using P = TfrmMainProbe;

// A path as the file system spells it.
std::string Bytes(const QString &Path)
{
    return QFile::encodeName(Path).toStdString();
}

// The window's client area, where the table of places holds.
QSize ClientSize(TfrmMain &w)
{
    return w.centralWidget()->size();
}

void ResizeClient(TfrmMain &w, const QSize &Client)
{
    w.resize(Client);
    QTRY_COMPARE(ClientSize(w), Client);
}

// The environment variable that makes this test executable, started from a
// copy of itself, run a main window over its own folder and exit (initMain).
const char *const OwnFolderChild = "MOLVAR_TST_SHELL_OWN_FOLDER";

// Copies the file From to To, both file-system bytes; To gets mode 0755.
bool CopyFile(const QByteArray &From, const QByteArray &To)
{
    const int in = ::open(From.constData(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(To.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    bool ok = in >= 0 && out >= 0;
    char buf[1 << 16];
    while (ok) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = ::write(out, buf, size_t(n)) == n;
    }
    if (in >= 0)
        ::close(in);
    if (out >= 0)
        ok = ::close(out) == 0 && ok;
    return ok;
}

// Columns [first, last] of Image where the caption leaves ink: pixels whose
// colour differs from the colour of the same row at column Probe. Columns
// outside [From, To) are not looked at; (-1, -1) when there is no ink.
QPair<int, int> InkColumns(const QImage &Image, int Probe, int From, int To)
{
    int first = -1, last = -1;
    for (int y = 0; y < Image.height(); ++y) {
        const QRgb bg = Image.pixel(Probe, y);
        for (int x = qMax(0, From); x < qMin(Image.width(), To); ++x) {
            const QRgb c = Image.pixel(x, y);
            if (qAbs(qGray(c) - qGray(bg)) > 40) {
                first = first < 0 ? x : qMin(first, x);
                last = qMax(last, x);
            }
        }
    }
    return {first, last};
}

// The control drawn Extra pixels wider than it is, so that nothing of its
// caption is cut; it keeps its size afterwards.
QImage GrabWider(QWidget *Control, int Extra)
{
    const QSize size = Control->size();
    Control->resize(size.width() + Extra, size.height());
    QImage image = Control->grab().toImage();
    Control->resize(size);
    return image;
}

const char *const HiddenButtons[] = {"btnPsw", "btnVerPatch", "btnReset", "btnRead",
                                     "btnGo",  "btnMassEraze", "btnOptions"};

}  // namespace

class TstShell : public QObject
{
    Q_OBJECT

public:
    static void initMain();

private slots:
    void initTestCase();

private slots:
    void iniParseInteger_data();
    void iniParseInteger();
    void iniRead_data();
    void iniRead();
    void iniWrite_data();
    void iniWrite();
    void iniWriteFailure();

    void settingsRoundTrip_data();
    void settingsRoundTrip();
    void settingsKeepOtherContent();
    void settingsUnwritable_data();
    void settingsUnwritable();
    void settingsNotRegularOrHuge_data();
    void settingsNotRegularOrHuge();
    void settingsNearLimitStayReadable_data();
    void settingsNearLimitStayReadable();
    void settingsWrittenInPlace_data();
    void settingsWrittenInPlace();
    void settingsMinimizedAfterMaximized();
    void portsSectionMapsDevices();
    void programFolderFromExecutableBytes();

    void controlsAtDesignSize_data();
    void controlsAtDesignSize();
    void serviceButtonsOutOfSight_data();
    void serviceButtonsOutOfSight();
    void resizeKeepsFixedParts_data();
    void resizeKeepsFixedParts();
    void fontsAndPanes();
    void tabOrder();
    void portListTyping();
    void captionsFit();
    void captionsFitWithoutLiberation();
    void enterClicksFocusedButton_data();
    void enterClicksFocusedButton();
    void logAppendsAndScrolls();
    void logContextMenu();
    void logSaveAndClear();
    void logReadOnly();

    void prjOptionsForm_data();
    void prjOptionsForm();
    void prjOptionsFormFrame();

    void windowKeys_data();
    void windowKeys();
    void listFocusVisible();
    void windowIcon();
    void fitsTheScreen_data();
    void fitsTheScreen();
    void programArguments_data();
    void programArguments();
};

// Qt's own texts in Russian, as the program has them.
void TstShell::initTestCase()
{
    QVERIFY2(LoadQtTranslations(), "Qt's Russian translations are missing (qt6-translations-l10n)");
}

// ---------------------------------------------------------------- INI file

void TstShell::iniParseInteger_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");
    QTest::newRow("decimal") << QByteArray("624") << true << 624;
    QTest::newRow("zero") << QByteArray("0") << true << 0;
    QTest::newRow("negative") << QByteArray("-1") << true << -1;
    QTest::newRow("plus sign") << QByteArray("+12") << true << 12;
    QTest::newRow("blanks around") << QByteArray(" \t42 ") << true << 42;
    QTest::newRow("dollar hex") << QByteArray("$200") << true << 512;
    QTest::newRow("0x hex") << QByteArray("0x200") << true << 512;
    QTest::newRow("0X hex lower digits") << QByteArray("0Xff") << true << 255;
    QTest::newRow("negative hex") << QByteArray("-$10") << true << -16;
    QTest::newRow("hex all bits") << QByteArray("$FFFFFFFF") << true << -1;
    QTest::newRow("int max") << QByteArray("2147483647") << true << 2147483647;
    QTest::newRow("int min") << QByteArray("-2147483648") << true << int(0x80000000u);
    QTest::newRow("decimal overflow") << QByteArray("2147483648") << false << 0;
    QTest::newRow("hex overflow") << QByteArray("$100000000") << false << 0;
    QTest::newRow("letters") << QByteArray("abc") << false << 0;
    QTest::newRow("trailing garbage") << QByteArray("12abc") << false << 0;
    QTest::newRow("hex digit in decimal") << QByteArray("1F") << false << 0;
    QTest::newRow("blank inside") << QByteArray("1 2") << false << 0;
    QTest::newRow("empty") << QByteArray("") << false << 0;
    QTest::newRow("sign only") << QByteArray("-") << false << 0;
    QTest::newRow("dollar only") << QByteArray("$") << false << 0;
    QTest::newRow("0x only") << QByteArray("0x") << false << 0;
    QTest::newRow("decimal point") << QByteArray("1.5") << false << 0;
}

void TstShell::iniParseInteger()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(int, value);
    const auto r = TIniFile::ParseInteger(text.toStdString());
    QCOMPARE(r.has_value(), valid);
    if (valid)
        QCOMPARE(*r, value);
}

void TstShell::iniRead_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QByteArray>("value");
    const QByteArray file = "; Left=1 in a comment\r\n"
                            "[Other]\r\nLeft=2\r\n"
                            "[mainwin]\r\n  top = 7  \r\nName=\"quoted text\"\r\nEmpty=\r\nTop=8\r\n"
                            "[MainWin]\r\nWidth=9\r\n";
    QTest::newRow("key in another section only") << file << "Left" << false << QByteArray();
    QTest::newRow("names without case, blanks stripped") << file << "Top" << true << QByteArray("7");
    QTest::newRow("quotes stripped") << file << "Name" << true << QByteArray("quoted text");
    QTest::newRow("empty value") << file << "Empty" << true << QByteArray("");
    QTest::newRow("second section of that name ignored") << file << "Width" << false << QByteArray();
    QTest::newRow("no file content") << QByteArray() << "Top" << false << QByteArray();
    QTest::newRow("LF line ends, no last line end")
        << QByteArray("[MainWin]\nPort=3") << "Port" << true << QByteArray("3");
    QTest::newRow("byte-order mark before the first section")
        << QByteArray("\xEF\xBB\xBF[MainWin]\r\nPort=4\r\n") << "Port" << true << QByteArray("4");
}

void TstShell::iniRead()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, key);
    QFETCH(bool, found);
    QFETCH(QByteArray, value);
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    if (!content.isNull())
        WriteAll(path, content);
    const TIniFile ini(Bytes(path));
    const auto raw = ini.ReadRaw("MainWin", key.toStdString());
    QCOMPARE(raw.has_value(), found);
    if (found)
        QCOMPARE(QByteArray::fromStdString(*raw), value);
    QCOMPARE(ini.ReadInteger("MainWin", "NoSuchKey", -77), -77);
}

void TstShell::iniWrite_data()
{
    QTest::addColumn<QByteArray>("before");  // null: no file
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("new file") << QByteArray() << "Left" << QByteArray("[MainWin]\nLeft=5\n");
    QTest::newRow("replace in place, CR LF kept, rest untouched")
        << QByteArray("; settings\r\n[MainWin]\r\nLeft=1\r\nTop=2\r\n\r\n[Ports]\r\nCOM3=/dev/x\r\n")
        << "Left"
        << QByteArray("; settings\r\n[MainWin]\r\nLeft=5\r\nTop=2\r\n\r\n[Ports]\r\nCOM3=/dev/x\r\n");
    QTest::newRow("key matched without case")
        << QByteArray("[mainwin]\nLEFT = 1\n") << "Left" << QByteArray("[mainwin]\nLeft=5\n");
    QTest::newRow("new key after the section's last line, before blank lines")
        << QByteArray("[MainWin]\r\nTop=2\r\n\r\n[Ports]\r\n") << "Left"
        << QByteArray("[MainWin]\r\nTop=2\r\nLeft=5\r\n\r\n[Ports]\r\n");
    QTest::newRow("commented-out key is not the key")
        << QByteArray("[MainWin]\n;Left=1\n") << "Left" << QByteArray("[MainWin]\n;Left=1\nLeft=5\n");
    QTest::newRow("new section after a last line without line end")
        << QByteArray("[Ports]\r\nCOM1=/dev/a") << "Left"
        << QByteArray("[Ports]\r\nCOM1=/dev/a\r\n\r\n[MainWin]\r\nLeft=5\r\n");
    QTest::newRow("only the first section of that name")
        << QByteArray("[MainWin]\nTop=1\n[Other]\nLeft=1\n[MainWin]\nLeft=2\n") << "Left"
        << QByteArray("[MainWin]\nTop=1\nLeft=5\n[Other]\nLeft=1\n[MainWin]\nLeft=2\n");
}

void TstShell::iniWrite()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, key);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    if (!before.isNull())
        WriteAll(path, before);
    TIniFile ini(Bytes(path));
    QCOMPARE(ini.WriteInteger("MainWin", key.toStdString(), 5), TIniFile::TWrite::Ok);
    QCOMPARE(ReadAll(path), after);
    QCOMPARE(ini.ReadInteger("MainWin", key.toStdString(), -1), 5);  // the object sees its own write
}

void TstShell::iniWriteFailure()
{
    QTemporaryDir dir;
    // A path that is a folder can never be written, whoever runs the test.
    const QString path = dir.filePath("settings.ini");
    QVERIFY(QDir(dir.path()).mkdir("settings.ini"));
    TIniFile ini(Bytes(path));
    QCOMPARE(ini.WriteInteger("MainWin", "Left", 1), TIniFile::TWrite::Failed);
    QVERIFY(QFileInfo(path).isDir());
    // A folder that does not exist.
    TIniFile missing(Bytes(dir.filePath("no/such/settings.ini")));
    QCOMPARE(missing.WriteInteger("MainWin", "Left", 1), TIniFile::TWrite::Failed);
}

// ---------------------------------------------------------------- settings

void TstShell::settingsRoundTrip_data()
{
    QTest::addColumn<QByteArray>("ini");     // null: no settings.ini
    QTest::addColumn<QRect>("outer");        // window's outer bounds at start
    QTest::addColumn<int>("index");          // cbxPort's selected index
    QTest::addColumn<QByteArray>("written"); // [MainWin] after closing

    const QByteArray defaults = "[MainWin]\nLeft=6\nTop=4\nWidth=624\nHeight=453\nPort=0\n";
    QTest::newRow("no file: defaults") << QByteArray() << QRect(6, 4, 624, 453) << 0 << defaults;
    QTest::newRow("empty file: defaults") << QByteArray("") << QRect(6, 4, 624, 453) << 0 << defaults;
    QTest::newRow("stored values")
        << QByteArray("[MainWin]\nLeft=20\nTop=30\nWidth=500\nHeight=400\nPort=2\n")
        << QRect(20, 30, 500, 400) << 2
        << QByteArray("[MainWin]\nLeft=20\nTop=30\nWidth=500\nHeight=400\nPort=2\n");
    QTest::newRow("not integers: defaults")
        << QByteArray("[MainWin]\nLeft=abc\nTop=\nWidth=1e3\nHeight=x\nPort=COM 2\n")
        << QRect(6, 4, 624, 453) << 0 << defaults;
    QTest::newRow("hexadecimal, blanks")
        << QByteArray("[MainWin]\nLeft= 10 \nTop=0xA\nWidth=0x200\nHeight=$190\nPort=$3\n")
        << QRect(10, 10, 512, 400) << 3
        << QByteArray("[MainWin]\nLeft=10\nTop=10\nWidth=512\nHeight=400\nPort=3\n");
    QTest::newRow("Port 19 is COM 20")
        << QByteArray("[MainWin]\nPort=19\n") << QRect(6, 4, 624, 453) << 19
        << QByteArray("[MainWin]\nPort=19\nLeft=6\nTop=4\nWidth=624\nHeight=453\n");
    QTest::newRow("Port 20 selects nothing")
        << QByteArray("[MainWin]\nPort=20\n") << QRect(6, 4, 624, 453) << -1
        << QByteArray("[MainWin]\nPort=-1\nLeft=6\nTop=4\nWidth=624\nHeight=453\n");
    QTest::newRow("Port -1 selects nothing")
        << QByteArray("[MainWin]\nPort=-1\n") << QRect(6, 4, 624, 453) << -1
        << QByteArray("[MainWin]\nPort=-1\nLeft=6\nTop=4\nWidth=624\nHeight=453\n");
}

// Start in a folder, check the window, close it, check what was stored.
void TstShell::settingsRoundTrip()
{
    WindowFixture fx;
    QFETCH(QByteArray, ini);
    QFETCH(QRect, outer);
    QFETCH(int, index);
    QFETCH(QByteArray, written);
    const QString path = fx.Dir.filePath("settings.ini");
    if (!ini.isNull())
        WriteAll(path, ini);

    {
        TfrmMain w(fx.Dir.path(), fx.Seams());
        QCOMPARE(P::AppDir(w), fx.Dir.path() + "/");
        QCOMPARE(w.cbxPort->currentIndex(), index);
        QCOMPARE(w.cbxPort->currentText(), index >= 0 ? QString("COM %1").arg(index + 1) : QString());
        QCOMPARE(P::Port(w), index + 1);
        QVERIFY(!P::Project(w).Complete);

        ShowAndWait(w);
        QVERIFY(!w.isMaximized());
        // The stored numbers are the outer bounds, frame included.
        QTRY_COMPARE(w.frameGeometry(), outer);
        w.close();
    }
    QVERIFY(fx.ErrorDialogs.isEmpty());
    QVERIFY(fx.Port.Calls.empty());  // the port is neither opened nor closed
    QCOMPARE(ReadAll(path), written);

    // A second start from what was stored comes up the same.
    {
        TfrmMain w(fx.Dir.path(), fx.Seams());
        ShowAndWait(w);
        QTRY_COMPARE(w.frameGeometry(), outer);
        QCOMPARE(w.cbxPort->currentIndex(), index);
    }
    QCOMPARE(ReadAll(path), written);
}

void TstShell::settingsKeepOtherContent()
{
    WindowFixture fx;
    const QString path = fx.Dir.filePath("settings.ini");
    WriteAll(path, "; written by hand\r\n"
                   "[Ports]\r\nCOM3=/dev/ttyUSB0\r\n"
                   "\r\n"
                   "[MainWin]\r\nPort=4\r\nColour=red\r\nLeft=50\r\n"
                   "; end of window settings\r\n"
                   "\r\n"
                   "[Last]\r\nA=1\r\n");
    {
        TfrmMain w(fx.Dir.path(), fx.Seams());
        w.cbxPort->setCurrentIndex(7);  // as a pick from the list
        QCOMPARE(P::Port(w), 8);
        ShowAndWait(w);
        w.move(40, 60);
        QTRY_COMPARE(w.frameGeometry().topLeft(), QPoint(40, 60));
        w.close();
    }
    QCOMPARE(ReadAll(path), QByteArray("; written by hand\r\n"
                                       "[Ports]\r\nCOM3=/dev/ttyUSB0\r\n"
                                       "\r\n"
                                       "[MainWin]\r\nPort=7\r\nColour=red\r\nLeft=40\r\n"
                                       "; end of window settings\r\n"
                                       "Top=60\r\nWidth=624\r\nHeight=453\r\n"
                                       "\r\n"
                                       "[Last]\r\nA=1\r\n"));
    sio_SetDevice(3, "");
}

void TstShell::settingsUnwritable_data()
{
    QTest::addColumn<bool>("folderMissing");
    QTest::newRow("settings.ini is a folder") << false;
    QTest::newRow("program folder missing") << true;
}

// The first failed write shows one error that names the file; shutdown goes on.
void TstShell::settingsUnwritable()
{
    QFETCH(bool, folderMissing);
    QTemporaryDir tmp;
    const QString appDir = folderMissing ? tmp.filePath("gone") : tmp.path();
    const QString path = appDir + "/settings.ini";
    if (!folderMissing)
        QVERIFY(QDir(appDir).mkdir("settings.ini"));
    WindowFixture fx;
    {
        TfrmMain w(appDir, fx.Seams());
        QCOMPARE(w.frameGeometry(), QRect(6, 4, 624, 453));  // read as missing: defaults
        QCOMPARE(P::Port(w), 1);
        QVERIFY(fx.ErrorDialogs.isEmpty());
    }
    QCOMPARE(fx.ErrorDialogs.size(), 1);
    QVERIFY2(fx.ErrorDialogs[0].contains(QDir::toNativeSeparators(path)), qPrintable(fx.ErrorDialogs[0]));
    QVERIFY(fx.MessageBoxes.isEmpty());
    QCOMPARE(QFileInfo(path).isDir(), !folderMissing);
}

void TstShell::settingsNotRegularOrHuge_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("symbolic link to a device") << "device";
    QTest::newRow("regular file over 1 MB") << "huge";
    QTest::newRow("regular file of exactly 1 MB") << "limit";
}

// Only a regular file of at most 1 MB is settings.ini. Anything else reads as
// missing (defaults) without waiting; at exit a FIFO or device is reported as
// not writable and left as it is, a huge file is left as it is quietly.
void TstShell::settingsNotRegularOrHuge()
{
    WindowFixture fx;
    QFETCH(QString, kind);
    const QString path = fx.Dir.filePath("settings.ini");
    const QByteArray bpath = QFile::encodeName(path);
    // Stored values other than the defaults, padded with blank lines.
    QByteArray content = "[MainWin]\nLeft=20\nTop=30\nWidth=500\nHeight=400\nPort=2\n";
    if (kind == "fifo") {
        QCOMPARE(::mkfifo(bpath.constData(), 0644), 0);
    } else if (kind == "device") {
        // A node of its own for the null device: should a writer ever replace
        // what the link leads to, it replaces this node, not /dev/null.
        const QByteArray node = QFile::encodeName(fx.Dir.filePath("null"));
        if (::mknod(node.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("cannot make a device node here (needs root)");
        QCOMPARE(::symlink(node.constData(), bpath.constData()), 0);
    } else {
        content += QByteArray(qsizetype(TIniFile::MaxFileSize) - content.size() + (kind == "huge" ? 1 : 0), '\n');
        WriteAll(path, content);
    }

    // The reader runs aside, so that a hang shows as a failure.
    auto read = std::async(std::launch::async,
                           [path] { return TIniFile(Bytes(path)).ReadInteger("MainWin", "Port", -7); });
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        const int w = ::open(bpath.constData(), O_WRONLY | O_NONBLOCK);  // lets a blocked reader go
        if (w >= 0)
            ::close(w);
        read.wait();
        QFAIL("reading settings.ini blocked");
    }
    const bool used = kind == "limit";
    QCOMPARE(read.get(), used ? 2 : -7);

    {
        TfrmMain w(fx.Dir.path(), fx.Seams());
        QCOMPARE(w.cbxPort->currentIndex(), used ? 2 : 0);
        QCOMPARE(w.frameGeometry(), used ? QRect(20, 30, 500, 400) : QRect(6, 4, 624, 453));
        QVERIFY(fx.ErrorDialogs.isEmpty());
    }
    struct stat st {};
    QCOMPARE(::lstat(bpath.constData(), &st), 0);
    if (kind == "fifo" || kind == "device") {
        QCOMPARE(fx.ErrorDialogs.size(), 1);
        QVERIFY2(fx.ErrorDialogs[0].contains(QDir::toNativeSeparators(path)), qPrintable(fx.ErrorDialogs[0]));
        QVERIFY(kind == "fifo" ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode));
    } else {
        QVERIFY(fx.ErrorDialogs.isEmpty());
        QCOMPARE(ReadAll(path), content);  // huge: untouched; at the limit: the same values again
    }
}

void TstShell::settingsNearLimitStayReadable_data()
{
    QTest::addColumn<int>("room");          // bytes the file may still grow
    QTest::addColumn<QByteArray>("added");  // what the window could still write
    QTest::newRow("no room for the first key") << 6 << QByteArray();
    QTest::newRow("room for two keys") << 14 << QByteArray("Left=6\nTop=4\n");
}

// A settings file just under the limit: the window writes what fits, then
// says that the rest was not written, and the file stays one the program
// reads ([Ports] included) at its next start.
void TstShell::settingsNearLimitStayReadable()
{
    QFETCH(int, room);
    QFETCH(QByteArray, added);
    WindowFixture fx;
    const QString path = fx.FilePath("settings.ini");
    const QByteArray head = "[Ports]\nCOM5=/dev/ttyUSB7\n", tail = "[MainWin]\nPort=2\n";
    const QByteArray content =
        head + QByteArray(qsizetype(TIniFile::MaxFileSize) - room - head.size() - tail.size(), '\n') + tail;
    WriteAll(path, content);

    fx.Open();
    QCOMPARE(fx.W().cbxPort->currentIndex(), 2);
    fx.Window.reset();
    QCOMPARE(fx.ErrorDialogs.size(), 1);
    QVERIFY2(fx.ErrorDialogs[0].startsWith("Настройки не записаны: файл " + QDir::toNativeSeparators(path)),
             qPrintable(fx.ErrorDialogs[0]));
    QVERIFY2(fx.ErrorDialogs[0].endsWith("1 МБ"), qPrintable(fx.ErrorDialogs[0]));
    const QByteArray now = ReadAll(path);
    QCOMPARE(now, content + added);
    QVERIFY(now.size() <= qsizetype(TIniFile::MaxFileSize));

    // Still read at the next start, its device map too.
    const TIniFile ini(Bytes(path));
    QVERIFY(!ini.Oversized());
    QCOMPARE(ini.ReadRaw("Ports", "COM5").value_or("-"), std::string("/dev/ttyUSB7"));
    QCOMPARE(ini.ReadInteger("MainWin", "Port", -7), 2);
    fx.Open();
    QCOMPARE(fx.W().cbxPort->currentIndex(), 2);
    fx.Window.reset();
    sio_SetDevice(5, "");
}

void TstShell::settingsWrittenInPlace_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("mode 0640 and a second hard link") << "hardlink";
    QTest::newRow("symbolic link to the file") << "symlink";
    QTest::newRow("read-only file, run as root") << "readonly";
    QTest::newRow("owned by another user, run as root") << "owner";
}

// Storing the settings changes the file's bytes only: the same file (inode)
// with its owner, mode and links.
void TstShell::settingsWrittenInPlace()
{
    WindowFixture fx;
    QFETCH(QString, kind);
    if ((kind == "readonly" || kind == "owner") && ::geteuid() != 0)
        QSKIP("needs root: only root writes a read-only file or one it does not own");
    const QString path = fx.Dir.filePath("settings.ini");
    const QString other = fx.Dir.filePath(kind == "symlink" ? "real.ini" : "other.ini");
    const QByteArray bpath = QFile::encodeName(path), bother = QFile::encodeName(other);
    WriteAll(kind == "symlink" ? other : path, "[MainWin]\r\nPort=1\r\n");
    if (kind == "symlink")
        QCOMPARE(::symlink(bother.constData(), bpath.constData()), 0);
    if (kind == "hardlink") {
        QCOMPARE(::chmod(bpath.constData(), 0640), 0);
        QCOMPARE(::link(bpath.constData(), bother.constData()), 0);
    }
    if (kind == "readonly")
        QCOMPARE(::chmod(bpath.constData(), 0444), 0);
    if (kind == "owner")
        QCOMPARE(::chown(bpath.constData(), 4321, 4321), 0);
    struct stat before {};
    QCOMPARE(::stat(bpath.constData(), &before), 0);

    {
        TfrmMain w(fx.Dir.path(), fx.Seams());
        w.cbxPort->setCurrentIndex(5);
    }
    QVERIFY(fx.ErrorDialogs.isEmpty());
    const QByteArray expected = "[MainWin]\r\nPort=5\r\nLeft=6\r\nTop=4\r\nWidth=624\r\nHeight=453\r\n";
    QCOMPARE(ReadAll(path), expected);
    struct stat after {};
    QCOMPARE(::stat(bpath.constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(after.st_nlink, before.st_nlink);
    if (kind == "hardlink" || kind == "symlink")
        QCOMPARE(ReadAll(other), expected);
    struct stat link {};
    QCOMPARE(::lstat(bpath.constData(), &link), 0);
    QCOMPARE(S_ISLNK(link.st_mode), kind == "symlink");
}

// Closed while minimized, the window stores the rectangle it had before it was
// minimized: the maximized one when it was maximized.
void TstShell::settingsMinimizedAfterMaximized()
{
    WindowFixture fx;
    const QString path = fx.Dir.filePath("settings.ini");
    WriteAll(path, "[MainWin]\nLeft=20\nTop=30\nWidth=500\nHeight=400\nPort=2\n");
    QRect maximized;
    {
        TfrmMain w(fx.Dir.path(), fx.Seams());
        ShowAndWait(w);
        QTRY_COMPARE(w.frameGeometry(), QRect(20, 30, 500, 400));
        w.showMaximized();
        QTRY_VERIFY(w.isMaximized());
        QTRY_VERIFY(w.frameGeometry() != QRect(20, 30, 500, 400));
        maximized = w.frameGeometry();
        w.showMinimized();
        QTRY_VERIFY(w.isMinimized());
        w.close();
    }
    QVERIFY(fx.ErrorDialogs.isEmpty());
    QCOMPARE(ReadAll(path), QStringLiteral("[MainWin]\nLeft=%1\nTop=%2\nWidth=%3\nHeight=%4\nPort=2\n")
                                .arg(maximized.left()).arg(maximized.top())
                                .arg(maximized.width()).arg(maximized.height()).toUtf8());
}

// [Ports] COMn=<device> tells the binding which device "COM n" opens.
void TstShell::portsSectionMapsDevices()
{
    WindowFixture fx(&SioBinding());   // the map goes to the binding the window is given
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    QVERIFY(grantpt(master) == 0 && unlockpt(master) == 0);
    const QByteArray slave = ptsname(master);

    WriteAll(fx.Dir.filePath("settings.ini"),
             "[Ports]\nCOM3=" + slave + "\nCOM4=" + fx.Dir.filePath("no-such-device").toUtf8() + "\n");
    {
        TfrmMain w(fx.Dir.path(), fx.Seams());
        TSioApi &real = SioBinding();
        QCOMPARE(real.sio_open(3), int(SIO_OK));
        QCOMPARE(real.sio_close(3), int(SIO_OK));
        QCOMPARE(real.sio_open(4), int(SIO_OPENFAIL));
    }
    sio_SetDevice(3, "");
    sio_SetDevice(4, "");
    ::close(master);
    // Nothing is written into [Ports].
    QVERIFY(ReadAll(fx.Dir.filePath("settings.ini")).startsWith("[Ports]\nCOM3=" + slave + "\nCOM4="));
}

// The program's folder comes from the executable's path as bytes: a copy of
// this test in a folder whose name is Windows-1251 ("Программа") runs a window
// without a folder given, which must read and write settings.ini there, and
// save its log there through its file dialog.
void TstShell::programFolderFromExecutableBytes()
{
    QTemporaryDir tmp;
    const QByteArray folder = QFile::encodeName(tmp.path()) + "/\xCF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xE0";
    const QByteArray exe = folder + "/tst_shell";
    QCOMPARE(::mkdir(folder.constData(), 0755), 0);
    // QTemporaryDir cannot spell these names to remove them.
    const auto cleanup = qScopeGuard([&] {
        for (const char *name : {"/tst_shell", "/settings.ini", "/appdir.txt", "/dialog.txt", "/журнал.txt"})
            ::unlink((folder + name).constData());
        ::rmdir(folder.constData());
    });
    QVERIFY(CopyFile(QFile::encodeName(QCoreApplication::applicationFilePath()), exe));
    {
        FILE *f = ::fopen((folder + "/settings.ini").constData(), "wb");
        QVERIFY(f);
        ::fputs("[MainWin]\nPort=5\n", f);
        ::fclose(f);
    }

    QByteArrayList env;
    for (char **e = environ; *e; ++e)
        env << QByteArray(*e);
    env << QByteArray(OwnFolderChild) + "=1" << "QT_QPA_PLATFORM=offscreen";
    std::vector<char *> envp;
    for (QByteArray &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char *argv[] = {const_cast<char *>(exe.constData()), nullptr};
    pid_t pid = 0;
    QCOMPARE(::posix_spawn(&pid, exe.constData(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    QDeadlineTimer deadline(60000);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (deadline.hasExpired()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            QFAIL("the copy did not end");
        }
        QThread::msleep(20);
    }
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto readBytes = [](const QByteArray &Path) {
        QByteArray out;
        FILE *f = ::fopen(Path.constData(), "rb");
        if (!f)
            return out;
        char buf[4096];
        size_t n;
        while ((n = ::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, qsizetype(n));
        ::fclose(f);
        return out;
    };
    QCOMPARE(readBytes(folder + "/settings.ini"),
             QByteArray("[MainWin]\nPort=5\nLeft=6\nTop=4\nWidth=624\nHeight=453\n"));
    // The folder as the window shows it: the Windows-1251 name decoded.
    QCOMPARE(QString::fromUtf8(readBytes(folder + "/appdir.txt")),
             tmp.path() + QStringLiteral("/Программа/"));
    // The log's dialog opened in that folder, in Russian, and the log went
    // where the operator saved it.
    QCOMPARE(QString::fromUtf8(readBytes(folder + "/dialog.txt")), QStringLiteral("in folder|&Сохранить|"));
    QCOMPARE(readBytes(folder + "/журнал.txt"), QByteArray("Ok.\n"));
}

// ---------------------------------------------------------------- controls

void TstShell::controlsAtDesignSize_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QString>("caption");
    auto row = [](const char *name, const char *parent, QRect r, const QString &caption = {}) {
        QTest::newRow(name) << QString(name) << QString(parent) << r << caption;
    };
    row("pnlMain", "frmMainClient", {0, 0, 707, 241});
    row("memPrjInfo", "pnlMain", {345, 1, 361, 239});
    row("Panel1", "pnlMain", {1, 1, 344, 239});
    // The list's filter field stands above it, in the list's top 22 pixels.
    row("edtFilter", "Panel1", {1, 77, 342, 22});
    row("lstProjects", "Panel1", {1, 99, 342, 139});
    row("Panel2", "Panel1", {1, 1, 342, 76});
    row("Label1", "Panel2", {12, 16, 53, 13}, "Порт:");
    row("cbxPort", "Panel2", {44, 12, 97, 21});
    row("btnConnect", "Panel2", {144, 12, 45, 21}, "Подкл.");
    row("btnDisconnect", "Panel2", {192, 12, 45, 21}, "Откл.");
    row("cbxInfo", "Panel2", {244, 14, 85, 17}, "Информация");
    row("Button1", "Panel2", {12, 44, 93, 25}, "Обновить");
    row("btnProg", "Panel2", {144, 44, 93, 25}, "Записать");
    row("btnBreak", "Panel2", {244, 44, 93, 25}, "Прервать");
    row("btnPsw", "Panel2", {172, 80, 75, 25}, "Пароль");
    row("btnVerPatch", "Panel2", {92, 80, 75, 25}, "Ver&&Patch");
    row("btnReset", "Panel2", {12, 83, 75, 25}, "Сброс");
    row("btnRead", "Panel2", {12, 108, 75, 25}, "Считать");
    row("btnGo", "Panel2", {92, 108, 75, 25}, "Пуск");
    row("btnMassEraze", "Panel2", {172, 108, 75, 25}, "Очистить");
    row("btnOptions", "Panel2", {12, 136, 70, 25}, "Свойства");
    row("logArea", "frmMainClient", {0, 241, 707, 219});
}

void TstShell::controlsAtDesignSize()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, rect);
    QFETCH(QString, caption);
    WindowFixture fx;
    TfrmMain w(fx.Dir.path(), fx.Seams());
    QCOMPARE(w.objectName(), QString("frmMain"));
    QCOMPARE(w.windowTitle(), QString("Программатор MSP430"));
    ShowAndWait(w);
    ResizeClient(w, {707, 460});
    QCOMPARE(w.centralWidget()->geometry(), QRect(0, 0, 707, 460));

    auto *c = w.findChild<QWidget *>(name);
    QVERIFY(c);
    QCOMPARE(c->parentWidget()->objectName(), parent);
    QCOMPARE(c->geometry(), rect);
    QVERIFY(c->isEnabled());
    QVERIFY(!c->isHidden());
    if (auto *b = qobject_cast<QAbstractButton *>(c))
        QCOMPARE(b->text(), caption);
    if (auto *l = qobject_cast<QLabel *>(c))
        QCOMPARE(l->text(), caption);
    if (auto *cb = qobject_cast<QCheckBox *>(c))
        QVERIFY(!cb->isChecked());
}

void TstShell::serviceButtonsOutOfSight_data()
{
    QTest::addColumn<QSize>("client");
    QTest::newRow("design size") << QSize(707, 460);
    QTest::newRow("large") << QSize(790, 580);
    QTest::newRow("small") << QSize(200, 150);
}

// Present, enabled, not hidden, but below Panel2's visible area and never
// reached with the Tab key.
void TstShell::serviceButtonsOutOfSight()
{
    QFETCH(QSize, client);
    WindowFixture fx;
    TfrmMain w(fx.Dir.path(), fx.Seams());
    ShowAndWait(w);
    ResizeClient(w, client);
    QCOMPARE(w.Panel2->height(), 76);
    for (const char *name : HiddenButtons) {
        auto *b = w.findChild<QPushButton *>(name);
        QVERIFY2(b, name);
        QCOMPARE(b->parentWidget(), w.Panel2);
        QVERIFY2(b->isEnabled() && b->isVisible(), name);
        QVERIFY2(b->geometry().top() >= w.Panel2->height(), name);
        QVERIFY2(b->visibleRegion().isEmpty(), name);
        QCOMPARE(b->focusPolicy(), Qt::ClickFocus);
    }
}

void TstShell::resizeKeepsFixedParts_data()
{
    QTest::addColumn<QSize>("client");
    QTest::newRow("design size") << QSize(707, 460);
    QTest::newRow("wider and taller") << QSize(790, 580);
    QTest::newRow("1200 x 850 outside") << QSize(1184, 811);
    QTest::newRow("narrower and lower") << QSize(500, 300);
    QTest::newRow("smaller than the fixed parts") << QSize(300, 200);
}

void TstShell::resizeKeepsFixedParts()
{
    QFETCH(QSize, client);
    WindowFixture fx;
    TfrmMain w(fx.Dir.path(), fx.Seams());
    ShowAndWait(w);
    ResizeClient(w, client);
    const int cw = client.width(), ch = client.height();
    // Up to the design height pnlMain keeps 241; of a taller window it takes
    // half of the height beyond, so the project list grows with it.
    const int mh = 241 + qMax(0, ch - 460) / 2;
    QCOMPARE(w.pnlMain->geometry(), QRect(0, 0, cw, mh));
    QCOMPARE(w.Panel1->geometry(), QRect(1, 1, 344, mh - 2));
    QCOMPARE(w.Panel2->geometry(), QRect(1, 1, 342, 76));
    QCOMPARE(w.edtFilter->geometry(), QRect(1, 77, 342, 22));
    QCOMPARE(w.lstProjects->geometry(), QRect(1, 99, 342, mh - 102));
    QCOMPARE(w.memPrjInfo->geometry(), QRect(345, 1, qMax(0, cw - 346), mh - 2));
    // The log pane fills its area but for the progress strip and the status
    // area under it.
    QWidget *logArea = w.memInfo->parentWidget();
    QCOMPARE(logArea->geometry(), QRect(0, mh, cw, qMax(0, ch - mh)));
    QCOMPARE(w.memInfo->geometry().topLeft(), QPoint(0, 0));
    QCOMPARE(w.memInfo->width(), cw);
    if (logArea->height() > 120) {
        QVERIFY(w.memInfo->geometry().bottom() < w.barProgress->geometry().top());
        QVERIFY(w.barProgress->geometry().bottom() < w.pnlStatus->geometry().top());
        QCOMPARE(w.pnlStatus->geometry(), QRect(0, logArea->height() - 58, cw, 58));
    }
    QCOMPARE(w.Button1->geometry(), QRect(12, 44, 93, 25));
}

void TstShell::fontsAndPanes()
{
    WindowFixture fx;
    TfrmMain w(fx.Dir.path(), fx.Seams());
    for (QPlainTextEdit *pane : {w.memPrjInfo, w.memInfo}) {
        const QFontInfo fi(pane->font());
        QVERIFY2(fi.fixedPitch(), qPrintable(fi.family()));
        QCOMPARE(fi.pixelSize(), 11);
        QCOMPARE(pane->palette().color(QPalette::Base), w.palette().color(QPalette::Button));
        QCOMPARE(pane->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(pane->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(pane->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        // The summary can be typed into; the log cannot (logReadOnly).
        QCOMPARE(pane->isReadOnly(), pane == w.memInfo);
        QVERIFY(pane->tabChangesFocus());
        QVERIFY(pane->toPlainText().isEmpty());
    }
    // Every other control: a proportional face with Cyrillic glyphs, 11 px.
    for (QWidget *c : {static_cast<QWidget *>(w.Button1), static_cast<QWidget *>(w.Label1),
                       static_cast<QWidget *>(w.lstProjects), static_cast<QWidget *>(w.cbxInfo)}) {
        const QFontInfo fi(c->font());
        QCOMPARE(fi.pixelSize(), 11);
        QVERIFY2(!fi.fixedPitch(), qPrintable(fi.family()));
        QVERIFY(QFontMetrics(c->font()).inFontUcs4(0x0416));  // Ж
    }
    // The project list: two columns, the second 150 wide, whole rows.
    QCOMPARE(w.lstProjects->headerItem()->text(0), QString("Проект"));
    QCOMPARE(w.lstProjects->headerItem()->text(1), QString("Файл"));
    QCOMPARE(w.lstProjects->columnWidth(1), 150);
    QCOMPARE(w.lstProjects->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(w.lstProjects->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(w.lstProjects->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(!w.lstProjects->isSortingEnabled());
    // The port list: 20 entries, editable.
    QCOMPARE(w.cbxPort->count(), 20);
    QCOMPARE(w.cbxPort->itemText(0), QString("COM 1"));
    QCOMPARE(w.cbxPort->itemText(19), QString("COM 20"));
    QVERIFY(w.cbxPort->isEditable());
}

void TstShell::tabOrder()
{
    WindowFixture fx;
    TfrmMain w(fx.Dir.path(), fx.Seams());
    ShowAndWait(w);
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.memPrjInfo->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.memPrjInfo));
    const QStringList expected = {"edtFilter", "lstProjects", "cbxPort",  "btnConnect",
                                  "btnDisconnect", "Button1", "btnProg",  "cbxInfo",
                                  "btnBreak",  "memInfo",   "btnResetCounters", "memPrjInfo"};
    QStringList seen;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(seen, expected);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.btnResetCounters));
}

// A pick from the list or a typed text equal to an item selects that port;
// any other text selects none (FPort 0, stored as -1).
void TstShell::portListTyping()
{
    WindowFixture fx;
    {
        TfrmMain w(fx.Dir.path(), fx.Seams());
        ShowAndWait(w);
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QLineEdit *edit = w.cbxPort->lineEdit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, "COM 12");
        QCOMPARE(w.cbxPort->currentIndex(), 11);
        QCOMPARE(P::Port(w), 12);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(edit->text(), QString("COM 1"));
        QCOMPARE(P::Port(w), 1);
        QTest::keyClicks(edit, "x");
        QCOMPARE(edit->text(), QString("COM 1x"));
        QCOMPARE(edit->cursorPosition(), 6);
        QCOMPARE(w.cbxPort->currentIndex(), -1);
        // A text of no item is a device, opened as typed on a port of its own.
        QCOMPARE(P::Port(w), SIO_MAX_PORT);
        QCOMPARE(QString::fromStdString(w.Core().PortName()), QString("COM 1x"));
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(P::Port(w), 0);
        w.close();
    }
    QVERIFY(ReadAll(fx.Dir.filePath("settings.ini")).contains("\nPort=-1\n"));
}

// Every caption of the visible controls fits into its control with the fonts
// at hand: measured on the drawn pixels of each control, drawn wider than it
// is so that nothing is cut.
void TstShell::captionsFit()
{
    WindowFixture fx;
    TfrmMain w(fx.Dir.path(), fx.Seams());
    ShowAndWait(w);
    const QFontInfo fi(w.font());
    qInfo("form font: %s %d px", qPrintable(fi.family()), fi.pixelSize());
    QVERIFY(fi.pixelSize() >= 9 && fi.pixelSize() <= 11);

    // "Порт:" ends at least two pixels before the port list.
    QImage image = GrabWider(w.Label1, 100);
    auto ink = InkColumns(image, image.width() - 1, 0, image.width());
    QVERIFY(ink.first >= 0);
    QVERIFY2(w.Label1->x() + ink.second + 2 < w.cbxPort->x(),
             qPrintable(QStringLiteral("ink to x=%1").arg(w.Label1->x() + ink.second)));

    // "Информация": all of it inside the check box.
    image = GrabWider(w.cbxInfo, 100);
    ink = InkColumns(image, image.width() - 1, 0, image.width());
    QVERIFY2(ink.second < w.cbxInfo->width() - 1,
             qPrintable(QStringLiteral("ink to %1 of %2").arg(ink.second).arg(w.cbxInfo->width())));

    // Buttons: the caption inside the frame and its bevel, 3 pixels a side.
    TfrmPrjOptions form;
    for (QPushButton *b : {w.btnConnect, w.btnDisconnect, w.Button1, w.btnProg, w.btnBreak,
                           form.btnClose, form.btnSave}) {
        image = GrabWider(b, 200);
        ink = InkColumns(image, 4, 4, image.width() - 4);
        QVERIFY(ink.first >= 0);
        QVERIFY2(ink.second - ink.first + 1 <= b->width() - 6,
                 qPrintable(b->text() + QStringLiteral(": %1 px").arg(ink.second - ink.first + 1)));
    }
    // The properties form's labels: inside their own width.
    for (QLabel *l : {form.ledNameLabel, form.ledVersionLabel}) {
        image = GrabWider(l, 100);
        ink = InkColumns(image, image.width() - 1, 0, image.width());
        QVERIFY2(ink.second < l->width(),
                 qPrintable(l->text() + QStringLiteral(": ink to %1 of %2").arg(ink.second).arg(l->width())));
    }
}

// The same with the Liberation fonts hidden from the program, so that it
// falls back to DejaVu Sans, which is wider: a copy of this test runs
// captionsFit under a fontconfig set-up that rejects them.
void TstShell::captionsFitWithoutLiberation()
{
    if (!QFontDatabase::families().contains(QStringLiteral("DejaVu Sans")))
        QSKIP("DejaVu Sans is not installed (Debian package fonts-dejavu-core)");
    QTemporaryDir tmp;
    const QString conf = tmp.filePath("fonts.conf");
    WriteAll(conf, "<?xml version=\"1.0\"?>\n"
                   "<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                   "<fontconfig>\n"
                   "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
                   "  <selectfont><rejectfont><glob>*/liberation*</glob></rejectfont></selectfont>\n"
                   "</fontconfig>\n");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("FONTCONFIG_FILE", conf);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QCoreApplication::applicationFilePath(), {"captionsFit"});
    QVERIFY(p.waitForFinished(120000));
    const QByteArray out = p.readAll();
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, out.constData());
    QVERIFY2(out.contains("form font: DejaVu Sans "), out.constData());
}

void TstShell::enterClicksFocusedButton_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Return on Прервать") << "btnBreak" << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::newRow("keypad Enter on Прервать") << "btnBreak" << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    QTest::newRow("Return on Обновить") << "Button1" << int(Qt::Key_Return) << int(Qt::NoModifier);
}

// Enter clicks the focused button, as Space does.
void TstShell::enterClicksFocusedButton()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    WindowFixture fx;
    TfrmMain w(fx.Dir.path(), fx.Seams());
    ShowAndWait(w);
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // A project that only a click on "Обновить" can list.
    QVERIFY(QDir(fx.Dir.path()).mkdir("projects"));
    WriteAll(fx.Dir.filePath("projects/a.txt"), "Name: A\r\n@F000\r\n01\r\nq\r\n");
    QCOMPARE(w.lstProjects->topLevelItemCount(), 0);

    auto *b = w.findChild<QPushButton *>(button);
    QVERIFY(b);
    b->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(b));
    QVERIFY(!w.Engine().Aborted());
    QTest::keyClick(b, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    if (button == "btnBreak")
        QVERIFY(w.Engine().Aborted());
    else
        QCOMPARE(w.lstProjects->topLevelItemCount(), 1);
}

void TstShell::logAppendsAndScrolls()
{
    WindowFixture fx;
    TfrmMain w(fx.Dir.path(), fx.Seams());
    ShowAndWait(w);
    for (int i = 0; i < 200; ++i)
        w.Log(QString("Строка %1").arg(i));
    QCOMPARE(w.memInfo->blockCount(), 200);
    QCOMPARE(w.memInfo->document()->findBlockByNumber(0).text(), QString("Строка 0"));
    QCOMPARE(w.memInfo->document()->lastBlock().text(), QString("Строка 199"));
    QScrollBar *bar = w.memInfo->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
}

// The log pane's context menu: its standard items, then saving and clearing.
void TstShell::logContextMenu()
{
    WindowFixture fx;
    TfrmMain w(fx.Dir.path(), fx.Seams());
    ShowAndWait(w);
    w.Log("Ok.");
    QStringList items;
    QTimer::singleShot(0, [&items] {
        if (auto *m = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            for (QAction *a : m->actions())
                items << (a->isSeparator() ? QStringLiteral("-") : a->text());
            m->close();
        }
    });
    QWidget *viewport = w.memInfo->viewport();
    QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(10, 10), viewport->mapToGlobal(QPoint(10, 10)));
    QCoreApplication::sendEvent(viewport, &ev);
    QVERIFY2(items.size() > 3, qPrintable(items.join('|')));
    // Qt's own items in Russian (initTestCase loads Qt's translations as the
    // program does).
    QVERIFY2(items.filter(QStringLiteral("&Копировать")).size() == 1, qPrintable(items.join('|')));
    QVERIFY2(items.filter(QStringLiteral("Copy")).isEmpty(), qPrintable(items.join('|')));
    QCOMPARE(items.mid(items.size() - 3),
             (QStringList{"-", "Сохранить журнал...", "Очистить журнал"}));
}

void TstShell::logSaveAndClear()
{
    WindowFixture fx;
    TfrmMain w(fx.Dir.path(), fx.Seams());
    w.Log("Очистка памяти...");
    w.Log("Ok.");

    // Cancelled: nothing written.
    const QStringList before = QDir(fx.Dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    w.mniSaveLog->trigger();
    // The dialog opens in the program's folder.
    QCOMPARE(fx.SaveStarts, QStringList{fx.Dir.path() + "/log.txt"});
    QCOMPARE(QDir(fx.Dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);

    // Saved as UTF-8, a line end after every line; an older file is replaced.
    fx.SavePath = fx.Dir.filePath("журнал.txt");
    WriteAll(fx.SavePath, QByteArray(1000, 'x'));
    w.mniSaveLog->trigger();
    QCOMPARE(ReadAll(fx.SavePath), QString("Очистка памяти...\nOk.\n").toUtf8());
    QVERIFY(fx.ErrorDialogs.isEmpty());

    // A path that cannot be written: one error that names it.
    fx.SavePath = fx.Dir.filePath("folder");
    QVERIFY(QDir(fx.Dir.path()).mkdir("folder"));
    w.mniSaveLog->trigger();
    QCOMPARE(fx.ErrorDialogs.size(), 1);
    QVERIFY2(fx.ErrorDialogs[0].contains(QDir::toNativeSeparators(fx.SavePath)), qPrintable(fx.ErrorDialogs[0]));

    // Cleared, and the log goes on from an empty pane.
    w.mniClearLog->trigger();
    QVERIFY(w.memInfo->toPlainText().isEmpty());
    w.Log("Ok.");
    QCOMPARE(w.memInfo->toPlainText(), QString("Ok."));
    QCOMPARE(w.memInfo->blockCount(), 1);
    fx.SavePath = fx.Dir.filePath("empty.txt");
    w.mniClearLog->trigger();
    w.mniSaveLog->trigger();
    QVERIFY(QFileInfo::exists(fx.SavePath));
    QCOMPARE(ReadAll(fx.SavePath), QByteArray());
}

// The log pane takes no typing: keys and pasted text leave the log, and the
// saved file, as the program wrote them; selecting and copying still work.
void TstShell::logReadOnly()
{
    WindowFixture fx;
    TfrmMain &w = fx.W();
    ShowAndWait(w);
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.Log("Очистка памяти...");
    w.Log("Ok.");
    w.memInfo->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.memInfo));
    QTest::keyClicks(w.memInfo, "typed");
    QTest::keyClick(w.memInfo, Qt::Key_Return);
    QTest::keyClick(w.memInfo, Qt::Key_Backspace);
    QTest::keyClick(w.memInfo, Qt::Key_Delete);
    QTest::keyClick(w.memInfo, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(fx.LogLines(), (QStringList{"Очистка памяти...", "Ok."}));

    QTest::keyClick(w.memInfo, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(w.memInfo->textCursor().selectedText(), QString("Очистка памяти...\u2029Ok."));

    fx.SavePath = fx.FilePath("log.txt");
    w.mniSaveLog->trigger();
    QCOMPARE(ReadAll(fx.SavePath), QString("Очистка памяти...\nOk.\n").toUtf8());
}

// ---------------------------------------------------------------- properties form

void TstShell::prjOptionsForm_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QString>("text");
    QTest::newRow("ledName") << "ledName" << QRect(84, 16, 121, 21) << QString();
    QTest::newRow("ledNameLabel") << "ledNameLabel" << QRect(25, 20, 56, 13) << "Название: ";
    QTest::newRow("ledVersion") << "ledVersion" << QRect(84, 40, 121, 21) << QString();
    QTest::newRow("ledVersionLabel") << "ledVersionLabel" << QRect(38, 44, 43, 13) << "Версия: ";
    QTest::newRow("memInfo") << "memInfo" << QRect(12, 68, 361, 93) << "memInfo";
    QTest::newRow("btnClose") << "btnClose" << QRect(300, 172, 75, 25) << "Закрыть";
    QTest::newRow("btnSave") << "btnSave" << QRect(216, 172, 75, 25) << "Сохранить";
}

void TstShell::prjOptionsForm()
{
    QFETCH(QString, name);
    QFETCH(QRect, rect);
    QFETCH(QString, text);
    TfrmPrjOptions f;
    auto *c = f.findChild<QWidget *>(name);
    QVERIFY(c);
    QCOMPARE(c->geometry(), rect);
    if (auto *l = qobject_cast<QLabel *>(c))
        QCOMPARE(l->text(), text);
    if (auto *b = qobject_cast<QPushButton *>(c))
        QCOMPARE(b->text(), text);
    if (auto *m = qobject_cast<QPlainTextEdit *>(c))
        QCOMPARE(m->toPlainText(), text);
    if (auto *e = qobject_cast<QLineEdit *>(c))
        QVERIFY(e->text().isEmpty());
}

void TstShell::prjOptionsFormFrame()
{
    TfrmPrjOptions f;
    QCOMPARE(f.objectName(), QString("frmPrjOptions"));
    QCOMPARE(f.windowTitle(), QString("Свойства проекта"));
    QVERIFY(f.isHidden());
    QCOMPARE(f.minimumSize(), QSize(TfrmPrjOptions::ClientWidth, TfrmPrjOptions::ClientHeight));
    QCOMPARE(f.maximumSize(), f.minimumSize());
    QVERIFY(!(f.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QCOMPARE(QFontInfo(f.font()).pixelSize(), 11);
    QCOMPARE(f.ledNameLabel->buddy(), static_cast<QWidget *>(f.ledName));
    QCOMPARE(f.ledVersionLabel->buddy(), static_cast<QWidget *>(f.ledVersion));

    // Tab order: name, version, information, "Закрыть", "Сохранить".
    auto next = [](QWidget *w) {
        do
            w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus));
        return w;
    };
    QCOMPARE(next(f.ledName), static_cast<QWidget *>(f.ledVersion));
    QCOMPARE(next(f.ledVersion), static_cast<QWidget *>(f.memInfo));
    QCOMPARE(next(f.memInfo), static_cast<QWidget *>(f.btnClose));
    QCOMPARE(next(f.btnClose), static_cast<QWidget *>(f.btnSave));
}

// Started as a copy of itself (programFolderFromExecutableBytes): a window
// over the executable's own folder, which notes how it shows that folder and
// stores its settings there at its end.
void TstShell::initMain()
{
    if (!qEnvironmentVariableIsSet(OwnFolderChild))
        return;
    int argc = 1;
    char arg0[] = "tst_shell";
    char *argv[] = {arg0, nullptr};
    {
        QApplication app(argc, argv);
        LoadQtTranslations();
        WindowFixture fx;
        TFormSeams seams = fx.Seams();
        seams.SaveLogDialog = nullptr;  // the program's own file dialog
        TfrmMain w(QString(), seams);
        auto note = [&w](const char *Name, const QByteArray &Text) {
            if (FILE *f = ::fopen(w.AppFilePath(Name).c_str(), "wb")) {
                ::fwrite(Text.constData(), 1, size_t(Text.size()), f);
                ::fclose(f);
            }
        };
        note("appdir.txt", P::AppDir(w).toUtf8());

        // "Сохранить журнал..." through the real dialog: where it opens (the
        // folder that holds this program and settings.ini), its save button,
        // and a file name typed into it.
        w.show();
        if (!QTest::qWaitForWindowExposed(&w))
            std::exit(3);
        QCoreApplication::processEvents();
        w.Log("Ok.");
        QByteArray seen;
        QTimer::singleShot(0, [&] {
            auto *d = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!d) {
                seen = "no dialog";
                return;
            }
            const QDir dir = d->directory();
            seen = QByteArray(dir.exists("tst_shell") && dir.exists("settings.ini") ? "in folder" : "elsewhere")
                   + "|" + d->labelText(QFileDialog::Accept).toUtf8();
            d->selectFile(QStringLiteral("журнал.txt"));
            QMetaObject::invokeMethod(d, "accept");
        });
        w.mniSaveLog->trigger();
        note("dialog.txt", seen + "|" + fx.ErrorDialogs.join('|').toUtf8());
    }
    std::exit(0);
}


// ---------------------------------------------------------------- keys, focus, icon, screen

// The main actions have keys (the captions stay without access keys).
void TstShell::windowKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("effect");
    QTest::newRow("F9 Записать") << int(Qt::Key_F9) << 0 << "program";
    QTest::newRow("F5 Обновить") << int(Qt::Key_F5) << 0 << "refresh";
    QTest::newRow("Esc Прервать") << int(Qt::Key_Escape) << 0 << "abort";
    QTest::newRow("F6 Подкл.") << int(Qt::Key_F6) << 0 << "connect";
    QTest::newRow("F7 Откл.") << int(Qt::Key_F7) << 0 << "disconnect";
    QTest::newRow("Ctrl+F the filter") << int(Qt::Key_F) << int(Qt::ControlModifier) << "filter";
}

void TstShell::windowKeys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, effect);
    WindowFixture fx;
    TfrmMain &w = fx.W();
    ShowAndWait(w);
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.memPrjInfo->setFocus();
    if (effect == "refresh")
        fx.WriteFile("projects/new.txt", "Name: New\r\nq\r\n");
    if (effect == "disconnect")
        w.btnConnect->click();
    QCOMPARE(w.lstProjects->topLevelItemCount(), 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    w.WaitIdle();
    if (effect == "program")
        QCOMPARE(fx.LogLines(), QStringList{"Нет активного проекта."});
    else if (effect == "refresh")
        QCOMPARE(w.lstProjects->topLevelItemCount(), 1);
    else if (effect == "abort")
        QVERIFY(w.Engine().Aborted());
    else if (effect == "connect" || effect == "disconnect")
        QCOMPARE(w.btnConnect->isEnabled(), effect == "disconnect");
    else
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.edtFilter));
    // The button's tip names its key.
    if (effect != "filter") {
        QPushButton *b = effect == "program" ? w.btnProg : effect == "refresh" ? w.Button1
                         : effect == "abort"  ? w.btnBreak : effect == "connect" ? w.btnConnect : w.btnDisconnect;
        QVERIFY2(b->toolTip().endsWith(QKeySequence(key).toString(QKeySequence::NativeText) + ")"),
                 qPrintable(b->toolTip()));
    }
}

// The list shows where the focus is: taking the focus it gets a current row
// (none selected, nothing loaded) with a frame drawn round it.
void TstShell::listFocusVisible()
{
    WindowFixture fx;
    fx.WriteFile("projects/a.txt", "Name: A\r\nq\r\n");
    fx.WriteFile("projects/b.txt", "Name: B\r\nq\r\n");
    TfrmMain &w = fx.W();
    ShowAndWait(w);
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.memPrjInfo->setFocus();
    QCoreApplication::processEvents();
    const QImage before = w.lstProjects->viewport()->grab().toImage();
    w.lstProjects->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(w.lstProjects->hasFocus());
    QCOMPARE(w.lstProjects->currentIndex().row(), 0);
    QVERIFY(w.lstProjects->selectedItems().isEmpty());
    QVERIFY(w.memPrjInfo->toPlainText().isEmpty());
    const QImage focused = w.lstProjects->viewport()->grab().toImage();
    QVERIFY(focused != before);
    w.memPrjInfo->setFocus();
    QTRY_VERIFY(!w.lstProjects->hasFocus());
    QCOMPARE(w.lstProjects->viewport()->grab().toImage(), before);
}

// The running window carries the program's own icon.
void TstShell::windowIcon()
{
    WindowFixture fx;
    const QIcon icon = fx.W().windowIcon();
    QVERIFY(!icon.isNull());
    for (int size : {16, 32, 256})
        QVERIFY2(icon.availableSizes().contains(QSize(size, size)), qPrintable(QString::number(size)));
    // Drawn, not blank: the chip's dark body left of the arrow.
    const QImage drawn = icon.pixmap(32, 32).toImage();
    QVERIFY(qGray(drawn.pixel(8, 22)) < 100 && qAlpha(drawn.pixel(8, 22)) == 255);
}

// Stored bounds larger than the screen are made to fit the screen's
// available area; bounds that fit are kept as stored.
void TstShell::fitsTheScreen_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("asStored");
    QTest::newRow("fits") << QByteArray("Left=6\r\nTop=4\r\nWidth=624\r\nHeight=453\r\n") << true;
    QTest::newRow("taller than the screen (another scale)")
        << QByteArray("Left=6\r\nTop=4\r\nWidth=624\r\nHeight=1800\r\n") << false;
    QTest::newRow("wider and past the right edge")
        << QByteArray("Left=300\r\nTop=4\r\nWidth=3000\r\nHeight=453\r\n") << false;
}

void TstShell::fitsTheScreen()
{
    QFETCH(QByteArray, ini);
    QFETCH(bool, asStored);
    WindowFixture fx;
    fx.WriteFile("settings.ini", "[MainWin]\r\n" + ini);
    TfrmMain &w = fx.W();
    ShowAndWait(w);
    const QRect room = w.screen()->availableGeometry();
    const TWindowRect stored = w.Core().Settings().Rect;
    const QRect outer = w.frameGeometry();
    if (asStored)
        QCOMPARE(outer, QRect(stored.Left, stored.Top, stored.Width, stored.Height));
    else
        QVERIFY2(room.contains(outer), qPrintable(QStringLiteral("%1,%2 %3x%4 in %5x%6")
                                                      .arg(outer.x()).arg(outer.y()).arg(outer.width())
                                                      .arg(outer.height()).arg(room.width()).arg(room.height())));
}

// --help and --version print and end without a window (and without a
// display); with no display the window says so and ends.
void TstShell::programArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");   // the start of stdout
    QTest::addColumn<QString>("err");   // the start of stderr
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "molvar_bsl 1." << "";
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage: molvar_bsl [--help | --version]\n" << "";
    QTest::newRow("-h") << QStringList{"-h"} << 0 << "Usage: molvar_bsl" << "";
    QTest::newRow("no display") << QStringList() << 1 << ""
                                << "molvar_bsl: no display (DISPLAY and WAYLAND_DISPLAY are not set)";
}

void TstShell::programArguments()
{
#ifndef MOLVAR_WINDOW_EXE
    QSKIP("the window program is not built here");
#else
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QTemporaryDir home;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    env.insert("HOME", home.path());   // an installed copy would make its folders here
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(home.path());
    p.start(MOLVAR_WINDOW_EXE, args);
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), exitCode);
    const QString gotOut = QString::fromUtf8(p.readAllStandardOutput());
    const QString gotErr = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(gotOut.left(out.size()) == out && out.isEmpty() == gotOut.isEmpty(), qPrintable(gotOut));
    QVERIFY2(gotErr.left(err.size()) == err && err.isEmpty() == gotErr.isEmpty(), qPrintable(gotErr));
#endif
}

QTEST_MAIN(TstShell)
#include "tst_shell.moc"
