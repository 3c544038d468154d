// Runs one command of molvar_bsl_cli. See clirun.h.
//
// Order of a run: every file is read and checked first (a file that does not
// parse ends the run before any port is opened), and so is the rest of the
// job: the serial counter and where the number goes, the database (--db),
// the report, the read's output; then each --port gets its
// own port number, engine and host, and is opened; every board that opened
// runs the command's engine operation on its own thread; at the end the ports
// are closed, a summary names each board's outcome, and the exit status is
// the first failing board's (an interruption wins).
//
// SIGINT, SIGTERM and SIGHUP (on Windows Ctrl-C and Ctrl-Break) are caught
// (clisignal.h): every engine is aborted and stops before its next exchange;
// a second interruption ends the program at once.
//
// Language: the step lines, the engine's notes, the loader's messages and the
// summary are worded here and in cliconsole.cpp from the engine's typed
// lines and outcome, in the language of clilang.h (English, or Russian); the
// engine's own texts (the window's) are never shown. The port's reason is
// worded from the binding's typed error. The command line's other errors
// (files, options) are English. The record's "summary" (--report, --json)
// is always English, so that its readers meet the same words.

#include "clirun.h"

#include "bslpatch.h"
#include "cliconsole.h"
#include "cliports.h"
#include "clierase.h"
#include "erasedtext.h"
#include "boardreport.h"
#include "boardrun.h"
#include "sha256.h"
#include "serialcounter.h"
#include "proddb.h"
#include "prodsink.h"
#include "isotime.h"
#include "clisignal.h"
#include "clilang.h"
#include "filereader.h"
#include "filewriter.h"
#include "hexfmt.h"
#include "prjimage.h"
#include "sio.h"
#include "sio_api.h"
#include "sio_errtext.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Follows the summary line of a board whose loader fell silent after the
// change of speed (the note before it names the speed).
const char *BaudHint()
{
    return Tr("Run it again without --baud (at 9600).", "Запустите программу снова без --baud (на 9600).");
}

// Follows the summary line of a board whose loader never answered: what to
// check, with the settings of this run.
std::vector<std::string> SilenceHint(const TBslConfig &C)
{
    const std::string Wiring =
        std::string("DTR ") + (C.Wiring.InvertDtr ? Tr("inverted", "инвертирована") : Tr("plain", "прямая"))
        + ", RTS " + (C.Wiring.InvertRts ? Tr("inverted", "инвертирована") : Tr("plain", "прямая"))
        + (C.Wiring.SwapDtrRts ? Tr(", swapped", ", линии переставлены") : "");
    return {
        Tr("Check: the board's power and the cable to it;", "Проверьте: питание платы и кабель к ней;"),
        std::string(Tr("  how the adapter drives reset and TEST: --wiring WIRING, "
                       "--invert-dtr, --invert-rts, --swap-dtr-rts (now: ",
                       "  как адаптер управляет RST и TEST: --wiring WIRING, "
                       "--invert-dtr, --invert-rts, --swap-dtr-rts (сейчас: "))
            + Wiring + ");",
        std::string(Tr("  slow control lines: --line-delay MS, e.g. 50 (now: ",
                       "  медленные линии управления: --line-delay MS, например 50 (сейчас: "))
            + std::to_string(C.Wiring.LineDelayMs) + Tr(" ms);", " мс);"),
        std::string(Tr("  the chip's family: --family=rom (F1xx/F2xx/F4xx), --family=5xx (F5xx/F6xx/FRxx) or "
                       "--family=auto (now: ",
                       "  семейство микроконтроллера: --family=rom (F1xx/F2xx/F4xx), --family=5xx (F5xx/F6xx/FRxx) "
                       "или --family=auto (сейчас: "))
            + "--family=" + std::string(bsl::FamilyWord(C.Family)) + ").",
    };
}

// Runs Words in the language L and gives the language in use back.
template <class F>
auto InLang(TCliLang L, F Words)
{
    const TCliLang Was = CliLang();
    SetCliLang(L);
    auto Text = Words();
    SetCliLang(Was);
    return Text;
}

// Why a port did not open, in the command line's words, from the binding's
// typed error (its own text is the window's, in Russian).
std::string PortOpenReason(TSioApi &Sio, int Port)
{
    const TSioError E = Sio.sio_LastError(Port);
    const auto System = [&E] { return FileSystemErrorText(E.System); };
    switch (E.Reason) {
    case TSioReason::None: break;
    case TSioReason::PortOutOfRange: return Tr("no port number is free for it", "для него нет свободного номера порта");
    case TSioReason::NotOpen: return Tr("the port is not open", "порт не открыт");
    case TSioReason::NoDevice: return Tr("no such device", "нет такого устройства");
#ifdef _WIN32
    case TSioReason::NoAccess: return Tr("access denied", "доступ запрещён");
#else
    case TSioReason::NoAccess:
        // The group hint only where joining the device's group would help.
        if (E.Access == TSioAccess::Join)
            return Tr("permission denied (the user must be in the ", "доступ запрещён (пользователь должен входить в группу ")
                   + E.Group + Tr(" group)", ")");
        if (E.Access == TSioAccess::Relogin)
            return Tr("permission denied (the user was added to the ", "доступ запрещён (пользователь добавлен в группу ")
                   + E.Group
                   + Tr(" group after logging in: log out and in again)",
                        " после входа в систему: выйдите и войдите снова)");
        return Tr("permission denied", "доступ запрещён");
#endif
    case TSioReason::Busy: return Tr("another program holds it", "его занимает другая программа");
    case TSioReason::OpenHere: return Tr("it is already open here as ", "он уже открыт здесь как ") + E.HeldAs;
    case TSioReason::NotSerial: return Tr("it is no serial port", "это не последовательный порт");
    case TSioReason::OpenFailed: return System();
    case TSioReason::BadBaud: return "unknown speed code " + HexByte(uint8_t(E.Baud));
    case TSioReason::BadMode: return "unknown frame code " + HexByte(uint8_t(E.Mode));
    case TSioReason::NotKept: {
        std::string Parts;
        const std::pair<unsigned, const char *> Names[] = {{SIO_PART_SPEED, "speed"},
                                                           {SIO_PART_DATABITS, "data bits"},
                                                           {SIO_PART_STOPBITS, "stop bits"},
                                                           {SIO_PART_PARITY, "parity"}};
        for (const auto &[Bit, Name] : Names)
            if (E.Parts & Bit)
                Parts += (Parts.empty() ? "" : ", ") + std::string(Name);
        return "the device does not keep " + sio_text::LineMode(E.Baud, E.Mode)
               + (Parts.empty() ? std::string() : " (not kept: " + Parts + ")");
    }
    case TSioReason::Refused: return "the driver refused the line settings (" + System() + ")";
    }
    return "no reason given";
}

