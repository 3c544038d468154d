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
    unsigned Baud = 9600;                   // asked for after the version (a speed of bsl5::Bauds)
    unsigned Retries = 2;                   // resends of an exchange a resend can cure
    TBslFamily Family = TBslFamily::Rom;    // the loader the operations speak
    TBslVerify Verify = TBslVerify::Crc;    // how the newer family checks what was written
    // The operator has accepted, up front, that a password not known to
    // match may make the loader erase the chip; false: the host is asked.
    bool PasswordConsent = false;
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
// Whether a loader of some family can be asked for Baud (9600 .. 115200).
bool KnownBaud(unsigned Baud);
}  // namespace bsl
