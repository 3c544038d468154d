// The window's core without any window toolkit: a view of plain C++ whose
// posted calls a loop of the test runs, as a native window's message loop
// would. Shows that jobs run off the window's thread, that every report comes
// back on it in order, that boxes wait for the window, and that closing and
// shutting down stop a job; that the [Bsl] keys reach the engine (runs on
// both loader families), the question before a password that may erase; and
// the core's list order and settings rules.
#include <algorithm>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QtTest>

#include "bsl5sim.h"
#include "bslsim.h"
#include "fixture.h"
#include "maincore.h"
#include "windowargs.h"
#include "replyport.h"

using bslsim::Bsl5Target;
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
    QStringList Events;           // "run 1 1", "run 0 0", "box T", "error T", "close", "connected 1",
                                  // "question CAPTION|TEXT", "question closed"
    bool ReportOffThread = false; // a report arrived on another thread
    std::vector<int> Progress;    // every per mille shown
    // The operator at an open question (the question's own wait runs it, as
    // a modal box's loop runs the window's events): returns the button
    // clicked, true for Yes. CloseQuestion meanwhile makes the answer No.
    std::function<bool()> Operator = [] { return false; };
    bool QuestionOpen = false, QuestionClosed = false;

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
    void ShowProgress(int PerMille) override
    {
        Check();
        Progress.push_back(PerMille);
    }
    bool Question(const std::string &Text, const std::string &Caption) override
    {
        Check();
        Events << "question " + QString::fromStdString(Caption + "|" + Text);
        QuestionOpen = true;
        QuestionClosed = false;
        const bool Yes = Operator();
        QuestionOpen = false;
        return Yes && !QuestionClosed;
    }
    void CloseQuestion() override
    {
        if (QuestionOpen) {
            QuestionClosed = true;
            Events << "question closed";
        }
    }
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
    // The status area: its big word each time the core says it changed.
    const TMainCore *Core = nullptr;
    QStringList Titles;
    void StatusChanged() override
    {
        Check();
        if (Core)
            Titles << QString::fromStdString(StatusTitle(Core->Status()));
    }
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
        // "Записать" runs only on an open port.
        Core->Connect();
        View.Events.clear();
        View.Core = Core.get();
    }
};

// A core over a temporary folder on a simulated loader of the newer family
// (flash part), with the [Bsl] section given.
struct TCoreBench5 {
    QTemporaryDir Dir;
    Bsl5Target Chip;
    ScriptedPort Port{&Chip};
    TPlainView View;
    std::unique_ptr<TMainCore> Core;

    explicit TCoreBench5(const QByteArray &Bsl)
    {
        Chip.SetTimings({0, 0, 0});
        WriteAll(Dir.filePath("settings.ini"), "[Bsl]\r\nRetries=0\r\n" + Bsl);
        Core = std::make_unique<TMainCore>(View, Port, QFile::encodeName(Dir.path()).toStdString());
        Core->SetSleep([](unsigned) {});
        // "Записать" runs only on an open port.
        Core->Connect();
        View.Events.clear();
    }
    // The command byte of every packet the chip took.
    QByteArray Commands() const
    {
        const std::vector<uint8_t> L = Chip.CommandLog();
        return QByteArray(reinterpret_cast<const char *>(L.data()), qsizetype(L.size()));
    }
    // Runs one job to its end.
    bool Job(void (TMainCore::*Command)())
    {
        ((*Core).*Command)();
        return View.WaitIdle(*Core);
    }
};

// Main flash below and past the 64 KB line (one block across it), an odd
// start, and the vectors.
const std::vector<testkit::TestBlock> Image5 = {
    {0x4401, Pattern(301, 1)}, {0xFFF0, Pattern(0x50, 2)}, {0x1C400, Pattern(600, 3)}};

bool Holds(const Bsl5Target &Chip, const std::vector<testkit::TestBlock> &Blocks)
{
    for (const auto &B : Blocks)
        if (Chip.Memory(B.Address, B.Bytes.size()) != B.Bytes)
            return false;
    return true;
}

const QString Consent = "Внимание!|Загрузчик F5xx/F6xx/FRxx стирает основную память микроконтроллера, если пароль "
                        "неверен. Отправить пароль?";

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
    void bslChipAndWiring_data();
    void bslChipAndWiring();
    void bslEntry_data();
    void bslEntry();
    void configReachesEngine_data();
    void configReachesEngine();
    void newerFamilyRun_data();
    void newerFamilyRun();
    void romLoaderKeys_data();
    void romLoaderKeys();
    void speedHint();
    void passwordQuestion_data();
    void passwordQuestion();
    void elapsedText_data();
    void elapsedText();
    void runVerdict_data();
    void runVerdict();
    void verdictStaysAndCounts();
    void windowArguments_data();
    void windowArguments();
    void rowFilter_data();
    void rowFilter();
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
    QCOMPARE(S.Bsl.Wiring.InvertDtr, invertDtr);
    QCOMPARE(S.Bsl.Wiring.SwapDtrRts, swap);
    QCOMPARE(S.Bsl.Wiring.LineDelayMs, delay);
    QCOMPARE(S.Bsl.Baud, baud);
    QCOMPARE(S.Bsl.Retries, retries);
    QVERIFY(S.Rect == (TWindowRect{6, 4, 624, 453}));
}

