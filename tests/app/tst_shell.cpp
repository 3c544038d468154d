// The application shell: the INI file, the settings round trip, the main
// window's controls and layout, and the project properties form.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTest>
#include <QTreeWidget>

#include "Molvar_BSL.h"
#include "PrjOptions.h"
#include "bslsim.h"
#include "inifile.h"
#include "probe.h"
#include "sio.h"

namespace {

using P = TfrmMainProbe;

// Seams that record dialogs instead of showing them, and a port that records
// every call (the shell must make none).
struct TFixture {
    QStringList Errors;
    QStringList Messages;
    bslsim::ScriptedPort Port;

    TFormSeams Seams()
    {
        TFormSeams s;
        s.Sio = &Port;
        s.Sleep = [](unsigned) {};
        s.ErrorDialog = [this](const QString &Text) { Errors << Text; };
        s.MessageBox = [this](const QString &Text, const QString &) { Messages << Text; };
        s.ProcessMessages = [] {};
        return s;
    }
};

QByteArray ReadAll(const QString &Path)
{
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString &Path, const QByteArray &Data)
{
    QFile f(Path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(Data), Data.size());
}

// The window's client area, where the table of places holds.
QSize ClientSize(TfrmMain &w)
{
    return w.centralWidget()->size();
}

void ShowAndWait(TfrmMain &w)
{
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
}

void ResizeClient(TfrmMain &w, const QSize &Client)
{
    w.resize(Client);
    QTRY_COMPARE(ClientSize(w), Client);
}

const char *const HiddenButtons[] = {"btnPsw", "btnVerPatch", "btnReset", "btnRead",
                                     "btnGo",  "btnMassEraze", "btnOptions"};

}  // namespace

class TstShell : public QObject
{
    Q_OBJECT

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
    void portsSectionMapsDevices();

    void controlsAtDesignSize_data();
    void controlsAtDesignSize();
    void serviceButtonsOutOfSight_data();
    void serviceButtonsOutOfSight();
    void resizeKeepsFixedParts_data();
    void resizeKeepsFixedParts();
    void fontsAndPanes();
    void tabOrder();
    void portListTyping();
    void logAppendsAndScrolls();

    void prjOptionsForm_data();
    void prjOptionsForm();
    void prjOptionsFormFrame();
};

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
    const auto r = TIniFile::ParseInteger(text);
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
    const TIniFile ini(path);
    const auto raw = ini.ReadRaw("MainWin", key);
    QCOMPARE(raw.has_value(), found);
    if (found)
        QCOMPARE(*raw, value);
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
    TIniFile ini(path);
    QVERIFY(ini.WriteInteger("MainWin", key, 5));
    QCOMPARE(ReadAll(path), after);
    QCOMPARE(ini.ReadInteger("MainWin", key, -1), 5);  // the object sees its own write
}

void TstShell::iniWriteFailure()
{
    QTemporaryDir dir;
    // A path that is a folder can never be written, whoever runs the test.
    const QString path = dir.filePath("settings.ini");
    QVERIFY(QDir(dir.path()).mkdir("settings.ini"));
    TIniFile ini(path);
    QVERIFY(!ini.WriteInteger("MainWin", "Left", 1));
    QVERIFY(QFileInfo(path).isDir());
    // A folder that does not exist.
    TIniFile missing(dir.filePath("no/such/settings.ini"));
    QVERIFY(!missing.WriteInteger("MainWin", "Left", 1));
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
    QFETCH(QByteArray, ini);
    QFETCH(QRect, outer);
    QFETCH(int, index);
    QFETCH(QByteArray, written);
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    if (!ini.isNull())
        WriteAll(path, ini);

    TFixture fx;
    {
        TfrmMain w(dir.path(), fx.Seams());
        QCOMPARE(P::AppDir(w), dir.path() + "/");
        QCOMPARE(w.cbxPort->currentIndex(), index);
        QCOMPARE(w.cbxPort->currentText(), index >= 0 ? QString("COM %1").arg(index + 1) : QString());
        QCOMPARE(P::Port(w), index + 1);
        QVERIFY(!P::Project(w).Complete);
        QVERIFY(P::Patch(w).BlockCount() == 0);

        ShowAndWait(w);
        QVERIFY(!w.isMaximized());
        // The stored numbers are the outer bounds, frame included.
        QTRY_COMPARE(w.frameGeometry(), outer);
        w.close();
    }
    QVERIFY(fx.Errors.isEmpty());
    QVERIFY(fx.Port.Calls.empty());  // the port is neither opened nor closed
    QCOMPARE(ReadAll(path), written);

    // A second start from what was stored comes up the same.
    {
        TfrmMain w(dir.path(), fx.Seams());
        ShowAndWait(w);
        QTRY_COMPARE(w.frameGeometry(), outer);
        QCOMPARE(w.cbxPort->currentIndex(), index);
    }
    QCOMPARE(ReadAll(path), written);
}

