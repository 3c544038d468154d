// The steps of the F5xx/F6xx/FRxx loader (see f5loader.h): the same steps,
// headings, outcome and retries as every family's, spoken in packets.
//
// Programming: entry, mass erase (of the chip's kind), the erased chip's
// password, the version (told only after the password, SLAU319 §3.6.1,
// SLAU550 §4.1.5.7), the change of speed, the information segments the
// image writes erased (flash; segment A unlocked first), every block written
// with the answered write, every block checked by the loader's CRC of it
// (or read back), start.

#include "f5loader.h"

#include <algorithm>

#include "hexfmt.h"

using namespace f5;
using bsl::ErasedByte;
using bsl::ErasedPassword;
using bsl::PasswordLen;
using bsl::TPassword;

namespace {

std::string MessageText(uint8_t Message)
{
    switch (Message) {
    case msgWriteCheck: return "ошибка проверки записи флэш";
    case msgFailBit: return "ошибка флэш (сегмент заблокирован?)";
    case msgVoltage: return "изменение напряжения при записи";
    case msgLocked: return "BSL заблокирован";
    case msgPassword: return "неверный пароль";
    case msgByteWrite: return "запись байта запрещена";
    case msgUnknownCommand: return "неизвестная команда";
    case msgTooLong: return "пакет длиннее буфера";
    default: return "код " + HexByte(Message);
    }
}

std::string AckText(uint8_t Ack)
{
    switch (Ack) {
    case ackHeader: return "BSL: неверный заголовок пакета";
    case ackChecksum: return "BSL: неверная контрольная сумма пакета";
    case ackSizeZero: return "BSL: пакет нулевой длины";
    case ackSizeBuffer: return "BSL: пакет длиннее буфера";
    case ackUnknown: return "BSL: неизвестная ошибка";
    case ackBaud: return "BSL: неизвестная скорость";
    default: return "BSL: ответ " + HexByte(Ack);
    }
}

// A packet that reached the loader damaged (its header or CRC wrong), or an
// error the loader does not explain: sent again. A packet too long or a
// speed it does not know would be refused again.
bool CurableAck(uint8_t Ack)
{
    return Ack == ackHeader || Ack == ackChecksum || Ack == ackUnknown;
}

// What one packet came to, in the terms every family shares. Heard: the
// loader has answered something in this operation before.
TBslLast LastOf(const TF5Reply &R, bool Heard)
{
    TBslLast L;
    const auto Garbled = [&L](const char *Reason, TBslReason Why) {
        L.Answer = TBslAnswer::Garbled;
        L.Curable = true;
        L.Reason = Reason;
        L.Why = Why;
    };
    switch (R.Kind) {
    case TF5ReplyKind::Ack:
    case TF5ReplyKind::Data: L.Answer = TBslAnswer::Taken; break;
    case TF5ReplyKind::Message:
        L.Answer = R.Message == msgOk ? TBslAnswer::Taken : TBslAnswer::Refused;
        L.Reason = MessageText(R.Message);
        L.Why = TBslReason::LoaderMessage;
        L.Code = R.Message;
        break;
    case TF5ReplyKind::Error:
        L.Answer = TBslAnswer::Refused;
        L.Curable = CurableAck(R.Ack);
        L.Reason = AckText(R.Ack);
        L.Why = TBslReason::LoaderAck;
        L.Code = R.Ack;
        break;
    case TF5ReplyKind::NotSent:
        L.Reason = "сбой обмена";
        L.Why = TBslReason::NotSent;
        break;
    case TF5ReplyKind::NoReply:
        // No sync here: a loader that has said nothing in this operation is silent.
        L.Answer = Heard ? TBslAnswer::Lost : TBslAnswer::Silent;
        L.Curable = true;
        L.Reason = "нет ответа";
        L.Why = TBslReason::NoReply;
        break;
    case TF5ReplyKind::Unknown: Garbled("неизвестный ответ", TBslReason::Unknown); break;
    case TF5ReplyKind::Cut: Garbled("ответ оборван", TBslReason::Cut); break;
    case TF5ReplyKind::BadCrc: Garbled("неверная контрольная сумма ответа", TBslReason::BadChecksum); break;
    case TF5ReplyKind::TooShort: Garbled("ответ короче запрошенного", TBslReason::TooShort); break;
    }
    return L;
}

}  // namespace

