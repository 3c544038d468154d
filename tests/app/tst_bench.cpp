// The bench core: several simulated boards on pseudo-terminals, each ticked
// "COM n" mapped to one by [Ports], programmed at once through the real
// serial binding; the tiles' verdicts and failing steps, the serial numbers
// and the report, the abort, and the [Bench] settings.
#include <QJsonDocument>
#include <QJsonObject>

#include "benchkit.h"
#include "isotime.h"
#include "sio.h"

using namespace benchkit;

class TstBench : public QObject
{
    Q_OBJECT

private slots:
    void boards_data();
    void boards();
    void serialsAndReport();
    void abortStopsAll();
    void refusals_data();
    void refusals();
    void settings();
};

void TstBench::boards_data()
{
    QTest::addColumn<QByteArray>("bsl");
    QTest::addColumn<TRow>("row");
    using V = TBenchVerdict;
    using S = TBslStep;
    using F = TBslFailure;
    QTest::newRow("three pass") << QByteArray()
                                << TRow{{TSim::Rom, V::Passed, S::None, F::None},
                                        {TSim::Rom, V::Passed, S::None, F::None},
                                        {TSim::Rom, V::Passed, S::None, F::None}};
    QTest::newRow("each fails at its own step")
        << QByteArray() << TRow{{TSim::Silent, V::Failed, S::Erase, F::NoAnswer},
                                {TSim::Rom, V::Passed, S::None, F::None},
                                {TSim::NotBlank, V::Failed, S::BlankCheck, F::NotErased},
                                {TSim::BadWrite, V::Failed, S::Verify, F::Mismatch},
                                {TSim::NoPort, V::Failed, S::None, F::None}};
    QTest::newRow("both families, told per board")
        << QByteArray("Family=auto\r\n") << TRow{{TSim::Newer, V::Passed, S::None, F::None},
                                                 {TSim::Rom, V::Passed, S::None, F::None},
                                                 {TSim::Silent, V::Failed, S::Erase, F::NoAnswer}};
}

void TstBench::boards()
{
    QFETCH(QByteArray, bsl);
    QFETCH(TRow, row);
    TBench B(row);
    TFolder Fo(B, bsl, "[Bench]\r\nProject=fw.txt\r\n");
    TQueueView V;
    const TMainSettings Main = ReadMainSettings(Fo.Path("settings.ini"));
    TBenchCore C(V, SioBinding(), Main, Fo.AppDir, Fo.Projects);
    // Ticked last to first: the tiles are in port order all the same.
    for (size_t i = row.size(); i-- > 0;)
        C.SetTicked(int(2 * i + 2), true);
    QCOMPARE(C.ProjectFile(), std::string("fw.txt"));
    const auto Refused = C.Start();
    QVERIFY2(!Refused, Refused ? Refused->c_str() : "");
    QVERIFY(C.Running() || row.size() == 1);
    QVERIFY(WaitDone(V, C));
    QVERIFY(!V.RunningShown);
    QCOMPARE(C.Tiles().size(), row.size());
    int Passed = 0;
    for (size_t i = 0; i < row.size(); ++i) {
        const TBenchTile &T = C.Tiles()[i];
        const TExpect &E = row[i];
        const QByteArray Where = "board " + QByteArray::number(int(i)) + " on COM " + QByteArray::number(T.Port);
        QCOMPARE(T.Port, int(2 * i + 2));
        QCOMPARE(T.Device, B.Devices[i]);
        QVERIFY2(T.Verdict == E.Verdict, Where);
        QVERIFY2(T.Opened == (E.Sim != TSim::NoPort), Where);
        if (E.Sim != TSim::NoPort) {
            QVERIFY2(T.Outcome.Step == E.Step, Where + " step " + QByteArray::number(int(T.Outcome.Step)));
            QVERIFY2(T.Outcome.Failure == E.Failure, Where + " failure " + QByteArray::number(int(T.Outcome.Failure)));
        } else {
            QVERIFY2(!T.Reason.empty(), Where);
            QCOMPARE(TileText(T, 9600).Step.rfind("Порт не открыт: ", 0), size_t(0));
        }
        if (E.Verdict == TBenchVerdict::Passed) {
            ++Passed;
            QCOMPARE(T.PerMille, 1000);
            QVERIFY2(B.Memory(i, CodeAt, Code.size()) == Code, Where);
            QVERIFY2(B.Memory(i, VectorsAt, Vectors.size()) == Vectors, Where);
            QCOMPARE(TileText(T, 9600).Verdict, std::string("Ok."));
            QVERIFY(TileText(T, 9600).Step.empty());
        } else {
            QCOMPARE(TileText(T, 9600).Verdict, std::string("Ошибка!"));
        }
    }
    QCOMPARE(C.Passed(), Passed);
    QCOMPARE(C.Failed(), int(row.size()) - Passed);
    QVERIFY(C.RunError().empty());
}

