#include "benchcore.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "boardreport.h"
#include "boardrun.h"
#include "filereader.h"
#include "hexfmt.h"
#include "inifile.h"
#include "isotime.h"
#include "maincore.h"
#include "serialcounter.h"
#include "sha256.h"

namespace {

const char *const BenchSection = "Bench";
const char *const ProductionSection = "Production";
// The newer family's reach: 20-bit addresses.
constexpr uint32_t HighestAddress = 0xFFFFF;

// A value of the settings, shown as printable ASCII in a note.
std::string Shown(const std::string &Value)
{
    std::string S;
    for (char c : Value.substr(0, 32))
        S += c >= 0x20 && c < 0x7F ? c : '?';
    return Value.size() > 32 ? S + "..." : S;
}

std::string BadValue(const char *Section, const char *Key, const std::string &Value, const std::string &Used)
{
    return "settings.ini, [" + std::string(Section) + "]: неизвестное значение " + Key + "=" + Shown(Value)
           + ", используется " + Used + ".";
}

// Why the run did not end, in the tile's words.
const char *FailureWords(TBslFailure Failure)
{
    switch (Failure) {
    case TBslFailure::None: break;
    case TBslFailure::NoProject: return "проект не подходит к микросхеме";
    case TBslFailure::NoAnswer: return "нет ответа";
    case TBslFailure::Refused: return "отказ";
    case TBslFailure::BadReply: return "искажённый ответ";
    case TBslFailure::Mismatch: return "память не совпадает с проектом";
    case TBslFailure::Patch: return "нет патча";
    case TBslFailure::Aborted: return "прервано";
    case TBslFailure::Speed: return "нет ответа после смены скорости";
    case TBslFailure::NotErased: return "память не очищается";
    case TBslFailure::NoConsent: return "пароль не отправлен";
    }
    return "";
}

}  // namespace

// ---------------------------------------------------------------- settings

TBenchSettings ReadBenchSettings(const std::string &Path)
{
    const TIniFile Ini(Path);
    TBenchSettings S;
    S.Active = Ini.ReadInteger(BenchSection, "Active", 0) == 1;
    if (const auto Ports = Ini.ReadRaw(BenchSection, "Ports")) {
        size_t From = 0;
        while (From <= Ports->size()) {
            const size_t Comma = std::min(Ports->find(',', From), Ports->size());
            const std::string Item = Ports->substr(From, Comma - From);
            From = Comma + 1;
            if (Item.find_first_not_of(' ') == std::string::npos)
                continue;
            const auto N = TIniFile::ParseInteger(Item);
            if (N && *N >= 1 && *N <= PortCount) {
                if (std::find(S.Ports.begin(), S.Ports.end(), *N) == S.Ports.end())
                    S.Ports.push_back(*N);
            } else {
                S.Notes.push_back("settings.ini, [Bench]: неизвестное значение Ports=" + Shown(Item) + ", пропущено.");
            }
        }
        std::sort(S.Ports.begin(), S.Ports.end());
    }
    if (const auto Project = Ini.ReadRaw(BenchSection, "Project"))
        S.Project = *Project;
    if (const auto Address = Ini.ReadRaw(ProductionSection, "SerialAddress"); Address && !Address->empty()) {
        const auto N = TIniFile::ParseInteger(*Address);
        if (N && *N >= 0 && uint32_t(*N) <= HighestAddress)
            S.SerialAddress = uint32_t(*N);
        else
            S.Notes.push_back(BadValue(ProductionSection, "SerialAddress", *Address, "без серийных номеров"));
    }
    if (const auto Size = Ini.ReadRaw(ProductionSection, "SerialSize"); Size && !Size->empty()) {
        const auto N = TIniFile::ParseInteger(*Size);
        if (N && (*N == 2 || *N == 4))
            S.SerialSize = unsigned(*N);
        else
            S.Notes.push_back(BadValue(ProductionSection, "SerialSize", *Size, "2"));
    }
    if (const auto File = Ini.ReadRaw(ProductionSection, "SerialFile"); File && !File->empty())
        S.SerialFile = *File;
    if (const auto Report = Ini.ReadRaw(ProductionSection, "Report"))
        S.Report = *Report;
    S.Line = ParseProductionSettings(Ini);
    return S;
}

