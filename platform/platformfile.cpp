#include "platformfile.h"

#include <algorithm>
#include <cerrno>

#ifdef _WIN32
#include "utf16.h"
#include "winapi.h"
#include "winfile.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cp1251.h"
#endif

#include "filereader.h"

namespace platformfile {

#ifdef _WIN32

namespace {

// Bytes asked of one ReadFile or WriteFile call.
constexpr DWORD IoChunk = DWORD(1) << 20;

using winfile::IsDevicePath;
using winfile::NotFound;
using winfile::THandle;

bool IsDiskFile(HANDLE H, BY_HANDLE_FILE_INFORMATION &Info)
{
    return ::GetFileType(H) == FILE_TYPE_DISK && ::GetFileInformationByHandle(H, &Info)
           && !(Info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

TKind LookWide(const std::wstring &Path, uint64_t &Size)
{
    Size = 0;
    if (IsDevicePath(Path))
        return TKind::Other;
    WIN32_FILE_ATTRIBUTE_DATA Data{};
    if (!::GetFileAttributesExW(Path.c_str(), GetFileExInfoStandard, &Data))
        return NotFound(::GetLastError()) ? TKind::Missing : TKind::Failed;
    if (Data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
        return TKind::Other;
    if (Data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link: what it leads to counts. Opened without access to the data,
        // which reads nothing and is harmless for a file.
        THandle f;
        f.H = ::CreateFileW(Path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (f.H == INVALID_HANDLE_VALUE)
            return NotFound(::GetLastError()) ? TKind::Missing : TKind::Failed;
        BY_HANDLE_FILE_INFORMATION Info{};
        if (!IsDiskFile(f.H, Info))
            return TKind::Other;
        Size = (uint64_t(Info.nFileSizeHigh) << 32) | Info.nFileSizeLow;
        return TKind::Regular;
    }
    Size = (uint64_t(Data.nFileSizeHigh) << 32) | Data.nFileSizeLow;
    return TKind::Regular;
}

}  // namespace

TKind Look(const std::string &Path, uint64_t &Size)
{
    Size = 0;
    std::wstring Wide;
    if (!WidePath(Path, Wide))
        return TKind::Failed;
    return LookWide(Wide, Size);
}

bool WriteRegular(const std::string &Path, const std::string &Data, bool Create)
{
    std::wstring Wide;
    if (!WidePath(Path, Wide) || IsDevicePath(Wide))
        return false;
    // OPEN_EXISTING keeps the file itself (CREATE_ALWAYS would also refuse a
    // hidden file); its end is set after the write.
    THandle f;
    f.H = ::CreateFileW(Wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, Create ? CREATE_NEW : OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    BY_HANDLE_FILE_INFORMATION Info{};
    if (f.H == INVALID_HANDLE_VALUE || !IsDiskFile(f.H, Info))
        return false;
    for (size_t Done = 0; Done < Data.size();) {
        DWORD n = 0;
        if (!::WriteFile(f.H, Data.data() + Done, DWORD(std::min<size_t>(IoChunk, Data.size() - Done)), &n,
                         nullptr)
            || n == 0)
            return false;
        Done += n;
    }
    if (!::SetEndOfFile(f.H))
        return false;
    const HANDLE H = f.H;
    f.H = INVALID_HANDLE_VALUE;
    return ::CloseHandle(H) != 0;
}

std::vector<std::string> OrdinaryFiles(const std::string &Dir)
{
    std::vector<std::string> Names;
    std::wstring WideDir;
    if (!WidePath(Dir, WideDir))
        return Names;
    WIN32_FIND_DATAW Found{};
    const HANDLE Find = ::FindFirstFileExW((WideDir + L"*").c_str(), FindExInfoBasic, &Found,
                                           FindExSearchNameMatch, nullptr, 0);
    if (Find == INVALID_HANDLE_VALUE)
        return Names;
    do {
        const std::wstring Name = Found.cFileName;
        if (Name.empty() || Name[0] == L'.'
            || (Found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_HIDDEN)))
            continue;
        uint64_t Size = 0;
        if ((Found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            && LookWide(WideDir + Name, Size) != TKind::Regular)
            continue;
        std::string Utf8;
        // Strict: a lone surrogate is no text, a name no UTF-8 path could
        // name again.
        if (Utf8Strict(Name, Utf8))
            Names.push_back(Utf8);
    } while (::FindNextFileW(Find, &Found));
    ::FindClose(Find);
    return Names;
}

std::string ExecutableDir()
{
    std::wstring Path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, Path.data(), DWORD(Path.size()));
        if (n == 0)
            return {};
        if (n < Path.size()) {
            Path.resize(n);
            break;
        }
        Path.resize(Path.size() * 2);  // cut short: try again with more room
    }
    // "/" is a separator to Win32 as well; the separators are swapped in
    // UTF-16, where a "\" cannot be the second byte of another character.
    std::replace(Path.begin(), Path.end(), L'\\', L'/');
    const size_t Slash = Path.rfind(L'/');
    if (Slash == std::wstring::npos)
        return {};
    Path.resize(Slash + 1);
    std::string Utf8;
    return Utf8Strict(Path, Utf8) ? Utf8 : std::string();
}

std::string NameToUtf8(const std::string &Path)
{
    return Path;  // paths are UTF-8 here already
}

#else  // POSIX

namespace {

// Closes a file descriptor when it goes out of scope.
struct TFd {
    int Fd = -1;
    ~TFd()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
};

}  // namespace

TKind Look(const std::string &Path, uint64_t &Size)
{
    Size = 0;
    struct stat St {};
    if (::stat(Path.c_str(), &St) != 0)
        return errno == ENOENT ? TKind::Missing : TKind::Failed;
    if (!S_ISREG(St.st_mode))
        return TKind::Other;
    Size = uint64_t(St.st_size);
    return TKind::Regular;
}

bool WriteRegular(const std::string &Path, const std::string &Data, bool Create)
{
    const int Flags = O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    TFd f;
    f.Fd = Create ? ::open(Path.c_str(), Flags | O_CREAT | O_EXCL, 0666) : ::open(Path.c_str(), Flags);
    struct stat St {};
    if (f.Fd < 0 || ::fstat(f.Fd, &St) != 0 || !S_ISREG(St.st_mode))
        return false;
    for (size_t Done = 0; Done < Data.size();) {
        const ssize_t n = ::write(f.Fd, Data.data() + Done, Data.size() - Done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        Done += size_t(n);
    }
    if (::ftruncate(f.Fd, off_t(Data.size())) != 0)
        return false;
    const int Fd = f.Fd;
    f.Fd = -1;
    return ::close(Fd) == 0;
}

std::vector<std::string> OrdinaryFiles(const std::string &Dir)
{
    std::vector<std::string> Names;
    DIR *d = ::opendir(Dir.c_str());
    if (!d)
        return Names;
    while (const dirent *Entry = ::readdir(d)) {
        if (Entry->d_name[0] == '.')
            continue;
        // lstat first: a link counts only when it leads to a regular file.
        const std::string Path = Dir + Entry->d_name;
        struct stat St {};
        if (::lstat(Path.c_str(), &St) != 0)
            continue;
        if (S_ISLNK(St.st_mode) && ::stat(Path.c_str(), &St) != 0)
            continue;
        if (S_ISREG(St.st_mode))
            Names.emplace_back(Entry->d_name);
    }
    ::closedir(d);
    return Names;
}

std::string ExecutableDir()
{
    std::string Path(4096, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", Path.data(), Path.size());
        if (n < 0)
            return {};
        if (size_t(n) < Path.size()) {
            Path.resize(size_t(n));
            break;
        }
        Path.resize(Path.size() * 2);  // cut short: try again with more room
    }
    const size_t Slash = Path.rfind('/');
    return Slash == std::string::npos ? std::string() : Path.substr(0, Slash + 1);
}

std::string NameToUtf8(const std::string &Path)
{
    return FileNameToUtf8(Path);
}

#endif

// Both systems: the one reader of input files.
TRead ReadRegular(const std::string &Path, size_t Limit, std::string &Out)
{
    switch (ReadRegularFile(Path, Limit, Out).Status) {
    case TFileReadStatus::Ok:
        return TRead::Ok;
    case TFileReadStatus::Missing:
        return TRead::Missing;
    default:
        return TRead::Refused;
    }
}

}  // namespace platformfile
