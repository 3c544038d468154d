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

#include <cstdint>
#include <memory>
#include <string>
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

class TMolvarProject
{
public:
    TMolvarProject();

    bool Complete = false;   // the last load read the file up to its "q" line
    std::string Name;        // bytes after "Name: " (Windows-1251)
    std::string FileName;    // path of the last load when the file could be read
    std::vector<std::unique_ptr<TMolvarBlock>> Blocks;
    std::string Version;     // bytes after "Ver: "
    std::string Info;        // CR LF + text, for every "Info: " line

    void Clear();
    // Replaces the whole content by the file's. Never throws; read Complete.
    void LoadFromFile(const std::string &Path);
    // Replaces Target by the summary: name, version, information, an empty line,
    // then one "Адрес: $XXXX Размер: $XXXX" line per block. File texts are
    // decoded from Windows-1251 to UTF-8; Info keeps its CR LF pairs inside its line.
    void ShowInfo(std::vector<std::string> &Target) const;
    // The block at Index, lent (valid until the next Clear/load/destruction).
    // Throws std::out_of_range for an index outside 0..BlockCount()-1.
    TMolvarBlock *GetBlock(int32_t Index) const;
    int32_t BlockCount() const;

    // Cuts a file's bytes into lines: CR, LF and CR LF end a line, LF CR is two
    // line ends, a NUL byte ends the text. Exposed for the tests.
    static std::vector<std::string> SplitLines(const std::string &Text);

private:
    // Outcome of ParseLine.
    enum { prGoOn = 0, prStop = 1, prEnd = 2 };
    int ParseLine(const std::vector<std::string> &Lines, size_t &Index);
    bool ParseDataLine(TMolvarBlock &Block, const std::string &Line);
};

// Decodes 8-bit Windows-1251 text from a project file to UTF-8.
std::string Cp1251ToUtf8(const std::string &Text);
