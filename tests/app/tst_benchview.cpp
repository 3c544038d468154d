// The Qt bench view over the single-board window: the switch between the
// views and what settings.ini keeps of it, the tiles of a run on simulated
// boards (pseudo-terminals behind "COM 2", "COM 4", ...), "Прервать" for
// all, and a refused start.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "benchview.h"
#include "fixture.h"
#include "prjimage.h"
#include "sio.h"

namespace {

const std::vector<uint8_t> Code = testkit::Pattern(80, 3);

// Boards on pseudo-terminals: a ROM loader each, Silent ones not in their
// loader, Slow ones paced with late replies.
struct TBoards {
    std::vector<std::unique_ptr<bslsim::BslTarget>> Chips;
    std::vector<std::unique_ptr<bslsim::PtyTarget>> Ptys;

    TBoards(int Count, std::vector<int> Silent = {}, bool Slow = false)
    {
        for (int i = 0; i < Count; ++i) {
            auto T = std::make_unique<bslsim::BslTarget>();
            T->SetStartInLoader(std::find(Silent.begin(), Silent.end(), i) == Silent.end());
            T->SetVersion(0x01, 0x61);
            bslsim::PtyTarget::Options Opt;
            Opt.Paced = Slow;
            Opt.ReplyDelayMs = Slow ? 300 : 0;
            Ptys.push_back(std::make_unique<bslsim::PtyTarget>(T.get(), Opt));
            Chips.push_back(std::move(T));
        }
    }
    // settings.ini: board i on "COM 2i+2", then Extra.
    QByteArray Settings(const QByteArray &Extra = {}) const
    {
        QByteArray Ini = "[MainWin]\r\nPort=0\r\n[Ports]\r\n";
        for (size_t i = 0; i < Ptys.size(); ++i)
            Ini += "COM" + QByteArray::number(2 * int(i) + 2) + "=" + QByteArray::fromStdString(Ptys[i]->SlavePath())
                   + "\r\n";
        return Ini + "[Bsl]\r\nRetries=0\r\n" + Extra;
    }
};

// A database server that does not answer: a socket listening on 127.0.0.1
// whose connections stay in its backlog, never accepted, never answered.
// Closing it resets them.
struct TSilentServer {
    int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int Port = 0;

    TSilentServer()
    {
        sockaddr_in A{};
        A.sin_family = AF_INET;
        A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t Size = sizeof A;
        if (Fd >= 0 && ::bind(Fd, reinterpret_cast<sockaddr *>(&A), Size) == 0 && ::listen(Fd, 8) == 0
            && ::getsockname(Fd, reinterpret_cast<sockaddr *>(&A), &Size) == 0)
            Port = ntohs(A.sin_port);
    }
    void Close()
    {
        if (Fd >= 0)
            ::close(Fd);
        Fd = -1;
    }
    ~TSilentServer() { Close(); }
};

void WriteProject(WindowFixture &F)
{
    TMolvarProject P;
    P.Name = "Bench";
    P.Blocks.push_back(MakeBlock(0xF000, Code.data(), Code.size()));
    std::string Error;
    QDir().mkpath(F.FilePath("projects"));
    QVERIFY2(SaveProjectFile(P, F.FilePath("projects/fw.txt").toStdString(), Error), Error.c_str());
}

}  // namespace

class TstBenchView : public QObject
{
    Q_OBJECT

private slots:
    void switchAndRemember();
    void runShowsTiles();
    void abortAll();
    void closeStopsRun();
    void refusedStart();
    void silentDatabase_data();
    void silentDatabase();
};

// Ctrl+B in the single-board window puts the bench in its place; "Один блок"
// gives it back; [Bench] Active keeps the last one, and a window started
// with it set opens on the bench.
void TstBenchView::switchAndRemember()
{
    WindowFixture F(&SioBinding());
    TBoards B(1);
    F.WriteFile("settings.ini", B.Settings());
    WriteProject(F);
    {
        TfrmBench Bench(F.W(), SioBinding());
        ShowWithBench(F.W(), Bench);
        QVERIFY(QTest::qWaitForWindowExposed(&F.W()));
        QVERIFY(!Bench.isVisible());
        F.W().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&F.W()));
        QTest::keyClick(&F.W(), Qt::Key_B, Qt::ControlModifier);
        QTRY_VERIFY(Bench.isVisible());
        QVERIFY(!F.W().isVisible());
        QCOMPARE(Bench.geometry().topLeft(), F.W().geometry().topLeft());
        QVERIFY(ReadAll(F.FilePath("settings.ini")).contains("[Bench]\r\nActive=1\r\n"));
        Bench.chkPorts[3]->click();   // "COM 4"
        Bench.btnSingle->click();
        QVERIFY(F.W().isVisible());
        QVERIFY(!Bench.isVisible());
        QVERIFY(ReadAll(F.FilePath("settings.ini")).contains("[Bench]\r\nActive=0\r\nPorts=4\r\nProject=fw.txt\r\n"));
        Bench.ShowBench();
    }
    F.Window.reset();
    // The single-board window stores its own keys beside them.
    const QByteArray Ini = ReadAll(F.FilePath("settings.ini"));
    QVERIFY2(Ini.contains("\r\nWidth=624\r\n") && Ini.contains("[Bench]\r\nActive=1\r\nPorts=4\r\n"), Ini);
    TfrmMain &Again = F.Open();
    TfrmBench Bench(Again, SioBinding());
    ShowWithBench(Again, Bench);
    QVERIFY(Bench.isVisible());
    QVERIFY(!Again.isVisible());
    QVERIFY(Bench.chkPorts[3]->isChecked());
    QCOMPARE(Bench.Tiles.size(), size_t(1));
    QCOMPARE(Bench.Tiles[0].Port->text(), QString("COM 4"));
}

