#pragma once
// Program images in the formats that compilers and converters write, read
// into the same project model as our own project files, and a writer for our
// format. Standard C++ only.
//
// Formats, chosen by the file's extension (case does not matter):
//   .hex .ihex   Intel HEX (records 00 data, 01 end of file, 02 extended
//                segment address, 04 extended linear address; 03 and 05,
//                start addresses, are read and ignored)
//   .elf         an ELF executable for the MSP430: every loadable segment's
//                file bytes at its physical (load) address
//   anything else  our project format (see molvarprj.h)
//
// Unlike TMolvarProject::LoadFromFile, which only tells complete or not, these
// loaders say why a file was refused: the file, the line (or the place in a
// binary file) and the reason, in English, for a front-end to print.
//
// Addresses are 20 bits wide (00000..FFFFF; the newer loaders reach flash
// above FFFF): a byte placed above FFFFF is a fault in every format, and so
// is a block that runs past FFFFF. Whether a chip's loader reaches an address
// is for the loader engine to say, not for the file.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "molvarprj.h"

// Why a file was refused.
struct TImageFault {
    std::string File;     // the path as given
    int Line = 0;         // 1-based line of a text file; 0 when no line applies
    std::string Where;    // place in a binary file (e.g. "program header 2"); may be empty
    std::string Reason;   // what is wrong, in English
    bool Interrupted = false;   // the caller's stop flag ended the load (no fault of the file)

    // "FILE:LINE: reason", "FILE: where: reason" or "FILE: reason".
    std::string Text() const;
};

enum class TImageFormat { Project, IntelHex, Elf };

// The format a path's extension names.
TImageFormat ImageFormatOf(const std::string &Path);

// Every file is read by ReadRegularFile (filereader.h) with the one cap of
// input files, MaxProjectFileBytes: a bigger file is refused as too large,
// whatever its format.

// A flag that another thread (an interrupt handler's) sets to end a load:
// the loaders look at it between chunks of the read and while they place
// bytes, and end with Fault.Interrupted set. Null: never stopped.
using TLoadStop = const std::atomic<bool> *;

// Loads Path in the format of its extension. True: Project is complete, its
// blocks are in address order for Intel HEX and ELF (file order for our
// format), and every block lies within 00000..FFFFF. False: Fault says why and
// Project holds no usable image (its Complete flag is false).
bool LoadImageFile(const std::string &Path, TMolvarProject &Project, TImageFault &Fault, TLoadStop Stop = nullptr);

// Loads Path as a file of our format, whatever its extension (the loader
// patch is one): as LoadImageFile otherwise.
bool LoadProjectFile(const std::string &Path, TMolvarProject &Project, TImageFault &Fault, TLoadStop Stop = nullptr);

// The parsers on text already read (Path only names the file in faults and
// gives a Name to the project: the file's name without folder and extension).
bool ParseIntelHex(const std::string &Text, const std::string &Path, TMolvarProject &Project, TImageFault &Fault,
                   TLoadStop Stop = nullptr);
bool ParseElfImage(const std::string &Bytes, const std::string &Path, TMolvarProject &Project, TImageFault &Fault,
                   TLoadStop Stop = nullptr);

// Why a file of our format is not complete, in words: the line where the
// model's parser stopped (TMolvarProject::LoadFromText) and the reason.
TImageFault ProjectStopFault(const TParseStop &Stop, const std::string &Path);

// File bytes as a fault quotes them: in double quotes, printable ASCII kept,
// anything else (a control character, a byte of another code page, a quote or
// backslash) as \xNN, cut with "..." after TParseStop::ExcerptLimit bytes.
// The text is plain ASCII, whatever the file held.
std::string QuoteFileBytes(std::string_view Bytes);

// Every block must lie in 00000..FFFFF: false, with the block named, otherwise.
bool CheckBlocksFit(const TMolvarProject &Project, TImageFault &Fault);

// ---- writing our format

// A project as the text of a project file: "Name: ", "Ver: " and one "Info: "
// line per part of Info (the CR LF pairs separate them), then every block as
// "@XXXX" (five digits from 10000 on) and data lines of 16 bytes ("XX XX ... XX", single spaces), then "q".
// Lines end in CR LF. Texts are written byte for byte (Windows-1251).
std::string ProjectFileText(const TMolvarProject &Project);

// Writes ProjectFileText to Path through the one writer of output files
// (filewriter.h: a new temporary file beside it, renamed over Path once the
// whole text is on disk; no link followed). False with Error set otherwise.
bool SaveProjectFile(const TMolvarProject &Project, const std::string &Path, std::string &Error);

// A block built from bytes (the model's capacity rule kept: Data is a
// positive multiple of TMolvarBlock::DataStep long).
std::unique_ptr<TMolvarBlock> MakeBlock(uint32_t Address, const uint8_t *Bytes, size_t Count);