std::optional<std::string> WriteBenchSettings(const std::string &Path, const TBenchSettings &Settings)
{
    TIniFile Ini(Path);
    if (Ini.Oversized())
        return std::nullopt;
    std::string Ports;
    for (int P : Settings.Ports)
        Ports += (Ports.empty() ? "" : ",") + std::to_string(P);
    const std::pair<const char *, std::string> Values[] = {
        {"Active", Settings.Active ? "1" : "0"}, {"Ports", Ports}, {"Project", Settings.Project}};
    for (const auto &[Key, Value] : Values) {
        switch (Ini.WriteString(BenchSection, Key, Value)) {
        case TIniFile::TWrite::Ok: continue;
        case TIniFile::TWrite::TooLarge: return "Настройки не записаны: файл " + Ini.FileName() + " стал бы больше 1 МБ";
        case TIniFile::TWrite::Failed: return "Не удаётся записать файл " + Ini.FileName();
        }
    }
    return std::nullopt;
}

TBenchTileText TileText(const TBenchTile &Tile, unsigned Baud)
{
    TBenchTileText T;
    T.Port = PortItemText(Tile.Port - 1);
    T.Device = Tile.Device;
    if (!Tile.LoaderVersion.empty())
        T.Device += (T.Device.empty() ? "" : ", ") + std::string("BSL ") + Tile.LoaderVersion;
    if (Tile.Serial)
        T.Device += (T.Device.empty() ? "" : ", ") + std::string("№ ") + std::to_string(*Tile.Serial);
    switch (Tile.Verdict) {
    case TBenchVerdict::Idle: break;
    case TBenchVerdict::Running: T.Verdict = "Идёт запись..."; break;
    case TBenchVerdict::Passed: T.Verdict = "Ok."; break;
    case TBenchVerdict::Failed:
        T.Verdict = "Ошибка!";
        if (!Tile.Opened) {
            T.Step = "Порт не открыт" + (Tile.Reason.empty() ? std::string() : ": " + Tile.Reason);
        } else {
            std::string Heading = StepHeading(Tile.Outcome.Step, Baud);
            while (!Heading.empty() && Heading.back() == '.')
                Heading.pop_back();
            T.Step = (Heading.empty() ? std::string() : Heading + ": ") + FailureWords(Tile.Outcome.Failure);
            if (Tile.Outcome.Failure == TBslFailure::Mismatch && Tile.Outcome.MismatchAddress >= 0)
                T.Step += " ($" + HexWord(uint32_t(Tile.Outcome.MismatchAddress)) + ")";
        }
        break;
    }
    return T;
}

// ---------------------------------------------------------------- boards

// One board of a run: its engine, its host, its thread and what its run gave.
struct TBenchCore::TBoard {
    std::unique_ptr<THost> Host;
    std::unique_ptr<TBslEngine> Engine;
    std::thread Thread;
    TMolvarProject Image;              // the project, with the serial number when one is given
    bool Opened = false;
    TBoardRun Run;                     // what its run gave, once it ended
};

// A board's host: its progress goes to its tile on the window's thread. The
// bench shows no box: what a box would say of a board (no answer, a refusal)
// is its tile's failing step, from the typed outcome. It asks the operator
// nothing either: a password that might erase is not sent (the whole
// programming sequence sends only the erased chip's password, after its own
// mass erase, which is never asked about).
class TBenchCore::THost : public TBslHost
{
public:
    THost(TBenchCore &Core, size_t Index) : C(Core), I(Index) {}

    void Log(const std::string &) override {}

