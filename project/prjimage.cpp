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

TImageFormat ImageFormatOf(const std::string &Path)
{
    const std::string Ext = Lower(std::filesystem::path(Path).extension().string());
    if (Ext == ".hex" || Ext == ".ihex")
        return TImageFormat::IntelHex;
    if (Ext == ".elf")
        return TImageFormat::Elf;
    return TImageFormat::Project;
}

namespace {

bool LoadAs(TImageFormat Format, const std::string &Path, TMolvarProject &Project, TImageFault &Fault,
            TLoadStop Stop)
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

    bool Ok = false;
    switch (Format) {
    case TImageFormat::IntelHex:
        Ok = ParseIntelHex(Bytes, Path, Project, Fault, Stop);
        break;
    case TImageFormat::Elf:
        Ok = ParseElfImage(Bytes, Path, Project, Fault, Stop);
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

bool LoadImageFile(const std::string &Path, TMolvarProject &Project, TImageFault &Fault, TLoadStop Stop)
{
    return LoadAs(ImageFormatOf(Path), Path, Project, Fault, Stop);
}

bool LoadProjectFile(const std::string &Path, TMolvarProject &Project, TImageFault &Fault, TLoadStop Stop)
{
    return LoadAs(TImageFormat::Project, Path, Project, Fault, Stop);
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
