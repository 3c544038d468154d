// The production line's database in this process, against a real
// PostgreSQL server through ODBC: the connection string and its password,
// the settings, the schema and its versions, the serial counter, the record
// of every board and the journal.

#include "proddb.h"
#include "inifile.h"
#include "isotime.h"

#include "pgtest.h"

#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

using nlohmann::json;

namespace {

// A record of one program run on Ports boards, of which those in Failed
// failed their read-back; serials from First on.
std::vector<json> Rows(const QString &Station, int Ports, uint64_t First, std::set<int> Failed = {})
{
    TRunRecord Run;
    Run.Host = "bench";
    Run.Command = {"program", "fw.txt"};
    Run.ImagePath = "/lines/fw.txt";
    Run.FileSize = 2210;
    Run.ImageBytes = 734;
    Run.Sha256 = std::string(64, 'a');
    Run.Files = {{Run.ImagePath, Run.FileSize, Run.Sha256}};
    Run.Erase = "all";
    std::vector<json> Out;
    for (int i = 0; i < Ports; ++i) {
        TBoardRecord B;
        B.Time = IsoTime(std::chrono::system_clock::now());
        B.EndTime = B.Time;
        B.Port = "/dev/ttyUSB" + std::to_string(i);
        B.Ok = !Failed.count(i);
        B.Outcome.Chip = B.Ok ? TBslChipState::Verified : TBslChipState::PartlyWritten;
        if (!B.Ok) {
            B.Outcome.Failure = TBslFailure::Mismatch;
            B.Outcome.Step = TBslStep::Verify;
        }
        B.LoaderVersion = "01.61";
        B.LoaderFamily = "rom";
        B.Serial = First + uint64_t(i);
        B.Exit = B.Ok ? 0 : 6;
        B.Summary = B.Ok ? "Ok." : "Error";
        Out.push_back(DbRowOf(Run, B, Station.toStdString(), "meter"));
    }
    return Out;
}

void WriteFile(const QString &Path, const QByteArray &Text, QFile::Permissions Mode)
{
    QFile F(Path);
    QVERIFY(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
    F.write(Text);
    F.close();
    QVERIFY(F.setPermissions(Mode));
}

}  // namespace

class TstProdDb : public QObject
{
    Q_OBJECT
    pgtest::TServer Pg;

private slots:
    void initTestCase() { QVERIFY2(Pg.Start("proddb"), "the test server did not start"); }
    void cleanupTestCase() { Pg.Stop(); }

    void connectionString_data();
    void connectionString();
    void passwordFile_data();
    void passwordFile();
    void settings_data();
    void settings();
    void since_data();
    void since();
    void schema_data();
    void schema();
    void counter_data();
    void counter();
    void counterStations();
    void journalExactlyOnce();
    void serverAway();
};

void TstProdDb::connectionString_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("want");       // the string connected with, or the error's start
    QTest::addColumn<bool>("ok");
    QTest::newRow("a DSN's name") << "line3" << "" << "DSN=line3" << true;
    QTest::newRow("a DSN's name with a semicolon") << "line;3" << "" << "--db 'line;3' is no DSN's name" << false;
    QTest::newRow("a connection string as it stands")
        << "Driver=PostgreSQL Unicode;Server=db" << "" << "Driver=PostgreSQL Unicode;Server=db" << true;
    QTest::newRow("the password from the environment, braced")
        << "Driver=X;Server=db;" << "s;e}c" << "Driver=X;Server=db;PWD={s;e}}c}" << true;
    QTest::newRow("a DSN with a password") << "line3" << "pw" << "DSN=line3;PWD={pw}" << true;
    QTest::newRow("PWD in --db refused") << "Driver=X;pwd=secret;Server=db" << ""
                                         << "--db must not hold the password (Driver=X;pwd=***;Server=db)" << false;
    QTest::newRow("PASSWORD in --db refused, braced value masked whole")
        << "Driver=X; Password ={a;b};Server=db" << ""
        << "--db must not hold the password (Driver=X; Password =***;Server=db)" << false;
    QTest::newRow("empty") << "  " << "" << "--db needs a DSN's name" << false;
}

