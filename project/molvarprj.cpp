// The project model and its parser. See molvarprj.h for the file format.

#include "molvarprj.h"

#include "hexfmt.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>


namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The number rule of addresses and data tokens: one or more hexadecimal digits
// (either case), nothing else; the value must fit in 32 bits. Leading zeros do
// not count, so "0000000000FF" is FF while "123456789" is a fault.
std::optional<uint32_t> HexNumber(std::string_view Token)
{
    if (Token.empty())
        return std::nullopt;
    uint32_t Value = 0;
    int Significant = 0;
    for (char c : Token) {
        const int d = HexDigit(c);
        if (d < 0)
            return std::nullopt;
        if (Significant > 0 || d != 0) {
            if (++Significant > 8)
                return std::nullopt;
        }
        Value = (Value << 4) | uint32_t(d);
    }
    return Value;
}

// Address of a block start line ("@" in the first character).
//
// Characters 2 to 5 (fewer when the line is shorter, but at least one) must all
// be hexadecimal digits: "@", "@ F000", "@F0 0", "@G000" and "@FF x" are faults.
// When the digits go on past the fifth character, the whole run of digits is
// the number; it is not cut to four, since a cut would silently place a block
// somewhere else ("@00F000" would become 00F0, "@10000" would become 1000).
// The run ends at the first character that is no hexadecimal digit, and nothing
// from there on is looked at: "@1100 anything" and "@1100xyz" are 1100. Note
// that "@1100abc" is therefore the number 1100ABC, not 1100 followed by text.
// The chip's address space is 16 bits, so a value above FFFF ("@10000",
// "@1F000", the "@01F000" that converters write for such addresses) is a fault,
// whereas leading zeros are free ("@00F000" is F000).
std::optional<int32_t> BlockAddress(const std::string &Line)
{
    if (Line.size() < 2 || Line[0] != '@')
        return std::nullopt;
    const size_t Fixed = std::min<size_t>(Line.size(), 5);
    size_t End = 1;
    while (End < Fixed) {
        if (HexDigit(Line[End]) < 0)
            return std::nullopt;
        ++End;
    }
    while (End < Line.size() && HexDigit(Line[End]) >= 0)
        ++End;
    const auto Value = HexNumber(std::string_view(Line).substr(1, End - 1));
    if (!Value || *Value > 0xFFFF)
        return std::nullopt;
    return int32_t(*Value);
}

bool StartsWith(const std::string &Line, std::string_view Prefix)
{
    return std::string_view(Line).substr(0, Prefix.size()) == Prefix;
}

