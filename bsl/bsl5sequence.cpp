// The sequence layer for loaders of the newer family (bsl5proto.h): the same
// steps, headings, outcome and retries as the ROM loader's, spoken in packets.
//
// Programming: entry, mass erase, the erased chip's password, the version
// (and the buffer size, which tells a flash loader from a FRAM one), the
// change of speed, the information segments the image writes erased
// (flash), every block written (the fast write where the loader has it),
// every block checked by the loader's CRC of it (or read back), start.
//
// A wrong password makes these loaders erase the main memory. So no
// password goes out that is not known to match (the erased chip's, right
// after an acknowledged mass erase) unless the operator has accepted that
// risk: up front (SetPasswordConsent) or in the host's box.

#include <algorithm>
#include <set>

#include "bsl5link.h"
#include "bslengine.h"
#include "hexfmt.h"

using namespace bsl5;
using bsl::ErasedByte;
using bsl::ErasedPassword;
using bsl::PasswordLen;
using bsl::TPassword;

namespace {

constexpr int ExtraErases = 2;          // erases after the first when information memory is not blank

const std::string txtConsent =
    "Загрузчик F5xx/F6xx/FRxx стирает основную память микроконтроллера, если пароль неверен. Отправить пароль?";
const std::string capConsent = "Внимание!";

// What a failed exchange tells the sequence layer's shared code: garbled
// replies, refusals and silence in the ROM link's terms.
TBslReplyKind RomKind(const TBsl5Reply &R)
{
    switch (R.Kind) {
    case TBsl5ReplyKind::Ack:
    case TBsl5ReplyKind::Data: return TBslReplyKind::Ack;
    case TBsl5ReplyKind::Message: return R.Message == msgOk ? TBslReplyKind::Ack : TBslReplyKind::Refusal;
    case TBsl5ReplyKind::Error: return TBslReplyKind::Refusal;
    case TBsl5ReplyKind::NotSent: return TBslReplyKind::NotSent;
    case TBsl5ReplyKind::NoReply: return TBslReplyKind::NoReply;
    case TBsl5ReplyKind::Unknown: return TBslReplyKind::Unknown;
    case TBsl5ReplyKind::Cut: return TBslReplyKind::Cut;
    case TBsl5ReplyKind::BadCrc: return TBslReplyKind::BadChecksum;
    case TBsl5ReplyKind::TooShort: return TBslReplyKind::TooShort;
    }
    return TBslReplyKind::Unknown;
}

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

// The information segments (flash loaders: 128 bytes, 1800h..19FFh) the
// project has bytes in, in address order.
std::vector<uint32_t> InfoSegments(const TMolvarProject &Project)
{
    std::set<uint32_t> Firsts;
    for (const auto &B : Project.Blocks) {
        if (B->Size <= 0 || B->Address < 0)
            continue;
        const uint32_t From = std::max<uint32_t>(uint32_t(B->Address), InfoStart);
        const uint32_t To = std::min<uint32_t>(uint32_t(B->Address) + uint32_t(B->Size), InfoEnd);
        for (uint32_t A = From / InfoSegment * InfoSegment; A < To; A += InfoSegment)
            Firsts.insert(A);
    }
    return {Firsts.begin(), Firsts.end()};
}

}  // namespace

// ---------------------------------------------------------------- exchanges

TBslResult TBslEngine::Exchange5(const uint8_t *Core, size_t CoreLen, TBsl5Answer Answer, size_t WantData,
                                 uint8_t *Dst)
{
    FLastKind = TBslReplyKind::NotSent;
    FLast5 = TBsl5Reply{};
    if (FAbort)
        return brFailed;
    TBsl5Link Link(FLink);
    const TBsl5Reply R = Link.Exchange(Core, CoreLen, Answer, WantData, FHost.Traffic() ? &FTap : nullptr);
    FLast5 = R;
    FLastKind = RomKind(R);
    FLastWas5 = true;
    if (R.Kind != TBsl5ReplyKind::NoReply && R.Kind != TBsl5ReplyKind::NotSent)
        FHeard5 = true;
    switch (R.Kind) {
    case TBsl5ReplyKind::Ack: return FAbort ? brFailed : brOk;
    case TBsl5ReplyKind::Message:
        if (R.Message != msgOk)
            return FAbort ? brFailed : brNak;
        return FAbort ? brFailed : brOk;
    case TBsl5ReplyKind::Data:
        if (Dst)
            std::copy(R.Data, R.Data + WantData, Dst);
        return FAbort ? brFailed : brOk;
    case TBsl5ReplyKind::Error: return FAbort ? brFailed : brNak;
    case TBsl5ReplyKind::Unknown:
    case TBsl5ReplyKind::Cut:
    case TBsl5ReplyKind::BadCrc:
    case TBsl5ReplyKind::TooShort: return brNak;
    case TBsl5ReplyKind::NotSent:
    case TBsl5ReplyKind::NoReply: break;
    }
    return brFailed;
}