// Serial numbers: one consecutive range for the boards whose port opened,
// in port order; each passing board holds its number (little-endian at
// SerialAddress), the others' are recorded void; every board has its line
// in the report with the clock's times.
void TstBench::serialsAndReport()
{
        const TRow Row{{TSim::Rom, TBenchVerdict::Passed, TBslStep::None, TBslFailure::None},
                   {TSim::NoPort, TBenchVerdict::Failed, TBslStep::None, TBslFailure::None},
                   {TSim::Silent, TBenchVerdict::Failed, TBslStep::Erase, TBslFailure::NoAnswer},
                   {TSim::Rom, TBenchVerdict::Passed, TBslStep::None, TBslFailure::None}};
    TBench B(Row);
    TFolder Fo(B, {}, "[Production]\r\nSerialAddress=0x1000\r\nSerialSize=2\r\nReport=run.jsonl\r\n");
    QFile Counter(QString::fromStdString(Fo.Path("serial.txt")));
    QVERIFY(Counter.open(QIODevice::WriteOnly));
    Counter.write("700\n");
    Counter.close();
    TQueueView V;
    TBenchCore C(V, SioBinding(), ReadMainSettings(Fo.Path("settings.ini")), Fo.AppDir, Fo.Projects);
    const auto Fixed = std::chrono::system_clock::from_time_t(1800000000);
    C.SetClock([Fixed] { return Fixed; });
    QVERIFY(C.SelectProject("fw.txt"));
    for (int p : {2, 4, 6, 8})
        C.SetTicked(p, true);
    QVERIFY(!C.Start());
    QVERIFY(WaitDone(V, C));
    QVERIFY2(C.RunError().empty(), C.RunError().c_str());

    const std::optional<uint64_t> Serials[] = {700, std::nullopt, 701, 702};
    for (size_t i = 0; i < Row.size(); ++i)
        QVERIFY(C.Tiles()[i].Serial == Serials[i]);
    QCOMPARE(B.Memory(0, 0x1000, 2), std::vector<uint8_t>({0xBC, 0x02}));
    QCOMPARE(B.Memory(3, 0x1000, 2), std::vector<uint8_t>({0xBE, 0x02}));
    QCOMPARE(B.Memory(3, CodeAt, Code.size()), Code);
    const QList<QByteArray> CounterLines = ReadAll(Fo.Path("serial.txt")).split('\n');
    QCOMPARE(CounterLines.value(0), QByteArray("703"));
    const QByteArray Time = QByteArray::fromStdString(IsoTime(Fixed));
    QCOMPARE(CounterLines.value(1), "void 701 COM 6 " + Time);
    QCOMPARE(CounterLines.size(), 3);   // the last line's end

    QList<QByteArray> Report = ReadAll(Fo.Path("run.jsonl")).split('\n');
    QCOMPARE(Report.size(), 5);
    QVERIFY(Report.last().isEmpty());
    const char *Results[] = {"ok", "failed", "failed", "ok"};
    for (int i = 0; i < 4; ++i) {
        const QJsonObject O = QJsonDocument::fromJson(Report[i]).object();
        QCOMPARE(O.value("result").toString(), QString(Results[i]));
        QCOMPARE(O.value("time").toString(), QString::fromUtf8(Time));
        QCOMPARE(O.value("port").toString(),
                 "COM " + QString::number(2 * i + 2) + " " + QString::fromStdString(B.Devices[size_t(i)]));
        QCOMPARE(O.value("image").toObject().value("path").toString(), QString("fw.txt"));
        QCOMPARE(O.value("image").toObject().value("bytes").toInt(), int(Code.size() + Vectors.size()));
    }
    QCOMPARE(QJsonDocument::fromJson(Report[0]).object().value("serial").toInt(), 700);
    QCOMPARE(QJsonDocument::fromJson(Report[2]).object().value("step").toString(), QString("erase"));
    QVERIFY(QJsonDocument::fromJson(Report[1]).object().value("serial").isNull());
}