// A run: every ticked board gets its tile in port order, green "Ok." with a
// full bar for a board that passed, red "Ошибка!" with the failing step for
// one that did not, and the tally; the controls are back afterwards.
void TstBenchView::runShowsTiles()
{
    WindowFixture F(&SioBinding());
    TBoards B(4, {1});
    F.WriteFile("settings.ini", B.Settings());
    WriteProject(F);
    TfrmBench Bench(F.W(), SioBinding());
    QStringList Boxes;
    Bench.ErrorBox = [&Boxes](const QString &T) { Boxes << T; };
    Bench.ShowBench();
    for (int p : {8, 2, 6, 4})
        Bench.chkPorts[size_t(p - 1)]->click();
    QCOMPARE(Bench.cbxProject->currentText(), QString("Bench (fw.txt)"));
    Bench.btnProg->click();
    QVERIFY(!Bench.btnProg->isEnabled());
    QVERIFY(Bench.btnBreak->isEnabled());
    Bench.WaitIdle();
    QVERIFY(Boxes.isEmpty());
    QVERIFY(Bench.btnProg->isEnabled());
    QVERIFY(!Bench.btnBreak->isEnabled());
    QCOMPARE(Bench.Tiles.size(), size_t(4));
    for (size_t i = 0; i < 4; ++i) {
        const TfrmBench::TTile &T = Bench.Tiles[i];
        const bool Ok = i != 1;
        QCOMPARE(T.Port->text(), "COM " + QString::number(2 * i + 2));
        QCOMPARE(T.Device->text(), QString::fromStdString(B.Ptys[i]->SlavePath()) + (Ok ? ", BSL 01.61" : ""));
        QCOMPARE(T.Verdict->text(), QString(Ok ? "Ok." : "Ошибка!"));
        QVERIFY(T.Verdict->styleSheet().contains(Ok ? "#2e7d32" : "#c62828"));
        QCOMPARE(T.Step->text(), QString(Ok ? "" : "Очистка памяти: нет ответа"));
        QCOMPARE(T.Bar->value(), Ok ? 1000 : 0);
        if (Ok)
            QCOMPARE(B.Chips[i]->Memory(0xF000, Code.size()), Code);
    }
    QCOMPARE(Bench.lblTally->text(), QString("Плат: 4   Ok: 3   Ошибка: 1"));
    // The bench view's picture (for the README).
    if (qEnvironmentVariableIsSet("MOLVAR_BENCH_SHOT")) {
        Bench.resize(900, 420);
        QCoreApplication::processEvents();
        Bench.grab().save(qEnvironmentVariable("MOLVAR_BENCH_SHOT"));
    }
}

// "Прервать" stops every board: each tile ends red, "прервано".
void TstBenchView::abortAll()
{
    WindowFixture F(&SioBinding());
    TBoards B(3, {}, true);
    F.WriteFile("settings.ini", B.Settings("[Bench]\r\nPorts=2,4,6\r\n"));
    WriteProject(F);
    TfrmBench Bench(F.W(), SioBinding());
    Bench.ShowBench();
    Bench.btnProg->click();
    QVERIFY(Bench.Core().Running());
    Bench.btnBreak->click();
    Bench.WaitIdle();
    for (const TfrmBench::TTile &T : Bench.Tiles) {
        QCOMPARE(T.Verdict->text(), QString("Ошибка!"));
        QVERIFY2(T.Step->text().endsWith(": прервано"), qPrintable(T.Step->text()));
    }
    QCOMPARE(Bench.lblTally->text(), QString("Плат: 3   Ok: 0   Ошибка: 3"));
}