TF5Loader::TF5Loader(TBslSession &Session, TBslPort &Port)
    : S(Session), FLink(Port), FVariant(&f5::VariantOf(TBslChip::Auto))
{
}

void TF5Loader::SetChip(TBslChip Chip)
{
    FChip = Chip;
    FVariant = &f5::VariantOf(Chip);
}

// A fresh start of the loader: segment A locked again (SLAU319 §3.5.2), and
// an erase acknowledged before says nothing about the password of the chip
// now on the line. The entry ends with TEST low and the loader's settle
// time (f5variants.cpp).
bool TF5Loader::Enter()
{
    FInfoAOpen = false;
    FErased = false;
    if (!S.Port().SetParity(FVariant->Parity))
        S.Say(Typed(TBslNote::PortParity, Name()), "Порт не принимает чётность линии " + Name() + ".");
    return S.EnterSequence({FVariant->EntryPauseMs, true, FVariant->SettleMs});
}

// The chip runs its program when reset is released with TEST low (SLAU319 Figure 1).
void TF5Loader::Start()
{
    S.RunSequence(true);
}

// ---------------------------------------------------------------- exchanges

TBslResult TF5Loader::Exchange(const uint8_t *Core, size_t CoreLen, TF5Answer Answer, size_t WantData, uint8_t *Dst)
{
    FLast = TF5Reply{};
    S.Last() = LastOf(FLast, FHeard);
    if (S.Aborted())
        return brFailed;
    const TF5Reply R = FLink.Exchange(Core, CoreLen, Answer, WantData, S.Tap());
    FLast = R;
    S.Last() = LastOf(R, FHeard);
    if (R.Kind != TF5ReplyKind::NoReply && R.Kind != TF5ReplyKind::NotSent)
        FHeard = true;
    const bool Abort = S.Aborted();
    switch (R.Kind) {
    case TF5ReplyKind::Ack: return Abort ? brFailed : brOk;
    case TF5ReplyKind::Message:
        if (R.Message != msgOk)
            return Abort ? brFailed : brNak;
        return Abort ? brFailed : brOk;
    case TF5ReplyKind::Data:
        if (Dst)
            std::copy(R.Data, R.Data + WantData, Dst);
        return Abort ? brFailed : brOk;
    case TF5ReplyKind::Error: return Abort ? brFailed : brNak;
    case TF5ReplyKind::Unknown:
    case TF5ReplyKind::Cut:
    case TF5ReplyKind::BadCrc:
    case TF5ReplyKind::TooShort: return brNak;
    case TF5ReplyKind::NotSent:
    case TF5ReplyKind::NoReply: break;
    }
    return brFailed;
}

TBslLine TF5Loader::LoaderSays() const
{
    TBslLine Line = Typed(TBslNote::LoaderSays);
    Line.Why = FLast.Kind == TF5ReplyKind::Message ? TBslReason::LoaderMessage : TBslReason::LoaderAck;
    Line.Code = FLast.Kind == TF5ReplyKind::Message ? FLast.Message : FLast.Ack;
    return Line;
}

TBslResult TF5Loader::Send(const uint8_t *Core, size_t CoreLen, TF5Answer Answer, size_t WantData, uint8_t *Dst)
{
    const TBslResult R = S.Retried([&] { return Exchange(Core, CoreLen, Answer, WantData, Dst); }, 0);
    // The loader's own words for a refusal it explained.
    if (R != brOk && !S.Aborted() && FLast.Kind == TF5ReplyKind::Message)
        S.Say(LoaderSays(), "BSL: " + MessageText(FLast.Message) + ".");
    else if (R != brOk && !S.Aborted() && FLast.Kind == TF5ReplyKind::Error)
        S.Say(LoaderSays(), AckText(FLast.Ack) + ".");
    return R;
}

// The version packet is harmless to both families: a ROM loader takes its
// leading 80h for a sync and answers 90h (the rest it drops as a broken
// frame), a loader of this family acknowledges with 00h and tells its
// version.
TBslProbe TF5Loader::Probe()
{
    const uint8_t Core[] = {cmdTxVersion};
    uint8_t V[VersionBytes];
    for (unsigned Try = 0;; ++Try) {
        const TBslResult R = Exchange(Core, sizeof Core, TF5Answer::Data, VersionBytes, V);
        // A locked loader of this family answers the version with message
        // 04 (SLAU550 §4.1.5.7): it is this family all the same.
        if (R == brOk || FLast.Kind == TF5ReplyKind::Message)
            return TBslProbe::This;
        if (FLast.Received >= 1 && FLast.Ack == RomSyncAnswer)
            return TBslProbe::Other;
        if (S.Aborted() || Try >= S.Retries() || !S.Curable(false)) {
            if (!S.Aborted() && FLast.Kind == TF5ReplyKind::NoReply)
                S.BoxForSilence();
            return TBslProbe::None;
        }
        S.LogRetry(Try + 1);
    }
}