// One board: a port, its engine and host, and how its run ended.
struct TBoard {
    std::string Device;
    int Port = 0;
    std::unique_ptr<TCliHost> Host;
    std::unique_ptr<TBslEngine> Engine;
    bool Opened = false;
    bool Done = false;                 // the command ran to its end
    TBslOutcome Outcome;               // the engine's, once the command ended
    std::vector<TBslSegment> Erased;   // program --erase main|segments: what was erased
    bool HasSerial = false;            // program --serial: this board's number and image
    uint64_t Serial = 0;
    TMolvarProject Image;
    std::string StartTime;             // when its run began (ISO 8601)
    std::string EndTime;               // when it ended
    double Seconds = 0;                // how long it ran
    std::string LoaderVersion;         // read in its run (empty: none)
    bool Newer = false;                // the newer loader family answered
    bool FamilyUntold = false;         // --family auto: its run ended before the family was told
    std::string Summary;               // summary text, in the language of the lines
    std::string RecordSummary;         // the same in English, for the record
    bool SpeedFailed = false;          // silent after the change of speed: the summary tells how to go back
    int Exit = exOk;
};

// What the threads share (read only while they run).
struct TJob {
    TCliCommand Command = TCliCommand::None;
    const TCliArgs *Args = nullptr;
    TMolvarProject Image;              // program, verify: every file's blocks, in the order given
    std::vector<TMolvarProject> FileImages;   // program, verify: each file as loaded
    int Refusal = exFile;              // the exit status when LoadFiles refuses (not interrupted)
    TMolvarProject Patch;              // the loader patch as loaded (checked when named)
    bsl::TPassword Password = bsl::ErasedPassword();  // verify, read, version: the unlocking password
    bool PasswordGiven = false;        // read, version: --password
    std::vector<uint8_t> ReadBytes;    // read: what came back
    TFileWriter Output;                // read: -o OUT, opened before any port
    bool OutputToStdout = false;       // read: -o -
    TReportFile Report;                // --report FILE, opened before any port
    // --db: the database, opened (schema checked) before any port, and the
    // journal of records that wait for it.
    TProdDb Db;
    std::unique_ptr<TDbJournal> Journal;
    std::string Station;               // --station, or the host name
    // Where the serial numbers come from (--serial-file or --db) and where
    // the record of every board goes (--report, --db).
    std::unique_ptr<TSerialSource> Serials;
    std::vector<std::unique_ptr<TRecordSink>> Sinks;
    const TRecordSink *ReportSink = nullptr;   // the one of Sinks that is --report
};

bool RunCommand(TBoard &B, TJob &Job)
{
    TBslEngine &E = *B.Engine;
    switch (Job.Command) {
    case TCliCommand::Program: {
        const TMolvarProject &Image = B.HasSerial ? B.Image : Job.Image;
        if (Job.Args->Prod.Erase != TBslEraseMode::All)
            return E.UpdateDevice(Image, Job.Password, Job.Patch, Job.Args->Prod.Erase);
        return E.ProgramDevice(Image, Job.Patch);
    }
    case TCliCommand::Verify: return E.VerifyDevice(Job.Image, Job.Password, Job.Patch);
    case TCliCommand::Read:
        return E.ReadDevice(Job.Args->ReadAddress, Job.Args->ReadLength, Job.Password, Job.Patch,
                            Job.ReadBytes);
    case TCliCommand::Erase: return E.EraseDevice(Job.Args->EraseScope, Job.Password, Job.Patch);
    case TCliCommand::Version: return E.ReadDeviceVersion(Job.PasswordGiven ? &Job.Password : nullptr);
    default: return false;
    }
}

// Exit status and reason of each kind of failure.
struct TFailureRow {
    TBslFailure Failure;
    TCliExit Exit;
    const char *Reason, *ReasonRu;
};
constexpr TFailureRow FailureTable[] = {
    {TBslFailure::NoAnswer, exNoAnswer, "no answer from the loader", "нет ответа от загрузчика"},
    {TBslFailure::Speed, exNoAnswer, "no answer from the loader after the change of speed",
     "нет ответа от загрузчика после смены скорости"},
    {TBslFailure::Refused, exRefused, "the loader refused a command", "загрузчик отказал в команде"},
    {TBslFailure::BadReply, exBadReply, "the loader's reply came garbled (check the cable and the adapter)",
     "ответ загрузчика искажён (проверьте кабель и адаптер)"},
    {TBslFailure::Mismatch, exMismatch, "the chip's memory differs from the file",
     "память микроконтроллера отличается от файла"},
    {TBslFailure::Patch, exFile, "the loader patch is missing, incomplete or holds no block",
     "патч загрузчика не найден, неполон или не содержит ни одного блока"},
    {TBslFailure::NoProject, exFile, "the image does not fit the chip's address space (ROM loaders: 16 bits)",
     "образ не помещается в адресное пространство микроконтроллера (загрузчики ROM: 16 бит)"},
    {TBslFailure::NotErased, exRefused, "the flash is not blank after three erases",
     "память не чиста после трёх стираний"},
    {TBslFailure::NoConsent, exRefused,
     "the password was not sent: a wrong one makes this loader erase the chip's main memory "
     "(give --accept-erase-risk to send it)",
     "пароль не отправлен: неверный пароль заставляет этот загрузчик стереть основную память микроконтроллера "
     "(чтобы отправить его, укажите --accept-erase-risk)"},
    {TBslFailure::Aborted, exAborted, "interrupted", "прервано"},
    {TBslFailure::None, exRefused, "failed", "сбой"},
};

