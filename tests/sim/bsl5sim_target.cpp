// The simulated loader of the newer family: packets, memory, faults (see
// bsl5sim.h). Written apart from the engine on purpose: it shares no code
// with the host side, so a misreading of the protocol does not hide itself.
#include "bsl5sim.h"

#include <algorithm>
#include <mutex>

namespace bslsim {

namespace {

constexpr uint8_t Header = 0x80;

// The acknowledge byte.
constexpr uint8_t AckOk = 0x00;
constexpr uint8_t AckHeader = 0x51;
constexpr uint8_t AckChecksum = 0x52;
constexpr uint8_t AckSizeZero = 0x53;
constexpr uint8_t AckSizeOver = 0x54;
constexpr uint8_t AckBadBaud = 0x56;
constexpr uint8_t AckGarbled = 0xC3;  // no acknowledge of any kind

// The answer packet's core.
constexpr uint8_t AnswerData = 0x3A;
constexpr uint8_t AnswerMessage = 0x3B;
constexpr uint8_t MsgOk = 0x00;
constexpr uint8_t MsgWriteCheck = 0x01;
constexpr uint8_t MsgFlashFail = 0x02;
constexpr uint8_t MsgLocked = 0x04;
constexpr uint8_t MsgPassword = 0x05;
constexpr uint8_t MsgByteWrite = 0x06;
constexpr uint8_t MsgUnknown = 0x07;
constexpr uint8_t MsgTooLong = 0x08;

constexpr uint8_t CmdRxBlock = 0x10;
constexpr uint8_t CmdPassword = 0x11;
constexpr uint8_t CmdEraseSegment = 0x12;
constexpr uint8_t CmdToggleInfoA = 0x13;
constexpr uint8_t CmdMassErase = 0x15;
constexpr uint8_t CmdCrcCheck = 0x16;
constexpr uint8_t CmdLoadPC = 0x17;
constexpr uint8_t CmdTxBlock = 0x18;
constexpr uint8_t CmdVersion = 0x19;
constexpr uint8_t CmdBufferSize = 0x1A;
constexpr uint8_t CmdRxBlockFast = 0x1B;
constexpr uint8_t CmdChangeBaud = 0x52;

constexpr size_t AddressSize = 3;
constexpr unsigned StartBaud = 9600;

struct BaudCode {
    uint8_t Code;
    unsigned Baud;
};
constexpr BaudCode BaudCodes[] = {
    {0x02, 9600}, {0x03, 19200}, {0x04, 38400}, {0x05, 57600}, {0x06, 115200},
};
// The F543x without A knows two of them.
constexpr BaudCode F543xBaudCodes[] = {{0x02, 9600}, {0x05, 57600}};

// What 15h does on a part.
enum class MassErase { Answered, AckThenReset, Unknown };
// What a wrong password does on a part.
enum class WrongPassword { EraseAnswered, EraseAllSilentReset };

// One part's rules (the table in bsl5sim.h gives their sources).
struct Rules {
    uint32_t RamStart, RamEnd, MainStart, MainEnd;
    bool Flash;                  // flash cells: segments, segment A's lock, 12, 13, 1B
    uint32_t PasswordFrom;       // the vectors the password is compared with, up to FFFFh
    bool VersionProtected;
    bool BufferSize;             // 1Ah in the interpreter
    MassErase Erase;
    bool EraseTakesInfoA;        // 15h and a wrong password clear segment A too
    WrongPassword Wrong;
    SimParity Parity;
    const BaudCode *Bauds;
    size_t BaudCount;
    std::array<uint8_t, 4> Version;
};

using P5 = Bsl5Target;
constexpr Rules FlashRules{P5::FlashRamStart, P5::FlashRamEnd, P5::MainStart, P5::FlashMainEnd, true,
                           P5::VectorStart, true, false, MassErase::Answered, false,
                           WrongPassword::EraseAnswered, SimParity::Even, BaudCodes, std::size(BaudCodes),
                           {0x00, 0x06, 0x04, 0x01}};
constexpr Rules F543xRules{P5::FlashRamStart, P5::FlashRamEnd, P5::MainStart, P5::FlashMainEnd, true,
                           P5::F543xVectorStart, false, true, MassErase::Answered, true,
                           WrongPassword::EraseAnswered, SimParity::None, F543xBaudCodes,
                           std::size(F543xBaudCodes), {0x00, 0x01, 0x01, 0x01}};
constexpr Rules FramRules{P5::FramRamStart, P5::FramRamEnd, P5::MainStart, P5::FramMainEnd, false,
                          P5::VectorStart, true, false, MassErase::AckThenReset, false,
                          WrongPassword::EraseAnswered, SimParity::Even, BaudCodes, std::size(BaudCodes),
                          {0x00, 0x08, 0x30, 0x71}};
constexpr Rules Fram2Rules{P5::Fram2RamStart, P5::Fram2RamEnd, P5::Fram2MainStart, P5::Fram2MainEnd, false,
                           P5::VectorStart, true, false, MassErase::Unknown, false,
                           WrongPassword::EraseAllSilentReset, SimParity::Even, BaudCodes,
                           std::size(BaudCodes), {0x00, 0x08, 0x30, 0x74}};

const Rules &RulesOf(Bsl5Target::Part P)
{
    switch (P) {
    case Bsl5Target::Part::F543x: return F543xRules;
    case Bsl5Target::Part::Fram: return FramRules;
    case Bsl5Target::Part::Fram2: return Fram2Rules;
    case Bsl5Target::Part::Flash: break;
    }
    return FlashRules;
}

using Bytes = std::vector<uint8_t>;

// What the loader sends for one packet: the acknowledge byte, then (maybe) a
// whole answer packet.
struct Answer {
    bool Silent = false;  // nothing at all
    uint8_t Ack = AckOk;
    Bytes Packet;
};

Bytes MakePacket(const Bytes &Core)
{
    Bytes P{Header, uint8_t(Core.size()), uint8_t(Core.size() >> 8)};
    P.insert(P.end(), Core.begin(), Core.end());
    const uint16_t Crc = Crc16Ccitt(Core.data(), Core.size());
    P.push_back(uint8_t(Crc));
    P.push_back(uint8_t(Crc >> 8));
    return P;
}

Answer Message(uint8_t Msg) { return {false, AckOk, MakePacket({AnswerMessage, Msg})}; }
Answer Refusal(uint8_t Ack) { return {false, Ack, {}}; }
Answer AckAlone() { return {false, AckOk, {}}; }

uint32_t Address(const uint8_t *F)
{
    return uint32_t(F[0]) | uint32_t(F[1]) << 8 | uint32_t(F[2]) << 16;
}

}  // namespace

uint16_t Crc16Ccitt(const uint8_t *Data, size_t Count, uint16_t Crc)
{
    for (size_t i = 0; i < Count; ++i) {
        Crc ^= uint16_t(Data[i]) << 8;
        for (int Bit = 0; Bit < 8; ++Bit)
            Crc = (Crc & 0x8000) ? uint16_t(Crc << 1 ^ 0x1021) : uint16_t(Crc << 1);
    }
    return Crc;
}

struct Bsl5Target::Impl
{
    mutable std::mutex M;

