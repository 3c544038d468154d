// The window's core without any window toolkit: a view of plain C++ whose
// posted calls a loop of the test runs, as a native window's message loop
// would. Shows that jobs run off the window's thread, that every report comes
// back on it in order, that boxes wait for the window, and that closing and
// shutting down stop a job; and the core's list order and settings rules.
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QtTest>

#include "bslsim.h"
#include "fixture.h"
#include "maincore.h"

using bslsim::BslTarget;
using bslsim::FaultKind;
using bslsim::ScriptedPort;

namespace {

// A window without a toolkit: posted calls wait in a queue until Pump runs
// them on the thread that made the view.
struct TPlainView : TMainView {
    std::mutex M;
    std::deque<std::function<void()>> Queue;
    const std::thread::id Window = std::this_thread::get_id();
    QStringList Lines;            // the log pane
    QStringList Events;           // "run 1 1", "run 0 0", "box T", "error T", "close", "connected 1"
    bool ReportOffThread = false; // a report arrived on another thread

    void Post(std::function<void()> Call) override
    {
        std::lock_guard<std::mutex> L(M);
        Queue.push_back(std::move(Call));
    }
    bool OnWindowThread() const override { return std::this_thread::get_id() == Window; }
    void Check() { ReportOffThread = ReportOffThread || !OnWindowThread(); }
    void AppendLog(const std::string &Line) override
    {
        Check();
        Lines << QString::fromStdString(Line);
    }
    void ShowProgress(int) override { Check(); }
    void ErrorDialog(const std::string &Text) override
    {
        Check();
        Events << "error " + QString::fromStdString(Text);
    }
    void MessageBox(const std::string &Text, const std::string &) override
    {
        Check();
        Events << "box " + QString::fromStdString(Text);
    }
    void RunStateChanged(bool Running, bool Progress) override
    {
        Check();
        Events << QStringLiteral("run %1 %2").arg(int(Running)).arg(int(Progress));
    }
    void ConnectionChanged(bool Connected) override { Events << QStringLiteral("connected %1").arg(int(Connected)); }
    void CloseNow() override { Events << "close"; }

    size_t Queued()
    {
        std::lock_guard<std::mutex> L(M);
        return Queue.size();
    }

    // Runs the calls posted so far.
    void Pump()
    {
        for (;;) {
            std::function<void()> Call;
            {
                std::lock_guard<std::mutex> L(M);
                if (Queue.empty())
                    return;
                Call = std::move(Queue.front());
                Queue.pop_front();
            }
            Call();
        }
    }

    // Pumps until the core's job has ended (a generous ceiling against a hang).
    bool WaitIdle(TMainCore &Core)
    {
        const QDeadlineTimer Ceiling(60000);
        while (Core.Running() && !Ceiling.hasExpired()) {
            Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Pump();
        return !Core.Running();
    }
};

// A core over a temporary folder with one project, on a simulated chip.
struct TCoreBench {
    QTemporaryDir Dir;
    BslTarget Target;
    ScriptedPort Port{&Target};
    TPlainView View;
    std::unique_ptr<TMainCore> Core;

