// The command line of molvar_bsl_cli. See cliargs.h.

#include "cliargs.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "clierase.h"
#include "hexfmt.h"
#include "proddb.h"

namespace {

using bsl::AddressSpace;
constexpr unsigned MaxLineDelayMs = 10000;
constexpr unsigned MaxRetries = 10;

struct TCommandInfo {
    TCliCommand Command;
    const char *Name;
    const char *Help;
};

// Options every command that talks to a loader shares.
#define MOLVAR_COMMON_OPTIONS                                                                            \
    "  --wiring WIRING    how the board drives reset and TEST: plain (default;\n"                         \
    "                     DTR on holds reset, RTS on raises TEST), usb-serial\n"                         \
    "                     (RTS inverted), max232 (RTS inverted) or reference (the\n"                      \
    "                     maker's reference circuit: DTR and RTS inverted)\n"                              \
    "  --invert-dtr       the board inverts DTR before the chip's reset input\n"                         \
    "                     (on top of --wiring: DTR is inverted whatever it says)\n"                      \
    "  --invert-rts       the board inverts RTS before the chip's TEST input\n"                          \
    "                     (on top of --wiring: RTS is inverted whatever it says)\n"                      \
    "  --swap-dtr-rts     reset hangs on RTS and TEST on DTR\n"                                          \
    "  --line-delay MS    pause MS milliseconds after every change of a control line\n"                  \
    "  --entry ENTRY      how the loader is started: preset (default; the family's\n"                    \
    "                     sequence), none (the loader is already running, started\n"                     \
    "                     by the application: no line is touched), or the board's\n"                    \
    "                     own steps, e.g. 'R0 T1 T0 T1 T0 T1 R1 T0': R0/R1 the reset\n"                 \
    "                     pin low/high, T0/T1 the TEST pin low/high, P50 a pause of\n"                  \
    "                     50 ms (1 to 10000), through --wiring and the switches\n"                      \
    "  --retries N        send an exchange again up to N times when its reply is lost,\n"              \
    "                     garbled or refused (0 to 10, default 2; 0: the first fails)\n"               \
    "  --family FAMILY    the chip's loader: rom (default; F1xx/F2xx/F4xx), 5xx\n"                      \
    "                     (F5xx/F6xx/FRxx), or auto (told apart by the first answer)\n"                 \
    "  --chip CHIP        the kind of chip: auto (default; learned from the loader),\n"                 \
    "                     f1xx, f2xx, f4xx (family rom), f5xx (F5xx/F6xx A parts),\n"                   \
    "                     f543x (F543x without A), fr5xx (FR5xx/FR6xx) or fr2xx\n"                      \
    "                     (FR2xx/FR4xx) (family 5xx); sets the family\n"                                 \
    "  --erase-cycles N   mass erases sent where one is asked for, 1 (default) to 20\n"                \
    "                     (old F149 chips need several before their flash is blank)\n"                  \
    "  --accept-erase-risk  5xx: send a password that is not known to match; a\n"                       \
    "                     wrong one makes the loader erase the chip's main memory\n"                     \
    "  -v, --verbose      also log every frame's bytes (one dump line per frame);\n"                     \
    "                     twice (-vv) also the traffic, as --traffic\n"                                   \
    "  --traffic          also log every frame sent and every reply in hexadecimal\n"                     \
    "  -q, --quiet        print only the summary (and errors), no progress line\n"                        \
    MOLVAR_LANG_OPTION                                                                                   \
    "  -h, --help         this text\n"

// The language of the lines (every command).
#define MOLVAR_LANG_OPTION                                                                               \
    "  --lang LANG        en or ru: the language of the step lines and the summary\n"                    \
    "                     (default: the locale's, Russian for ru_*, else English)\n"

// --json of a command without --report.
#define MOLVAR_JSON_OPTION                                                                               \
    "  --json             print the summary as one JSON document on standard\n"                         \
    "                     output; the log goes to standard error\n"

// FILE's format (info).
#define MOLVAR_FORMAT_OPTIONS                                                                            \
    "  --format FORMAT    read FILE as ihex, titxt (project file), srec, elf or bin\n"                   \
    "                     (raw binary), whatever its content looks like\n"                              \
    "  --offset ADDR      FILE is a raw binary whose first byte goes to ADDR (a file\n"                 \
    "                     of another format is refused with it)\n"

// The format of every FILE (program, verify).
#define MOLVAR_FILES_FORMAT_OPTIONS                                                                      \
    "  --format FORMAT    read every FILE as ihex, titxt (project file), srec, elf\n"                   \
    "                     or bin (raw binary), whatever its content looks like\n"                       \
    "  --offset ADDR      every FILE is a raw binary whose first byte goes to ADDR\n"                   \
    "                     (a file of another format is refused with it)\n"

// Several files in one run (program, verify).
#define MOLVAR_FILES_NOTE                                                                                \
    "Several FILEs (an application, a boot loader, a calibration image) are merged\n"                   \
    "into one image in the order given; two that share an address, or the same\n"                      \
    "file given twice, are refused before any port is opened, with both names and\n"                    \
    "the addresses they share. --format and --offset apply to every FILE.\n"

// The record of every board (program, verify).
#define MOLVAR_RECORD_OPTIONS                                                                            \
    "  --report FILE      append one JSON object per board and run to FILE (JSON\n"                     \
    "                     Lines: time, host, command, port, image and its SHA-256,\n"                    \
    "                     loader version, serial, erase mode, result, step, chip)\n"                     \
    "  --json             print the summary as one JSON document on standard\n"                         \
    "                     output; the log goes to standard error\n"

// The production line's database (program, verify).
#define MOLVAR_DB_OPTIONS                                                                                \
    "  --db DSN|CONNECTION  keep the record of every board (and with --serial the\n"                   \
    "                     serial numbers) in the production line's database: an\n"                    \
    "                     ODBC DSN's name or a connection string without the\n"                       \
    "                     password; a run starts only when it is reachable\n"                         \
    "  --db-password-file FILE  the password's file (first line), readable only\n"                   \
    "                     by you; or set MOLVAR_DB_PASSWORD, or keep it in the DSN\n"                 \
    "  --station NAME     this station's name in the record (default: the host name)\n"              \
    "  --journal DIR      where records wait while the database is away (default:\n"                 \
    "                     journal/ beside the settings)\n"

#ifdef _WIN32
#define MOLVAR_FILE_NOTE                                                                                 \
    "FILE is a project file or TI-TXT (Name/Ver/Info lines, @address blocks, q),\n"                     \
    "Intel HEX or Motorola S-record, told apart by its content, not its name; a raw\n"                  \
    "binary needs --offset ADDR. This build reads no ELF: convert it to Intel\n"                    \
    "HEX. A file that does not parse is refused before any port is opened.\n"
#define MOLVAR_PORT_NOTE                                                                                 \
    "DEV is a COM port (COM7, or \\\\.\\COM7), or a USB adapter as VID:PID[:SERIAL]\n"               \
    "(0403:6001:A50285BIA), found wherever it is plugged in; see 'molvar_bsl_cli ports'.\n"
#define MOLVAR_PORTS_HELP                                                                                \
    "Lists the COM ports present: the device manager's serial ports with their\n"                      \
    "friendly names and, for a USB adapter, its VID:PID and serial number, then\n"                     \
    "the other COM names the system knows, each with the device behind it. An\n"                      \
    "adapter whose latency timer holds replies back 16 ms or longer says so.\n"
#else
#define MOLVAR_FILE_NOTE                                                                                 \
    "FILE is a project file or TI-TXT (Name/Ver/Info lines, @address blocks, q),\n"                     \
    "Intel HEX, Motorola S-record or an MSP430 ELF executable, told apart by its\n"                     \
    "content, not its name; a raw binary needs --offset ADDR. A file that does\n"                       \
    "not parse is refused before any port is opened.\n"
#define MOLVAR_PORT_NOTE                                                                                 \
    "DEV is a serial device path (/dev/ttyUSB0, /dev/serial/by-id/...), a by-id\n"                    \
    "name alone (usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0) or a USB adapter as\n"                 \
    "VID:PID[:SERIAL] (0403:6001:A50285BI): the last two find the adapter wherever\n"                 \
    "it is plugged in; see 'molvar_bsl_cli ports'.\n"
#define MOLVAR_PORTS_HELP                                                                                \
    "Lists the serial devices present: the USB adapters (/dev/ttyUSB*, /dev/ttyACM*\n"                \
    "and the other ttys of USB devices) with their VID:PID, product, serial number,\n"                \
    "driver and /dev/serial/by-id names, then the /dev/ttyS* that have a UART\n"                      \
    "behind them. An adapter whose latency timer holds replies back 16 ms or\n"                       \
    "longer says so.\n"
#endif

const TCommandInfo Commands[] = {
    {TCliCommand::Program, "program",
     "Usage: molvar_bsl_cli program FILE [FILE ...] --port DEV [--port DEV ...] [options]\n"
     "\n"
     "Programs FILE into the chip on every port at the same time: starts the\n"
     "bootstrap loader, erases the flash, unlocks the loader, reads its version,\n"
     "loads the patch when the loader is 1.10 or older, writes every block, reads\n"
     "everything back and compares it, then lets the chip run.\n"
     "\n"
     MOLVAR_FILE_NOTE MOLVAR_FILES_NOTE MOLVAR_PORT_NOTE
     "\n"
     "Options:\n"
     "  --port DEV         a board to program; give it once per board\n"
     "  --patch PATCH      the loader patch for loaders up to 1.10 (project format;\n"
     "                     default: patch.txt beside this program, or in\n"
     "                     ~/.config/molvar_bsl/ for an installed program)\n"
     "  --baud RATE        9600 (default), 19200 or 38400: the speed asked of\n"
     "                     loaders from 1.60 on after the version step; with\n"
     "                     --family 5xx or auto also 57600 and 115200\n"
     "  --verify HOW       5xx: crc (default; the loader's CRC of every block) or\n"
     "                     readback (every byte read back and compared)\n"
     "  --erase MODE       all (default): the mass erase, main and information\n"
     "                     memory; main: the main memory only, and of the\n"
     "                     information memory (1000..10FF) just the segments FILE\n"
     "                     has bytes in; segments: only the segments FILE has\n"
     "                     bytes in (512-byte main, 128-byte information segments)\n"
     "  --password OLD     with --erase main or segments: the firmware the chip\n"
     "                     holds now, whose interrupt vectors unlock the loader; a\n"
     "                     refused password stops before anything is erased, but\n"
     "                     --family 5xx loaders erase the main memory themselves\n"
     "                     on a wrong one (ROM loaders from 2.00 on may too)\n"
     "  --serial ADDR      write a serial number at ADDR into every board: the next\n"
     "                     free numbers of --serial-file, one per board, little-\n"
     "                     endian, verified with the rest; ADDR must lie outside\n"
     "                     FILE's bytes\n"
     "  --serial-file COUNTER  the text file whose first line is the next free\n"
     "                     number; taken under a lock, so processes never share a\n"
     "                     number; the numbers of boards that did not verify are\n"
     "                     added to it as 'void' lines and never given again\n"
     "  --serial-size N    2 (default) or 4 bytes\n"
     "  --product NAME     with --db: the database's serial counter to take the\n"
     "                     numbers from (one per product; a new one starts at 1)\n"
     MOLVAR_FILES_FORMAT_OPTIONS MOLVAR_RECORD_OPTIONS MOLVAR_DB_OPTIONS MOLVAR_COMMON_OPTIONS},
    {TCliCommand::Verify, "verify",
     "Usage: molvar_bsl_cli verify FILE [FILE ...] --port DEV [--port DEV ...] [options]\n"
     "\n"
     "Reads the chip's memory back and compares it with FILE, without erasing.\n"
     "The loader's password is the chip's interrupt vectors (FFE0..FFFF); FILE's\n"
     "own bytes there (FF where FILE has none) are used, so a chip that holds other\n"
     "firmware, or none, refuses it. The first differing byte is named with its\n"
     "address. The chip stays in its loader.\n" MOLVAR_FILES_NOTE MOLVAR_PORT_NOTE
     "\n"
     "Options:\n"
     "  --port DEV         a board to verify; give it once per board\n"
     "  --patch PATCH      the loader patch, needed to read flash through a loader\n"
     "                     up to 1.10 (default: patch.txt as for 'program')\n"
     "  --baud RATE        9600 (default), 19200 or 38400 (loaders from 1.60 on;\n"
     "                     5xx: up to 115200)\n"
     "  --verify HOW       5xx: crc (default) or readback\n"
     MOLVAR_FILES_FORMAT_OPTIONS MOLVAR_RECORD_OPTIONS MOLVAR_DB_OPTIONS MOLVAR_COMMON_OPTIONS},
    {TCliCommand::Read, "read",
     "Usage: molvar_bsl_cli read ADDR LEN --port DEV -o OUT [options]\n"
     "\n"
     "Reads LEN bytes of the chip's memory from ADDR and writes them to OUT in the\n"
     "format its name says: .hex or .ihex Intel HEX, .s19 .s28 .s37 .srec or .mot\n"
     "Motorola S-record (S1, S2, S3 records; .srec and .mot the narrowest that\n"
     "holds the addresses), .bin raw binary, anything else a project file (one\n"
     "block, closed by q) that the window and 'program' read; --format overrides.\n"
     "ADDR and LEN are decimal, or hexadecimal after 0x (0xF000 4096); addresses\n"
     "are 20 bits wide (up to 0xFFFFF; the ROM loader reaches 0xFFFF). Nothing is\n"
     "erased. The loader opens only to the chip's interrupt vectors: give the\n"
     "firmware the chip holds with --password; without it the erased chip's\n"
     "password (32 x FF) is sent.\n"
     "OUT is checked before the port is opened (a folder, a symbolic link or a\n"
     "file that cannot be written is refused); it is replaced only once the whole\n"
     "read has succeeded. With -o - the file goes to standard output and the log\n"
     "to standard error.\n" MOLVAR_PORT_NOTE
     "\n"
     "Options:\n"
     "  --port DEV         the board to read\n"
     "  -o, --output OUT   the file to write (- for standard output)\n"
     "  --format FORMAT    write OUT as ihex, titxt (project file), srec or bin\n"
     "                     (raw binary), whatever its name\n"
     "  --password FILE    take the password from FILE's bytes at FFE0..FFFF\n"
     "  --patch PATCH      the loader patch for loaders up to 1.10\n"
     "  --baud RATE        9600 (default), 19200 or 38400 (loaders from 1.60 on;\n"
     "                     5xx: up to 115200)\n" MOLVAR_COMMON_OPTIONS},
    {TCliCommand::Erase, "erase",
     "Usage: molvar_bsl_cli erase --port DEV [--port DEV ...] [--main | --info |\n"
     "           --segment ADDR | --range FIRST-LAST] [options]\n"
     "\n"
     "Starts the bootstrap loader and erases the whole flash (mass erase), or with\n"
     "one of --main, --info, --segment and --range only a part of it; the rest\n"
     "keeps its bytes. A partial erase needs the loader unlocked: give the\n"
     "firmware the chip holds with --password (without it the erased chip's\n"
     "password, 32 x FF, is sent). What was erased is checked blank where the\n"
     "loader can check it (ROM loaders from 1.60 on, 5xx flash loaders), and\n"
     "erased again while it is not. FRAM parts (fr5xx, fr2xx) have no segment\n"
     "erase: only --main on fr5xx, and the whole erase.\n" MOLVAR_PORT_NOTE
     "\n"
     "Options:\n"
     "  --port DEV         a board to erase; give it once per board\n"
     "  --main             the main memory only (rom: the main erase; 5xx: the mass\n"
     "                     erase, which keeps the information memory)\n"
     "  --info             the information memory only, every segment (F2xx keeps\n"
     "                     segment A at 10C0, which its LOCKA bit guards)\n"
     "  --segment ADDR     the one segment that holds ADDR\n"
     "  --range FIRST-LAST\n"
     "                     every segment from FIRST to LAST (0xC010-0xC3FF), rounded\n"
     "                     out to whole segments; the summary says so\n"
     "  --password FILE    unlock with FILE's bytes at FFE0..FFFF (partial erase)\n"
     "  --patch PATCH      the loader patch for loaders up to 1.10\n"
     "  --baud RATE        the speed asked for after the version (partial erase)\n"
     MOLVAR_JSON_OPTION MOLVAR_COMMON_OPTIONS},
    {TCliCommand::Version, "version",
     "Usage: molvar_bsl_cli version --port DEV [--port DEV ...] [options]\n"
     "\n"
     "Reads the bootstrap loader's version. The loader answers only once unlocked,\n"
     "so one of two options is needed: --password FILE unlocks it with the\n"
     "firmware the chip holds, which it keeps; --erase erases the whole flash first\n"
     "and sends the erased chip's password, as the window's button does. The same\n"
     "holds for --family 5xx, whose loaders tell the version only after the\n"
     "password; there a wrong password erases the main memory, so --password also\n"
     "needs --accept-erase-risk. Only --chip f543x (F543x without A) tells its\n"
     "version to anyone and takes neither.\n" MOLVAR_PORT_NOTE
     "\n"
     "Options:\n"
     "  --port DEV         a board to ask; give it once per board\n"
     "  --password FILE    unlock with FILE's bytes at FFE0..FFFF, erasing nothing\n"
     "  --erase            erase the whole flash first (the chip's firmware is lost)\n" MOLVAR_JSON_OPTION
         MOLVAR_COMMON_OPTIONS},
    {TCliCommand::Info, "info",
     "Usage: molvar_bsl_cli info FILE\n"
     "\n"
     "Shows what FILE holds, without touching a port: its format and size, the\n"
     "SHA-256 of its bytes, every block with its address range and size, the byte\n"
     "count, the reset vector (FFFE..FFFF), and where blocks overlap or leave gaps.\n"
     "\n"
     MOLVAR_FILE_NOTE
     "\n"
     "Options:\n"
     MOLVAR_FORMAT_OPTIONS
     "  --json             print what FILE holds as one JSON document\n"
     MOLVAR_LANG_OPTION
     "  -h, --help         this text\n"},
    {TCliCommand::Db, "db",
     "Usage: molvar_bsl_cli db sync|boards|summary --db DSN|CONNECTION [options]\n"
     "\n"
     "The production line's database (see 'program --db'):\n"
     "  sync      write the records that wait in the local journal (kept there\n"
     "            when the database was away at the end of a run); each is\n"
     "            written once, however often sync runs\n"
     "  boards    list the record of every board, oldest first\n"
     "  summary   boards passed and failed and serial numbers voided, per image\n"
     "            and station\n"
     "\n"
     "Options:\n"
     "  --db DSN|CONNECTION  an ODBC DSN's name or a connection string without\n"
     "                     the password\n"
     "  --db-password-file FILE  the password's file, readable only by you (or\n"
     "                     MOLVAR_DB_PASSWORD, or the DSN)\n"
     "  --since TIME       boards, summary: from TIME on, local time\n"
     "                     (2027-01-03, 2027-01-03T14:30 or 2027-01-03T14:30:15)\n"
     "  --station NAME     boards, summary: of this station only\n"
     "  --json             boards, summary: one JSON document on standard output\n"
     "  --journal DIR      sync: the journal's folder (default: journal/ beside\n"
     "                     the settings)\n"
     MOLVAR_LANG_OPTION
     "  -h, --help         this text\n"},
    {TCliCommand::Ports, "ports",
     "Usage: molvar_bsl_cli ports [--json]\n"
     "\n"
     MOLVAR_PORTS_HELP
     "\n"
     "Options:\n"
     "  --json             the list as a JSON array, one object per device\n"
     MOLVAR_LANG_OPTION
     "  -h, --help         this text\n"},
};

const TCommandInfo *FindCommand(const std::string &Name)
{
    for (const TCommandInfo &C : Commands)
        if (Name == C.Name)
            return &C;
    return nullptr;
}

const TCommandInfo *FindCommand(TCliCommand Command)
{
    for (const TCommandInfo &C : Commands)
        if (Command == C.Command)
            return &C;
    return nullptr;
}

// Which options a command takes.
struct TAllowed {
    bool File, Ports, ManyPorts, Patch, Password, Output, Baud, Link, Erase;
};

TAllowed AllowedFor(TCliCommand C)
{
    switch (C) {
    case TCliCommand::Program:
        return {true, true, true, true, true, false, true, true, false};
    case TCliCommand::Verify:
        return {true, true, true, true, false, false, true, true, false};
    case TCliCommand::Read:
        return {false, true, false, true, true, true, true, true, false};
    case TCliCommand::Erase:
        return {false, true, true, true, true, false, true, true, false};
    case TCliCommand::Version:
        return {false, true, true, false, true, false, false, true, true};
    case TCliCommand::Info:
        return {true, false, false, false, false, false, false, false, false};
    default:
        return {false, false, false, false, false, false, false, false, false};
    }
}

// The option names a help text shows ("--port", "-o"): every option a
// command takes is in its help, so these are the names "did you mean"
// chooses from.
std::vector<std::string> HelpOptionNames(const char *Help)
{
    std::vector<std::string> Names;
    const std::string Text = Help;
    for (size_t i = 0; i + 1 < Text.size(); ++i) {
        if (Text[i] != '-' || (i > 0 && Text[i - 1] != ' ' && Text[i - 1] != ',' && Text[i - 1] != '('))
            continue;
        size_t End = i + 1;
        while (End < Text.size() && ((Text[End] >= 'a' && Text[End] <= 'z') || (Text[End] >= '0' && Text[End] <= '9')
                                     || Text[End] == '-'))
            ++End;
        const std::string Name = Text.substr(i, End - i);
        if (Name.size() >= 2 && Name[1] != '-' ? (Name[1] >= 'a' && Name[1] <= 'z')
                                               : Name.size() > 3 && Name[2] >= 'a' && Name[2] <= 'z')
            if (std::find(Names.begin(), Names.end(), Name) == Names.end())
                Names.push_back(Name);
        i = End;
    }
    return Names;
}

// "unknown option --prot; did you mean --port?": the closest of the
// command's own options, else of every command's.
std::string UnknownOption(const std::string &Option, const TCommandInfo &Command)
{
    std::string Best = ClosestName(Option, HelpOptionNames(Command.Help));
    if (Best.empty()) {
        std::vector<std::string> All;
        for (const TCommandInfo &C : Commands)
            for (const std::string &N : HelpOptionNames(C.Help))
                All.push_back(N);
        Best = ClosestName(Option, All);
    }
    return "unknown option " + Option + (Best.empty() ? std::string() : "; did you mean " + Best + "?");
}

// An option where the command belongs.
std::string OptionFirst(const std::string &Option)
{
    const std::string Name = Option.substr(0, Option.find('='));
    for (const TCommandInfo &C : Commands)
        for (const std::string &N : HelpOptionNames(C.Help))
            if (N == Name)
                return "the command comes first, then " + Name + " (molvar_bsl_cli COMMAND [options])";
    return UnknownOption(Name, Commands[0]);
}

std::string UnknownCommand(const std::string &Name)
{
    std::vector<std::string> Known{"help"};
    for (const TCommandInfo &C : Commands)
        Known.push_back(C.Name);
    const std::string Best = ClosestName(Name, Known);
    return "unknown command '" + Name + "'" + (Best.empty() ? std::string() : "; did you mean '" + Best + "'?");
}

}  // namespace