// A step in the summary's words.
std::string StepName(TBslStep Step, unsigned Baud)
{
    switch (Step) {
    case TBslStep::None: break;
    case TBslStep::Erase: return Tr("the mass erase", "общее стирание");
    case TBslStep::Password: return Tr("the password", "пароль");
    case TBslStep::Version: return Tr("the version read", "чтение версии");
    case TBslStep::ChangeSpeed:
        return Tr("the change of speed to ", "смена скорости на ") + std::to_string(Baud) + Tr(" baud", " бод");
    case TBslStep::WarmStart: return Tr("the warm start", "перезапуск загрузчика");
    case TBslStep::PatchLoad: return Tr("the patch load", "загрузка патча");
    case TBslStep::PatchCheck: return Tr("the patch check", "проверка патча");
    case TBslStep::BlankCheck: return Tr("the blank check", "проверка чистоты");
    case TBslStep::Write: return Tr("the writing", "запись");
    case TBslStep::Verify: return Tr("the read-back", "проверка записанного");
    case TBslStep::Start: return Tr("the start", "запуск");
    case TBslStep::Read: return Tr("the read", "чтение");
    }
    return {};
}

// What the chip was left holding, in the summary's words.
std::string ChipText(TBslChipState Chip)
{
    switch (Chip) {
    case TBslChipState::Untouched: return Tr("its memory is unchanged", "память не изменена");
    case TBslChipState::MaybeErased: return Tr("it may or may not be erased", "память, возможно, стёрта");
    case TBslChipState::Erased: return Tr("it is left erased", "память стёрта");
    case TBslChipState::EraseUnfinished: return Tr("it holds an unfinished erase", "стирание не завершено");
    case TBslChipState::PartlyWritten:
        return Tr("it is left erased and half-written", "память стёрта и записана не полностью");
    case TBslChipState::WrittenNotVerified:
        return Tr("it is left written but not verified", "память записана, но не проверена");
    case TBslChipState::Verified: return Tr("it is verified", "память проверена");
    // SLAU319 §2.7: from loader 2.00 on a wrong password erases all flash
    // unless the security word holds 0000h.
    case TBslChipState::MaybeWiped:
        return Tr("a loader from 2.00 on erases its main and information memory on a wrong password "
                  "unless its security word holds 0000h: its firmware may be gone",
                  "загрузчик версии 2.00 и выше при неверном пароле стирает основную и информационную память, "
                  "если слово защиты не равно 0000h: прошивка, возможно, утеряна");
    }
    return "";
}

// " (1 retry)", " (3 retries)"; nothing without one.
std::string RetryCount(unsigned Retries)
{
    if (Retries == 0)
        return {};
    if (CliLang() == TCliLang::Ru)
        return " (повторов: " + std::to_string(Retries) + ")";
    return " (" + std::to_string(Retries) + (Retries == 1 ? " retry)" : " retries)");
}

// Summary text and exit status of a board, in the language in use. The text
// says only what the outcome shows, and advises no option the command does
// not take.
void Judge(TBoard &B, const TJob &Job)
{
    if (!B.Opened)
        return;   // set when the port failed to open
    const bool Partial = (Job.Command == TCliCommand::Program && Job.Args->Prod.Erase != TBslEraseMode::All)
                         || (Job.Command == TCliCommand::Erase && Job.Args->EraseScope.Scope != TBslEraseScope::All);
    if (B.Done) {
        B.Summary = "Ok.";
        if (Job.Command == TCliCommand::Version && !B.LoaderVersion.empty())
            B.Summary += Tr(" loader version ", " версия загрузчика ") + B.LoaderVersion;
        if (B.HasSerial)
            B.Summary += Tr(" serial ", " номер ") + std::to_string(B.Serial);
        if (Partial)
            B.Summary += " " + ErasedText(B.Erased);
        if (const std::string Rounded = RoundedText(Job.Args->EraseScope, B.Erased); !Rounded.empty())
            B.Summary += " (" + Rounded + ")";
        B.Summary += RetryCount(B.Outcome.Retries);
        B.Exit = exOk;
        return;
    }
    const TBslOutcome &O = B.Outcome;
    B.SpeedFailed = O.Failure == TBslFailure::Speed;
    const TFailureRow *Row = &FailureTable[std::size(FailureTable) - 1];
    for (const TFailureRow &R : FailureTable)
        if (R.Failure == O.Failure) {
            Row = &R;
            break;
        }
    std::string Why = Tr(Row->Reason, Row->ReasonRu);
    std::string Chip = ChipText(O.Chip);
    bool PasswordErase = false;
    B.Exit = Row->Exit;
    if (O.Failure == TBslFailure::Refused && O.Step == TBslStep::Password) {
        // The password is the chip's interrupt vectors: its refusal tells
        // which firmware the chip holds.
        if (O.Chip == TBslChipState::Erased) {
            // Refused after an acknowledged erase: the erased chip's password
            // (32 x FF) did not open the loader, so the erase did not take.
            Why = Tr("the mass erase was acknowledged, but the loader refused the erased chip's password",
                     "общее стирание подтверждено, но загрузчик не принял пароль стёртой микросхемы");
            Chip = Tr("it may still hold its old firmware", "в ней, возможно, осталась прежняя прошивка");
        } else if (Job.Command == TCliCommand::Verify) {
            // For verify that is the verdict.
            Why = Tr("the loader refused the password: the chip holds other firmware than the file, or none",
                     "загрузчик не принял пароль: в микроконтроллере другая прошивка, чем в файле, или никакой");
            B.Exit = exMismatch;
        } else if (Job.PasswordGiven) {
            Why = Tr("the loader refused the password: the chip holds other firmware than ",
                     "загрузчик не принял пароль: прошивка микроконтроллера не та, что в ")
                  + Job.Args->PasswordFile;
        } else if (Job.Command == TCliCommand::Read) {
            Why = Tr("the loader refused the erased chip's password: the chip holds firmware (give it with "
                     "--password FILE)",
                     "загрузчик не принял пароль стёртой микросхемы: в микроконтроллере есть прошивка (укажите её: "
                     "--password FILE)");
        } else {
            Why = Tr("the loader refused the password", "загрузчик не принял пароль");
        }
        if (B.Newer && O.Chip == TBslChipState::MaybeErased)
            // The loader answered that the password was wrong, which it
            // follows with an erase of the main memory (its log line says so).
            Chip = Tr("the loader erased the chip's main memory on the wrong password",
                      "загрузчик стёр основную память микроконтроллера из-за неверного пароля");
        else if (B.Newer && O.Chip != TBslChipState::Erased)
            Chip = Tr("this loader erases the main memory on a wrong password: the chip's firmware is probably gone",
                      "этот загрузчик при неверном пароле стирает основную память: прошивка, вероятно, утеряна");
        // The erase was the loader's, not the update's: no segment of the
        // update's own is in question.
        PasswordErase = B.Newer && O.Chip == TBslChipState::MaybeErased;
    }
    if (O.Failure == TBslFailure::Mismatch && O.MismatchAddress >= 0) {
        Why += Tr(" at ", " по адресу ") + HexWord(uint32_t(O.MismatchAddress));
        if (O.Step == TBslStep::Verify)
            Why += Tr(" (chip ", " (микроконтроллер ") + HexByte(O.ChipByte) + Tr(", file ", ", файл ")
                   + HexByte(O.FileByte) + ")";
    }
    // An update's erase step erases segments or the main memory, never all.
    std::string Step = Partial && O.Step == TBslStep::Erase ? std::string(Tr("the partial erase", "частичное стирание"))
                                                            : StepName(O.Step, Job.Args->Config.Baud);
    // The newer family checks what was written by the loader's CRC of each
    // block unless --verify readback: no byte was read back then.
    if (O.Step == TBslStep::Verify && B.Newer && Job.Args->Config.Verify == TBslVerify::Crc)
        Step = Job.Command == TCliCommand::Verify
                   ? Tr("the comparison (the loader's CRC of each block)", "сравнение (CRC загрузчика для каждого блока)")
                   : Tr("the check of what was written (the loader's CRC of each block)",
                        "проверка записанного (CRC загрузчика для каждого блока)");
    // With --family auto the first packet (the version request, harmless to
    // both families) tells the family: a failure there is no step's of the
    // operation, and nothing else was sent.
    if (B.FamilyUntold && O.Failure != TBslFailure::Aborted) {
        Step = Tr("telling the loader's family (the first packet, a version request)",
                  "определение семейства загрузчика (первый пакет, запрос версии)");
        if (O.Failure == TBslFailure::Refused)
            Why = Tr("the loader refused the version request", "загрузчик отказал в запросе версии");
    }
    if (Partial && PartialChipText(O.Chip) && !PasswordErase)
        Chip = PartialChipText(O.Chip);
    if (CliLang() == TCliLang::Ru)
        B.Summary = "Ошибка" + (Step.empty() ? std::string() : " на шаге «" + Step + "»") + ": " + Why + "; " + Chip
                    + RetryCount(O.Retries);
    else
        B.Summary = "Error" + (Step.empty() ? std::string() : " in " + Step) + ": " + Why + "; " + Chip
                    + RetryCount(O.Retries);
    if (Partial && !B.Erased.empty())
        B.Summary += " (" + ErasedText(B.Erased) + ")";
    if (B.HasSerial)
        B.Summary += Tr("; serial ", "; номер ") + std::to_string(B.Serial) + Tr(" void", " аннулирован");
}

