// Loading program images of every supported format, putting in words why a
// file of our own format is not complete, and writing our format. See
// prjimage.h.

#include "prjimage.h"

#include "hexfmt.h"
#include "filereader.h"
#include "filewriter.h"
#include "imagemap.h"

#include <algorithm>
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

bool StartsWith(std::string_view Line, std::string_view Prefix)
{
    return Line.substr(0, Prefix.size()) == Prefix;
}

// A line as it may be quoted in a fault: printable ASCII kept, anything else
// as \xNN, long lines cut.
std::string Quote(std::string_view Line)
{
    constexpr size_t Longest = TParseStop::ExcerptLimit;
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

}  // namespace

std::string QuoteFileBytes(std::string_view Bytes)
{
    return Quote(Bytes);
}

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

std::optional<TImageFormat> ImageFormatOfName(const std::string &Path)
{
    const std::string Ext = Lower(std::filesystem::path(Path).extension().string());
    if (Ext == ".hex" || Ext == ".ihex")
        return TImageFormat::IntelHex;
    if (Ext == ".elf")
        return TImageFormat::Elf;
    if (Ext == ".s19" || Ext == ".s28" || Ext == ".s37" || Ext == ".srec" || Ext == ".mot")
        return TImageFormat::SRecord;
    if (Ext == ".bin")
        return TImageFormat::Binary;
    if (Ext == ".txt")
        return TImageFormat::Project;
    return std::nullopt;
}

TImageFormat ImageFormatOf(const std::string &Path)
{
    return ImageFormatOfName(Path).value_or(TImageFormat::Project);
}

namespace {

struct TFormatWords {
    TImageFormat Format;
    const char *Word, *Name;
};
constexpr TFormatWords FormatWords[] = {
    {TImageFormat::IntelHex, "ihex", "Intel HEX"},
    {TImageFormat::Project, "titxt", "project file"},
    {TImageFormat::SRecord, "srec", "S-record"},
    {TImageFormat::Elf, "elf", "ELF executable"},
    {TImageFormat::Binary, "bin", "raw binary"},
};

}  // namespace

std::optional<TImageFormat> ParseImageFormat(std::string_view Word)
{
    for (const TFormatWords &F : FormatWords)
        if (Word == F.Word)
            return F.Format;
    return std::nullopt;
}

const char *ImageFormatWord(TImageFormat Format)
{
    for (const TFormatWords &F : FormatWords)
        if (Format == F.Format)
            return F.Word;
    return "";
}

const char *ImageFormatName(TImageFormat Format)
{
    for (const TFormatWords &F : FormatWords)
        if (Format == F.Format)
            return F.Name;
    return "";
}

std::optional<TImageFormat> DetectImageFormat(std::string_view Bytes, std::string &Reason)
{
    Reason.clear();
    auto U8 = [&](size_t At) { return At < Bytes.size() ? unsigned(static_cast<unsigned char>(Bytes[At])) : 0x100u; };
    auto U16 = [&](size_t At) { return U8(At) | U8(At + 1) << 8; };
    if (Bytes.substr(0, 4) == std::string_view("\x7F" "ELF", 4))
        return TImageFormat::Elf;
    // COFF: the magic of the MSP430's GNU COFF (F0 00, 92 00), or TI's COFF
    // (version C1 00 / C2 00) with the MSP430's target id A0 00 at 20.
    const unsigned Magic = U16(0);
    if (Magic == 0x00F0 || Magic == 0x0092 || ((Magic == 0x00C1 || Magic == 0x00C2) && U16(20) == 0x00A0)) {
        Reason = "COFF is not supported (magic " + HexWord(Magic) + "); convert it to Intel HEX, S-record or ELF";
        return std::nullopt;
    }
    std::string_view Text = Bytes;
    if (StartsWith(Text, "\xEF\xBB\xBF"))
        Text.remove_prefix(3);   // a UTF-8 byte-order mark
    const size_t First = Text.find_first_not_of(" \t\r\n");
    if (First == std::string_view::npos)
        return std::nullopt;   // nothing but blanks: empty in every format
    Text.remove_prefix(First);
    if (Text[0] == ':')
        return TImageFormat::IntelHex;
    if (Text[0] == 'S' && Text.size() > 1 && Text[1] >= '0' && Text[1] <= '9')
        return TImageFormat::SRecord;
    const std::string_view Line = Text.substr(0, Text.find_first_of("\r\n"));
    if (Text[0] == '@' || StartsWith(Line, "Name:") || StartsWith(Line, "Ver:") || StartsWith(Line, "Info:")
        || Line == "q" || StartsWith(Line, "q "))
        return TImageFormat::Project;
    Reason = "not a format the program reads: it begins with " + Quote(Bytes.substr(0, 16))
             + " (Intel HEX begins with \":\", S-record with \"S0\"..\"S9\", a project file or TI-TXT with "
               "\"@\" or \"Name:\", ELF with 7F \"ELF\"; a raw binary needs --offset ADDR)";
    return std::nullopt;
}