    void Progress(uint64_t Done, uint64_t Total) override
    {
        const int PerMille = Total ? int(Done * 1000 / Total) : 0;
        {
            std::lock_guard<std::mutex> Lock(FLock);
            // The view drains the queue at its own pace: only changes go.
            if (PerMille == FLast)
                return;
            FLast = PerMille;
        }
        C.FView.Post([&C = C, I = I, PerMille] {
            if (I < C.FTiles.size()) {
                C.FTiles[I].PerMille = PerMille;
                C.FView.TileChanged(I);
            }
        });
    }

    void MessageBox(const std::string &, const std::string &) override {}
    void ErrorDialog(const std::string &) override {}
    bool Confirm(const std::string &, const std::string &) override { return false; }

private:
    TBenchCore &C;
    size_t I;
    std::mutex FLock;
    int FLast = -1;
};

TBenchCore::TBenchCore(TBenchView &View, TSioApi &Sio, const TMainSettings &Main, std::string AppDir,
                       std::string ProjectsDir)
    : FView(View), FSio(Sio), FMain(Main), FAppDir(std::move(AppDir)), FProjectsDir(std::move(ProjectsDir)),
      FClock([] { return std::chrono::system_clock::now(); })
{
    // Which device each "COM n" opens, as the single-board view tells it.
    for (const auto &[N, Device] : FMain.Devices)
        FSio.sio_SetDevice(N, Device.c_str());
    FSettings = ReadBenchSettings(Path(SettingsFileName));
    FNotes = FSettings.Notes;
    if (!FSettings.Project.empty())
        SelectProject(FSettings.Project);
    RebuildTiles(false);   // the view is still being made: it draws them itself
}

TBenchCore::~TBenchCore()
{
    // A queued answer of the database's thread is dropped; the thread itself
    // is waited for, as it uses the records' members.
    FAlive.reset();
    JoinDbThread();
    for (auto &B : FBoards)
        if (B->Engine)
            B->Engine->Abort();
    for (auto &B : FBoards)
        if (B->Thread.joinable())
            B->Thread.join();
    for (auto &B : FBoards)
        if (B->Opened)
            B->Engine->ClosePort();
}

std::string TBenchCore::Path(const std::string &Name) const
{
    const bool Absolute = !Name.empty() && (Name[0] == '/' || Name[0] == '\\' || (Name.size() > 1 && Name[1] == ':'));
    return Absolute ? Name : FAppDir + Name;
}

std::vector<std::string> TBenchCore::TakeNotes()
{
    return std::exchange(FNotes, {});
}

void TBenchCore::SetTicked(int Port, bool On)
{
    if (Running() || Port < 1 || Port > PortCount)
        return;
    auto &P = FSettings.Ports;
    const auto At = std::find(P.begin(), P.end(), Port);
    if (On == (At != P.end()))
        return;
    if (On) {
        P.push_back(Port);
        std::sort(P.begin(), P.end());
    } else {
        P.erase(At);
    }
    RebuildTiles();
}

bool TBenchCore::Ticked(int Port) const
{
    return std::find(FSettings.Ports.begin(), FSettings.Ports.end(), Port) != FSettings.Ports.end();
}

std::string TBenchCore::DeviceOf(int Port) const
{
    for (const auto &[N, Device] : FMain.Devices)
        if (N == Port)
            return Device;
    return {};
}

void TBenchCore::RebuildTiles(bool Tell)
{
    FTiles.clear();
    for (int P : FSettings.Ports) {
        TBenchTile T;
        T.Port = P;
        T.Device = DeviceOf(P);
        FTiles.push_back(T);
    }
    if (Tell)
        FView.TilesChanged();
}

std::vector<TProjectRow> TBenchCore::ProjectRows() const
{
    bool AnyFile = false;
    return ScanProjects(FProjectsDir, AnyFile);
}

