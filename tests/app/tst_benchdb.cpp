// The bench core on a production line's database (a throwaway PostgreSQL,
// tests/db/pgserver.sh): serial numbers from the database's counter and a row
// per board, read back with SQL; the refusals before any board is touched;
// the server gone before the end of a run, its rows kept in the journal and
// written once, by the next run or by 'molvar_bsl_cli db sync'.
#include <QProcess>

#include "benchkit.h"
#include "filereader.h"
#include "pgtest.h"
#include "proddb.h"
#include "sha256.h"
#include "sio.h"

using namespace benchkit;

namespace {

using V = TBenchVerdict;
using S = TBslStep;
using F = TBslFailure;

// A station's folder on database Db: serial numbers at 0x1000 from the
// counter "meter", the password in a file only its owner may read (its mode
// Mode), and Production's lines (CONN: Db's connection string) in place of
// the default ones when given.
struct TStation {
    TBench Bench;
    std::unique_ptr<TFolder> Folder;

    TStation(const pgtest::TServer &Pg, const QString &Db, const TRow &Row, QByteArray Production = {},
             const QByteArray &Password = {}, QFile::Permissions Mode = QFile::ReadOwner | QFile::WriteOwner)
        : Bench(Row)
    {
        if (Production.isEmpty())
            Production = "Database=CONN\r\nPasswordFile=db.pw\r\nStation=bench-a\r\nProduct=meter\r\n";
        Production.replace("CONN", Pg.Conn(Db).toUtf8());
        Folder = std::make_unique<TFolder>(Bench, QByteArray(),
                                           "[Bench]\r\nProject=fw.txt\r\n[Production]\r\nSerialAddress=0x1000\r\n"
                                               + Production);
        QFile Pw(QString::fromStdString(Folder->Path("db.pw")));
        if (Pw.open(QIODevice::WriteOnly)) {
            Pw.write((Password.isNull() ? Pg.Password.toUtf8() : Password) + "\n");
            Pw.close();
            Pw.setPermissions(Mode);
        }
    }
    // The number board i holds (2 bytes, little-endian, at 0x1000).
    unsigned Held(size_t i) const
    {
        const std::vector<uint8_t> B = Bench.Memory(i, 0x1000, 2);
        return B[0] | unsigned(B[1]) << 8;
    }
    QStringList Pending() const
    {
        return QDir(QString::fromStdString(Folder->Path("journal"))).entryList({"*.jsonl"}, QDir::Files);
    }
};

// A core over the station's folder with every row's port ticked; runs one
// run to its end. The refusal's text, or empty.
struct TRun {
    TQueueView View;
    std::unique_ptr<TBenchCore> Core;

    explicit TRun(const TStation &St)
    {
        Core = std::make_unique<TBenchCore>(View, SioBinding(), ReadMainSettings(St.Folder->Path("settings.ini")),
                                            St.Folder->AppDir, St.Folder->Projects);
        for (size_t i = 0; i < St.Bench.Devices.size(); ++i)
            Core->SetTicked(int(2 * i + 2), true);
    }
    QString Run()
    {
        View.Refusals.clear();
        if (const auto Why = Core->Start())
            return "at once: " + QString::fromStdString(*Why);
        if (!WaitDone(View, *Core))
            return "the run did not end";
        return View.Refusals.empty() ? QString() : QString::fromStdString(View.Refusals.back());
    }
};

const TRow Gang{{TSim::Rom, V::Passed, S::None, F::None},
                {TSim::Silent, V::Failed, S::Erase, F::NoAnswer},
                {TSim::NoPort, V::Failed, S::None, F::None},
                {TSim::Rom, V::Passed, S::None, F::None}};

QString Cli()
{
    return QStringLiteral(MOLVAR_CLI_PATH);
}

}  // namespace

class TstBenchDb : public QObject
{
    Q_OBJECT
    pgtest::TServer Pg;

private slots:
    void initTestCase()
    {
        qunsetenv(DbPasswordVariable);
        QVERIFY2(Pg.Start("benchdb"), "the test server did not start");
    }
    void cleanupTestCase() { Pg.Stop(); }

