// The one writer of output files. See filewriter.h.

#include "filewriter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>

#include "filereader.h"

#ifdef _WIN32
#include "utf16.h"
#include "winapi.h"
#include "winfile.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Names tried before giving up: each clash means somebody else holds that name.
constexpr int NameTries = 64;

// Splits Path into its folder (with its trailing separator; empty for the
// current one) and its name.
void SplitPath(const std::string &Path, std::string &Folder, std::string &Name)
{
#ifdef _WIN32
    const size_t Cut = Path.find_last_of("/\\:");
#else
    const size_t Cut = Path.rfind('/');
#endif
    Folder = Cut == std::string::npos ? std::string() : Path.substr(0, Cut + 1);
    Name = Cut == std::string::npos ? Path : Path.substr(Cut + 1);
}

// A name for the temporary file: hidden (a leading dot keeps it out of the
// window's project list), unique by a random part, ".part" at the end.
std::string TempName(const std::string &Folder, const std::string &Name)
{
    static std::mt19937_64 Random = [] {
        std::random_device Device;
        const uint64_t Clock = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
#ifdef _WIN32
        const uint64_t Process = ::GetCurrentProcessId();
#else
        const uint64_t Process = uint64_t(::getpid());
#endif
        std::seed_seq Seed{uint64_t(Device()), Clock, Process};
        return std::mt19937_64(Seed);
    }();
    static constexpr char Digits[] = "0123456789ABCDEF";
    const uint64_t Draw = Random();
    std::string Tag;
    for (int Shift = 44; Shift >= 0; Shift -= 4)   // 12 hexadecimal digits
        Tag += Digits[(Draw >> Shift) & 0x0F];
    return Folder + "." + Name + "." + Tag + ".part";
}

std::string Because(const std::string &Path, const std::string &Reason)
{
    return Path + ": " + Reason;
}

#ifdef _WIN32
// A path as the wide calls take it (paths are UTF-8 inside the program); an
// empty one, which every call refuses, when it is no UTF-8.
std::wstring Wide(const std::string &Path)
{
    std::wstring Out;
    return WidePath(Path, Out) ? Out : std::wstring();
}

// A path that names a device (NUL, CON, COM1, \\.\anything).
bool IsDevicePath(const std::string &Path)
{
    return winfile::IsDevicePath(Wide(Path));
}

using winfile::NotFound;
#endif

}  // namespace

TFileWriter::~TFileWriter()
{
    Discard();
}

#ifdef _WIN32