std::optional<std::string> TBenchCore::SelectProject(const std::string &File)
{
    if (Running())
        return std::nullopt;
    FProject.LoadFromFile(FProjectsDir + File);
    if (!FProject.Complete) {
        FProject.Clear();
        FProjectFile.clear();
        return std::nullopt;
    }
    FProjectFile = File;
    return SummaryOf(FProject);
}

int TBenchCore::Passed() const
{
    return int(std::count_if(FTiles.begin(), FTiles.end(),
                             [](const TBenchTile &T) { return T.Verdict == TBenchVerdict::Passed; }));
}

int TBenchCore::Failed() const
{
    return int(std::count_if(FTiles.begin(), FTiles.end(),
                             [](const TBenchTile &T) { return T.Verdict == TBenchVerdict::Failed; }));
}

std::optional<std::string> TBenchCore::Store(bool Active)
{
    TBenchSettings S = FSettings;
    S.Active = Active;
    S.Project = FProjectFile;
    return WriteBenchSettings(Path(SettingsFileName), S);
}

// ---------------------------------------------------------------- runs

std::optional<std::string> TBenchCore::Start()
{
    if (Running())
        return std::nullopt;
    if (FSettings.Ports.empty())
        return std::string("Не отмечен ни один порт.");
    if (!FProject.Complete || FProject.Blocks.empty())
        return std::string("Проект не выбран.");
    const uint32_t Count = uint32_t(FSettings.Ports.size());
    const bool Serial = FSettings.SerialAddress.has_value();
    const uint32_t SerialAt = FSettings.SerialAddress.value_or(0);
    if (Serial) {
        uint32_t At = 0;
        const std::string Where = "Серийный номер ($" + HexWord(SerialAt) + ", [Production] SerialAddress)";
        if (SerialOverlaps(FProject, SerialAt, FSettings.SerialSize, At))
            return Where + " перекрывает байты проекта по адресу $" + HexWord(At) + ".";
        if (!SerialPlaceFault(FMain.Bsl.Family, SerialAt, FSettings.SerialSize).empty())
            return Where + " не сохраняется во флеш-памяти микросхемы.";
    }
    FRunError.clear();
    FCancel = false;
    DropRecords();
    FReplayed = 0;
    if (FSettings.Line.Database.empty()) {
        if (auto Why = PrepareRecords(Count)) {
            DropRecords();
            return Why;
        }
        return Launch();
    }

    // The database's part on its own thread; the report (a local file) after
    // it, on the window's thread.
    FPhase = TBenchPhase::Connecting;
    FView.BenchRunning(true);
    auto Why = std::make_shared<std::optional<std::string>>();
    OnDbThread(
        [this, Why, Count, Serial] {
            // Set first: an exception thrown on the way refuses the start.
            *Why = std::string("База данных недоступна, запись не начата.");
            std::optional<std::string> Refused = OpenLine(Serial);
            std::string Error;
            if (!Refused && FSerials && !FSerials->Check(Count, MaxSerial(FSettings.SerialSize), Error))
                Refused = "Серийные номера недоступны: " + Error;
            if (Refused)
                DropRecords();
            *Why = std::move(Refused);
        },
        [this, Why] {
            if (FCancel) {
                DropRecords();
                EndStart({});
                return;
            }
            if (*Why)
                return EndStart(**Why);
            if (auto Report = PrepareRecords(0)) {
                DropRecords();
                return EndStart(*Report);
            }
            if (auto Refused = Launch())
                EndStart(*Refused);
        });
    return std::nullopt;
}

void TBenchCore::EndStart(const std::string &Reason)
{
    FPhase = TBenchPhase::Idle;
    FView.StartRefused(Reason);
}

void TBenchCore::OnDbThread(std::function<void()> Work, std::function<void()> Then)
{
    JoinDbThread();
    std::weak_ptr<int> Alive = FAlive;
    FDbThread = std::thread([this, Work = std::move(Work), Then = std::move(Then), Alive] {
        try {
            Work();
        } catch (...) {
            // Work leaves its refusal set before it calls into the database.
        }
        FView.Post([this, Then, Alive] {
            if (Alive.expired())
                return;
            JoinDbThread();
            Then();
        });
    });
}

