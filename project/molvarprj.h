#pragma once
// Project files: a memory image for the target chip as a name, a version text,
// a free-form information text and an ordered list of blocks of bytes.
//
// File format (8-bit text, Windows-1251, taken byte for byte):
//   Name: <text>      the project's caption (a later line replaces an earlier one)
//   Ver: <text>       version text (likewise)
//   Info: <text>      information; every such line appends CR LF + <text>
//   @<hex>            a block starts at that address (00000..FFFFF: addresses
//                     are 20 bits wide); data lines follow, and no block runs
//                     past FFFFF
//   <hex> <hex> ...   data bytes, single spaces, at most one trailing space
//   q                 end of file: only now is the project complete
// Loading never throws and never shows anything: every fault ends as a project
// whose Complete flag is false.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cp1251.h"   // Cp1251ToUtf8, FileNameToUtf8
#include "filereader.h"


// One contiguous run of bytes at a start address.
class TMolvarBlock
{
public:
    // Capacity step of Data: it grows by exactly this many bytes when full.
    static constexpr int DataStep = 100;

    TMolvarBlock();

    int32_t Address = 0;        // start address in the chip's memory
    int32_t Size = 0;           // number of bytes held
    std::vector<uint8_t> Data;  // capacity is Data.size(), a positive multiple of DataStep

    void SetAddress(int32_t Value);
    // Appends one byte; lengthens Data by DataStep first when it is full.
    void AddByte(uint8_t Value);
    // Byte Index of the block; 0 for any index outside 0..Size-1 (never a fault).
    uint8_t GetByte(int32_t Index) const;
};

class TLineReader;

// Why a load of our format ended before its "q" line.
enum class TProjectStop {
    None,            // it reached the "q" line: complete
    Unreadable,      // the file could not be read (LoadFromFile: see ReadRegularFile)
    NoLines,         // the text holds no line at all
    NoEndLine,       // the lines ran out before a "q" line
    NulByte,         // a NUL byte ended the text before a "q" line
    EmptyLine,       // an empty line where a record was due
    NoRecord,        // a line that is no record (after a block's data: neither data nor a record)
    BadBlockStart,   // "@" without 1 to 5 hexadecimal digits, or a value above FFFFF
    LeadingSpace,    // after a block's data, a line that begins with a space
    DoubleSpace,     // after a block's data, a line with two spaces in a row
    BadNumber,       // after a block's data, a line with a token that is no hexadecimal number
    LongNumber,      // after a block's data, a token of more than 8 significant digits
    EndInsideBlock,  // the file ends among a block's data lines
    TooManyBlocks,   // a block past TMolvarProject::MaxBlocks
    NoMemory,        // memory ran out
    BlockPastEnd,    // a data line that takes its block past FFFFF, the end of the 20-bit space
};

// Where and why a load stopped: what a front-end needs to explain a file
// that is not complete.
struct TParseStop {
    TProjectStop Kind = TProjectStop::None;
    int Line = 0;         // 1-based line that stopped the load; 0 when no line applies
    int BlockLine = 0;    // EndInsideBlock: the line of the block's "@"
    bool AfterBlock = false;   // NoRecord: the line came right after a block's data lines
    // The bytes the reason is about (the line, or the token of a data fault):
    // at most ExcerptLimit + 1 of them, so that a quote can tell it was cut.
    std::string Excerpt;
    static constexpr size_t ExcerptLimit = 40;
};

class TMolvarProject
{
public:
    // Block addresses are 20 bits wide: a block lies within 00000..FFFFF.
    static constexpr uint32_t AddressSpace = 0x100000;
    // A project or patch file bigger than this is not loadable (the cap of
    // every input file, filereader.h).
    static constexpr size_t MaxFileSize = size_t(MaxProjectFileBytes);
    // The load stops (not complete) at a block beyond this many: one block per
    // address of the lower 64 KB. Each block holds at least DataStep bytes, so
    // this keeps a hostile file of block start lines from taking gigabytes.
    static constexpr size_t MaxBlocks = 65536;
    // What the summary shows of each file text (Name, Version, Info), in bytes
    // of the file, and of the block lines; the rest is cut and marked with
    // SummaryCut, so that a huge text cannot hold up the window that shows it.
    static constexpr size_t SummaryTextLimit = size_t(64) << 10;
    static constexpr size_t SummaryBlockLimit = 4096;
    static constexpr const char *SummaryCut = "…";

    TMolvarProject();

    bool Complete = false;   // the last load read the file up to its "q" line
    std::string Name;        // bytes after "Name: " (Windows-1251)
    std::string FileName;    // path of the last load when the file could be read
    std::vector<std::unique_ptr<TMolvarBlock>> Blocks;
    std::string Version;     // bytes after "Ver: "
    std::string Info;        // CR LF + text, for every "Info: " line

    void Clear();
    // Replaces the whole content by the file's. Never throws; read Complete.
    // A file that cannot be read whole and unchanged within MaxFileSize
    // (ReadRegularFile) leaves the project empty with FileName empty.
    void LoadFromFile(const std::string &Path);
    // Replaces the whole content by Text, parsed as a file's bytes; FileName
    // stays empty. Never throws. Returns where and why the parse stopped
    // (Kind None when it reached the "q" line, i.e. Complete).
    TParseStop LoadFromText(std::string_view Text);
    // Replaces Target by the summary: name, version, information, an empty line,
    // then one "Адрес: $XXXX Размер: $XXXX" line per block (five digits for a
    // value from 10000 on). File texts are
    // decoded from Windows-1251 to UTF-8; Info keeps its CR LF pairs inside its
    // line. A text longer than SummaryTextLimit bytes shows its first
    // SummaryTextLimit bytes (never half a CR LF pair) followed by SummaryCut;
    // past SummaryBlockLimit block lines one line of SummaryCut stands for the rest.
    void ShowInfo(std::vector<std::string> &Target) const;
    // The block at Index, lent (valid until the next Clear/load/destruction).
    // Throws std::out_of_range for an index outside 0..BlockCount()-1.
    TMolvarBlock *GetBlock(int32_t Index) const;
    int32_t BlockCount() const;

    // Cuts a file's bytes into lines: CR, LF and CR LF end a line, LF CR is two
    // line ends, a NUL byte ends the text. The parser walks the same lines in
    // place without copying them; this list of copies is for the tests.
    static std::vector<std::string> SplitLines(std::string_view Text);

private:
    // Outcome of ParseLine.
    enum { prGoOn = 0, prStop = 1, prEnd = 2 };
    TParseStop Parse(std::string_view Text);
    // Reads one record; on prStop, Stop says where and why.
    int ParseLine(TLineReader &Lines, TParseStop &Stop);
    // Adds the bytes of one data line; false at the first token that fails,
    // Fault then saying what failed (an empty line: Kind None).
    bool ParseDataLine(TMolvarBlock &Block, std::string_view Line, TParseStop &Fault);
};

// A text of a project file as the summary and the project list show it:
// decoded to UTF-8; past TMolvarProject::SummaryTextLimit bytes cut (never
// inside a CR LF pair) and followed by TMolvarProject::SummaryCut.
std::string SummaryText(const std::string &Text);