// [Bsl] Wiring, Chip and EraseCycles: each word (in any case), a word of no
// meaning (the default, and one note), the explicit inversions on top of the
// named wiring, and a Family that the chip's contradicts (the chip's wins).
void TstAppCore::bslChipAndWiring_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<int>("chip");      // TBslChip
    QTest::addColumn<int>("family");    // TBslFamily
    QTest::addColumn<unsigned>("cycles");
    QTest::addColumn<bool>("invertDtr");
    QTest::addColumn<bool>("invertRts");
    QTest::addColumn<QStringList>("notes");
    const int Rom = int(TBslFamily::Rom), F5 = int(TBslFamily::F5xx), Auto = int(TBslFamily::Auto);
    const int NoChip = int(TBslChip::Auto);
    QTest::newRow("absent: plain, no chip, one cycle") << QByteArray() << NoChip << Rom << 1u << false << false
                                                       << QStringList();
    const std::pair<const char *, TBslChip> Chips[] = {
        {"auto", TBslChip::Auto},   {"f1xx", TBslChip::F1xx},   {"F2XX", TBslChip::F2xx},
        {"f4xx", TBslChip::F4xx},   {"f5xx", TBslChip::F5xx},   {"F543x", TBslChip::F543x},
        {"fr5xx", TBslChip::Fr5xx}, {"FR2xx", TBslChip::Fr2xx},
    };
    for (const auto &[Word, Chip] : Chips) {
        const TBslFamily Family = bsl::FamilyOf(Chip);
        QTest::addRow("Chip=%s", Word) << "[Bsl]\nChip=" + QByteArray(Word) + "\n" << int(Chip)
                                       << (Family == TBslFamily::Auto ? Rom : int(Family)) << 1u << false << false
                                       << QStringList();
    }
    QTest::newRow("Chip of no meaning") << QByteArray("[Bsl]\nChip=f6xx\n") << NoChip << Rom << 1u << false << false
                                        << QStringList{"settings.ini, [Bsl]: неизвестное значение Chip=f6xx, "
                                                       "используется auto."};
    QTest::newRow("Chip with Family auto: the chip's family")
        << QByteArray("[Bsl]\nFamily=auto\nChip=fr2xx\n") << int(TBslChip::Fr2xx) << F5 << 1u << false << false
        << QStringList();
    QTest::newRow("Chip of the other family than Family")
        << QByteArray("[Bsl]\nFamily=5xx\nChip=f1xx\n") << int(TBslChip::F1xx) << Rom << 1u << false << false
        << QStringList{"settings.ini, [Bsl]: Chip=f1xx относится к семейству rom, Family=5xx не используется."};
    QTest::newRow("Family auto, no chip") << QByteArray("[Bsl]\nFamily=auto\n") << NoChip << Auto << 1u << false
                                          << false << QStringList();
    QTest::newRow("Wiring=plain") << QByteArray("[Bsl]\nWiring=plain\n") << NoChip << Rom << 1u << false << false
                                  << QStringList();
    QTest::newRow("Wiring=USB-Serial") << QByteArray("[Bsl]\nWiring=USB-Serial\n") << NoChip << Rom << 1u << false
                                       << true << QStringList();
    QTest::newRow("Wiring=max232") << QByteArray("[Bsl]\nWiring=max232\n") << NoChip << Rom << 1u << false << true
                                   << QStringList();
    QTest::newRow("Wiring=reference") << QByteArray("[Bsl]\nWiring=reference\n") << NoChip << Rom << 1u << true
                                      << true << QStringList();
    QTest::newRow("Wiring of no meaning, InvertRts kept")
        << QByteArray("[Bsl]\nWiring=ftdi\nInvertRts=1\n") << NoChip << Rom << 1u << false << true
        << QStringList{"settings.ini, [Bsl]: неизвестное значение Wiring=ftdi, используется plain."};
    QTest::newRow("usb-serial with InvertDtr=1 on top")
        << QByteArray("[Bsl]\nInvertDtr=1\nWiring=usb-serial\n") << NoChip << Rom << 1u << true << true
        << QStringList();
    QTest::newRow("reference with InvertRts=0 on top (TCK parts)")
        << QByteArray("[Bsl]\nWiring=reference\nInvertRts=0\n") << NoChip << Rom << 1u << true << false
        << QStringList();
    QTest::newRow("max232 with an empty InvertRts: the wiring's")
        << QByteArray("[Bsl]\nWiring=max232\nInvertRts=\n") << NoChip << Rom << 1u << false << true
        << QStringList();
    QTest::newRow("EraseCycles=1") << QByteArray("[Bsl]\nEraseCycles=1\n") << NoChip << Rom << 1u << false << false
                                   << QStringList();
    QTest::newRow("EraseCycles=20") << QByteArray("[Bsl]\nEraseCycles=20\n") << NoChip << Rom << 20u << false
                                    << false << QStringList();
    QTest::newRow("EraseCycles=0") << QByteArray("[Bsl]\nEraseCycles=0\n") << NoChip << Rom << 1u << false << false
                                   << QStringList{"settings.ini, [Bsl]: неизвестное значение EraseCycles=0, "
                                                  "используется 1."};
    QTest::newRow("EraseCycles=21") << QByteArray("[Bsl]\nEraseCycles=21\n") << NoChip << Rom << 1u << false
                                    << false
                                    << QStringList{"settings.ini, [Bsl]: неизвестное значение EraseCycles=21, "
                                                   "используется 1."};
    QTest::newRow("every value of no meaning, in order")
        << QByteArray("[Bsl]\nEraseCycles=many\nChip=x\nVerify=y\nFamily=z\nBaud=1\nWiring=w\n") << NoChip << Rom
        << 1u << false << false
        << QStringList{"settings.ini, [Bsl]: неизвестное значение Wiring=w, используется plain.",
                       "settings.ini, [Bsl]: неизвестное значение Baud=1, используется 9600.",
                       "settings.ini, [Bsl]: неизвестное значение Family=z, используется rom.",
                       "settings.ini, [Bsl]: неизвестное значение Verify=y, используется crc.",
                       "settings.ini, [Bsl]: неизвестное значение Chip=x, используется auto.",
                       "settings.ini, [Bsl]: неизвестное значение EraseCycles=many, используется 1."};
}