void TBenchCore::JoinDbThread()
{
    if (FDbThread.joinable())
        FDbThread.join();
}

// The ports opened on the window's thread, the numbers taken (the counter
// file here, the database on its thread), the boards started.
std::optional<std::string> TBenchCore::Launch()
{
    OpenBoards();
    const uint32_t Opened =
        uint32_t(std::count_if(FBoards.begin(), FBoards.end(), [](const auto &B) { return B->Opened; }));
    if (!FSettings.SerialAddress || Opened == 0) {
        StartBoards();
        return std::nullopt;
    }
    const uint64_t Max = MaxSerial(FSettings.SerialSize);
    if (FSettings.Line.Database.empty()) {
        uint64_t First = 0;
        std::string Error;
        if (!FSerials->Take(Opened, Max, First, Error))
            return NotNumbered(Error);
        Number(First);
        StartBoards();
        return std::nullopt;
    }
    struct TTake {
        bool Ok = false;
        uint64_t First = 0;
        std::string Error = "no answer";
    };
    auto Take = std::make_shared<TTake>();
    // "Прервать" from here on reaches the boards' engines (Abort): they stop
    // before their first exchange, and the numbers taken are recorded void.
    OnDbThread([this, Take, Opened, Max] { Take->Ok = FSerials->Take(Opened, Max, Take->First, Take->Error); },
               [this, Take] {
                   if (!Take->Ok)
                       return EndStart(NotNumbered(Take->Error));
                   Number(Take->First);
                   StartBoards();
               });
    return std::nullopt;
}

void TBenchCore::OpenBoards()
{
    // A run before this one has ended (Finish joined its threads).
    FBoards.clear();
    RebuildTiles();
    FRecordsState = TBenchRecords::None;
    FJournalFile.clear();
    FRunStart = IsoTime(FClock());
    for (size_t i = 0; i < FTiles.size(); ++i) {
        auto B = std::make_unique<TBoard>();
        B->Host = std::make_unique<THost>(*this, i);
        B->Engine = std::make_unique<TBslEngine>(FSio, *B->Host, FTiles[i].Port);
        B->Engine->Configure(FMain.Bsl);
        if (FSleep)
            B->Engine->SetSleep(FSleep);
        if (B->Engine->OpenPort() == TBslOpen::Ready) {
            B->Opened = true;
        } else {
            FTiles[i].Opened = false;
            FTiles[i].Verdict = TBenchVerdict::Failed;
            FTiles[i].Reason = FSio.sio_LastErrorText(FTiles[i].Port);
        }
        FBoards.push_back(std::move(B));
    }
}

void TBenchCore::CloseBoards()
{
    for (auto &B : FBoards)
        if (B->Opened)
            B->Engine->ClosePort();
}

std::string TBenchCore::NotNumbered(const std::string &Error)
{
    CloseBoards();
    FBoards.clear();
    RebuildTiles();
    DropRecords();
    return "Серийные номера недоступны: " + Error;
}

void TBenchCore::Number(uint64_t First)
{
    const uint32_t SerialAt = FSettings.SerialAddress.value_or(0);
    for (size_t i = 0; i < FBoards.size(); ++i)
        if (FBoards[i]->Opened) {
            FTiles[i].Serial = First;
            FBoards[i]->Image = WithSerial(FProject, SerialAt, SerialBytes(First, FSettings.SerialSize));
            ++First;
        }
}

