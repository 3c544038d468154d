// A production line under stress: eight station processes, each doing 25
// runs of a gang of three simulated boards on one database, some boards
// failing their read-back, some runs killed (SIGKILL) at random moments, and
// the server restarted once in the middle. Afterwards: no serial number on
// two boards, every board a run reported has its row with the result it
// reported, every void number recorded, every journal replayed exactly once,
// and every run refused for want of the server left its boards untouched.

#include "proddb.h"

#include "clirunner.h"
#include "pgtest.h"
#include "testkit.h"

#include <csignal>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <thread>

using namespace clirunner;

namespace {

constexpr int Stations = 8, Runs = 25, Gang = 3;

// What one run reported of each board: its serial number and whether it
// verified, from the summary.
struct TRunSeen {
    int Station = 0;
    int Exit = 0;
    bool Killed = false;
    std::vector<std::pair<uint64_t, bool>> Boards;   // serial, verified
    std::vector<QString> Ports;
    int Untouched = 0;   // boards that saw no erase (a refused run: all of them)
};

}  // namespace

class TstCliDbStress : public QObject
{
    Q_OBJECT
    pgtest::TServer Pg;

private slots:
    void initTestCase()
    {
        QVERIFY2(Pg.Start("stress"), "the test server did not start");
        qputenv(DbPasswordVariable, Pg.Password.toUtf8());
    }
    void cleanupTestCase() { Pg.Stop(); }
    void stations();
};

