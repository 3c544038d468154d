// UTF-8 and UTF-16. See utf16.h.

#include "utf16.h"

#ifdef _WIN32

#include <climits>

#include "winapi.h"

namespace {

// Both directions through the system's converter, which counts first and
// converts then. Flags 0 replaces a fault by U+FFFD; the ..._ERR_INVALID_CHARS
// flags make the conversion fail on it.
bool ToUtf16(std::string_view Text, DWORD Flags, std::wstring &Out)
{
    Out.clear();
    if (Text.empty())
        return true;
    if (Text.size() > size_t(INT_MAX))
        return false;
    const int n = ::MultiByteToWideChar(CP_UTF8, Flags, Text.data(), int(Text.size()), nullptr, 0);
    if (n <= 0)
        return false;
    Out.resize(size_t(n));
    if (::MultiByteToWideChar(CP_UTF8, Flags, Text.data(), int(Text.size()), Out.data(), n) != n) {
        Out.clear();
        return false;
    }
    return true;
}

bool ToUtf8(std::wstring_view Text, DWORD Flags, std::string &Out)
{
    Out.clear();
    if (Text.empty())
        return true;
    if (Text.size() > size_t(INT_MAX))
        return false;
    const int n = ::WideCharToMultiByte(CP_UTF8, Flags, Text.data(), int(Text.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return false;
    Out.resize(size_t(n));
    if (::WideCharToMultiByte(CP_UTF8, Flags, Text.data(), int(Text.size()), Out.data(), n, nullptr, nullptr) != n) {
        Out.clear();
        return false;
    }
    return true;
}

}  // namespace

std::wstring Utf16(std::string_view Text)
{
    std::wstring Out;
    ToUtf16(Text, 0, Out);
    return Out;
}

std::string Utf8(std::wstring_view Text)
{
    std::string Out;
    ToUtf8(Text, 0, Out);
    return Out;
}

bool Utf16Strict(std::string_view Text, std::wstring &Out)
{
    return ToUtf16(Text, MB_ERR_INVALID_CHARS, Out);
}

bool Utf8Strict(std::wstring_view Text, std::string &Out)
{
    return ToUtf8(Text, WC_ERR_INVALID_CHARS, Out);
}

bool WidePath(const std::string &Path, std::wstring &Out)
{
    // Strict: a byte that is no UTF-8 would otherwise become U+FFFD and name
    // another file.
    Out.clear();
    return !Path.empty() && Utf16Strict(Path, Out);
}

#endif
