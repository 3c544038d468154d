#pragma once
// The one writer of output files (a project file saved from chip memory):
// the file at the path is replaced whole or not at all, and nothing already on
// disk is ever written through. Standard C++ without Qt, a POSIX and a Win32
// branch.
//
// The bytes go to a new temporary file beside the target (same folder, so the
// rename at the end stays on one file system), created exclusively under a
// name nobody has used (O_CREAT|O_EXCL|O_NOFOLLOW; on Windows CREATE_NEW): a
// file or a symbolic link planted under that name makes the create fail and
// another name is drawn, so a link there is never followed. The temporary file
// is renamed over the target only once every byte is on disk, and the rename
// itself is flushed (POSIX: the folder is synced; Windows: the move writes
// through); a rename replaces a link at the target itself, never the file it
// leads to.
//
// Opening is separate from committing so that a caller can find out that the
// target cannot be written before any slow work (the command line opens the
// output before it opens a port, and commits once the chip has been read).
//
// Paths are as the reader of input files takes them (filereader.h): on Linux
// the file system's own bytes, on Windows UTF-8, turned into UTF-16 for the
// "W" calls of Win32 (WidePath, utf16.h). Error texts are English:
// "<path>: <reason>".

#include <string>

class TFileWriter
{
public:
    TFileWriter() = default;
    ~TFileWriter();   // an uncommitted temporary file is removed
    TFileWriter(const TFileWriter &) = delete;
    TFileWriter &operator=(const TFileWriter &) = delete;

    // Checks the target and creates the temporary file beside it. Refused: a
    // target that is a folder, a symbolic link, a device or anything but a
    // regular file; an existing file this user may not write; a folder that
    // is missing or takes no new file. False with Error set; nothing is left
    // behind then.
    bool Open(const std::string &Path, std::string &Error);
    // Writes Data to the temporary file, flushes it to disk and renames it over
    // the target. False with Error set (the temporary file is removed and the
    // target left as it was).
    bool Commit(const std::string &Data, std::string &Error);
    // Removes the temporary file, if one is open.
    void Discard();

    // The temporary file's path while open (for tests); empty otherwise.
    const std::string &TempPath() const { return FTemp; }

private:
    std::string FPath, FTemp;
#ifdef _WIN32
    void *FHandle = nullptr;
#else
    int FFd = -1;
#endif
};