void TstProdDb::connectionString()
{
    QFETCH(QString, given);
    QFETCH(QString, password);
    QFETCH(QString, want);
    QFETCH(bool, ok);
    std::string Out, Error;
    QCOMPARE(DbConnectionString(given.toStdString(), password.toStdString(), {}, Out, Error), ok);
    if (ok) {
        QCOMPARE(QString::fromStdString(Out), want);
        QCOMPARE(QString::fromStdString(MaskConnection(Out)).contains(password) && !password.isEmpty(), false);
    } else {
        QVERIFY2(QString::fromStdString(Error).startsWith(want), Error.c_str());
        QVERIFY(!QString::fromStdString(Error).contains("secret"));
    }
}

// The password file: only its user may read it.
void TstProdDb::passwordFile_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("want");   // the string's end, or the error's end
    QTest::addColumn<bool>("ok");
    QTest::newRow("0600") << 0600 << ";PWD={from-file}" << true;
    QTest::newRow("0400") << 0400 << ";PWD={from-file}" << true;
    QTest::newRow("group may read") << 0640 << "may be read by others (chmod 600 " << false;
    QTest::newRow("world may read") << 0604 << "may be read by others (chmod 600 " << false;
    QTest::newRow("missing") << -1 << "missing or no regular file" << false;
}

void TstProdDb::passwordFile()
{
    QFETCH(int, mode);
    QFETCH(QString, want);
    QFETCH(bool, ok);
    QTemporaryDir Dir;
    const QString Path = Dir.filePath("pw");
    if (mode >= 0) {
        WriteFile(Path, "from-file\nsecond line\n", QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(::chmod(Path.toLocal8Bit().constData(), mode_t(mode)) == 0);
    }
    std::string Out, Error;
    QCOMPARE(DbConnectionString("Driver=X", {}, Path.toStdString(), Out, Error), ok);
    QVERIFY2(QString::fromStdString(ok ? Out : Error).contains(want), (Out + Error).c_str());
    // The environment's password wins over the file.
    if (ok) {
        QVERIFY(DbConnectionString("Driver=X", "env", Path.toStdString(), Out, Error));
        QCOMPARE(QString::fromStdString(Out), QString("Driver=X;PWD={env}"));
    }
}

// [Production] as the settings' INI reader reads it: only its own section,
// names in any case, blanks and quotes stripped, the first of a repeated key
// and the first of repeated sections.
void TstProdDb::settings_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("want");   // Database, PasswordFile, Station, Product, Journal
    QTest::newRow("the section's keys")
        << QByteArray("[General]\nDatabase=wrong\n[production]\r\n"
                      "  database = \"Driver=PostgreSQL Unicode;Server=db\"\r\n"
                      "; a comment\nStation=line 3\nProduct=meter\n"
                      "PasswordFile=/home/u/.dbpw\nJournal=/var/tmp/j\n[Other]\nStation=no\n")
        << QStringList{"Driver=PostgreSQL Unicode;Server=db", "/home/u/.dbpw", "line 3", "meter", "/var/tmp/j"};
    QTest::newRow("no section") << QByteArray("[General]\nDatabase=x\n") << QStringList{"", "", "", "", ""};
    QTest::newRow("a repeated key: the first")
        << QByteArray("[Production]\nDatabase=first\nSTATION=a\ndatabase=second\nStation=b\n")
        << QStringList{"first", "", "a", "", ""};
    QTest::newRow("a repeated section: the first")
        << QByteArray("[Production]\nProduct=meter\n[Production]\nProduct=other\nStation=late\n")
        << QStringList{"", "", "", "meter", ""};
}

void TstProdDb::settings()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, want);
    QTemporaryDir Dir;
    QFile F(Dir.filePath("settings.ini"));
    QVERIFY(F.open(QIODevice::WriteOnly) && F.write(ini) == ini.size());
    F.close();
    const TIniFile Ini(F.fileName().toStdString());
    const TProductionSettings S = ParseProductionSettings(Ini);
    QCOMPARE(QStringList({QString::fromStdString(S.Database), QString::fromStdString(S.PasswordFile),
                          QString::fromStdString(S.Station), QString::fromStdString(S.Product),
                          QString::fromStdString(S.Journal)}),
             want);
}