// What the record says of a board.
TBoardRecord RecordOf(const TBoard &B)
{
    TBoardRecord R;
    R.Time = B.StartTime.empty() ? IsoTime(std::chrono::system_clock::now()) : B.StartTime;
    R.EndTime = B.EndTime.empty() ? R.Time : B.EndTime;
    if (B.Opened && !B.FamilyUntold)
        R.LoaderFamily = B.Newer ? "5xx" : "rom";
    R.Port = B.Device;
    R.Opened = B.Opened;
    R.Ok = B.Exit == exOk;
    R.Outcome = B.Outcome;
    if (!B.LoaderVersion.empty())
        R.LoaderVersion = B.LoaderVersion;
    if (B.HasSerial)
        R.Serial = B.Serial;
    R.Erased = B.Erased;
    R.Seconds = B.Seconds;
    R.Exit = B.Exit;
    R.Summary = B.RecordSummary;
    return R;
}

// The number of data bytes an image holds.
uint64_t DataBytes(const TMolvarProject &Project)
{
    uint64_t n = 0;
    for (const auto &B : Project.Blocks)
        n += uint64_t(std::max<int32_t>(B->Size, 0));
    return n;
}

// Why a patch cannot serve, in words; empty when it can, or when it is
// missing (the engine reports that when a loader needs it).
std::string PatchFaultText(const TMolvarProject &Patch)
{
    switch (bsl::CheckPatch(Patch)) {
    case bsl::TPatchFault::None:
    case bsl::TPatchFault::Incomplete: break;
    case bsl::TPatchFault::NoBlock: return "the patch file holds no block (its first block is the patch)";
    case bsl::TPatchFault::NotAtEntry:
        return "the patch's block is at " + HexWord(uint32_t(Patch.GetBlock(0)->Address)) + ", not at "
               + HexWord(bsl::AddrPatch) + " in RAM where the loader runs it";
    case bsl::TPatchFault::PastRam: {
        const TMolvarBlock *Block = Patch.GetBlock(0);
        return "the patch's block (" + HexWord(uint32_t(Block->Address)) + ".."
               + HexWord(uint32_t(Block->Address + Block->Size - 1)) + ") runs past the RAM, which ends below "
               + HexWord(bsl::PatchRamEnd);
    }
    }
    return {};
}

// An address range, From up to (not including) To.
struct TRange {
    uint32_t From = 0, To = 0;
};

// The ranges a project's blocks cover, in address order, those that meet or
// overlap joined into one.
std::vector<TRange> Coverage(const TMolvarProject &P)
{
    std::vector<TRange> R;
    for (const auto &B : P.Blocks)
        if (B->Size > 0)
            R.push_back({uint32_t(B->Address), uint32_t(B->Address) + uint32_t(B->Size)});
    std::sort(R.begin(), R.end(), [](const TRange &a, const TRange &b) { return a.From < b.From; });
    std::vector<TRange> Joined;
    for (const TRange &r : R) {
        if (!Joined.empty() && r.From <= Joined.back().To)
            Joined.back().To = std::max(Joined.back().To, r.To);
        else
            Joined.push_back(r);
    }
    return Joined;
}