// ---------------------------------------------------------------- steps

bool TF5Loader::MassErase()
{
    S.Begin(TBslStep::Erase);
    S.SetChip(TBslChipState::MaybeErased);
    FErased = false;
    bool Ok = false;
    switch (FVariant->MassErase) {
    case TMassErase::Message: Ok = EraseByMessage(); break;
    case TMassErase::AckThenReset: Ok = EraseAndReset(); break;
    case TMassErase::ByPassword: Ok = EraseByPassword(); break;
    }
    if (!Ok)
        return false;
    S.SetChip(TBslChipState::Erased);
    FErased = true;
    // The part's code memory, and with it the information memory where the
    // part's mass erase takes it (SLAU550 §4.1.5.3).
    S.Erased({0, 0, true});
    if (FVariant->MassEraseClearsInfo)
        S.Erased({0, 0, false, true});
    return S.Finish(brOk);
}

// Flash parts answer 3B 00 when the main memory is erased. With the chip
// left to Auto, the answer tells the FRAM parts apart as well: nothing after
// the acknowledge (or a byte that is no acknowledge) is an FR5xx/FR6xx part
// resetting itself; message 07, a part without the command (FR2xx/FR4xx).
bool TF5Loader::EraseByMessage()
{
    const uint8_t Core[] = {cmdMassErase};
    TBslChip Learned = TBslChip::F5xx;
    const TBslResult R = S.Retried(
        [&] {
            const TBslResult Got = Exchange(Core, sizeof Core, TF5Answer::Message, 0, nullptr);
            if (Got == brOk || FChip != TBslChip::Auto || S.Aborted())
                return Got;
            if (FLast.Kind == TF5ReplyKind::Message && FLast.Message == msgUnknownCommand)
                Learned = TBslChip::Fr2xx;
            else if (FLast.Kind == TF5ReplyKind::Cut || FLast.Kind == TF5ReplyKind::Unknown)
                Learned = TBslChip::Fr5xx;
            else
                return Got;
            return brOk;
        },
        0);
    if (R != brOk) {
        if (!S.Aborted() && FLast.Kind == TF5ReplyKind::Message)
            S.Say(LoaderSays(), "BSL: " + MessageText(FLast.Message) + ".");
        return S.Finish(R);
    }
    if (Learned == TBslChip::F5xx)
        return true;
    FVariant = &f5::VariantOf(Learned);
    return Learned == TBslChip::Fr2xx ? EraseByPassword() : EraseAndReset();
}

// FR5xx/FR6xx acknowledge the mass erase and reset themselves without a
// core answer (SLAU550 §4.1.5.3); what comes back is not to be relied on
// (parts answer FFh or FEh as well): the loader is entered again, and the
// erased chip's password that follows proves the erase.
bool TF5Loader::EraseAndReset()
{
    if (FChip != TBslChip::Auto) {
        const uint8_t Core[] = {cmdMassErase};
        Exchange(Core, sizeof Core, TF5Answer::None, 0, nullptr);
    }
    if (S.Aborted())
        return S.Finish(brFailed);
    S.Say(Typed(TBslNote::Restarts, std::string(FVariant->Name)), "BSL " + std::string(FVariant->Name) + " перезапускается после стирания.");
    if (!Enter())
        return S.Finish(brFailed);
    return true;
}

// FR2xx/FR4xx have no mass erase: a wrong password erases all code memory,
// information memory included (SLAU550 §4.1.5.3, RX Password). The password
// sent is 32 bytes of 00h, which no programmed chip holds (its reset vector
// would point into the peripherals); what the loader answers depends on the
// part, so the loader is then entered again.
bool TF5Loader::EraseByPassword()
{
    S.Say(Typed(TBslNote::EraseByPassword, std::string(FVariant->Name)), "Стирание неверным паролем (" + std::string(FVariant->Name) + ").");
    uint8_t Core[1 + PasswordLen] = {};
    Core[0] = cmdRxPassword;
    Exchange(Core, sizeof Core, TF5Answer::Message, 0, nullptr);
    if (S.Aborted())
        return S.Finish(brFailed);
    if (!Enter())
        return S.Finish(brFailed);
    return true;
}