    void gang();
    void refused_data();
    void refused();
    void journal_data();
    void journal();
};

// Two runs of a gang of four, one silent and one with no port: the boards
// whose port opened take one range of the database's counter, in port
// order; every board has its row with the station, the product and the
// image; the silent board's number is void (its row failed) and never handed
// out again; the file counter is not touched.
void TstBenchDb::gang()
{
    const QString Db = Pg.Fresh("gang");
    TStation St(Pg, Db, Gang);
    TRun R(St);
    QCOMPARE(R.Run(), QString());
    QVERIFY2(R.Core->RunError().empty(), R.Core->RunError().c_str());
    QVERIFY(R.Core->Records() == TBenchRecords::Written);
    QCOMPARE(R.Core->TallyText(), std::string("Плат: 4   Ok: 2   Ошибка: 2"));
    QCOMPARE(St.Held(0), 1u);
    QCOMPARE(St.Held(3), 3u);
    QVERIFY(R.Core->Tiles()[1].Serial == 2u);
    QVERIFY(!R.Core->Tiles()[2].Serial);

    std::string Bytes;
    QVERIFY(ReadRegularFile(St.Folder->Projects + "fw.txt", MaxProjectFileBytes, Bytes).Ok());
    const QString Sha = QString::fromStdString(Sha256Hex(Bytes));
    const QString Dev0 = QString::fromStdString(St.Bench.Devices[0]);
    QCOMPARE(Pg.Sql(Db, "SELECT port, serial, result, step, station, product, image_name, image_sha256, "
                        "loader_family, command FROM board_record ORDER BY port"),
             QStringList({"COM 2 " + Dev0 + "|1|ok|null|bench-a|meter|fw.txt|" + Sha + "|rom|[\"bench\",\"program\",\"fw.txt\"]",
                          "COM 4 " + QString::fromStdString(St.Bench.Devices[1]) + "|2|failed|erase|bench-a|meter|fw.txt|"
                              + Sha + "|rom|[\"bench\",\"program\",\"fw.txt\"]",
                          "COM 6 /nonexistent/ttyBench|null|failed|null|bench-a|meter|fw.txt|" + Sha
                              + "|null|[\"bench\",\"program\",\"fw.txt\"]",
                          "COM 8 " + QString::fromStdString(St.Bench.Devices[3]) + "|3|ok|null|bench-a|meter|fw.txt|"
                              + Sha + "|rom|[\"bench\",\"program\",\"fw.txt\"]"}));
    QCOMPARE(Pg.Sql(Db, "SELECT first_serial, count_serials, station FROM serial_range"), QStringList{"1|3|bench-a"});

    // The next run goes on after them.
    QCOMPARE(R.Run(), QString());
    QCOMPARE(St.Held(0), 4u);
    QCOMPARE(St.Held(3), 6u);
    QCOMPARE(Pg.Sql(Db, "SELECT next_serial FROM serial_counter WHERE product = 'meter'"), QStringList{"7"});
    QCOMPARE(Pg.Sql(Db, "SELECT serial, result FROM board_record WHERE serial IS NOT NULL ORDER BY serial"),
             QStringList({"1|ok", "2|failed", "3|ok", "4|ok", "5|failed", "6|ok"}));
    QVERIFY(!QFile::exists(QString::fromStdString(St.Folder->Path("serial.txt"))));
    QVERIFY(St.Pending().isEmpty());
}

