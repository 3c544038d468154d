#include "projectlist.h"

#include <algorithm>

#include "platformfile.h"

namespace {

// The next code point of UTF-8 text at I (moved past it); a byte that starts
// no valid sequence stands for itself.
char32_t NextCodePoint(const std::string &Text, size_t &I)
{
    const auto b = [&](size_t k) { return static_cast<unsigned char>(Text[k]); };
    const unsigned char c = b(I);
    const int more = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : 0;
    char32_t cp = c & (0x3F >> more);
    for (int k = 1; k <= more; ++k) {
        if (I + k >= Text.size() || (b(I + k) & 0xC0) != 0x80) {
            ++I;
            return c;
        }
        cp = (cp << 6) | (b(I + k) & 0x3F);
    }
    I += size_t(more) + 1;
    return more ? cp : c;
}

// Capital and small letter side by side: the capital at an even code point
// (EvenCapital) or an odd one.
char32_t FoldPair(char32_t c, bool EvenCapital)
{
    return (c % 2 == 0) == EvenCapital ? c + 1 : c;
}

// The small letter of a capital in the scripts that project names use
// (Latin with its accented letters, Greek, Cyrillic); anything else as it is.
char32_t FoldCase(char32_t c)
{
    if (c >= U'A' && c <= U'Z')
        return c + 0x20;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)  // Latin-1 capitals, not the sign ×
        return c + 0x20;
    if (c >= 0x100 && c <= 0x137)
        return FoldPair(c, true);
    if (c >= 0x139 && c <= 0x148)
        return FoldPair(c, false);
    if (c >= 0x14A && c <= 0x177)
        return FoldPair(c, true);
    if (c == 0x178)
        return 0xFF;
    if (c >= 0x179 && c <= 0x17E)
        return FoldPair(c, false);
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2)  // Greek capitals
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40F)  // Cyrillic Ѐ..Џ
        return c + 0x50;
    if (c >= 0x410 && c <= 0x42F)  // Cyrillic А..Я
        return c + 0x20;
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
        return FoldPair(c, true);  // the paired letters of the wider Cyrillic range
    return c;
}

}  // namespace

bool ShownNameLess(const std::string &A, const std::string &B)
{
    size_t i = 0, j = 0;
    while (i < A.size() && j < B.size()) {
        const char32_t a = FoldCase(NextCodePoint(A, i)), b = FoldCase(NextCodePoint(B, j));
        if (a != b)
            return a < b;
    }
    if (i < A.size() || j < B.size())
        return j < B.size();  // the shorter one first
    return A < B;
}

namespace {

std::u32string Folded(const std::string &Text)
{
    std::u32string Out;
    for (size_t i = 0; i < Text.size();)
        Out += FoldCase(NextCodePoint(Text, i));
    return Out;
}

}  // namespace

bool RowMatches(const TProjectRow &Row, const std::string &Filter)
{
    const std::u32string Want = Folded(Filter);
    return Want.empty() || Folded(Row.Caption).find(Want) != std::u32string::npos
           || Folded(Row.Shown).find(Want) != std::u32string::npos;
}

std::string FileExtension(const std::string &FileName)
{
    const size_t pos = FileName.find_last_of(".\\:");
    if (pos == std::string::npos || FileName[pos] != '.')
        return {};
    return FileName.substr(pos);
}

std::vector<TProjectRow> ScanProjects(const std::string &Folder, bool &AnyFile)
{
    // Subfolders are not searched. The folder's own order looks random on
    // Linux file systems, hence the sort. Only ordinary files are looked at:
    // reading a FIFO would wait for a writer forever.
    std::vector<TProjectRow> rows;
    const std::vector<std::string> names = platformfile::OrdinaryFiles(Folder);
    AnyFile = !names.empty();
    for (const std::string &name : names) {
        // Only these two extensions, byte for byte: ".TXT" is no project file.
        const std::string ext = FileExtension(name);
        if (ext != ".txt" && ext != ".mlv")
            continue;
        TMolvarProject file;
        file.LoadFromFile(Folder + name);
        if (!file.Complete)
            continue;
        // Cut like the summary: a huge Name would hold up every repaint of the
        // list. A file name that is no UTF-8 (copied from a Windows archive)
        // shows decoded; the row keeps the bytes to open the file by.
        rows.push_back({SummaryText(file.Name), platformfile::NameToUtf8(name), name});
    }
    std::sort(rows.begin(), rows.end(), [](const TProjectRow &a, const TProjectRow &b) {
        if (ShownNameLess(a.Shown, b.Shown))
            return true;
        if (ShownNameLess(b.Shown, a.Shown))
            return false;
        return a.File < b.File;
    });
    return rows;
}

std::string SummaryOf(const TMolvarProject &Project)
{
    // ShowInfo cuts every text to a bounded size, so any project shows at once.
    std::vector<std::string> lines;
    Project.ShowInfo(lines);
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i)
            text += '\n';
        text += lines[i];
    }
    // The information text carries CR LF pairs: each starts a line of the pane.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    return out;
}
