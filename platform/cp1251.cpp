// Windows-1251 text as UTF-8. See cp1251.h.

#include "cp1251.h"

#include <cstddef>

std::string Cp1251ToUtf8(const std::string &Text)
{
    // The upper half of Windows-1251 (0x98 is unassigned and shows as U+FFFD).
    static const char16_t Upper[64] = {
        0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
        0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
        0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
        0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
        0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
        0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
        0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    };
    std::string Result;
    Result.reserve(Text.size() * 2);
    for (unsigned char c : Text) {
        char16_t u;
        if (c < 0x80) {
            Result += char(c);
            continue;
        }
        u = c < 0xC0 ? Upper[c - 0x80] : char16_t(0x0410 + (c - 0xC0));   // А..я from 0xC0
        if (u < 0x800) {
            Result += char(0xC0 | (u >> 6));
            Result += char(0x80 | (u & 0x3F));
        } else {
            Result += char(0xE0 | (u >> 12));
            Result += char(0x80 | ((u >> 6) & 0x3F));
            Result += char(0x80 | (u & 0x3F));
        }
    }
    return Result;
}

namespace {

// Length of the UTF-8 sequence that starts at p (at most End - p bytes), or 0
// when none does: overlong forms, surrogates and values above U+10FFFF are
// no UTF-8.
size_t Utf8Sequence(const unsigned char *p, const unsigned char *End)
{
    const unsigned c = p[0];
    if (c < 0x80)
        return 1;
    size_t n;
    unsigned Min, Value;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, Min = 0x80, Value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, Min = 0x800, Value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, Min = 0x10000, Value = c & 0x07;
    } else {
        return 0;
    }
    if (size_t(End - p) < n)
        return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        Value = (Value << 6) | (p[i] & 0x3F);
    }
    if (Value < Min || Value > 0x10FFFF || (Value >= 0xD800 && Value <= 0xDFFF))
        return 0;
    return n;
}

bool IsUtf8(const std::string &Text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(Text.data());
    const auto *End = p + Text.size();
    while (p != End) {
        const size_t n = Utf8Sequence(p, End);
        if (n == 0)
            return false;
        p += n;
    }
    return true;
}

} // namespace

std::string FileNameToUtf8(const std::string &Name)
{
    return IsUtf8(Name) ? Name : Cp1251ToUtf8(Name);
}