void TstCliDbStress::stations()
{
    if (!Pg.Own)
        QSKIP("the server is restarted here: only the test's own server can be (MOLVAR_TEST_PG_PORT is set)");
    const QString Db = Pg.Fresh("stress");
    QTemporaryDir Dir;
    std::vector<TPiece> Image{{0xC100, testkit::Pattern(700, 0x21)}, {0xFFE0, std::vector<uint8_t>(32, 0xFF)}};
    Image[1].Bytes[30] = 0x00;
    Image[1].Bytes[31] = 0xC1;
    Save(Dir.filePath("fw.txt"), Image);

    std::mutex Lock;
    std::vector<TRunSeen> Seen;
    std::atomic<int> Done{0};
    std::atomic<bool> Restarted{false};
    const QRegularExpression Line("^(\\S+): (Ok\\. serial (\\d+)|Error.*; serial (\\d+) void)");

    auto Station = [&](int s) {
        std::mt19937 Rng(unsigned(1000 + s));
        for (int r = 0; r < Runs; ++r) {
            TSimBoard Boards[Gang];
            QStringList Args{"program", "fw.txt", "--serial", "0x1000", "--db", Pg.Conn(Db), "--product", "meter",
                             "--station", "station-" + QString::number(s), "--journal",
                             Dir.filePath("journal-" + QString::number(s))};
            TRunSeen Run;
            Run.Station = s;
            for (TSimBoard &B : Boards) {
                if (Rng() % 5 == 0)
                    B.Target.SetBadCell(0xC180, 0xFF);   // fails its read-back
                Args << "--port" << B.Path();
                Run.Ports.push_back(B.Path());
            }
            QProcess P;
            P.setWorkingDirectory(Dir.path());
            P.start(Cli, Args);
            if (!P.waitForStarted())
                return;
            if (Rng() % 6 == 0) {
                P.waitForFinished(int(20 + Rng() % 1500));
                if (P.state() == QProcess::Running) {
                    ::kill(pid_t(P.processId()), SIGKILL);
                    Run.Killed = true;
                }
            }
            P.waitForFinished(180000);
            Run.Exit = P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -2;
            for (const QString &L : QString::fromUtf8(P.readAllStandardOutput()).split('\n')) {
                const QRegularExpressionMatch M = Line.match(L);
                if (M.hasMatch())
                    Run.Boards.push_back(
                        {M.captured(3).isEmpty() ? M.captured(4).toULongLong() : M.captured(3).toULongLong(),
                         !M.captured(3).isEmpty()});
            }
            for (const TSimBoard &B : Boards)
                Run.Untouched += B.Target.MassErases() == 0;
            {
                std::lock_guard<std::mutex> G(Lock);
                Seen.push_back(Run);
            }
            // A refused station tries again a moment later.
            if (Run.Exit == 8)
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            // The server restarts once, with half the runs done, and stays
            // away long enough for runs to start and to end meanwhile.
            if (++Done == Stations * Runs / 2 && !Restarted.exchange(true)) {
                Pg.Halt();
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                Pg.Restart();
            }
        }
    };
    std::vector<std::thread> Threads;
    for (int s = 0; s < Stations; ++s)
        Threads.emplace_back(Station, s);
    for (std::thread &T : Threads)
        T.join();

    // What a run left in its journal is written now; a second sync writes nothing.
    for (int s = 0; s < Stations; ++s) {
        const QString J = Dir.filePath("journal-" + QString::number(s));
        const TCliResult Sync = RunCli(Dir.path(), {"db", "sync", "--db", Pg.Conn(Db), "--journal", J});
        QVERIFY2(Sync.Exit == 0, qPrintable(Dump(Sync)));
        QCOMPARE(QDir(J).entryList({"*.jsonl"}, QDir::Files), QStringList());
        const TCliResult Again = RunCli(Dir.path(), {"db", "sync", "--db", Pg.Conn(Db), "--journal", J});
        QVERIFY2(Again.Out.value(0).startsWith("0 record(s) written"), qPrintable(Dump(Again)));
    }

    // No serial number on two rows, nor two rows of one board's run.
    QCOMPARE(Pg.Sql(Db, "SELECT serial FROM board_record GROUP BY serial HAVING COUNT(*) > 1"), QStringList());
    QCOMPARE(Pg.Sql(Db, "SELECT station, port, start_time FROM board_record GROUP BY station, port, start_time "
                        "HAVING COUNT(*) > 1"),
             QStringList());
    std::map<uint64_t, QString> Rows;   // serial -> "station|port|result"
    for (const QString &R : Pg.Sql(Db, "SELECT serial, station, port, result FROM board_record")) {
        const qsizetype Bar = R.indexOf('|');
        Rows[R.left(Bar).toULongLong()] = R.mid(Bar + 1);
    }
    // Every row's number lies in a range its station took.
    std::vector<std::tuple<QString, uint64_t, uint64_t>> Ranges;
    for (const QString &R : Pg.Sql(Db, "SELECT station, first_serial, count_serials FROM serial_range")) {
        const QStringList F = R.split('|');
        Ranges.emplace_back(F[0], F[1].toULongLong(), F[2].toULongLong());
    }
    for (const auto &[Serial, Row] : Rows) {
        const QString St = Row.section('|', 0, 0);
        QVERIFY2(std::any_of(Ranges.begin(), Ranges.end(),
                             [&](const auto &G) {
                                 return std::get<0>(G) == St && Serial >= std::get<1>(G)
                                        && Serial < std::get<1>(G) + std::get<2>(G);
                             }),
                 qPrintable(QString::number(Serial) + " " + Row));
    }

    int Killed = 0, Refused = 0, Journaled = 0, Failed = 0;
    for (const TRunSeen &Run : Seen) {
        Killed += Run.Killed;
        if (Run.Killed)
            continue;
        if (Run.Exit == 8) {
            // Refused before any board: nothing erased, nothing reported.
            ++Refused;
            QCOMPARE(Run.Untouched, Gang);
            QVERIFY(Run.Boards.empty());
            continue;
        }
        QVERIFY2(Run.Exit == 0 || Run.Exit == 6 || Run.Exit == 9, qPrintable(QString::number(Run.Exit)));
        Journaled += Run.Exit == 9;
        QCOMPARE(int(Run.Boards.size()), Gang);
        for (size_t b = 0; b < Run.Boards.size(); ++b) {
            const auto [Serial, Ok] = Run.Boards[b];
            Failed += !Ok;
            const auto It = Rows.find(Serial);
            QVERIFY2(It != Rows.end(), qPrintable("no row of serial " + QString::number(Serial)));
            QCOMPARE(It->second, "station-" + QString::number(Run.Station) + "|" + Run.Ports[b] + "|"
                                     + (Ok ? "ok" : "failed"));
        }
    }
    QVERIFY(Failed > 0);
    // The stations kept going while the server was away: runs refused or
    // kept in the journal.
    QVERIFY(Refused + Journaled > 0);
    qInfo("%d runs: %d killed, %d refused while the server was away, %d kept in the journal; %d boards failed",
          int(Seen.size()), Killed, Refused, Journaled, Failed);
}

QTEST_MAIN(TstCliDbStress)
#include "tst_clidbstress.moc"