// The lowest range two coverages share (each joined, so the range is whole).
std::optional<TRange> FirstShared(const std::vector<TRange> &A, const std::vector<TRange> &B)
{
    size_t i = 0, j = 0;
    while (i < A.size() && j < B.size()) {
        const uint32_t From = std::max(A[i].From, B[j].From);
        const uint32_t To = std::min(A[i].To, B[j].To);
        if (From < To)
            return TRange{From, To};
        if (A[i].To <= B[j].To)
            ++i;
        else
            ++j;
    }
    return std::nullopt;
}

// The files' images as one: the first file's name and texts, every file's
// blocks in the order given.
TMolvarProject Merged(const std::vector<TMolvarProject> &Files)
{
    TMolvarProject P;
    P.Name = Files.front().Name;
    P.FileName = Files.front().FileName;
    P.Version = Files.front().Version;
    P.Info = Files.front().Info;
    P.Complete = true;
    for (const TMolvarProject &F : Files)
        for (const auto &B : F.Blocks)
            P.Blocks.push_back(std::make_unique<TMolvarBlock>(*B));
    return P;
}

// A file that does not parse, an image without a byte, a patch that cannot
// serve and an output file that cannot be written end the run before any port
// is opened; so does an interruption during a load (Fault.Interrupted).
bool LoadFiles(const TCliArgs &A, const std::string &ProgramDir, TJob &Job, TCliConsole &Console,
               TLoadStop Stop, TImageFault &Fault)
{
    for (size_t i = 0; i < A.Files.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            std::error_code Ec;
            if (fs::equivalent(A.Files[j], A.Files[i], Ec)) {
                Console.Err(A.Files[j] + " and " + A.Files[i] + " are the same file");
                Job.Refusal = exUsage;
                return false;
            }
        }
        TMolvarProject P;
        if (!LoadImageFile(A.Files[i], P, Fault, Stop, A.Image)) {
            Console.Err(Fault.Text());
            return false;
        }
        if (DataBytes(P) == 0) {
            Console.Err(A.Files[i] + ": holds no data bytes; there is nothing to "
                        + (A.Command == TCliCommand::Program ? "program" : "compare"));
            return false;
        }
        Job.FileImages.push_back(std::move(P));
    }
    if (!Job.FileImages.empty()) {
        // No address may come from two files: the first pair that shares
        // one, in the order given, is named with the first range they share.
        std::vector<std::vector<TRange>> Covered;
        for (const TMolvarProject &P : Job.FileImages)
            Covered.push_back(Coverage(P));
        for (size_t j = 1; j < Covered.size(); ++j)
            for (size_t i = 0; i < j; ++i)
                if (const std::optional<TRange> Shared = FirstShared(Covered[i], Covered[j])) {
                    Console.Err(A.Files[i] + " and " + A.Files[j] + " overlap at " + HexWord(Shared->From) + "-"
                                + HexWord(Shared->To - 1));
                    return false;
                }
        Job.Image = Merged(Job.FileImages);
        Job.Password = bsl::PasswordOf(Job.Image);
    }
    if (!A.PasswordFile.empty()) {
        TMolvarProject P;
        if (!LoadImageFile(A.PasswordFile, P, Fault, Stop)) {
            Console.Err(Fault.Text());
            return false;
        }
        if (DataBytes(P) == 0) {
            Console.Err(A.PasswordFile + ": holds no data bytes, so no password");
            return false;
        }
        Job.Password = bsl::PasswordOf(P);
        Job.PasswordGiven = true;
    }
    if (A.Command == TCliCommand::Program || A.Command == TCliCommand::Verify || A.Command == TCliCommand::Read
        || (A.Command == TCliCommand::Erase && A.EraseScope.Scope != TBslEraseScope::All)) {
        // Given by name, the patch must be usable before anything starts; the
        // default one may be missing (the engine says so only when a loader
        // needs it), but one that is there must be right. The copy checked
        // here is the one sent.
        const std::string Path = A.PatchPath.empty() ? (fs::path(ProgramDir) / "patch.txt").string() : A.PatchPath;
        if (!A.PatchPath.empty()) {
            if (!LoadProjectFile(Path, Job.Patch, Fault, Stop)) {
                Console.Err(Fault.Text());
                return false;
            }
        } else {
            Job.Patch.LoadFromFile(Path);
        }
        const std::string Why = PatchFaultText(Job.Patch);
        if (!Why.empty()) {
            Console.Err(Path + ": " + Why);
            return false;
        }
    }
    if (A.Command == TCliCommand::Read) {
        if (A.Output == "-") {
            Job.OutputToStdout = true;
            Console.LinesToErr();
        } else {
            std::string Error;
            if (!Job.Output.Open(A.Output, Error)) {
                Console.Err(Error);
                return false;
            }
        }
    }
    return true;
}

// A board's name in the progress line: the device's file name, or the whole
// path where the name alone says little (/dev/pts/3).
std::string Label(const std::string &Path)
{
    const std::string Name = fs::path(Path).filename().string();
    if (Name.empty() || Name.find_first_not_of("0123456789") == std::string::npos)
        return Path;
    return Name;
}

// ---------------------------------------------------------------- the phases of a run

