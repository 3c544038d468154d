// The one reader of input files. See filereader.h.

#include "filereader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <iterator>

#ifdef _WIN32
#include "utf16.h"
#include "winapi.h"
#include "winfile.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Bytes asked of one read call.
constexpr size_t ReadChunk = size_t(64) << 10;

TFileRead Outcome(TFileReadStatus Status, int SystemError = 0, uint64_t Size = 0)
{
    TFileRead r;
    r.Status = Status;
    r.SystemError = SystemError;
    r.Size = Size;
    return r;
}

#ifdef _WIN32

// Size and modification time of an open file: what must stay the same while
// the file is read.
struct TFileStamp {
    uint64_t Size = 0;
    FILETIME Modified{};

    explicit TFileStamp(const BY_HANDLE_FILE_INFORMATION &Info)
        : Size((uint64_t(Info.nFileSizeHigh) << 32) | Info.nFileSizeLow), Modified(Info.ftLastWriteTime)
    {
    }
    bool operator==(const TFileStamp &o) const
    {
        return Size == o.Size && ::CompareFileTime(&Modified, &o.Modified) == 0;
    }
};

using winfile::IsDevicePath;
using winfile::NotFound;
using winfile::THandle;

// One attempt. The file is opened sharing reads only, so nobody writes it
// while it is read; a file that someone holds open for writing cannot be
// opened (Locked).
TFileRead ReadOnce(const std::string &Path, uint64_t Cap, std::string &Text, int Attempt,
                   const TReadChunkHook &AfterChunk)
{
    if (Path.empty())
        return Outcome(TFileReadStatus::Missing, ERROR_FILE_NOT_FOUND);
    std::wstring Wide;
    if (!WidePath(Path, Wide))
        return Outcome(TFileReadStatus::CannotOpen, ERROR_INVALID_NAME);
    if (IsDevicePath(Wide))
        return Outcome(TFileReadStatus::NotRegular);
    WIN32_FILE_ATTRIBUTE_DATA Look{};
    if (!::GetFileAttributesExW(Wide.c_str(), GetFileExInfoStandard, &Look)) {
        const DWORD Error = ::GetLastError();
        return Outcome(NotFound(Error) ? TFileReadStatus::Missing : TFileReadStatus::CannotOpen, int(Error));
    }
    if (Look.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return Outcome(TFileReadStatus::Folder);
    if (Look.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)
        return Outcome(TFileReadStatus::NotRegular);

    THandle f;
    f.H = ::CreateFileW(Wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
    if (f.H == INVALID_HANDLE_VALUE) {
        const DWORD Error = ::GetLastError();
        if (Error == ERROR_SHARING_VIOLATION || Error == ERROR_LOCK_VIOLATION)
            return Outcome(TFileReadStatus::Locked, int(Error));
        return Outcome(NotFound(Error) ? TFileReadStatus::Missing : TFileReadStatus::CannotOpen, int(Error));
    }
    BY_HANDLE_FILE_INFORMATION Info{};
    if (::GetFileType(f.H) != FILE_TYPE_DISK || !::GetFileInformationByHandle(f.H, &Info))
        return Outcome(TFileReadStatus::NotRegular);
    if (Info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
        return Outcome(TFileReadStatus::NotRegular);
    const TFileStamp Before(Info);
    if (Before.Size > Cap)
        return Outcome(TFileReadStatus::TooLarge, 0, Before.Size);

    // One byte of room past the size: a file that has grown shows as a
    // change without reading on.
    const size_t Room = size_t(Before.Size) + 1;
    Text.assign(Room, '\0');
    size_t Have = 0;
    while (Have < Room) {
        DWORD n = 0;
        if (!::ReadFile(f.H, Text.data() + Have, DWORD(std::min(ReadChunk, Room - Have)), &n, nullptr))
            return Outcome(TFileReadStatus::CannotRead, int(::GetLastError()), Before.Size);
        if (n == 0)
            break;
        Have += n;
        if (AfterChunk && !AfterChunk(Attempt))
            return Outcome(TFileReadStatus::Stopped, 0, Before.Size);
    }
    if (!::GetFileInformationByHandle(f.H, &Info))
        return Outcome(TFileReadStatus::CannotRead, int(::GetLastError()), Before.Size);
    if (!(TFileStamp(Info) == Before) || Have != size_t(Before.Size))
        return Outcome(TFileReadStatus::Changed, 0, Before.Size);
    Text.resize(Have);
    return Outcome(TFileReadStatus::Ok, 0, Before.Size);
}

#else

// Size, change time and modification time of an open file: what must stay
// the same while the file is read.
struct TFileStamp {
    off_t Size = 0;
    timespec Changed{};
    timespec Modified{};

    explicit TFileStamp(const struct stat &St) : Size(St.st_size), Changed(St.st_ctim), Modified(St.st_mtim) {}
    bool operator==(const TFileStamp &o) const
    {
        return Size == o.Size && Changed.tv_sec == o.Changed.tv_sec && Changed.tv_nsec == o.Changed.tv_nsec
               && Modified.tv_sec == o.Modified.tv_sec && Modified.tv_nsec == o.Modified.tv_nsec;
    }
};

struct TFd {
    int Fd = -1;
    ~TFd()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
};

// What a stat says of a path that is no regular file.
TFileReadStatus KindOf(const struct stat &St)
{
    return S_ISDIR(St.st_mode) ? TFileReadStatus::Folder : TFileReadStatus::NotRegular;
}

TFileRead ReadOnce(const std::string &Path, uint64_t Cap, std::string &Text, int Attempt,
                   const TReadChunkHook &AfterChunk)
{
    struct stat St {};
    if (Path.empty())
        return Outcome(TFileReadStatus::Missing, ENOENT);
    if (::stat(Path.c_str(), &St) != 0)
        return Outcome(errno == ENOENT || errno == ENOTDIR ? TFileReadStatus::Missing : TFileReadStatus::CannotOpen,
                       errno);
    if (!S_ISREG(St.st_mode))
        return Outcome(KindOf(St));
    if (uint64_t(St.st_size) > Cap)
        return Outcome(TFileReadStatus::TooLarge, 0, uint64_t(St.st_size));

    // O_NONBLOCK: should the path have become a FIFO since the stat, opening
    // does not wait for a writer; fstat below then turns it away.
    TFd f;
    f.Fd = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (f.Fd < 0)
        return Outcome(errno == ENOENT ? TFileReadStatus::Missing : TFileReadStatus::CannotOpen, errno);
    if (::fstat(f.Fd, &St) != 0)
        return Outcome(TFileReadStatus::CannotOpen, errno);
    if (!S_ISREG(St.st_mode))
        return Outcome(KindOf(St));
    if (uint64_t(St.st_size) > Cap)
        return Outcome(TFileReadStatus::TooLarge, 0, uint64_t(St.st_size));
    // A shared lock for the time of the read keeps out a writer that locks;
    // a file held under an exclusive lock is Locked. (Other failures, e.g. no
    // lock support, read unlocked.)
    if (::flock(f.Fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return Outcome(TFileReadStatus::Locked, EWOULDBLOCK, uint64_t(St.st_size));
    const TFileStamp Before(St);

    // One byte of room past the size: a file that has grown shows as a
    // change without reading on, so nothing beyond Cap + 1 is held.
    const size_t Room = size_t(St.st_size) + 1;
    Text.assign(Room, '\0');
    size_t Have = 0;
    while (Have < Room) {
        const ssize_t n = ::read(f.Fd, Text.data() + Have, std::min(ReadChunk, Room - Have));
        if (n > 0) {
            Have += size_t(n);
            if (AfterChunk && !AfterChunk(Attempt))
                return Outcome(TFileReadStatus::Stopped, 0, uint64_t(Before.Size));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return Outcome(TFileReadStatus::CannotRead, errno, uint64_t(Before.Size));
        }
    }
    if (::fstat(f.Fd, &St) != 0)
        return Outcome(TFileReadStatus::CannotRead, errno, uint64_t(Before.Size));
    if (!(TFileStamp(St) == Before) || Have != size_t(Before.Size))
        return Outcome(TFileReadStatus::Changed, 0, uint64_t(Before.Size));
    Text.resize(Have);
    return Outcome(TFileReadStatus::Ok, 0, uint64_t(Before.Size));
}

#endif

// The system's words for an error number.
std::string SystemText(int Error)
{
#ifdef _WIN32
    switch (DWORD(Error)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return std::strerror(ENOENT);
    case ERROR_ACCESS_DENIED:
        return std::strerror(EACCES);
    case ERROR_INVALID_NAME:
        return "the name is not valid";
    default:
        return "Windows error " + std::to_string(Error);
    }
#else
    return std::strerror(Error);
#endif
}

// A cap in words: "16 MB", or bytes where it is no whole number of megabytes.
std::string Amount(uint64_t Bytes)
{
    constexpr uint64_t MB = uint64_t(1) << 20;
    return Bytes % MB == 0 && Bytes != 0 ? std::to_string(Bytes / MB) + " MB" : std::to_string(Bytes) + " bytes";
}

}  // namespace

TFileRead ReadRegularFile(const std::string &Path, uint64_t Cap, std::string &Text, const TReadChunkHook &AfterChunk)
{
    TFileRead r;
    try {
        for (int Attempt = 1; Attempt <= 2; ++Attempt) {
            r = ReadOnce(Path, Cap, Text, Attempt, AfterChunk);
            if (r.Status != TFileReadStatus::Changed)
                break;   // a change: once more; a second change gives up
        }
    } catch (const std::bad_alloc &) {
        r = Outcome(TFileReadStatus::CannotRead, ENOMEM);
    }
    if (!r.Ok()) {
        Text.clear();
        Text.shrink_to_fit();
    }
    return r;
}

std::string FileReadReason(const TFileRead &Read, uint64_t Cap)
{
    switch (Read.Status) {
    case TFileReadStatus::Ok:
        return {};
    case TFileReadStatus::Missing:
        return "cannot be opened: " + SystemText(Read.SystemError ? Read.SystemError : ENOENT);
    case TFileReadStatus::Folder:
        return "is a folder, not a file";
    case TFileReadStatus::NotRegular:
        return "is not a regular file";
    case TFileReadStatus::TooLarge:
        return "is larger than " + Amount(Cap) + "; no program image is that big";
    case TFileReadStatus::Locked:
        return "is held by a program that is writing it";
    case TFileReadStatus::Changed:
        return "changed twice while it was read; load it again once it is written";
    case TFileReadStatus::CannotOpen:
        return "cannot be opened: " + SystemText(Read.SystemError);
    case TFileReadStatus::CannotRead:
        return "cannot be read: " + SystemText(Read.SystemError);
    case TFileReadStatus::Stopped:
        return "the load was interrupted";
    }
    return {};
}

std::string FileSystemErrorText(int Error)
{
    return SystemText(Error);
}