void TstShell::settingsKeepOtherContent()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    WriteAll(path, "; written by hand\r\n"
                   "[Ports]\r\nCOM3=/dev/ttyUSB0\r\n"
                   "\r\n"
                   "[MainWin]\r\nPort=4\r\nColour=red\r\nLeft=50\r\n"
                   "; end of window settings\r\n"
                   "\r\n"
                   "[Last]\r\nA=1\r\n");
    TFixture fx;
    {
        TfrmMain w(dir.path(), fx.Seams());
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
    TFixture fx;
    {
        TfrmMain w(appDir, fx.Seams());
        QCOMPARE(w.frameGeometry(), QRect(6, 4, 624, 453));  // read as missing: defaults
        QCOMPARE(P::Port(w), 1);
        QVERIFY(fx.Errors.isEmpty());
    }
    QCOMPARE(fx.Errors.size(), 1);
    QVERIFY2(fx.Errors[0].contains(QDir::toNativeSeparators(path)), qPrintable(fx.Errors[0]));
    QVERIFY(fx.Messages.isEmpty());
    QCOMPARE(QFileInfo(path).isDir(), !folderMissing);
}

// [Ports] COMn=<device> tells the binding which device "COM n" opens.
void TstShell::portsSectionMapsDevices()
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    QVERIFY(grantpt(master) == 0 && unlockpt(master) == 0);
    const QByteArray slave = ptsname(master);

    QTemporaryDir dir;
    WriteAll(dir.filePath("settings.ini"),
             "[Ports]\nCOM3=" + slave + "\nCOM4=" + dir.filePath("no-such-device").toUtf8() + "\n");
    TFixture fx;
    {
        TfrmMain w(dir.path(), fx.Seams());
        TSioApi &real = SioBinding();
        QCOMPARE(real.sio_open(3), int(SIO_OK));
        QCOMPARE(real.sio_close(3), int(SIO_OK));
        QCOMPARE(real.sio_open(4), int(SIO_OPENFAIL));
    }
    sio_SetDevice(3, "");
    sio_SetDevice(4, "");
    ::close(master);
    // Nothing is written into [Ports].
    QVERIFY(ReadAll(dir.filePath("settings.ini")).startsWith("[Ports]\nCOM3=" + slave + "\nCOM4="));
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
    row("lstProjects", "Panel1", {1, 77, 342, 161});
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
    QTemporaryDir dir;
    TFixture fx;
    TfrmMain w(dir.path(), fx.Seams());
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
    QTemporaryDir dir;
    TFixture fx;
    TfrmMain w(dir.path(), fx.Seams());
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
    QTest::newRow("wider and taller") << QSize(790, 580);
    QTest::newRow("narrower and lower") << QSize(500, 300);
    QTest::newRow("smaller than the fixed parts") << QSize(300, 200);
}

void TstShell::resizeKeepsFixedParts()
{
    QFETCH(QSize, client);
    QTemporaryDir dir;
    TFixture fx;
    TfrmMain w(dir.path(), fx.Seams());
    ShowAndWait(w);
    ResizeClient(w, client);
    const int cw = client.width(), ch = client.height();
    QCOMPARE(w.pnlMain->geometry(), QRect(0, 0, cw, 241));
    QCOMPARE(w.Panel1->geometry(), QRect(1, 1, 344, 239));
    QCOMPARE(w.Panel2->geometry(), QRect(1, 1, 342, 76));
    QCOMPARE(w.lstProjects->geometry(), QRect(1, 77, 342, 161));
    QCOMPARE(w.memPrjInfo->geometry(), QRect(345, 1, qMax(0, cw - 346), 239));
    // The log pane fills its area but for the progress strip under it.
    QWidget *logArea = w.memInfo->parentWidget();
    QCOMPARE(logArea->geometry(), QRect(0, 241, cw, qMax(0, ch - 241)));
    QCOMPARE(w.memInfo->geometry().topLeft(), QPoint(0, 0));
    QCOMPARE(w.memInfo->width(), cw);
    if (logArea->height() > 40)
        QVERIFY(w.memInfo->geometry().bottom() < w.barProgress->geometry().top());
    QCOMPARE(w.Button1->geometry(), QRect(12, 44, 93, 25));
}

void TstShell::fontsAndPanes()
{
    QTemporaryDir dir;
    TFixture fx;
    TfrmMain w(dir.path(), fx.Seams());
    for (QPlainTextEdit *pane : {w.memPrjInfo, w.memInfo}) {
        const QFontInfo fi(pane->font());
        QVERIFY2(fi.fixedPitch(), qPrintable(fi.family()));
        QCOMPARE(fi.pixelSize(), 11);
        QCOMPARE(pane->palette().color(QPalette::Base), w.palette().color(QPalette::Button));
        QCOMPARE(pane->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(pane->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(pane->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QVERIFY(!pane->isReadOnly());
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
    QTemporaryDir dir;
    TFixture fx;
    TfrmMain w(dir.path(), fx.Seams());
    ShowAndWait(w);
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.memPrjInfo->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.memPrjInfo));
    const QStringList expected = {"lstProjects", "cbxPort", "btnConnect", "btnDisconnect",
                                  "Button1",     "btnProg", "cbxInfo",    "btnBreak",
                                  "memInfo",     "memPrjInfo"};
    QStringList seen;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(seen, expected);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.memInfo));
}

// A pick from the list or a typed text equal to an item selects that port;
// any other text selects none (FPort 0, stored as -1).
void TstShell::portListTyping()
{
    QTemporaryDir dir;
    TFixture fx;
    {
        TfrmMain w(dir.path(), fx.Seams());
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
        QCOMPARE(P::Port(w), 0);
        w.close();
    }
    QVERIFY(ReadAll(dir.filePath("settings.ini")).contains("\nPort=-1\n"));
}

void TstShell::logAppendsAndScrolls()
{
    QTemporaryDir dir;
    TFixture fx;
    TfrmMain w(dir.path(), fx.Seams());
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

QTEST_MAIN(TstShell)
#include "tst_shell.moc"