// Reads the whole regular file at Path. Anything else (missing, a folder, a
// FIFO, a device, no read permission, a read error) counts as unreadable: a FIFO
// or a terminal must never block the GUI thread. For the time of the read a
// shared lock is held, so a program that writes under an exclusive lock is kept
// out, and a file held locked by such a writer counts as unreadable. Locks on
// Linux are advisory: a writer that takes no lock is not stopped.
bool ReadWholeFile(const std::string &Path, std::string &Text)
{
    struct stat St {};
    if (Path.empty() || ::stat(Path.c_str(), &St) != 0 || !S_ISREG(St.st_mode))
        return false;

    // O_NONBLOCK: should the path have become a FIFO since the stat, opening
    // does not wait for a writer; fstat below then turns it away.
    const int Fd = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (Fd < 0)
        return false;

    struct FdCloser {
        int Fd;
        ~FdCloser() { ::close(Fd); }
    } Closer{Fd};

    if (::fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode))
        return false;
    if (::flock(Fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return false;   // (other failures, e.g. no lock support: read unlocked)

    // Read straight into the string; the size from fstat is only a first
    // guess (the file may change while it is read), the end is where read()
    // says so.
    size_t Have = 0;
    Text.assign(St.st_size > 0 ? size_t(St.st_size) + 1 : 4096, '\0');
    for (;;) {
        if (Have == Text.size())
            Text.resize(Text.size() * 2);
        const ssize_t n = ::read(Fd, Text.data() + Have, Text.size() - Have);
        if (n > 0)
            Have += size_t(n);
        else if (n == 0)
            break;
        else if (errno != EINTR)
            return false;
    }
    Text.resize(Have);
    ::flock(Fd, LOCK_UN);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// TMolvarBlock

TMolvarBlock::TMolvarBlock()
    : Data(DataStep)
{
}

void TMolvarBlock::SetAddress(int32_t Value)
{
    Address = Value;
}

void TMolvarBlock::AddByte(uint8_t Value)
{
    // The capacity grows by a fixed step; std::vector keeps its own reserve
    // underneath, so a long block is still copied only O(log n) times.
    if (size_t(Size) == Data.size())
        Data.resize(size_t(Size) + DataStep);
    Data[size_t(Size)] = Value;
    ++Size;
}

uint8_t TMolvarBlock::GetByte(int32_t Index) const
{
    if (Index < 0 || Index >= Size)
        return 0;
    return Data[size_t(Index)];
}

// ---------------------------------------------------------------------------
// TMolvarProject

TMolvarProject::TMolvarProject()
{
    Clear();
}

void TMolvarProject::Clear()
{
    Complete = false;
    Name.clear();
    FileName.clear();
    Version.clear();
    Info.clear();
    Blocks.clear();
}

std::vector<std::string> TMolvarProject::SplitLines(const std::string &Text)
{
    const char *const Begin = Text.data();
    const char *const End = Begin + Text.size();

    // Room for every line at once: a big file is not moved line by line as the
    // list grows (this can only overcount: CR LF counts twice).
    size_t Ends = 1;
    for (const char *q = Begin; q != End && *q != '\0'; ++q)
        Ends += (*q == '\r' || *q == '\n');
    std::vector<std::string> Lines;
    Lines.reserve(Ends);

    const char *Start = Begin;
    const char *p = Begin;
    while (p != End && *p != '\0') {
        if (*p == '\r' || *p == '\n') {
            Lines.emplace_back(Start, p);
            // CR LF is one line end; LF CR is two (the CR ends an empty line).
            if (*p == '\r' && p + 1 != End && p[1] == '\n')
                ++p;
            Start = ++p;
        } else {
            ++p;
        }
    }
    // A last line without a line end; a line end at the very end adds nothing.
    if (p != Start)
        Lines.emplace_back(Start, p);
    return Lines;
}

void TMolvarProject::LoadFromFile(const std::string &Path)
{
    try {
        Clear();
        std::vector<std::string> Lines;
        {
            std::string Text;
            if (!ReadWholeFile(Path, Text))
                return;
            Lines = SplitLines(Text);
        }

        size_t Index = 0;
        int Outcome = prGoOn;
        while (Outcome == prGoOn && Index < Lines.size())
            Outcome = ParseLine(Lines, Index);
        if (Outcome == prEnd)
            Complete = true;
        FileName = Path;
    } catch (...) {
        // Only exhausted memory while reading or cutting the file gets here
        // (ParseLine catches its own faults): the file counts as unreadable.
        Clear();
    }
}

int TMolvarProject::ParseLine(const std::vector<std::string> &Lines, size_t &Index)
{
    std::unique_ptr<TMolvarBlock> Block;
    try {
        const std::string &Line = Lines.at(Index);

        if (Line == "q")
            return prEnd;
        if (StartsWith(Line, "Name: ")) {
            Name = Line.substr(6);
            ++Index;
            return prGoOn;
        }
        if (StartsWith(Line, "Ver: ")) {
            Version = Line.substr(5);
            ++Index;
            return prGoOn;
        }
        if (StartsWith(Line, "Info: ")) {
            Info += "\r\n";
            Info.append(Line, 6);
            ++Index;
            return prGoOn;
        }
        if (!Line.empty() && Line[0] == '@') {
            Block = std::make_unique<TMolvarBlock>();
            const auto Address = BlockAddress(Line);
            if (!Address)
                return prStop;   // the new block is released with Block
            Block->SetAddress(*Address);
            do {
                ++Index;
                // The file ending inside a block is a fault: at() throws, the
                // block being read is released below.
            } while (ParseDataLine(*Block, Lines.at(Index)));
            Blocks.push_back(std::move(Block));
            return prGoOn;
        }
        return prStop;
    } catch (...) {
        // Nothing reaches the caller; an unfinished block is released here.
        return prStop;
    }
}

bool TMolvarProject::ParseDataLine(TMolvarBlock &Block, const std::string &Line)
{
    if (Line.empty())
        return false;
    std::string_view Rest(Line);
    while (!Rest.empty()) {
        std::string_view Token;
        const size_t Space = Rest.find(' ');
        if (Space != std::string_view::npos) {
            Token = Rest.substr(0, Space);
            Rest.remove_prefix(Space + 1);
        } else {
            Token = Rest;
            Rest = {};
        }
        // An empty token (a leading space, two spaces in a row) fails here too.
        const auto Value = HexNumber(Token);
        if (!Value)
            return false;
        Block.AddByte(uint8_t(*Value & 0xFF));
    }
    return true;
}

void TMolvarProject::ShowInfo(std::vector<std::string> &Target) const
{
    Target.clear();
    Target.push_back("Название: " + Cp1251ToUtf8(Name));
    Target.push_back("Версия: " + Cp1251ToUtf8(Version));
    Target.push_back("Информация: " + Cp1251ToUtf8(Info));
    Target.emplace_back();
    for (const auto &Block : Blocks)
        Target.push_back("Адрес: $" + HexWord(uint32_t(Block->Address)) + " Размер: $" + HexWord(uint32_t(Block->Size)));
}

TMolvarBlock *TMolvarProject::GetBlock(int32_t Index) const
{
    if (Index < 0 || size_t(Index) >= Blocks.size())
        throw std::out_of_range("TMolvarProject::GetBlock: index " + std::to_string(Index)
                                + " outside 0.." + std::to_string(int(Blocks.size()) - 1));
    return Blocks[size_t(Index)].get();
}

int32_t TMolvarProject::BlockCount() const
{
    return int32_t(Blocks.size());
}

std::string Cp1251ToUtf8(const std::string &Text)
{
    // The upper half of Windows-1251 (0x98 is unassigned and shows as U+FFFD).
    static const char16_t Upper[64] = {
        0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
        0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
        0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
        0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
        0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
        0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
        0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    };
    std::string Result;
    Result.reserve(Text.size() * 2);
    for (unsigned char c : Text) {
        char16_t u;
        if (c < 0x80) {
            Result += char(c);
            continue;
        }
        u = c < 0xC0 ? Upper[c - 0x80] : char16_t(0x0410 + (c - 0xC0));   // А..я from 0xC0
        if (u < 0x800) {
            Result += char(0xC0 | (u >> 6));
            Result += char(0x80 | (u & 0x3F));
        } else {
            Result += char(0xE0 | (u >> 12));
            Result += char(0x80 | ((u >> 6) & 0x3F));
            Result += char(0x80 | (u & 0x3F));
        }
    }
    return Result;
}