// "Прервать" stops every board before its next exchange: each ends
// aborted, none holds the image, and the run ends.
void TstBench::abortStopsAll()
{
        const TRow Row{{TSim::Slow, TBenchVerdict::Failed, TBslStep::None, TBslFailure::Aborted},
                   {TSim::Slow, TBenchVerdict::Failed, TBslStep::None, TBslFailure::Aborted},
                   {TSim::Slow, TBenchVerdict::Failed, TBslStep::None, TBslFailure::Aborted}};
    TBench B(Row);
    TFolder Fo(B, {}, {});
    TQueueView V;
    TBenchCore C(V, SioBinding(), ReadMainSettings(Fo.Path("settings.ini")), Fo.AppDir, Fo.Projects);
    QVERIFY(C.SelectProject("fw.txt"));
    for (int p : {2, 4, 6})
        C.SetTicked(p, true);
    QVERIFY(!C.Start());
    QVERIFY(C.Running());
    QVERIFY(V.RunningShown);
    C.Abort();
    QVERIFY(WaitDone(V, C, 20000));
    for (size_t i = 0; i < Row.size(); ++i) {
        QVERIFY(C.Tiles()[i].Verdict == TBenchVerdict::Failed);
        QVERIFY(C.Tiles()[i].Outcome.Failure == TBslFailure::Aborted);
        QVERIFY(B.Memory(i, CodeAt, Code.size()) != Code);
        QVERIFY(TileText(C.Tiles()[i], 9600).Step.find("прервано") != std::string::npos);
    }
    QCOMPARE(C.Failed(), 3);
}

// What keeps a run from starting: nothing is opened and nothing taken.
void TstBench::refusals_data()
{
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<bool>("tick");
    QTest::addColumn<bool>("project");
    QTest::addColumn<QByteArray>("counter");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no port ticked") << QByteArray() << false << true << QByteArray() << "Не отмечен ни один порт.";
    QTest::newRow("no project") << QByteArray() << true << false << QByteArray() << "Проект не выбран.";
    QTest::newRow("serial over the project")
        << QByteArray("[Production]\r\nSerialAddress=0xF010\r\n") << true << true << QByteArray("1\n")
        << "Серийный номер ($F010, [Production] SerialAddress) перекрывает байты проекта по адресу $F010.";
    QTest::newRow("serial in RAM") << QByteArray("[Production]\r\nSerialAddress=0x0200\r\n") << true << true
                                   << QByteArray("1\n")
                                   << "Серийный номер ($0200, [Production] SerialAddress) не сохраняется во "
                                      "флеш-памяти микросхемы.";
    QTest::newRow("counter missing") << QByteArray("[Production]\r\nSerialAddress=0x1000\r\n") << true << true
                                     << QByteArray() << "Серийные номера недоступны: ";
    QTest::newRow("numbers used up") << QByteArray("[Production]\r\nSerialAddress=0x1000\r\n") << true << true
                                     << QByteArray("65534\n") << "Серийные номера недоступны: ";
    QTest::newRow("report in a missing folder") << QByteArray("[Production]\r\nReport=no/such/r.jsonl\r\n") << true
                                                << true << QByteArray() << "Отчёт не открывается: ";
}

