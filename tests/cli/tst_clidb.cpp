// The command line on a production line's database, end to end: the real
// executable against simulated loaders on pseudo-terminals and a throwaway
// PostgreSQL server. Serial numbers from the database's counter, one row per
// board, the refusals before any board is touched, the journal when the
// server goes away, db sync, boards and summary.

#include "proddb.h"

#include "clirunner.h"
#include "pgtest.h"
#include "testkit.h"

#include <csignal>
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace clirunner;

namespace {

// The firmware: code at C100 and its vectors; nothing at 1000, where the
// serial number goes.
std::vector<TPiece> Firmware(size_t Bytes)
{
    std::vector<uint8_t> Vectors(32, 0xFF);
    Vectors[30] = 0x00;
    Vectors[31] = 0xC1;
    return {{0xC100, testkit::Pattern(Bytes, 0x21)}, {0xFFE0, Vectors}};
}

// The serial number a board holds at 1000, little-endian.
uint64_t HeldSerial(const TSimBoard &B)
{
    const std::vector<uint8_t> M = B.Target.Memory(0x1000, 2);
    return uint64_t(M[0]) | uint64_t(M[1]) << 8;
}

// A station's folder: the firmware, the journal's folder; and its database.
struct TStation {
    QTemporaryDir Dir;
    QString Db;
    explicit TStation(const pgtest::TServer &Pg, const QString &Name, size_t Bytes = 700)
    {
        Save(Dir.filePath("fw.txt"), Firmware(Bytes));
        Db = Pg.Fresh(Name);
    }
    QString Journal() const { return Dir.filePath("journal"); }
    QStringList Pending() const { return QDir(Journal()).entryList({"*.jsonl"}, QDir::Files); }
    QString Sha256() const
    {
        QFile F(Dir.filePath("fw.txt"));
        F.open(QIODevice::ReadOnly);
        return QCryptographicHash::hash(F.readAll(), QCryptographicHash::Sha256).toHex();
    }
};

QStringList ProgramArgs(const pgtest::TServer &Pg, const TStation &S, const std::vector<TSimBoard *> &Boards,
                        const QString &Station = "line-1")
{
    QStringList A{"program", "fw.txt", "--serial", "0x1000", "--db", Pg.Conn(S.Db), "--product", "meter",
                  "--station", Station, "--journal", S.Journal()};
    for (const TSimBoard *B : Boards)
        A << "--port" << B->Path();
    return A;
}

QStringList DbArgs(const pgtest::TServer &Pg, const TStation &S, const QString &Action, const QStringList &More = {})
{
    return QStringList{"db", Action, "--db", Pg.Conn(S.Db)} + More;
}

// Waits until the run's log shows a board writing (its first frame's dump
// line, C100: the run is given -v; the write is the first step that sends
// a frame there).
bool WaitWriting(QProcess &P)
{
    QByteArray Out;
    QElapsedTimer T;
    T.start();
    while (T.elapsed() < 120000 && P.state() == QProcess::Running) {
        P.waitForReadyRead(100);
        Out += P.readAllStandardOutput();
        if (Out.indexOf("C100: ") >= 0)
            return true;
    }
    return false;
}

}  // namespace

class TstCliDb : public QObject
{
    Q_OBJECT
    pgtest::TServer Pg;

private slots:
    void initTestCase()
    {
        QVERIFY2(Pg.Start("clidb"), "the test server did not start");
        qputenv(DbPasswordVariable, Pg.Password.toUtf8());
    }
    void cleanupTestCase() { Pg.Stop(); }

    void gang();
    void refused_data();
    void refused();
    void interrupted();
    void journal_data();
    void journal();
};

