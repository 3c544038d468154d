#pragma once
// What the line-based image formats (Intel HEX, S-record) share: cutting a
// text into lines, the blanks around a record, its hexadecimal digits, and
// what may follow the end record. Internal to the image loaders.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hexfmt.h"
#include "prjimage.h"

namespace textlines {

constexpr char DosEndOfFile = 0x1A;   // Ctrl-Z, which old DOS tools append
// Lines between two looks at the caller's stop flag.
constexpr int StopCheckLines = 4096;

// The lines of Text, one at a time: CR, LF or CR LF ends one.
class TLines
{
public:
    explicit TLines(std::string_view Text) : FText(Text) {}
    // The next line (without its end) and its number from 1; false after the last.
    bool Next(std::string_view &Line, int &Number)
    {
        if (FPos >= FText.size())
            return false;
        size_t End = FText.find_first_of("\r\n", FPos);
        if (End == std::string_view::npos)
            End = FText.size();
        Line = FText.substr(FPos, End - FPos);
        if (End == FText.size())
            FPos = End;
        else if (FText[End] == '\r' && End + 1 < FText.size() && FText[End + 1] == '\n')
            FPos = End + 2;
        else
            FPos = End + 1;
        Number = ++FNumber;
        return true;
    }

private:
    std::string_view FText;
    size_t FPos = 0;
    int FNumber = 0;
};

// Line without the spaces and tabs around it.
inline std::string_view TrimBlanks(std::string_view Line)
{
    while (!Line.empty() && (Line.front() == ' ' || Line.front() == '\t'))
        Line.remove_prefix(1);
    while (!Line.empty() && (Line.back() == ' ' || Line.back() == '\t'))
        Line.remove_suffix(1);
    return Line;
}

// A line that carries nothing after the end record: blank, or only the DOS
// end-of-file mark and NUL padding.
inline bool Empty(std::string_view Line)
{
    for (char c : Line)
        if (c != ' ' && c != '\t' && c != DosEndOfFile && c != '\0')
            return false;
    return true;
}

// The bytes of a record's hexadecimal digits from Line[From] to its end,
// two digits a byte, into Bytes (cleared first). Empty on success; otherwise
// why not: a character that is no digit (with its column from 1) or an odd
// number of digits.
inline std::string HexRecordBytes(std::string_view Line, size_t From, std::vector<uint8_t> &Bytes)
{
    Bytes.clear();
    for (size_t i = From; i < Line.size(); i += 2) {
        const int Hi = HexDigitValue(Line[i]);
        const int Lo = i + 1 < Line.size() ? HexDigitValue(Line[i + 1]) : 0;
        if (Hi < 0 || Lo < 0) {
            const size_t Col = Hi < 0 ? i : i + 1;
            return "column " + std::to_string(Col + 1) + ": " + QuoteFileBytes(Line.substr(Col, 1))
                   + " is no hexadecimal digit";
        }
        if (i + 1 >= Line.size())
            return "an odd number of hexadecimal digits";
        Bytes.push_back(uint8_t(Hi << 4 | Lo));
    }
    return {};
}

inline std::string LineName(int Line)
{
    return "line " + std::to_string(Line);
}

}  // namespace textlines
