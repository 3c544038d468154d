#pragma once
// How an engine is set up: one value that both front-ends produce (the
// window from settings.ini, the command line from its options) and hand to
// TBslEngine::Configure. The words the settings file and the command line
// use for the loader family, the verify mode and the erase mode are read
// and written here, in one table each.

#include <optional>
#include <string>
#include <string_view>

#include "bslplan.h"
#include "bslport.h"
#include "bslproto.h"

struct TBslConfig {
    TBslWiring Wiring;                      // how the board hangs on the control lines
    unsigned Baud = 9600;                   // asked for after the version (bsl::KnownBaud)
    unsigned Retries = 2;                   // resends of an exchange a resend can cure
    TBslFamily Family = TBslFamily::Rom;    // the loader the operations speak
    TBslVerify Verify = TBslVerify::Crc;    // how the newer family checks what was written
    // The operator has accepted, up front, that a password not known to
    // match may make the loader erase the chip; false: the host is asked.
    bool PasswordConsent = false;
    // The kind of chip; Auto: learned from the loader (the family's first
    // answer, the mass erase's answer, the version). A chip implies its family.
    TBslChip Chip = TBslChip::Auto;
    // Mass erases sent where one is asked for: older chips need several
    // cycles before their flash is blank (1..EraseCyclesMax).
    unsigned EraseCycles = 1;
    // How the loader is entered: the family's sequence, none (already
    // running) or the board's own (bsl::ParseEntry).
    TBslEntry Entry;
};

namespace bsl {
// The word for each value ("rom", "5xx", "auto"; "crc", "readback"; "all",
// "main", "segments") and back, exactly as written (the settings file
// lowers its words first).
std::string_view FamilyWord(TBslFamily Family);
std::optional<TBslFamily> ParseFamily(std::string_view Word);
std::string_view VerifyWord(TBslVerify Verify);
std::optional<TBslVerify> ParseVerify(std::string_view Word);
std::string_view EraseModeWord(TBslEraseMode Mode);
std::optional<TBslEraseMode> ParseEraseMode(std::string_view Word);
// The chip words: "auto", "f1xx", "f2xx", "f4xx", "f5xx", "f543x", "fr5xx", "fr2xx".
std::string_view ChipWord(TBslChip Chip);
std::optional<TBslChip> ParseChip(std::string_view Word);
// The family a chip's loader belongs to (Auto for Auto).
TBslFamily FamilyOf(TBslChip Chip);
constexpr unsigned EraseCyclesMax = 20;

// Named wirings of the control lines (the two inversions; the swap and the
// line delay stay the board's own settings):
//   "plain"       neither inverted: DTR on holds reset, RTS on raises TEST
//   "usb-serial"  a USB serial chip wired straight to RST and TEST (its
//                 outputs are active low): RTS inverted
//   "max232"      an RS-232 port through one inverting level shifter per
//                 line: RTS inverted
//   "reference"   the chip maker's reference circuit (RST inverted twice,
//                 TEST once, from the RS-232 levels): DTR and RTS inverted
// Parts whose loader is started through TCK (dedicated JTAG pins) see TEST
// the other way round: their board needs RTS inverted once more.
std::optional<TBslWiring> ParseWiring(std::string_view Word, TBslWiring Base = {});

// An entry as the command line and the settings file write it: "preset"
// (the family's sequence), "none" (the loader is already running), or the
// steps of a board's own sequence, separated by blanks or commas:
//   R0, R1   the chip's RST/NMI pin low (reset held) or high (released)
//   T0, T1   the chip's TEST pin (TCK on parts with JTAG pins) low or high
//   P<ms>    a pause of 1 to EntryPauseMax milliseconds ("P250")
// Pins are driven through the wiring: R on DTR and T on RTS (the other way
// round with the swap), each inverted as the wiring says. The family's
// settle time (250 ms on the newer family) follows the last step.
// Nothing, or a word of no meaning, gives nullopt with BadStep set to the
// first step that is wrong (empty when there are no steps at all).
std::optional<TBslEntry> ParseEntry(std::string_view Text, std::string *BadStep = nullptr);
// The entry as ParseEntry reads it ("preset", "none", "R0 T1 P10 ...").
std::string EntryText(const TBslEntry &Entry);
constexpr unsigned EntryPauseMax = 10000;
constexpr size_t EntryStepsMax = 64;

// Whether a loader of some family can be asked for Baud (9600 .. 115200).
bool KnownBaud(unsigned Baud);
}  // namespace bsl