    Part Kind;
    const Rules &R;
    uint32_t RamStart, RamEnd, MainStart, MainEnd;
    Bytes Mem;
    std::array<uint8_t, 4> Version;
    Timings Time;
    std::vector<Fault> Faults;  // not yet fired

    SimLine Ln;              // control lines, lock, line speeds (SimLoaderChip)
    bool InfoALocked = true;
    bool Skipping = false;  // after 51, 53 or 54: bytes dropped up to an 80h
    bool Busy = false;      // a fast write to flash runs: the next packet is lost
    bool PartialErase = false;  // the PartialErase fault fires on this mass erase
    Bytes Rx;               // the packet being received
    uint32_t StartAddress = 0;

    int Packets = 0, Lost = 0, MassErases = 0, SegmentErases = 0;
    Bytes Cmds;
    unsigned BusyUs = 0;

    explicit Impl(Part P) : Kind(P), R(RulesOf(P))
    {
        RamStart = R.RamStart;
        RamEnd = R.RamEnd;
        MainStart = R.MainStart;
        MainEnd = R.MainEnd;
        Version = R.Version;
        Ln.LineParity = R.Parity;
        if (!R.Flash)
            Time = Timings{2, 0, 0};
        Mem.assign(MainEnd, 0x00);
        for (uint32_t a = 0; a < MainEnd; ++a) {
            if (IsInfo(a) || IsMain(a)) {
                // An old program: never 0xFF, so a skipped erase shows.
                uint8_t v = uint8_t((a * 7 + (a >> 8) * 13 + (a >> 16) * 5 + 0x31) & 0xFF);
                Mem[a] = v == 0xFF ? 0x3F : v;
            } else if (IsRam(a)) {
                Mem[a] = uint8_t((a & 0xFF) ^ 0xA5);  // what RAM holds after power-up
            }
        }
    }

