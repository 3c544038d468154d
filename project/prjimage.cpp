// Loading program images of every supported format, explaining why a file of
// our own format is not complete, and writing our format. See prjimage.h.

#include "prjimage.h"

#include "hexfmt.h"
#include "imagemap.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

namespace {

std::string Lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

bool IsHexDigit(char c)
{
    return HexDigitValue(c) >= 0;
}

bool StartsWith(std::string_view Line, std::string_view Prefix)
{
    return Line.substr(0, Prefix.size()) == Prefix;
}

// A line as it may be quoted in a fault: printable ASCII kept, anything else
// as \xNN, long lines cut.
std::string Quote(std::string_view Line)
{
    constexpr size_t Longest = 40;
    std::string s = "\"";
    for (size_t i = 0; i < Line.size() && i < Longest; ++i) {
        const unsigned char c = static_cast<unsigned char>(Line[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
            s += char(c);
        else
            s += "\\x" + HexByte(c);
    }
    if (Line.size() > Longest)
        s += "...";
    return s + "\"";
}

// ---- the grammar of our format, as the parser applies it (molvarprj.cpp)

bool IsHeaderRecord(std::string_view Line)
{
    return StartsWith(Line, "Name: ") || StartsWith(Line, "Ver: ") || StartsWith(Line, "Info: ");
}

// A block start line: characters two to five hexadecimal digits (at least
// one), the run of digits going on as far as it goes, the value at most FFFF.
bool BlockAddressOk(std::string_view Line)
{
    if (Line.size() < 2 || Line[0] != '@')
        return false;
    const size_t Fixed = std::min<size_t>(Line.size(), 5);
    size_t End = 1;
    for (; End < Fixed; ++End)
        if (!IsHexDigit(Line[End]))
            return false;
    while (End < Line.size() && IsHexDigit(Line[End]))
        ++End;
    uint32_t Value = 0;
    for (size_t i = 1; i < End; ++i) {
        Value = (Value << 4) | uint32_t(HexDigitValue(Line[i]));
        if (Value > 0xFFFF)
            return false;
    }
    return true;
}

// Whether a data line is accepted whole; Why says what stops it otherwise
// (empty for an empty line).
bool DataLineOk(std::string_view Line, std::string &Why)
{
    Why.clear();
    if (Line.empty())
        return false;
    size_t Pos = 0;
    while (Pos < Line.size()) {
        const size_t Space = Line.find(' ', Pos);
        const std::string_view Token = Line.substr(Pos, Space == std::string_view::npos ? std::string_view::npos
                                                                                       : Space - Pos);
        if (Token.empty()) {
            Why = Pos == 0 ? "a data line begins with a space" : "two spaces in a row in a data line";
            return false;
        }
        int Significant = 0;
        for (char c : Token) {
            if (!IsHexDigit(c)) {
                Why = Quote(Token) + " is no hexadecimal number";
                return false;
            }
            if ((Significant > 0 || c != '0') && ++Significant > 8) {
                Why = Quote(Token) + " has more than 8 significant hexadecimal digits";
                return false;
            }
        }
        Pos = Space == std::string_view::npos ? Line.size() : Space + 1;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------

std::string TImageFault::Text() const
{
    std::string s = File;
    if (Line > 0)
        s += ":" + std::to_string(Line);
    s += ": ";
    if (!Where.empty())
        s += Where + ": ";
    return s + Reason;
}

TImageFormat ImageFormatOf(const std::string &Path)
{
    const std::string Ext = Lower(std::filesystem::path(Path).extension().string());
    if (Ext == ".hex" || Ext == ".ihex")
        return TImageFormat::IntelHex;
    if (Ext == ".elf")
        return TImageFormat::Elf;
    return TImageFormat::Project;
}

bool ReadImageFile(const std::string &Path, std::string &Bytes, TImageFault &Fault)
{
    Fault = {};
    Fault.File = Path;
    Bytes.clear();
    std::error_code Ec;
    if (std::filesystem::is_directory(Path, Ec)) {
        Fault.Reason = "is a folder, not a file";
        return false;
    }
    // Regular files only: a FIFO or a device would block the read or never end.
    const std::filesystem::file_status St = std::filesystem::status(Path, Ec);
    if (!Ec && !std::filesystem::is_regular_file(St)) {
        Fault.Reason = "is not a regular file";
        return false;
    }
    std::FILE *F = std::fopen(Path.c_str(), "rb");
    if (!F) {
        Fault.Reason = std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    char Buf[65536];
    bool Ok = true;
    for (;;) {
        const size_t n = std::fread(Buf, 1, sizeof Buf, F);
        Bytes.append(Buf, n);
        if (Bytes.size() > MaxImageFileBytes) {
            Fault.Reason = "is larger than " + std::to_string(MaxImageFileBytes >> 20) + " MB; no program image is that big";
            Ok = false;
            break;
        }
        if (n < sizeof Buf) {
            if (std::ferror(F)) {
                Fault.Reason = std::string("cannot be read: ") + std::strerror(errno);
                Ok = false;
            }
            break;
        }
    }
    std::fclose(F);
    if (!Ok)
        Bytes.clear();
    return Ok;
}

namespace {

bool LoadAs(TImageFormat Format, const std::string &Path, TMolvarProject &Project, TImageFault &Fault)
{
    Project.Clear();
    std::string Bytes;
    if (!ReadImageFile(Path, Bytes, Fault))
        return false;

    bool Ok = false;
    switch (Format) {
    case TImageFormat::IntelHex:
        Ok = ParseIntelHex(Bytes, Path, Project, Fault);
        break;
    case TImageFormat::Elf:
        Ok = ParseElfImage(Bytes, Path, Project, Fault);
        break;
    case TImageFormat::Project:
        // The model's own parser decides; the explanation only says why.
        Project.LoadFromFile(Path);
        Ok = Project.Complete;
        if (!Ok && !ExplainProjectText(Bytes, Path, Fault)) {
            Fault = {};
            Fault.File = Path;
            Fault.Reason = "is not a complete project file";
        }
        break;
    }
    if (Ok && !CheckBlocksFit(Project, Fault))
        Ok = false;
    if (!Ok)
        Project.Complete = false;
    return Ok;
}

}  // namespace

bool LoadImageFile(const std::string &Path, TMolvarProject &Project, TImageFault &Fault)
{
    return LoadAs(ImageFormatOf(Path), Path, Project, Fault);
}

bool LoadProjectFile(const std::string &Path, TMolvarProject &Project, TImageFault &Fault)
{
    return LoadAs(TImageFormat::Project, Path, Project, Fault);
}

bool ExplainProjectText(const std::string &Text, const std::string &Path, TImageFault &Fault)
{
    Fault = {};
    Fault.File = Path;
    const std::vector<std::string> Lines = TMolvarProject::SplitLines(Text);
    auto At = [&](size_t Index, std::string Reason) {
        Fault.Line = int(Index + 1);
        Fault.Reason = std::move(Reason);
        return true;
    };
    const std::string Records =
        "a line is \"Name: \", \"Ver: \" or \"Info: \" and a text, \"@\" and a block address, "
        "data bytes after it, or \"q\"";

    size_t i = 0;
    while (i < Lines.size()) {
        const std::string &Line = Lines[i];
        if (Line == "q")
            return false;
        if (IsHeaderRecord(Line)) {
            ++i;
            continue;
        }
        if (!Line.empty() && Line[0] == '@') {
            if (!BlockAddressOk(Line))
                return At(i, Quote(Line) + " is no block start: \"@\" must be followed by 1 to 4 hexadecimal "
                             "digits, at most FFFF");
            const size_t Start = i;
            std::string Why;
            for (++i; i < Lines.size() && DataLineOk(Lines[i], Why); ++i) {
            }
            if (i == Lines.size())
                return At(i - 1, "the file ends inside the block that starts at line " + std::to_string(Start + 1)
                                     + ": no closing \"q\" line");
            const std::string &Next = Lines[i];
            if (Next == "q" || IsHeaderRecord(Next) || (!Next.empty() && Next[0] == '@'))
                continue;   // the block ended; the line is read again as a record
            if (!Next.empty() && (Next[0] == ' ' || IsHexDigit(Next[0])) && !Why.empty())
                return At(i, Why);
            return At(i, Next.empty() ? "an empty line before the closing \"q\" line"
                                      : Quote(Next) + " is neither data nor a record; " + Records);
        }
        if (Line.empty())
            return At(i, "an empty line before the closing \"q\" line");
        return At(i, Quote(Line) + " is no record; " + Records);
    }

    // The lines ran out before a "q".
    const size_t Nul = Text.find('\0');
    if (Nul != std::string::npos) {
        // The line the NUL stands on, counted as SplitLines counts.
        const size_t Before = TMolvarProject::SplitLines(Text.substr(0, Nul) + "x").size();
        return At(Before - 1, "a NUL byte ends the text before the closing \"q\" line");
    }
    if (Lines.empty()) {
        Fault.Reason = "is empty: a project file ends with a \"q\" line";
        return true;
    }
    return At(Lines.size() - 1, "no closing \"q\" line after the last line");
}

bool CheckBlocksFit(const TMolvarProject &Project, TImageFault &Fault)
{
    for (size_t i = 0; i < Project.Blocks.size(); ++i) {
        const TMolvarBlock &B = *Project.Blocks[i];
        if (B.Address < 0 || int64_t(B.Address) + B.Size > int64_t(TImageMap::AddressSpace)) {
            Fault = {};
            Fault.File = Project.FileName;
            Fault.Where = "block " + std::to_string(i + 1) + " at " + HexWord(uint32_t(B.Address));
            Fault.Reason = "its " + std::to_string(B.Size) + " bytes run past FFFF (the loader reaches 16-bit "
                           "addresses only)";
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Writing

std::string ProjectFileText(const TMolvarProject &Project)
{
    constexpr size_t BytesPerLine = 16;
    auto OneLine = [](std::string s) {
        for (char &c : s)
            if (c == '\r' || c == '\n' || c == '\0')
                c = ' ';
        return s;
    };

    std::string Text;
    Text += "Name: " + OneLine(Project.Name) + "\r\n";
    Text += "Ver: " + OneLine(Project.Version) + "\r\n";
    if (!Project.Info.empty()) {
        // Info holds CR LF before every line's text.
        std::string_view Rest(Project.Info);
        if (StartsWith(Rest, "\r\n"))
            Rest.remove_prefix(2);
        for (;;) {
            const size_t End = Rest.find("\r\n");
            Text += "Info: " + OneLine(std::string(Rest.substr(0, End))) + "\r\n";
            if (End == std::string_view::npos)
                break;
            Rest.remove_prefix(End + 2);
        }
    }
    for (const auto &B : Project.Blocks) {
        Text += "@" + HexWord(uint32_t(B->Address)) + "\r\n";
        for (int32_t i = 0; i < B->Size; ++i) {
            Text += HexByte(B->GetByte(i));
            Text += (size_t(i) % BytesPerLine == BytesPerLine - 1 || i + 1 == B->Size) ? "\r\n" : " ";
        }
    }
    Text += "q\r\n";
    return Text;
}

bool SaveProjectFile(const TMolvarProject &Project, const std::string &Path, std::string &Error)
{
    TImageFault Fault;
    if (!CheckBlocksFit(Project, Fault)) {
        Error = Fault.Where + ": " + Fault.Reason;
        return false;
    }
    const std::string Text = ProjectFileText(Project);
    const std::string Temp = Path + ".part";
    std::FILE *F = std::fopen(Temp.c_str(), "wb");
    if (!F) {
        Error = Temp + ": cannot be created: " + std::strerror(errno);
        return false;
    }
    const bool Written = std::fwrite(Text.data(), 1, Text.size(), F) == Text.size();
    const int WriteErrno = errno;
    const bool Closed = std::fclose(F) == 0;
    if (!Written || !Closed) {
        Error = Temp + ": cannot be written: " + std::strerror(Written ? errno : WriteErrno);
        std::remove(Temp.c_str());
        return false;
    }
    std::error_code Ec;
    std::filesystem::rename(Temp, Path, Ec);
    if (Ec) {
        Error = Path + ": cannot be replaced: " + Ec.message();
        std::remove(Temp.c_str());
        return false;
    }
    return true;
}

std::unique_ptr<TMolvarBlock> MakeBlock(uint16_t Address, const uint8_t *Bytes, size_t Count)
{
    auto B = std::make_unique<TMolvarBlock>();
    B->SetAddress(Address);
    const size_t Step = TMolvarBlock::DataStep;
    B->Data.assign(std::max<size_t>(Step, (Count + Step - 1) / Step * Step), 0);
    std::copy(Bytes, Bytes + Count, B->Data.begin());
    B->Size = int32_t(Count);
    return B;
}

// ---------------------------------------------------------------------------
// TImageMap

std::string TImageMap::Hex(uint32_t Value)
{
    return HexWord(Value);
}

void TImageMap::ToBlocks(TMolvarProject &Project) const
{
    uint32_t a = 0;
    while (a < AddressSpace) {
        if (FFrom[a] == 0) {
            ++a;
            continue;
        }
        const uint32_t Start = a;
        while (a < AddressSpace && FFrom[a] != 0)
            ++a;
        Project.Blocks.push_back(MakeBlock(uint16_t(Start), FBytes.data() + Start, a - Start));
    }
}

std::string ImageName(const std::string &Path)
{
    return std::filesystem::path(Path).stem().string();
}