// Load and check the job: reads every file the command names (LoadFiles),
// takes what the record says of the image file as it is now (when --report,
// --json or --db asks for a record), checks that a serial number has room
// beside the image in memory that keeps it, opens the database (--db: the
// connection, the schema, then what the journal holds is written), checks
// that the counter (the file's or the database's) can give one number per
// --port, and opens the report. exOk with Job and Run filled; otherwise the
// exit status (exDatabase when the database cannot be used), after the error
// on standard error, with no port opened.
int LoadJob(const TCliArgs &A, const std::string &ProgramDir, TCliConsole &Console, const TInterruptWatch &Watch,
            TJob &Job, TRunRecord &Run)
{
    Job.Command = A.Command;
    Job.Args = &A;
    TImageFault LoadFault;
    if (!LoadFiles(A, ProgramDir, Job, Console, Watch.Flag(), LoadFault))
        return LoadFault.Interrupted ? exAborted : Job.Refusal;
    // What the record says of the run: the image file's bytes as they are now,
    // before any board starts.
    const bool Db = !A.Prod.Db.empty();
    if (!A.Prod.Report.empty() || A.Prod.Json || Db) {
        Run.Host = HostName();
        Run.Command = A.Prod.Line;
        if (A.Command == TCliCommand::Program)
            Run.Erase = std::string(bsl::EraseModeWord(A.Prod.Erase));
        for (const std::string &File : A.Files) {
            std::string Bytes;
            const TFileRead Read = ReadRegularFile(File, MaxProjectFileBytes, Bytes);
            if (!Read.Ok()) {
                Console.Err(File + ": " + FileReadReason(Read, MaxProjectFileBytes));
                return exFile;
            }
            Run.Files.push_back({File, Bytes.size(), Sha256Hex(Bytes)});
        }
        if (!Run.Files.empty()) {
            Run.ImagePath = Run.Files[0].Path;
            Run.FileSize = Run.Files[0].Size;
            Run.Sha256 = Run.Files[0].Sha256;
            Run.ImageBytes = DataBytes(Job.Image);
        }
    }
    if (A.Prod.Serial) {
        // The number goes where the image has no byte.
        for (size_t i = 0; i < Job.FileImages.size(); ++i) {
            uint32_t At = 0;
            if (SerialOverlaps(Job.FileImages[i], A.Prod.SerialAddress, A.Prod.SerialSize, At)) {
                Console.Err("--serial " + HexWord(A.Prod.SerialAddress) + ": the serial number's "
                            + std::to_string(A.Prod.SerialSize) + " bytes overlap " + A.Files[i]
                            + "'s own bytes (at " + HexWord(At) + ")");
                return exUsage;
            }
        }
        const std::string Where = SerialPlaceFault(A.Config.Family, A.Prod.SerialAddress, A.Prod.SerialSize);
        if (!Where.empty()) {
            Console.Err("--serial " + HexWord(A.Prod.SerialAddress) + ": " + Where);
            return exUsage;
        }
    }
    if (Db) {
        // The database must be there before any board starts: serial
        // numbers are never guessed, and no record is to be lost.
        std::string Conn, Error;
        if (!CliConnectionString(A.Prod, Conn, Error)) {
            Console.Err(Error);
            return exDatabase;
        }
        const bool Opened = Job.Db.Open(Conn, Error);
        std::fill(Conn.begin(), Conn.end(), '\0');
        if (!Opened) {
            Console.Err(Error);
            return exDatabase;
        }
        Job.Station = A.Prod.Station.empty() ? HostName() : A.Prod.Station;
        Job.Journal = std::make_unique<TDbJournal>(CliJournalDir(A.Prod, ProgramDir));
        // Records an earlier run left in the journal go first.
        TDbJournal::TReplay Replayed;
        if (!Job.Journal->Replay(Job.Db, Replayed, Error))
            Console.Err("the journal: " + std::to_string(Replayed.FilesLeft) + " run(s) still wait: " + Error);
        else if (Replayed.Written > 0)
            Console.Out("The journal: " + std::to_string(Replayed.Written) + " record(s) written to the database.");
        Job.Sinks.push_back(std::make_unique<TDbRecordSink>(Job.Db, *Job.Journal, Job.Station, A.Prod.Product));
    }
    if (A.Prod.Serial) {
        if (Db)
            Job.Serials = std::make_unique<TDbSerialSource>(Job.Db, A.Prod.Product, Job.Station);
        else
            Job.Serials = std::make_unique<TFileSerialSource>(A.Prod.SerialFile);
        // The counter as the run will take it, one number per --port.
        std::string Error;
        if (!Job.Serials->Check(uint32_t(A.Ports.size()), MaxSerial(A.Prod.SerialSize), Error)) {
            Console.Err(Error);
            return Db ? exDatabase : exFile;
        }
    }
    if (!A.Prod.Report.empty()) {
        std::string Error;
        if (!Job.Report.Open(A.Prod.Report, Error)) {
            Console.Err(Error);
            return exFile;
        }
        Job.Sinks.insert(Job.Sinks.begin(), std::make_unique<TReportSink>(Job.Report));
        Job.ReportSink = Job.Sinks.front().get();
    }
    return exOk;
}