std::string ClosestName(const std::string &Typed, const std::vector<std::string> &Known)
{
    // The optimal string alignment distance: insertions, deletions,
    // substitutions and swaps of two neighbours, each one edit.
    const auto Distance = [](const std::string &a, const std::string &b) {
        std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
        for (size_t i = 0; i <= a.size(); ++i)
            d[i][0] = i;
        for (size_t j = 0; j <= b.size(); ++j)
            d[0][j] = j;
        for (size_t i = 1; i <= a.size(); ++i)
            for (size_t j = 1; j <= b.size(); ++j) {
                d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
                if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                    d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        return d[a.size()][b.size()];
    };
    // The letters of a name, without its dashes.
    const auto Letters = [](const std::string &Name) { return Name.size() - Name.find_first_not_of('-'); };
    std::string Best;
    size_t BestDistance = 3;
    const size_t Begun = Typed.find_first_not_of('-');
    for (const std::string &K : Known) {
        if (K == Typed)
            continue;
        // An abbreviation of a longer name ("--pass" of "--password"), one of
        // three letters or more.
        if (Begun != std::string::npos && Typed.size() - Begun >= 3 && K.rfind(Typed, 0) == 0) {
            if (BestDistance > 0 || Best.empty()) {
                Best = K;
                BestDistance = 0;
            }
            continue;
        }
        const size_t D = Distance(Typed, K);
        const size_t Allowed = std::min(Letters(K), Letters(Typed)) >= 5 ? 2 : 1;
        if (D <= Allowed && D < BestDistance) {
            Best = K;
            BestDistance = D;
        }
    }
    return Best;
}

bool ParseCliNumber(const std::string &Text, uint32_t &Value)
{
    uint64_t v = 0;
    size_t i = 0;
    int Base = 10;
    if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
        Base = 16;
        i = 2;
    }
    if (i == Text.size())
        return false;
    for (; i < Text.size(); ++i) {
        const int d = HexDigitValue(Text[i]);
        if (d < 0 || d >= Base)
            return false;
        v = v * uint64_t(Base) + uint64_t(d);
        if (v > 0xFFFFFFFFull)
            return false;
    }
    Value = uint32_t(v);
    return true;
}

