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
        L.Why = TBslReason::Refused;
        break;
    case TBslReplyKind::NotSent: L.Answer = TBslAnswer::NotSent; L.Reason = "сбой обмена"; L.Why = TBslReason::NotSent; break;
    case TBslReplyKind::NoSync:
        L.Answer = TBslAnswer::Silent;
        L.Curable = true;
        L.Reason = "нет ответа на синхронизацию";
        L.Why = TBslReason::NoSync;
        break;
    case TBslReplyKind::NoReply: L.Answer = TBslAnswer::Lost; L.Curable = true; L.Reason = "нет ответа"; L.Why = TBslReason::NoReply; break;
    case TBslReplyKind::Unknown: L.Answer = TBslAnswer::Garbled; L.Curable = true; L.Reason = "неизвестный ответ"; L.Why = TBslReason::Unknown; break;
    case TBslReplyKind::Cut: L.Answer = TBslAnswer::Garbled; L.Curable = true; L.Reason = "ответ оборван"; L.Why = TBslReason::Cut; break;
    case TBslReplyKind::BadChecksum:
        L.Answer = TBslAnswer::Garbled;
        L.Curable = true;
        L.Reason = "неверная контрольная сумма ответа";
        L.Why = TBslReason::BadChecksum;
        break;
    case TBslReplyKind::TooShort:
        L.Answer = TBslAnswer::Garbled;
        L.Curable = true;
        L.Reason = "ответ короче запрошенного";
        L.Why = TBslReason::TooShort;
        break;
    case TBslReplyKind::AckForData:
        L.Answer = TBslAnswer::Garbled;
        L.Curable = true;
        L.Reason = "подтверждение вместо данных";
        L.Why = TBslReason::AckForData;
        break;
    }
    return L;
}

}  // namespace

TRomLoader::TRomLoader(TBslSession &Session, TBslPort &Port)
    : S(Session), FLink(Port), FVariant(&rom::DefaultVariant())
{
    ForgetChip();
}

// ---------------------------------------------------------------- the row

void TRomLoader::SetChip(TBslChip Chip)
{
    FChip = Chip;
    ForgetChip();
}

void TRomLoader::ForgetChip()
{
    FVariant = &rom::VariantOf(0, FChip);
    FMap = FVariant->Map;
    FMap.Reach = rom::WidestReach(FChip);
    FChipId = 0;
    FOffset = -1;
}

// The identifier names the row (or the setting does, romvariants.h); a
// reach above 10000h needs the memory offset of loaders from 2.12 on
// (SLAU319 §2.4.4.9): older ones keep the 16-bit reach.
void TRomLoader::Identify(uint16_t ChipId, uint16_t Version)
{
    FChipId = ChipId;
    FVariant = &rom::VariantOf(ChipId, FChip);
    FMap = FVariant->Map;
    if (Version < FVariant->FirstOffsetVersion)
        FMap.Reach = std::min(FMap.Reach, RomAddressSpace);
    FOffset = -1;
}

TBslResult TRomLoader::OffsetFor(uint32_t Address)
{
    if (FMap.Reach <= RomAddressSpace)
        return brOk;   // never sent where everything lies within 16 bits
    const int32_t Offset = int32_t(Address >> 16);
    if (Offset == FOffset)
        return brOk;
    // Sending it again is harmless: a glitch is cured by a resend.
    const TBslResult R = Send(cmdSetOffset, 0, uint16_t(Offset), nullptr, nullptr, TBslSession::sfRefusalCurable);
    FOffset = R == brOk ? Offset : -1;
    return R;
}

// ---------------------------------------------------------------- control lines