bool TBslEngine::Curable5() const
{
    switch (FLast5.Kind) {
    case TBsl5ReplyKind::NoReply:
    case TBsl5ReplyKind::Unknown:
    case TBsl5ReplyKind::Cut:
    case TBsl5ReplyKind::BadCrc:
    case TBsl5ReplyKind::TooShort: return true;
    case TBsl5ReplyKind::Error: return CurableAck(FLast5.Ack);
    default: return false;
    }
}

std::string TBslEngine::Reason5() const
{
    switch (FLast5.Kind) {
    case TBsl5ReplyKind::NoReply: return "нет ответа";
    case TBsl5ReplyKind::Unknown: return "неизвестный ответ";
    case TBsl5ReplyKind::Cut: return "ответ оборван";
    case TBsl5ReplyKind::BadCrc: return "неверная контрольная сумма ответа";
    case TBsl5ReplyKind::TooShort: return "ответ короче запрошенного";
    case TBsl5ReplyKind::Error: return AckText(FLast5.Ack);
    case TBsl5ReplyKind::Message: return MessageText(FLast5.Message);
    default: return "сбой обмена";
    }
}

TBslResult TBslEngine::Send5(const uint8_t *Core, size_t CoreLen, TBsl5Answer Answer, size_t WantData, uint8_t *Dst)
{
    const TBslResult R = Retried([&] { return Exchange5(Core, CoreLen, Answer, WantData, Dst); }, 0);
    // The loader's own words for a refusal it explained.
    if (R != brOk && !FAbort && FLast5.Kind == TBsl5ReplyKind::Message)
        Log("BSL: " + MessageText(FLast5.Message) + ".");
    else if (R != brOk && !FAbort && FLast5.Kind == TBsl5ReplyKind::Error)
        Log(AckText(FLast5.Ack) + ".");
    return R;
}

// ---------------------------------------------------------------- steps

bool TBslEngine::MassErase5()
{
    Begin(TBslStep::Erase);
    FOutcome.Chip = TBslChipState::MaybeErased;
    FErased5 = false;
    const uint8_t Core[] = {cmd5MassErase};
    if (!Finish(Send5(Core, sizeof Core, TBsl5Answer::Message)))
        return false;
    FOutcome.Chip = TBslChipState::Erased;
    FErased5 = true;
    return true;
}

bool TBslEngine::Consent5(const TPassword &Password)
{
    // Only the erased chip's password right after an acknowledged mass erase
    // is known to match.
    if ((FErased5 && Password == ErasedPassword()) || FPasswordConsent || FConsented5)
        return true;
    if (FHost.Confirm(txtConsent, capConsent)) {
        FConsented5 = true;   // for this operation
        return true;
    }
    FStep = TBslStep::Password;
    Log("Пароль не отправлен: неверный пароль стирает основную память микроконтроллера.");
    LogResult(false);
    Fail(TBslFailure::NoConsent);
    return false;
}

bool TBslEngine::Password5(const TPassword &Password)
{
    if (!Consent5(Password))
        return false;
    Begin(TBslStep::Password);
    uint8_t Core[1 + PasswordLen];
    Core[0] = cmd5RxPassword;
    std::copy(Password.begin(), Password.end(), Core + 1);
    const TBslResult R = Send5(Core, sizeof Core, TBsl5Answer::Message);
    if (R != brOk && FLast5.Kind == TBsl5ReplyKind::Message && FLast5.Message == msgPassword) {
        // The loader has erased the main memory on its own.
        Log("BSL стёр основную память микроконтроллера.");
        FOutcome.Chip = TBslChipState::MaybeErased;
    }
    return Finish(R);
}

