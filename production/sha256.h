#pragma once
// SHA-256 through libgcrypt (the maintained implementation both builds link:
// Debian's libgcrypt20-dev, and libgcrypt-mingw-w64-dev for Windows).

#include <string>

// The SHA-256 of Bytes as 64 lower-case hexadecimal digits.
std::string Sha256Hex(const std::string &Bytes);