// Open the ports: one board per --port, in their order, on port numbers
// 1..N of Sio mapped to the devices as typed, each with its own host and an
// engine set up from A.Config (and known to Watch), opened one by one. A
// board whose port did not open is left closed with its summary and exit
// status set (exPort), the reason on standard error.
std::vector<TBoard> OpenBoards(const TCliArgs &A, TSioApi &Sio, TCliConsole &Console, TInterruptWatch &Watch)
{
    const size_t N = A.Ports.size();
    std::vector<TBoard> Boards(N);
    std::vector<TSerialPortInfo> Present;
    bool Listed = false;
    for (size_t i = 0; i < N; ++i) {
        TBoard &B = Boards[i];
        B.Device = A.Ports[i];
        B.Port = int(i + 1);
        const TCliLevel Level = A.Traffic ? TCliLevel::Traffic : A.Verbose ? TCliLevel::Dumps : TCliLevel::Steps;
        B.Host = std::make_unique<TCliHost>(Console, i, B.Device, Level, N > 1);
        B.Engine = std::make_unique<TBslEngine>(Sio, *B.Host, B.Port);
        B.Engine->Configure(A.Config);
        Watch.Add(*B.Engine);
        // A VID:PID[:SERIAL] or a bare by-id name finds its adapter wherever
        // it is plugged in now; the list is taken once, when a port asks.
        if (!Listed && (ParseUsbMatch(B.Device) || B.Device.find('/') == std::string::npos)) {
            Present = ListSerialPorts();
            Listed = true;
        }
        const TPortResolution Where = ResolvePort(B.Device, Present);
        if (Where.Kind == TPortResolution::NoMatch || Where.Kind == TPortResolution::Ambiguous) {
            B.Exit = exPort;
            const auto Words = [&] {
                std::string Text = Where.Kind == TPortResolution::NoMatch
                                       ? Tr("no adapter plugged in matches it (see 'molvar_bsl_cli ports')",
                                            "ни один подключённый адаптер ему не подходит (см. 'molvar_bsl_cli ports')")
                                       : Tr("several adapters match it, give VID:PID:SERIAL:",
                                            "подходят несколько адаптеров, укажите VID:PID:SERIAL:");
                for (const std::string &C : Where.Candidates)
                    Text += " " + C;
                return Text + Tr("; nothing was sent", "; ничего не отправлено");
            };
            B.Summary = Words();
            B.RecordSummary = InLang(TCliLang::En, Words);
            Console.Err(B.Device + ": " + B.Summary);
            continue;
        }
        Sio.sio_SetDevice(B.Port, Where.Device.c_str());
        Sio.sio_SetPortName(B.Port, B.Device.c_str());   // a device held twice is named as typed
        const TBslOpen Open = B.Engine->OpenPort();
        if (Open == TBslOpen::Ready) {
            B.Opened = true;
            if (const std::string Slow = SlowLatencyLine(Sio.sio_Latency(B.Port)); !Slow.empty())
                Console.Err(B.Device + ": " + Slow);
            continue;
        }
        B.Exit = exPort;
        const auto Words = [&] {
            return (Open == TBslOpen::CannotOpen
                        ? Tr("the port cannot be opened: ", "порт не открывается: ") + PortOpenReason(Sio, B.Port)
                        : Tr("the port does not take 9600 baud, 8 data bits, even parity, 1 stop bit: ",
                             "порт не принимает 9600 бод, 8 бит данных, чётность even, 1 стоп-бит: ")
                              + PortOpenReason(Sio, B.Port))
                   + Tr("; nothing was sent", "; ничего не отправлено");
        };
        B.Summary = Words();
        B.RecordSummary = InLang(TCliLang::En, Words);
        Console.Err(B.Device + ": " + B.Summary);
    }
    return Boards;
}

// Serial numbers (program --serial): one consecutive range of Counter for
// the boards that opened, taken before any of them starts; each such board
// gets its number and its own image (Job's with the number). False when the
// numbers could not be taken: the error is on standard error, every open
// port is closed again and nothing was sent.
bool TakeSerials(const TCliArgs &A, const TJob &Job, TSerialSource &Counter, TCliConsole &Console,
                 std::vector<TBoard> &Boards)
{
    const uint32_t Count =
        uint32_t(std::count_if(Boards.begin(), Boards.end(), [](const TBoard &B) { return B.Opened; }));
    uint64_t First = 0;
    std::string Error;
    if (!Counter.Take(Count, MaxSerial(A.Prod.SerialSize), First, Error)) {
        Console.Err(Error);
        for (TBoard &B : Boards)
            if (B.Opened)
                B.Engine->ClosePort();
        return false;
    }
    for (TBoard &B : Boards)
        if (B.Opened) {
            B.HasSerial = true;
            B.Serial = First++;
            B.Image = WithSerial(Job.Image, A.Prod.SerialAddress, SerialBytes(B.Serial, A.Prod.SerialSize));
        }
    return true;
}

// Run the boards: the command on every board that opened, each on its own
// thread, all at once; returns when every one has ended, with each board's
// outcome, erased stretches, loader version, family, start time and length
// filled in. Then the ports are closed and the progress line taken away.
// An exception of the engine ends only its board (reported as no answer).
void RunBoards(std::vector<TBoard> &Boards, TJob &Job, TCliConsole &Console)
{
    std::vector<std::thread> Threads;
    for (TBoard &B : Boards)
        if (B.Opened)
            Threads.emplace_back([&B, &Job] {
                const TBoardRun R = RunBoard(
                    *B.Engine,
                    [&B, &Job] {
                        const bool Done = RunCommand(B, Job);
                        B.Host->Flush();
                        return Done;
                    },
                    {}, [&B](const std::string &Why) { B.Host->ErrorDialog("internal error: " + Why); });
                B.Done = R.Done;
                B.Outcome = R.Outcome;
                B.Erased = R.Erased;
                B.StartTime = R.StartTime;
                B.Seconds = R.Seconds;
                B.LoaderVersion = R.LoaderVersion;
                B.Newer = R.Family == TBslFamily::F5xx;
                B.FamilyUntold = R.Family == TBslFamily::Auto;
                B.EndTime = R.EndTime;
            });
    for (std::thread &T : Threads)
        T.join();
    for (TBoard &B : Boards)
        if (B.Opened)
            B.Engine->ClosePort();
    Console.EndProgress();
}

// Serial numbers after the run (program --serial; Boards judged): a number
// is used up only on a verified board; the others' are recorded void in
// Counter, never handed out again. When that record fails, the error goes
// to standard error and each such board's summary says so.
void RecordVoidSerials(TSerialSource &Counter, TCliConsole &Console, std::vector<TBoard> &Boards)
{
    std::vector<TVoidSerial> Void;
    const std::string Now = IsoTime(std::chrono::system_clock::now());
    for (const TBoard &B : Boards)
        if (B.HasSerial && !B.Done)
            Void.push_back({B.Serial, B.Device, Now});
    std::string Error;
    if (!Counter.RecordVoid(Void, Error)) {
        Console.Err(Error);
        for (TBoard &B : Boards)
            if (B.HasSerial && !B.Done) {
                B.Summary += Tr(" (not recorded in ", " (не записан в ") + Counter.Where() + ")";
                B.RecordSummary += " (not recorded in " + Counter.Where() + ")";
            }
    }
}

