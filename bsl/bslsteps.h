#pragma once
// The steps of the loader engine's operations and the typed outcome of a run:
// which step failed, why, where the read-back differed, and what the chip was
// left holding. Front-ends read these; they never compare log texts.

#include <cstdint>
#include <string>

// A step of an operation; each logs its heading, then "Ok." or "Ошибка!".
enum class TBslStep : uint8_t {
    None,         // no step ran (a check before the first one failed)
    Erase,        // "Очистка памяти..."
    Password,     // "Проверка пароля..."
    Version,      // "Проверка версии BSL..."
    ChangeSpeed,  // "Смена скорости: N..."
    WarmStart,    // "Старт с $C22..."
    PatchLoad,    // "Загрузка патча..."
    PatchCheck,   // "Проверка патча..."
    BlankCheck,   // "Проверка чистоты..."
    Write,        // "Запись программы..."
    Verify,       // "Проверка программы..."
    Start,        // "Запуск программы..."
    Read,         // "Чтение..."
};

// The heading a step logs (UTF-8). ChangeSpeed's names the speed: Baud.
std::string StepHeading(TBslStep Step, unsigned Baud = 0);

// Why an operation failed.
enum class TBslFailure : uint8_t {
    None,
    NoProject,      // no complete project, or a block that does not fit
    NoAnswer,       // no sync answer or no reply
    Refused,        // the loader refused a frame (0xA0)
    BadReply,       // a reply came garbled: of no known kind, cut short, a bad checksum,
                    // fewer bytes than asked for, an acknowledge where data was asked for
    Mismatch,       // read-back differs from the project
    Patch,          // patch missing, incomplete or empty
    Aborted,        // the operator aborted
    Speed,          // no answer after a change of speed
    NotErased,      // the flash was not blank after three erases
    NoConsent,      // a password that may erase the chip was not sent: the operator did not accept the risk
};

// What the chip holds after an operation, as far as the engine knows.
enum class TBslChipState : uint8_t {
    Untouched,           // nothing was erased or written
    MaybeErased,         // the erase step did not end well: erased or not
    Erased,              // the erase was acknowledged; nothing written since
    EraseUnfinished,     // erased three times and still not blank
    PartlyWritten,       // erased, the writing began and did not end
    WrittenNotVerified,  // every block written, the read-back did not pass
    Verified,            // every block written and read back equal
    // A password was refused: a ROM loader from 2.00 on then erases all its
    // flash, main and information memory, unless the security word holds
    // 0000h (SLAU319 §2.7); older ones leave it as it was. The version is
    // told only after the password, so which it was is not known.
    MaybeWiped,
};

// The outcome of the last operation of an engine.
struct TBslOutcome {
    TBslStep Step = TBslStep::None;           // the step that failed (None when none did)
    TBslFailure Failure = TBslFailure::None;
    TBslChipState Chip = TBslChipState::Untouched;
    int32_t MismatchAddress = -1;             // the first differing byte's address (-1: none)
    uint8_t ChipByte = 0;                     // the chip's byte there
    uint8_t FileByte = 0;                     // the project's byte there
    unsigned Retries = 0;                     // exchanges sent again (or taken as done) to cure a glitch
    bool Ok() const { return Failure == TBslFailure::None; }
};