bool TFileWriter::Open(const std::string &Path, std::string &Error)
{
    Discard();
    if (Path.empty()) {
        Error = "the output file has no name";
        return false;
    }
    if (IsDevicePath(Path)) {
        Error = Because(Path, "is a device, not a file");
        return false;
    }
    const DWORD Attributes = ::GetFileAttributesW(Wide(Path).c_str());
    if (Attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD Why = ::GetLastError();
        if (Why != ERROR_FILE_NOT_FOUND) {
            Error = Because(Path, "cannot be written: " + FileSystemErrorText(int(Why)));
            return false;
        }
    } else if (Attributes & FILE_ATTRIBUTE_DIRECTORY) {
        Error = Because(Path, "is a folder, not a file");
        return false;
    } else if (Attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        Error = Because(Path, "is a symbolic link or junction; it is not followed");
        return false;
    } else if (Attributes & FILE_ATTRIBUTE_DEVICE) {
        Error = Because(Path, "is a device, not a file");
        return false;
    } else if (Attributes & FILE_ATTRIBUTE_READONLY) {
        Error = Because(Path, "cannot be written: the file is read-only");
        return false;
    }
    std::string Folder, Name;
    SplitPath(Path, Folder, Name);
    for (int Try = 0; Try < NameTries; ++Try) {
        const std::string Temp = TempName(Folder, Name);
        // CREATE_NEW fails on any name that exists, a link included.
        const HANDLE H = ::CreateFileW(Wide(Temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (H != INVALID_HANDLE_VALUE) {
            FHandle = H;
            FPath = Path;
            FTemp = Temp;
            return true;
        }
        const DWORD Why = ::GetLastError();
        if (Why == ERROR_FILE_EXISTS || Why == ERROR_ALREADY_EXISTS)
            continue;
        Error = Because(Path, NotFound(Why) ? "cannot be written: no folder " + (Folder.empty() ? "." : Folder)
                                            : "cannot be written: " + FileSystemErrorText(int(Why)));
        return false;
    }
    Error = Because(Path, "cannot be written: no free name for a temporary file beside it");
    return false;
}

bool TFileWriter::Commit(const std::string &Data, std::string &Error)
{
    if (!FHandle) {
        Error = "no output file is open";
        return false;
    }
    const HANDLE H = static_cast<HANDLE>(FHandle);
    size_t Done = 0;
    DWORD Why = 0;
    while (Done < Data.size()) {
        DWORD n = 0;
        const DWORD Chunk = DWORD(std::min<size_t>(Data.size() - Done, size_t(1) << 20));
        if (!::WriteFile(H, Data.data() + Done, Chunk, &n, nullptr) || n == 0) {
            Why = ::GetLastError();
            break;
        }
        Done += n;
    }
    if (Done == Data.size() && !::FlushFileBuffers(H))
        Why = ::GetLastError();
    ::CloseHandle(H);
    FHandle = nullptr;
    if (Done != Data.size() || Why != 0) {
        Error = Because(FPath, "cannot be written: " + FileSystemErrorText(int(Why)));
        Discard();
        return false;
    }
    ::SetFileAttributesW(Wide(FTemp).c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!::MoveFileExW(Wide(FTemp).c_str(), Wide(FPath).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        Error = Because(FPath, "cannot be replaced: " + FileSystemErrorText(int(::GetLastError())));
        Discard();
        return false;
    }
    FTemp.clear();
    return true;
}

void TFileWriter::Discard()
{
    if (FHandle) {
        ::CloseHandle(static_cast<HANDLE>(FHandle));
        FHandle = nullptr;
    }
    if (!FTemp.empty()) {
        ::DeleteFileW(Wide(FTemp).c_str());
        FTemp.clear();
    }
}

#else

bool TFileWriter::Open(const std::string &Path, std::string &Error)
{
    Discard();
    if (Path.empty()) {
        Error = "the output file has no name";
        return false;
    }
    // The target as it is, a link not followed.
    struct stat St {};
    bool Exists = false;
    if (::lstat(Path.c_str(), &St) == 0) {
        Exists = true;
        if (S_ISDIR(St.st_mode)) {
            Error = Because(Path, "is a folder, not a file");
            return false;
        }
        if (S_ISLNK(St.st_mode)) {
            Error = Because(Path, "is a symbolic link; it is not followed");
            return false;
        }
        if (!S_ISREG(St.st_mode)) {
            Error = Because(Path, "is not a regular file");
            return false;
        }
        if (::faccessat(AT_FDCWD, Path.c_str(), W_OK, AT_EACCESS) != 0) {
            Error = Because(Path, "cannot be written: " + FileSystemErrorText(errno));
            return false;
        }
    } else if (errno != ENOENT) {
        Error = Because(Path, "cannot be written: " + FileSystemErrorText(errno));
        return false;
    }
    std::string Folder, Name;
    SplitPath(Path, Folder, Name);
    if (Name.empty()) {
        Error = Because(Path, "names a folder, not a file");
        return false;
    }
    for (int Try = 0; Try < NameTries; ++Try) {
        const std::string Temp = TempName(Folder, Name);
        const int Fd = ::open(Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        if (Fd >= 0) {
            // A file replaced keeps its permissions.
            if (Exists)
                (void)::fchmod(Fd, St.st_mode & 0777);
            FFd = Fd;
            FPath = Path;
            FTemp = Temp;
            return true;
        }
        if (errno == EEXIST || errno == ELOOP)
            continue;
        Error = Because(Path, errno == ENOENT || errno == ENOTDIR
                                  ? "cannot be written: no folder " + (Folder.empty() ? "." : Folder)
                                  : "cannot be written: " + FileSystemErrorText(errno));
        return false;
    }
    Error = Because(Path, "cannot be written: no free name for a temporary file beside it");
    return false;
}

bool TFileWriter::Commit(const std::string &Data, std::string &Error)
{
    if (FFd < 0) {
        Error = "no output file is open";
        return false;
    }
    size_t Done = 0;
    int Why = 0;
    while (Done < Data.size()) {
        const ssize_t n = ::write(FFd, Data.data() + Done, Data.size() - Done);
        if (n > 0)
            Done += size_t(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else {
            Why = n < 0 ? errno : EIO;
            break;
        }
    }
    if (Why == 0 && ::fsync(FFd) != 0 && errno != EINVAL)
        Why = errno;
    if (::close(FFd) != 0 && Why == 0 && errno != EINTR)
        Why = errno;
    FFd = -1;
    if (Why != 0) {
        Error = Because(FPath, "cannot be written: " + FileSystemErrorText(Why));
        Discard();
        return false;
    }
    if (::rename(FTemp.c_str(), FPath.c_str()) != 0) {
        Error = Because(FPath, "cannot be replaced: " + FileSystemErrorText(errno));
        Discard();
        return false;
    }
    FTemp.clear();
    // The rename reaches the disk with the folder's entry. A folder that
    // cannot be opened or synced leaves the file written all the same.
    std::string Folder, Name;
    SplitPath(FPath, Folder, Name);
    if (const int Dir = ::open(Folder.empty() ? "." : Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); Dir >= 0) {
        (void)::fsync(Dir);
        ::close(Dir);
    }
    return true;
}

void TFileWriter::Discard()
{
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    if (!FTemp.empty()) {
        ::unlink(FTemp.c_str());
        FTemp.clear();
    }
}

#endif