// Closing the bench during a run stops every board first; the window
// closes, and takes the single-board window with it, once they have.
void TstBenchView::closeStopsRun()
{
    WindowFixture F(&SioBinding());
    TBoards B(2, {}, true);
    F.WriteFile("settings.ini", B.Settings("[Bench]\r\nPorts=2,4\r\n"));
    WriteProject(F);
    ShowAndWait(F.W());
    TfrmBench Bench(F.W(), SioBinding());
    Bench.ShowBench();
    Bench.btnProg->click();
    QVERIFY(!Bench.close());
    QVERIFY(Bench.isVisible());
    Bench.WaitIdle();
    QTRY_VERIFY(!Bench.isVisible());
    QVERIFY(!F.W().isVisible());
    QCOMPARE(Bench.lblTally->text(), QString("Плат: 2   Ok: 0   Ошибка: 2"));
    for (const auto &Chip : B.Chips)
        QVERIFY(Chip->Memory(0xF000, Code.size()) != Code);
}

// A start the core refuses is a box, and nothing runs; a value of the
// settings the bench does not know is named in the single-board log.
void TstBenchView::refusedStart()
{
    WindowFixture F(&SioBinding());
    TBoards B(1);
    F.WriteFile("settings.ini", B.Settings("[Production]\r\nSerialSize=8\r\n"));
    WriteProject(F);
    TfrmBench Bench(F.W(), SioBinding());
    QStringList Boxes;
    Bench.ErrorBox = [&Boxes](const QString &T) { Boxes << T; };
    Bench.btnProg->click();
    QCOMPARE(Boxes, QStringList{"Не отмечен ни один порт."});
    QVERIFY(!Bench.Core().Running());
    QVERIFY(Bench.btnProg->isEnabled());
    QVERIFY(F.LogLines().contains("settings.ini, [Production]: неизвестное значение SerialSize=8, используется 2."));
}

// A start on a database that does not answer returns at once: the window's
// events go on, the tally says it connects, "Записать" waits. "Прервать" or
// closing the window cancels the start with no box; left alone the login
// times out and the refusal is a box. Either way no board is touched and the
// tally is drawn anew.
void TstBenchView::silentDatabase_data()
{
    QTest::addColumn<QString>("action");   // what the operator does while the start waits
    QTest::addColumn<QString>("box");      // the box's start; empty: none
    QTest::newRow("abort") << "abort" << QString();
    QTest::newRow("close") << "close" << QString();
    QTest::newRow("login times out") << QString() << "База данных недоступна, запись не начата: ";
}

void TstBenchView::silentDatabase()
{
    QFETCH(QString, action);
    QFETCH(QString, box);
    TSilentServer Db;
    QVERIFY(Db.Port > 0);
    qputenv(DbPasswordVariable, "not-asked-for");
    WindowFixture F(&SioBinding());
    TBoards B(1);
    F.WriteFile("settings.ini",
                B.Settings("[Bench]\r\nPorts=2\r\n[Production]\r\nDatabase=Driver=PostgreSQL Unicode;"
                           "Server=127.0.0.1;Port=" + QByteArray::number(Db.Port) + ";Database=x;Uid=molvar\r\n"));
    WriteProject(F);
    ShowAndWait(F.W());
    TfrmBench Bench(F.W(), SioBinding());
    QStringList Boxes;
    Bench.ErrorBox = [&Boxes](const QString &T) { Boxes << T; };
    Bench.ShowBench();
    Bench.btnProg->click();
    QVERIFY(Bench.Core().Phase() == TBenchPhase::Connecting);
    QCOMPARE(Bench.lblTally->text(), QString("Плат: 1   Ok: 0   Ошибка: 0\nПодключение к базе данных..."));
    QVERIFY(!Bench.btnProg->isEnabled());
    QVERIFY(Bench.btnBreak->isEnabled());
    bool Fired = false;
    QTimer::singleShot(20, &Bench, [&Fired] { Fired = true; });
    QTRY_VERIFY(Fired);
    QVERIFY(Bench.Core().Phase() == TBenchPhase::Connecting);

    if (action == "abort") {
        Bench.btnBreak->click();
        Db.Close();
    } else if (action == "close") {
        QVERIFY(!Bench.close());
        QVERIFY(Bench.isVisible());
        Db.Close();
        QTRY_VERIFY_WITH_TIMEOUT(!Bench.isVisible(), 120000);
        QVERIFY(!F.W().isVisible());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!Bench.Core().Running(), 120000);
    qunsetenv(DbPasswordVariable);
    QCOMPARE(Boxes.size(), box.isEmpty() ? 0 : 1);
    if (!box.isEmpty())
        QVERIFY2(Boxes[0].startsWith(box), qPrintable(Boxes[0]));
    QVERIFY(Bench.Core().Tiles()[0].Verdict == TBenchVerdict::Idle);
    QVERIFY(B.Chips[0]->Memory(0xF000, Code.size()) != Code);
    QCOMPARE(Bench.lblTally->text(), QString::fromStdString(Bench.Core().TallyText()));
    QCOMPARE(Bench.lblTally->text(), QString("Плат: 1   Ok: 0   Ошибка: 0"));
    QVERIFY(Bench.btnProg->isEnabled());
}

QTEST_MAIN(TstBenchView)
#include "tst_benchview.moc"