void TstProdDb::since_data()
{
    QTest::addColumn<QString>("local");   // in Europe/Berlin
    QTest::addColumn<QString>("utc");     // empty: refused
    QTest::newRow("a day in winter") << "2027-01-03" << "2027-01-02T23:00:00.000Z";
    QTest::newRow("minutes in summer") << "2027-07-01T00:30" << "2027-06-30T22:30:00.000Z";
    QTest::newRow("seconds") << "2027-01-03T14:30:15" << "2027-01-03T13:30:15.000Z";
    QTest::newRow("no time") << "yesterday" << "";
    QTest::newRow("a month 13") << "2027-13-01" << "";
    QTest::newRow("trailing text") << "2027-01-03T14:30:15Z" << "";
}

void TstProdDb::since()
{
    QFETCH(QString, local);
    QFETCH(QString, utc);
    const QByteArray Saved = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    std::string Out;
    const bool Ok = SinceToUtc(local.toStdString(), Out);
    qputenv("TZ", Saved);
    tzset();
    QCOMPARE(Ok, !utc.isEmpty());
    if (Ok)
        QCOMPARE(QString::fromStdString(Out), utc);
}

// An empty database gets the schema; the same version opens; an older
// program refuses a newer schema; a damaged version table is named.
void TstProdDb::schema_data()
{
    QTest::addColumn<QString>("change");   // SQL run after the schema was made
    QTest::addColumn<QString>("error");    // empty: opens
    QTest::newRow("the same version") << "" << "";
    QTest::newRow("a newer schema") << "UPDATE schema_version SET version = 7"
                                    << "the database's schema is version 7, newer than this program's (1)";
    QTest::newRow("two version rows") << "INSERT INTO schema_version (version) VALUES (1)"
                                      << "the database: schema_version holds 2 rows";
    QTest::newRow("version 0") << "UPDATE schema_version SET version = 0"
                               << "the database: schema_version holds version 0";
}

void TstProdDb::schema()
{
    QFETCH(QString, change);
    QFETCH(QString, error);
    const QString Db = Pg.Fresh("schema");
    {
        TProdDb P;
        std::string Error;
        QVERIFY2(P.Open(Pg.FullConn(Db), Error), Error.c_str());
        QCOMPARE(P.FoundVersion(), 0);
    }
    QCOMPARE(Pg.Sql(Db, "SELECT version FROM schema_version"), QStringList{"1"});
    if (!change.isEmpty())
        QCOMPARE(Pg.Sql(Db, change.toStdString()), QStringList());
    TProdDb P;
    std::string Error;
    QCOMPARE(P.Open(Pg.FullConn(Db), Error), error.isEmpty());
    QVERIFY2(QString::fromStdString(Error).startsWith(error), Error.c_str());
    QVERIFY(!QString::fromStdString(Error).contains(Pg.Password));
}

// Ranges one after another, and the top of a counter's size: every number
// up to MaxSerial is handed out, none past it.
void TstProdDb::counter_data()
{
    QTest::addColumn<qint64>("next");    // the counter before (0: not yet made)
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("max");
    QTest::addColumn<QString>("error");  // empty: taken from next on
    QTest::newRow("a new counter starts at 1") << qint64(0) << 3 << qint64(65534) << "";
    QTest::newRow("up to the top") << qint64(65533) << 2 << qint64(65534) << "";
    QTest::newRow("one past the top") << qint64(65533) << 3 << qint64(65534)
                                      << "the database: the counter of meter has 2 numbers left, not 3";
    QTest::newRow("at the top") << qint64(65535) << 1 << qint64(65534)
                                << "the database: the serial numbers of meter are used up (the next, 65535, is past 65534)";
    QTest::newRow("double words") << qint64(4294967290) << 5 << qint64(4294967294) << "";
    QTest::newRow("double words past the top") << qint64(4294967294) << 2 << qint64(4294967294)
                                               << "the database: the counter of meter has 1 numbers left, not 2";
}