// A gang of four, one failing: each board its number from the counter, one
// row per board with the run's fields, the failed board's number void; the
// next run goes on after them; boards and summary read it back.
void TstCliDb::gang()
{
    TStation S(Pg, "gang");
    TSimBoard Boards[4];
    Boards[2].Target.SetBadCell(0xC180, 0xFF);   // stuck erased: fails its read-back
    const TCliResult R = RunCli(S.Dir.path(), ProgramArgs(Pg, S, {&Boards[0], &Boards[1], &Boards[2], &Boards[3]}));
    QVERIFY2(R.Exit == 6, qPrintable(Dump(R)));
    QVERIFY(!R.Err.contains(Pg.Password) && !R.Out.join('\n').contains(Pg.Password));
    for (int i : {0, 1, 3})
        QCOMPARE(HeldSerial(Boards[i]), uint64_t(i + 1));
    const QString Sha = S.Sha256();
    QStringList Want;
    for (int i = 0; i < 4; ++i)
        Want << Boards[i].Path() + "|" + QString::number(i + 1) + (i == 2 ? "|failed|verify|mismatch" : "|ok|null|null")
                    + "|line-1|meter|fw.txt|" + Sha + "|rom|01.61|0";
    QCOMPARE(Pg.Sql(S.Db, "SELECT port, serial, result, step, failure, station, product, image_name, image_sha256, "
                          "loader_family, loader_version, retries FROM board_record ORDER BY serial"),
             Want);
    // Times: start before end, both with the zone; the command as given.
    const QStringList Times = Pg.Sql(S.Db, "SELECT start_time, end_time, start_utc, command FROM board_record");
    for (const QString &T : Times) {
        const QStringList F = T.split('|');
        QVERIFY2(F[0] <= F[1] && F[0].size() == 29 && F[2].endsWith('Z'), qPrintable(T));
        QVERIFY2(F[3].startsWith("[\"program\",\"fw.txt\",\"--serial\""), qPrintable(T));
    }
    QVERIFY(S.Pending().isEmpty());

    TSimBoard Next;
    const TCliResult R2 = RunCli(S.Dir.path(), ProgramArgs(Pg, S, {&Next}, "line-2"));
    QVERIFY2(R2.Exit == 0, qPrintable(Dump(R2)));
    QCOMPARE(HeldSerial(Next), uint64_t(5));
    QCOMPARE(Pg.Sql(S.Db, "SELECT next_serial FROM serial_counter"), QStringList{"6"});

    const TCliResult Sum = RunCli(S.Dir.path(), DbArgs(Pg, S, "summary"));
    QVERIFY2(Sum.Exit == 0, qPrintable(Dump(Sum)));
    QCOMPARE(Sum.Out, QStringList({"fw.txt  " + Sha + "  line-1  passed 3  failed 1  void 1",
                                   "fw.txt  " + Sha + "  line-2  passed 1  failed 0  void 0"}));
    const TCliResult One = RunCli(S.Dir.path(), DbArgs(Pg, S, "boards", {"--station", "line-2", "--json"}));
    QVERIFY2(One.Exit == 0, qPrintable(Dump(One)));
    const QJsonArray Rows = QJsonDocument::fromJson(One.OutBytes).object()["boards"].toArray();
    QCOMPARE(Rows.size(), 1);
    QCOMPARE(Rows[0]["serial"].toInteger(), 5);
    QCOMPARE(Rows[0]["port"].toString(), Next.Path());
    QCOMPARE(Rows[0]["result"].toString(), QString("ok"));
    const TCliResult Text = RunCli(S.Dir.path(), DbArgs(Pg, S, "boards", {"--station", "line-1"}));
    QCOMPARE(Text.Out.size(), 4);
    // Boards that started in the same millisecond may come in any order.
    QVERIFY2(Text.Out.join('\n').contains("  line-1  " + Boards[2].Path() + "  fw.txt  serial 3  failed in verify (mismatch)\n")
                 || Text.Out.last().endsWith(Boards[2].Path() + "  fw.txt  serial 3  failed in verify (mismatch)"),
             qPrintable(Text.Out.join('\n')));
    const TCliResult Later = RunCli(S.Dir.path(), DbArgs(Pg, S, "boards", {"--since", "2999-01-01"}));
    QVERIFY2(Later.Exit == 0 && Later.Out.isEmpty(), qPrintable(Dump(Later)));
}