void TstAppCore::bslChipAndWiring()
{
    QFETCH(QByteArray, section);
    QFETCH(int, chip);
    QFETCH(int, family);
    QFETCH(unsigned, cycles);
    QFETCH(bool, invertDtr);
    QFETCH(bool, invertRts);
    QFETCH(QStringList, notes);
    QTemporaryDir Dir;
    WriteAll(Dir.filePath("settings.ini"), "[Bsl]\nSwapDtrRts=1\nLineDelay=7\n" + section.mid(6));
    const TMainSettings S = ReadMainSettings(QFile::encodeName(Dir.filePath("settings.ini")).toStdString());
    QCOMPARE(int(S.Bsl.Chip), chip);
    QCOMPARE(int(S.Bsl.Family), family);
    QCOMPARE(S.Bsl.EraseCycles, cycles);
    QCOMPARE(S.Bsl.Wiring.InvertDtr, invertDtr);
    QCOMPARE(S.Bsl.Wiring.InvertRts, invertRts);
    // A named wiring leaves the swap and the delay as set.
    QVERIFY(S.Bsl.Wiring.SwapDtrRts);
    QCOMPARE(S.Bsl.Wiring.LineDelayMs, 7u);
    QStringList Got;
    for (const std::string &N : S.Notes)
        Got << QString::fromStdString(N);
    QCOMPARE(Got, notes);
}

// [Bsl] Entry: its two names in any case, a board's steps as written, and
// steps of no meaning (the preset, and one note).
void TstAppCore::bslEntry_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("entry");   // bsl::EntryText
    QTest::addColumn<QStringList>("notes");
    QTest::newRow("absent") << QByteArray() << "preset" << QStringList();
    QTest::newRow("None") << QByteArray("None") << "none" << QStringList();
    QTest::newRow("steps") << QByteArray("R0,T1,T0,T1,T0,T1,R1,P20,T0") << "R0 T1 T0 T1 T0 T1 R1 P20 T0"
                           << QStringList();
    QTest::newRow("a step of no meaning") << QByteArray("R0 T1 X1") << "preset"
                                          << QStringList{"settings.ini, [Bsl]: неизвестное значение Entry=R0 T1 X1, "
                                                         "используется preset."};
}

void TstAppCore::bslEntry()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, entry);
    QFETCH(QStringList, notes);
    QTemporaryDir Dir;
    WriteAll(Dir.filePath("settings.ini"), "[Bsl]\nEntry=" + value + "\n");
    const TMainSettings S = ReadMainSettings(QFile::encodeName(Dir.filePath("settings.ini")).toStdString());
    QCOMPARE(QString::fromStdString(bsl::EntryText(S.Bsl.Entry)), entry);
    QStringList Got;
    for (const std::string &N : S.Notes)
        Got << QString::fromStdString(N);
    QCOMPARE(Got, notes);
}