bool TBslEngine::Version5(bool LogVersionLine)
{
    Begin(TBslStep::Version);
    const uint8_t Core[] = {cmd5TxVersion};
    std::array<uint8_t, VersionBytes> V{};
    if (!Finish(Send5(Core, sizeof Core, TBsl5Answer::Data, VersionBytes, V.data())))
        return false;
    FVersion5 = V;
    FLoaderVersion = uint16_t((V[2] << 8) | V[3]);
    if (LogVersionLine)
        Log("BSL Ver = " + HexByte(V[0]) + "." + HexByte(V[1]) + "." + HexByte(V[2]) + "." + HexByte(V[3]));
    return true;
}

// The buffer size answers on flash loaders only (FRAM ones do not know the
// command): it tells which writes the loader has and how long a block may be.
bool TBslEngine::Buffer5()
{
    FFlash5 = false;
    FBlock5 = MaxBlockData;
    const uint8_t Core[] = {cmd5TxBufferSize};
    uint8_t Size[2] = {};
    FStep = TBslStep::Version;
    const TBslResult R = Send5(Core, sizeof Core, TBsl5Answer::Data, 2, Size);
    if (R == brOk) {
        FFlash5 = true;
        const size_t Buffer = size_t(Size[0]) | (size_t(Size[1]) << 8);
        // Room for the command and the address; an even count for word writes.
        if (Buffer > 4 + 16)
            FBlock5 = std::min<size_t>(MaxBlockData, (Buffer - 4) & ~size_t(1));
        return true;
    }
    if (FLast5.Kind == TBsl5ReplyKind::Message && FLast5.Message == msgUnknownCommand)
        return true;   // a FRAM loader
    LogResult(false);
    Fail(R);
    return false;
}

bool TBslEngine::ChangeSpeed5()
{
    if (FBaud == 9600)
        return true;
    const bsl5::TBaud *B = bsl5::FindBaud(FBaud);
    if (!B)
        return true;
    Begin(TBslStep::ChangeSpeed);
    const uint8_t Core[] = {cmd5ChangeBaud, B->Code};
    for (unsigned Try = 0;; ++Try) {
        const TBslResult R = Exchange5(Core, sizeof Core, TBsl5Answer::None, 0, nullptr);
        if (R == brNak && FLast5.Kind == TBsl5ReplyKind::Error && FLast5.Ack == ackBaud && !FAbort) {
            Log("BSL не поддерживает скорость " + std::to_string(FBaud) + ", работа продолжается на 9600.");
            return Finish(brOk);
        }
        const bool Acked = R == brOk;
        if (!Acked) {
            if (FAbort || Try >= FRetries || !Curable(false))
                return Finish(R);
            LogRetry(Try + 1);
        }
        bool Result = false;
        if (SpeedChanged(Acked, &TBslEngine::Answers5, Result))
            return Result;
    }
}

// Whether the loader answers at the port's present speed: its version, a
// whole exchange that changes nothing.
bool TBslEngine::Answers5(unsigned Flags)
{
    const uint8_t Core[] = {cmd5TxVersion};
    uint8_t V[VersionBytes];
    return Retried([&] { return Exchange5(Core, sizeof Core, TBsl5Answer::Data, VersionBytes, V); },
                   Flags | sfNoBox)
           == brOk;
}