void TBenchCore::StartBoards()
{
    TMolvarProject Patch;
    Patch.LoadFromFile(Path("patch.txt"));
    auto SharedPatch = std::make_shared<TMolvarProject>(std::move(Patch));
    FPhase = TBenchPhase::Running;
    FLeft = size_t(std::count_if(FBoards.begin(), FBoards.end(), [](const auto &B) { return B->Opened; }));
    FView.BenchRunning(true);
    for (size_t i = 0; i < FBoards.size(); ++i) {
        TBoard &B = *FBoards[i];
        if (!B.Opened)
            continue;
        FTiles[i].Verdict = TBenchVerdict::Running;
        const TMolvarProject *Image = FTiles[i].Serial ? &B.Image : &FProject;
        B.Thread = std::thread([this, &B, i, Image, SharedPatch] {
            // An exception (the engine guards its operations) ends the run as no answer.
            B.Run = RunBoard(*B.Engine, [&] { return B.Engine->ProgramDevice(*Image, *SharedPatch); }, FClock);
            FView.Post([this, i] { BoardDone(i); });
        });
    }
    FView.TilesChanged();
    if (FLeft == 0)
        Finish();
}

// Without a database: the counter file checked for Count numbers; and the
// report opened (with a database, once OpenLine has reached it on its
// thread; the report's sink goes before the database's).
std::optional<std::string> TBenchCore::PrepareRecords(uint32_t Count)
{
    std::string Error;
    if (FSettings.Line.Database.empty() && FSettings.SerialAddress) {
        FSerials = std::make_unique<TFileSerialSource>(Path(FSettings.SerialFile));
        if (!FSerials->Check(Count, MaxSerial(FSettings.SerialSize), Error))
            return "Серийные номера недоступны: " + Error;
    }
    if (!FSettings.Report.empty()) {
        if (!FReport.IsOpen() && !FReport.Open(Path(FSettings.Report), Error))
            return "Отчёт не открывается: " + Error;
        FSinks.insert(FSinks.begin(), std::make_unique<TReportSink>(FReport));
        FReportSink = FSinks.front().get();
    }
    return std::nullopt;
}

// The database of [Production] Database: its connection string (the password
// from MOLVAR_DB_PASSWORD or the password file, never from settings.ini, and
// never in a message), the connection and the schema, the journal written,
// and the counter and the record sink over them.
std::optional<std::string> TBenchCore::OpenLine(bool Serial)
{
    const TProductionSettings &L = FSettings.Line;
    if (Serial && L.Product.empty())
        return std::string("Серийные номера из базы данных: не задан счётчик ([Production] Product).");
    const char *Env = std::getenv(DbPasswordVariable);
    std::string Conn, Error;
    TDbConnFault Fault = TDbConnFault::None;
    if (!DbConnectionString(L.Database, Env ? std::string(Env) : std::string(),
                            L.PasswordFile.empty() ? std::string() : Path(L.PasswordFile), Conn, Error, &Fault)) {
        switch (Fault) {
        case TDbConnFault::Password:
            return "[Production] Database не должен содержать пароль (" + MaskConnection(L.Database)
                   + "): пароль хранится в DSN, в переменной " + DbPasswordVariable
                   + " или в файле [Production] PasswordFile, который может читать только его владелец.";
        case TDbConnFault::NotDsn:
            return "[Production] Database=" + L.Database
                   + " не имя DSN (в нём нет \"=\", но есть \";\", \"{\" или \"}\").";
        case TDbConnFault::PasswordFile:
            return "Файл пароля базы данных ([Production] PasswordFile) не подходит: " + Error;
        case TDbConnFault::Empty:
        case TDbConnFault::None: break;
        }
        return "База данных недоступна: " + Error;
    }
    FDb = std::make_unique<TProdDb>();
    const bool Opened = FDb->Open(Conn, Error);
    std::fill(Conn.begin(), Conn.end(), '\0');
    if (!Opened) {
        if (FDb->FoundVersion() > DbSchemaVersion)
            return "Схема базы данных (версия " + std::to_string(FDb->FoundVersion())
                   + ") новее, чем у этой программы (" + std::to_string(DbSchemaVersion)
                   + "): нужна более новая программа или своя база данных.";
        return "База данных недоступна, запись не начата: " + Error;
    }
    const std::string Station = L.Station.empty() ? HostName() : L.Station;
    FJournal = std::make_unique<TDbJournal>(Path(L.Journal.empty() ? std::string(DbJournalFolder) : L.Journal));
    TDbJournal::TReplay Replayed;
    if (!FJournal->Replay(*FDb, Replayed, Error))
        AddRunError("Журнал " + FJournal->Dir() + ": не записано в базу данных прогонов: "
                    + std::to_string(Replayed.FilesLeft) + " (" + Error + ").");
    FReplayed = Replayed.Written;
    if (Serial)
        FSerials = std::make_unique<TDbSerialSource>(*FDb, L.Product, Station);
    auto Sink = std::make_unique<TDbRecordSink>(*FDb, *FJournal, Station, L.Product);
    FDbSink = Sink.get();
    FSinks.push_back(std::move(Sink));
    return std::nullopt;
}