// [Bsl] Chip, Wiring and EraseCycles reach the engine the window core set
// up: its chip and the family the chip implies, its erase cycles, its
// wiring; and "Сброс" drives the lines of that wiring: the entry sequence
// of the chip's family, with each inverted line at the other level.
void TstAppCore::configReachesEngine_data()
{
    QTest::addColumn<QByteArray>("bsl");
    QTest::addColumn<int>("chip");
    QTest::addColumn<int>("family");
    QTest::addColumn<unsigned>("cycles");
    QTest::addColumn<bool>("invertDtr");
    QTest::addColumn<bool>("invertRts");
    QTest::newRow("F149 on the maker's reference circuit")
        << QByteArray("Chip=f1xx\r\nWiring=reference\r\nEraseCycles=20\r\n") << int(TBslChip::F1xx)
        << int(TBslFamily::Rom) << 20u << true << true;
    QTest::newRow("FR5xx on a USB-serial adapter")
        << QByteArray("Chip=fr5xx\r\nWiring=usb-serial\r\nEraseCycles=3\r\n") << int(TBslChip::Fr5xx)
        << int(TBslFamily::F5xx) << 3u << false << true;
    QTest::newRow("TCK part on the reference circuit: RTS back")
        << QByteArray("Chip=f4xx\r\nWiring=reference\r\nInvertRts=0\r\n") << int(TBslChip::F4xx)
        << int(TBslFamily::Rom) << 1u << true << false;
}

void TstAppCore::configReachesEngine()
{
    QFETCH(QByteArray, bsl);
    QFETCH(int, chip);
    QFETCH(int, family);
    QFETCH(unsigned, cycles);
    QFETCH(bool, invertDtr);
    QFETCH(bool, invertRts);
    // What the engine holds after the core set it up.
    struct TSeen {
        TBslChip Chip = TBslChip::Auto;
        TBslFamily Family = TBslFamily::Auto;
        unsigned Cycles = 0;
        TBslWiring Wiring;
    };
    // The entry on a port that records the lines, with the [Bsl] section given
    // or with only the chip (the plain wiring).
    auto Entry = [](const QByteArray &Section, TSeen &Seen) {
        QTemporaryDir Dir;
        ReplyPort Port;
        TPlainView View;
        WriteAll(Dir.filePath("settings.ini"), "[Bsl]\r\n" + Section);
        TMainCore Core(View, Port, QFile::encodeName(Dir.path()).toStdString());
        Core.SetSleep([](unsigned) {});
        const TBslEngine &E = Core.Engine();
        Seen = {E.Chip(), E.Family(), E.EraseCycles(), E.Wiring()};
        Core.Reset();
        View.WaitIdle(Core);
        QStringList Lines;
        for (const std::string &C : Port.Calls)
            if (C.rfind("DTR ", 0) == 0 || C.rfind("RTS ", 0) == 0)
                Lines << QString::fromStdString(C);
        return Lines;
    };
    TSeen Seen;
    const QStringList Got = Entry(bsl, Seen);
    QCOMPARE(int(Seen.Chip), chip);
    QCOMPARE(int(Seen.Family), family);
    QCOMPARE(Seen.Cycles, cycles);
    QCOMPARE(Seen.Wiring.InvertDtr, invertDtr);
    QCOMPARE(Seen.Wiring.InvertRts, invertRts);
    TSeen PlainSeen;
    const QStringList Plain = Entry("Chip=" + QByteArray(bsl::ChipWord(TBslChip(chip)).data()) + "\r\n", PlainSeen);
    QVERIFY(!PlainSeen.Wiring.InvertDtr && !PlainSeen.Wiring.InvertRts);
    QVERIFY(Plain.size() >= 8);
    QStringList Want;
    for (QString L : Plain) {
        if ((L.startsWith("DTR") && invertDtr) || (L.startsWith("RTS") && invertRts))
            L = L.left(4) + (L.endsWith('1') ? "0" : "1");
        Want << L;
    }
    QCOMPARE(Got, Want);
}

// Family, Baud and Verify reach the engine: a whole "Записать" run on the
// newer family's flash part with blocks past FFFFh, at the speed asked, each
// block checked by the way asked; a value not understood is logged once with
// the first listing and its default used.
void TstAppCore::newerFamilyRun_data()
{
    QTest::addColumn<QByteArray>("bsl");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<unsigned>("lineBaud");   // the speed of the writing
    QTest::addColumn<char>("check");          // the command that checked the blocks: 16 CRC, 18 read
    QTest::addColumn<QStringList>("notes");
    QTest::newRow("5xx at 115200, CRC") << QByteArray("Family=5xx\r\nBaud=115200\r\n") << true << 115200u
                                        << char(0x16) << QStringList();
    QTest::newRow("5XX at 57600, read back") << QByteArray("Family=5XX\r\nBaud=57600\r\nVerify=ReadBack\r\n")
                                             << true << 57600u << char(0x18) << QStringList();
    QTest::newRow("auto at 38400") << QByteArray("Family=auto\r\nBaud=38400\r\nVerify=crc\r\n") << true
                                   << 38400u << char(0x16) << QStringList();
    QTest::newRow("unknown check and speed: CRC at 9600")
        << QByteArray("Family=5xx\r\nBaud=230400\r\nVerify=md5\r\n") << true << 9600u << char(0x16)
        << QStringList{"settings.ini, [Bsl]: неизвестное значение Baud=230400, используется 9600.",
                       "settings.ini, [Bsl]: неизвестное значение Verify=md5, используется crc."};
    QTest::newRow("unknown family: the ROM loader's (no answer here)")
        << QByteArray("Family=f5\xFF\r\nBaud=115200\r\n") << false << 9600u << char(0)
        << QStringList{"settings.ini, [Bsl]: неизвестное значение Family=f5?, используется rom."};
}