    explicit TCoreBench(const QByteArray &Project = "Name: P\r\n@F000\r\n31 40 00 0A\r\n@FFFE\r\n00 F0\r\nq\r\n")
    {
        Target.SetVersion(0x01, 0x61);
        WriteAll(Dir.filePath("projects/p.txt"), Project);
        // Each fault shows as it comes: no resends (the engine's tests cover them).
        WriteAll(Dir.filePath("settings.ini"), "[Bsl]\r\nRetries=0\r\n");
        Core = std::make_unique<TMainCore>(View, Port, QFile::encodeName(Dir.path()).toStdString());
        Core->SetSleep([](unsigned) {});
    }
};

}  // namespace

class TstAppCore : public QObject
{
    Q_OBJECT

private slots:
    void runReportsOnWindowThread();
    void boxWaitsForTheWindow();
    void closeDuringRun();
    void shutdownWithBoxOpen();
    void listAndSelection();
    void shownNameOrder_data();
    void shownNameOrder();
    void bslSection_data();
    void bslSection();
    void elapsedText_data();
    void elapsedText();
};

// A whole run: the job runs aside, every line and state change reaches the
// window on its own thread and in order, nothing before the window pumps.
void TstAppCore::runReportsOnWindowThread()
{
    TCoreBench B;
    TMainCore &C = *B.Core;
    const auto Rows = C.RefreshProjects();
    QVERIFY(Rows && Rows->size() == 1);
    QVERIFY(C.SelectProject(Rows->front().File));
    C.Program();
    QVERIFY(C.Running());
    QCOMPARE(B.View.Events, QStringList{"run 1 1"});
    // Refused while the run uses the project and the port.
    QVERIFY(!C.RefreshProjects());
    QVERIFY(!C.SelectProject("p.txt"));
    C.MassErase();
    QVERIFY(B.View.WaitIdle(C));
    QVERIFY(!B.View.ReportOffThread);
    QCOMPARE(B.View.Events, (QStringList{"run 1 1", "run 0 0"}));
    QCOMPARE(B.View.Lines.last(), QString("Запуск программы..."));
    QCOMPARE(B.View.Lines.count("Очистка памяти..."), 1);  // the erase click above did nothing
    QCOMPARE(B.Target.Memory(0xF000, 4), std::vector<uint8_t>({0x31, 0x40, 0x00, 0x0A}));
    QVERIFY(B.Target.Running());
}

// A loader that does not answer: the engine's box is shown by the window, on
// its thread, and the job waits for it before it logs the failure.
void TstAppCore::boxWaitsForTheWindow()
{
    TCoreBench B;
    B.Target.AddFault({FaultKind::NoSyncAnswer, 0});
    B.Core->MassErase();
    // Nothing of the box before the window runs its queue.
    const QDeadlineTimer Ceiling(60000);
    while (B.View.Queued() < 2 && !Ceiling.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QVERIFY(B.Core->Running());
    QCOMPARE(B.View.Events, QStringList{"run 1 0"});
    QVERIFY(B.View.WaitIdle(*B.Core));
    QCOMPARE(B.View.Events, (QStringList{"run 1 0", "box Нет ответа от BSL.", "run 0 0"}));
    QCOMPARE(B.View.Lines, (QStringList{"Очистка памяти...", "Ошибка!"}));
}

// Closing during a run stops the run; the window is told to close once it has.
void TstAppCore::closeDuringRun()
{
    TCoreBench B;
    TMainCore &C = *B.Core;
    QVERIFY(C.SelectProject("p.txt"));
    bool Asked = false;
    B.Port.OnRead = [&] {
        if (B.Target.FramesReceived() == 2 && !Asked) {
            Asked = true;
            B.View.Post([&C] { QVERIFY(!C.CloseRequested()); });
            // The run waits here until the window has asked it to stop.
            const QDeadlineTimer Ceiling(60000);
            while (!C.Engine().Aborted() && !Ceiling.hasExpired())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    C.Program();
    QVERIFY(B.View.WaitIdle(C));
    QVERIFY(Asked);
    QCOMPARE(B.View.Events, (QStringList{"run 1 1", "run 0 0", "close"}));
    QVERIFY(B.View.Lines.contains("Прервано оператором."));
    QVERIFY(!B.Target.Running());
    QVERIFY(C.CloseRequested());  // nothing runs: closes at once
}

// A job held in a box that the window never shows (the window is going away)
// does not keep the core from shutting down.
void TstAppCore::shutdownWithBoxOpen()
{
    TCoreBench B;
    B.Target.AddFault({FaultKind::NoSyncAnswer, 0});
    B.Core->MassErase();
    const QDeadlineTimer Ceiling(60000);
    while (B.View.Queued() < 2 && !Ceiling.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QVERIFY(B.Core->Running());
    auto Done = std::async(std::launch::async, [&] { B.Core->Shutdown(); });
    QVERIFY(Done.wait_for(std::chrono::seconds(60)) == std::future_status::ready);
    B.View.Pump();  // the box shown late, then the end of the job
    QVERIFY(!B.Core->Running());
    B.Core->MassErase();  // no new job after the shutdown
    QVERIFY(!B.Core->Running());
    QCOMPARE(B.View.Events, (QStringList{"run 1 0", "box Нет ответа от BSL.", "run 0 0"}));
}

// The list's rows, the rebuild that leaves no project current, and a
// selection that loads and summarises the file.
void TstAppCore::listAndSelection()
{
    TCoreBench B;
    TMainCore &C = *B.Core;
    WriteAll(B.Dir.filePath("projects/b.mlv"), "Name: \xC1\xE5\xF2\xE0\r\nVer: 2\r\n@1100\r\n01\r\nq\r\n");
    WriteAll(B.Dir.filePath("projects/c.TXT"), "Name: C\r\nq\r\n");
    auto Rows = C.RefreshProjects();
    QVERIFY(Rows);
    QCOMPARE(Rows->size(), size_t(2));
    QCOMPARE(QString::fromStdString((*Rows)[0].Caption), QString("Бета"));
    QCOMPARE((*Rows)[0].File, std::string("b.mlv"));
    QCOMPARE(QString::fromStdString(*C.SelectProject("b.mlv")),
             QString("Название: Бета\nВерсия: 2\nИнформация: \n\nАдрес: $1100 Размер: $0001"));
    QVERIFY(C.Project().Complete);
    Rows = C.RefreshProjects();
    QVERIFY(!C.Project().Complete);
    QVERIFY(C.SelectProject("b.mlv"));
    C.DropProject();
    QVERIFY(!C.Project().Complete);

    // Block addresses from 10000 on show five digits; those below keep four.
    WriteAll(B.Dir.filePath("projects/d.txt"), "Name: D\r\n@FFFE\r\n00 F0\r\n@1C400\r\n01 02\r\nq\r\n");
    QVERIFY(C.RefreshProjects());
    QCOMPARE(QString::fromStdString(*C.SelectProject("d.txt")),
             QString("Название: D\nВерсия: \nИнформация: \n\nАдрес: $FFFE Размер: $0002\nАдрес: $1C400 Размер: $0002"));
}

void TstAppCore::shownNameOrder_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::newRow("case of Latin letters") << "apple.txt" << "Banana.txt";
    QTest::newRow("same letters: capital first, by bytes") << "Same.txt" << "same.txt";
    QTest::newRow("digits by character") << "10.txt" << "2.txt";
    QTest::newRow("Latin before Cyrillic") << "zeta.txt" << "альфа.txt";
    QTest::newRow("case of Cyrillic letters") << "альфа.txt" << "Бета.txt";
    QTest::newRow("Cyrillic Ё folded") << "ёж.txt" << "Ёжик.txt";
    QTest::newRow("accented Latin folded") << "Éclair.txt" << "écu.txt";
    QTest::newRow("Latin Extended-A folded") << "Łaska.txt" << "łza.txt";
    QTest::newRow("prefix first") << "ab.txt" << "AB.txt.mlv";
    QTest::newRow("a byte that is no UTF-8 stands for itself") << "a.txt" << QString::fromLatin1("\xFF");
}

void TstAppCore::shownNameOrder()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    const std::string A = a == QString::fromLatin1("\xFF") ? "\xFF" : a.toStdString();
    const std::string Bs = b == QString::fromLatin1("\xFF") ? "\xFF" : b.toStdString();
    QVERIFY(ShownNameLess(A, Bs));
    QVERIFY(!ShownNameLess(Bs, A));
    QVERIFY(!ShownNameLess(A, A));
}

void TstAppCore::bslSection_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<bool>("invertDtr");
    QTest::addColumn<bool>("swap");
    QTest::addColumn<unsigned>("delay");
    QTest::addColumn<unsigned>("baud");
    QTest::addColumn<unsigned>("retries");
    QTest::newRow("absent") << QByteArray() << false << false << 0u << 9600u << 2u;
    QTest::newRow("set") << QByteArray("[Bsl]\nInvertDtr=1\nSwapDtrRts=1\nLineDelay=5\nBaud=38400\nRetries=0\n")
                         << true << true << 5u << 38400u << 0u;
    QTest::newRow("only 1 is on") << QByteArray("[Bsl]\nInvertDtr=2\nSwapDtrRts=yes\n") << false << false << 0u
                                  << 9600u << 2u;
    QTest::newRow("negative delay") << QByteArray("[Bsl]\nLineDelay=-5\nRetries=-1\n") << false << false << 0u
                                    << 9600u << 0u;
    QTest::newRow("delay past the longest") << QByteArray("[Bsl]\nLineDelay=$FFFF\nRetries=1000\n") << false
                                            << false << unsigned(LongestLineDelayMs) << 9600u << 10u;
}

void TstAppCore::bslSection()
{
    QFETCH(QByteArray, section);
    QFETCH(bool, invertDtr);
    QFETCH(bool, swap);
    QFETCH(unsigned, delay);
    QFETCH(unsigned, baud);
    QFETCH(unsigned, retries);
    QTemporaryDir Dir;
    WriteAll(Dir.filePath("settings.ini"), section);
    const TMainSettings S = ReadMainSettings(QFile::encodeName(Dir.filePath("settings.ini")).toStdString());
    QCOMPARE(S.Wiring.InvertDtr, invertDtr);
    QCOMPARE(S.Wiring.SwapDtrRts, swap);
    QCOMPARE(S.Wiring.LineDelayMs, delay);
    QCOMPARE(S.Baud, baud);
    QCOMPARE(S.Retries, retries);
    QVERIFY(S.Rect == (TWindowRect{6, 4, 624, 453}));
}

void TstAppCore::elapsedText_data()
{
    QTest::addColumn<int>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("start") << 0 << "0:00";
    QTest::newRow("under a second") << 999 << "0:00";
    QTest::newRow("seconds padded") << 9000 << "0:09";
    QTest::newRow("a minute") << 60000 << "1:00";
    QTest::newRow("past ten minutes") << 671000 << "11:11";
}

void TstAppCore::elapsedText()
{
    QFETCH(int, ms);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(ElapsedText(std::chrono::milliseconds(ms))), text);
}

QTEST_GUILESS_MAIN(TstAppCore)
#include "tst_appcore.moc"