// The report stays open from run to run; the database is reached again for
// each run.
void TBenchCore::DropRecords()
{
    FSinks.clear();
    FReportSink = nullptr;
    FDbSink = nullptr;
    FSerials.reset();
    FJournal.reset();
    FDb.reset();
}

void TBenchCore::AddRunError(const std::string &Text)
{
    FRunError += (FRunError.empty() ? "" : "\n") + Text;
}

// A run's records, built on the window's thread; StoreRecords (on the
// database's thread when there is one) fills in what became of them.
struct TBenchCore::TWrite {
    TRunRecord Run;
    std::vector<TBoardRecord> Records;
    std::vector<TVoidSerial> Void;
    TBenchRecords State = TBenchRecords::None;
    std::string JournalFile;
    std::vector<std::string> Errors;
};

std::shared_ptr<TBenchCore::TWrite> TBenchCore::BuildRecords(const std::string &Now)
{
    auto W = std::make_shared<TWrite>();
    if (FSerials)
        for (size_t i = 0; i < FBoards.size(); ++i)
            if (FTiles[i].Serial && FTiles[i].Verdict != TBenchVerdict::Passed)
                W->Void.push_back({*FTiles[i].Serial, PortItemText(FTiles[i].Port - 1), Now});
    if (FSinks.empty())
        return W;
    TRunRecord &Run = W->Run;
    Run.Host = HostName();
    Run.Command = {"bench", "program", FProjectFile};
    Run.ImagePath = FProjectFile;
    Run.Erase = "all";
    std::string Bytes;
    const TFileRead Read = ReadRegularFile(FProjectsDir + FProjectFile, MaxProjectFileBytes, Bytes);
    if (Read.Ok()) {
        Run.FileSize = Bytes.size();
        Run.Sha256 = Sha256Hex(Bytes);
    }
    for (const auto &Blk : FProject.Blocks)
        Run.ImageBytes += uint64_t(std::max<int32_t>(Blk->Size, 0));
    for (size_t i = 0; i < FBoards.size(); ++i) {
        const TBenchTile &T = FTiles[i];
        const TBoardRun &B = FBoards[i]->Run;
        TBoardRecord R;
        R.Time = B.StartTime.empty() ? FRunStart : B.StartTime;
        R.EndTime = B.EndTime.empty() ? Now : B.EndTime;
        R.Port = PortItemText(T.Port - 1) + (T.Device.empty() ? "" : " " + T.Device);
        R.Opened = T.Opened;
        R.Ok = T.Verdict == TBenchVerdict::Passed;
        R.Outcome = T.Outcome;
        if (!T.LoaderVersion.empty())
            R.LoaderVersion = T.LoaderVersion;
        if (T.Opened && B.Family != TBslFamily::Auto)
            R.LoaderFamily = B.Family == TBslFamily::F5xx ? "5xx" : "rom";
        R.Serial = T.Serial;
        R.Erased = B.Erased;
        R.Seconds = B.Seconds;
        R.Exit = R.Ok ? 0 : 1;
        R.Summary = R.Ok ? std::string("Ok.") : TileText(T, FMain.Bsl.Baud).Step;
        W->Records.push_back(R);
    }
    return W;
}