// What keeps a run from starting on the database: a box saying why, no
// board touched, no number taken, no password shown.
void TstBenchDb::refused_data()
{
    QTest::addColumn<QByteArray>("production");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("othersRead");
    QTest::addColumn<QByteArray>("sql");   // run on the schema made first
    QTest::addColumn<QString>("reason");
    const QByteArray Std = "Database=CONN\r\nPasswordFile=db.pw\r\nProduct=meter\r\n";
    QTest::newRow("no server") << QByteArray("Database=Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=1;"
                                             "Database=x;Uid=molvar\r\nPasswordFile=db.pw\r\nProduct=meter\r\n")
                               << QByteArray() << false << QByteArray()
                               << "База данных недоступна, запись не начата: the database: cannot connect: ";
    QTest::newRow("login refused") << Std << QByteArray("not-the-password") << false << QByteArray()
                                   << "База данных недоступна, запись не начата: the database: cannot connect: ";
    QTest::newRow("password in Database")
        << QByteArray("Database=CONN;PWD=hunter2\r\nProduct=meter\r\n") << QByteArray() << false << QByteArray()
        << "[Production] Database не должен содержать пароль (CONN;PWD=***): пароль хранится в DSN, в переменной "
           "MOLVAR_DB_PASSWORD или в файле [Production] PasswordFile, который может читать только его владелец.";
    QTest::newRow("password file others may read")
        << Std << QByteArray() << true << QByteArray()
        << "Файл пароля базы данных ([Production] PasswordFile) не подходит: ";
    QTest::newRow("no product") << QByteArray("Database=CONN\r\nPasswordFile=db.pw\r\n") << QByteArray() << false
                                << QByteArray()
                                << "Серийные номера из базы данных: не задан счётчик ([Production] Product).";
    QTest::newRow("newer schema") << Std << QByteArray() << false
                                  << QByteArray("UPDATE schema_version SET version = 2")
                                  << "Схема базы данных (версия 2) новее, чем у этой программы (1): нужна более "
                                     "новая программа или своя база данных.";
    QTest::newRow("counter used up") << Std << QByteArray() << false
                                     << QByteArray("INSERT INTO serial_counter (product, next_serial) VALUES ('meter', 65534)")
                                     << "Серийные номера недоступны: the database: the counter of meter has 1 numbers "
                                        "left, not 2";
}

void TstBenchDb::refused()
{
    QFETCH(QByteArray, production);
    QFETCH(QByteArray, password);
    QFETCH(bool, othersRead);
    QFETCH(QByteArray, sql);
    QFETCH(QString, reason);
    const QString Db = Pg.Fresh("refused");
    if (!sql.isEmpty()) {
        TProdDb Made;
        std::string Error;
        QVERIFY2(Made.Open(Pg.FullConn(Db), Error), Error.c_str());
        QCOMPARE(Pg.Sql(Db, sql.toStdString()), QStringList());
    }
    const TRow Two{{TSim::Rom, V::Idle, S::None, F::None}, {TSim::Rom, V::Idle, S::None, F::None}};
    TStation St(Pg, Db, Two, production, password,
                othersRead ? QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther
                           : QFile::ReadOwner | QFile::WriteOwner);
    const std::vector<uint8_t> Before = St.Bench.Memory(0, CodeAt, Code.size());
    TRun R(St);
    const QString Why = R.Run();
    QVERIFY2(Why.startsWith(reason.replace("CONN", Pg.Conn(Db))), qPrintable(Why));
    QVERIFY(!Why.contains(Pg.Password) && !Why.contains("hunter2"));
    QVERIFY(!R.Core->Running());
    for (const TBenchTile &T : R.Core->Tiles())
        QVERIFY(T.Verdict == TBenchVerdict::Idle && !T.Serial);
    QCOMPARE(St.Bench.Memory(0, CodeAt, Code.size()), Before);
    if (!sql.isEmpty())
        QCOMPARE(Pg.Sql(Db, "SELECT COUNT(*) FROM serial_range"), QStringList{"0"});
}

// The server stops before the end of a run: the boards' rows go to the
// journal beside settings.ini and the tally says so; the next run (or 'db
// sync' of the command line) writes them, each row once, and the numbers
// go on after them. The password from MOLVAR_DB_PASSWORD here.
void TstBenchDb::journal_data()
{
    QTest::addColumn<bool>("bySync");
    QTest::newRow("by the next run") << false;
    QTest::newRow("by db sync") << true;
}

