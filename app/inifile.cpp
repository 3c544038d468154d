#include "inifile.h"

#include <limits>
#include <string>

#include <QFile>

#include "hexfmt.h"
#include "platformfile.h"

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArray TrimBlanks(const QByteArray &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

// Section and key names compare without regard to ASCII case.
bool SameName(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// What one line of a profile file is.
struct TLineKind {
    enum { Other, Section, Key } Kind = Other;
    QByteArray Name;   // section or key name, blanks stripped
    QByteArray Value;  // key value, blanks stripped
};

TLineKind Classify(QByteArray Text, bool First)
{
    if (First && Text.startsWith("\xEF\xBB\xBF"))
        Text.remove(0, 3);  // a UTF-8 byte-order mark before the first line
    TLineKind k;
    const QByteArray t = TrimBlanks(Text);
    if (t.startsWith('[')) {
        const qsizetype close = t.indexOf(']');
        k.Kind = TLineKind::Section;
        k.Name = TrimBlanks(t.mid(1, close < 0 ? -1 : close - 1));
    } else if (!t.startsWith(';')) {
        const qsizetype eq = t.indexOf('=');
        if (eq > 0) {
            k.Kind = TLineKind::Key;
            k.Name = TrimBlanks(t.left(eq));
            k.Value = TrimBlanks(t.mid(eq + 1));
        }
    }
    return k;
}

QByteArray NativeLineEnd()
{
#ifdef Q_OS_WIN
    return QByteArrayLiteral("\r\n");
#else
    return QByteArrayLiteral("\n");
#endif
}

}  // namespace

TIniFile::TIniFile(const QByteArray &Path) : FPath(Path)
{
    FOversized = Load(FPath, FLines) == TFound::Oversized;
}

TIniFile::TIniFile(const QString &Path) : TIniFile(QFile::encodeName(Path))
{
}

QString TIniFile::FileName() const
{
    return QString::fromStdString(platformfile::NameToUtf8(FPath.toStdString()));
}

TIniFile::TFound TIniFile::Load(const QByteArray &Path, QList<TLine> &Lines)
{
    Lines.clear();
    // The path is looked at before it is opened: opening a device can have
    // effects of its own.
    uint64_t size = 0;
    switch (platformfile::Look(Path.toStdString(), size)) {
    case platformfile::TKind::Missing:
        return TFound::Missing;
    case platformfile::TKind::Regular:
        break;
    default:
        return TFound::Refused;
    }
    if (size > uint64_t(MaxFileSize))
        return TFound::Oversized;

    // At most one byte past the limit is read, however the file grows.
    std::string bytes;
    switch (platformfile::ReadRegular(Path.toStdString(), size_t(MaxFileSize) + 1, bytes)) {
    case platformfile::TRead::Missing:
        return TFound::Missing;
    case platformfile::TRead::Refused:
        return TFound::Refused;
    case platformfile::TRead::Ok:
        break;
    }
    if (qint64(bytes.size()) > MaxFileSize)
        return TFound::Oversized;
    const QByteArray all = QByteArray::fromStdString(bytes);

    qsizetype start = 0;
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all[i] != '\r' && all[i] != '\n')
            continue;
        TLine line{all.mid(start, i - start), {}};
        if (all[i] == '\r' && i + 1 < all.size() && all[i + 1] == '\n') {
            line.End = QByteArrayLiteral("\r\n");
            ++i;
        } else {
            line.End = all.mid(i, 1);
        }
        Lines.append(line);
        start = i + 1;
    }
    if (start < all.size())
        Lines.append(TLine{all.mid(start), {}});
    return TFound::Read;
}

std::optional<QByteArray> TIniFile::ReadRaw(const QString &Section, const QString &Key) const
{
    const QByteArray section = Section.toUtf8();
    const QByteArray key = Key.toUtf8();
    bool inSection = false;
    for (qsizetype i = 0; i < FLines.size(); ++i) {
        const TLineKind k = Classify(FLines[i].Text, i == 0);
        if (k.Kind == TLineKind::Section) {
            if (inSection)
                break;  // only the first section of that name counts
            inSection = SameName(k.Name, section);
        } else if (inSection && k.Kind == TLineKind::Key && SameName(k.Name, key)) {
            QByteArray v = k.Value;
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.mid(1, v.size() - 2);
            return v;
        }
    }
    return std::nullopt;
}

int32_t TIniFile::ReadInteger(const QString &Section, const QString &Key, int32_t Default) const
{
    const auto raw = ReadRaw(Section, Key);
    if (!raw)
        return Default;
    return ParseInteger(*raw).value_or(Default);
}

std::optional<int32_t> TIniFile::ParseInteger(const QByteArray &Text)
{
    const QByteArray t = TrimBlanks(Text);
    qsizetype i = 0;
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
        const int digit = HexDigitValue(t[i]);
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

TIniFile::TWrite TIniFile::WriteString(const QString &Section, const QString &Key, const QString &Value)
{
    QList<TLine> lines;
    const TFound found = Load(FPath, lines);
    if (found != TFound::Missing && found != TFound::Read)
        return TWrite::Failed;  // never replace a file that could not be read

    const QByteArray section = Section.toUtf8();
    const QByteArray entry = Key.toUtf8() + '=' + Value.toUtf8();
    const QByteArray eol = !lines.isEmpty() && !lines.front().End.isEmpty() ? lines.front().End
                                                                             : NativeLineEnd();
    // Index of the first matching section header, the line after its last
    // non-blank line, and the key's own line.
    qsizetype header = -1, insertAt = -1, keyLine = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const TLineKind k = Classify(lines[i].Text, i == 0);
        if (k.Kind == TLineKind::Section) {
            if (header >= 0)
                break;
            if (SameName(k.Name, section)) {
                header = i;
                insertAt = i + 1;
            }
        } else if (header >= 0) {
            if (!TrimBlanks(lines[i].Text).isEmpty())
                insertAt = i + 1;
            if (k.Kind == TLineKind::Key && SameName(k.Name, Key.toUtf8())) {
                keyLine = i;
                break;
            }
        }
    }

    auto terminate = [&](qsizetype i) {
        if (i >= 0 && i < lines.size() && lines[i].End.isEmpty())
            lines[i].End = eol;
    };
    if (keyLine >= 0) {
        lines[keyLine].Text = entry;  // its line end stays as it was
    } else if (header >= 0) {
        terminate(insertAt - 1);
        lines.insert(insertAt, TLine{entry, eol});
    } else {
        terminate(lines.size() - 1);
        if (!lines.isEmpty() && !TrimBlanks(lines.back().Text).isEmpty())
            lines.append(TLine{{}, eol});  // a blank line before the new section
        lines.append(TLine{'[' + section + ']', eol});
        lines.append(TLine{entry, eol});
    }

    QByteArray out;
    for (const TLine &l : lines)
        out += l.Text + l.End;
    if (out.size() > MaxFileSize)
        return TWrite::TooLarge;
    if (!platformfile::WriteRegular(FPath.toStdString(), out.toStdString(), found == TFound::Missing))
        return TWrite::Failed;
    FLines = lines;
    return TWrite::Ok;
}

TIniFile::TWrite TIniFile::WriteInteger(const QString &Section, const QString &Key, int32_t Value)
{
    return WriteString(Section, Key, QString::number(Value));
}