const char *CliCommandName(TCliCommand Command)
{
    const TCommandInfo *C = FindCommand(Command);
    return C ? C->Name : "";
}

std::string CliUsage()
{
    return "Usage: molvar_bsl_cli COMMAND [arguments] [options]\n"
           "\n"
           "Programs MSP430 chips through their ROM bootstrap loader on serial ports.\n"
           "\n"
           "Commands:\n"
           "  program FILE... --port DEV [--port DEV ...]\n"
           "                                             erase, write, verify, start\n"
           "  verify FILE... --port DEV [--port DEV ...]\n"
           "                                             compare the chip with the FILEs\n"
           "  read ADDR LEN --port DEV -o OUT            save chip memory to an image file\n"
           "  erase --port DEV [--port DEV ...] [--main | --info | --segment ADDR |\n"
           "        --range FIRST-LAST]                  erase the flash, or a part of it\n"
           "  version --port DEV [--port DEV ...] --password FILE | --erase\n"
           "                                             read the loader's version\n"
           "  ports [--json]                             list the serial devices\n"
           "  info FILE                                  what an image file holds (no port)\n"
           "  db sync|boards|summary --db DSN            the production line's database\n"
           "\n"
           "'molvar_bsl_cli COMMAND --help' tells more of each command.\n"
           "'molvar_bsl_cli --version' prints the program's version.\n"
           "\n"
           "Exit status:\n"
           "  0    every board done (program, verify: every board's memory verified)\n"
           "  1    the loader refused a command\n"
           "  2    the command line is wrong\n"
           "  3    a file does not parse or cannot be read or written\n"
           "  4    a port cannot be opened\n"
           "  5    no answer from the loader\n"
           "  6    the chip's memory differs from the file (verify: also a refused\n"
           "       password, the chip holding other firmware)\n"
           "  7    a reply of the loader came garbled: cut short, a bad checksum, of\n"
           "       no known kind (a line or adapter fault, not a refusal)\n"
           "  8    the database cannot be used (unreachable, the login refused, a\n"
           "       newer schema, the serial numbers used up): no board was touched\n"
           "  9    the boards are done, but their record waits in the local journal\n"
           "       for 'molvar_bsl_cli db sync' (the database went away)\n"
           "  130  interrupted (Ctrl-C, SIGINT, SIGTERM or SIGHUP)\n"
           "With several boards the status is that of the first board that failed,\n"
           "in the order of the --port options; an interruption wins.\n";
}

