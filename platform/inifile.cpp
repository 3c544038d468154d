#include "inifile.h"

#include <algorithm>
#include <limits>

#include "hexdigit.h"
#include "platformfile.h"

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string TrimBlanks(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Section and key names compare without regard to ASCII case.
bool SameName(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

// What one line of a profile file is.
struct TLineKind {
    enum { Other, Section, Key } Kind = Other;
    std::string Name;   // section or key name, blanks stripped
    std::string Value;  // key value, blanks stripped
};

TLineKind Classify(std::string Text, bool First)
{
    if (First && Text.rfind("\xEF\xBB\xBF", 0) == 0)
        Text.erase(0, 3);  // a UTF-8 byte-order mark before the first line
    TLineKind k;
    const std::string t = TrimBlanks(Text);
    if (!t.empty() && t[0] == '[') {
        const size_t close = t.find(']');
        k.Kind = TLineKind::Section;
        k.Name = TrimBlanks(close == std::string::npos ? t.substr(1) : t.substr(1, close - 1));
    } else if (t.empty() || t[0] != ';') {
        const size_t eq = t.find('=');
        if (eq != std::string::npos && eq > 0) {
            k.Kind = TLineKind::Key;
            k.Name = TrimBlanks(t.substr(0, eq));
            k.Value = TrimBlanks(t.substr(eq + 1));
        }
    }
    return k;
}

std::string NativeLineEnd()
{
#ifdef _WIN32
    return "\r\n";
#else
    return "\n";
#endif
}

}  // namespace

TIniFile::TIniFile(std::string Path) : FPath(std::move(Path))
{
    FOversized = Load(FPath, FLines) == TFound::Oversized;
}

std::string TIniFile::FileName() const
{
    std::string name = platformfile::NameToUtf8(FPath);
#ifdef _WIN32
    std::replace(name.begin(), name.end(), '/', '\\');  // as Windows spells paths
#endif
    return name;
}

TIniFile::TFound TIniFile::Load(const std::string &Path, std::vector<TLine> &Lines)
{
    Lines.clear();
    // The path is looked at before it is opened: opening a device can have
    // effects of its own.
    uint64_t size = 0;
    switch (platformfile::Look(Path, size)) {
    case platformfile::TKind::Missing:
        return TFound::Missing;
    case platformfile::TKind::Regular:
        break;
    default:
        return TFound::Refused;
    }
    if (size > MaxFileSize)
        return TFound::Oversized;

    // At most one byte past the limit is read, however the file grows.
    std::string all;
    switch (platformfile::ReadRegular(Path, size_t(MaxFileSize) + 1, all)) {
    case platformfile::TRead::Missing:
        return TFound::Missing;
    case platformfile::TRead::Refused:
        return TFound::Refused;
    case platformfile::TRead::Ok:
        break;
    }
    if (all.size() > MaxFileSize)
        return TFound::Oversized;

    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] != '\r' && all[i] != '\n')
            continue;
        TLine line{all.substr(start, i - start), {}};
        if (all[i] == '\r' && i + 1 < all.size() && all[i + 1] == '\n') {
            line.End = "\r\n";
            ++i;
        } else {
            line.End = all.substr(i, 1);
        }
        Lines.push_back(std::move(line));
        start = i + 1;
    }
    if (start < all.size())
        Lines.push_back(TLine{all.substr(start), {}});
    return TFound::Read;
}

std::optional<std::string> TIniFile::ReadRaw(const std::string &Section, const std::string &Key) const
{
    bool inSection = false;
    for (size_t i = 0; i < FLines.size(); ++i) {
        const TLineKind k = Classify(FLines[i].Text, i == 0);
        if (k.Kind == TLineKind::Section) {
            if (inSection)
                break;  // only the first section of that name counts
            inSection = SameName(k.Name, Section);
        } else if (inSection && k.Kind == TLineKind::Key && SameName(k.Name, Key)) {
            std::string v = k.Value;
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            return v;
        }
    }
    return std::nullopt;
}

int32_t TIniFile::ReadInteger(const std::string &Section, const std::string &Key, int32_t Default) const
{
    const auto raw = ReadRaw(Section, Key);
    if (!raw)
        return Default;
    return ParseInteger(*raw).value_or(Default);
}

std::optional<int32_t> TIniFile::ParseInteger(const std::string &Text)
{
    const std::string t = TrimBlanks(Text);
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        negative = t[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < t.size() && t[i] == '$') {
        base = 16;
        i += 1;
    } else if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= t.size())
        return std::nullopt;  // no digit at all
    uint64_t value = 0;
    for (; i < t.size(); ++i) {
        const int digit = HexDigitValue(t[i]);   // base 16, and so base 10
        if (digit < 0 || digit >= base)
            return std::nullopt;
        value = value * base + digit;
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    if (base == 10) {
        const uint64_t limit = negative ? uint64_t(std::numeric_limits<int32_t>::max()) + 1
                                        : uint64_t(std::numeric_limits<int32_t>::max());
        if (value > limit)
            return std::nullopt;
    }
    uint32_t bits = uint32_t(value);
    if (negative)
        bits = 0u - bits;
    return int32_t(bits);
}

TIniFile::TWrite TIniFile::WriteString(const std::string &Section, const std::string &Key,
                                       const std::string &Value)
{
    std::vector<TLine> lines;
    const TFound found = Load(FPath, lines);
    if (found != TFound::Missing && found != TFound::Read)
        return TWrite::Failed;  // never replace a file that could not be read

    const std::string entry = Key + '=' + Value;
    const std::string eol = !lines.empty() && !lines.front().End.empty() ? lines.front().End : NativeLineEnd();
    // Index of the first matching section header, the line after its last
    // non-blank line, and the key's own line.
    bool haveHeader = false, haveKey = false;
    size_t insertAt = 0, keyLine = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const TLineKind k = Classify(lines[i].Text, i == 0);
        if (k.Kind == TLineKind::Section) {
            if (haveHeader)
                break;
            if (SameName(k.Name, Section)) {
                haveHeader = true;
                insertAt = i + 1;
            }
        } else if (haveHeader) {
            if (!TrimBlanks(lines[i].Text).empty())
                insertAt = i + 1;
            if (k.Kind == TLineKind::Key && SameName(k.Name, Key)) {
                haveKey = true;
                keyLine = i;
                break;
            }
        }
    }

    auto terminate = [&](size_t i) {
        if (i < lines.size() && lines[i].End.empty())
            lines[i].End = eol;
    };
    if (haveKey) {
        lines[keyLine].Text = entry;  // its line end stays as it was
    } else if (haveHeader) {
        terminate(insertAt - 1);
        lines.insert(lines.begin() + std::ptrdiff_t(insertAt), TLine{entry, eol});
    } else {
        if (!lines.empty())
            terminate(lines.size() - 1);
        if (!lines.empty() && !TrimBlanks(lines.back().Text).empty())
            lines.push_back(TLine{{}, eol});  // a blank line before the new section
        lines.push_back(TLine{'[' + Section + ']', eol});
        lines.push_back(TLine{entry, eol});
    }

    std::string out;
    for (const TLine &l : lines)
        out += l.Text + l.End;
    if (out.size() > MaxFileSize)
        return TWrite::TooLarge;
    if (!platformfile::WriteRegular(FPath, out, found == TFound::Missing))
        return TWrite::Failed;
    FLines = std::move(lines);
    return TWrite::Ok;
}

TIniFile::TWrite TIniFile::WriteInteger(const std::string &Section, const std::string &Key, int32_t Value)
{
    return WriteString(Section, Key, std::to_string(Value));
}
