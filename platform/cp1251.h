#pragma once
// Windows-1251, the 8-bit text of project files and of file names copied
// from Windows archives, as UTF-8. Standard C++, no system calls.

#include <string>

// Decodes 8-bit Windows-1251 text from a project file to UTF-8.
std::string Cp1251ToUtf8(const std::string &Text);

// A file name's bytes as UTF-8 text for display: unchanged when they are
// valid UTF-8, otherwise decoded as Windows-1251 (names copied from Windows
// archives). The file is still opened by its own bytes.
std::string FileNameToUtf8(const std::string &Name);