bool TF5Loader::PasswordKnown(const TPassword &Password) const
{
    // Only the erased chip's password right after an acknowledged mass erase
    // is known to match.
    return FErased && Password == ErasedPassword();
}

bool TF5Loader::SendPassword(const TPassword &Password)
{
    if (WrongPasswordErases() && !S.Consent(PasswordKnown(Password), Name()))
        return false;
    S.Begin(TBslStep::Password);
    // The vectors from the row's password address up to FFFFh: 32 bytes, 16
    // on the F543x without A (SLAU319 §3.7.3).
    const size_t From = size_t(FVariant->PasswordAddress - bsl::AddrPassword);
    uint8_t Core[1 + PasswordLen];
    Core[0] = cmdRxPassword;
    std::copy(Password.begin() + From, Password.end(), Core + 1);
    const TBslResult R = Send(Core, 1 + PasswordLen - From, TF5Answer::Message);
    if (R != brOk && FLast.Kind == TF5ReplyKind::Message && FLast.Message == msgPassword) {
        // The loader has erased the chip on its own.
        S.Say(Typed(TBslNote::LoaderErased, FVariant->MassEraseClearsInfo ? 1 : 0),
              FVariant->MassEraseClearsInfo ? "BSL стёр основную и информационную память микроконтроллера."
                                            : "BSL стёр основную память микроконтроллера.");
        S.SetChip(TBslChipState::MaybeErased);
    }
    return S.Finish(R);
}

bool TF5Loader::ReadVersion(bool LogVersionLine)
{
    S.Begin(TBslStep::Version);
    const uint8_t Core[] = {cmdTxVersion};
    std::array<uint8_t, VersionBytes> V{};
    if (!S.Finish(Send(Core, sizeof Core, TF5Answer::Data, VersionBytes, V.data())))
        return false;
    const std::string Text = HexByte(V[0]) + "." + HexByte(V[1]) + "." + HexByte(V[2]) + "." + HexByte(V[3]);
    S.SetLoaderVersion(uint16_t((V[2] << 8) | V[3]), V != decltype(V){} ? Text : std::string());
    if (LogVersionLine)
        S.Say(Typed(TBslNote::Version, Text), "BSL Ver = " + Text);
    LearnFromVersion(V[2]);
    return true;
}

// The version's third byte is the loader's API (SLAU319 §3.7.3): 00h..0Fh a
// flash loader, 80h and up one that runs from RAM (the USB loaders), others
// FRAM (30h, and 45h on FR413x). A kind learned from the mass erase stays.
void TF5Loader::LearnFromVersion(uint8_t Api)
{
    if (FChip != TBslChip::Auto || Api >= 0x80)
        return;
    const bool Flash = Api < 0x10;
    if (Flash != (FVariant->Memory == TMemory::Flash))
        FVariant = &f5::VariantOf(Flash ? TBslChip::F5xx : TBslChip::Fr5xx);
}

bool TF5Loader::ChangeSpeed()
{
    const unsigned Baud = S.Baud();
    if (Baud == bsl::StartBaud)
        return true;
    const f5::TBaud *B = f5::FindBaud(*FVariant, Baud);
    if (!B)
        return true;
    S.Begin(TBslStep::ChangeSpeed);
    const uint8_t Core[] = {cmdChangeBaud, B->Code};
    for (unsigned Try = 0;; ++Try) {
        const TBslResult R = Exchange(Core, sizeof Core, TF5Answer::None, 0, nullptr);
        if (R == brNak && FLast.Kind == TF5ReplyKind::Error && FLast.Ack == ackBaud && !S.Aborted()) {
            S.Say(Typed(TBslNote::NoSpeedChange, Baud),
                  "BSL не поддерживает скорость " + std::to_string(Baud) + ", работа продолжается на 9600.");
            return S.Finish(brOk);
        }
        const bool Acked = R == brOk;
        if (!Acked) {
            if (S.Aborted() || Try >= S.Retries() || !S.Curable(false))
                return S.Finish(R);
            S.LogRetry(Try + 1);
        }
        bool Result = false;
        if (S.SpeedChanged(Acked, [this](unsigned Flags) { return Answers(Flags); }, Result))
            return Result;
    }
}