    bool IsFlashPart() const { return R.Flash; }
    bool IsRam(uint32_t a) const { return a >= RamStart && a < RamEnd; }
    static bool IsInfo(uint32_t a) { return a >= InfoStart && a < InfoEnd; }
    size_t PasswordSize() const { return size_t(0x10000 - R.PasswordFrom); }
    bool IsMain(uint32_t a) const { return a >= MainStart && a < MainEnd; }
    bool IsMemory(uint32_t a) const { return IsRam(a) || IsInfo(a) || IsMain(a); }
    // Flash cells (the flash part's information and main memory).
    bool IsFlash(uint32_t a) const { return IsFlashPart() && (IsInfo(a) || IsMain(a)); }
    static bool IsInfoA(uint32_t a) { return a >= InfoA && a < InfoEnd; }

    bool AllMemory(uint32_t From, size_t Count) const
    {
        for (size_t i = 0; i < Count; ++i)
            if (!IsMemory(From + uint32_t(i)))
                return false;
        return true;
    }

    template <class Pred>
    static bool Any(uint32_t From, size_t Count, Pred P)
    {
        for (size_t i = 0; i < Count; ++i)
            if (P(From + uint32_t(i)))
                return true;
        return false;
    }

    void Fill(uint32_t From, uint32_t To)
    {
        std::fill(Mem.begin() + From, Mem.begin() + To, 0xFF);
    }

    // A mass erase of the part (15h, or a wrong password): main memory, with
    // segment A where the part takes it along, or every information byte
    // (Info). The PartialErase fault clears only the vectors.
    void EraseChip(bool Info)
    {
        BusyUs += Time.MassEraseMs * 1000;
        if (PartialErase) {
            PartialErase = false;
            Fill(VectorStart, VectorStart + 32);
            return;
        }
        Fill(MainStart, MainEnd);
        if (Info)
            Fill(InfoStart, InfoEnd);
        else if (R.EraseTakesInfoA)
            Fill(InfoA, InfoEnd);
        ++MassErases;
    }

    void Restart(bool Loader, bool Run)
    {
        Ln.Start(Loader, Run);
        InfoALocked = true;
        Skipping = false;
        Busy = false;
        Rx.clear();
    }

    bool TakeFault(int Index, Fault &Out)
    {
        for (auto it = Faults.begin(); it != Faults.end(); ++it) {
            if (it->AtFrame != Index || it->Kind == FaultKind::SilentAfterBaud
                || it->Kind == FaultKind::NoSyncAnswer)
                continue;
            Out = *it;
            Faults.erase(it);
            return true;
        }
        return false;
    }

    bool TakeSilentFault(int Index)
    {
        for (auto it = Faults.begin(); it != Faults.end(); ++it) {
            if (it->Kind == FaultKind::SilentAfterBaud && it->AtFrame <= Index) {
                Faults.erase(it);
                return true;
            }
        }
        return false;
    }

    static void Emit(const Answer &A, Bytes &Out)
    {
        if (A.Silent)
            return;
        Out.push_back(A.Ack);
        Out.insert(Out.end(), A.Packet.begin(), A.Packet.end());
    }

    void Feed(uint8_t B, Bytes &Out)
    {
        if (!Ln.Listening())
            return;
        if (!Ln.SameLine()) {
            // Sent at another speed or parity: framing errors; the packet is lost.
            Rx.clear();
            return;
        }
        if (Rx.empty()) {
            if (B != Header) {
                if (!Skipping)
                    Out.push_back(AckHeader);  // once; then wait for a header
                Skipping = true;
                return;
            }
            Skipping = false;
            Rx.push_back(B);
            return;
        }
        Rx.push_back(B);
        if (Rx.size() < 3)
            return;
        const size_t N = size_t(Rx[1]) | size_t(Rx[2]) << 8;
        if (Rx.size() == 3 && (N == 0 || N > BufferSize)) {
            Rx.clear();
            Skipping = true;
            HeaderError(N == 0 ? AckSizeZero : AckSizeOver, Out);
            return;
        }
        if (Rx.size() < N + 5)
            return;
        Bytes P;
        P.swap(Rx);
        if (Busy) {
            // Still writing after a fast write: the interface read none of it.
            Busy = false;
            ++Lost;
            return;
        }
        HandlePacket(P, Out);
    }

