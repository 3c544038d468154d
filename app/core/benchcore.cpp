#include "benchcore.h"

#include <algorithm>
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

class TCounterSerials : public TSerialSource
{
public:
    explicit TCounterSerials(const std::string &Path) : FCounter(Path) {}
    bool Check(uint32_t Count, uint64_t Max, std::string &Error) override { return FCounter.Check(Count, Max, Error); }
    bool Take(uint32_t Count, uint64_t Max, uint64_t &First, std::string &Error) override
    {
        return FCounter.Take(Count, Max, First, Error);
    }
    bool RecordVoid(const std::vector<std::string> &Lines, std::string &Error) override
    {
        return FCounter.RecordVoid(Lines, Error);
    }

private:
    TSerialCounter FCounter;
};

class TReportSink : public TRecordSink
{
public:
    explicit TReportSink(std::string Path) : FPath(std::move(Path)) {}
    bool Open(std::string &Error) override { return FReport.IsOpen() || FReport.Open(FPath, Error); }
    bool Append(const std::vector<std::string> &Lines, std::string &Error) override
    {
        return FReport.Append(Lines, Error);
    }

private:
    std::string FPath;
    TReportFile FReport;
};

}  // namespace

std::unique_ptr<TSerialSource> CounterSerials(const std::string &Path)
{
    return std::make_unique<TCounterSerials>(Path);
}

std::unique_ptr<TRecordSink> ReportFileSink(const std::string &Path)
{
    return std::make_unique<TReportSink>(Path);
}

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
    if (FSettings.SerialAddress)
        FSerials = CounterSerials(Path(FSettings.SerialFile));
    if (!FSettings.Report.empty())
        FRecords = ReportFileSink(Path(FSettings.Report));
    if (!FSettings.Project.empty())
        SelectProject(FSettings.Project);
    RebuildTiles(false);   // the view is still being made: it draws them itself
}

TBenchCore::~TBenchCore()
{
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
    if (FRunning || Port < 1 || Port > PortCount)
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
    if (FRunning)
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
    if (FRunning)
        return std::nullopt;
    if (FSettings.Ports.empty())
        return std::string("Не отмечен ни один порт.");
    if (!FProject.Complete || FProject.Blocks.empty())
        return std::string("Проект не выбран.");
    const uint32_t Count = uint32_t(FSettings.Ports.size());
    const bool Serial = FSettings.SerialAddress && FSerials;
    const uint32_t SerialAt = FSettings.SerialAddress.value_or(0);
    if (Serial) {
        uint32_t At = 0;
        const std::string Where = "Серийный номер ($" + HexWord(SerialAt) + ", [Production] SerialAddress)";
        if (SerialOverlaps(FProject, SerialAt, FSettings.SerialSize, At))
            return Where + " перекрывает байты проекта по адресу $" + HexWord(At) + ".";
        if (!SerialPlaceFault(FMain.Bsl.Family, SerialAt, FSettings.SerialSize).empty())
            return Where + " не сохраняется во флеш-памяти микросхемы.";
        std::string Error;
        if (!FSerials->Check(Count, MaxSerial(FSettings.SerialSize), Error))
            return "Серийные номера недоступны: " + Error;
    }
    if (FRecords) {
        std::string Error;
        if (!FRecords->Open(Error))
            return "Отчёт не открывается: " + Error;
    }

    // A run before this one has ended (Finish joined its threads).
    FBoards.clear();
    RebuildTiles();
    FRunError.clear();
    FRunStart = IsoTime(FClock());
    TMolvarProject Patch;
    Patch.LoadFromFile(Path("patch.txt"));
    auto SharedPatch = std::make_shared<TMolvarProject>(std::move(Patch));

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
    const uint32_t Opened =
        uint32_t(std::count_if(FBoards.begin(), FBoards.end(), [](const auto &B) { return B->Opened; }));
    if (Serial && Opened > 0) {
        uint64_t First = 0;
        std::string Error;
        if (!FSerials->Take(Opened, MaxSerial(FSettings.SerialSize), First, Error)) {
            for (auto &B : FBoards)
                if (B->Opened)
                    B->Engine->ClosePort();
            FBoards.clear();
            RebuildTiles();
            return "Серийные номера недоступны: " + Error;
        }
        for (size_t i = 0; i < FBoards.size(); ++i)
            if (FBoards[i]->Opened) {
                FTiles[i].Serial = First;
                FBoards[i]->Image = WithSerial(FProject, SerialAt, SerialBytes(First, FSettings.SerialSize));
                ++First;
            }
    }

    FRunning = true;
    FLeft = Opened;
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
    return std::nullopt;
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
    for (auto &B : FBoards)
        if (B->Opened)
            B->Engine->ClosePort();
    const std::string Now = IsoTime(FClock());
    if (FSerials && FSettings.SerialAddress) {
        std::vector<std::string> Void;
        for (size_t i = 0; i < FBoards.size(); ++i)
            if (FTiles[i].Serial && FTiles[i].Verdict != TBenchVerdict::Passed)
                Void.push_back(std::to_string(*FTiles[i].Serial) + " " + PortItemText(FTiles[i].Port - 1) + " " + Now);
        std::string Error;
        if (!Void.empty() && !FSerials->RecordVoid(Void, Error))
            FRunError = "Номера плат с ошибкой не записаны: " + Error;
    }
    if (FRecords) {
        TRunRecord Run;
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
        std::vector<std::string> Lines;
        for (size_t i = 0; i < FBoards.size(); ++i) {
            const TBenchTile &T = FTiles[i];
            TBoardRecord R;
            R.Time = FBoards[i]->Run.StartTime.empty() ? FRunStart : FBoards[i]->Run.StartTime;
            R.Port = PortItemText(T.Port - 1) + (T.Device.empty() ? "" : " " + T.Device);
            R.Opened = T.Opened;
            R.Ok = T.Verdict == TBenchVerdict::Passed;
            R.Outcome = T.Outcome;
            if (!T.LoaderVersion.empty())
                R.LoaderVersion = T.LoaderVersion;
            R.Serial = T.Serial;
            R.Seconds = FBoards[i]->Run.Seconds;
            R.Exit = R.Ok ? 0 : 1;
            const TBenchTileText Text = TileText(T, FMain.Bsl.Baud);
            R.Summary = R.Ok ? std::string("Ok.") : Text.Step;
            Lines.push_back(ReportLine(Run, R));
        }
        std::string Error;
        if (!FRecords->Append(Lines, Error))
            FRunError += (FRunError.empty() ? "" : "\n") + ("Отчёт не записан: " + Error);
    }
    FRunning = false;
    FView.BenchRunning(false);
}

void TBenchCore::Abort()
{
    for (auto &B : FBoards)
        if (B->Engine)
            B->Engine->Abort();
}