// Whether the loader answers at the port's present speed: its version, a
// whole exchange that changes nothing.
bool TF5Loader::Answers(unsigned Flags)
{
    const uint8_t Core[] = {cmdTxVersion};
    uint8_t V[VersionBytes];
    return S.Retried([&] { return Exchange(Core, sizeof Core, TF5Answer::Data, VersionBytes, V); },
                     Flags | TBslSession::sfNoBox)
           == brOk;
}

// After the password: the version, the loader's kind, the speed.
bool TF5Loader::Unlock(const TPassword &Password, const TMolvarProject &)
{
    if (!SendPassword(Password))
        return false;
    FInfoAOpen = false;
    return ReadVersion(true) && ChangeSpeed();
}

// Segment A is locked after every start of the loader and must be unlocked
// (13h) before it is erased or written; a locked segment A's erase is
// answered 3B 00 and erases nothing (SLAU319 §3.5.2). 13h toggles the lock,
// so it is sent once per entry. True when it is open; false with the step
// finished.
bool TF5Loader::UnlockInfoA()
{
    if (FInfoAOpen)
        return true;
    const uint8_t Core[] = {cmdToggleInfoA};
    const TBslResult R = Exchange(Core, sizeof Core, TF5Answer::Message, 0, nullptr);
    if (R != brOk) {
        TBslLine Line = Typed(TBslNote::InfoALocked);
        Line.Why = S.Last().Why;
        Line.Code = S.Last().Code;
        S.Say(Line, "Сегмент A информационной памяти не разблокирован: " + S.Last().Reason + ".");
        return S.Finish(R);
    }
    FInfoAOpen = true;
    return true;
}

// Each segment of Segments erased (12h), recorded; false with the step finished.
bool TF5Loader::EraseEach(const std::vector<TBslSegment> &Segments)
{
    for (const TBslSegment &Seg : Segments) {
        uint8_t Core[4];
        const size_t Len = CoreWithAddress(Core, cmdEraseSegment, Seg.First);
        const TBslResult R = Send(Core, Len, TF5Answer::Message);
        if (R != brOk)
            return S.Finish(R);
        S.Erased(Seg);
    }
    return true;
}

// Flash loaders: a mass erase leaves the information memory as it was, so
// the segments the image writes there are erased (segment A unlocked first),
// then checked blank by the loader's CRC of them, erased again where they
// are not. FRAM takes any byte over any other: nothing to do.
bool TF5Loader::PrepareBlank(const TMolvarProject &Project, const std::function<bool()> &)
{
    const std::vector<TBslSegment> Segments =
        FlashLoader() ? bsl::InfoSegments(Project, Map()) : std::vector<TBslSegment>{};
    const bool TouchesA = FVariant->InfoASegment
                          && std::any_of(Segments.begin(), Segments.end(), [&](const TBslSegment &Seg) {
                                 return Seg.First == FVariant->InfoASegment;
                             });
    // Each round erases the segments and checks them; the next round is the
    // erase again.
    return S.UntilBlank(
        [&] {
            if ((TouchesA && !UnlockInfoA()) || !EraseEach(Segments)) {
                TBslSession::TBlankCheck C;
                C.Failed = true;
                return C;
            }
            return CheckBlank(Segments);
        },
        [] { return true; });
}

TBslSession::TBlankCheck TF5Loader::CheckBlank(const std::vector<TBslSegment> &Segments)
{
    TBslSession::TBlankCheck C;
    std::vector<uint8_t> Blank;
    uint16_t BlankCrc = 0;
    for (const TBslSegment &Seg : Segments) {
        const uint32_t Length = Seg.Last - Seg.First + 1;
        if (Blank.size() != Length) {
            Blank.assign(Length, ErasedByte);
            BlankCrc = Crc16(Blank.data(), Blank.size());
        }
        uint8_t Core[6];
        uint8_t Crc[2];
        const size_t Len = CoreWithRange(Core, cmdCrcCheck, Seg.First, uint16_t(Length));
        const TBslResult R = Send(Core, Len, TF5Answer::Data, 2, Crc);
        if (R != brOk) {
            S.Finish(R);
            C.Failed = true;
            return C;
        }
        if ((Crc[0] | (Crc[1] << 8)) != BlankCrc) {
            C.First = Seg.First;
            C.Last = Seg.Last;
            return C;
        }
    }
    C.Blank = true;
    return C;
}