void TstBenchDb::journal()
{
    QFETCH(bool, bySync);
    if (!Pg.Own)
        QSKIP("the server is stopped here: only the test's own server can be (MOLVAR_TEST_PG_PORT is set)");
    const QString Db = Pg.Fresh("journal");
    const TRow Row{{TSim::Rom, V::Passed, S::None, F::None}, {TSim::Silent, V::Failed, S::Erase, F::NoAnswer}};
    TStation St(Pg, Db, Row, "Database=CONN\r\nStation=bench-j\r\nProduct=meter\r\n");
    qputenv(DbPasswordVariable, Pg.Password.toUtf8());
    TRun R(St);
    QVERIFY(!R.Core->Start());
    QVERIFY(WaitConnected(R.View, *R.Core));
    QVERIFY(R.Core->Phase() == TBenchPhase::Running);
    // The boards end on their threads; their ends wait in the view's queue
    // until the server is down.
    QVERIFY(Pg.Halt());
    const bool Done = WaitDone(R.View, *R.Core);
    QVERIFY(Pg.Restart());
    QVERIFY(Done);
    QVERIFY2(R.Core->RunError().empty(), R.Core->RunError().c_str());
    QVERIFY(R.Core->Records() == TBenchRecords::Journaled);
    const QString File = QString::fromStdString(R.Core->JournalFile());
    QCOMPARE(QFileInfo(File).absolutePath(), QFileInfo(QString::fromStdString(St.Folder->Path("journal"))).absoluteFilePath());
    QCOMPARE(St.Pending(), QStringList{QFileInfo(File).fileName()});
    QCOMPARE(QString::fromStdString(R.Core->TallyText()),
             "Плат: 2   Ok: 1   Ошибка: 1\nЗаписи сохранены в журнал: " + File
                 + " (база данных недоступна; они будут записаны при следующем запуске или командой molvar_bsl_cli "
                   "db sync).");
    QCOMPARE(St.Held(0), 1u);
    QCOMPARE(Pg.Sql(Db, "SELECT COUNT(*) FROM board_record"), QStringList{"0"});

    if (bySync) {
        QProcess P;
        P.start(Cli(), {"db", "sync", "--db", Pg.Conn(Db), "--journal", QString::fromStdString(St.Folder->Path("journal"))});
        QVERIFY(P.waitForFinished(60000));
        QVERIFY2(P.exitCode() == 0, P.readAllStandardError().constData());
        QVERIFY2(P.readAllStandardOutput().startsWith("2 record(s) written, 0 already in the database, 0 run(s) left"),
                 "db sync");
    }
    QCOMPARE(R.Run(), QString());
    qunsetenv(DbPasswordVariable);
    QVERIFY(R.Core->Records() == TBenchRecords::Written);
    QCOMPARE(R.Core->Replayed(), size_t(bySync ? 0 : 2));
    QCOMPARE(R.Core->TallyText(),
             std::string("Плат: 2   Ok: 1   Ошибка: 1") + (bySync ? "" : "\nИз журнала записано в базу данных: 2."));
    QVERIFY(St.Pending().isEmpty());
    QCOMPARE(St.Held(0), 3u);
    QCOMPARE(Pg.Sql(Db, "SELECT serial, result, station FROM board_record ORDER BY serial"),
             QStringList({"1|ok|bench-j", "2|failed|bench-j", "3|ok|bench-j", "4|failed|bench-j"}));

    // A start the database refuses next: the tally the view draws is the
    // core's, without the journal's note of the run before.
    R.View.Tally = [&R] { return R.Core->TallyText(); };
    QVERIFY(Pg.Halt());
    qputenv(DbPasswordVariable, Pg.Password.toUtf8());
    const QString Why = R.Run();
    qunsetenv(DbPasswordVariable);
    QVERIFY(Pg.Restart());
    QVERIFY2(Why.startsWith("База данных недоступна, запись не начата: "), qPrintable(Why));
    QCOMPARE(R.View.TallyShown, std::string("Плат: 2   Ok: 1   Ошибка: 1"));
    QCOMPARE(R.View.TallyShown, R.Core->TallyText());
}

QTEST_GUILESS_MAIN(TstBenchDb)
#include "tst_benchdb.moc"
