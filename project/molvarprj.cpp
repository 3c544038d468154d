// The project model and its parser. See molvarprj.h for the file format.

#include "molvarprj.h"

#include "hexfmt.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace {

// The number rule of addresses and data tokens: one or more hexadecimal digits
// (either case), nothing else; the value must fit in 32 bits. Leading zeros do
// not count, so "0000000000FF" is FF while "123456789" is a fault.
// On a fault, Why (when given) tells the first thing that is wrong, reading
// the token from its start: a character that is no digit (BadNumber) or a
// ninth significant digit (LongNumber).
std::optional<uint32_t> HexNumber(std::string_view Token, TProjectStop *Why = nullptr)
{
    if (Token.empty())
        return std::nullopt;
    uint32_t Value = 0;
    int Significant = 0;
    for (char c : Token) {
        const int d = HexDigitValue(c);
        if (d < 0) {
            if (Why)
                *Why = TProjectStop::BadNumber;
            return std::nullopt;
        }
        if (Significant > 0 || d != 0) {
            if (++Significant > 8) {
                if (Why)
                    *Why = TProjectStop::LongNumber;
                return std::nullopt;
            }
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
// Addresses are 20 bits wide, so a value above FFFFF ("@100000", "@1F0000")
// is a fault, whereas leading zeros are free ("@00F000" is F000, "@01F000"
// is 1F000).
std::optional<int32_t> BlockAddress(std::string_view Line)
{
    if (Line.size() < 2 || Line[0] != '@')
        return std::nullopt;
    const size_t Fixed = std::min<size_t>(Line.size(), 5);
    size_t End = 1;
    while (End < Fixed) {
        if (HexDigitValue(Line[End]) < 0)
            return std::nullopt;
        ++End;
    }
    while (End < Line.size() && HexDigitValue(Line[End]) >= 0)
        ++End;
    const auto Value = HexNumber(Line.substr(1, End - 1));
    if (!Value || *Value >= TMolvarProject::AddressSpace)
        return std::nullopt;
    return int32_t(*Value);
}

bool StartsWith(std::string_view Line, std::string_view Prefix)
{
    return Line.substr(0, Prefix.size()) == Prefix;
}

// The bytes a stop quotes: at most one past the limit, so that a quote can
// tell that it was cut.
std::string Excerpt(std::string_view Bytes)
{
    return std::string(Bytes.substr(0, TParseStop::ExcerptLimit + 1));
}

} // namespace

// ---------------------------------------------------------------------------
// TLineReader: the lines of a file's text, walked in place.
//
// A line ends at CR, at LF or at a CR LF pair; LF CR is two line ends (the CR
// ends an empty line). A last line without a line end is a line; a line end
// at the very end adds no empty line. A NUL byte ends the text.

class TLineReader
{
public:
    explicit TLineReader(std::string_view Text)
        : FPos(Text.data()), FEnd(Text.data() + Text.size())
    {
        if (const void *Nul = std::memchr(FPos, '\0', Text.size())) {
            FEnd = static_cast<const char *>(Nul);
            FNul = true;
        }
        FEndsInLineEnd = FEnd == Text.data() || FEnd[-1] == '\r' || FEnd[-1] == '\n';
        Take();
    }

    // No line left.
    bool AtEnd() const { return FAtEnd; }
    // The current line, without its line end (empty at the end).
    std::string_view Line() const { return FLine; }
    // The current line's number, from 1; at the end, the number of lines.
    int Number() const { return FNumber; }
    // Moves on to the next line.
    void Next()
    {
        if (!FAtEnd)
            Take();
    }
    // A NUL byte ended the text; NulLine() is the line it stands on.
    bool EndedByNul() const { return FNul; }
    int NulLine() const { return FNumber + (FEndsInLineEnd ? 1 : 0); }

private:
    // Cuts the line that starts at FPos.
    void Take()
    {
        if (FPos == FEnd) {
            FAtEnd = true;
            FLine = {};
            return;
        }
        ++FNumber;
        const char *p = FPos;
        while (p != FEnd && *p != '\r' && *p != '\n')
            ++p;
        FLine = std::string_view(FPos, size_t(p - FPos));
        if (p != FEnd) {
            if (*p == '\r' && p + 1 != FEnd && p[1] == '\n')
                ++p;
            ++p;
        }
        FPos = p;
    }

    const char *FPos;
    const char *FEnd;
    std::string_view FLine;
    int FNumber = 0;
    bool FAtEnd = false;
    bool FNul = false;
    bool FEndsInLineEnd = false;   // the text before the end is empty or ends in a line end
};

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

std::vector<std::string> TMolvarProject::SplitLines(std::string_view Text)
{
    std::vector<std::string> Lines;
    for (TLineReader r(Text); !r.AtEnd(); r.Next())
        Lines.emplace_back(r.Line());
    return Lines;
}

void TMolvarProject::LoadFromFile(const std::string &Path)
{
    try {
        Clear();
        std::string Text;
        if (!ReadRegularFile(Path, MaxFileSize, Text).Ok())
            return;
        Parse(Text);
        FileName = Path;
    } catch (...) {
        // Only exhausted memory while reading the file gets here (ParseLine
        // catches its own faults): the file counts as unreadable.
        Clear();
    }
}

TParseStop TMolvarProject::LoadFromText(std::string_view Text)
{
    Clear();
    return Parse(Text);
}

TParseStop TMolvarProject::Parse(std::string_view Text)
{
    TLineReader Lines(Text);
    TParseStop Stop;
    int Outcome = prGoOn;
    while (Outcome == prGoOn && !Lines.AtEnd())
        Outcome = ParseLine(Lines, Stop);
    if (Outcome == prEnd) {
        Complete = true;
        return TParseStop{};
    }
    if (Outcome == prGoOn) {
        // The lines ran out outside a block.
        Stop = TParseStop{};
        if (Lines.EndedByNul()) {
            Stop.Kind = TProjectStop::NulByte;
            Stop.Line = Lines.NulLine();
        } else {
            Stop.Kind = Lines.Number() == 0 ? TProjectStop::NoLines : TProjectStop::NoEndLine;
            Stop.Line = Lines.Number();
        }
    }
    return Stop;
}

// Stop: on prStop, where and why; on prGoOn after a block, the fault of the
// line that ended the block's data (AfterBlock set), which explains that line
// should it be no record either.
int TMolvarProject::ParseLine(TLineReader &Lines, TParseStop &Stop)
{
    std::unique_ptr<TMolvarBlock> Block;
    try {
        const std::string_view Line = Lines.Line();
        const int Number = Lines.Number();

        if (Line == "q")
            return prEnd;
        if (StartsWith(Line, "Name: ")) {
            Name.assign(Line.substr(6));
            Lines.Next();
            return prGoOn;
        }
        if (StartsWith(Line, "Ver: ")) {
            Version.assign(Line.substr(5));
            Lines.Next();
            return prGoOn;
        }
        if (StartsWith(Line, "Info: ")) {
            Info += "\r\n";
            Info.append(Line.substr(6));
            Lines.Next();
            return prGoOn;
        }
        if (!Line.empty() && Line[0] == '@') {
            Stop = TParseStop{};
            Stop.Line = Number;
            if (Blocks.size() >= MaxBlocks) {
                Stop.Kind = TProjectStop::TooManyBlocks;
                return prStop;
            }
            Block = std::make_unique<TMolvarBlock>();
            const auto Address = BlockAddress(Line);
            if (!Address) {
                Stop.Kind = TProjectStop::BadBlockStart;
                Stop.Excerpt = Excerpt(Line);
                return prStop;   // the new block is released with Block
            }
            Block->SetAddress(*Address);
            do {
                Lines.Next();
                // The file ending inside a block is a fault: the block being
                // read is released with Block.
                if (Lines.AtEnd()) {
                    Stop.Kind = TProjectStop::EndInsideBlock;
                    Stop.BlockLine = Number;
                    Stop.Line = Lines.Number();
                    return prStop;
                }
            } while (ParseDataLine(*Block, Lines.Line(), Stop));
            Blocks.push_back(std::move(Block));
            Stop.Line = Lines.Number();
            Stop.AfterBlock = true;
            return prGoOn;
        }

        // No record: the load stops at this line.
        const bool AfterBlock = Stop.AfterBlock && Stop.Line == Number;
        const bool LooksLikeData = !Line.empty() && (Line[0] == ' ' || HexDigitValue(Line[0]) >= 0);
        if (AfterBlock && LooksLikeData && Stop.Kind != TProjectStop::None)
            return prStop;   // the data fault found when the block ended says why
        Stop = TParseStop{};
        Stop.Line = Number;
        Stop.AfterBlock = AfterBlock;
        if (Line.empty()) {
            Stop.Kind = TProjectStop::EmptyLine;
        } else {
            Stop.Kind = TProjectStop::NoRecord;
            Stop.Excerpt = Excerpt(Line);
        }
        return prStop;
    } catch (...) {
        // Nothing reaches the caller; an unfinished block is released here.
        Stop = TParseStop{};
        Stop.Kind = TProjectStop::NoMemory;
        Stop.Line = Lines.Number();
        return prStop;
    }
}

bool TMolvarProject::ParseDataLine(TMolvarBlock &Block, std::string_view Line, TParseStop &Fault)
{
    Fault.Kind = TProjectStop::None;
    Fault.Excerpt.clear();
    if (Line.empty())
        return false;
    std::string_view Rest = Line;
    bool First = true;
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
        // An empty token is a leading space or two spaces in a row.
        if (Token.empty()) {
            Fault.Kind = First ? TProjectStop::LeadingSpace : TProjectStop::DoubleSpace;
            return false;
        }
        const auto Value = HexNumber(Token, &Fault.Kind);
        if (!Value) {
            Fault.Excerpt = Excerpt(Token);
            return false;
        }
        // No byte lies at or above the end of the 20-bit space.
        if (uint32_t(Block.Address) + uint32_t(Block.Size) >= TMolvarProject::AddressSpace) {
            Fault.Kind = TProjectStop::BlockPastEnd;
            Fault.Excerpt = Excerpt(Token);
            return false;
        }
        Block.AddByte(uint8_t(*Value & 0xFF));
        First = false;
    }
    return true;
}

std::string SummaryText(const std::string &Text)
{
    if (Text.size() <= TMolvarProject::SummaryTextLimit)
        return Cp1251ToUtf8(Text);
    size_t Keep = TMolvarProject::SummaryTextLimit;
    if (Text[Keep - 1] == '\r' && Text[Keep] == '\n')
        --Keep;
    return Cp1251ToUtf8(Text.substr(0, Keep)) + TMolvarProject::SummaryCut;
}

void TMolvarProject::ShowInfo(std::vector<std::string> &Target) const
{
    Target.clear();
    Target.push_back("Название: " + SummaryText(Name));
    Target.push_back("Версия: " + SummaryText(Version));
    Target.push_back("Информация: " + SummaryText(Info));
    Target.emplace_back();
    const size_t Shown = std::min(Blocks.size(), SummaryBlockLimit);
    for (size_t i = 0; i < Shown; ++i)
        Target.push_back("Адрес: $" + HexWord(uint32_t(Blocks[i]->Address)) + " Размер: $"
                         + HexWord(uint32_t(Blocks[i]->Size)));
    if (Blocks.size() > Shown)
        Target.push_back(SummaryCut);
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
