#pragma once
// The one reader of the files the program takes in: project files, the loader
// patch, program images and the window's settings file. Standard C++ without
// Qt, a POSIX and a Win32 branch.
//
// Paths are std::string throughout the program: on Linux the file system's
// own bytes, on Windows UTF-8, turned into UTF-16 for the "W" calls of Win32
// at the call (WidePath, utf16.h), so that every name the file system holds can be
// opened, whatever the ANSI code page.
//
// Only a regular file (on Windows: a file on a disk) is read, and only whole:
// a path is looked at before it is opened, since opening a device or a FIFO
// can have effects of its own or wait forever; a file over the caller's cap is
// not read at all; a file that changes while it is read is read once more.

#include <cstdint>
#include <functional>
#include <string>

// The cap of every project, patch and program image file: a memory image of
// the 16-bit address space takes well under 1 MB of text, an Intel HEX file of
// it under 200 KB, an ELF file with debugging sections a few megabytes.
constexpr uint64_t MaxProjectFileBytes = uint64_t(16) << 20;

// How a read ended.
enum class TFileReadStatus {
    Ok,          // Text holds the whole file
    Missing,     // nothing at the path (or a folder on the way is missing)
    Folder,      // the path names a folder
    NotRegular,  // a FIFO, socket or device (on Windows also a device name: COM1, NUL)
    TooLarge,    // the file holds more bytes than the cap; nothing was read
    Locked,      // a writer holds it: an exclusive lock (Linux), open for writing (Windows)
    Changed,     // it changed while it was read, and again while it was read once more
    CannotOpen,  // opening failed (no permission, a bad name): SystemError says why
    CannotRead,  // reading failed part way: SystemError says why
    Stopped,     // the caller's chunk hook asked to stop
};

struct TFileRead {
    TFileReadStatus Status = TFileReadStatus::CannotOpen;
    int SystemError = 0;   // errno (Linux) or GetLastError() (Windows) of CannotOpen/CannotRead
    uint64_t Size = 0;     // the file's size when it was looked at (TooLarge: how big it is)

    bool Ok() const { return Status == TFileReadStatus::Ok; }
};

// Runs after each chunk the system hands over, with the attempt (1, or 2 for
// the read once more after a change); false stops the read (Stopped). The
// tests change the file there; the image loader asks whether it is to stop.
using TReadChunkHook = std::function<bool(int Attempt)>;

// Reads the whole regular file at Path into Text, at most Cap bytes. On
// anything but Ok, Text is empty.
//
// The size, change time and modification time are taken when the file is
// opened and again after the last byte; when they differ, or the bytes read
// are not the size, the file is read once more, and a second change gives
// Changed. (Change times tick at the kernel's clock step, a few milliseconds,
// so a writer that keeps the size and finishes within one step of the open
// goes unseen.) For the time of the read other writers are kept out: on Linux
// with a shared lock (a file under an exclusive lock is Locked), on Windows by
// opening it with read sharing only. At most Cap + 1 bytes are ever held,
// however the file grows.
TFileRead ReadRegularFile(const std::string &Path, uint64_t Cap, std::string &Text,
                          const TReadChunkHook &AfterChunk = {});

// Why a read gave no text, in English, as the image loader and the command
// line put it after the file's name ("cannot be opened: No such file or
// directory", "is larger than 16 MB; no program image is that big"). Cap is
// the cap the read was given. Empty for Ok.
std::string FileReadReason(const TFileRead &Read, uint64_t Cap);

// The system's words for an error number (errno on Linux, GetLastError() on
// Windows), in English: "No such file or directory", "Windows error 32".
std::string FileSystemErrorText(int Error);