// Refused before any board is touched: the board's memory as it was, no
// number taken, no row written.
void TstCliDb::refused_data()
{
    QTest::addColumn<QString>("conn");       // %1: the server's port; empty: the test server's
    QTest::addColumn<QString>("password");   // MOLVAR_DB_PASSWORD; "-": the server's
    QTest::addColumn<QString>("setup");      // SQL on the made schema
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("error");      // the first line of standard error starts so
    QTest::newRow("a driver not installed") << "Driver=No Such Driver;Server=127.0.0.1" << "-" << "" << 8
                                            << "the database: cannot connect: [unixODBC]";
    QTest::newRow("no server on the port") << "Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=1;Uid=molvar" << "-"
                                           << "" << 8 << "the database: cannot connect: ";
    QTest::newRow("the login refused") << "" << "wrong" << "" << 8
                                       << "the database: cannot connect: ";
    QTest::newRow("a schema of a newer program") << "" << "-" << "UPDATE schema_version SET version = 2" << 8
                                                 << "the database's schema is version 2, newer than "
                                                    "this program's (1): use the newer program";
    QTest::newRow("the counter at its top") << "" << "-"
                                            << "INSERT INTO serial_counter (product, next_serial) VALUES ('meter', 65535)"
                                            << 8
                                            << "the database: the serial numbers of meter are used up "
                                               "(the next, 65535, is past 65534)";
    QTest::newRow("the password in --db") << "Driver=PostgreSQL Unicode;Server=127.0.0.1;Pwd=hunter2" << "-" << ""
                                          << 2 << "molvar_bsl_cli: --db must not hold the password";
}

void TstCliDb::refused()
{
    QFETCH(QString, conn);
    QFETCH(QString, password);
    QFETCH(QString, setup);
    QFETCH(int, exit);
    QFETCH(QString, error);
    TStation S(Pg, "refused");
    {
        TProdDb P;
        std::string Error;
        QVERIFY2(P.Open(Pg.FullConn(S.Db), Error), Error.c_str());
    }
    if (!setup.isEmpty())
        QCOMPARE(Pg.Sql(S.Db, setup.toStdString()), QStringList());
    const QStringList CounterBefore = Pg.Sql(S.Db, "SELECT next_serial FROM serial_counter");
    TSimBoard Board;
    const std::vector<uint8_t> Old = testkit::Pattern(0x100, 0x5A);
    Board.Target.SetMemory(0xC100, Old);
    QStringList Args = ProgramArgs(Pg, S, {&Board});
    if (!conn.isEmpty())
        Args[Args.indexOf("--db") + 1] = conn;
    if (password != "-")
        qputenv(DbPasswordVariable, password.toUtf8());
    const TCliResult R = RunCli(S.Dir.path(), Args);
    qputenv(DbPasswordVariable, Pg.Password.toUtf8());
    QVERIFY2(R.Exit == exit, qPrintable(Dump(R)));
    QVERIFY2(R.Err.startsWith(error), qPrintable(R.Err));
    QVERIFY(!R.Err.contains(Pg.Password) && !R.Err.contains("hunter2"));
    QVERIFY(Board.Target.Memory(0xC100, 0x100) == Old);
    QVERIFY(!R.Out.contains("Summary:"));
    QCOMPARE(Pg.Sql(S.Db, "SELECT next_serial FROM serial_counter"), CounterBefore);
    QCOMPARE(Pg.Sql(S.Db, "SELECT COUNT(*) FROM board_record"), QStringList{"0"});
}