void TstAppCore::newerFamilyRun()
{
    QFETCH(QByteArray, bsl);
    QFETCH(bool, ok);
    QFETCH(unsigned, lineBaud);
    QFETCH(char, check);
    QFETCH(QStringList, notes);
    TCoreBench5 B(bsl);
    TMainCore &C = *B.Core;
    WriteAll(B.Dir.filePath("projects/p.txt"), "Name: P\r\n@F000\r\n01\r\nq\r\n");
    QVERIFY(C.RefreshProjects());
    QCOMPARE(B.View.Lines, notes);
    QVERIFY(C.RefreshProjects());
    QCOMPARE(B.View.Lines, notes);   // once only
    B.View.Lines.clear();
    C.Project() = testkit::MakeProject(Image5);
    QVERIFY(B.Job(&TMainCore::Program));
    const QStringList &Log = B.View.Lines;
    QCOMPARE(Log.last(), ok ? QString("Запуск программы...") : QString("Ошибка!"));
    QCOMPARE(Holds(B.Chip, Image5), ok);
    QCOMPARE(B.Chip.Running(), ok);
    if (!ok)
        return;
    QVERIFY2(!Log.contains("Ошибка!"), qPrintable(Log.join('\n')));
    // The change of speed was asked, and the chip (which hears only at its
    // own speed) answered at the new one.
    const qsizetype Speed = Log.indexOf(QString("Смена скорости: %1...").arg(lineBaud));
    QCOMPARE(Speed >= 0, lineBaud != 9600);
    if (Speed >= 0)
        QCOMPARE(Log.value(Speed + 1), QString("Ok."));
    QCOMPARE(Log.filter("Смена скорости").size(), lineBaud != 9600 ? 1 : 0);
    QCOMPARE(Log.contains("BSL: F5xx/F6xx/FRxx."), bsl.startsWith("Family=auto"));
    const QByteArray Cmds = B.Commands();
    QVERIFY(Cmds.contains(check));
    QVERIFY(!Cmds.contains(check == 0x16 ? char(0x18) : char(0x16)));
    // The progress went up to the whole and never back.
    QVERIFY(!B.View.Progress.empty());
    QVERIFY(std::is_sorted(B.View.Progress.begin(), B.View.Progress.end()));
    QCOMPARE(B.View.Progress.back(), 1000);
    QVERIFY(B.View.Events.filter("question").isEmpty());   // the erased chip's password: no question
}

// The ROM loader's window with the speeds of the newer family: the loader is
// not asked and the run goes on at 9600; a speed of no loader is reported
// and 9600 used.
void TstAppCore::romLoaderKeys_data()
{
    QTest::addColumn<QByteArray>("bsl");
    QTest::addColumn<QStringList>("expected");   // log lines, in this order, among the others
    QTest::newRow("115200") << QByteArray("Baud=115200\r\n")
                            << QStringList{"Смена скорости: 115200...",
                                           "BSL не поддерживает смену скорости, работа продолжается на 9600.", "Ok."};
    QTest::newRow("57600, family rom, read back")
        << QByteArray("Baud=57600\r\nFamily=ROM\r\nVerify=readback\r\n")
        << QStringList{"Смена скорости: 57600...", "BSL не поддерживает смену скорости, работа продолжается на 9600.",
                       "Ok."};
    QTest::newRow("no loader's speed")
        << QByteArray("Baud=fast\r\n")
        << QStringList{"settings.ini, [Bsl]: неизвестное значение Baud=fast, используется 9600.", "Очистка памяти..."};
}

void TstAppCore::romLoaderKeys()
{
    QFETCH(QByteArray, bsl);
    QFETCH(QStringList, expected);
    TCoreBench B;
    WriteAll(B.Dir.filePath("settings.ini"), "[Bsl]\r\nRetries=0\r\n" + bsl);
    B.Core = std::make_unique<TMainCore>(B.View, B.Port, QFile::encodeName(B.Dir.path()).toStdString());
    B.View.Core = B.Core.get();   // the status is read from the core in use
    B.Core->SetSleep([](unsigned) {});
    B.Core->Connect();
    TMainCore &C = *B.Core;
    QVERIFY(C.RefreshProjects());
    QVERIFY(C.SelectProject("p.txt"));
    C.Program();
    QVERIFY(B.View.WaitIdle(C));
    const QStringList &Log = B.View.Lines;
    QCOMPARE(Log.last(), QString("Запуск программы..."));
    QVERIFY2(!Log.contains("Ошибка!"), qPrintable(Log.join('\n')));
    qsizetype At = Log.indexOf(expected.first());
    QVERIFY2(At >= 0, qPrintable(Log.join('\n')));
    QCOMPARE(Log.mid(At, expected.size()), expected);
    QCOMPARE(Log.count(expected.first()), 1);
    QCOMPARE(B.Target.LineBaud(), 9600u);
    QCOMPARE(B.Target.Memory(0xF000, 4), std::vector<uint8_t>({0x31, 0x40, 0x00, 0x0A}));
}

