// The ROM bootstrap loader's steps (see romloader.h): one exchange with its
// record, the erase, password, version, change of speed, the patch of old
// loaders, the blank check and an update's erase. Blocks: romblocks.cpp.

#include "romloader.h"

#include <algorithm>

#include "bslpatch.h"
#include "hexfmt.h"

using namespace bsl;

namespace {

// What one reply came to, in the terms every family shares.
TBslLast LastOf(TBslReplyKind Kind)
{
    TBslLast L;
    switch (Kind) {
    case TBslReplyKind::Ack:
    case TBslReplyKind::Data: L.Answer = TBslAnswer::Taken; break;
    case TBslReplyKind::Refusal:
        L.Answer = TBslAnswer::Refused;
        L.RefusalCurable = true;
        L.Reason = "отказ";
        break;
    case TBslReplyKind::NotSent: L.Answer = TBslAnswer::NotSent; L.Reason = "сбой обмена"; break;
    case TBslReplyKind::NoSync:
        L.Answer = TBslAnswer::Silent;
        L.Curable = true;
        L.Reason = "нет ответа на синхронизацию";
        break;
    case TBslReplyKind::NoReply: L.Answer = TBslAnswer::Lost; L.Curable = true; L.Reason = "нет ответа"; break;
    case TBslReplyKind::Unknown: L.Answer = TBslAnswer::Garbled; L.Curable = true; L.Reason = "неизвестный ответ"; break;
    case TBslReplyKind::Cut: L.Answer = TBslAnswer::Garbled; L.Curable = true; L.Reason = "ответ оборван"; break;
    case TBslReplyKind::BadChecksum:
        L.Answer = TBslAnswer::Garbled;
        L.Curable = true;
        L.Reason = "неверная контрольная сумма ответа";
        break;
    case TBslReplyKind::TooShort:
        L.Answer = TBslAnswer::Garbled;
        L.Curable = true;
        L.Reason = "ответ короче запрошенного";
        break;
    case TBslReplyKind::AckForData:
        L.Answer = TBslAnswer::Garbled;
        L.Curable = true;
        L.Reason = "подтверждение вместо данных";
        break;
    }
    return L;
}

}  // namespace

TRomLoader::TRomLoader(TBslSession &Session, TBslPort &Port)
    : S(Session), FLink(Port), FVariant(&rom::DefaultVariant())
{
}

// ---------------------------------------------------------------- control lines

bool TRomLoader::Enter()
{
    return S.EnterSequence({FVariant->EntryPauseMs, false, 0});
}

void TRomLoader::Start()
{
    S.RunSequence();
}

// ---------------------------------------------------------------- exchanges

TBslResult TRomLoader::Command(uint8_t Cmd, uint16_t Addr, uint16_t Len, const uint8_t *Src, uint8_t *Dst,
                               bool BoxOnSilence, TBslFill Fill)
{
    S.Last() = LastOf(TBslReplyKind::NotSent);
    // An abort stops before the next exchange: nothing more goes out.
    if (S.Aborted())
        return brFailed;
    const TBslReply R = FLink.Exchange(Cmd, Addr, Len, Src, Dst != nullptr, S.Tap(), Fill);
    S.Last() = LastOf(R.Kind);
    const bool Abort = S.Aborted();
    switch (R.Kind) {
    case TBslReplyKind::NoSync:
        if (BoxOnSilence)
            S.BoxForSilence();
        return brFailed;
    case TBslReplyKind::Data:
        if (Dst)
            std::copy(R.Data, R.Data + Len, Dst);
        return Abort ? brFailed : brOk;
    case TBslReplyKind::Ack:
        return Abort ? brFailed : brOk;
    case TBslReplyKind::Refusal:
        return Abort ? brFailed : brNak;
    case TBslReplyKind::Cut:
    case TBslReplyKind::BadChecksum:
    case TBslReplyKind::TooShort:
    case TBslReplyKind::AckForData:
        return brNak;
    case TBslReplyKind::NotSent:
    case TBslReplyKind::NoReply:
    case TBslReplyKind::Unknown:
        break;
    }
    return brFailed;
}

TBslResult TRomLoader::Send(uint8_t Cmd, uint16_t Addr, uint16_t Len, const uint8_t *Src, uint8_t *Dst,
                            unsigned Flags)
{
    return S.Retried([&] { return Command(Cmd, Addr, Len, Src, Dst, false); }, Flags);
}

// A block frame, after a Load PC to the patch when asked: the patch serves
// only the frame right after its Load PC, so a failure of either is cured by
// sending both again.
TBslResult TRomLoader::BlockFrame(bool LoadPcFirst, uint8_t Cmd, uint16_t Addr, uint16_t Len, const uint8_t *Src,
                                  uint8_t *Dst, TBslFill Fill)
{
    return S.Retried(
        [&] {
            if (LoadPcFirst) {
                const TBslResult R = Command(cmdLoadPC, AddrPatch, 0, nullptr, nullptr, false);
                if (R != brOk)
                    return R;
            }
            return Command(Cmd, Addr, Len, Src, Dst, false, Fill);
        },
        TBslSession::sfRefusalCurable);
}