void TstProdDb::counter()
{
    QFETCH(qint64, next);
    QFETCH(int, count);
    QFETCH(qint64, max);
    QFETCH(QString, error);
    const QString Db = Pg.Fresh("counter");
    TProdDb P;
    std::string Error;
    QVERIFY2(P.Open(Pg.FullConn(Db), Error), Error.c_str());
    if (next > 0)
        QCOMPARE(Pg.Sql(Db, "INSERT INTO serial_counter (product, next_serial) VALUES ('meter', ?)",
                        {odbc::TValue::Of(int64_t(next))}),
                 QStringList());
    const uint64_t Start = next > 0 ? uint64_t(next) : 1;
    TDbSerialSource Source(P, "meter", "line-1");
    QCOMPARE(Source.Check(uint32_t(count), uint64_t(max), Error), error.isEmpty());
    uint64_t First = 0;
    QCOMPARE(Source.Take(uint32_t(count), uint64_t(max), First, Error), error.isEmpty());
    QVERIFY2(QString::fromStdString(Error) == error || error.isEmpty(), Error.c_str());
    const QStringList Counter = Pg.Sql(Db, "SELECT next_serial FROM serial_counter WHERE product = 'meter'");
    if (!error.isEmpty()) {
        // Nothing taken: the counter and the ranges as they were.
        QCOMPARE(Counter, next > 0 ? QStringList{QString::number(next)} : QStringList());
        QCOMPARE(Pg.Sql(Db, "SELECT COUNT(*) FROM serial_range"), QStringList{"0"});
        return;
    }
    QCOMPARE(First, Start);
    QCOMPARE(Counter, QStringList{QString::number(Start + uint64_t(count))});
    QCOMPARE(Pg.Sql(Db, "SELECT product, first_serial, count_serials, station FROM serial_range"),
             QStringList{"meter|" + QString::number(Start) + "|" + QString::number(count) + "|line-1"});
}

// Sixteen stations taking ranges at once, each through its own connection:
// every number once, none skipped.
void TstProdDb::counterStations()
{
    const QString Db = Pg.Fresh("stations");
    {
        TProdDb P;
        std::string Error;
        QVERIFY2(P.Open(Pg.FullConn(Db), Error), Error.c_str());
    }
    constexpr int Stations = 16, Takes = 10, Count = 3;
    std::vector<std::vector<uint64_t>> Got(Stations);
    std::vector<std::string> Errors(Stations);
    std::vector<std::thread> T;
    for (int s = 0; s < Stations; ++s)
        T.emplace_back([&, s] {
            TProdDb P;
            if (!P.Open(Pg.FullConn(Db), Errors[size_t(s)]))
                return;
            for (int i = 0; i < Takes; ++i) {
                uint64_t First = 0;
                if (!P.TakeSerials("meter", "s" + std::to_string(s), Count, 65534, First, Errors[size_t(s)]))
                    return;
                Got[size_t(s)].push_back(First);
            }
        });
    for (std::thread &t : T)
        t.join();
    std::vector<uint64_t> All;
    for (int s = 0; s < Stations; ++s) {
        QVERIFY2(Errors[size_t(s)].empty(), Errors[size_t(s)].c_str());
        for (uint64_t First : Got[size_t(s)])
            for (int k = 0; k < Count; ++k)
                All.push_back(First + uint64_t(k));
    }
    std::sort(All.begin(), All.end());
    QCOMPARE(All.size(), size_t(Stations * Takes * Count));
    for (size_t i = 0; i < All.size(); ++i)
        QCOMPARE(All[i], uint64_t(i + 1));
    QCOMPARE(Pg.Sql(Db, "SELECT COUNT(*), SUM(count_serials) FROM serial_range"),
             QStringList{QString::number(Stations * Takes) + "|" + QString::number(Stations * Takes * Count)});
}