// Ctrl-C during the writing: both boards' numbers are recorded void by
// their rows, and never handed out again.
void TstCliDb::interrupted()
{
    TStation S(Pg, "interrupted", 3000);
    bslsim::PtyTarget::Options Paced;
    Paced.Paced = true;
    TSimBoard A{0x61, Paced}, B{0x61, Paced};
    QProcess P;
    StartCli(P, S.Dir.path(), ProgramArgs(Pg, S, {&A, &B}) << "-v");
    QVERIFY(WaitWriting(P));
    QVERIFY(::kill(pid_t(P.processId()), SIGINT) == 0);
    const TCliResult R = Finish(P);
    QVERIFY2(R.Exit == 130, qPrintable(Dump(R)));
    QCOMPARE(Pg.Sql(S.Db, "SELECT serial, result, failure FROM board_record ORDER BY serial"),
             QStringList({"1|failed|interrupted", "2|failed|interrupted"}));
    const TCliResult Sum = RunCli(S.Dir.path(), DbArgs(Pg, S, "summary", {"--json"}));
    const QJsonObject Row = QJsonDocument::fromJson(Sum.OutBytes).object()["summary"].toArray()[0].toObject();
    QCOMPARE(Row["void"].toInteger(), 2);
    QCOMPARE(Row["passed"].toInteger(), 0);
    TSimBoard C;
    const TCliResult Next = RunCli(S.Dir.path(), ProgramArgs(Pg, S, {&C}));
    QVERIFY2(Next.Exit == 0, qPrintable(Dump(Next)));
    QCOMPARE(HeldSerial(C), uint64_t(3));
}

// The server goes away during a run: the board is done, its record waits
// in the journal (exit 9), and is written exactly once, by db sync or by the
// next run.
void TstCliDb::journal_data()
{
    QTest::addColumn<bool>("bySync");
    QTest::newRow("by db sync") << true;
    QTest::newRow("by the next run") << false;
}

void TstCliDb::journal()
{
    QFETCH(bool, bySync);
    if (!Pg.Own)
        QSKIP("the server is restarted here: only the test's own server can be (MOLVAR_TEST_PG_PORT is set)");
    TStation S(Pg, "journal", 3000);
    bslsim::PtyTarget::Options Paced;
    Paced.Paced = true;
    TSimBoard A{0x61, Paced};
    QProcess P;
    StartCli(P, S.Dir.path(), ProgramArgs(Pg, S, {&A}) << "-v");
    QVERIFY(WaitWriting(P));
    QVERIFY(Pg.Halt());
    const TCliResult R = Finish(P);
    QVERIFY(Pg.Restart());
    QVERIFY2(R.Exit == 9, qPrintable(Dump(R)));
    QVERIFY2(R.Out.contains(A.Path() + ": Ok. serial 1"), qPrintable(Dump(R)));
    QVERIFY2(R.Err.contains("the record is kept in " + S.Journal() + "/"), qPrintable(R.Err));
    QVERIFY(R.Err.contains("('molvar_bsl_cli db sync' writes it)"));
    QCOMPARE(HeldSerial(A), uint64_t(1));
    QCOMPARE(S.Pending().size(), 1);
    QCOMPARE(Pg.Sql(S.Db, "SELECT COUNT(*) FROM board_record"), QStringList{"0"});

    if (bySync) {
        const TCliResult Sync = RunCli(S.Dir.path(), DbArgs(Pg, S, "sync", {"--journal", S.Journal()}));
        QVERIFY2(Sync.Exit == 0, qPrintable(Dump(Sync)));
        QCOMPARE(Sync.Out, QStringList{"1 record(s) written, 0 already in the database, 0 run(s) left in " + S.Journal()});
        const TCliResult Again = RunCli(S.Dir.path(), DbArgs(Pg, S, "sync", {"--journal", S.Journal()}));
        QCOMPARE(Again.Out.value(0), "0 record(s) written, 0 already in the database, 0 run(s) left in " + S.Journal());
    } else {
        TSimBoard B;
        const TCliResult Next = RunCli(S.Dir.path(), ProgramArgs(Pg, S, {&B}));
        QVERIFY2(Next.Exit == 0, qPrintable(Dump(Next)));
        QVERIFY(Next.Out.contains("The journal: 1 record(s) written to the database."));
        QCOMPARE(HeldSerial(B), uint64_t(2));
    }
    QVERIFY(S.Pending().isEmpty());
    QCOMPARE(Pg.Sql(S.Db, "SELECT serial, result FROM board_record WHERE port = ?",
                    {odbc::TValue::Of(A.Path().toStdString())}),
             QStringList{"1|ok"});
}

QTEST_MAIN(TstCliDb)
#include "tst_clidb.moc"