// A loader silent after the change of speed: the window's own line tells
// where to set the speed back, after the run's lines.
void TstAppCore::speedHint()
{
    const QString Hint = "Установите Baud=9600 в разделе [Bsl] файла settings.ini.";
    for (const bool silent : {true, false}) {
        TCoreBench B;
        WriteAll(B.Dir.filePath("settings.ini"), "[Bsl]\r\nRetries=0\r\nBaud=38400\r\n");
        B.Core = std::make_unique<TMainCore>(B.View, B.Port, QFile::encodeName(B.Dir.path()).toStdString());
        B.View.Core = B.Core.get();   // the status is read from the core in use
        B.Core->SetSleep([](unsigned) {});
        B.Core->Connect();
        // Silent at the new speed, or (another failure: no such line) no
        // answer to the first frame.
        B.Target.AddFault({silent ? FaultKind::SilentAfterBaud : FaultKind::NoReply, 0});
        TMainCore &C = *B.Core;
        QVERIFY(C.RefreshProjects());
        QVERIFY(C.SelectProject("p.txt"));
        C.Program();
        QVERIFY(B.View.WaitIdle(C));
        const QStringList &Log = B.View.Lines;
        QCOMPARE(C.Engine().Outcome().Failure == TBslFailure::Speed, silent);
        if (!silent) {
            QCOMPARE(Log.last(), QString("Ошибка!"));
            QVERIFY2(!Log.contains(Hint), qPrintable(Log.join('\n')));
            continue;
        }
        QVERIFY2(Log.size() >= 3, qPrintable(Log.join('\n')));
        QCOMPARE(Log.mid(Log.size() - 3), (QStringList{"Нет ответа от BSL на скорости 38400.", "Ошибка!", Hint}));
        QCOMPARE(Log.count(Hint), 1);
    }
}

// "Пароль" on the newer family: the password of an erased chip erases a
// programmed one, so the operator is asked first, unless the chip was
// erased since the loader was entered. No, an abort or a close while the
// question is open: nothing is sent and the chip keeps its firmware. Yes:
// the password goes out (here it is wrong, and the chip erases itself).
void TstAppCore::passwordQuestion_data()
{
    QTest::addColumn<QString>("before");   // "": a programmed chip in its loader; "erase": "Очистить" first;
                                           // "program": "Записать", then "Сброс"
    QTest::addColumn<QString>("answer");   // yes, no, abort, close
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QStringList>("log");  // of the "Пароль" step
    const QStringList NotSent = {"Пароль не отправлен: неверный пароль стирает основную память микроконтроллера.",
                                 "Ошибка!"};
    QTest::newRow("no") << "" << "no" << true << false << NotSent;
    const QStringList Stopped = {NotSent[0], "Прервано оператором.", "Ошибка!"};
    QTest::newRow("yes") << "" << "yes" << true << true
                         << QStringList{"Проверка пароля...", "BSL: неверный пароль.",
                                        "BSL стёр основную память микроконтроллера.", "Ошибка!"};
    QTest::newRow("abort while asked") << "" << "abort" << true << false << Stopped;
    QTest::newRow("close while asked") << "" << "close" << true << false << Stopped;
    QTest::newRow("after a whole run and a reset, no") << "program" << "no" << true << false << NotSent;
    QTest::newRow("right after the erase: not asked") << "erase" << "no" << false << true
                                                      << QStringList{"Проверка пароля...", "Ok."};
}