std::string CliCommandHelp(TCliCommand Command)
{
    const TCommandInfo *C = FindCommand(Command);
    return C ? C->Help : CliUsage();
}

bool ParseCliArgs(const std::vector<std::string> &Args, TCliArgs &Out, std::string &Error,
                  const TCliDefaults &Defaults)
{
    Out = TCliArgs{};
    Out.Config = Defaults.Config;
    Error.clear();
    if (Args.empty()) {
        Error = "no command given";
        return false;
    }
    // A --help anywhere asks for help, whatever else the line holds.
    const bool WantsHelp = std::any_of(Args.begin(), Args.end(),
                                       [](const std::string &a) { return a == "--help" || a == "-h"; });
    const std::string &First = Args[0];
    if (First == "--help" || First == "-h" || First == "help") {
        Out.Help = true;
        if (First == "help" && Args.size() > 1) {
            const TCommandInfo *C = FindCommand(Args[1]);
            if (!C) {
                Error = UnknownCommand(Args[1]);
                return false;
            }
            Out.Command = C->Command;
        }
        return true;
    }
    const TCommandInfo *Info = FindCommand(First);
    if (!Info) {
        Error = First.size() > 1 && First[0] == '-' ? OptionFirst(First) : UnknownCommand(First);
        return false;
    }
    Out.Command = Info->Command;
    if (WantsHelp) {
        Out.Help = true;
        return true;
    }
    const TAllowed Allowed = AllowedFor(Out.Command);

    std::vector<std::string> Positional;
    bool OptionsEnded = false;
    // Taken in any order, applied after the loop: the named wiring first,
    // then the explicit inversions on top of it.
    std::optional<std::string> WiringWord;
    bool InvertDtr = false, InvertRts = false;
    bool FamilyGiven = false, ChipGiven = false, BaudGiven = false;
    for (size_t i = 1; i < Args.size(); ++i) {
        std::string A = Args[i];
        if (OptionsEnded || A.size() < 2 || A[0] != '-') {
            Positional.push_back(A);
            continue;
        }
        if (A == "--") {
            OptionsEnded = true;
            continue;
        }
        // "--name=value" is the same as "--name value".
        std::string Inline;
        bool HasInline = false;
        if (A.rfind("--", 0) == 0) {
            const size_t Eq = A.find('=');
            if (Eq != std::string::npos) {
                Inline = A.substr(Eq + 1);
                A.resize(Eq);
                HasInline = true;
            }
        }
        auto Value = [&](std::string &V) {
            if (HasInline) {
                V = Inline;
                return true;
            }
            if (i + 1 >= Args.size()) {
                Error = "option " + A + " needs a value";
                return false;
            }
            V = Args[++i];
            return true;
        };
        auto NotFor = [&]() {
            Error = "option " + A + " does not apply to '" + Info->Name + "'";
            return false;
        };
        // The option's value, where the command takes the option.
        auto ValueFor = [&](bool Applies, std::string &V) { return Applies ? Value(V) : NotFor(); };
        auto Flag = [&](bool &Target) {
            if (HasInline) {
                Error = "option " + A + " takes no value";
                return false;
            }
            Target = true;
            return true;
        };

        if (A == "-v" || A == "-vv" || A == "--verbose") {
            if (!Allowed.Link)
                return NotFor();
            bool Given = false;
            if (!Flag(Given))
                return false;
            Out.Verbose += A == "-vv" ? 2 : 1;
        } else if (A == "--lang") {
            std::string V;
            if (!Value(V))
                return false;
            Out.Lang = ParseCliLang(V);
            if (!Out.Lang) {
                Error = "--lang takes en or ru, not '" + V + "'";
                return false;
            }
        } else if (A == "--port") {
            std::string V;
            if (!ValueFor(Allowed.Ports, V))
                return false;
            if (V.empty()) {
                Error = "option --port needs a device path";
                return false;
            }
            if (std::find(Out.Ports.begin(), Out.Ports.end(), V) != Out.Ports.end()) {
                Error = "port " + V + " is given twice";
                return false;
            }
            Out.Ports.push_back(V);
        } else if (A == "--patch") {
            if (!Allowed.Patch)
                return NotFor();
            if (!Value(Out.PatchPath))
                return false;
        } else if (A == "--password") {
            if (!Allowed.Password)
                return NotFor();
            if (!Value(Out.PasswordFile))
                return false;
        } else if (A == "-o" || A == "--output") {
            if (!Allowed.Output)
                return NotFor();
            if (!Out.Output.empty()) {
                Error = "option " + A + " is given twice";
                return false;
            }
            if (!Value(Out.Output))
                return false;
        } else if (A == "--format") {
            if (!Allowed.File && Out.Command != TCliCommand::Read)
                return NotFor();
            std::string V;
            if (!Value(V))
                return false;
            const std::optional<TImageFormat> F = ParseImageFormat(V);
            if (!F || (Out.Command == TCliCommand::Read && *F == TImageFormat::Elf)) {
                Error = std::string("--format takes ihex, titxt, srec") + (Out.Command == TCliCommand::Read ? "" : ", elf")
                        + " or bin, not '" + V + "'";
                return false;
            }
            (Out.Command == TCliCommand::Read ? Out.OutputFormat : Out.Image.Format) = *F;
        } else if (A == "--offset") {
            if (!Allowed.File)
                return NotFor();
            std::string V;
            uint32_t Offset = 0;
            if (!Value(V))
                return false;
            if (!ParseCliNumber(V, Offset) || Offset >= AddressSpace) {
                Error = "--offset '" + V + "' is no address from 0 to 0xFFFFF (hexadecimal needs 0x: 0xC000)";
                return false;
            }
            Out.Image.Offset = Offset;
        } else if (A == "--baud") {
            std::string V;
            if (!ValueFor(Allowed.Baud, V))
                return false;
            uint32_t B = 0;
            if (!ParseCliNumber(V, B) || !bsl::KnownBaud(B)) {
                Error = "--baud takes 9600, 19200, 38400, 57600 or 115200, not '" + V + "'";
                return false;
            }
            Out.Config.Baud = B;
            BaudGiven = true;
        } else if (A == "--family") {
            std::string V;
            if (!ValueFor(Allowed.Link, V))
                return false;
            const auto Family = bsl::ParseFamily(V);
            if (!Family) {
                Error = "--family takes rom, 5xx or auto, not '" + V + "'";
                return false;
            }
            Out.Config.Family = *Family;
            FamilyGiven = true;
        } else if (A == "--chip") {
            std::string V;
            if (!ValueFor(Allowed.Link, V))
                return false;
            const auto Chip = bsl::ParseChip(V);
            if (!Chip) {
                Error = "--chip takes auto, f1xx, f2xx, f4xx, f5xx, f543x, fr5xx or fr2xx, not '" + V + "'";
                return false;
            }
            Out.Config.Chip = *Chip;
            ChipGiven = true;
        } else if (A == "--erase-cycles") {
            std::string V;
            if (!ValueFor(Allowed.Link, V))
                return false;
            uint32_t N = 0;
            if (!ParseCliNumber(V, N) || N < 1 || N > bsl::EraseCyclesMax) {
                Error = "--erase-cycles takes a count from 1 to " + std::to_string(bsl::EraseCyclesMax) + ", not '"
                        + V + "'";
                return false;
            }
            Out.Config.EraseCycles = N;
        } else if (A == "--wiring") {
            std::string V;
            if (!ValueFor(Allowed.Link, V))
                return false;
            if (!bsl::ParseWiring(V)) {
                Error = "--wiring takes plain, usb-serial, max232 or reference, not '" + V + "'";
                return false;
            }
            WiringWord = V;
        } else if (A == "--verify") {
            if (Out.Command != TCliCommand::Program && Out.Command != TCliCommand::Verify)
                return NotFor();
            std::string V;
            if (!Value(V))
                return false;
            const auto Verify = bsl::ParseVerify(V);
            if (!Verify) {
                Error = "--verify takes crc or readback, not '" + V + "'";
                return false;
            }
            Out.Config.Verify = *Verify;
            Out.VerifyGiven = true;
        } else if (A == "--accept-erase-risk") {
            if (!Allowed.Link)
                return NotFor();
            if (!Flag(Out.Config.PasswordConsent))
                return false;
        } else if (A == "--erase" && Out.Command != TCliCommand::Program) {
            // 'version --erase' (a flag); 'program --erase MODE' is a
            // production option (cliprodargs.cpp).
            if (!Allowed.Erase)
                return NotFor();
            if (!Flag(Out.Erase))
                return false;
        } else if (A == "--traffic") {
            if (!Allowed.Link)
                return NotFor();
            if (!Flag(Out.Traffic))
                return false;
        } else if (A == "--invert-dtr") {
            if (!Allowed.Link)
                return NotFor();
            if (!Flag(InvertDtr))
                return false;
        } else if (A == "--invert-rts") {
            if (!Allowed.Link)
                return NotFor();
            if (!Flag(InvertRts))
                return false;
        } else if (A == "--swap-dtr-rts") {
            if (!Allowed.Link)
                return NotFor();
            if (!Flag(Out.Config.Wiring.SwapDtrRts))
                return false;
        } else if (A == "--retries") {
            std::string V;
            if (!ValueFor(Allowed.Link, V))
                return false;
            uint32_t N = 0;
            if (!ParseCliNumber(V, N) || N > MaxRetries) {
                Error = "--retries takes a count from 0 to " + std::to_string(MaxRetries) + ", not '" + V + "'";
                return false;
            }
            Out.Config.Retries = N;
        } else if (A == "--entry") {
            std::string V;
            if (!ValueFor(Allowed.Link, V))
                return false;
            std::string Bad;
            const std::optional<TBslEntry> Entry = bsl::ParseEntry(V, &Bad);
            if (!Entry) {
                // A step that stands on its own was one too many.
                if (Bad.empty())
                    Error = "--entry takes preset, none or steps such as 'R0 T1 T0 T1 T0 T1 R1 T0'";
                else if (bsl::ParseEntry(Bad))
                    Error = "--entry has more than " + std::to_string(bsl::EntryStepsMax) + " steps";
                else
                    Error = "--entry: step '" + Bad + "' is not R0, R1, T0, T1 or P with 1 to "
                            + std::to_string(bsl::EntryPauseMax) + " milliseconds ('P50')";
                return false;
            }
            Out.Config.Entry = *Entry;
        } else if (A == "--line-delay") {
            std::string V;
            if (!ValueFor(Allowed.Link, V))
                return false;
            uint32_t Ms = 0;
            if (!ParseCliNumber(V, Ms) || Ms > MaxLineDelayMs) {
                Error = "--line-delay takes milliseconds from 0 to " + std::to_string(MaxLineDelayMs) + ", not '" + V
                        + "'";
                return false;
            }
            Out.Config.Wiring.LineDelayMs = Ms;
        } else if (const int Scope = ParseEraseScopeOption(Out.Command == TCliCommand::Erase, A, Value, Flag,
                                                            Out.EraseScope, Error);
                   Scope != 0) {
            if (Scope < 0)
                return false;
        } else if (const int Prod = ParseProdOption(Out.Command, A, Value, Flag, Out.Prod, Error); Prod != 0) {
            if (Prod < 0)
                return false;
        } else {
            Error = UnknownOption(A, *Info);
            return false;
        }
    }

    // The named wiring sets both inversions; an explicit switch then inverts
    // its line whatever the wiring said (the swap and the delay stay).
    if (WiringWord)
        Out.Config.Wiring = *bsl::ParseWiring(*WiringWord, Out.Config.Wiring);
    Out.Config.Wiring.InvertDtr = Out.Config.Wiring.InvertDtr || InvertDtr;
    Out.Config.Wiring.InvertRts = Out.Config.Wiring.InvertRts || InvertRts;
    // A family given overrides a chip of another family that came as a default.
    if (FamilyGiven && !ChipGiven && Out.Config.Family != TBslFamily::Auto
        && bsl::FamilyOf(Out.Config.Chip) != TBslFamily::Auto && bsl::FamilyOf(Out.Config.Chip) != Out.Config.Family)
        Out.Config.Chip = TBslChip::Auto;
    // A chip implies its family: an explicit other family is a contradiction
    // (auto gives way to the chip's).
    if (Out.Config.Chip != TBslChip::Auto) {
        const TBslFamily Family = bsl::FamilyOf(Out.Config.Chip);
        if (FamilyGiven && Out.Config.Family != TBslFamily::Auto && Out.Config.Family != Family) {
            Error = "--chip " + std::string(bsl::ChipWord(Out.Config.Chip)) + " has the loader of --family "
                    + std::string(bsl::FamilyWord(Family)) + ", not of --family "
                    + std::string(bsl::FamilyWord(Out.Config.Family));
            return false;
        }
        Out.Config.Family = Family;
    }
    // How the messages below name the newer family: as it was given.
    const std::string Newer = Out.Config.Chip != TBslChip::Auto
                                  ? "--chip " + std::string(bsl::ChipWord(Out.Config.Chip))
                                  : std::string("--family 5xx");

    if (Out.Command == TCliCommand::Db) {
        static const std::pair<const char *, TDbAction> Actions[] = {
            {"sync", TDbAction::Sync}, {"boards", TDbAction::Boards}, {"summary", TDbAction::Summary}};
        if (Positional.empty()) {
            Error = "'db' needs sync, boards or summary";
            return false;
        }
        for (const auto &[Word, Action] : Actions)
            if (Positional[0] == Word)
                Out.Prod.DbAction = Action;
        if (Out.Prod.DbAction == TDbAction::None) {
            Error = "'db' takes sync, boards or summary, not '" + Positional[0] + "'";
            return false;
        }
        if (Positional.size() > 1) {
            Error = "unexpected argument '" + Positional[1] + "'";
            return false;
        }
        if (!Out.Prod.Since.empty() && !SinceToUtc(Out.Prod.Since, Out.Prod.SinceUtc)) {
            Error = "--since '" + Out.Prod.Since + "' is no local time (2027-01-03, 2027-01-03T14:30 or 2027-01-03T14:30:15)";
            return false;
        }
        Out.Prod.Line = Args;
        return CheckProdArgs(Out, Error);
    }

    // Positional arguments of each command.
    // program and verify take one FILE or more, info one.
    const bool ManyFiles = Out.Command == TCliCommand::Program || Out.Command == TCliCommand::Verify;
    const size_t Want = Allowed.File ? 1 : Out.Command == TCliCommand::Read ? 2 : 0;
    if (Positional.size() != Want && !(ManyFiles && Positional.size() > Want)) {
        if (Positional.size() > Want)
            Error = "unexpected argument '" + Positional[Want] + "'";
        else if (Allowed.File)
            Error = std::string("'") + Info->Name + "' needs the FILE to " + (Out.Command == TCliCommand::Program ? "program"
                                                                       : Out.Command == TCliCommand::Info ? "show"
                                                                                                           : "compare");
        else
            Error = "'read' needs ADDR and LEN";
        return false;
    }
    if (Allowed.File) {
        for (const std::string &F : Positional) {
            if (std::find(Out.Files.begin(), Out.Files.end(), F) != Out.Files.end()) {
                Error = "file " + F + " is given twice";
                return false;
            }
            Out.Files.push_back(F);
        }
    }
    if (Out.Image.Format == TImageFormat::Binary && !Out.Image.Offset) {
        Error = "--format bin needs --offset ADDR, the address of the file's first byte";
        return false;
    }
    if (Out.Image.Format && Out.Image.Format != TImageFormat::Binary && Out.Image.Offset) {
        Error = std::string("--offset is for a raw binary, not --format ") + ImageFormatWord(*Out.Image.Format);
        return false;
    }
    if (Out.Command == TCliCommand::Read) {
        if (!ParseCliNumber(Positional[0], Out.ReadAddress) || Out.ReadAddress >= AddressSpace) {
            Error = "ADDR '" + Positional[0] + "' is no address from 0 to 0xFFFFF (hexadecimal needs 0x: 0xF000)";
            return false;
        }
        if (!ParseCliNumber(Positional[1], Out.ReadLength) || Out.ReadLength == 0) {
            Error = "LEN '" + Positional[1] + "' is no byte count from 1 on (hexadecimal needs 0x: 0x1000)";
            return false;
        }
        if (uint64_t(Out.ReadAddress) + Out.ReadLength > AddressSpace) {
            Error = "ADDR + LEN runs past 0xFFFFF";
            return false;
        }
        if (Out.Output.empty()) {
            Error = "'read' needs -o OUT, the file to write";
            return false;
        }
    }
    if (Allowed.Ports && Out.Ports.empty() && !Defaults.Port.empty())
        Out.Ports.push_back(Defaults.Port);
    if (Allowed.Ports && Out.Ports.empty()) {
        Error = std::string("'") + Info->Name + "' needs --port DEV (or " + CliPortVariable + " set)";
        return false;
    }
    if (Allowed.Ports && !Allowed.ManyPorts && Out.Ports.size() > 1) {
        Error = std::string("'") + Info->Name + "' takes one --port";
        return false;
    }
    // A speed from the settings file that the ROM loader does not know is
    // its own to refuse (the log says so), as in the window.
    if (Out.Config.Family == TBslFamily::Rom && Out.Config.Baud > 38400 && BaudGiven) {
        Error = "--baud " + std::to_string(Out.Config.Baud) + " needs --family 5xx or auto (ROM loaders go up to 38400)";
        return false;
    }
    if (Out.Config.Family == TBslFamily::Rom && Out.VerifyGiven) {
        Error = "--verify is for --family 5xx or auto (the ROM loader's blocks are always read back)";
        return false;
    }
    // The F543x without A tells its version before the password (SLAU319
    // §3.7.3); every other loader only after it.
    if (Out.Config.Chip == TBslChip::F543x && Out.Command == TCliCommand::Version) {
        if (Out.Erase || !Out.PasswordFile.empty()) {
            Error = "'version' with --chip f543x takes neither --password nor --erase: that loader tells its version "
                    "without them";
            return false;
        }
    } else if (Out.Command == TCliCommand::Version && Out.Erase == !Out.PasswordFile.empty()) {
        // Without the firmware's password the loader opens only after a mass
        // erase: that is never done unasked.
        Error = Out.Erase ? "'version' takes --password FILE or --erase, not both"
                          : "'version' needs --password FILE (the firmware the chip holds) or --erase (the whole "
                            "flash is erased first)";
        return false;
    }
    // The whole erase sends no password.
    if (Out.Command == TCliCommand::Erase && Out.EraseScope.Scope == TBslEraseScope::All
        && !Out.PasswordFile.empty()) {
        Error = "--password is for a partial erase (--main, --info, --segment, --range): the whole erase unlocks "
                "nothing";
        return false;
    }
    // A wrong password makes the newer family's loader erase the main
    // memory: a command that sends one not known to match needs consent.
    const bool SendsPassword = Out.Command == TCliCommand::Verify || Out.Command == TCliCommand::Read
                               || (Out.Command == TCliCommand::Program && Out.Prod.Erase != TBslEraseMode::All)
                               || (Out.Command == TCliCommand::Version && !Out.PasswordFile.empty())
                               || (Out.Command == TCliCommand::Erase && Out.EraseScope.Scope != TBslEraseScope::All
                                   && Out.EraseScope.Scope != TBslEraseScope::Main);
    if (Out.Config.Family == TBslFamily::F5xx && SendsPassword && !Out.Config.PasswordConsent) {
        Error = std::string("'") + Info->Name + "' with " + Newer + " sends a password, and a wrong one makes that "
                "loader erase the chip's main memory: give --accept-erase-risk to send it";
        return false;
    }
    if (Out.Prod.Quiet && (Out.Verbose > 0 || Out.Traffic)) {
        Error = "-q leaves out the log that -v and --traffic add: give one of them";
        return false;
    }
    if (Out.Verbose >= 2)
        Out.Traffic = true;
    Out.Prod.Line = Args;
    return CheckProdArgs(Out, Error);
}
