#pragma once
// What every loader family shares while an operation runs: the host (log
// lines, boxes, progress, questions), abort and pauses, the step under way
// with its heading and "Ok."/"Ошибка!" line, the typed outcome, retries with
// their log lines, progress, and the control-line entry into the loader.
// The families' loaders (bslloader.h) work through one session; the
// operations (bslengine.h) own it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bslplan.h"
#include "bslport.h"
#include "bslproto.h"
#include "bslsteps.h"

// What the engine needs from its front-end. Called on the engine's thread.
class TBslHost
{
public:
    virtual ~TBslHost() = default;
    // One line of the log.
    virtual void Log(const std::string &Line) = 0;
    // One line of the log with what it says (Typed); Text is the line as
    // the log words it. Default: Log(Text).
    virtual void Line(const TBslLine &Typed, const std::string &Text);
    // Bytes written and read back so far against the operation's total (both
    // 0 when a run starts). Default: ignored.
    virtual void Progress(uint64_t Done, uint64_t Total);
    // A modal box with one OK button; returns when the operator closed it.
    virtual void MessageBox(const std::string &Text, const std::string &Caption) = 0;
    // A modal error dialog; returns when the operator closed it.
    virtual void ErrorDialog(const std::string &Text) = 0;
    // The same with what they say (Typed). Default: MessageBox(Text,
    // Caption), ErrorDialog(Text).
    virtual void Notice(const TBslLine &Typed, const std::string &Text, const std::string &Caption);
    virtual void Alert(const TBslLine &Typed, const std::string &Text);
    // Whether each frame and reply is logged in hexadecimal ("traffic");
    // read before every exchange. Default: false.
    virtual bool Traffic();
    // A modal question with Yes and No; true for Yes. Asked before a step that
    // may destroy what the chip holds (a password a loader answers with an
    // erase when it is wrong). Default: false (No).
    virtual bool Confirm(const std::string &Text, const std::string &Caption);
    // A step began: its heading (StepHeading(Step, Baud)) is the log's last
    // line now. Default: ignored.
    virtual void StepBegun(TBslStep Step, unsigned Baud);
};

// The last exchange, as its family's link classified it, in the terms every
// family shares.
enum class TBslAnswer : uint8_t {
    NotSent,   // nothing went out (an abort was pending, or it would not fit)
    Taken,     // acknowledged, or answered with the data asked for
    Refused,   // the loader said no (ROM: A0; newer: an error acknowledge or message)
    Garbled,   // a reply came, but not as the protocol shapes one
    Lost,      // nothing came back
    Silent,    // no loader answered at all (ROM: the sync; newer: the first packet of the operation)
};

struct TBslLast {
    TBslAnswer Answer = TBslAnswer::NotSent;
    // A resend is known to cure it: a reply lost or garbled, a silent sync,
    // a damaged packet the loader told of. A plain refusal is curable only
    // where the caller says its resend is harmless (RefusalCurable).
    bool Curable = false;
    bool RefusalCurable = false;   // a refusal that a harmless resend may cure
    std::string Reason;            // in the log's words: "нет ответа", "отказ", ...
    TBslReason Why = TBslReason::None;   // the same, typed
    uint8_t Code = 0;                    // LoaderMessage, LoaderAck: the loader's code
};

class TBslSession
{
public:
    TBslSession(TBslHost &Host, TBslPort &Port);

    TBslHost &Host() { return FHost; }
    TBslPort &Port() { return FPort; }
    // A line of the log: Text as the log words it, Typed what it says.
    // A Typed without a step is given the step under way.
    void Say(TBslLine Typed, const std::string &Text)
    {
        if (Typed.Step == TBslStep::None)
            Typed.Step = FStep;
        FHost.Line(Typed, Text);
    }
    void Say(TBslNote Note, const std::string &Text) { Say(::Typed(Note), Text); }
    // The tap that logs each exchange's traffic lines, or null when the host
    // wants none.
    TBslTap *Tap() { return FHost.Traffic() ? &FTap : nullptr; }

