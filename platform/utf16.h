#pragma once
// UTF-8, the text and the paths inside the program, and UTF-16, the text of
// the Win32 "W" calls: the one conversion between the two. Windows only.
//
// Two kinds: text to be shown (the window's controls, the console) keeps a
// fault visible as U+FFFD, as the system converts it; a name (a path, an
// argument) must not change into another one, so a fault refuses it.

#ifdef _WIN32

#include <string>
#include <string_view>

// UTF-8 text as UTF-16; a byte that is no UTF-8 becomes U+FFFD.
std::wstring Utf16(std::string_view Text);
// UTF-16 text as UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8(std::wstring_view Text);

// Strict: false, Out empty, when Text holds a byte that is no UTF-8 (Utf16)
// or a lone surrogate (Utf8), which only a program can put in a name. An
// empty Text gives an empty Out and true.
bool Utf16Strict(std::string_view Text, std::wstring &Out);
bool Utf8Strict(std::wstring_view Text, std::string &Out);

// A UTF-8 path as UTF-16 for the "W" calls of Win32 (Utf16Strict). False
// when Path is empty or no valid UTF-8 (it names no file then).
bool WidePath(const std::string &Path, std::wstring &Out);

#endif
