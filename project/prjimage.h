#pragma once
// Program images in the formats that compilers and converters write, read
// into the same project model as our own project files, and a writer for our
// format. Standard C++ only.
//
// Formats, chosen by the file's content (its name does not matter), or named
// by the caller (TImageOptions::Format, the command line's --format):
//   Intel HEX    a first record ":" (records 00 data, 01 end of file, 02
//                extended segment address, 04 extended linear address; 03
//                and 05, start addresses, are read and ignored)
//   S-record     a first record "S0".."S9" (Motorola: S0 header, S1/S2/S3
//                data with 16/24/32-bit addresses, S5/S6 counts, S7/S8/S9
//                ends; see srec.cpp)
//   ELF          the bytes 7F 'E' 'L' 'F': an ELF executable for the MSP430,
//                every loadable segment's file bytes at its physical address
//   our format   a first line "@", "Name:", "Ver:", "Info:" or "q" (the
//                TI-TXT that converters write is a file of our format)
//   raw binary   never recognised by content: read when named, or when the
//                caller gives the address of its first byte
//                (TImageOptions::Offset) and the content is of no other format
// Any other content is refused as a format the program does not read (a COFF
// file by name); an empty file goes to the format of its extension (.hex
// .ihex Intel HEX, .elf ELF, .s19 .s28 .s37 .srec .mot S-record, else ours),
// whose loader says it is empty.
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
#include <optional>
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

enum class TImageFormat { Project, IntelHex, Elf, SRecord, Binary };

// The format a path's extension names: .hex .ihex Intel HEX, .elf ELF, .s19
// .s28 .s37 .srec .mot S-record, .bin raw binary, anything else our format.
TImageFormat ImageFormatOf(const std::string &Path);
// The same, empty for an extension that names none of them (.txt names ours).
std::optional<TImageFormat> ImageFormatOfName(const std::string &Path);

// The words of --format (ihex, titxt, srec, elf, bin) and back; a format's
// name in English ("Intel HEX", "S-record", ...).
std::optional<TImageFormat> ParseImageFormat(std::string_view Word);
const char *ImageFormatWord(TImageFormat Format);
const char *ImageFormatName(TImageFormat Format);

// The format a file's bytes are in. Empty with Reason set when they are in
// none the program reads (Reason: "COFF is not supported ..." or "not a
// format the program reads: ..."), and empty with Reason empty when the file
// holds nothing but blanks.
std::optional<TImageFormat> DetectImageFormat(std::string_view Bytes, std::string &Reason);

// What the caller says of a file: its format (empty: by content), and for a
// raw binary the address of its first byte.
struct TImageOptions {
    std::optional<TImageFormat> Format;
    std::optional<uint32_t> Offset;
};

// Every file is read by ReadRegularFile (filereader.h) with the one cap of
// input files, MaxProjectFileBytes: a bigger file is refused as too large,
// whatever its format.

// A flag that another thread (an interrupt handler's) sets to end a load:
// the loaders look at it between chunks of the read and while they place
// bytes, and end with Fault.Interrupted set. Null: never stopped.
using TLoadStop = const std::atomic<bool> *;

// Loads Path in the format of its content, or the one Options names. True:
// Project is complete, its blocks are in address order for Intel HEX,
// S-record and ELF (file order for our format), and every block lies within
// 00000..FFFFF. False: Fault says why and Project holds no usable image (its
// Complete flag is false). Loaded, when not null, is set to the format read.
// An Offset is for a raw binary only: with a file of another format it is
// refused, and a raw binary without one too; with no format named, it makes
// a file of no known format a raw binary.
bool LoadImageFile(const std::string &Path, TMolvarProject &Project, TImageFault &Fault, TLoadStop Stop = nullptr,
                   const TImageOptions &Options = {}, TImageFormat *Loaded = nullptr);

// Loads Path as a file of our format, whatever its extension (the loader
// patch is one): as LoadImageFile otherwise.
bool LoadProjectFile(const std::string &Path, TMolvarProject &Project, TImageFault &Fault, TLoadStop Stop = nullptr);

// The parsers on text already read (Path only names the file in faults and
// gives a Name to the project: the file's name without folder and extension).
bool ParseIntelHex(const std::string &Text, const std::string &Path, TMolvarProject &Project, TImageFault &Fault,
                   TLoadStop Stop = nullptr);
bool ParseElfImage(const std::string &Bytes, const std::string &Path, TMolvarProject &Project, TImageFault &Fault,
                   TLoadStop Stop = nullptr);
bool ParseSRecord(const std::string &Text, const std::string &Path, TMolvarProject &Project, TImageFault &Fault,
                  TLoadStop Stop = nullptr);
// Bytes as one block from Offset (none when Bytes is empty); refused when
// they run past FFFFF.
bool ParseBinaryImage(const std::string &Bytes, uint32_t Offset, const std::string &Path, TMolvarProject &Project,
                      TImageFault &Fault);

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

// ---- writing the other formats (text lines end in CR LF)

// Intel HEX: data records of up to 16 bytes that never cross a 64 KB
// boundary, an extended linear address record (04) before the first record
// of every 64 KB above the lowest, and the end-of-file record.
std::string IntelHexText(const TMolvarProject &Project);
// S-record: an S0 header with the project's name, data records of up to 16
// bytes, a count record (S5, or S6 past FFFF records) and the end record of
// the data records' width (S9, S8, S7; start address 0). AddressBytes 2, 3
// or 4 picks S1, S2 or S3; a width too small for an address is widened to the
// least that holds every address (0: the least from the start).
std::string SRecordText(const TMolvarProject &Project, int AddressBytes = 0);
// Raw binary: the bytes from the lowest address to the highest, a gap filled
// with FF (an erased flash's value), a later block over an earlier one.
std::string BinaryImageBytes(const TMolvarProject &Project);
// The file of Format (ELF is not written: our format instead); for S-record
// the address width an extension names (.s19 2, .s28 3, .s37 4) is kept
// where the addresses allow it.
std::string ImageFileText(const TMolvarProject &Project, TImageFormat Format, const std::string &Path = {});

// A block built from bytes (the model's capacity rule kept: Data is a
// positive multiple of TMolvarBlock::DataStep long).
std::unique_ptr<TMolvarBlock> MakeBlock(uint32_t Address, const uint8_t *Bytes, size_t Count);