bool TF5Loader::EraseSegments(const std::vector<TBslSegment> &Plan)
{
    S.Begin(TBslStep::Erase);
    S.SetChip(TBslChipState::MaybeErased);
    if (!EraseEach(Plan))
        return false;
    S.SetChip(TBslChipState::Erased);
    return S.Finish(brOk);
}

// Main: the mass erase (this family's clears the main memory only) and the
// information segments the image writes (PrepareBlank); Segments: only the
// segments the image writes. FRAM needs no erase: its bytes are simply
// written over.
bool TF5Loader::EraseForUpdate(const TMolvarProject &Project, TBslEraseMode Mode)
{
    if (!FlashLoader())
        return true;
    if (Mode == TBslEraseMode::Main) {
        if (FVariant->MassEraseClearsInfo) {
            // This part's mass erase takes information memory with it.
            S.SetStep(TBslStep::Erase);
            S.Say(Typed(TBslNote::InfoWithMain, std::string(FVariant->Name)),
                  "BSL " + std::string(FVariant->Name)
                  + " стирает вместе с основной памятью и информационную: обновление без неё невозможно.");
            S.LogResult(false);
            S.Fail(TBslFailure::Refused);
            return false;
        }
        if (!MassErase())
            return false;
        S.Erased({0, 0, true});   // the part's main memory, wherever it lies
        return true;
    }
    return EraseSegments(bsl::MainSegments(Project, Map()));
}

// ---------------------------------------------------------------- blocks

// The value of a fill byte at Address: the image's own byte where another
// block programs it; else on a flash loader FFh, which leaves flash as it
// is; else the chip's byte there, read first, so that a write over memory
// that takes bytes as they come (FRAM, not erased) leaves it as it was.
uint8_t TF5Loader::FillAt(uint32_t Address, const TBslImageBytes &Image)
{
    uint8_t Byte = ErasedByte;
    if (Image.Has(Address, Byte) || FlashLoader())
        return Byte;
    std::vector<uint8_t> Chip;
    if (Read(Address, 1, Chip, false) == brOk && Chip.size() == 1)
        return Chip[0];
    return ErasedByte;
}

// One block in packets of at most MaxBlockData data bytes, one dump line
// each. Packets start at an even address and carry an even count (flash
// takes words), with a fill byte before or after where the block does not
// (FillAt). Packets of a block never overlap.
//
// Every packet is the answered write (10h). The loader's UART interface
// acknowledges a packet before it carries it out and reads nothing while a
// command runs (SLAU550 §4.1.3: the acknowledge "does not mean that the
// command has been correctly executed"), so a packet sent before the answer
// of the last one may be lost. The fast write (1Bh) has no answer to wait
// for: it serves the USB loaders (SLAU319 §3.6.2.4), not this line.
TBslResult TF5Loader::WriteBlock(const TMolvarBlock &Block, const TBslImageBytes &Image)
{
    // Written bytes (the vectors among them) make the erased chip's password
    // no longer known to match: a password sent later is asked for again.
    FErased = false;
    uint32_t Address = uint32_t(Block.Address);
    int32_t Index = 0;
    std::array<uint8_t, 4 + MaxBlockData> Core{};
    while (Index < Block.Size) {
        if (S.Aborted())
            return brFailed;
        const uint32_t Start = Address & ~1u;
        const size_t Room = MaxBlockData - (Address - Start);
        std::string Dump = HexWord(Address) + ": ";
        size_t Count = 0;
        uint8_t *Data = Core.data() + 4;
        size_t n = 0;
        if (Address != Start)
            Data[n++] = FillAt(Start, Image);
        while (Count < Room && Index < Block.Size) {
            const uint8_t B = Block.GetByte(Index);
            Data[n++] = B;
            Dump += ' ';
            Dump += HexByte(B);
            ++Count;
            ++Index;
        }
        if (n & 1) {
            Data[n] = FillAt(Start + uint32_t(n), Image);
            ++n;
        }
        S.Say(Typed(TBslNote::Dump, Dump), Dump);
        const size_t Len = CoreWithAddress(Core.data(), cmdRxBlock, Start, Data, 0) + n;
        const TBslResult R = Send(Core.data(), Len, TF5Answer::Message);
        if (R != brOk)
            return R;
        Address += uint32_t(Count);
        S.AddProgress(Count);
    }
    return brOk;
}

