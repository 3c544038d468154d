// The Windows branch of the window's file-system calls (platform/platformfile),
// run as a Windows program (under Wine by tst_platformfile_wine).
//
// Usage: platformfile_wintest FOLDER  (an empty folder, ending with "/")
// Prints one line per failed check; the exit code is the number of failures.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "filereader.h"
#include "platformfile.h"
#include "utf16.h"

namespace {

int Failures = 0;

void Check(bool Ok, const char *What, int Line)
{
    if (!Ok) {
        std::printf("FAIL (line %d): %s\n", Line, What);
        ++Failures;
    }
}

#define CHECK(c) Check((c), #c, __LINE__)

std::string Read(const std::string &Path, size_t Limit = 1000)
{
    std::string Out;
    return platformfile::ReadRegular(Path, Limit, Out) == platformfile::TRead::Ok ? Out : "<refused>";
}

}  // namespace

int main(int argc, char **argv)
{
    using namespace platformfile;
    if (argc != 2) {
        std::printf("usage: platformfile_wintest FOLDER/\n");
        return 100;
    }
    const std::string Dir = argv[1];
    uint64_t Size = 0;

    // Nothing there: missing, whether the file or a folder on the way is.
    CHECK(Look(Dir + "settings.ini", Size) == TKind::Missing);
    CHECK(Look(Dir + "nofolder/settings.ini", Size) == TKind::Missing);
    std::string Out;
    CHECK(ReadRegular(Dir + "settings.ini", 10, Out) == TRead::Missing);
    CHECK(!WriteRegular(Dir + "settings.ini", "x", false));  // only Create makes a file

    // Created once; a second create of the same name fails.
    const std::string Ini = Dir + "settings.ini";
    CHECK(WriteRegular(Ini, "[MainWin]\r\nLeft=6\r\n", true));
    CHECK(!WriteRegular(Ini, "again", true));
    CHECK(Look(Ini, Size) == TKind::Regular && Size == 19);
    CHECK(Read(Ini) == "[MainWin]\r\nLeft=6\r\n");
    CHECK(Read(Ini, 19) == "[MainWin]\r\nLeft=6\r\n");  // exactly Limit bytes
    CHECK(Read(Ini, 18) == "<refused>");                // a byte over: not read at all

    // Written in place and cut to the new size: a hard link sees the change.
    const std::string Linked = Dir + "linked.ini";
    CHECK(::CreateHardLinkA(Linked.c_str(), Ini.c_str(), nullptr) != 0);
    CHECK(WriteRegular(Ini, "[A]\r\n", false));
    CHECK(Read(Ini) == "[A]\r\n");
    CHECK(Read(Linked) == "[A]\r\n");

    // Folders and devices are never read or written as files.
    const std::string Sub = Dir + "sub";
    CHECK(::CreateDirectoryA(Sub.c_str(), nullptr) != 0);
    CHECK(Look(Sub, Size) == TKind::Other);
    CHECK(ReadRegular(Sub, 10, Out) == TRead::Refused);
    CHECK(!WriteRegular(Sub, "x", false));
    CHECK(Look("NUL", Size) == TKind::Other);
    CHECK(Look(Dir + "COM1", Size) == TKind::Other);
    CHECK(ReadRegular(Dir + "COM1", 10, Out) == TRead::Refused);
    CHECK(!WriteRegular("NUL", "x", false));

    // The reader under ReadRegular: a file that another program holds open
    // for writing is not read (the read shares reading only), and is read
    // once that program has closed it; a folder and a device say so.
    {
        std::string Text;
        const HANDLE Writer = ::CreateFileA(Ini.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        CHECK(Writer != INVALID_HANDLE_VALUE);
        CHECK(ReadRegularFile(Ini, 100, Text).Status == TFileReadStatus::Locked);
        ::CloseHandle(Writer);
        CHECK(ReadRegularFile(Ini, 100, Text).Ok() && Text == "[A]\r\n");
        CHECK(ReadRegularFile(Ini, 4, Text).Status == TFileReadStatus::TooLarge && Text.empty());
        CHECK(ReadRegularFile(Sub, 100, Text).Status == TFileReadStatus::Folder);
        CHECK(ReadRegularFile(Dir + "COM1", 100, Text).Status == TFileReadStatus::NotRegular);
        CHECK(ReadRegularFile(Dir + "nofolder/x.txt", 100, Text).Status == TFileReadStatus::Missing);
        CHECK(FileReadReason(ReadRegularFile(Dir + "none.txt", 100, Text), 100)
              == "cannot be opened: No such file or directory");
    }

    // The listing: regular files only, neither "."-names nor hidden ones.
    CHECK(WriteRegular(Dir + ".dot.txt", "d", true));
    CHECK(WriteRegular(Dir + "hidden.txt", "h", true));
    CHECK(::SetFileAttributesA((Dir + "hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN) != 0);
    std::string Listed;
    for (const std::string &Name : OrdinaryFiles(Dir))
        Listed += Name + ";";
    CHECK(Listed == "linked.ini;settings.ini;" || Listed == "settings.ini;linked.ini;");
    if (Failures)
        std::printf("listed: %s\n", Listed.c_str());
    CHECK(OrdinaryFiles(Dir + "nofolder/").empty());

    // The program's folder, with "/" separators, holds the program.
    const std::string Exe = ExecutableDir();
    CHECK(!Exe.empty() && Exe.back() == '/' && Exe.find('\\') == std::string::npos);
    CHECK(Look(Exe + "platformfile_wintest.exe", Size) == TKind::Regular);

    // Names are UTF-8 whatever the ANSI code page: names in Cyrillic,
    // Greek and Chinese (which no single code page spells together) are
    // listed as UTF-8, and read and written by the listed text, also in a
    // folder with such a name.
    const std::string Names = Dir + "\xCE\xBF\xCE\xBD\xCF\x8C\xCE\xBC\xCE\xB1\xCF\x84\xCE\xB1/";  // "ονόματα"
    std::wstring WideNames;
    CHECK(WidePath(Names, WideNames));
    CHECK(::CreateDirectoryW(WideNames.c_str(), nullptr) != 0);
    struct TName {
        const wchar_t *Wide;
        const char *Utf8;
    };
    const TName Made[] = {
        {L"\u043F\u0440\u043E\u0431\u0430.txt", "\xD0\xBF\xD1\x80\xD0\xBE\xD0\xB1\xD0\xB0.txt"},  // "проба"
        {L"\u03C0\u03C1\u03BF\u03B2\u03B1.txt", "\xCF\x80\xCF\x81\xCE\xBF\xCE\xB2\xCE\xB1.txt"},  // "προβα"
        {L"\u6D4B\u8BD5.txt", "\xE6\xB5\x8B\xE8\xAF\x95.txt"},                                  // "测试"
        {L"\u00E9.txt", "\xC3\xA9.txt"},                                                        // "é"
    };
    for (const TName &N : Made) {
        const HANDLE H = ::CreateFileW((WideNames + N.Wide).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
        CHECK(H != INVALID_HANDLE_VALUE);
        DWORD Written = 0;
        CHECK(::WriteFile(H, N.Utf8, DWORD(std::strlen(N.Utf8)), &Written, nullptr) != 0);
        ::CloseHandle(H);
    }
    std::vector<std::string> Got = OrdinaryFiles(Names);
    std::sort(Got.begin(), Got.end());
    std::vector<std::string> Want;
    for (const TName &N : Made)
        Want.push_back(N.Utf8);
    std::sort(Want.begin(), Want.end());
    CHECK(Got == Want);
    for (const std::string &Name : Got) {
        std::printf("%s", Got == Want ? "" : ("listed: " + Name + "\n").c_str());
        CHECK(NameToUtf8(Name) == Name);
        CHECK(Look(Names + Name, Size) == TKind::Regular && Size == Name.size());
        CHECK(Read(Names + Name) == Name);
        CHECK(WriteRegular(Names + Name, "rewritten", false));
        CHECK(Read(Names + Name) == "rewritten");
    }
    // The settings file made anew in such a folder, found by its wide name.
    CHECK(WriteRegular(Names + "settings.ini", "[A]\r\n", true));
    CHECK(::GetFileAttributesW((WideNames + L"settings.ini").c_str()) != INVALID_FILE_ATTRIBUTES);
    // Bytes that are no UTF-8 name no file: refused, never another file.
    CHECK(Look(Names + "\xC6.txt", Size) == TKind::Failed);
    CHECK(ReadRegularFile(Names + "\xE9.txt", 100, Out).Status == TFileReadStatus::CannotOpen);
    CHECK(FileReadReason(ReadRegularFile(Names + "\xE9.txt", 100, Out), 100)
          == "cannot be opened: the name is not valid");
    CHECK(!WriteRegular(Names + "\xE9.txt", "x", true));
    return Failures;
}
