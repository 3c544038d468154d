#pragma once
// Windows only, internal to the platform layer: what its file calls share.

#include <string>

#include "winapi.h"

namespace winfile {

// Closes a handle when it goes out of scope.
struct THandle {
    HANDLE H = INVALID_HANDLE_VALUE;
    THandle() = default;
    THandle(const THandle &) = delete;
    THandle &operator=(const THandle &) = delete;
    ~THandle()
    {
        if (H != INVALID_HANDLE_VALUE)
            ::CloseHandle(H);
    }
};

// The errors that mean "no such file" (or no such folder on its way).
inline bool NotFound(DWORD Error)
{
    return Error == ERROR_FILE_NOT_FOUND || Error == ERROR_PATH_NOT_FOUND;
}

// A path that names a device (COM1, NUL, CON, also as "C:\folder\COM1" on
// older Windows versions, or \\.\anything): never to be opened as a file,
// since opening a port raises its modem lines and a console has effects of
// its own. A path the system cannot make full is not one (opening it
// reports the fault).
inline bool IsDevicePath(const std::wstring &Path)
{
    const DWORD n = ::GetFullPathNameW(Path.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return false;
    std::wstring Full(n, L'\0');
    const DWORD Got = ::GetFullPathNameW(Path.c_str(), n, Full.data(), nullptr);
    if (Got == 0 || Got >= n)
        return false;
    Full.resize(Got);
    return Full.rfind(L"\\\\.\\", 0) == 0;
}

}  // namespace winfile