void TstAppCore::passwordQuestion()
{
    QFETCH(QString, before);
    QFETCH(QString, answer);
    QFETCH(bool, asked);
    QFETCH(bool, sent);
    QFETCH(QStringList, log);
    TCoreBench5 B("Family=5xx\r\n");
    TMainCore &C = *B.Core;
    B.Chip.SetStartInLoader(true);
    if (before == "erase") {
        QVERIFY(B.Job(&TMainCore::MassErase));
    } else if (before == "program") {
        C.Project() = testkit::MakeProject(Image5);
        QVERIFY(B.Job(&TMainCore::Program));
        QVERIFY(Holds(B.Chip, Image5));
        QVERIFY(B.Job(&TMainCore::Reset));
    }
    const std::vector<uint8_t> Firmware = B.Chip.Memory(Bsl5Target::MainStart, Bsl5Target::FlashMainEnd - Bsl5Target::MainStart);
    const int Passwords = int(B.Commands().count(char(0x11)));
    B.View.Lines.clear();
    B.View.Events.clear();
    bool ClosesAtOnce = false;
    B.View.Operator = [&] {
        if (answer == "abort")
            C.Abort();
        else if (answer == "close")
            ClosesAtOnce = C.CloseRequested();
        return answer != "no";   // the operator would click Yes after the abort
    };
    QVERIFY(B.Job(&TMainCore::Password));
    QVERIFY(!ClosesAtOnce);
    QCOMPARE(B.View.Lines.join(QLatin1Char('\n')), log.join(QLatin1Char('\n')));
    QStringList Events = {"run 1 0"};
    if (asked)
        Events << "question " + Consent;
    if (answer == "abort" || answer == "close")
        Events << "question closed";
    Events << "run 0 0";
    if (answer == "close")
        Events << "close";
    QCOMPARE(B.View.Events, Events);
    QCOMPARE(int(B.Commands().count(char(0x11))) - Passwords, sent ? 1 : 0);
    const bool Erased = sent && before.isEmpty();   // a wrong password
    QCOMPARE(B.Chip.Memory(Bsl5Target::MainStart, Firmware.size()) == Firmware, !Erased);
    if (before == "program")
        QVERIFY(Holds(B.Chip, Image5));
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

// The status area's verdict of one "Записать", from the run's typed outcome:
// the phase, the big word, the line under it (the time from the clock seam,
// or the failing step and the reason) and the boards counted.
void TstAppCore::runVerdict_data()
{
    QTest::addColumn<bool>("connect");
    QTest::addColumn<QByteArray>("project");
    // A FaultKind at a frame (0 erase, 1 password, 2 version, 3-4 blank
    // check, 5-6 writes, 7-8 read-back); "Прервать" once the first write is in.
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("at");
    QTest::addColumn<bool>("abort");
    QTest::addColumn<int>("phase");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<int>("passed");
    QTest::addColumn<int>("failed");
    QTest::addColumn<QString>("lastLine");
    const QByteArray Good = "Name: P\r\n@F000\r\n31 40 00 0A\r\n@FFFE\r\n00 F0\r\nq\r\n";
    const int None = int(FaultKind::None);
    QTest::newRow("pass") << true << Good << None << 0 << false << int(TRunPhase::Done) << "Готово"
                          << "Время 1:23" << 1 << 0 << "Запуск программы...";
    QTest::newRow("erase, no sync answer")
        << true << Good << int(FaultKind::NoSyncAnswer) << 0 << false << int(TRunPhase::Failed) << "Ошибка"
        << "Очистка памяти: нет ответа от BSL" << 0 << 1 << "Ошибка!";
    QTest::newRow("erase refused") << true << Good << int(FaultKind::Refuse) << 0 << false
                                   << int(TRunPhase::Failed) << "Ошибка" << "Очистка памяти: BSL отказал" << 0 << 1
                                   << "Ошибка!";
    QTest::newRow("first block not written, read back differs at F000")
        << true << Good << int(FaultKind::AckUndone) << 5 << false << int(TRunPhase::Failed) << "Ошибка"
        << "Проверка программы: несовпадение по адресу $F000 (в микросхеме $FF, в файле $31)" << 0 << 1 << "Ошибка!";
    QTest::newRow("aborted") << true << Good << None << 0 << true << int(TRunPhase::Failed) << "Ошибка"
                             << "Запись программы: прервано оператором" << 0 << 1 << "Ошибка!";
    QTest::newRow("no complete project, not a board")
        << true << QByteArray("Name: P\r\n@F000\r\n31 40\r\n") << None << 0 << false << int(TRunPhase::Failed)
        << "Ошибка" << "нет активного проекта" << 0 << 0 << "Нет активного проекта.";
    QTest::newRow("port not open, nothing sent")
        << false << Good << None << 0 << false << int(TRunPhase::Failed) << "Ошибка" << "порт не открыт" << 0 << 0
        << "Порт не открыт.";
}

void TstAppCore::runVerdict()
{
    QFETCH(bool, connect);
    QFETCH(QByteArray, project);
    QFETCH(int, fault);
    QFETCH(int, at);
    QFETCH(bool, abort);
    QFETCH(int, phase);
    QFETCH(QString, title);
    QFETCH(QString, detail);
    QFETCH(int, passed);
    QFETCH(int, failed);
    QFETCH(QString, lastLine);
    TCoreBench B(project);
    TMainCore &C = *B.Core;
    if (!connect)
        C.Disconnect();
    B.View.Events.clear();
    B.Port.Calls.clear();
    auto Now = std::chrono::steady_clock::time_point() + std::chrono::hours(5);
    C.SetClock([&Now] { return Now; });
    if (fault != int(FaultKind::None))
        B.Target.AddFault({FaultKind(fault), at});
    if (abort)
        B.Port.OnRead = [&] {
            if (B.Target.FramesReceived() == 6)
                C.Engine().Abort();
        };
    QCOMPARE(QString::fromStdString(StatusTitle(C.Status())), QString("Ожидание"));
    QVERIFY(C.SelectProject("p.txt"));
    C.Program();
    Now += std::chrono::seconds(83);   // the run takes 1:23 by the clock
    QVERIFY(B.View.WaitIdle(C));
    const TRunState S = C.Status();
    QCOMPARE(int(S.Phase), phase);
    QCOMPARE(QString::fromStdString(StatusTitle(S)), title);
    QCOMPARE(QString::fromStdString(StatusDetail(S)), detail);
    QCOMPARE(int(S.Passed), passed);
    QCOMPARE(int(S.FailedBoards), failed);
    QCOMPARE(QString::fromStdString(StatusCounters(S)),
             QStringLiteral("Годных: %1  Брак: %2").arg(passed).arg(failed));
    QCOMPARE(B.View.Lines.value(B.View.Lines.size() - 1), lastLine);
    QCOMPARE(B.View.Titles.value(B.View.Titles.size() - 1), title);
    QVERIFY(!B.View.ReportOffThread);
    if (!connect) {
        QCOMPARE(B.View.Lines, QStringList{"Порт не открыт."});
        QVERIFY(B.Port.Calls.empty());
        QVERIFY(B.View.Events.isEmpty());   // no job was started
    }
}

// While a run goes, the status names the step under way and the share done;
// the verdict stays through single steps until the next run; the counters
// add up the boards and start again at the reset, the verdict kept.
void TstAppCore::verdictStaysAndCounts()
{
    TCoreBench B;
    TMainCore &C = *B.Core;
    QVERIFY(C.SelectProject("p.txt"));
    auto Run = [&](FaultKind Fault) {
        if (Fault != FaultKind::None)
            B.Target.AddFault({Fault, B.Target.FramesReceived()});
        B.View.Titles.clear();
        C.Program();
        return B.View.WaitIdle(C);
    };
    QVERIFY(Run(FaultKind::None));
    const QStringList Seen = B.View.Titles;
    QCOMPARE(Seen.value(0), QString("0 %"));
    QVERIFY2(Seen.contains("Очистка памяти... 0 %"), qPrintable(Seen.join('\n')));
    QVERIFY2(Seen.contains("Запись программы... 0 %"), qPrintable(Seen.join('\n')));
    QVERIFY2(Seen.contains("Проверка программы... 100 %"), qPrintable(Seen.join('\n')));
    QCOMPARE(Seen.last(), QString("Готово"));
    QVERIFY(Run(FaultKind::NoSyncAnswer));
    QCOMPARE(C.Status().Phase, TRunPhase::Failed);
    QVERIFY(Run(FaultKind::None));
    // A single step neither starts nor ends a verdict.
    C.MassErase();
    QVERIFY(B.View.WaitIdle(C));
    C.Go();
    TRunState S = C.Status();
    QCOMPARE(S.Phase, TRunPhase::Done);
    QCOMPARE(std::pair(S.Passed, S.FailedBoards), std::pair(2u, 1u));
    C.ResetCounters();
    S = C.Status();
    QCOMPARE(S.Phase, TRunPhase::Done);
    QCOMPARE(std::pair(S.Passed, S.FailedBoards), std::pair(0u, 0u));
    QCOMPARE(B.View.Titles.last(), QString("Готово"));
}

void TstAppCore::windowArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("command");
    QTest::newRow("none") << QStringList() << int(TWindowCommand::Open);
    QTest::newRow("the toolkit's own") << QStringList{"-platform", "offscreen"} << int(TWindowCommand::Open);
    QTest::newRow("--help") << QStringList{"--help"} << int(TWindowCommand::Help);
    QTest::newRow("-h after another") << QStringList{"-style", "fusion", "-h"} << int(TWindowCommand::Help);
    QTest::newRow("--version") << QStringList{"--version"} << int(TWindowCommand::Version);
    QTest::newRow("the first decides") << QStringList{"--version", "--help"} << int(TWindowCommand::Version);
    QTest::newRow("a near miss") << QStringList{"-version", "--helpme"} << int(TWindowCommand::Open);
}

void TstAppCore::windowArguments()
{
    QFETCH(QStringList, args);
    QFETCH(int, command);
    std::vector<std::string> A;
    for (const QString &Arg : args)
        A.push_back(Arg.toStdString());
    QCOMPARE(int(ParseWindowArgs(A)), command);
}

// The project filter: the name or the file, case folded in the scripts the
// names use.
void TstAppCore::rowFilter_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("shown");
    QTest::newRow("empty") << "" << true;
    QTest::newRow("name, other case (Cyrillic)") << "ПЛАТА" << true;
    QTest::newRow("file, other case (Latin)") << "BOARD7" << true;
    QTest::newRow("Ё folded") << "ёж" << true;
    QTest::newRow("in neither") << "плата 8" << false;
    QTest::newRow("across name and file") << "7.txtПлата" << false;
}

void TstAppCore::rowFilter()
{
    QFETCH(QString, filter);
    QFETCH(bool, shown);
    const TProjectRow Row{QString("Плата 7 ЁЖ").toStdString(), "board7.txt", "board7.txt"};
    QCOMPARE(RowMatches(Row, filter.toStdString()), shown);
}
