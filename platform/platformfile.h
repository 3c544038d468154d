#pragma once
// The window's few file-system calls, one branch for Linux (POSIX) and one for
// Windows (Win32); standard C++ without Qt.
//
// Paths are as the project model opens files (filereader.h): on Linux the
// name's own bytes (which need not be UTF-8), on Windows UTF-8, converted to
// UTF-16 for the "W" functions at each call, so that a name the ANSI code
// page cannot spell (Greek or Chinese on a Russian system) works too.
//
// Only regular files are read or written (on Windows: files on a disk), and
// a path is looked at before it is opened, since opening a device or a FIFO
// can have effects of its own or wait forever.

#include <cstdint>
#include <string>
#include <vector>

namespace platformfile {

// What a path names, links followed.
enum class TKind {
    Missing,  // nothing there (or a folder on the way is missing)
    Regular,  // a regular file (on Windows: a file on a disk)
    Other,    // a folder, FIFO, socket, device
    Failed,   // could not be looked at (no access, bad name)
};

// What the path names; Size gets the file's size for a regular file (0
// otherwise). Nothing is opened.
TKind Look(const std::string &Path, uint64_t &Size);

enum class TRead { Ok, Missing, Refused };

// Reads the whole regular file at Path into Out when it holds at most Limit
// bytes, through the one reader of input files (ReadRegularFile: nothing can
// block, a file that changes while it is read is read again). Missing when
// nothing is there; Refused on any other failure (a bigger file, a folder or
// device, a file held by a writer), Out then empty.
TRead ReadRegular(const std::string &Path, size_t Limit, std::string &Out);

// Writes Data over the whole regular file at Path in place: the file keeps
// its identity (owner, mode and hard links on Linux; attributes, security and
// creation time on Windows) and is cut to Data's size. With Create the file
// must not exist yet and is made with the usual mode. False when the file
// could not be opened, is no regular file, or writing failed part way (the
// file may then hold part of Data).
bool WriteRegular(const std::string &Path, const std::string &Data, bool Create);

// The names of the ordinary files in the folder Dir (which ends with a
// separator): regular files, links that lead to one included, whose name does
// not begin with "." (and on Windows lacks the hidden attribute). Subfolders
// are not searched. In the folder's own order; empty when Dir cannot be read.
// On Windows the names are UTF-8; one that is no text (a lone UTF-16
// surrogate, which only a program can make) is left out.
std::vector<std::string> OrdinaryFiles(const std::string &Dir);

// The folder of the running executable with a trailing "/", as the file
// system spells it (on Linux the bytes of /proc/self/exe, which need not be
// UTF-8; on Windows UTF-8 with "/" for "\"); empty when it cannot be found.
std::string ExecutableDir();

// A path's bytes as UTF-8 text for messages and lists. Linux: unchanged when
// valid UTF-8, otherwise read as Windows-1251 (names copied from Windows
// archives). Windows: unchanged (paths are UTF-8 there).
std::string NameToUtf8(const std::string &Path);

}  // namespace platformfile