// Flash loaders: a mass erase leaves the information memory as it was, so
// the segments the image writes there are erased (segment A unlocked first),
// then checked blank by the loader's CRC of them, erased again at most
// twice. FRAM takes any byte over any other: nothing to do.
bool TBslEngine::PrepareInfo5(const TMolvarProject &Project)
{
    const std::vector<uint32_t> Segments = FFlash5 ? InfoSegments(Project) : std::vector<uint32_t>{};
    Begin(TBslStep::BlankCheck);
    if (Segments.empty())
        return Finish(brOk);
    const bool TouchesA = std::find(Segments.begin(), Segments.end(), InfoASegment) != Segments.end();
    if (TouchesA && !FInfoAOpen5) {
        // Segment A is locked after every start of the loader; the command
        // toggles the lock, so it is sent only when an erase there is refused,
        // and once (a second would lock it again).
        uint8_t Erase[4];
        const size_t EraseLen = CoreWithAddress(Erase, cmd5EraseSegment, InfoASegment);
        TBslResult R = Send5(Erase, EraseLen, TBsl5Answer::Message);
        if (R != brOk && FLast5.Kind == TBsl5ReplyKind::Message && !FAbort) {
            const uint8_t Core[] = {cmd5ToggleInfoA};
            R = Exchange5(Core, sizeof Core, TBsl5Answer::Message, 0, nullptr);
            if (R != brOk) {
                Log("Сегмент A информационной памяти не разблокирован: " + Reason5() + ".");
                return Finish(R);
            }
            R = Send5(Erase, EraseLen, TBsl5Answer::Message);
        }
        if (R != brOk)
            return Finish(R);
        FInfoAOpen5 = true;
    }
    static const std::vector<uint8_t> Blank(InfoSegment, ErasedByte);
    const uint16_t BlankCrc = Crc16(Blank.data(), Blank.size());
    for (int Erases = 0;; ++Erases) {
        for (const uint32_t S : Segments) {
            uint8_t Core[4];
            const size_t Len = CoreWithAddress(Core, cmd5EraseSegment, S);
            const TBslResult R = Send5(Core, Len, TBsl5Answer::Message);
            if (R != brOk)
                return Finish(R);
            const TBslSegment Done{S, S + InfoSegment - 1, false};
            if (std::find(FErased.begin(), FErased.end(), Done) == FErased.end())
                FErased.push_back(Done);
        }
        const uint32_t *NotBlank = nullptr;
        for (const uint32_t &S : Segments) {
            uint8_t Core[6];
            uint8_t Crc[2];
            const size_t Len = CoreWithRange(Core, cmd5CrcCheck, S, uint16_t(InfoSegment));
            const TBslResult R = Send5(Core, Len, TBsl5Answer::Data, 2, Crc);
            if (R != brOk)
                return Finish(R);
            if ((Crc[0] | (Crc[1] << 8)) != BlankCrc) {
                NotBlank = &S;
                break;
            }
        }
        if (!NotBlank)
            return Finish(brOk);
        Log("Память не стёрта: $" + HexWord(*NotBlank) + "-$" + HexWord(*NotBlank + InfoSegment - 1) + ".");
        if (Erases == ExtraErases) {
            Log("Стирание не завершено.");
            LogResult(false);
            FOutcome.Chip = TBslChipState::EraseUnfinished;
            Fail(TBslFailure::NotErased);
            return false;
        }
    }
}

// The value of a fill byte at Address: the image's own byte where another
// block programs it; else on a flash loader FFh, which leaves flash as it
// is; else the chip's byte there, read first, so that a write over memory
// that takes bytes as they come (FRAM, not erased) leaves it as it was.
uint8_t TBslEngine::Fill5(uint32_t Address, const TBslImageBytes &Image)
{
    uint8_t Byte = ErasedByte;
    if (Image.Has(Address, Byte) || FFlash5)
        return Byte;
    std::vector<uint8_t> Chip;
    if (ReadMemory5(Address, 1, Chip, false) == brOk && Chip.size() == 1)
        return Chip[0];
    return ErasedByte;
}