namespace {

bool LoadAs(std::optional<TImageFormat> Named, const std::string &Path, TMolvarProject &Project, TImageFault &Fault,
            TLoadStop Stop, std::optional<uint32_t> Offset, TImageFormat *Loaded)
{
    Project.Clear();
    Fault = {};
    Fault.File = Path;
    std::string Bytes;
    const TFileRead Read = ReadRegularFile(Path, MaxProjectFileBytes, Bytes,
                                           [Stop](int) { return !(Stop && Stop->load()); });
    if (!Read.Ok()) {
        Fault.Reason = FileReadReason(Read, MaxProjectFileBytes);
        Fault.Interrupted = Read.Status == TFileReadStatus::Stopped;
        return false;
    }

    TImageFormat Format = TImageFormat::Project;
    if (Named) {
        Format = *Named;
    } else {
        std::string Why;
        const std::optional<TImageFormat> Found = DetectImageFormat(Bytes, Why);
        if (Found) {
            Format = *Found;
        } else if (Offset && Why.rfind("COFF", 0) != 0) {
            Format = TImageFormat::Binary;   // bytes of no known format, with their address: raw binary
        } else if (!Why.empty()) {
            Fault.Reason = Why;
            return false;
        } else {
            // Only blanks: the loader of the extension's format says so.
            Format = ImageFormatOf(Path);
            if (Format == TImageFormat::Binary)
                Format = TImageFormat::Project;
        }
    }
    if (Format == TImageFormat::Binary && !Offset) {
        Fault.Reason = "a raw binary needs the address of its first byte (--offset ADDR)";
        return false;
    }
    if (Format != TImageFormat::Binary && Offset) {
        Fault.Reason = std::string("is ") + ImageFormatName(Format)
                       + ", not raw binary: --offset is for raw binary only (--format bin reads any file as one)";
        return false;
    }
    if (Loaded)
        *Loaded = Format;

    bool Ok = false;
    switch (Format) {
    case TImageFormat::IntelHex:
        Ok = ParseIntelHex(Bytes, Path, Project, Fault, Stop);
        break;
    case TImageFormat::Elf:
        Ok = ParseElfImage(Bytes, Path, Project, Fault, Stop);
        break;
    case TImageFormat::SRecord:
        Ok = ParseSRecord(Bytes, Path, Project, Fault, Stop);
        break;
    case TImageFormat::Binary:
        Ok = ParseBinaryImage(Bytes, *Offset, Path, Project, Fault);
        break;
    case TImageFormat::Project: {
        // The model's own parser decides, and says where it stopped.
        const TParseStop Where = Project.LoadFromText(Bytes);
        Project.FileName = Path;
        Ok = Project.Complete;
        if (!Ok)
            Fault = ProjectStopFault(Where, Path);
        break;
    }
    }
    if (Ok && !CheckBlocksFit(Project, Fault))
        Ok = false;
    if (!Ok)
        Project.Complete = false;
    return Ok;
}

}  // namespace

bool LoadImageFile(const std::string &Path, TMolvarProject &Project, TImageFault &Fault, TLoadStop Stop,
                   const TImageOptions &Options, TImageFormat *Loaded)
{
    return LoadAs(Options.Format, Path, Project, Fault, Stop, Options.Offset, Loaded);
}

bool LoadProjectFile(const std::string &Path, TMolvarProject &Project, TImageFault &Fault, TLoadStop Stop)
{
    return LoadAs(TImageFormat::Project, Path, Project, Fault, Stop, std::nullopt, nullptr);
}

