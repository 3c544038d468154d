#pragma once
// Serial numbers of program --serial ADDR --serial-file COUNTER.
//
// COUNTER is a small text file. Its first line is the next free number
// (decimal); every further line records a number that was handed to a board
// whose run did not end verified ("void N DEVICE TIME"), so that every number
// ever handed out is either on a verified board (and in --report) or listed
// void; no number is handed out twice.
//
// Two processes on one machine never get the same numbers: the file is read
// and rewritten under an exclusive lock on COUNTER.lock beside it (flock on
// POSIX, LockFileEx on Windows), held only while the file changes. A run takes
// one consecutive range for all its boards (in the order of --port) before
// any board starts, and records the void ones when the boards are done.
//
// The file is never rewritten in place: the new text goes through the one
// writer of output files (TFileWriter, filewriter.h) to a new file of its own
// beside it, created exclusively (a file or link planted under its name is
// never written through), is flushed to the disk, and replaces COUNTER by a
// rename. A COUNTER that is itself a symbolic link is refused, as any output
// file is, rather than replaced by a file of its own. So
// after Ctrl-C, a kill or a power loss COUNTER holds either the old text or
// the new one, never a part; a run cut off before it could record its void
// numbers leaves them out of the file (they are still never handed out
// again).

#include <cstdint>
#include <string>
#include <vector>

#include "molvarprj.h"

class TSerialCounter
{
public:
    explicit TSerialCounter(std::string Path);

    // Takes Count consecutive numbers under the lock: First is the first of
    // them; COUNTER then names First + Count. Max: the largest number the
    // serial's size holds. False with Error (one English sentence naming the
    // file) when the file cannot be read, does not start with a number, would
    // run past Max, or cannot be replaced; nothing is taken then.
    bool Take(uint32_t Count, uint64_t Max, uint64_t &First, std::string &Error);

    // Appends one void line per number under the lock. Lines: "N DEVICE ..."
    // (what follows "void ").
    bool RecordVoid(const std::vector<std::string> &Lines, std::string &Error);

    const std::string &Path() const { return FPath; }

private:
    // Reads COUNTER, lets Change rewrite its text, and replaces the file;
    // all under the lock.
    template <class F> bool Update(F Change, std::string &Error);

    std::string FPath;
};

// The serial number's bytes as they are written: little-endian, Size 2 or 4.
std::vector<uint8_t> SerialBytes(uint64_t Number, unsigned Size);

// The first address of Address..Address+Size-1 that Image has a byte at:
// true with At. A serial number must not overwrite the image's bytes.
bool SerialOverlaps(const TMolvarProject &Image, uint32_t Address, unsigned Size, uint32_t &At);

// A complete copy of Image with Bytes as a block of their own at Address.
TMolvarProject WithSerial(const TMolvarProject &Image, uint32_t Address, const std::vector<uint8_t> &Bytes);