bool TRomLoader::Enter()
{
    ForgetChip();
    FMassErased = false;
    FPasswordPending = false;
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

// EraseCycles frames from the start where the setting asks (older chips
// need several cycles before their flash is blank); each is acknowledged.
bool TRomLoader::MassErase()
{
    S.Begin(TBslStep::Erase);
    S.SetChip(TBslChipState::MaybeErased);
    FMassErased = false;
    for (unsigned Cycle = 0; Cycle < FEraseCycles; ++Cycle) {
        const TBslResult R =
            Send(cmdMassErase, AddrMassErase, AddrMassErase, nullptr, nullptr, TBslSession::sfRefusalCurable);
        if (R != brOk)
            return S.Finish(R);
    }
    if (FEraseCycles > 1)
        S.Say(Typed(TBslNote::EraseCycles, FEraseCycles), "Циклов стирания: " + std::to_string(FEraseCycles) + ".");
    FMassErased = true;
    S.SetChip(TBslChipState::Erased);
    // The mass erase takes main and information memory (SLAU319, the mass
    // erase command: "main memory plus information memory").
    S.Erased({0, 0, true});
    S.Erased({0, 0, false, true});
    return S.Finish(brOk);
}

// A refused password is never sent again as it is: from loader 2.00 on the
// wrong one has erased the flash already, unless the security word keeps it
// (SLAU319 §2.7); a lost or garbled reply is still cured by a resend.
bool TRomLoader::PasswordStep(const TPassword &Password, bool &Refused)
{
    Refused = false;
    S.Begin(TBslStep::Password);
    std::copy(Password.begin(), Password.end(), FTxBuf.begin());
    const TBslResult R = Send(cmdRxPassword, FVariant->PasswordAddress, PasswordLen, FTxBuf.data(), nullptr, 0);
    if (R == brNak && S.Last().Answer == TBslAnswer::Refused && !S.Aborted()) {
        Refused = true;
        return false;
    }
    FPasswordPending = R == brOk;
    return S.Finish(R);
}

bool TRomLoader::SendPassword(const TPassword &Password)
{
    bool Refused = false;
    if (PasswordStep(Password, Refused))
        return true;
    return Refused ? PasswordRefused(TBslSession::ExtraErases) : false;
}

// The 16 bytes from 0FF0h: the chip identifier high byte first at
// 0FF0h/0FF1h, the version at 0FFAh/0FFBh (SLAU319 §2.4.4.12; read with the
// block read, which every version knows).
bool TRomLoader::VersionStep(bool LogVersionLine, bool AfterPassword, bool &Refused)
{
    Refused = false;
    AfterPassword = AfterPassword && FPasswordPending;
    FPasswordPending = false;
    S.Begin(TBslStep::Version);
    std::fill(FRxBuf.begin(), FRxBuf.end(), uint8_t(0));
    const TBslResult R =
        Send(cmdTxBlock, rom::AddrIdentity, rom::IdentityLen, nullptr, FRxBuf.data(), TBslSession::sfRefusalCurable);
    if (AfterPassword && R == brNak && S.Last().Answer == TBslAnswer::Refused && !S.Aborted()) {
        // SLAU319 §2.4.4.3: "The DATA_ACK does not reflect that the password
        // is correct ... other commands will respond with DATA_NAK, because
        // the BSL is still locked": the first protected command tells.
        S.Say(TBslNote::PasswordRefused, "Пароль не принят: BSL отказал в первой команде после него.");
        Refused = true;
        return false;
    }
    if (!S.Finish(R))
        return false;
    const uint16_t Id = static_cast<uint16_t>((FRxBuf[0] << 8) | FRxBuf[1]);
    const uint8_t Major = FRxBuf[rom::IdentityVersionAt], Minor = FRxBuf[rom::IdentityVersionAt + 1];
    const uint16_t Version = static_cast<uint16_t>((Major << 8) | Minor);
    const std::string Text = HexByte(Major) + "." + HexByte(Minor);
    S.SetLoaderVersion(Version, Version ? Text : std::string());
    Identify(Id, Version);
    if (LogVersionLine)
        S.Say(Typed(TBslNote::Version, Text), "BSL Ver = " + Text);
    return true;
}

bool TRomLoader::ReadVersion(bool LogVersionLine)
{
    bool Refused = false;
    if (VersionStep(LogVersionLine, FPasswordPending, Refused))
        return true;
    return Refused ? PasswordRefused(TBslSession::ExtraErases) : false;
}

bool TRomLoader::PasswordRefused(int Erases)
{
    S.SetStep(TBslStep::Password);
    if (FMassErased && Erases < TBslSession::ExtraErases) {
        // The erased chip's password refused right after our own
        // acknowledged mass erase: the erase did not take. Erased again,
        // then the password again (not the password alone).
        S.Say(Typed(TBslNote::ErasedPasswordAgain, uint32_t(Erases + 1), TBslSession::ExtraErases),
              "Пароль стёртой микросхемы не принят: стирание не состоялось, повтор стирания "
                  + std::to_string(Erases + 1) + " из " + std::to_string(TBslSession::ExtraErases) + ".");
        ++S.Outcome().Retries;
        return MassErase();
    }
    if (FMassErased) {
        S.Say(TBslNote::EraseNotTaken, "Стирание не состоялось: пароль стёртой микросхемы не принят.");
    } else {
        // Which words: the setting's rows (the identifier comes after the password).
        std::string Words, Neutral;
        for (const rom::TVariant &V : rom::Variants())
            if ((FChip == TBslChip::Auto || V.Chip == FChip)
                && Words.find(HexWord(V.SecurityWord)) == std::string::npos) {
                Words += (Words.empty() ? "$" : " или $") + HexWord(V.SecurityWord);
                Neutral += (Neutral.empty() ? "" : ",") + HexWord(V.SecurityWord);
            }
        S.Say(Typed(TBslNote::PasswordMayWipe, Neutral), "Пароль не принят. BSL версии 2.00 и выше при неверном пароле стирает всю флеш-память, основную и "
              "информационную, если слово защиты (" + Words + ") не равно $0000.");
        S.SetChip(TBslChipState::MaybeWiped);
    }
    S.LogResult(false);
    S.Fail(TBslFailure::Refused);
    return false;
}

bool TRomLoader::PasswordTaken(const TPassword &Password, bool Confirm)
{
    for (int Erases = 0;; ++Erases) {
        bool Refused = false;
        if (PasswordStep(Password, Refused) && (!Confirm || VersionStep(true, true, Refused)))
            return true;
        if (!Refused || S.Aborted())
            return false;
        if (!PasswordRefused(Erases))
            return false;
    }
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
        S.Say(Typed(TBslNote::NoSpeedChange, Baud), "BSL не поддерживает смену скорости, работа продолжается на 9600.");
        return S.Finish(brOk);
    }
    for (unsigned Try = 0;; ++Try) {
        const TBslResult R = Command(cmdChangeBaud, B->Addr, B->Len, nullptr, nullptr, false);
        if (R == brNak && S.Last().Answer == TBslAnswer::Refused && !S.Aborted()) {
            S.Say(Typed(TBslNote::NoSpeedChange, Baud),
                  "BSL не поддерживает смену скорости, работа продолжается на 9600.");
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
        if (R == brOk) {
            FOffset = -1;   // the loader starts over
            return S.Finish(R);
        }
        if (S.Aborted() || Try >= S.Retries() || !S.Curable(true)) {
            if (S.Last().Answer == TBslAnswer::Silent)
                S.BoxForSilence();
            return S.Finish(R);
        }
        if (S.Last().Answer == TBslAnswer::Silent || S.Last().Answer == TBslAnswer::Refused) {
            S.LogRetry(Try + 1);
            continue;
        }
        FOffset = -1;
        TBslLine Line = Typed(TBslNote::NoAckRestarted);
        Line.Why = S.Last().Why;
        Line.Code = S.Last().Code;
        S.Say(Line, "Нет подтверждения (" + S.Last().Reason + "): BSL, вероятно, перезапущен, это покажет пароль.");
        ++S.Outcome().Retries;
        return S.Finish(brOk);
    }
}

bool TRomLoader::LoadPatch(const TMolvarProject &Patch, const TPassword &Password)
{
    // The next protected command after this password is the patch's write.
    if (!WarmStart() || !PasswordTaken(Password, false))
        return false;

    S.Begin(TBslStep::PatchLoad);
    if (!Patch.Complete) {
        S.Say(TBslNote::PatchMissing, "Патч не найден или ошибка целостности файла.");
        S.Fail(TBslFailure::Patch);
        return false;
    }
    // Only the first block of the patch file is the patch; a file without one,
    // or whose first block holds no byte, has nothing to run.
    if (Patch.BlockCount() == 0 || Patch.GetBlock(0)->Size == 0) {
        const std::string Text = "Файл патча не содержит ни одного блока.";
        S.Say(TBslNote::PatchEmpty, Text);
        S.Fail(TBslFailure::Patch);
        S.Host().Alert(Typed(TBslNote::PatchEmpty), Text);
        return false;
    }
    // A patch block anywhere but RAM from 0220h would be written where it
    // says (into flash, say), and the Load PC would then run whatever RAM
    // holds: refused before a byte of it is sent.
    const TPatchFault Where = CheckPatch(Patch);
    if (Where == TPatchFault::NotAtEntry || Where == TPatchFault::PastRam) {
        const std::string Text = "Патч должен лежать в ОЗУ с адреса $0220 (до $0A00).";
        S.Say(TBslNote::PatchPlace, Text);
        S.Fail(TBslFailure::Patch);
        S.Host().Alert(Typed(TBslNote::PatchPlace), Text);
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
    if (!PasswordTaken(Password, true))
        return false;
    FVersion = S.LoaderVersion();
    FNeedPatch = FVersion <= FVariant->LastPatchedVersion;
    if (FNeedPatch) {
        S.Say(TBslNote::PatchNeeded, "Необходим патч.");
        return LoadPatch(Patch, Password);
    }
    return ChangeSpeed();
}

// Loaders from FirstEraseCheckVersion on check that a range is erased
// (every byte 0xFF): each range the project writes is checked before the
// first byte is written, and erased again where it is not. Older loaders
// have no such command: the line stands alone. The erase check's address
// has 16 bits and the guide gives the memory offset for the block frames
// alone (SLAU319 §2.4.4.9): flash above 10000h is read back instead. Each
// range is checked by itself, never the information memory as one range:
// an update erases single information segments and keeps the others.
bool TRomLoader::PrepareBlank(const TMolvarProject &Project, const std::function<bool()> &EraseAgain)
{
    const std::vector<TBslRange> Ranges = FlashRanges(Project, Map());
    if (FVersion < FVariant->FirstEraseCheckVersion || Ranges.empty()) {
        S.SetStep(TBslStep::BlankCheck);
        S.Say(TBslNote::Heading, StepHeading(TBslStep::BlankCheck));
        return true;
    }
    return S.UntilBlank([&] { return CheckBlank(Ranges); }, EraseAgain);
}

TBslSession::TBlankCheck TRomLoader::CheckBlank(const std::vector<TBslRange> &Wanted)
{
    std::vector<TBslRange> Ranges;
    for (const TBslRange &R : Wanted) {
        if (R.Start < RomAddressSpace && R.End > RomAddressSpace) {
            Ranges.push_back({R.Start, RomAddressSpace});
            Ranges.push_back({RomAddressSpace, R.End});
        } else {
            Ranges.push_back(R);
        }
    }
    TBslSession::TBlankCheck C;
    for (const TBslRange &R : Ranges) {
        if (R.Start >= RomAddressSpace) {
            bool Blank = true;
            uint32_t First = R.Start;
            const TBslResult Result = ReadsErased(R.Start, R.End, Blank, First);
            if (Result != brOk) {
                S.Finish(Result);
                C.Failed = true;
                return C;
            }
            if (Blank)
                continue;
            C.First = First;
            C.Last = R.End - 1;
            return C;
        }
        // The check's 16-bit address, with no offset left over from a block frame.
        TBslResult Result = OffsetFor(0);
        // A refusal is the loader's verdict, not a glitch to resend.
        if (Result == brOk)
            Result = Send(cmdEraseCheck, uint16_t(R.Start), uint16_t(R.End - R.Start), nullptr, nullptr, 0);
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
}

TBslResult TRomLoader::ReadsErased(uint32_t Start, uint32_t End, bool &Blank, uint32_t &First)
{
    std::vector<uint8_t> Out;
    S.SetCounting(false);
    const TBslResult R = ReadFrames(Start, End - Start, false, Out);
    S.SetCounting(true);
    Blank = true;
    for (size_t i = 0; R == brOk && i < Out.size(); ++i)
        if (Out[i] != ErasedByte) {
            Blank = false;
            First = Start + uint32_t(i);
            break;
        }
    return R;
}

// The main erase or one segment's erase, SegmentEraseFrames times (F1xx:
// 12, SLAU319 §2.4.4.5). Loaders from 1.60 on check the segment after each
// frame and refuse while it is not blank; after an information segment they
// check the whole information memory (SLAU319 §2.4.4.5: "a problem occurs if
// only one of the information memory segments is erased"). So a refusal
// before the last frame is no failure, and the last frame's refusal is
// judged by an erase check of that segment alone; a segment still not
// blank is left to the blank check (which erases it again).
TBslResult TRomLoader::EraseSegment(const TBslSegment &Seg)
{
    TBslResult R = OffsetFor(Seg.Main ? 0 : Seg.First);
    if (R != brOk)
        return R;
    const unsigned Frames = std::max(FVariant->SegmentEraseFrames, 1u);
    // No erase check follows the main erase (SLAU319 §2.4.4.5).
    const bool Checks = !Seg.Main && FVersion >= FVariant->FirstEraseCheckVersion;
    for (unsigned Frame = 0; Frame < Frames; ++Frame) {
        // Erasing again is harmless: a glitch is cured by a resend.
        const unsigned Flags = Checks ? 0u : unsigned(TBslSession::sfRefusalCurable);
        R = Seg.Main ? Send(cmdEraseSegment, AddrMainErase, MainEraseKey, nullptr, nullptr, Flags)
                     : Send(cmdEraseSegment, uint16_t(Seg.First), SegmentEraseKey, nullptr, nullptr, Flags);
        if (R == brOk || !Checks || S.Aborted() || S.Last().Answer != TBslAnswer::Refused)
            continue;
        if (Frame + 1 < Frames) {
            R = brOk;   // the segment is not blank yet: the check after the frame says so
            continue;
        }
        if (Seg.First >= RomAddressSpace)
            return brOk;   // left to the blank check
        const TBslResult Check = Send(cmdEraseCheck, uint16_t(Seg.First), uint16_t(Seg.Last + 1 - Seg.First),
                                      nullptr, nullptr, 0);
        if (Check == brOk && FMap.Contains(Seg.First))
            S.Say(Typed(TBslNote::SegmentChecked, Seg.First),
                  "Сегмент $" + HexWord(Seg.First) + " стёрт (BSL проверил всю информационную память).");
        else if (S.Last().Answer != TBslAnswer::Refused || S.Aborted())
            return Check;
        R = brOk;   // the frame was carried out; what is not blank the blank check finds
    }
    return R;
}

bool TRomLoader::EraseSegments(const std::vector<TBslSegment> &Plan)
{
    S.Begin(TBslStep::Erase);
    S.SetChip(TBslChipState::MaybeErased);
    for (const TBslSegment &Seg : Plan) {
        const TBslResult R = EraseSegment(Seg);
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

// An erase by itself. Main: the main erase (16h with A504h, SLAU319
// §2.4.4.5: "a mass erasure of only the main memory"; no erase check of it
// follows, so the blank check below makes one, of the vectors' segment). Info: every information
// segment but the one LOCKA guards (romvariants.h). Segment, Range: the
// segments rounded out. Then, on loaders with the erase check (from 1.60
// on), the blank check of what was erased, and the erase again of it while
// it is not blank.
bool TRomLoader::EraseScope(const TBslEraseRequest &Request)
{
    std::vector<TBslSegment> Plan;
    const uint32_t Locked = FVariant->LockedInfoSegment;
    switch (Request.Scope) {
    case TBslEraseScope::All: return MassErase();
    case TBslEraseScope::Main: Plan.push_back({FMap.InfoEnd, FMap.Reach - 1, true}); break;
    case TBslEraseScope::Info:
        Plan = InfoMemory(FMap);
        if (std::erase_if(Plan, [&](const TBslSegment &Seg) { return Seg.First == Locked; }))
            S.Say(Typed(TBslNote::InfoLockedKept, std::string(FVariant->Name), Locked),
                  "Сегмент $" + HexWord(Locked) + " информационной памяти не стирается: его защищает бит LOCKA ("
                      + std::string(FVariant->Name) + ").");
        break;
    case TBslEraseScope::Segment: Plan = SegmentsOf(Request.First, Request.First, FMap); break;
    case TBslEraseScope::Range: Plan = SegmentsOf(Request.First, Request.Last, FMap); break;
    }
    const auto Refuse = [&](const TBslLine &Line, const std::string &Reason) {
        S.SetStep(TBslStep::Erase);
        S.Say(Line, Reason);
        S.LogResult(false);
        S.Fail(TBslFailure::Refused);
        return false;
    };
    if (Plan.empty()
        || (Request.Scope == TBslEraseScope::Range && (Request.First < FMap.InfoStart || Request.Last >= FMap.Reach)))
        return Refuse(Typed(TBslNote::OutsideFlash, FMap.InfoStart, FMap.Reach - 1, 0, 0, Name()),
                      "Адреса вне флеш-памяти BSL " + Name() + " ($" + HexWord(FMap.InfoStart) + "-$"
                      + HexWord(FMap.Reach - 1) + ").");
    if (Locked && std::any_of(Plan.begin(), Plan.end(), [&](const TBslSegment &Seg) { return Seg.First == Locked; }))
        return Refuse(Typed(TBslNote::InfoLockedRefused, std::string(FVariant->Name), Locked),
                      "Сегмент $" + HexWord(Locked) + " информационной памяти защищён битом LOCKA ("
                      + std::string(FVariant->Name) + "): BSL его не стирает.");
    if (!EraseSegments(Plan))
        return false;
    std::vector<TBslRange> Ranges;
    if (Request.Scope == TBslEraseScope::Main) {
        // How far down a part's main memory reaches is not in the variant
        // rows (it is the part's, from 1100h on F149 to F000h on a 4 KB
        // part), and the addresses below it hold no flash: an erase check
        // there would fail on a well-erased chip. Every part's main memory
        // ends at 0FFFFh with the interrupt vectors (the address space of
        // the family guides: SLAU049 §1.4, SLAU144 §1.4, SLAU056 §1.4), so
        // the segment holding them is checked: a main erase that was
        // acknowledged and not done is found there.
        Ranges.push_back({RomAddressSpace - FMap.MainSegment, RomAddressSpace});
    } else {
        for (const TBslSegment &Seg : Plan)
            Ranges.push_back({Seg.First, Seg.Last + 1});
    }
    if (FVersion < FVariant->FirstEraseCheckVersion) {
        S.SetStep(TBslStep::BlankCheck);
        S.Say(TBslNote::Heading, StepHeading(TBslStep::BlankCheck));
        return true;
    }
    return S.UntilBlank([&] { return CheckBlank(Ranges); }, [&] { return EraseSegments(Plan); });
}