    // A header refused at once (53, 54): a packet as far as faults go.
    void HeaderError(uint8_t Ack, Bytes &Out)
    {
        const int Index = Packets++;
        Answer A = Refusal(Ack);
        Fault F;
        if (TakeFault(Index, F)) {
            switch (F.Kind) {
            case FaultKind::DropFrame:
            case FaultKind::NoReply: A.Silent = true; break;
            case FaultKind::Refuse: A.Ack = AckChecksum; break;
            case FaultKind::AckUndone: A.Ack = AckOk; break;
            case FaultKind::WrongKind: A.Ack = AckGarbled; break;
            default: break;
            }
        }
        Emit(A, Out);
    }

    void HandlePacket(const Bytes &P, Bytes &Out)
    {
        const int Index = Packets++;
        const uint8_t Cmd = P[3];
        Cmds.push_back(Cmd);

        Fault F;
        const bool Faulty = TakeFault(Index, F);
        if (Faulty) {
            switch (F.Kind) {
            case FaultKind::DropFrame:
                return;
            case FaultKind::Refuse:
                Out.push_back(AckChecksum);
                return;
            case FaultKind::AckUndone: {
                const bool AckOnly = Cmd == CmdLoadPC || Cmd == CmdRxBlockFast || Cmd == CmdChangeBaud
                                     || (Cmd == CmdMassErase && R.Erase == MassErase::AckThenReset);
                Emit(AckOnly ? AckAlone() : Message(MsgOk), Out);
                return;
            }
            case FaultKind::PartialErase:
                PartialErase = Cmd == CmdMassErase;
                break;
            default:
                break;
            }
        }

        Answer A = Execute(P);
        PartialErase = false;
        if (Cmd == CmdChangeBaud && !A.Silent && A.Ack == AckOk && TakeSilentFault(Index))
            Ln.Mute = true;
        if (Faulty) {
            Bytes &Pk = A.Packet;
            switch (F.Kind) {
            case FaultKind::NoReply:
                A.Silent = true;
                break;
            case FaultKind::WrongKind:
                A.Ack = AckGarbled;
                break;
            case FaultKind::ShortData:
                if (!Pk.empty())
                    Pk.resize(std::min(F.Keep < 0 ? size_t(4) : size_t(F.Keep), Pk.size()));
                break;
            case FaultKind::CorruptData:
                if (!Pk.empty()) {
                    Pk[Pk.size() - 2] ^= 0x5A;
                    Pk[Pk.size() - 1] ^= 0xA5;
                }
                break;
            case FaultKind::BadLength:
                if (!Pk.empty()) {
                    const uint16_t L = uint16_t((Pk[1] | Pk[2] << 8) - 1);
                    Pk[1] = uint8_t(L);
                    Pk[2] = uint8_t(L >> 8);
                }
                break;
            default:
                break;
            }
        }
        Emit(A, Out);
    }

    bool Known(uint8_t Cmd) const
    {
        switch (Cmd) {
        case CmdRxBlock: case CmdPassword: case CmdCrcCheck:
        case CmdLoadPC: case CmdTxBlock: case CmdVersion: case CmdChangeBaud:
            return true;
        case CmdMassErase:
            return R.Erase != MassErase::Unknown;
        case CmdEraseSegment: case CmdToggleInfoA: case CmdRxBlockFast:
            return IsFlashPart();
        case CmdBufferSize:
            return R.BufferSize;
        default:
            return false;
        }
    }

    bool Protected(uint8_t Cmd) const
    {
        switch (Cmd) {
        case CmdPassword: case CmdMassErase: case CmdChangeBaud: case CmdBufferSize:
            return false;
        case CmdVersion:
            return R.VersionProtected;
        default:
            return true;
        }
    }