// One block in packets of at most FBlock5 data bytes, one dump line each.
// Packets start at an even address and carry an even count (flash takes
// words), with a fill byte before or after where the block does not
// (Fill5). Packets of a block never overlap.
//
// The fast write has no answer: the loader acknowledges it and writes. A
// loader that cannot take the next packet while it writes garbles it; once
// a packet after a fast write needs a resend, the rest of the operation
// uses the write that answers when it is done.
TBslResult TBslEngine::WriteBlock5(const TMolvarBlock *Block, const TBslImageBytes &Image)
{
    // Written bytes (the vectors among them) make the erased chip's password
    // no longer known to match: a password sent later is asked for again.
    FErased5 = false;
    uint32_t Address = uint32_t(Block->Address);
    int32_t Index = 0;
    std::array<uint8_t, 4 + MaxBlockData> Core{};
    while (Index < Block->Size) {
        if (FAbort)
            return brFailed;
        const bool Pad = true;
        const uint32_t Start = Pad ? (Address & ~1u) : Address;
        const size_t Room = FBlock5 - (Address - Start);
        std::string Dump = HexWord(Address) + ": ";
        size_t Count = 0;
        uint8_t *Data = Core.data() + 4;
        size_t n = 0;
        if (Address != Start)
            Data[n++] = Fill5(Start, Image);
        while (Count < Room && Index < Block->Size) {
            const uint8_t B = Block->GetByte(Index);
            Data[n++] = B;
            Dump += ' ';
            Dump += HexByte(B);
            ++Count;
            ++Index;
        }
        if (Pad && (n & 1)) {
            Data[n] = Fill5(Start + uint32_t(n), Image);
            ++n;
        }
        Log(Dump);
        const bool Fast = FFlash5 && FFast5;
        const uint8_t Cmd = Fast ? cmd5RxBlockFast : cmd5RxBlock;
        const size_t Len = CoreWithAddress(Core.data(), Cmd, Start, Data, 0) + n;
        const unsigned RetriesBefore = FOutcome.Retries;
        const TBslResult R = Send5(Core.data(), Len, Fast ? TBsl5Answer::None : TBsl5Answer::Message);
        if (FAfterFast5 && FOutcome.Retries != RetriesBefore && FFast5) {
            FFast5 = false;
            Log("Быстрая запись отключена: BSL не успевает принимать пакеты.");
        }
        FAfterFast5 = Fast;
        if (R != brOk)
            return R;
        Address += uint32_t(Count);
        AddProgress(Count);
    }
    return brOk;
}

// The loader's CRC of the block against the block's own; a difference is
// then looked up byte by byte (read back) to say where.
TBslResult TBslEngine::CheckBlock5(const TMolvarBlock *Block)
{
    const uint32_t First = uint32_t(Block->Address);
    for (int32_t Done = 0; Done < Block->Size;) {
        if (FAbort)
            return brFailed;
        const int32_t Part = std::min<int32_t>(Block->Size - Done, 0xFFFF);
        std::vector<uint8_t> Bytes(static_cast<size_t>(Part));
        for (int32_t i = 0; i < Part; ++i)
            Bytes[size_t(i)] = Block->GetByte(Done + i);
        const uint16_t Want = Crc16(Bytes.data(), Bytes.size());
        uint8_t Core[6];
        uint8_t Crc[2];
        const size_t Len = CoreWithRange(Core, cmd5CrcCheck, First + uint32_t(Done), uint16_t(Part));
        const TBslResult R = Send5(Core, Len, TBsl5Answer::Data, 2, Crc);
        if (R != brOk)
            return R;
        const uint16_t Got = uint16_t(Crc[0] | (Crc[1] << 8));
        const uint32_t From = First + uint32_t(Done), To = From + uint32_t(Part) - 1;
        if (Got != Want) {
            Log("$" + HexWord(From) + "-$" + HexWord(To) + ": CRC BSL " + HexWord(Got) + ", файл " + HexWord(Want)
                + ".");
            // Where: the chip's bytes of the stretch, read back.
            std::vector<uint8_t> Chip;
            const TBslResult Back = ReadMemory5(From, uint32_t(Part), Chip, false);
            if (Back != brOk)
                return Back;
            FMismatch = true;
            for (int32_t i = 0; i < Part; ++i)
                if (Chip[size_t(i)] != Bytes[size_t(i)]) {
                    FOutcome.MismatchAddress = int32_t(From) + i;
                    FOutcome.ChipByte = Chip[size_t(i)];
                    FOutcome.FileByte = Bytes[size_t(i)];
                    break;
                }
            return brNak;
        }
        Log("$" + HexWord(From) + "-$" + HexWord(To) + ": CRC " + HexWord(Got));
        Done += Part;
        AddProgress(uint64_t(Part));
    }
    return brOk;
}