// The read's output (read; its one board judged): the bytes that came back
// become a project file, written to -o OUT or standard output, with a line
// that says where. When that fails, the board fails with exFile. A read that
// failed leaves no file behind.
void WriteReadOutput(const TCliArgs &A, TJob &Job, TCliConsole &Console, TBoard &Board)
{
    if (Board.Done) {
        TMolvarProject Out;
        Out.Name = Job.OutputToStdout ? std::string("read") : fs::path(A.Output).stem().string();
        Out.Info = "\r\nread from " + A.Ports[0] + ": " + std::to_string(A.ReadLength) + " bytes at "
                   + HexWord(A.ReadAddress);
        Out.Blocks.push_back(MakeBlock(A.ReadAddress, Job.ReadBytes.data(), Job.ReadBytes.size()));
        // The format --format names, else the one of OUT's extension (ours
        // for any other name and for standard output).
        const TImageFormat Format =
            A.OutputFormat ? *A.OutputFormat
                           : (Job.OutputToStdout ? TImageFormat::Project : ImageFormatOf(A.Output));
        const std::string Text = ImageFileText(Out, Format, Job.OutputToStdout ? std::string() : A.Output);
        std::string Error;
        const bool Written = Job.OutputToStdout ? Console.Data(Text) : Job.Output.Commit(Text, Error);
        if (!Written) {
            if (Job.OutputToStdout)
                Error = "standard output cannot be written";
            Console.Err(Error);
            Board.Exit = exFile;
            Board.Summary = Tr("read, but ", "прочитано, но ") + Error;
            Board.RecordSummary = "read, but " + Error;
        } else {
            Console.Out(std::to_string(A.ReadLength) + " bytes from " + HexWord(A.ReadAddress) + " written to "
                        + (Job.OutputToStdout ? std::string("standard output") : A.Output));
        }
    }
    Job.Output.Discard();
}

// Summarise (Boards judged): the summary lines (every board's outcome; with
// one board only a failure, a program, a verify or a partial erase needs them: the log
// already ends in the step's "Ok."), each followed by the hint to go back to
// 9600 for a board whose loader fell silent at the new speed; then the
// record of every board (--report, --db, --json). Returns the exit status:
// an interruption's, else the first failing board's in --port order, else
// that of a record that could not be written (exFile for the report,
// exJournal for a record kept in the journal, exDatabase for one lost).
int Summarise(const TCliArgs &A, const TRunRecord &Run, TCliConsole &Console, const TInterruptWatch &Watch,
              TJob &Job, const std::vector<TBoard> &Boards)
{
    const bool AllOk = std::all_of(Boards.begin(), Boards.end(), [](const TBoard &B) { return B.Exit == exOk; });
    // A partial erase tells what it erased (and how a range was rounded out).
    const bool PartialErase = A.Command == TCliCommand::Erase && A.EraseScope.Scope != TBslEraseScope::All;
    if (Boards.size() > 1 || !AllOk || A.Command == TCliCommand::Program || A.Command == TCliCommand::Verify
        || A.Prod.Quiet || A.Command == TCliCommand::Version || PartialErase) {
        Console.Out(Tr("Summary:", "Итог:"));
        for (const TBoard &B : Boards) {
            Console.Out(B.Device + ": " + B.Summary);
            if (B.SpeedFailed)
                Console.Out(B.Device + ": " + BaudHint());
            // A loader that never answered: what to look at.
            if (B.Opened && !B.Done && B.Host->Silent() && B.Outcome.Failure == TBslFailure::NoAnswer)
                for (const std::string &Line : SilenceHint(A.Config))
                    Console.Out(B.Device + ": " + Line);
        }
    }

    int Exit = exOk;
    if (Watch.Interrupted())
        Exit = exAborted;
    else
        for (const TBoard &B : Boards)
            if (B.Exit != exOk) {
                Exit = B.Exit;
                break;
            }

    if (!Job.Sinks.empty() || A.Prod.Json) {
        std::vector<TBoardRecord> Records;
        for (const TBoard &B : Boards)
            Records.push_back(RecordOf(B));
        for (const std::unique_ptr<TRecordSink> &Sink : Job.Sinks) {
            std::string Error;
            const TSinkResult Result = Sink->Write(Run, Records, Error);
            if (Result == TSinkResult::Written)
                continue;
            Console.Err(Error);
            if (Exit == exOk)
                Exit = Sink.get() == Job.ReportSink          ? exFile
                       : Result == TSinkResult::Journaled ? exJournal
                                                          : exDatabase;
        }
        if (A.Prod.Json)
            if (!Console.Data(JsonSummary(Run, Records, Exit)) && Exit == exOk)
                Exit = exFile;
    }
    return Exit;
}

}  // namespace

int RunCliCommand(const TCliArgs &A, const std::string &ProgramDir)
{
    switch (A.Command) {
    case TCliCommand::Program:
    case TCliCommand::Verify:
    case TCliCommand::Read:
    case TCliCommand::Erase:
    case TCliCommand::Version: break;
    default: return exUsage;
    }
    const size_t N = A.Ports.size();
    std::vector<std::string> Prefixes(N), Labels(N);
    for (size_t i = 0; i < N; ++i) {
        Prefixes[i] = N > 1 ? A.Ports[i] + ": " : std::string();
        Labels[i] = Label(A.Ports[i]);
    }
    // -q: the summary alone, no progress line either.
    TCliConsole Console(Prefixes, Labels, TCliConsole::ErrIsTerminal() && !A.Prod.Quiet);
    Console.SetQuiet(A.Prod.Quiet);
    if (A.Prod.Json)
        Console.LinesToErr();   // standard output carries the document alone
    TCliConsole *ConsolePtr = &Console;
    TInterruptWatch Watch(ConsolePtr);

    TJob Job;
    TRunRecord Run;
    if (const int Exit = LoadJob(A, ProgramDir, Console, Watch, Job, Run); Exit != exOk)
        return Exit;
    std::vector<TBoard> Boards = OpenBoards(A, SioBinding(), Console, Watch);
    if (A.Prod.Serial && !TakeSerials(A, Job, *Job.Serials, Console, Boards))
        return A.Prod.Db.empty() ? exFile : exDatabase;
    RunBoards(Boards, Job, Console);
    for (TBoard &B : Boards) {
        InLang(TCliLang::En, [&] {
            Judge(B, Job);
            return 0;
        });
        if (B.Opened)
            B.RecordSummary = B.Summary;
        Judge(B, Job);
    }
    if (A.Prod.Serial)
        RecordVoidSerials(*Job.Serials, Console, Boards);
    if (A.Command == TCliCommand::Read)
        WriteReadOutput(A, Job, Console, Boards[0]);
    return Summarise(A, Run, Console, Watch, Job, Boards);
}