void TstBench::refusals()
{
    QFETCH(QByteArray, extra);
    QFETCH(bool, tick);
    QFETCH(bool, project);
    QFETCH(QByteArray, counter);
    QFETCH(QString, reason);
    const TRow Row{{TSim::Rom, TBenchVerdict::Idle, TBslStep::None, TBslFailure::None},
                   {TSim::Rom, TBenchVerdict::Idle, TBslStep::None, TBslFailure::None}};
    TBench B(Row);
    TFolder Fo(B, {}, extra);
    if (!counter.isEmpty()) {
        QFile F(QString::fromStdString(Fo.Path("serial.txt")));
        QVERIFY(F.open(QIODevice::WriteOnly));
        F.write(counter);
    }
    const std::vector<uint8_t> Before = B.Memory(0, CodeAt, Code.size());
    TQueueView V;
    TBenchCore C(V, SioBinding(), ReadMainSettings(Fo.Path("settings.ini")), Fo.AppDir, Fo.Projects);
    if (project)
        QVERIFY(C.SelectProject("fw.txt"));
    if (tick) {
        C.SetTicked(2, true);
        C.SetTicked(4, true);
    }
    const auto Why = C.Start();
    QVERIFY(Why);
    QVERIFY2(QString::fromStdString(*Why).startsWith(reason), Why->c_str());
    QVERIFY(!C.Running());
    V.Drain();
    for (const TBenchTile &T : C.Tiles())
        QVERIFY(T.Verdict == TBenchVerdict::Idle);
    if (!counter.isEmpty())
        QCOMPARE(ReadAll(Fo.Path("serial.txt")), counter);
    // Nothing was erased or written.
    QCOMPARE(B.Memory(0, CodeAt, Code.size()), Before);
}

// [Bench] and [Production] as read, the values not understood noted; Store
// writes what the operator ticked and chose, and a new core reads it back.
void TstBench::settings()
{
    QTemporaryDir Dir;
    const std::string AppDir = Dir.path().toStdString() + "/";
    QFile F(Dir.filePath("settings.ini"));
    QVERIFY(F.open(QIODevice::WriteOnly));
    F.write("[MainWin]\r\nPort=3\r\n[Bench]\r\nActive=1\r\nPorts=5, 2,x,21,2\r\n[Production]\r\nSerialAddress=0x1800\r\n"
            "SerialSize=3\r\nSerialFile=c.txt\r\nReport=r.jsonl\r\n");
    F.close();
    TBenchSettings S = ReadBenchSettings(AppDir + "settings.ini");
    QVERIFY(S.Active);
    QCOMPARE(S.Ports, std::vector<int>({2, 5}));
    QVERIFY(S.SerialAddress == 0x1800u);
    QCOMPARE(S.SerialSize, 2u);
    QCOMPARE(S.SerialFile, std::string("c.txt"));
    QCOMPARE(S.Report, std::string("r.jsonl"));
    QCOMPARE(S.Notes, std::vector<std::string>({
        "settings.ini, [Bench]: неизвестное значение Ports=x, пропущено.",
        "settings.ini, [Bench]: неизвестное значение Ports=21, пропущено.",
        "settings.ini, [Production]: неизвестное значение SerialSize=3, используется 2.",
    }));

    TQueueView V;
    {
        TBenchCore C(V, SioBinding(), ReadMainSettings(AppDir + "settings.ini"), AppDir, AppDir + "projects/");
        C.SetTicked(5, false);
        C.SetTicked(7, true);
        QVERIFY(!C.Store(false));
    }
    S = ReadBenchSettings(AppDir + "settings.ini");
    QVERIFY(!S.Active);
    QCOMPARE(S.Ports, std::vector<int>({2, 7}));
    const QByteArray Ini = ReadAll(AppDir + "settings.ini");
    QVERIFY2(Ini.startsWith("[MainWin]\r\nPort=3\r\n[Bench]\r\nActive=0\r\nPorts=2,7\r\nProject=\r\n"), Ini);
    QVERIFY(Ini.endsWith("Report=r.jsonl\r\n"));
}

QTEST_GUILESS_MAIN(TstBench)
#include "tst_bench.moc"