// ---------------------------------------------------------------- steps

bool TRomLoader::MassErase()
{
    S.Begin(TBslStep::Erase);
    S.SetChip(TBslChipState::MaybeErased);
    if (!S.Finish(Send(cmdMassErase, AddrMassErase, AddrMassErase, nullptr, nullptr, TBslSession::sfRefusalCurable)))
        return false;
    S.SetChip(TBslChipState::Erased);
    return true;
}

bool TRomLoader::SendPassword(const TPassword &Password)
{
    S.Begin(TBslStep::Password);
    std::copy(Password.begin(), Password.end(), FTxBuf.begin());
    return S.Finish(Send(cmdRxPassword, FVariant->PasswordAddress, PasswordLen, FTxBuf.data(), nullptr,
                         TBslSession::sfRefusalCurable));
}

bool TRomLoader::ReadVersion(bool LogVersionLine)
{
    S.Begin(TBslStep::Version);
    std::fill(FRxBuf.begin(), FRxBuf.end(), uint8_t(0));
    if (!S.Finish(Send(cmdTxBlock, AddrVersion, 2, nullptr, FRxBuf.data(), TBslSession::sfRefusalCurable)))
        return false;
    const uint16_t Version = static_cast<uint16_t>((FRxBuf[0] << 8) | FRxBuf[1]);
    const std::string Text = HexByte(FRxBuf[0]) + "." + HexByte(FRxBuf[1]);
    S.SetLoaderVersion(Version, Version ? Text : std::string());
    if (LogVersionLine)
        S.Log("BSL Ver = " + Text);
    return true;
}

// Whether the loader answers at the port's present speed: the version read,
// a whole exchange (a second bare sync would be taken for a frame's header).
bool TRomLoader::Answers(unsigned Flags)
{
    uint8_t Probe[2];
    return Send(cmdTxBlock, AddrVersion, 2, nullptr, Probe, Flags | TBslSession::sfNoBox) == brOk;
}

// The change of speed is acknowledged at the old speed; the loader listens
// at the new one from then on. When the acknowledge is lost, the loader may
// have switched or not: it is looked for at the new speed, then at the old
// one, where the frame is sent again. Loaders before FirstBaudVersion are
// never asked.
bool TRomLoader::ChangeSpeed()
{
    const unsigned Baud = S.Baud();
    if (Baud == StartBaud || FVersion < FVariant->FirstBaudVersion)
        return true;
    S.Begin(TBslStep::ChangeSpeed);
    const rom::TBaud *B = rom::FindBaud(*FVariant, Baud);
    if (!B) {
        // Faster speeds are the newer family's: this loader is not asked.
        S.Log("BSL не поддерживает смену скорости, работа продолжается на 9600.");
        return S.Finish(brOk);
    }
    for (unsigned Try = 0;; ++Try) {
        const TBslResult R = Command(cmdChangeBaud, B->Addr, B->Len, nullptr, nullptr, false);
        if (R == brNak && S.Last().Answer == TBslAnswer::Refused && !S.Aborted()) {
            S.Log("BSL не поддерживает смену скорости, работа продолжается на 9600.");
            return true;
        }
        const bool Acked = R == brOk;
        if (!Acked) {
            if (S.Aborted() || Try >= S.Retries() || !S.Curable(false)) {
                if (S.Last().Answer == TBslAnswer::Silent)
                    S.BoxForSilence();
                return S.Finish(R);
            }
            S.LogRetry(Try + 1);
            if (S.Last().Answer == TBslAnswer::Silent)
                continue;   // the frame did not go out
        }
        bool Result = false;
        if (S.SpeedChanged(Acked, [this](unsigned Flags) { return Answers(Flags); }, Result))
            return Result;
    }
}

// The warm start restarts the loader and locks it: sent again only when it
// did not go out or was refused. A lost acknowledge means it was probably
// done; the password that follows proves it.
bool TRomLoader::WarmStart()
{
    S.Begin(TBslStep::WarmStart);
    for (unsigned Try = 0;; ++Try) {
        const TBslResult R = Command(cmdLoadPC, AddrWarmStart, 0, nullptr, nullptr, false);
        if (R == brOk)
            return S.Finish(R);
        if (S.Aborted() || Try >= S.Retries() || !S.Curable(true)) {
            if (S.Last().Answer == TBslAnswer::Silent)
                S.BoxForSilence();
            return S.Finish(R);
        }
        if (S.Last().Answer == TBslAnswer::Silent || S.Last().Answer == TBslAnswer::Refused) {
            S.LogRetry(Try + 1);
            continue;
        }
        S.Log("Нет подтверждения (" + S.Last().Reason + "): BSL, вероятно, перезапущен, это покажет пароль.");
        ++S.Outcome().Retries;
        return S.Finish(brOk);
    }
}

