// Serial numbers: the counter file under a lock, replaced by a rename. See
// serialcounter.h.

#include "serialcounter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "f5/f5variants.h"
#include "filereader.h"
#include "filewriter.h"
#include "hexfmt.h"
#include "prjimage.h"
#include "rom/romvariants.h"

#ifdef _WIN32
#include "utf16.h"
#include "winapi.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
        FFd = ::open(LockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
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

// Numbers above this are all alike: past what any serial's size holds.
constexpr uint64_t NextCeiling = uint64_t(1) << 40;

// The first line's number: decimal digits, blanks around them allowed. A
// number past NextCeiling reads as NextCeiling (used up for every size).
bool ParseNext(const std::string &Line, uint64_t &Next)
{
    size_t i = Line.find_first_not_of(" \t\r");
    if (i == std::string::npos || Line[i] < '0' || Line[i] > '9')
        return false;
    uint64_t V = 0;
    for (; i < Line.size() && Line[i] >= '0' && Line[i] <= '9'; ++i)
        V = std::min(V * 10 + uint64_t(Line[i] - '0'), NextCeiling);
    if (Line.find_first_not_of(" \t\r", i) != std::string::npos)
        return false;
    Next = V;
    return true;
}

// A counter must be the one name of its file: under a second name (a hard
// link) it would be locked through another COUNTER.lock and so hand out the
// same numbers twice, and the first replacement would part the two names for
// good. True when Path has one name (or is not there: the read says so).
bool OneName(const std::string &Path, std::string &Error)
{
    uint64_t Links = 1;
#ifdef _WIN32
    const std::wstring W = Utf16(Path);
    const HANDLE H = ::CreateFileW(W.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (H == INVALID_HANDLE_VALUE)
        return true;
    BY_HANDLE_FILE_INFORMATION Info{};
    if (::GetFileInformationByHandle(H, &Info))
        Links = Info.nNumberOfLinks;
    ::CloseHandle(H);
#else
    struct stat St {};
    if (::lstat(Path.c_str(), &St) != 0 || !S_ISREG(St.st_mode))
        return true;
    Links = uint64_t(St.st_nlink);
#endif
    if (Links <= 1)
        return true;
    Error = Path + ": the serial counter has " + std::to_string(Links)
            + " names (hard links); it must have one, or two names of it could hand out one number twice";
    return false;
}

}  // namespace

TSerialCounter::TSerialCounter(std::string Path) : FPath(std::move(Path)) {}

template <class F> bool TSerialCounter::Update(F Change, bool Write, std::string &Error)
{
    TFileLock Lock(FPath, Error);
    if (!Lock.Locked())
        return false;
    if (!OneName(FPath, Error))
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
    if (!Write) {
        // The file could be replaced: its folder takes a new file beside it.
        TFileWriter Writer;
        std::string Why;
        if (Writer.Open(FPath, Why))
            return true;
        const std::string Prefix = FPath + ": ";
        if (Why.compare(0, Prefix.size(), Prefix) == 0)
            Why.erase(0, Prefix.size());
        Error = FPath + ": the serial counter " + Why;
        return false;
    }
    return ReplaceFile(FPath, std::to_string(Next) + "\n" + Rest, Error);
}

bool TSerialCounter::Fits(uint64_t Next, uint32_t Count, uint64_t Max, std::string &Error) const
{
    if (Next > Max) {
        Error = FPath + ": the numbers are used up: the serial counter stands at " + std::to_string(Next)
                + ", past " + std::to_string(Max) + ", the largest number the serial's size hands out (the one above "
                + "it is all FF, the erased flash's value)";
        return false;
    }
    if (Count > 0 && Next + Count - 1 > Max) {
        Error = FPath + ": the serial counter stands at " + std::to_string(Next) + "; " + std::to_string(Count)
                + " more numbers run past " + std::to_string(Max)
                + ", the largest number the serial's size hands out (" + std::to_string(Max - Next + 1) + " left)";
        return false;
    }
    return true;
}

bool TSerialCounter::Check(uint32_t Count, uint64_t Max, std::string &Error)
{
    return Update([&](uint64_t &Next, std::string &, std::string &Err) { return Fits(Next, Count, Max, Err); },
                  false, Error);
}

bool TSerialCounter::Take(uint32_t Count, uint64_t Max, uint64_t &First, std::string &Error)
{
    if (Count == 0) {
        // No board: the file is left alone (not even rewritten as it was).
        First = 0;
        return true;
    }
    return Update(
        [&](uint64_t &Next, std::string &, std::string &Err) {
            if (!Fits(Next, Count, Max, Err))
                return false;
            First = Next;
            Next += Count;
            return true;
        },
        true, Error);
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
        true, Error);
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

uint64_t MaxSerial(unsigned Size)
{
    return (uint64_t(1) << (8 * Size)) - 2;
}

namespace {

// The main memory of the newer family's default part starts here: below it,
// up from the information memory, lie the loader's own area (1000h..17FFh
// holds the loader itself), RAM (from 1C00h, 2400h on many parts) and the
// peripherals. The variant's map holds only where the information memory
// ends (1A00h), not where main memory starts.
constexpr uint32_t NewerMainStart = 0x4400;

// What lies outside the memories that keep a number, from each start up
// to the next row's (the last row up to the end of the address space).
struct TPlace {
    uint32_t Start;
    const char *What;
};

constexpr TPlace RomPlaces[] = {
    {0x0000, "the peripheral registers"},
    {0x0200, "RAM"},
    {0x0C00, "the loader's own ROM"},
    {0x10000, "the upper memory, which the ROM loader does not reach (16-bit addresses)"},
};

constexpr TPlace NewerPlaces[] = {
    {0x0000, "the peripheral registers"},
    {0x1000, "the loader's own area"},
    {0x1A00, "the device descriptors"},
    {0x1C00, "RAM"},
};

struct TKeeps {
    const char *Family;        // as the message names it
    const char *Flash;         // "flash" or "flash or FRAM"
    TBslRange Info, Main;
    const char *MainNote;      // why main memory starts where it does ("": the map says)
    std::span<const TPlace> Places;
};

TKeeps RomKeeps()
{
    const TBslMemoryMap &M = rom::DefaultVariant().Map;
    return {"the ROM loader's chips (--family rom)", "flash", {M.InfoStart, M.InfoEnd}, {M.InfoEnd, M.Reach}, "",
            RomPlaces};
}

TKeeps NewerKeeps()
{
    const TBslMemoryMap &M = f5::VariantOf(TBslChip::Auto).Map;
    return {"the newer family's chips (--family 5xx)", "flash or FRAM", {M.InfoStart, M.InfoEnd},
            {NewerMainStart, M.Reach}, " (from 4400 on the family's default part)", NewerPlaces};
}

bool Within(const TBslRange &R, uint32_t Address, unsigned Size)
{
    return Address >= R.Start && uint64_t(Address) + Size <= R.End;
}

std::string Fault(const TKeeps &K, uint32_t Address, unsigned Size)
{
    // The number lies whole in one memory; the ROM family's two adjoin.
    const bool Adjoin = K.Info.End == K.Main.Start;
    if (Within(K.Info, Address, Size) || Within(K.Main, Address, Size)
        || (Adjoin && Within({K.Info.Start, K.Main.End}, Address, Size)))
        return {};
    std::string What = "memory that is not the loader's flash";
    const bool InMemory = (Address >= K.Info.Start && Address < K.Info.End)
                          || (Address >= K.Main.Start && Address < K.Main.End);
    if (InMemory) {
        What = "it runs past the end of a memory";
    } else {
        for (const TPlace &P : K.Places)
            if (Address >= P.Start)
                What = std::string("it lies in ") + P.What;
    }
    const auto Last = [](const TBslRange &R) { return HexWord(R.End - 1); };
    return What + ", which does not keep a number: on " + K.Family + " a serial number goes into " + K.Flash
           + ", information memory " + HexWord(K.Info.Start) + "-" + Last(K.Info) + " or main memory "
           + HexWord(K.Main.Start) + "-" + Last(K.Main) + K.MainNote;
}

}  // namespace

std::string SerialPlaceFault(TBslFamily Family, uint32_t Address, unsigned Size)
{
    switch (Family) {
    case TBslFamily::Rom: return Fault(RomKeeps(), Address, Size);
    case TBslFamily::F5xx: return Fault(NewerKeeps(), Address, Size);
    case TBslFamily::Auto: break;
    }
    for (const TKeeps &K : {RomKeeps(), NewerKeeps()}) {
        const std::string Why = Fault(K, Address, Size);
        if (!Why.empty())
            return Why + "; with --family auto it must suit both families";
    }
    return {};
}
