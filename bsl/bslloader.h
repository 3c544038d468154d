#pragma once
// One loader family behind one interface. Each family implements it in its
// own folder (rom/: the ROM loader of F1xx/F2xx/F4xx; f5/: the loader of
// F5xx/F6xx/FRxx), with what differs between chips of the family in a table
// of variants. The operations (bslengine.h) are written once over it.
//
// Every step logs its heading and "Ok." or "Ошибка!" through the session
// (bslsession.h) and records a failure in its outcome; every exchange
// records what it came to in TBslSession::Last(). A loader is entered
// through the control lines (Enter) before any step.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bslplan.h"
#include "bslproto.h"
#include "bslsteps.h"
#include "molvarprj.h"

class TBslSession;

// What a probe packet met (Auto): this family's loader, the other family's,
// or none (failure recorded).
enum class TBslProbe : uint8_t { This, Other, None };

class TBslLoader
{
public:
    virtual ~TBslLoader() = default;

    // The family's name as the log gives it ("F1xx/F2xx/F4xx").
    virtual std::string Name() const = 0;
    // The memory map of the variant in use (reach, segments, information memory).
    virtual const TBslMemoryMap &Map() const = 0;

    // Starts the loader through the control lines; every per-entry state is
    // forgotten (the chip may have been changed). False when an abort came.
    virtual bool Enter() = 0;
    // The chip runs its own program (the start at the end of a run).
    virtual void Start() = 0;
    // Auto: one exchange that tells this family from the other; This or
    // Other leaves the loader of that family ready for its first command.
    virtual TBslProbe Probe() = 0;

    // ---- steps ("Очистка памяти...", "Проверка пароля...", "Проверка версии BSL...")
    virtual bool MassErase() = 0;
    // Single step: asks for consent first where a wrong password erases.
    virtual bool SendPassword(const bsl::TPassword &Password) = 0;
    virtual bool ReadVersion(bool LogVersionLine) = 0;
    // Makes an entered loader ready for an operation: the password, the
    // version and whatever the loader needs after it (the patch, the change
    // of speed, its kind of memory).
    virtual bool Unlock(const bsl::TPassword &Password, const TMolvarProject &Patch) = 0;
    // "Проверка чистоты...": makes sure what Project writes is blank; where
    // it is not, EraseAgain erases it again (the run's own erase).
    virtual bool PrepareBlank(const TMolvarProject &Project, const std::function<bool()> &EraseAgain) = 0;
    // An update's erase (Mode Main or Segments), after Unlock; what was
    // erased is recorded in the session.
    virtual bool EraseForUpdate(const TMolvarProject &Project, TBslEraseMode Mode) = 0;
    // An erase by itself, of Request's scope (not All), after Unlock where
    // EraseNeedsUnlock says so: erases what the scope names in this loader's
    // memory map, records each stretch in the session, checks what it
    // erased blank where the loader can, and erases again where it is not.
    // A scope this loader cannot erase is refused (reason logged, failure
    // Refused) before anything is sent.
    virtual bool EraseScope(const TBslEraseRequest &Request) = 0;
    // Whether the erase of Scope needs the password first.
    virtual bool EraseNeedsUnlock(TBslEraseScope Scope) const = 0;

    // ---- blocks (steps "Запись программы...", "Проверка программы...",
    // "Чтение..." are the caller's): one dump line per frame, progress after each.
    virtual TBslResult WriteBlock(const TMolvarBlock &Block, const TBslImageBytes &Image) = 0;
    // A difference is recorded in the session's outcome (Mismatch).
    virtual TBslResult VerifyBlock(const TMolvarBlock &Block) = 0;
    // Reads Count bytes from Address (fewer when the loader's reach ends).
    virtual TBslResult ReadMemory(uint32_t Address, uint32_t Count, std::vector<uint8_t> &Out) = 0;

    // ---- what the variant asks of the operations
    // A wrong password makes this loader erase the chip: consent first.
    virtual bool WrongPasswordErases() const = 0;
    // Whether the version is told only after the password.
    virtual bool VersionNeedsPassword() const = 0;
    // The password is known to match: the erased chip's right after a mass
    // erase acknowledged since the entry, with nothing written since.
    virtual bool PasswordKnown(const bsl::TPassword &Password) const = 0;
    // The sentence that says how far this loader addresses memory, for a
    // block or a read the project could carry but the loader cannot reach.
    std::string ReachNote() const;
    TBslLine ReachTyped() const;
};
