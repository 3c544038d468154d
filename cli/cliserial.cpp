// Serial numbers: the counter file under a lock, replaced by a rename. See
// cliserial.h.

#include "cliserial.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "filereader.h"
#include "prjimage.h"

#ifdef _WIN32
#include "utf16.h"
#include "winapi.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

constexpr size_t MaxCounterBytes = size_t(16) << 20;   // a counter with many void lines still fits

// An exclusive lock on PATH.lock for as long as it lives.
class TFileLock
{
public:
    explicit TFileLock(const std::string &Path, std::string &Error)
    {
        const std::string LockPath = Path + ".lock";
#ifdef _WIN32
        const std::wstring W = Utf16(LockPath);
        FHandle = ::CreateFileW(W.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (FHandle == INVALID_HANDLE_VALUE) {
            Error = LockPath + ": cannot be opened for the lock (error " + std::to_string(::GetLastError()) + ")";
            return;
        }
        OVERLAPPED O{};
        if (!::LockFileEx(FHandle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &O)) {
            Error = LockPath + ": cannot be locked (error " + std::to_string(::GetLastError()) + ")";
            ::CloseHandle(FHandle);
            FHandle = INVALID_HANDLE_VALUE;
            return;
        }
        FLocked = true;
#else
        FFd = ::open(LockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (FFd < 0) {
            Error = LockPath + ": cannot be opened for the lock: " + std::strerror(errno);
            return;
        }
        int R;
        while ((R = ::flock(FFd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (R != 0) {
            Error = LockPath + ": cannot be locked: " + std::strerror(errno);
            ::close(FFd);
            FFd = -1;
            return;
        }
        FLocked = true;
#endif
    }
    ~TFileLock()
    {
#ifdef _WIN32
        if (FHandle != INVALID_HANDLE_VALUE) {
            OVERLAPPED O{};
            ::UnlockFileEx(FHandle, 0, 1, 0, &O);
            ::CloseHandle(FHandle);
        }
#else
        if (FFd >= 0)
            ::close(FFd);   // ends the lock
#endif
    }
    TFileLock(const TFileLock &) = delete;
    TFileLock &operator=(const TFileLock &) = delete;
    bool Locked() const { return FLocked; }

private:
    bool FLocked = false;
#ifdef _WIN32
    HANDLE FHandle = INVALID_HANDLE_VALUE;
#else
    int FFd = -1;
#endif
};

bool ReadText(const std::string &Path, std::string &Text, std::string &Error)
{
    const TFileRead R = ReadRegularFile(Path, MaxCounterBytes, Text);
    if (!R.Ok()) {
        Error = Path + ": the serial counter " + FileReadReason(R, MaxCounterBytes)
                + " (it must exist and hold the next number, e.g. 1000)";
        return false;
    }
    return true;
}

// Writes Text to a file of its own beside Path, flushes it to the disk and
// puts it in Path's place in one step.
bool ReplaceFile(const std::string &Path, const std::string &Text, std::string &Error)
{
#ifdef _WIN32
    const std::string Tmp = Path + ".new." + std::to_string(::GetCurrentProcessId());
    const std::wstring WTmp = Utf16(Tmp), WPath = Utf16(Path);
    const HANDLE H = ::CreateFileW(WTmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (H == INVALID_HANDLE_VALUE) {
        Error = Tmp + ": cannot be written (error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    DWORD Wrote = 0;
    const bool Ok = ::WriteFile(H, Text.data(), DWORD(Text.size()), &Wrote, nullptr) && Wrote == Text.size()
                    && ::FlushFileBuffers(H);
    ::CloseHandle(H);
    if (!Ok || !::MoveFileExW(WTmp.c_str(), WPath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        Error = Path + ": the serial counter cannot be replaced (error " + std::to_string(::GetLastError()) + ")";
        ::DeleteFileW(WTmp.c_str());
        return false;
    }
    return true;
#else
    const std::string Tmp = Path + ".new." + std::to_string(::getpid());
    const int Fd = ::open(Tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (Fd < 0) {
        Error = Tmp + ": cannot be written: " + std::strerror(errno);
        return false;
    }
    size_t Done = 0;
    bool Ok = true;
    while (Done < Text.size()) {
        const ssize_t N = ::write(Fd, Text.data() + Done, Text.size() - Done);
        if (N < 0 && errno == EINTR)
            continue;
        if (N <= 0) {
            Ok = false;
            break;
        }
        Done += size_t(N);
    }
    const int SavedErrno = errno;
    Ok = Ok && ::fsync(Fd) == 0;
    ::close(Fd);
    if (!Ok || ::rename(Tmp.c_str(), Path.c_str()) != 0) {
        Error = Path + ": the serial counter cannot be replaced: " + std::strerror(Ok ? errno : SavedErrno);
        ::unlink(Tmp.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder's entry.
    const size_t Slash = Path.find_last_of('/');
    const std::string Folder = Slash == std::string::npos ? "." : Slash == 0 ? "/" : Path.substr(0, Slash);
    if (const int D = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); D >= 0) {
        ::fsync(D);
        ::close(D);
    }
    return true;
#endif
}

// The first line's number: decimal digits, blanks around them allowed.
bool ParseNext(const std::string &Line, uint64_t &Next)
{
    size_t i = Line.find_first_not_of(" \t\r");
    if (i == std::string::npos || Line[i] < '0' || Line[i] > '9')
        return false;
    uint64_t V = 0;
    for (; i < Line.size() && Line[i] >= '0' && Line[i] <= '9'; ++i) {
        V = V * 10 + uint64_t(Line[i] - '0');
        if (V > 0xFFFFFFFFull)
            return false;
    }
    if (Line.find_first_not_of(" \t\r", i) != std::string::npos)
        return false;
    Next = V;
    return true;
}

}  // namespace

TSerialCounter::TSerialCounter(std::string Path) : FPath(std::move(Path)) {}

template <class F> bool TSerialCounter::Update(F Change, std::string &Error)
{
    TFileLock Lock(FPath, Error);
    if (!Lock.Locked())
        return false;
    std::string Text;
    if (!ReadText(FPath, Text, Error))
        return false;
    const size_t Eol = Text.find('\n');
    const std::string First = Text.substr(0, Eol);
    std::string Rest = Eol == std::string::npos ? std::string() : Text.substr(Eol + 1);
    uint64_t Next = 0;
    if (!ParseNext(First, Next)) {
        Error = FPath + ": the serial counter's first line is not the next number (decimal, up to 4294967295)";
        return false;
    }
    if (!Change(Next, Rest, Error))
        return false;
    return ReplaceFile(FPath, std::to_string(Next) + "\n" + Rest, Error);
}

bool TSerialCounter::Take(uint32_t Count, uint64_t Max, uint64_t &First, std::string &Error)
{
    return Update(
        [&](uint64_t &Next, std::string &, std::string &Err) {
            if (Count > 0 && Next + Count - 1 > Max) {
                Err = FPath + ": the serial counter stands at " + std::to_string(Next) + "; " + std::to_string(Count)
                      + " more numbers run past " + std::to_string(Max) + ", the largest the serial's size holds";
                return false;
            }
            First = Next;
            Next += Count;
            return true;
        },
        Error);
}

bool TSerialCounter::RecordVoid(const std::vector<std::string> &Lines, std::string &Error)
{
    if (Lines.empty())
        return true;
    return Update(
        [&](uint64_t &, std::string &Rest, std::string &) {
            if (!Rest.empty() && Rest.back() != '\n')
                Rest += '\n';
            for (const std::string &L : Lines)
                Rest += "void " + L + "\n";
            return true;
        },
        Error);
}

std::vector<uint8_t> SerialBytes(uint64_t Number, unsigned Size)
{
    std::vector<uint8_t> B(Size);
    for (unsigned i = 0; i < Size; ++i)
        B[i] = uint8_t(Number >> (8 * i));
    return B;
}

bool SerialOverlaps(const TMolvarProject &Image, uint32_t Address, unsigned Size, uint32_t &At)
{
    bool Found = false;
    for (const auto &B : Image.Blocks) {
        const int64_t From = std::max<int64_t>(B->Address, Address);
        const int64_t To = std::min<int64_t>(int64_t(B->Address) + B->Size, int64_t(Address) + Size);
        if (From < To && (!Found || uint32_t(From) < At)) {
            At = uint32_t(From);
            Found = true;
        }
    }
    return Found;
}

TMolvarProject WithSerial(const TMolvarProject &Image, uint32_t Address, const std::vector<uint8_t> &Bytes)
{
    TMolvarProject P;
    P.Name = Image.Name;
    P.FileName = Image.FileName;
    P.Version = Image.Version;
    P.Info = Image.Info;
    for (const auto &B : Image.Blocks) {
        auto C = std::make_unique<TMolvarBlock>(*B);
        P.Blocks.push_back(std::move(C));
    }
    P.Blocks.push_back(MakeBlock(Address, Bytes.data(), Bytes.size()));
    P.Complete = Image.Complete;
    return P;
}
