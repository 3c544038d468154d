// The record of every board. See boardreport.h.

#include "boardreport.h"

#include "erasedtext.h"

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
#include <sys/stat.h>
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
    if (R.Files.size() > 1) {
        json Files = json::array();
        for (const TRunRecord::TFile &F : R.Files)
            Files.push_back({{"path", F.Path}, {"file_size", F.Size}, {"sha256", F.Sha256}});
        return {{"files", Files}, {"bytes", R.ImageBytes}};
    }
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

TReportFile::~TReportFile()
{
#ifdef _WIN32
    if (FHandle)
        ::CloseHandle(static_cast<HANDLE>(FHandle));
#else
    if (FFd >= 0)
        ::close(FFd);
#endif
}

bool TReportFile::IsOpen() const
{
#ifdef _WIN32
    return FHandle != nullptr;
#else
    return FFd >= 0;
#endif
}

#ifdef _WIN32
bool TReportFile::Open(const std::string &Path, std::string &Error)
{
    FPath = Path;
    const std::wstring W = Utf16(Path);
    const DWORD Attributes = ::GetFileAttributesW(W.c_str());
    if (Attributes != INVALID_FILE_ATTRIBUTES) {
        if (Attributes & FILE_ATTRIBUTE_DIRECTORY) {
            Error = Path + ": the report is a folder, not a file";
            return false;
        }
        if (Attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            Error = Path + ": the report is a symbolic link or junction; it is not followed";
            return false;
        }
    }
    // Append-only access: each write goes to the file's end in one step. A
    // reparse point is opened as itself, never followed.
    const HANDLE H = ::CreateFileW(W.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (H == INVALID_HANDLE_VALUE) {
        const DWORD Why = ::GetLastError();
        Error = Path + ": the report cannot be opened"
                + (Why == ERROR_PATH_NOT_FOUND ? std::string(": its folder does not exist")
                                               : " (error " + std::to_string(Why) + ")");
        return false;
    }
    if (::GetFileType(H) != FILE_TYPE_DISK) {
        ::CloseHandle(H);
        Error = Path + ": the report is a device, not a file";
        return false;
    }
    FHandle = H;
    return true;
}

bool TReportFile::Append(const std::vector<std::string> &Lines, std::string &Error)
{
    if (!FHandle) {
        Error = FPath + ": the report is not open";
        return false;
    }
    const HANDLE H = static_cast<HANDLE>(FHandle);
    for (const std::string &L : Lines) {
        const std::string Line = L + "\n";
        DWORD Wrote = 0;
        if (!::WriteFile(H, Line.data(), DWORD(Line.size()), &Wrote, nullptr) || Wrote != Line.size()) {
            Error = FPath + ": a line of the report could not be written (error " + std::to_string(::GetLastError())
                    + ")";
            return false;
        }
    }
    return true;
}
#else
bool TReportFile::Open(const std::string &Path, std::string &Error)
{
    FPath = Path;
    // The name as it is, a link not followed: the reason in words.
    struct stat St {};
    if (::lstat(Path.c_str(), &St) == 0) {
        if (S_ISLNK(St.st_mode)) {
            Error = Path + ": the report is a symbolic link; it is not followed";
            return false;
        }
        if (S_ISDIR(St.st_mode)) {
            Error = Path + ": the report is a folder, not a file";
            return false;
        }
        if (!S_ISREG(St.st_mode)) {
            Error = Path + ": the report is not a regular file (a FIFO, a device or a socket)";
            return false;
        }
    }
    // O_NOFOLLOW: a link planted since is not followed either; O_NONBLOCK:
    // a FIFO planted since does not hold the open (it is refused below).
    const int Fd = ::open(Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK,
                          0644);
    if (Fd < 0) {
        const int Why = errno;
        Error = Path + ": the report cannot be opened: "
                + (Why == ENOENT || Why == ENOTDIR ? std::string("its folder does not exist")
                   : Why == ELOOP                  ? std::string("it is a symbolic link; it is not followed")
                                                   : std::string(std::strerror(Why)));
        return false;
    }
    if (::fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
        ::close(Fd);
        Error = Path + ": the report is not a regular file (a FIFO, a device or a socket)";
        return false;
    }
    ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) & ~O_NONBLOCK);
    FFd = Fd;
    return true;
}

bool TReportFile::Append(const std::vector<std::string> &Lines, std::string &Error)
{
    if (FFd < 0) {
        Error = FPath + ": the report is not open";
        return false;
    }
    for (const std::string &L : Lines) {
        const std::string Line = L + "\n";
        ssize_t N;
        while ((N = ::write(FFd, Line.data(), Line.size())) < 0 && errno == EINTR) {
        }
        // A line goes out whole in one write or not at all: a short write
        // would let another process's line in.
        if (N != ssize_t(Line.size())) {
            Error = FPath + ": a line of the report could not be written: "
                    + (N < 0 ? std::string(std::strerror(errno)) : std::string("short write"));
            return false;
        }
    }
    const int Fd = FFd;
    FFd = -1;
    if (::close(Fd) != 0) {
        Error = FPath + ": the report could not be closed: " + std::strerror(errno);
        return false;
    }
    return true;
}
#endif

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
