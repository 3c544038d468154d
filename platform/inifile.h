#pragma once
// A small reader and writer of Windows profile-format (INI) text files:
//
//   ; comment
//   [Section]
//   Key=value
//
// Reading follows the profile rules: section and key names are compared
// without regard to ASCII case; blanks around names and values are ignored; a
// value wrapped in a matching pair of quotes loses them; the first matching
// section and the first matching key in it count; lines that are neither a
// section header nor hold "=" are ignored (comments among them).
//
// Writing edits the file as a list of lines: only the one line of the key
// changes (or one line is added after the last key of the section, or a new
// section is added at the end). Every other line, comments and blank lines
// included, keeps its bytes and its place. Each write reads the file again and
// stores it again at once, as the profile API does, so that keys written one
// by one stop at the first failure. An existing file keeps its line end (CR LF
// or LF, taken from its first line); a new file gets the platform's own.
// An existing file is written in place: it keeps its owner, its mode and its
// other hard links, and a symbolic link to it stays a link.
//
// Only a regular file is ever read or written, opened so that nothing can
// block (a FIFO without a writer, a device); anything else at the path, and a
// file over MaxFileSize, reads as empty and is never written.
//
// Values are 8-bit text; string values are taken as UTF-8 (the file system's
// encoding on Linux, where they name devices). Standard C++ without Qt.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TIniFile
{
public:
    // Largest settings file that is read or written, in bytes: five keys take
    // well under 100 bytes.
    static constexpr uint64_t MaxFileSize = uint64_t(1) << 20;

    // Reads Path (the file system's bytes) at once; a missing, unreadable or
    // refused file reads as empty.
    explicit TIniFile(std::string Path);

    // The path as UTF-8 text, for messages (platformfile::NameToUtf8; on
    // Windows with its own separators).
    std::string FileName() const;
    // The path holds a regular file over MaxFileSize: read as empty, never written.
    bool Oversized() const { return FOversized; }

    // The value's bytes with blanks and one pair of quotes stripped; nullopt
    // when the section or the key is missing.
    std::optional<std::string> ReadRaw(const std::string &Section, const std::string &Key) const;
    // Default when the key is missing or its value is no integer (ParseInteger).
    int32_t ReadInteger(const std::string &Section, const std::string &Key, int32_t Default) const;

    // What a write did.
    enum class TWrite {
        Ok,
        Failed,    // could not be read back, refused (not a regular file,
                   // oversized) or could not be stored
        TooLarge,  // the file would grow past MaxFileSize: not written, so
                   // that the program can still read what it wrote
    };
    // Writes Key=Value into the file on disk (see above). Unless Ok the file
    // is as it was, but when the store itself failed part way (a full disk).
    TWrite WriteString(const std::string &Section, const std::string &Key, const std::string &Value);
    TWrite WriteInteger(const std::string &Section, const std::string &Key, int32_t Value);

    // The integer rule of the settings file:
    //   [blanks] [+|-] digits [blanks]
    // where digits are decimal, or hexadecimal after "$", "0x" or "0X"
    // (either case of A-F). A decimal value must fit into 32 signed bits; a
    // hexadecimal one may use all 32 bits (FFFFFFFF is -1), the sign applied
    // afterwards. Anything else, an empty text included, is no integer.
    static std::optional<int32_t> ParseInteger(const std::string &Text);

private:
    // One line of the file: its bytes without the line end, and the line end
    // it had ("\r\n", "\n", "\r" or empty for a last line without one).
    struct TLine {
        std::string Text;
        std::string End;
    };
    // What Load found at the path.
    enum class TFound { Missing, Read, Oversized, Refused };
    static TFound Load(const std::string &Path, std::vector<TLine> &Lines);

    std::string FPath;
    std::vector<TLine> FLines;
    bool FOversized = false;
};
