#pragma once
// Project files: a memory image for the target chip as a name, a version text,
// a free-form information text and an ordered list of blocks of bytes.
//
// File format (8-bit text, Windows-1251, taken byte for byte):
//   Name: <text>      the project's caption (a later line replaces an earlier one)
//   Ver: <text>       version text (likewise)
//   Info: <text>      information; every such line appends CR LF + <text>
//   @<hex>            a block starts at that address; data lines follow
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

class TMolvarProject
{
public:
    // A project or patch file bigger than this is not loadable: a memory image
    // of the 16-bit address space takes well under 1 MB of text.
    static constexpr size_t MaxFileSize = size_t(16) << 20;
    // The load stops (not complete) at a block beyond this many: one block per
    // address of the 16-bit space. Each block holds at least DataStep bytes, so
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
    // A file that cannot be read whole and unchanged (ReadProjectFile) leaves
    // the project empty with FileName empty.
    void LoadFromFile(const std::string &Path);
    // Replaces the whole content by Text, parsed as a file's bytes; FileName
    // stays empty. Never throws.
    void LoadFromText(std::string_view Text);
    // Replaces Target by the summary: name, version, information, an empty line,
    // then one "Адрес: $XXXX Размер: $XXXX" line per block. File texts are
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
    void Parse(std::string_view Text);
    int ParseLine(TLineReader &Lines);
    bool ParseDataLine(TMolvarBlock &Block, std::string_view Line);
};

// Reads the whole project file at Path into Text. False when it is missing,
// not a regular file (a folder, FIFO or device is never read, so nothing can
// block), unreadable, held under an exclusive lock by a writer, bigger than
// TMolvarProject::MaxFileSize, or changing while it is read: the size, change
// time and modification time are taken when the file is opened and again
// after the last byte; when they differ, or the bytes read are not the size,
// the file is read once more, and a second change makes it unreadable. (Change
// times tick at the kernel's clock step, a few milliseconds, so a writer that
// keeps the size and finishes within one step of the open goes unseen.)
// AfterChunk, when given, runs after each chunk that read() returns, with the
// attempt (1 or 2): the tests change the file there.
bool ReadProjectFile(const std::string &Path, std::string &Text,
                     const std::function<void(int Attempt)> &AfterChunk = {});

// Decodes 8-bit Windows-1251 text from a project file to UTF-8.
std::string Cp1251ToUtf8(const std::string &Text);

// A text of a project file as the summary and the project list show it:
// decoded to UTF-8; past TMolvarProject::SummaryTextLimit bytes cut (never
// inside a CR LF pair) and followed by TMolvarProject::SummaryCut.
std::string SummaryText(const std::string &Text);

// A file name's bytes as UTF-8 text for display: unchanged when they are
// valid UTF-8, otherwise decoded as Windows-1251 (names copied from Windows
// archives). The file is still opened by its own bytes.
std::string FileNameToUtf8(const std::string &Name);