// The loader's CRC of the block against the block's own; a difference is
// then looked up byte by byte (read back) to say where.
TBslResult TF5Loader::CheckBlock(const TMolvarBlock &Block)
{
    const uint32_t First = uint32_t(Block.Address);
    for (int32_t Done = 0; Done < Block.Size;) {
        if (S.Aborted())
            return brFailed;
        const int32_t Part = std::min<int32_t>(Block.Size - Done, 0xFFFF);
        std::vector<uint8_t> Bytes(static_cast<size_t>(Part));
        for (int32_t i = 0; i < Part; ++i)
            Bytes[size_t(i)] = Block.GetByte(Done + i);
        const uint16_t Want = Crc16(Bytes.data(), Bytes.size());
        uint8_t Core[6];
        uint8_t Crc[2];
        const size_t Len = CoreWithRange(Core, cmdCrcCheck, First + uint32_t(Done), uint16_t(Part));
        const TBslResult R = Send(Core, Len, TF5Answer::Data, 2, Crc);
        if (R != brOk)
            return R;
        const uint16_t Got = uint16_t(Crc[0] | (Crc[1] << 8));
        const uint32_t From = First + uint32_t(Done), To = From + uint32_t(Part) - 1;
        if (Got != Want) {
            S.Say(Typed(TBslNote::CrcDiffers, From, To, Got, Want),
                  "$" + HexWord(From) + "-$" + HexWord(To) + ": CRC BSL " + HexWord(Got) + ", файл " + HexWord(Want)
                      + ".");
            // Where: the chip's bytes of the stretch, read back.
            std::vector<uint8_t> Chip;
            const TBslResult Back = Read(From, uint32_t(Part), Chip, false);
            if (Back != brOk)
                return Back;
            S.MarkMismatch();
            for (int32_t i = 0; i < Part; ++i)
                if (Chip[size_t(i)] != Bytes[size_t(i)]) {
                    S.Outcome().MismatchAddress = int32_t(From) + i;
                    S.Outcome().ChipByte = Chip[size_t(i)];
                    S.Outcome().FileByte = Bytes[size_t(i)];
                    break;
                }
            return brNak;
        }
        const std::string Line = "$" + HexWord(From) + "-$" + HexWord(To) + ": CRC " + HexWord(Got);
        S.Say(Typed(TBslNote::Crc, From, To, Got, 0, Line), Line);
        Done += Part;
        S.AddProgress(uint64_t(Part));
    }
    return brOk;
}

// Reads Count bytes from Address in packets of at most MaxBlockData bytes.
TBslResult TF5Loader::Read(uint32_t Address, uint32_t Count, std::vector<uint8_t> &Out, bool Progress)
{
    Out.clear();
    const uint32_t End = uint32_t(std::min<uint64_t>(uint64_t(Address) + Count, Map().Reach));
    std::vector<uint8_t> Part(MaxBlockData);
    for (uint32_t Running = Address; Running < End;) {
        if (S.Aborted())
            return brFailed;
        const uint32_t Length = std::min<uint32_t>(End - Running, uint32_t(MaxBlockData));
        uint8_t Core[6];
        const size_t Len = CoreWithRange(Core, cmdTxBlock, Running, uint16_t(Length));
        std::fill(Part.begin(), Part.end(), uint8_t(0));
        const TBslResult R = Send(Core, Len, TF5Answer::Data, Length, Part.data());
        if (R != brOk)
            return R;
        Out.insert(Out.end(), Part.begin(), Part.begin() + Length);
        Running += Length;
        if (Progress)
            S.AddProgress(Length);
    }
    return brOk;
}

TBslResult TF5Loader::ReadMemory(uint32_t Address, uint32_t Count, std::vector<uint8_t> &Out)
{
    return Read(Address, Count, Out, true);
}