    // ---- settings
    unsigned Baud() const { return FBaud; }
    void SetBaud(unsigned Baud) { FBaud = Baud; }
    unsigned Retries() const { return FRetries; }
    void SetRetries(unsigned Retries) { FRetries = Retries; }
    void SetSleep(std::function<void(unsigned Ms)> Sleep) { FSleep = std::move(Sleep); }
    // The operator's consent to every password that may erase (bslengine.h).
    void SetPasswordConsent(bool Consent) { FPasswordConsent = Consent; }
    // How EnterSequence enters the loader (bslport.h): the family's
    // sequence (default), none, or the board's own steps.
    void SetEntry(TBslEntry Entry) { FEntry = std::move(Entry); }
    const TBslEntry &Entry() const { return FEntry; }

    // ---- abort: settable from any thread
    void Abort();
    void ClearAbort();
    bool Aborted() const { return FAbort.load(); }
    // Waits Ms milliseconds, or until an abort (the pause seam when set).
    void Pause(unsigned Ms);

    // ---- control lines
    // Drives reset or TEST, then the board's line delay.
    void Line(bool Reset, bool On);
    // A chip that was switched to a faster line starts again at 9600.
    void RestoreLineSpeed();
    // How a loader is entered (a row of its family's variants).
    struct TEntry {
        unsigned PauseMs = 0;      // TEST held high before the pulses
        bool EndTestLow = false;   // TEST goes low once reset is released (and stays low for the start)
        unsigned SettleMs = 0;     // after the sequence, before the first byte
    };
    // TEST held high for PauseMs, then TEST pulses while reset is held, and
    // reset released with TEST high: the loader starts; then TEST low and
    // the settle time when the loader asks for them. False when an abort
    // came (before or during a pause; the pulses are then not sent).
    // SetEntry None: no line is touched and nothing waited for; Custom: its
    // steps in place of the pulses and the pauses, then the settle time.
    bool EnterSequence(const TEntry &Entry);
    // One reset pulse without TEST pulses: the chip runs its own program
    // (with TEST held low first when TestLow).
    void RunSequence(bool TestLow = false);

    // ---- the last exchange: each family's loader records it
    TBslLast &Last() { return FLast; }
    const TBslLast &Last() const { return FLast; }
    // Whether a resend can cure the last exchange (RefusalCurable: a refusal
    // counts, for a frame whose resend is harmless).
    bool Curable(bool RefusalCurable) const;

    // ---- retries
    // Send flags: a refusal is cured by a resend; no box for a silent loader.
    enum : unsigned { sfRefusalCurable = 1, sfNoBox = 2 };
    // Attempt, and again while it fails in a way a resend can cure, at most
    // Retries() more times, each logged ("Повтор 1 из 2 (step): reason.");
    // the box "Нет ответа от BSL." after the last, when the loader was silent
    // (unless sfNoBox).
    TBslResult Retried(const std::function<TBslResult()> &Attempt, unsigned Flags);
    void LogRetry(unsigned Try);
    void BoxForSilence();
    // After a change of speed was sent (Acked: its acknowledge came): the
    // port moves to the new speed and the loader is looked for there with
    // Answers (the family's exchange that changes nothing, with its retries;
    // flags as for Retried); when the acknowledge was lost and the loader is
    // not there, at the old speed, where the change is to be sent again.
    // True when the step is over (its "Ok." or "Ошибка!" logged, Result set);
    // false: send the change again.
    bool SpeedChanged(bool Acked, const std::function<bool(unsigned Flags)> &Answers, bool &Result);

