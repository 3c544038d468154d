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

// Why the last exchange failed, as its family's link classified it (a
// front-end words it itself; the log's own words are in TBslLast::Reason).
enum class TBslReason : uint8_t {
    None,
    Refused,        // ROM: the loader answered DATA_NAK (A0h)
    NotSent,        // the exchange could not go out
    NoSync,         // ROM: no answer to the sync character
    NoReply,        // nothing came back
    Unknown,        // a reply of no known kind
    Cut,            // a reply cut short
    BadChecksum,    // a reply with a wrong checksum or CRC
    TooShort,       // fewer data bytes than asked for
    AckForData,     // an acknowledge where data was asked for
    LoaderMessage,  // newer family: the loader's message, Code
    LoaderAck,      // newer family: the loader's error acknowledge, Code
};

// What one log line of an operation says. Every line the engine logs comes
// with one, so that a front-end may word its own lines from it; the window
// shows the engine's text as it is.
enum class TBslNote : uint8_t {
    Text,                 // no typed form (a front-end shows the text)
    Heading,              // Step begins (ChangeSpeed: A = the speed)
    Ok,                   // the step under way (Step) ended well
    Error,                // the step under way (Step) failed
    Aborted,              // the operator aborted (before the Error line)
    Retry,                // A: the try, B: of how many; Step; Why, Code
    Dump,                 // a frame's bytes as the log shows them (Text: hexadecimal)
    Traffic,              // a frame sent or a reply (Text: hexadecimal)
    Crc,                  // newer family: A..B, the loader's CRC C (Text: the line)
    Family,               // Text: the family of the loader that answered
    Version,              // Text: the loader's version
    BlockOutside,         // a block A of B bytes runs past C, the last address
    Reach,                // Text: the loader; it addresses memory up to A
    NoProject,            // no complete project to write
    VersionNoPassword,    // Text: the loader; it tells its version without a password
    EraseCycles,          // A mass erases were sent
    PasswordRefused,      // ROM: the first command after the password was refused
    ErasedPasswordAgain,  // ROM: the erased chip's password refused; erase A of B again
    EraseNotTaken,        // ROM: the erased chip's password refused after every erase
    PasswordMayWipe,      // ROM: password refused; Text: the security words, "," between
    NoSpeedChange,        // the loader changes no speed: work goes on at 9600 (A: the speed asked, 0: none named)
    NoAckRestarted,       // ROM: the change of speed unacknowledged (Why, Code): the loader probably restarted
    PatchMissing,         // the patch file is missing or damaged
    PatchEmpty,           // the patch file holds no block
    PatchPlace,           // the patch must lie in RAM from 0220 below 0A00
    PatchNeeded,          // the loader needs the patch
    SegmentChecked,       // ROM: segment A erased (the loader checked all information memory)
    StrayWord,            // ROM: word A outside the image changed while writing at B
    PortSpeed,            // the port does not take speed A
    PortParity,           // Text: the loader whose parity the port does not take
    SpeedSilent,          // no answer at the new speed A
    NotBlank,             // A..B not blank
    EraseUnfinished,      // still not blank after the extra erases
    NoConsent,            // the password was not sent (it may erase the chip)
    LoaderSays,           // newer family: the loader's message or error acknowledge (Why, Code)
    Restarts,             // Text: the loader, which restarts after its erase
    EraseByPassword,      // Text: the loader, erased by a wrong password
    LoaderErased,         // the loader erased the main memory (A = 1: and the information memory)
    InfoALocked,          // information segment A not unlocked (Why, Code)
    InfoWithMain,         // Text: the loader, whose mass erase takes the information memory
    CrcDiffers,           // A..B: the loader's CRC C, the file's D
    InfoLockedKept,       // ROM: information segment A is left out of the erase (LOCKA guards it; Text: the part)
    InfoLockedRefused,    // ROM: information segment A is asked for, but LOCKA guards it (Text: the part)
    OutsideFlash,         // addresses outside the loader's flash A..B (Text: the loader)
    MainOnlyImpossible,   // Text: the part, whose mass erase takes the information memory too (no main-only erase)
    NoSegmentErase,       // Text: the part, a FRAM loader with no segment erase
    NoAnswerBox,          // the box: no answer from the loader
};

struct TBslLine {
    TBslNote Note = TBslNote::Text;
    TBslStep Step = TBslStep::None;
    TBslReason Why = TBslReason::None;
    uint8_t Code = 0;
    uint32_t A = 0, B = 0, C = 0, D = 0;
    std::string Text;
};

// A line's typed form: Note with its numbers and its neutral text (a name,
// a version, hexadecimal); the step is the session's under way.
inline TBslLine Typed(TBslNote Note, uint32_t A = 0, uint32_t B = 0, uint32_t C = 0, uint32_t D = 0,
                      std::string Text = {})
{
    TBslLine L;
    L.Note = Note;
    L.A = A;
    L.B = B;
    L.C = C;
    L.D = D;
    L.Text = std::move(Text);
    return L;
}
inline TBslLine Typed(TBslNote Note, std::string Text, uint32_t A = 0)
{
    return Typed(Note, A, 0, 0, 0, std::move(Text));
}
