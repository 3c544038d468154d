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
// Before any port opens, the run checks all of it once (Check): the lock can
// be taken, the file reads, starts with a number, has room for one number
// per --port and could be replaced. A run in which no port opened leaves the
// file alone.
//
// The lock is on COUNTER.lock, a name beside COUNTER, so a counter must have
// only one name: a COUNTER with a second name (a hard link) is refused, as
// two names would be locked through two lock files. (A second path to the
// same folder, through a link to it, reaches the same lock file.)
//
// The largest number handed out is one below all FF (MaxSerial): all FF is
// what erased flash holds.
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

#include "bslproto.h"
#include "molvarprj.h"

class TSerialCounter
{
public:
    explicit TSerialCounter(std::string Path);

    // Takes Count consecutive numbers under the lock: First is the first of
    // them; COUNTER then names First + Count. Max: the largest number handed
    // out (MaxSerial). False with Error (one English sentence naming the
    // file) when the lock cannot be taken, the file has more than one name,
    // cannot be read, does not start with a number, would run past Max ("the
    // numbers are used up" when it stands past Max already), or cannot be
    // replaced; nothing is taken then. Count 0 takes nothing and leaves the
    // file alone.
    bool Take(uint32_t Count, uint64_t Max, uint64_t &First, std::string &Error);

    // Everything Take checks, for Count numbers, without changing the file:
    // the run's job is judged before any port opens.
    bool Check(uint32_t Count, uint64_t Max, std::string &Error);

    // Appends one void line per number under the lock. Lines: "N DEVICE ..."
    // (what follows "void ").
    bool RecordVoid(const std::vector<std::string> &Lines, std::string &Error);

    const std::string &Path() const { return FPath; }

private:
    // Reads COUNTER, lets Change rewrite its text, and replaces the file;
    // all under the lock.
    // Only with Write is it replaced; without, Update checks that it could be.
    template <class F> bool Update(F Change, bool Write, std::string &Error);
    // Whether Count numbers from Next stay within Max; false with Error.
    bool Fits(uint64_t Next, uint32_t Count, uint64_t Max, std::string &Error) const;

    std::string FPath;
};

// The largest number handed out in a serial of Size bytes (2 or 4): one
// below all FF, which is what erased flash holds, so that a board with a
// number never reads as one without (65534, 4294967294).
uint64_t MaxSerial(unsigned Size);

// Why a serial number of Size bytes at Address would not be kept on a chip
// of Family, in words that follow "--serial ADDR: "; empty when it would.
// A number is kept only in flash (FRAM) that the loader writes: the ROM
// family's information memory 1000h-10FFh and main memory 1100h-FFFFh; the
// newer family's information memory 1800h-19FFh and main memory from 4400h
// (its default part; below that lie RAM, the loader's own area and the
// peripherals). The information memory and the reach are the engine's
// variant rows (TBslMemoryMap). With Auto the number must be kept by both.
std::string SerialPlaceFault(TBslFamily Family, uint32_t Address, unsigned Size);

// The serial number's bytes as they are written: little-endian, Size 2 or 4.
std::vector<uint8_t> SerialBytes(uint64_t Number, unsigned Size);

// The first address of Address..Address+Size-1 that Image has a byte at:
// true with At. A serial number must not overwrite the image's bytes.
bool SerialOverlaps(const TMolvarProject &Image, uint32_t Address, unsigned Size, uint32_t &At);

// A complete copy of Image with Bytes as a block of their own at Address.
TMolvarProject WithSerial(const TMolvarProject &Image, uint32_t Address, const std::vector<uint8_t> &Bytes);