    // ---- steps: Begin logs the heading and makes it the step under way;
    // Finish logs "Ok." or ("Прервано оператором." and) "Ошибка!" for R and
    // records the failure; true on brOk.
    void Begin(TBslStep Step);
    bool Finish(TBslResult R);
    void LogResult(bool Ok);
    void Fail(TBslResult R);
    void Fail(TBslFailure Failure);
    TBslStep Step() const { return FStep; }
    void SetStep(TBslStep Step) { FStep = Step; }

    // ---- the outcome
    TBslOutcome &Outcome() { return FOutcome; }
    const TBslOutcome &Outcome() const { return FOutcome; }
    void SetChip(TBslChipState Chip) { FOutcome.Chip = Chip; }
    // A differing byte: recorded (first one only) and the failure becomes Mismatch.
    void Mismatch(uint32_t Address, uint8_t Chip, uint8_t File);
    // A difference found where no byte is known yet (a check sum that differs).
    void MarkMismatch() { FMismatch = true; }
    bool Mismatched() const { return FMismatch; }
    // The stretches erased in this operation, each once, in the order sent.
    void Erased(const TBslSegment &Segment);
    const std::vector<TBslSegment> &ErasedSegments() const { return FErased; }
    // A fresh outcome for a new operation.
    void ResetOutcome();

    // ---- the erase-again loop: Check tells whether what is to be written is
    // blank (false with NotBlank set, or a failure recorded: Failed); a
    // stretch that is not is erased again by EraseAgain, at most
    // ExtraErases times, then the run stops with the erase unfinished.
    static constexpr int ExtraErases = 2;
    struct TBlankCheck {
        bool Blank = false;
        bool Failed = false;           // the check itself failed (step finished)
        uint32_t First = 0, Last = 0;  // the stretch not blank
    };
    bool UntilBlank(const std::function<TBlankCheck()> &Check, const std::function<bool()> &EraseAgain);

    // ---- consent to a password that may erase the chip
    // True when Password may go out: it is known to match (KnownToMatch), the
    // operator accepted the risk up front or earlier in this operation, or the
    // host's question (naming Family) is answered Yes. Otherwise the step
    // fails with NoConsent and nothing is sent.
    bool Consent(bool KnownToMatch, const std::string &Family);
    // A Yes given to an earlier single step does not carry over.
    void ForgetConsent() { FConsented = false; }

    // ---- progress
    void StartProgress(uint64_t Total);
    void AddProgress(uint64_t Bytes);
    // The frames of the patch are not the project's: they do not count.
    void SetCounting(bool Counting) { FCounting = Counting; }

    // ---- the loader's version, from the last version read
    uint16_t LoaderVersion() const { return FLoaderVersion; }
    void SetLoaderVersion(uint16_t Version, std::string Text)
    {
        FLoaderVersion = Version;
        FVersionText = std::move(Text);
    }
    const std::string &LoaderVersionText() const { return FVersionText; }

private:
    // Logs the traffic lines of each exchange.
    class TTrafficTap : public TBslTap
    {
    public:
        explicit TTrafficTap(TBslHost &Host) : FHost(Host) {}
        void Sent(const uint8_t *Frame, size_t Count) override;
        void Received(int Count, const uint8_t *Bytes) override;

    private:
        TBslHost &FHost;
    };

    TBslHost &FHost;
    TBslPort &FPort;
    TTrafficTap FTap;
    unsigned FBaud = bsl::StartBaud;
    unsigned FRetries = 2;
    std::function<void(unsigned)> FSleep;
    std::atomic<bool> FAbort{false};
    std::mutex FAbortMutex;
    std::condition_variable FAbortCv;
    bool FPasswordConsent = false;
    TBslEntry FEntry;
    bool FConsented = false;   // the host's box said yes in this operation

    TBslLast FLast;
    TBslStep FStep = TBslStep::None;
    TBslOutcome FOutcome;
    bool FMismatch = false;
    std::vector<TBslSegment> FErased;
    uint64_t FDone = 0, FTotal = 0;
    bool FCounting = true;
    uint16_t FLoaderVersion = 0;
    std::string FVersionText;
};