// Read back and compared byte by byte, one dump line per packet (the chip's bytes).
TBslResult TF5Loader::ReadBackBlock(const TMolvarBlock &Block)
{
    uint32_t Address = uint32_t(Block.Address);
    int32_t Index = 0;
    while (Index < Block.Size) {
        if (S.Aborted())
            return brFailed;
        const uint32_t Length = std::min<uint32_t>(uint32_t(Block.Size - Index), uint32_t(MaxBlockData));
        std::vector<uint8_t> Chip;
        const TBslResult R = Read(Address, Length, Chip, false);
        if (R != brOk)
            return R;
        std::string Dump = HexWord(Address) + ": ";
        TBslResult Result = brOk;
        for (uint32_t i = 0; i < Length; ++i) {
            const uint8_t Expected = Block.GetByte(Index + int32_t(i));
            Dump += ' ';
            Dump += HexByte(Chip[i]);
            if (Chip[i] != Expected && Result == brOk) {
                Result = brNak;
                S.Mismatch(Address + i, Chip[i], Expected);
            }
        }
        S.Say(Typed(TBslNote::Dump, Dump), Dump);
        if (Result != brOk)
            return Result;
        Address += Length;
        Index += int32_t(Length);
        S.AddProgress(Length);
    }
    return brOk;
}

TBslResult TF5Loader::VerifyBlock(const TMolvarBlock &Block)
{
    return FVerify == TBslVerify::ReadBack ? ReadBackBlock(Block) : CheckBlock(Block);
}

bool TF5Loader::RefuseScope(const TBslLine &Line, const std::string &Reason)
{
    S.SetStep(TBslStep::Erase);
    S.Say(Line, Reason);
    S.LogResult(false);
    S.Fail(TBslFailure::Refused);
    return false;
}

// An erase by itself. Main: the mass erase where it leaves the information
// memory (F5xx/F6xx A parts: SLAU319 §3.6.2.5, main memory only; FR5xx/FR6xx:
// SLAU550 §4.1.5.3, "this function does not erase information memory"); the
// loader does not tell the main memory's extent, so no blank check follows.
// Info, Segment, Range (flash loaders): the segment erase (12h) of each
// segment, segment A unlocked first (13h, SLAU319 §3.5.2), then the
// loader's CRC of each against erased bytes, erased again while one is not.
// FRAM loaders have no segment erase: SLAU550's command table (Table 4-9)
// goes from RX Password (11h) to Mass Erase (15h), and TI's loader source
// builds 12h and 13h only for flash.
bool TF5Loader::EraseScope(const TBslEraseRequest &Request)
{
    const std::string Part = std::string(FVariant->Name);
    if (Request.Scope == TBslEraseScope::All)
        return MassErase();
    if (Request.Scope == TBslEraseScope::Main) {
        if (FVariant->MassEraseClearsInfo)
            return RefuseScope(Typed(TBslNote::MainOnlyImpossible, Part),
                               "BSL " + Part + " стирает вместе с основной памятью и информационную: "
                               "стереть только основную память нельзя.");
        if (!MassErase())
            return false;
        S.Erased({0, 0, true});   // the part's main memory, wherever it lies
        return true;
    }
    if (!FlashLoader())
        return RefuseScope(Typed(TBslNote::NoSegmentErase, Part),
                           "BSL " + Part + " (FRAM) не стирает сегментов: у него есть только общее стирание "
                           "основной памяти.");
    const TBslMemoryMap &M = Map();
    std::vector<TBslSegment> Plan;
    switch (Request.Scope) {
    case TBslEraseScope::Info: Plan = bsl::InfoMemory(M); break;
    case TBslEraseScope::Segment: Plan = bsl::SegmentsOf(Request.First, Request.First, M); break;
    case TBslEraseScope::Range: Plan = bsl::SegmentsOf(Request.First, Request.Last, M); break;
    default: break;
    }
    if (Plan.empty()
        || (Request.Scope == TBslEraseScope::Range && (Request.First < M.InfoStart || Request.Last >= M.Reach)))
        return RefuseScope(Typed(TBslNote::OutsideFlash, M.InfoStart, M.Reach - 1, 0, 0, Part),
                           "Адреса вне флеш-памяти BSL " + Part + " ($" + HexWord(M.InfoStart) + "-$"
                           + HexWord(M.Reach - 1) + ").");
    const bool TouchesA = FVariant->InfoASegment
                          && std::any_of(Plan.begin(), Plan.end(), [&](const TBslSegment &Seg) {
                                 return Seg.First == FVariant->InfoASegment;
                             });
    const auto Erase = [&] {
        S.Begin(TBslStep::Erase);
        S.SetChip(TBslChipState::MaybeErased);
        if ((TouchesA && !UnlockInfoA()) || !EraseEach(Plan))
            return false;
        S.SetChip(TBslChipState::Erased);
        return S.Finish(brOk);
    };
    return Erase() && S.UntilBlank([&] { return CheckBlank(Plan); }, Erase);
}