TImageFault ProjectStopFault(const TParseStop &Stop, const std::string &Path)
{
    TImageFault Fault;
    Fault.File = Path;
    Fault.Line = Stop.Line;
    const std::string Records =
        "a line is \"Name: \", \"Ver: \" or \"Info: \" and a text, \"@\" and a block address, "
        "data bytes after it, or \"q\"";
    switch (Stop.Kind) {
    case TProjectStop::None:
    case TProjectStop::Unreadable:
        Fault.Line = 0;
        Fault.Reason = "is not a complete project file";
        break;
    case TProjectStop::NoLines:
        Fault.Line = 0;
        Fault.Reason = "is empty: a project file ends with a \"q\" line";
        break;
    case TProjectStop::NoEndLine:
        Fault.Reason = "no closing \"q\" line after the last line";
        break;
    case TProjectStop::NulByte:
        Fault.Reason = "a NUL byte ends the text before the closing \"q\" line";
        break;
    case TProjectStop::EmptyLine:
        Fault.Reason = "an empty line before the closing \"q\" line";
        break;
    case TProjectStop::NoRecord:
        Fault.Reason = Quote(Stop.Excerpt) + (Stop.AfterBlock ? " is neither data nor a record; " : " is no record; ")
                       + Records;
        break;
    case TProjectStop::BadBlockStart:
        Fault.Reason = Quote(Stop.Excerpt)
                       + " is no block start: \"@\" must be followed by 1 to 5 hexadecimal digits, at most FFFFF";
        break;
    case TProjectStop::BlockPastEnd:
        Fault.Reason = "a data byte at 100000: the block runs past FFFFF (addresses are 20 bits wide)";
        break;
    case TProjectStop::LeadingSpace:
        Fault.Reason = "a data line begins with a space";
        break;
    case TProjectStop::DoubleSpace:
        Fault.Reason = "two spaces in a row in a data line";
        break;
    case TProjectStop::BadNumber:
        Fault.Reason = Quote(Stop.Excerpt) + " is no hexadecimal number";
        break;
    case TProjectStop::LongNumber:
        Fault.Reason = Quote(Stop.Excerpt) + " has more than 8 significant hexadecimal digits";
        break;
    case TProjectStop::EndInsideBlock:
        Fault.Reason = "the file ends inside the block that starts at line " + std::to_string(Stop.BlockLine)
                       + ": no closing \"q\" line";
        break;
    case TProjectStop::TooManyBlocks:
        Fault.Reason = "a block past the " + std::to_string(TMolvarProject::MaxBlocks)
                       + "th: a project holds at most one block per address";
        break;
    case TProjectStop::NoMemory:
        Fault.Reason = "there is not enough memory to hold the project";
        break;
    }
    return Fault;
}

bool CheckBlocksFit(const TMolvarProject &Project, TImageFault &Fault)
{
    for (size_t i = 0; i < Project.Blocks.size(); ++i) {
        const TMolvarBlock &B = *Project.Blocks[i];
        if (B.Address < 0 || int64_t(B.Address) + B.Size > int64_t(TImageMap::AddressSpace)) {
            Fault = {};
            Fault.File = Project.FileName;
            Fault.Where = "block " + std::to_string(i + 1) + " at " + HexWord(uint32_t(B.Address));
            Fault.Reason = "its " + std::to_string(B.Size) + " bytes run past FFFFF (addresses are 20 bits wide)";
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
    TFileWriter Out;
    return Out.Open(Path, Error) && Out.Commit(ProjectFileText(Project), Error);
}

std::string ImageFileText(const TMolvarProject &Project, TImageFormat Format, const std::string &Path)
{
    switch (Format) {
    case TImageFormat::IntelHex:
        return IntelHexText(Project);
    case TImageFormat::SRecord: {
        const std::string Ext = Lower(std::filesystem::path(Path).extension().string());
        return SRecordText(Project, Ext == ".s19" ? 2 : Ext == ".s28" ? 3 : Ext == ".s37" ? 4 : 0);
    }
    case TImageFormat::Binary:
        return BinaryImageBytes(Project);
    case TImageFormat::Elf:
    case TImageFormat::Project:
        break;
    }
    return ProjectFileText(Project);
}

std::unique_ptr<TMolvarBlock> MakeBlock(uint32_t Address, const uint8_t *Bytes, size_t Count)
{
    auto B = std::make_unique<TMolvarBlock>();
    B->SetAddress(int32_t(Address));
    const size_t Step = TMolvarBlock::DataStep;
    B->Data.assign(std::max<size_t>(Step, (Count + Step - 1) / Step * Step), 0);
    std::copy(Bytes, Bytes + Count, B->Data.begin());
    B->Size = int32_t(Count);
    return B;
}

// ---------------------------------------------------------------------------
// TImageMap

std::string TImageMap::Hex(uint64_t Value)
{
    return HexWord(Value);
}

bool TImageMap::Given(uint32_t Address) const
{
    const TPage *Page = FPages[Address / PageSize].get();
    return Page && Page->From[Address % PageSize] != 0;
}

void TImageMap::ToBlocks(TMolvarProject &Project) const
{
    uint32_t a = 0;
    while (a < AddressSpace) {
        if (!FPages[a / PageSize]) {
            a = (a / PageSize + 1) * PageSize;
            continue;
        }
        if (!Given(a)) {
            ++a;
            continue;
        }
        // A run may go on from one page into the next: its bytes are copied
        // page by page into a block made once at its full size.
        const uint32_t Start = a;
        while (a < AddressSpace && Given(a))
            ++a;
        auto B = MakeBlock(Start, nullptr, 0);
        const size_t Step = TMolvarBlock::DataStep;
        B->Data.assign((size_t(a - Start) + Step - 1) / Step * Step, 0);
        for (uint32_t At = Start; At < a;) {
            const TPage &Page = *FPages[At / PageSize];
            const uint32_t n = std::min(a - At, PageSize - At % PageSize);
            std::copy_n(Page.Bytes.begin() + At % PageSize, n, B->Data.begin() + (At - Start));
            At += n;
        }
        B->Size = int32_t(a - Start);
        Project.Blocks.push_back(std::move(B));
    }
}

std::string ImageName(const std::string &Path)
{
    return std::filesystem::path(Path).stem().string();
}
