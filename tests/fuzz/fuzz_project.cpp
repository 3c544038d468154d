// Fuzz target of the project loader: any bytes as the text of a project file.
//
// Besides memory errors (found by the sanitizers it is built with), every
// input is checked for:
//   - the model's invariants: at most MaxBlocks blocks, each at an address of
//     the 16-bit space, Size within Data, Data a positive multiple of DataStep;
//     Info empty or beginning with CR LF; no CR, LF or NUL inside a text;
//   - the line cutter agreeing with a plain second cutter written from the
//     line rules (CR, LF, CR LF end a line, LF CR is two, NUL ends the text);
//   - the stop the parser reports: none exactly when complete, on a line that
//     exists, quoting bytes of that very line;
//   - a complete project written out again in the file format and loaded back
//     being complete and the same;
//   - a summary of bounded size, whatever the texts.
// A broken check aborts, which the fuzzer reports as a crash with its input.

#include "molvarprj.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "hexfmt.h"

namespace {

void Check(bool Ok, const char *What)
{
    if (!Ok) {
        std::fprintf(stderr, "fuzz_project: check failed: %s\n", What);
        std::abort();
    }
}

// The line rules, written out once more the plain way.
std::vector<std::string> ReferenceLines(std::string_view Text)
{
    const size_t Nul = Text.find('\0');
    if (Nul != std::string_view::npos)
        Text = Text.substr(0, Nul);
    std::vector<std::string> Lines;
    std::string Line;
    size_t i = 0;
    while (i < Text.size()) {
        const char c = Text[i++];
        if (c == '\r' || c == '\n') {
            Lines.push_back(Line);
            Line.clear();
            if (c == '\r' && i < Text.size() && Text[i] == '\n')
                ++i;
        } else {
            Line += c;
        }
    }
    if (!Line.empty())
        Lines.push_back(Line);
    return Lines;
}

bool Plain(const std::string &Text)
{
    return Text.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

void CheckModel(const TMolvarProject &p)
{
    Check(p.Blocks.size() <= TMolvarProject::MaxBlocks, "block count");
    Check(p.BlockCount() == int32_t(p.Blocks.size()), "BlockCount");
    for (const auto &b : p.Blocks) {
        Check(b->Address >= 0 && uint32_t(b->Address) < TMolvarProject::AddressSpace, "block address");
        Check(b->Size < 0 || uint64_t(b->Address) + uint64_t(b->Size) <= TMolvarProject::AddressSpace,
              "no block past FFFFF");
        Check(b->Size >= 0 && size_t(b->Size) <= b->Data.size(), "block size");
        Check(!b->Data.empty() && b->Data.size() % TMolvarBlock::DataStep == 0, "block capacity");
        Check(b->GetByte(b->Size) == 0 && b->GetByte(-1) == 0, "GetByte outside");
    }
    Check(Plain(p.Name) && Plain(p.Version), "Name and Version are one line");
    Check(p.Info.empty() || p.Info.compare(0, 2, "\r\n") == 0, "Info begins with CR LF");
    Check(p.Info.find('\0') == std::string::npos, "no NUL in Info");
}

// A project in the file format: what loads back as the same project.
std::string Write(const TMolvarProject &p)
{
    std::string Text = "Name: " + p.Name + "\r\nVer: " + p.Version + "\r\n";
    for (size_t Start = 2; Start <= p.Info.size(); ) {   // Info is CR LF text CR LF text ...
        size_t End = p.Info.find("\r\n", Start);
        if (End == std::string::npos)
            End = p.Info.size();
        Text += "Info: " + p.Info.substr(Start, End - Start) + "\r\n";
        Start = End + 2;
    }
    for (const auto &b : p.Blocks) {
        Text += "@" + HexWord(uint32_t(b->Address)) + "\r\n";
        for (int32_t i = 0; i < b->Size; ++i)
            Text += HexByte(b->GetByte(i)) + ((i % 16 == 15 || i + 1 == b->Size) ? "\r\n" : " ");
    }
    return Text + "q\r\n";
}

bool Same(const TMolvarProject &a, const TMolvarProject &b)
{
    if (a.Name != b.Name || a.Version != b.Version || a.Info != b.Info || a.Blocks.size() != b.Blocks.size())
        return false;
    for (size_t i = 0; i < a.Blocks.size(); ++i) {
        const TMolvarBlock &x = *a.Blocks[i], &y = *b.Blocks[i];
        if (x.Address != y.Address || x.Size != y.Size)
            return false;
        for (int32_t k = 0; k < x.Size; ++k)
            if (x.GetByte(k) != y.GetByte(k))
                return false;
    }
    return true;
}

// Where the parse stopped must name a real line and quote it faithfully.
void CheckStop(const TParseStop &Stop, const TMolvarProject &p, const std::vector<std::string> &Lines)
{
    Check((Stop.Kind == TProjectStop::None) == p.Complete, "a stop exactly when not complete");
    Check(Stop.Excerpt.size() <= TParseStop::ExcerptLimit + 1, "excerpt bounded");
    switch (Stop.Kind) {
    case TProjectStop::None:
    case TProjectStop::NoLines:
        Check(Stop.Line == 0, "no line for none");
        Check(Stop.Kind == TProjectStop::None || Lines.empty(), "no lines");
        return;
    case TProjectStop::NulByte:
        // The NUL stands on the last line, or on the one after it.
        Check(Stop.Line >= 1 && size_t(Stop.Line) <= Lines.size() + 1, "NUL line");
        return;
    case TProjectStop::NoEndLine:
    case TProjectStop::EndInsideBlock:
        Check(size_t(Stop.Line) == Lines.size(), "the lines ran out at the last one");
        Check(Stop.Kind == TProjectStop::NoEndLine
                  || (Stop.BlockLine >= 1 && Stop.BlockLine <= Stop.Line && Lines[size_t(Stop.BlockLine - 1)][0] == '@'),
              "the block's line");
        return;
    default:
        break;
    }
    Check(Stop.Line >= 1 && size_t(Stop.Line) <= Lines.size(), "the stop's line exists");
    const std::string &Line = Lines[size_t(Stop.Line - 1)];
    switch (Stop.Kind) {
    case TProjectStop::EmptyLine:
        Check(Line.empty(), "an empty line");
        break;
    case TProjectStop::NoRecord:
    case TProjectStop::BadBlockStart:
        Check(!Line.empty() && Line.compare(0, Stop.Excerpt.size(), Stop.Excerpt) == 0, "the line quoted");
        break;
    case TProjectStop::BadNumber:
    case TProjectStop::LongNumber:
    case TProjectStop::BlockPastEnd:
        Check(!Stop.Excerpt.empty() && Line.find(Stop.Excerpt) != std::string::npos, "the token quoted");
        break;
    case TProjectStop::LeadingSpace:
        Check(!Line.empty() && Line[0] == ' ', "a leading space");
        break;
    case TProjectStop::DoubleSpace:
        Check(Line.find("  ") != std::string::npos, "two spaces");
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const std::string_view Text(reinterpret_cast<const char *>(Data), Size);

    TMolvarProject p;
    const TParseStop Stop = p.LoadFromText(Text);
    CheckModel(p);
    Check(p.FileName.empty(), "no file name from memory");

    const std::vector<std::string> Lines = ReferenceLines(Text);
    Check(TMolvarProject::SplitLines(Text) == Lines, "line cutting");
    CheckStop(Stop, p, Lines);

    if (p.Complete) {
        TMolvarProject q;
        q.LoadFromText(Write(p));
        Check(q.Complete, "written-out project loads complete");
        Check(Same(p, q), "written-out project loads the same");
    }

    // Each text shows at most its limit in bytes of the file, at most three
    // bytes of UTF-8 each, plus the caption and the mark of the cut.
    std::vector<std::string> Summary;
    p.ShowInfo(Summary);
    Check(Summary.size() >= 4 && Summary.size() <= 4 + TMolvarProject::SummaryBlockLimit + 1, "summary lines");
    for (size_t i = 0; i < 3; ++i)
        Check(Summary[i].size() <= 32 + 3 * TMolvarProject::SummaryTextLimit, "summary text bounded");
    return 0;
}
