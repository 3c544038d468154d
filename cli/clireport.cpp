// The record of every board. See clireport.h.

#include "clireport.h"

#include "clierase.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "hexfmt.h"

#ifdef _WIN32
#include "utf16.h"
#include "winapi.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

using nlohmann::json;

namespace {

const char *StepKey(TBslStep S)
{
    switch (S) {
    case TBslStep::None: return nullptr;
    case TBslStep::Erase: return "erase";
    case TBslStep::Password: return "password";
    case TBslStep::Version: return "version";
    case TBslStep::ChangeSpeed: return "change-speed";
    case TBslStep::WarmStart: return "warm-start";
    case TBslStep::PatchLoad: return "patch-load";
    case TBslStep::PatchCheck: return "patch-check";
    case TBslStep::BlankCheck: return "blank-check";
    case TBslStep::Write: return "write";
    case TBslStep::Verify: return "verify";
    case TBslStep::Start: return "start";
    case TBslStep::Read: return "read";
    }
    return "other";
}

const char *FailureKey(TBslFailure F)
{
    switch (F) {
    case TBslFailure::None: return nullptr;
    case TBslFailure::NoProject: return "image";
    case TBslFailure::NoAnswer: return "no-answer";
    case TBslFailure::Refused: return "refused";
    case TBslFailure::Mismatch: return "mismatch";
    case TBslFailure::Patch: return "patch";
    case TBslFailure::Aborted: return "interrupted";
    case TBslFailure::Speed: return "no-answer-after-speed-change";
    case TBslFailure::NotErased: return "not-erased";
    default: return "other";
    }
}

const char *ChipKey(TBslChipState C)
{
    switch (C) {
    case TBslChipState::Untouched: return "untouched";
    case TBslChipState::MaybeErased: return "maybe-erased";
    case TBslChipState::Erased: return "erased";
    case TBslChipState::PartlyWritten: return "partly-written";
    case TBslChipState::WrittenNotVerified: return "written-not-verified";
    case TBslChipState::EraseUnfinished: return "erase-unfinished";
    case TBslChipState::Verified: return "verified";
    case TBslChipState::MaybeWiped: return "maybe-wiped";
    default: return "other";
    }
}

json Nullable(const char *Text)
{
    return Text ? json(Text) : json(nullptr);
}

// What a board's object holds besides the run's fields.
json BoardJson(const TBoardRecord &B)
{
    json J;
    J["time"] = B.Time;
    J["port"] = B.Port;
    J["loader_version"] = B.LoaderVersion ? json(*B.LoaderVersion) : json(nullptr);
    J["serial"] = B.Serial ? json(*B.Serial) : json(nullptr);
    json Erased = json::array();
    for (const TBslSegment &S : B.Erased)
        Erased.push_back(SegmentText(S));
    J["erased"] = Erased;
    J["result"] = B.Ok ? "ok" : "failed";
    const TBslOutcome &O = B.Outcome;
    if (!B.Opened) {
        J["step"] = nullptr;
        J["failure"] = "port";
        J["chip"] = "untouched";
    } else {
        J["step"] = B.Ok ? json(nullptr) : Nullable(StepKey(O.Step));
        J["failure"] = B.Ok ? json(nullptr) : Nullable(FailureKey(O.Failure));
        J["chip"] = ChipKey(O.Chip);
    }
    if (!B.Ok && O.Failure == TBslFailure::Mismatch && O.MismatchAddress >= 0)
        J["mismatch"] = {{"address", HexWord(uint32_t(O.MismatchAddress))},
                         {"chip", HexByte(O.ChipByte)},
                         {"file", HexByte(O.FileByte)}};
    else
        J["mismatch"] = nullptr;
    J["retries"] = B.Opened ? B.Outcome.Retries : 0u;
    J["duration_s"] = std::round(B.Seconds * 1000.0) / 1000.0;
    J["exit"] = B.Exit;
    J["summary"] = B.Summary;
    return J;
}

json ImageJson(const TRunRecord &R)
{
    if (R.ImagePath.empty())
        return nullptr;
    return {{"path", R.ImagePath}, {"file_size", R.FileSize}, {"bytes", R.ImageBytes}, {"sha256", R.Sha256}};
}

// Texts of our files and the log are UTF-8; a path or an argument may not be:
// such bytes are replaced rather than failing the record.
std::string Dump(const json &J, int Indent)
{
    return J.dump(Indent, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string ReportLine(const TRunRecord &Run, const TBoardRecord &Board)
{
    json J = BoardJson(Board);
    J["host"] = Run.Host;
    J["command"] = Run.Command;
    J["image"] = ImageJson(Run);
    J["erase"] = Run.Erase.empty() ? json(nullptr) : json(Run.Erase);
    return Dump(J, -1);
}

std::string JsonSummary(const TRunRecord &Run, const std::vector<TBoardRecord> &Boards, int Exit)
{
    json J;
    J["host"] = Run.Host;
    J["command"] = Run.Command;
    J["image"] = ImageJson(Run);
    J["erase"] = Run.Erase.empty() ? json(nullptr) : json(Run.Erase);
    J["exit"] = Exit;
    json List = json::array();
    for (const TBoardRecord &B : Boards)
        List.push_back(BoardJson(B));
    J["boards"] = List;
    return Dump(J, 2) + "\n";
}

bool AppendReport(const std::string &Path, const std::vector<std::string> &Lines, std::string &Error)
{
#ifdef _WIN32
    // Append-only access: each write goes to the file's end in one step.
    const std::wstring W = Utf16(Path);
    const HANDLE H = ::CreateFileW(W.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (H == INVALID_HANDLE_VALUE) {
        Error = Path + ": the report cannot be opened (error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    bool Ok = true;
    for (const std::string &L : Lines) {
        const std::string Line = L + "\n";
        DWORD Wrote = 0;
        if (!::WriteFile(H, Line.data(), DWORD(Line.size()), &Wrote, nullptr) || Wrote != Line.size()) {
            Error = Path + ": a line of the report could not be written (error " + std::to_string(::GetLastError())
                    + ")";
            Ok = false;
            break;
        }
    }
    ::CloseHandle(H);
    return Ok;
#else
    const int Fd = ::open(Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (Fd < 0) {
        Error = Path + ": the report cannot be opened: " + std::strerror(errno);
        return false;
    }
    bool Ok = true;
    for (const std::string &L : Lines) {
        const std::string Line = L + "\n";
        ssize_t N;
        while ((N = ::write(Fd, Line.data(), Line.size())) < 0 && errno == EINTR) {
        }
        // A line goes out whole in one write or not at all: a short write
        // would let another process's line in.
        if (N != ssize_t(Line.size())) {
            Error = Path + ": a line of the report could not be written: "
                    + (N < 0 ? std::string(std::strerror(errno)) : std::string("short write"));
            Ok = false;
            break;
        }
    }
    if (::close(Fd) != 0 && Ok) {
        Error = Path + ": the report could not be closed: " + std::strerror(errno);
        Ok = false;
    }
    return Ok;
#endif
}

std::string HostName()
{
#ifdef _WIN32
    char Name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD Size = sizeof Name;
    return ::GetComputerNameA(Name, &Size) ? std::string(Name, Size) : std::string();
#else
    char Name[256] = {};
    return ::gethostname(Name, sizeof Name - 1) == 0 ? std::string(Name) : std::string();
#endif
}