// The record goes through the journal: written once, and a journal file
// replayed again (a program killed between the database and the removal)
// adds no second row.
void TstProdDb::journalExactlyOnce()
{
    const QString Db = Pg.Fresh("journal");
    QTemporaryDir Dir;
    TProdDb P;
    std::string Error;
    QVERIFY2(P.Open(Pg.FullConn(Db), Error), Error.c_str());
    TDbJournal J(Dir.filePath("journal").toStdString());
    // A station's name beyond ASCII comes back as it went in (UTF-8).
    const std::vector<json> Run = Rows("линия-1", 3, 10, {1});
    std::string Path;
    QVERIFY2(J.Add(Run, Path, Error), Error.c_str());
    QFile::copy(QString::fromStdString(Path), Dir.filePath("copy.jsonl"));
    TDbJournal::TReplay R;
    QVERIFY2(J.Replay(P, R, Error), Error.c_str());
    QCOMPARE(R.Written, size_t(3));
    QVERIFY(J.Pending().empty());
    QCOMPARE(Pg.Sql(Db, "SELECT port, serial, result, step, failure, chip, loader_family, loader_version, "
                        "image_name, station, product FROM board_record ORDER BY serial"),
             QStringList({"/dev/ttyUSB0|10|ok|null|null|verified|rom|01.61|fw.txt|линия-1|meter",
                          "/dev/ttyUSB1|11|failed|verify|mismatch|partly-written|rom|01.61|fw.txt|линия-1|meter",
                          "/dev/ttyUSB2|12|ok|null|null|verified|rom|01.61|fw.txt|линия-1|meter"}));
    // The same file again: nothing new, and it is removed.
    QVERIFY(QFile::rename(Dir.filePath("copy.jsonl"), QString::fromStdString(Path)));
    QVERIFY2(J.Replay(P, R, Error), Error.c_str());
    QCOMPARE(R.Written, size_t(0));
    QCOMPARE(R.Present, size_t(3));
    QVERIFY(J.Pending().empty());
    QCOMPARE(Pg.Sql(Db, "SELECT COUNT(*) FROM board_record"), QStringList{"3"});
    // A damaged line keeps its file, with its name in the error.
    WriteFile(Dir.filePath("journal/1-bad.jsonl"), "{\"record_id\": \"x\"\n", QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY(!J.Replay(P, R, Error));
    QCOMPARE(R.FilesLeft, size_t(1));
    QVERIFY2(QString::fromStdString(Error).endsWith("1-bad.jsonl: a line is no record of a board"), Error.c_str());
}

// The server goes away after the numbers were taken: the record waits in
// the journal and is written once the server is back.
void TstProdDb::serverAway()
{
    if (!Pg.Own)
        QSKIP("the server is restarted here: only the test's own server can be (MOLVAR_TEST_PG_PORT is set)");
    const QString Db = Pg.Fresh("away");
    QTemporaryDir Dir;
    TProdDb P;
    std::string Error;
    QVERIFY2(P.Open(Pg.FullConn(Db), Error), Error.c_str());
    TDbJournal J(Dir.filePath("journal").toStdString());
    TDbRecordSink Sink(P, J, "line-2", "meter");
    TRunRecord Run;
    Run.Host = "bench";
    TBoardRecord B;
    B.Time = IsoTime(std::chrono::system_clock::now());
    B.Port = "/dev/ttyUSB0";
    B.Ok = true;
    B.Serial = 5;
    QVERIFY(Pg.Halt());
    QCOMPARE(Sink.Write(Run, {B}, Error), TSinkResult::Journaled);
    QVERIFY2(QString::fromStdString(Error).contains("the record is kept in "), Error.c_str());
    QVERIFY(!QString::fromStdString(Error).contains(Pg.Password));
    QCOMPARE(J.Pending().size(), size_t(1));
    QVERIFY(Pg.Run("restart"));
    TProdDb Again;
    QVERIFY2(Again.Open(Pg.FullConn(Db), Error), Error.c_str());
    TDbJournal::TReplay R;
    QVERIFY2(J.Replay(Again, R, Error), Error.c_str());
    QCOMPARE(R.Written, size_t(1));
    QCOMPARE(Pg.Sql(Db, "SELECT station, serial, result FROM board_record"), QStringList{"line-2|5|ok"});
}

QTEST_GUILESS_MAIN(TstProdDb)
#include "tst_proddb.moc"