bool TRomLoader::LoadPatch(const TMolvarProject &Patch, const TPassword &Password)
{
    if (!WarmStart() || !SendPassword(Password))
        return false;

    S.Begin(TBslStep::PatchLoad);
    if (!Patch.Complete) {
        S.Log("Патч не найден или ошибка целостности файла.");
        S.Fail(TBslFailure::Patch);
        return false;
    }
    // Only the first block of the patch file is the patch; a file without one,
    // or whose first block holds no byte, has nothing to run.
    if (Patch.BlockCount() == 0 || Patch.GetBlock(0)->Size == 0) {
        const std::string Text = "Файл патча не содержит ни одного блока.";
        S.Log(Text);
        S.Fail(TBslFailure::Patch);
        S.Host().ErrorDialog(Text);
        return false;
    }
    // A patch block anywhere but RAM from 0220h would be written where it
    // says (into flash, say), and the Load PC would then run whatever RAM
    // holds: refused before a byte of it is sent.
    const TPatchFault Where = CheckPatch(Patch);
    if (Where == TPatchFault::NotAtEntry || Where == TPatchFault::PastRam) {
        const std::string Text = "Патч должен лежать в ОЗУ с адреса $0220 (до $0A00).";
        S.Log(Text);
        S.Fail(TBslFailure::Patch);
        S.Host().ErrorDialog(Text);
        return false;
    }
    const TMolvarBlock &Block = *Patch.GetBlock(0);
    // The patch's bytes are not the project's: they do not count as progress.
    // Only its first block goes to the chip, so its fill bytes stay 0xFF.
    S.SetCounting(false);
    bool Ok = S.Finish(WriteFrames(Block, false, nullptr));
    if (Ok) {
        S.Begin(TBslStep::PatchCheck);
        Ok = S.Finish(VerifyFrames(Block, false, false));
    }
    S.SetCounting(true);
    return Ok;
}

bool TRomLoader::Unlock(const TPassword &Password, const TMolvarProject &Patch)
{
    if (!SendPassword(Password) || !ReadVersion(true))
        return false;
    FVersion = S.LoaderVersion();
    FNeedPatch = FVersion <= FVariant->LastPatchedVersion;
    if (FNeedPatch) {
        S.Log("Необходим патч.");
        return LoadPatch(Patch, Password);
    }
    return ChangeSpeed();
}

// Loaders from FirstEraseCheckVersion on check that a range is erased (every
// byte 0xFF): each range the project writes is checked before the first byte
// is written, and erased again where it is not. Older loaders have no such
// command: the line stands alone.
bool TRomLoader::PrepareBlank(const TMolvarProject &Project, const std::function<bool()> &EraseAgain)
{
    const std::vector<TBslRange> Ranges = FlashRanges(Project, Map());
    if (FVersion < FVariant->FirstEraseCheckVersion || Ranges.empty()) {
        S.SetStep(TBslStep::BlankCheck);
        S.Log(StepHeading(TBslStep::BlankCheck));
        return true;
    }
    return S.UntilBlank(
        [&] {
            TBslSession::TBlankCheck C;
            for (const TBslRange &R : Ranges) {
                // A refusal is the loader's verdict, not a glitch to resend.
                const TBslResult Result = Send(cmdEraseCheck, uint16_t(R.Start), uint16_t(R.End - R.Start), nullptr,
                                               nullptr, 0);
                if (Result == brOk)
                    continue;
                if (S.Aborted() || S.Last().Answer != TBslAnswer::Refused) {
                    S.Finish(Result);
                    C.Failed = true;
                    return C;
                }
                C.First = R.Start;
                C.Last = R.End - 1;
                return C;
            }
            C.Blank = true;
            return C;
        },
        EraseAgain);
}

bool TRomLoader::EraseSegments(const std::vector<TBslSegment> &Plan)
{
    S.Begin(TBslStep::Erase);
    S.SetChip(TBslChipState::MaybeErased);
    for (const TBslSegment &Seg : Plan) {
        // Erasing again is harmless: a glitch is cured by a resend.
        const TBslResult R =
            Seg.Main ? Send(cmdEraseSegment, AddrMainErase, MainEraseKey, nullptr, nullptr,
                            TBslSession::sfRefusalCurable)
                     : Send(cmdEraseSegment, uint16_t(Seg.First), SegmentEraseKey, nullptr, nullptr,
                            TBslSession::sfRefusalCurable);
        if (R != brOk)
            return S.Finish(R);
        S.Erased(Seg);
    }
    S.SetChip(TBslChipState::Erased);
    return S.Finish(brOk);
}

bool TRomLoader::EraseForUpdate(const TMolvarProject &Project, TBslEraseMode Mode)
{
    return EraseSegments(PlanErase(Project, Mode, Map()));
}