// Reads Count bytes from Address in packets of at most FBlock5 bytes.
TBslResult TBslEngine::ReadMemory5(uint32_t Address, uint32_t Count, std::vector<uint8_t> &Out, bool Progress)
{
    Out.clear();
    const uint32_t End = std::min<uint32_t>(Address + Count, AddressLimit);
    std::vector<uint8_t> Part(MaxBlockData);
    for (uint32_t Running = Address; Running < End;) {
        if (FAbort)
            return brFailed;
        const uint32_t Length = std::min<uint32_t>(End - Running, uint32_t(FBlock5));
        uint8_t Core[6];
        const size_t Len = CoreWithRange(Core, cmd5TxBlock, Running, uint16_t(Length));
        std::fill(Part.begin(), Part.end(), uint8_t(0));
        const TBslResult R = Send5(Core, Len, TBsl5Answer::Data, Length, Part.data());
        if (R != brOk)
            return R;
        Out.insert(Out.end(), Part.begin(), Part.begin() + Length);
        Running += Length;
        if (Progress)
            AddProgress(Length);
    }
    return brOk;
}

// Read back and compared byte by byte, one dump line per packet (the chip's bytes).
TBslResult TBslEngine::ReadBackBlock5(const TMolvarBlock *Block)
{
    uint32_t Address = uint32_t(Block->Address);
    int32_t Index = 0;
    while (Index < Block->Size) {
        if (FAbort)
            return brFailed;
        const uint32_t Length = std::min<uint32_t>(uint32_t(Block->Size - Index), uint32_t(FBlock5));
        std::vector<uint8_t> Chip;
        const TBslResult R = ReadMemory5(Address, Length, Chip, false);
        if (R != brOk)
            return R;
        std::string Dump = HexWord(Address) + ": ";
        TBslResult Result = brOk;
        for (uint32_t i = 0; i < Length; ++i) {
            const uint8_t Expected = Block->GetByte(Index + int32_t(i));
            Dump += ' ';
            Dump += HexByte(Chip[i]);
            if (Chip[i] != Expected && Result == brOk) {
                Result = brNak;
                FMismatch = true;
                FOutcome.MismatchAddress = int32_t(Address + i);
                FOutcome.ChipByte = Chip[i];
                FOutcome.FileByte = Expected;
            }
        }
        Log(Dump);
        if (Result != brOk)
            return Result;
        Address += Length;
        Index += int32_t(Length);
        AddProgress(Length);
    }
    return brOk;
}

TBslResult TBslEngine::VerifyBlock5(const TMolvarBlock *Block)
{
    return FVerify == TBslVerify::ReadBack ? ReadBackBlock5(Block) : CheckBlock5(Block);
}

// After the password: the version, the loader's kind, the speed.
bool TBslEngine::Unlocked5()
{
    FInfoAOpen5 = false;
    FFast5 = true;
    FAfterFast5 = false;
    return Version5(true) && Buffer5() && ChangeSpeed5();
}

// ---------------------------------------------------------------- operations

bool TBslEngine::Program5(const TMolvarProject &Project)
{
    if (!MassErase5() || !Password5(ErasedPassword()) || !Unlocked5() || !PrepareInfo5(Project))
        return false;
    return WriteVerifyStart5(Project);
}

bool TBslEngine::WriteVerifyStart5(const TMolvarProject &Project)
{
    const TBslImageBytes Image(Project);
    Begin(TBslStep::Write);
    FOutcome.Chip = TBslChipState::PartlyWritten;
    for (int32_t i = 0; i < Project.BlockCount(); ++i)
        if (!Finish(WriteBlock5(Project.GetBlock(i), Image)))
            return false;
    FOutcome.Chip = TBslChipState::WrittenNotVerified;

    Begin(TBslStep::Verify);
    for (int32_t i = 0; i < Project.BlockCount(); ++i)
        if (!Finish(VerifyBlock5(Project.GetBlock(i))))
            return false;
    FOutcome.Chip = TBslChipState::Verified;

    Begin(TBslStep::Start);
    FStep = TBslStep::None;
    RunTarget();
    return true;
}

bool TBslEngine::Verify5(const TMolvarProject &Image, const TPassword &Password)
{
    if (!Password5(Password) || !Unlocked5())
        return false;
    Begin(TBslStep::Verify);
    for (const auto &Block : Image.Blocks)
        if (!Finish(VerifyBlock5(Block.get())))
            return false;
    return true;
}

bool TBslEngine::Read5(uint32_t Address, uint32_t Count, const TPassword &Password, std::vector<uint8_t> &Out)
{
    if (!Password5(Password) || !Unlocked5())
        return false;
    Begin(TBslStep::Read);
    StartProgress(Count);
    TBslResult R = ReadMemory5(Address, Count, Out, true);
    if (R == brOk && Out.size() != Count)
        R = brNak;   // past the 20-bit space: not every byte asked for exists
    return Finish(R);
}