    Answer Execute(const Bytes &P)
    {
        const size_t N = P.size() - 5;
        const uint8_t *Core = P.data() + 3;
        const uint16_t Crc = uint16_t(P[N + 3] | P[N + 4] << 8);
        if (Crc16Ccitt(Core, N) != Crc)
            return Refusal(AckChecksum);

        const uint8_t Cmd = Core[0];
        const uint8_t *F = Core + 1;
        const size_t FieldCount = N - 1;
        if (!Known(Cmd))
            return Message(MsgUnknown);
        const bool Fast = Cmd == CmdRxBlockFast;
        if (Protected(Cmd) && !Ln.Unlocked)
            return Fast ? AckAlone() : Message(MsgLocked);

        switch (Cmd) {
        case CmdChangeBaud:
            if (FieldCount == 1) {
                for (size_t i = 0; i < R.BaudCount; ++i) {
                    const BaudCode &C = R.Bauds[i];
                    if (C.Code == F[0]) {
                        Ln.LineBaud = C.Baud;  // after the acknowledge, which goes out first
                        return AckAlone();
                    }
                }
            }
            return Refusal(AckBadBaud);

        case CmdVersion:
            if (FieldCount != 0)
                return Message(MsgUnknown);
            return {false, AckOk, MakePacket({AnswerData, Version[0], Version[1], Version[2], Version[3]})};

        case CmdPassword: {
            if (FieldCount != PasswordSize())
                return Message(MsgUnknown);
            if (!std::equal(F, F + PasswordSize(), Mem.begin() + R.PasswordFrom)) {
                Ln.Unlocked = false;
                if (R.Wrong == WrongPassword::EraseAllSilentReset) {
                    EraseChip(true);
                    Restart(false, false);  // resets: out of the loader until entered again
                    return {true, AckOk, {}};
                }
                EraseChip(false);
                return Message(MsgPassword);
            }
            Ln.Unlocked = true;
            return Message(MsgOk);
        }

        case CmdMassErase:
            if (FieldCount != 0)
                return Message(MsgUnknown);
            EraseChip(false);
            if (R.Erase == MassErase::AckThenReset) {
                Restart(false, false);  // no core answer; out of the loader until entered again
                return AckAlone();
            }
            return Message(MsgOk);

        case CmdBufferSize:
            if (FieldCount != 0)
                return Message(MsgUnknown);
            return {false, AckOk, MakePacket({AnswerData, uint8_t(BufferSize), uint8_t(BufferSize >> 8)})};

        case CmdToggleInfoA:
            if (FieldCount != 0)
                return Message(MsgUnknown);
            InfoALocked = !InfoALocked;
            return Message(MsgOk);

        case CmdLoadPC:
            if (FieldCount != AddressSize)
                return Message(MsgUnknown);
            StartAddress = Address(F);
            Restart(false, true);  // the chip jumps there and runs
            return AckAlone();

        case CmdEraseSegment: {
            if (FieldCount != AddressSize)
                return Message(MsgUnknown);
            const uint32_t A = Address(F);
            uint32_t First;
            if (IsMain(A))
                First = A - (A - MainStart) % MainSegment;
            else if (IsInfo(A))
                First = A - (A - InfoStart) % InfoSegment;
            else
                return Message(MsgFlashFail);
            if (IsInfoA(First) && InfoALocked)
                return Message(MsgOk);  // the flash controller leaves it: done, nothing erased
            const uint32_t Size = IsMain(A) ? MainSegment : InfoSegment;
            std::fill(Mem.begin() + First, Mem.begin() + First + Size, 0xFF);
            ++SegmentErases;
            BusyUs += Time.SegmentEraseMs * 1000;
            return Message(MsgOk);
        }

        case CmdCrcCheck:
        case CmdTxBlock: {
            if (FieldCount != AddressSize + 2)
                return Message(MsgUnknown);
            const uint32_t A = Address(F);
            const size_t Count = size_t(F[3]) | size_t(F[4]) << 8;
            if (Cmd == CmdTxBlock && Count > MaxTxData)
                return Message(MsgTooLong);
            if (!AllMemory(A, Count))
                return Message(MsgFlashFail);
            if (Cmd == CmdCrcCheck) {
                const uint16_t C = Crc16Ccitt(Mem.data() + A, Count);
                return {false, AckOk, MakePacket({AnswerData, uint8_t(C), uint8_t(C >> 8)})};
            }
            Bytes Core{AnswerData};
            Core.insert(Core.end(), Mem.begin() + A, Mem.begin() + A + Count);
            return {false, AckOk, MakePacket(Core)};
        }

        case CmdRxBlock:
        case CmdRxBlockFast: {
            // A fast write never answers with a packet: whatever it leads
            // to, only the acknowledge is heard.
            auto Done = [Fast](uint8_t Msg) { return Fast ? AckAlone() : Message(Msg); };
            if (FieldCount <= AddressSize)
                return Done(MsgUnknown);
            const uint32_t A = Address(F);
            const uint8_t *Data = F + AddressSize;
            const size_t Count = FieldCount - AddressSize;
            if (!AllMemory(A, Count))
                return Done(MsgFlashFail);
            const bool TouchesFlash = Any(A, Count, [this](uint32_t a) { return IsFlash(a); });
            if (TouchesFlash && ((A | Count) & 1))
                return Done(MsgByteWrite);
            if (TouchesFlash && InfoALocked && Any(A, Count, IsInfoA))
                return Done(MsgFlashFail);
            size_t FlashBytes = 0;
            uint8_t Msg = MsgOk;
            for (size_t i = 0; i < Count; ++i) {
                const uint32_t a = A + uint32_t(i);
                if (!IsFlash(a)) {
                    Mem[a] = Data[i];
                    continue;
                }
                Mem[a] &= Data[i];  // programming only clears bits
                ++FlashBytes;
                if (Mem[a] != Data[i]) {  // the read-back after each byte
                    Msg = MsgWriteCheck;
                    break;
                }
            }
            BusyUs += unsigned((FlashBytes + 1) / 2) * Time.WriteWordUs;
            if (Fast && FlashBytes)
                Busy = true;  // the interface reads nothing until the write is done
            return Done(Msg);
        }

        default:
            return Message(MsgUnknown);
        }
    }
};

#define LOCK std::lock_guard<std::mutex> Lock(d->M)

Bsl5Target::Bsl5Target(Part Kind) : d(std::make_unique<Impl>(Kind)) {}

Bsl5Target::~Bsl5Target() = default;

Bsl5Target::Part Bsl5Target::Kind() const
{
    return d->Kind;
}

uint32_t Bsl5Target::RamStart() const
{
    return d->RamStart;
}

uint32_t Bsl5Target::RamEnd() const
{
    return d->RamEnd;
}

uint32_t Bsl5Target::MainBegin() const
{
    return d->MainStart;
}

uint32_t Bsl5Target::MainEnd() const
{
    return d->MainEnd;
}

bool Bsl5Target::FlashPart() const
{
    return d->R.Flash;
}

void Bsl5Target::SetVersion(std::array<uint8_t, 4> Version)
{
    LOCK;
    d->Version = Version;
}

void Bsl5Target::SetTimings(Timings T)
{
    LOCK;
    d->Time = T;
}

Bsl5Target::Timings Bsl5Target::GetTimings() const
{
    LOCK;
    return d->Time;
}

void Bsl5Target::AddFault(Fault F)
{
    LOCK;
    d->Faults.push_back(F);
}

std::vector<uint8_t> Bsl5Target::Receive(const uint8_t *Data, size_t Count)
{
    LOCK;
    Bytes Out;
    d->BusyUs = 0;
    for (size_t i = 0; i < Count; ++i)
        d->Feed(Data[i], Out);
    return Out;
}

unsigned Bsl5Target::LastBusyUs() const
{
    LOCK;
    return d->BusyUs;
}

unsigned Bsl5Target::LastBusyMs() const
{
    LOCK;
    return d->BusyUs / 1000;
}

bool Bsl5Target::InfoALocked() const
{
    LOCK;
    return d->InfoALocked;
}

uint32_t Bsl5Target::StartAddress() const
{
    LOCK;
    return d->StartAddress;
}

int Bsl5Target::PacketsReceived() const
{
    LOCK;
    return d->Packets;
}

int Bsl5Target::MassErases() const
{
    LOCK;
    return d->MassErases;
}

int Bsl5Target::PacketsLost() const
{
    LOCK;
    return d->Lost;
}

int Bsl5Target::SegmentErases() const
{
    LOCK;
    return d->SegmentErases;
}

std::vector<uint8_t> Bsl5Target::CommandLog() const
{
    LOCK;
    return d->Cmds;
}

std::vector<uint8_t> Bsl5Target::Memory(uint32_t Address, size_t Count) const
{
    LOCK;
    if (Address >= d->MainEnd)
        return {};
    Count = std::min<size_t>(Count, d->MainEnd - Address);
    return Bytes(d->Mem.begin() + Address, d->Mem.begin() + Address + Count);
}

void Bsl5Target::SetMemory(uint32_t Address, const std::vector<uint8_t> &Bytes)
{
    LOCK;
    if (Address >= d->MainEnd)
        return;
    const size_t Count = std::min<size_t>(Bytes.size(), d->MainEnd - Address);
    std::copy_n(Bytes.begin(), Count, d->Mem.begin() + Address);
}

std::mutex &Bsl5Target::Mutex() const
{
    return d->M;
}

SimLine &Bsl5Target::Line() const
{
    return d->Ln;
}

void Bsl5Target::Restart(bool Loader, bool Run)
{
    d->Restart(Loader, Run);
}

#undef LOCK

}  // namespace bslsim
