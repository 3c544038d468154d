#pragma once
// The command line of molvar_bsl_cli: commands, their options, and the help
// texts (English). Parsing only; nothing here touches a file or a port.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bslconfig.h"
#include "clidefaults.h"
#include "bslengine.h"
#include "clilang.h"
#include "cliprodargs.h"
#include "prjimage.h"

enum class TCliCommand { None, Program, Verify, Read, Erase, Version, Ports, Info, Db };

struct TCliArgs {
    TCliCommand Command = TCliCommand::None;
    bool Help = false;                 // --help (of Command, or the overview when None)

    // program, verify: the images to write or compare, merged in this order
    // (no two may share an address); info: the one file to show.
    std::vector<std::string> Files;
    std::vector<std::string> Ports;    // --port DEV, in command-line order
    std::string PatchPath;             // --patch PATCH (empty: patch.txt beside the program)
    std::string PasswordFile;          // read, version, erase, program with --erase main|segments: --password FILE
    uint32_t ReadAddress = 0;          // read ADDR
    uint32_t ReadLength = 0;           // read LEN
    std::string Output;                // read: -o OUT ("-": standard output)
    // program, verify, info: every FILE's format from --format WORD (empty:
    // by its content) and a raw binary's first address from --offset ADDR.
    TImageOptions Image;
    // read: OUT's format from --format WORD (empty: by OUT's extension).
    std::optional<TImageFormat> OutputFormat;
    // erase: what it clears, from --main, --info, --segment ADDR or --range
    // FIRST-LAST (clierase.h); All (the mass erase) without them.
    TBslEraseRequest EraseScope;
    bool Erase = false;                // version: --erase (mass erase first, then the erased chip's password)
    bool Traffic = false;              // -vv, --traffic: every frame and reply in hexadecimal
    unsigned Verbose = 0;              // -v: each adds a level (-vv: two); 1: every frame's dump line
    std::optional<TCliLang> Lang;      // --lang en|ru (none: the locale's)
    // What every board's engine is set up with: Wiring from --wiring WORD
    // (bsl::ParseWiring), then --invert-dtr and --invert-rts on top of it
    // (each inverts its line whatever the wiring says), --swap-dtr-rts and
    // --line-delay MS; Baud from --baud; Retries from --retries; Family from
    // --family rom|5xx|auto, or from --chip WORD (a chip implies its family;
    // an explicit other family is refused, auto gives way to it);
    // EraseCycles from --erase-cycles N (1..bsl::EraseCyclesMax); Verify from
    // --verify crc|readback (the newer family); PasswordConsent from
    // --accept-erase-risk (send a password the newer family may answer with
    // an erase).
    TBslConfig Config;
    bool VerifyGiven = false;
    TCliProdArgs Prod;                 // program: --erase, --serial, --report ... (cliprodargs.h)
};

// Parses the arguments after the program's name. False with Error (one
// English sentence) when the command line is wrong; a --help anywhere wins
// over every other fault of the line once the command is known. Defaults
// (clidefaults.h) stand where an option is not given: the loader settings,
// and the port when no --port is.
bool ParseCliArgs(const std::vector<std::string> &Args, TCliArgs &Out, std::string &Error,
                  const TCliDefaults &Defaults = {});

// The overview of every command, and the help of one command.
std::string CliUsage();
std::string CliCommandHelp(TCliCommand Command);
// The closest of Known to Typed, for "did you mean": a name Typed begins
// (an abbreviation), or one at most two edits (a letter added, dropped,
// changed, or two neighbours swapped) away, one for a short name. Empty when
// none is that close.
std::string ClosestName(const std::string &Typed, const std::vector<std::string> &Known);

// The name of a command as typed ("program", ...).
const char *CliCommandName(TCliCommand Command);

// A number of the command line: "0x" and hexadecimal digits, or decimal
// digits. False for anything else (no sign, no other base, nothing after it).
bool ParseCliNumber(const std::string &Text, uint32_t &Value);
