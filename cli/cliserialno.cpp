// Serial numbers: the counter file under a lock, replaced by a rename. See
// cliserialno.h.

#include "cliserialno.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "filereader.h"
#include "filewriter.h"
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

// Puts Text in Path's place in one step through the one writer of output
// files: a new temporary file beside Path, created exclusively under a name
// nobody has used (a file or link planted beside the counter is never written
// through), flushed to the disk and renamed over Path.
bool ReplaceFile(const std::string &Path, const std::string &Text, std::string &Error)
{
    TFileWriter Writer;
    std::string Why;
    if (Writer.Open(Path, Why) && Writer.Commit(Text, Why))
        return true;
    // The writer's words follow "<path>: ".
    const std::string Prefix = Path + ": ";
    if (Why.compare(0, Prefix.size(), Prefix) == 0)
        Why.erase(0, Prefix.size());
    Error = Path + ": the serial counter " + Why;
    return false;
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