// An update: the password of the firmware the chip holds (refused: the
// loader has erased the main memory itself, and the run stops), then the
// erase Mode asks for, write, check, start. Main: the mass erase (the main
// memory) and the information segments the image writes; Segments: only
// the segments the image writes. FRAM needs no erase: its bytes are simply
// written over.
bool TBslEngine::Update5(const TMolvarProject &Project, const TPassword &Password, TBslEraseMode Mode)
{
    if (!Password5(Password) || !Unlocked5())
        return false;
    if (FFlash5) {
        if (Mode == TBslEraseMode::Main) {
            if (!MassErase5())
                return false;
            FErased.push_back({0, 0, true});   // the part's main memory, wherever it lies
        } else if (!EraseSegments5(Project)) {
            return false;
        }
    }
    if (!PrepareInfo5(Project))
        return false;
    return WriteVerifyStart5(Project);
}

// The 512-byte main segments the image has bytes in (information memory is
// PrepareInfo5's). Only on flash loaders.
bool TBslEngine::EraseSegments5(const TMolvarProject &Project)
{
    std::set<uint32_t> Firsts;
    for (const auto &B : Project.Blocks) {
        if (B->Size <= 0 || B->Address < 0)
            continue;
        for (uint32_t A = uint32_t(B->Address); A < uint32_t(B->Address) + uint32_t(B->Size);) {
            if (A >= InfoStart && A < InfoEnd) {
                A = InfoEnd;
                continue;
            }
            Firsts.insert(A / MainSegment * MainSegment);
            A = A / MainSegment * MainSegment + MainSegment;
        }
    }
    Begin(TBslStep::Erase);
    FOutcome.Chip = TBslChipState::MaybeErased;
    for (const uint32_t F : Firsts) {
        uint8_t Core[4];
        const size_t Len = CoreWithAddress(Core, cmd5EraseSegment, F);
        const TBslResult R = Send5(Core, Len, TBsl5Answer::Message);
        if (R != brOk)
            return Finish(R);
        FErased.push_back({F, F + MainSegment - 1, false});
    }
    FOutcome.Chip = TBslChipState::Erased;
    return Finish(brOk);
}

// ---------------------------------------------------------------- which family

// The version packet is harmless to both: a ROM loader takes its leading 80h
// for a sync and answers 90h (the rest it drops as a broken frame), a loader
// of the newer family acknowledges with 00h and tells its version. A ROM
// loader is then started again through the control lines, so that it meets
// the operation's first frame fresh.
bool TBslEngine::Detect(TBslStep First)
{
    const uint8_t Core[] = {cmd5TxVersion};
    uint8_t V[VersionBytes];
    for (unsigned Try = 0;; ++Try) {
        const TBslResult R = Exchange5(Core, sizeof Core, TBsl5Answer::Data, VersionBytes, V);
        if (R == brOk) {
            FActive = TBslFamily::F5xx;
            Log("BSL: F5xx/F6xx/FRxx.");
            return true;
        }
        if (FLast5.Received >= 1 && FLast5.Ack == bsl::Ack) {
            Log("BSL: F1xx/F2xx/F4xx.");
            const bool Entered = EnterBsl();
            FActive = TBslFamily::Rom;
            if (Entered)
                return true;
            break;   // aborted in the entry pause
        }
        if (FAbort || Try >= FRetries || !Curable5()) {
            if (!FAbort && FLast5.Kind == TBsl5ReplyKind::NoReply)
                BoxForSilence();
            break;
        }
        LogRetry(Try + 1);
    }
    FStep = First;
    FActive = TBslFamily::Auto;
    LogResult(false);
    Fail(FAbort ? TBslFailure::Aborted : FLast5.Kind == TBsl5ReplyKind::NoReply ? TBslFailure::NoAnswer
                                                                                 : TBslFailure::BadReply);
    return false;
}

bool TBslEngine::FamilyKnown()
{
    if (FFamily != TBslFamily::Auto) {
        FActive = FFamily;
        return true;
    }
    if (FActive != TBslFamily::Auto)
        return true;
    return Detect(FStep);
}