// The void numbers to the counter, every board's record to every sink (the
// report's line, the database's row); then the run's records are let go.
// Touches only the records' members, which the window's thread leaves alone
// while the phase is Writing.
void TBenchCore::StoreRecords(TWrite &W)
{
    std::string Error;
    if (FSerials && !W.Void.empty() && !FSerials->RecordVoid(W.Void, Error))
        W.Errors.push_back("Номера плат с ошибкой не записаны: " + Error);
    if (!FSinks.empty())
        W.State = TBenchRecords::Written;
    for (const auto &Sink : FSinks) {
        Error.clear();
        switch (Sink->Write(W.Run, W.Records, Error)) {
        case TSinkResult::Written: break;
        case TSinkResult::Journaled:
            if (W.State == TBenchRecords::Written)
                W.State = TBenchRecords::Journaled;
            W.JournalFile = FDbSink ? FDbSink->JournalFile() : std::string();
            break;
        case TSinkResult::Failed:
            W.State = TBenchRecords::Failed;
            W.Errors.push_back(
                (Sink.get() == FReportSink ? "Отчёт не записан: " : "Записи в базу данных не сохранены: ") + Error);
            break;
        }
    }
    DropRecords();
}

void TBenchCore::Finished(TWrite &W)
{
    for (const std::string &E : W.Errors)
        AddRunError(E);
    FRecordsState = W.State;
    if (!W.JournalFile.empty())
        FJournalFile = W.JournalFile;
    FPhase = TBenchPhase::Idle;
    FView.BenchRunning(false);
}

std::string TBenchCore::TallyText() const
{
    std::string T = "Плат: " + std::to_string(FTiles.size()) + "   Ok: " + std::to_string(Passed())
                    + "   Ошибка: " + std::to_string(Failed());
    switch (FPhase) {
    case TBenchPhase::Connecting: return T + "\nПодключение к базе данных...";
    case TBenchPhase::Writing: return T + "\nЗапись в базу данных...";
    case TBenchPhase::Running: return T;
    case TBenchPhase::Idle: break;
    }
    if (!FJournalFile.empty())
        T += "\nЗаписи сохранены в журнал: " + FJournalFile
             + " (база данных недоступна; они будут записаны при следующем запуске или командой molvar_bsl_cli db sync).";
    else if (FReplayed > 0)
        T += "\nИз журнала записано в базу данных: " + std::to_string(FReplayed) + ".";
    return T;
}

void TBenchCore::BoardDone(size_t Index)
{
    TBoard &B = *FBoards[Index];
    if (B.Thread.joinable())
        B.Thread.join();
    TBenchTile &T = FTiles[Index];
    T.Outcome = B.Run.Outcome;
    T.LoaderVersion = B.Run.LoaderVersion;
    const bool Passed = B.Run.Done && T.Outcome.Ok();
    T.Verdict = Passed ? TBenchVerdict::Passed : TBenchVerdict::Failed;
    if (Passed)
        T.PerMille = 1000;
    FView.TileChanged(Index);
    if (--FLeft == 0)
        Finish();
}

void TBenchCore::Finish()
{
    CloseBoards();
    auto W = BuildRecords(IsoTime(FClock()));
    if (FSettings.Line.Database.empty()) {
        StoreRecords(*W);
        Finished(*W);
        return;
    }
    FPhase = TBenchPhase::Writing;
    FView.BenchRunning(true);
    OnDbThread([this, W] { StoreRecords(*W); }, [this, W] { Finished(*W); });
}

void TBenchCore::Abort()
{
    if (FPhase == TBenchPhase::Connecting)
        FCancel = true;
    for (auto &B : FBoards)
        if (B->Engine)
            B->Engine->Abort();
}
