// The simulated loader target itself: the protocol's rules, memory, faults
// (see bslsim.h).
#include "bslsim.h"

#include <algorithm>
#include <array>
#include <map>

namespace bslsim {

namespace {

constexpr uint8_t SyncChar = 0x80;
constexpr uint8_t Ack = 0x90;
constexpr uint8_t Nak = 0xA0;
constexpr uint8_t Junk = 0x55;

constexpr uint8_t CmdRxPassword = 0x10;
constexpr uint8_t CmdRxBlock = 0x12;
constexpr uint8_t CmdTxBlock = 0x14;
constexpr uint8_t CmdEraseSegment = 0x16;
constexpr uint8_t CmdMassErase = 0x18;
constexpr uint8_t CmdLoadPC = 0x1A;
constexpr uint8_t CmdEraseCheck = 0x1C;
constexpr uint8_t CmdChangeSpeed = 0x20;
constexpr uint8_t CmdSetOffset = 0x21;

constexpr uint16_t MassEraseKey = 0xA506;
constexpr uint16_t SegmentEraseKey = 0xA502;
constexpr uint16_t MainEraseKey = 0xA504;
constexpr uint32_t InfoStart = 0x1000;
constexpr uint32_t InfoEnd = 0x1100;         // information memory 0x1000..0x10FF, main from here
constexpr uint32_t MainSegment = 512;
constexpr unsigned SegmentEraseMs = 15;      // a segment erase or a main erase
constexpr uint16_t WarmStart = 0x0C22;
constexpr uint16_t PatchEntry = 0x0220;
constexpr uint16_t VectorArea = 0xFFE0;
constexpr size_t PasswordSize = 32;
constexpr size_t MaxReplyData = 250;
constexpr uint16_t StrayBase = 0x0212;   // wCHKSUM of loaders up to 1.10 (SetUnpatchedWrites)
constexpr uint16_t LastOldVersion = 0x0110;  // loaders up to 1.10 need the patch for flash
constexpr uint16_t FirstWordVersion = 0x0130;    // loaders from 1.30 on read whole words
constexpr uint16_t FirstVerifyVersion = 0x0140;  // loaders from 1.40 on verify every byte written
constexpr uint16_t FirstSpeedVersion = 0x0160;   // loaders from 1.60 on change speed
constexpr uint16_t FirstEraseCheckVersion = 0x0160;  // and check that a range is erased
constexpr uint16_t FirstSecureVersion = 0x0200;  // SLAU319 §2.7: the security word from 2.00 on
constexpr uint16_t FirstOffsetVersion = 0x0212;  // SLAU319 §2.4.4.9: the memory offset from 2.12 on
constexpr uint16_t ChipIdAddr = 0x0FF0;          // chip identifier, high byte first (SLAU319 §2.4.4.12)
constexpr unsigned StartBaud = 9600;             // the loader's speed after every start

// The families, told by the chip identifier's high byte (F1h, and 11h/12h
// of the F11x2/F12x2; F2h; F4h).
enum class Family { F1xx, F2xx, F4xx };
Family FamilyOfId(uint16_t Id)
{
    switch (Id >> 8) {
    case 0xF2: return Family::F2xx;
    case 0xF4: return Family::F4xx;
    default: return Family::F1xx;
    }
}

// The change-speed arguments of each family (SLAU319 §2.4.4.8, Table 2-1):
// D1 (DCOCTL, F4xx SCFI0) in the low byte of the address field, D2 (BCSCTL1,
// F4xx SCFI1) in its high byte, the speed code D3 in the length field.
struct SpeedSetting {
    Family Of;
    uint16_t Clock;
    uint16_t Code;
    unsigned Baud;
};
constexpr SpeedSetting SpeedSettings[] = {
    {Family::F1xx, 0x8580, 0x0000, 9600},  {Family::F1xx, 0x86E0, 0x0001, 19200}, {Family::F1xx, 0x87E0, 0x0002, 38400},
    {Family::F2xx, 0x8880, 0x0000, 9600},  {Family::F2xx, 0x8B00, 0x0001, 19200}, {Family::F2xx, 0x8C80, 0x0002, 38400},
    {Family::F4xx, 0x9800, 0x0000, 9600},  {Family::F4xx, 0xB000, 0x0001, 19200}, {Family::F4xx, 0xC800, 0x0002, 38400},
};
// Another family's clock settings run the line at a speed no host uses.
constexpr unsigned UndefinedBaud = 1;
// Information segments: 64 bytes on F2xx (1000h, 1040h, 1080h, 10C0h), 128
// on F1xx and F4xx (SLAU319 §2.6).
uint32_t InfoSegmentOf(Family F) { return F == Family::F2xx ? 64 : 128; }
// F1xx: a main or segment erase (16h) must be sent at least 12 times for a
// total erase time above 200 ms (SLAU319 §2.4.4.5); the others erase with one.
unsigned EraseFramesOf(Family F) { return F == Family::F1xx ? 12 : 1; }
// The security word beneath the vectors (SLAU319 §2.7): FFDEh, FFBEh on the
// FG461x (identifier F46Fh) whose vectors start at FFC0h.
uint16_t SecurityWordOf(uint16_t Id) { return Id == 0xF46F ? 0xFFBE : 0xFFDE; }
constexpr uint32_t MemSize = 0x10000;      // 64 KB parts (the default)
constexpr uint32_t MemMax = 0x20000;       // parts above 64 KB (SetMemoryEnd)
}  // namespace

void Checksum(const uint8_t *Data, size_t Count, uint8_t &CKL, uint8_t &CKH)
{
    uint8_t Even = 0, Odd = 0;
    for (size_t i = 0; i < Count; ++i)
        (i % 2 ? Odd : Even) ^= Data[i];
    CKL = uint8_t(~Even);
    CKH = uint8_t(~Odd);
}

// ---------------------------------------------------------------------------
// BslTarget

// ---------------------------------------------------------------- SimLoaderChip

void SimLoaderChip::SetDTR(bool On)
{
    std::lock_guard<std::mutex> Lock(Mutex());
    SimLine &L = Line();
    if (On == L.Dtr)
        return;
    L.Dtr = On;
    if (On) {
        Restart(false, false);   // reset held: nothing runs, nothing answers
        L.RtsRises = 0;
        return;
    }
    const bool Pulsed = L.RtsRises >= 2;   // TEST pulsed while in reset
    if (EntryRule() == Entry::Rom) {
        Restart(Pulsed, !Pulsed);
        return;
    }
    // Released with TEST high after the pulses: the loader starts and
    // listens once TEST has gone low.
    const bool Loader = Pulsed && L.Rts;
    Restart(Loader, !Loader);
    L.AwaitTestLow = Loader;
}

void SimLoaderChip::SetRTS(bool On)
{
    std::lock_guard<std::mutex> Lock(Mutex());
    SimLine &L = Line();
    if (On == L.Rts)
        return;
    L.Rts = On;
    if (On && L.Dtr)
        ++L.RtsRises;
    if (!On && !L.Dtr)
        L.AwaitTestLow = false;
}

void SimLoaderChip::SetStartInLoader(bool InLoader)
{
    std::lock_guard<std::mutex> Lock(Mutex());
    if (InLoader == Line().InLoader)
        return;  // already so: a loader keeps its state
    Restart(InLoader, false);
}

void SimLoaderChip::SetHostBaud(unsigned Baud)
{
    std::lock_guard<std::mutex> Lock(Mutex());
    Line().HostBaud = Baud;
}

unsigned SimLoaderChip::HostBaud() const
{
    std::lock_guard<std::mutex> Lock(Mutex());
    return Line().HostBaud;
}

void SimLoaderChip::SetHostParity(SimParity Parity)
{
    std::lock_guard<std::mutex> Lock(Mutex());
    Line().HostParity = Parity;
}

SimParity SimLoaderChip::HostParity() const
{
    std::lock_guard<std::mutex> Lock(Mutex());
    return Line().HostParity;
}

unsigned SimLoaderChip::LineBaud() const
{
    std::lock_guard<std::mutex> Lock(Mutex());
    return Line().LineBaud;
}

bool SimLoaderChip::InLoader() const
{
    std::lock_guard<std::mutex> Lock(Mutex());
    return Line().InLoader;
}

bool SimLoaderChip::Running() const
{
    std::lock_guard<std::mutex> Lock(Mutex());
    return Line().Running;
}

bool SimLoaderChip::Unlocked() const
{
    std::lock_guard<std::mutex> Lock(Mutex());
    return Line().Unlocked;
}

// ---------------------------------------------------------------- BslTarget

struct BslTarget::Impl
{
    mutable std::mutex M;

    std::array<uint8_t, MemMax> Mem{};
    uint32_t MemEnd = MemSize;
    std::vector<uint8_t> Patch;
    std::vector<Fault> Faults;  // not yet fired
    std::map<uint32_t, uint8_t> BadCells;
    BslTarget::PasswordAnswer PwAnswer = BslTarget::PasswordAnswer::AckAlways;
    unsigned MassEraseCycles = 1;   // mass erase frames before the flash is blank
    unsigned MassEraseFrames = 0;   // taken since the last completed one
    std::map<uint32_t, unsigned> SegmentFrames;   // 16h frames taken per stretch, not yet completed
    uint32_t Offset = 0;            // the memory offset (21h)

    SimLine Ln;                // control lines, lock, line speeds (SimLoaderChip)
    bool Synced = false;
    bool PatchArmed = false;  // the last frame was a Load PC into the patch
    bool UnpatchedWrites = false;  // BslTarget::SetUnpatchedWrites
    BslTarget::EraseKey EraseKeyIn = BslTarget::EraseKey::AddressOrLength;
    std::vector<uint8_t> Rx;  // the frame being received

    int Frames = 0, Erases = 0, PartErases = 0;
    std::vector<uint8_t> Cmds;
    unsigned BusyUs = 0, EraseMs = 0, FlashWordUs = 0;

    Impl()
    {
        for (uint32_t a = 0; a < MemMax; ++a) {
            uint8_t v;
            if (a >= BslTarget::FlashStart) {
                // An old program: never 0xFF, so a skipped erase shows.
                v = uint8_t((a * 7 + (a >> 8) * 13 + 0x31) & 0xFF);
                if (v == 0xFF)
                    v = 0x3F;
            } else if (a >= BslTarget::RamStart && a < BslTarget::RamEnd) {
                v = uint8_t((a & 0xFF) ^ 0xA5);  // what RAM holds after power-up
            } else {
                v = 0x00;
            }
            Mem[a] = v;
        }
        Mem[VersionAddr] = 0x01;
        Mem[VersionAddr + 1] = 0x61;
        Mem[ChipIdAddr] = 0xF1;   // an F149
        Mem[ChipIdAddr + 1] = 0x49;
    }

    bool IsFlash(uint32_t a) const { return a >= BslTarget::FlashStart && a < MemEnd; }
    static bool IsRam(uint32_t a) { return a >= BslTarget::RamStart && a < BslTarget::RamEnd; }
    uint16_t ChipId() const { return uint16_t(Mem[ChipIdAddr] << 8 | Mem[ChipIdAddr + 1]); }
    Family Fam() const { return FamilyOfId(ChipId()); }
    uint16_t Word(uint32_t a) const { return uint16_t(Read(a) | Read(a + 1) << 8); }
    // Flash from Start up to End reads erased.
    bool Blank(uint32_t Start, uint32_t End) const
    {
        for (uint32_t a = Start; a < End; ++a)
            if (Read(a) != 0xFF)
                return false;
        return true;
    }
    // AA55h in the security word disables the loader (SLAU319 §2.7).
    bool LoaderDisabled() const
    {
        return Version() >= FirstSecureVersion && Word(SecurityWordOf(ChipId())) == 0xAA55;
    }

    uint8_t Read(uint32_t a) const
    {
        auto it = BadCells.find(a);
        return it != BadCells.end() ? it->second : Mem[a];
    }

    uint16_t Version() const { return uint16_t(Mem[VersionAddr] << 8 | Mem[VersionAddr + 1]); }

    // Every start: the loader (locked, at 9600, waiting for a sync), the
    // chip's program, or neither.
    void Restart(bool Loader, bool Run)
    {
        if (Loader && LoaderDisabled()) {
            Loader = false;
            Run = true;
        }
        Ln.Start(Loader, Run);
        Offset = 0;
        Synced = false;
        PatchArmed = false;
        Rx.clear();
    }
    void EnterLoader() { Restart(true, false); }
    void LeaveLoader(bool Run) { Restart(false, Run); }

    bool TakeFault(int Frame, bool SyncFault, Fault &Out)
    {
        for (auto it = Faults.begin(); it != Faults.end(); ++it) {
            if (it->AtFrame != Frame || (it->Kind == FaultKind::NoSyncAnswer) != SyncFault
                || it->Kind == FaultKind::SilentAfterBaud)
                continue;
            Out = *it;
            Faults.erase(it);
            return true;
        }
        return false;
    }

    bool PatchInRam() const
    {
        if (Patch.empty() || PatchEntry + Patch.size() > RamEnd)
            return false;
        return std::equal(Patch.begin(), Patch.end(), Mem.begin() + PatchEntry);
    }

    // An old loader serves no block frame that touches flash unless its patch
    // has been entered just before.
    bool FlashBarred(uint32_t Addr, uint32_t Count, bool Armed) const
    {
        return Version() <= LastOldVersion && !Armed && Addr + Count > BslTarget::FlashStart;
    }

    // The word an old loader serving a write frame itself changes
    // (BslTarget::SetUnpatchedWrites): at 0212h plus the XOR of the frame's
    // words, when below 0A00h; it takes that XOR.
    void StrayWord(const std::vector<uint8_t> &Fr)
    {
        uint16_t X = 0;
        for (size_t i = 0; i + 1 < size_t(Fr[2]) + 4; i += 2)
            X ^= uint16_t(Fr[i] | Fr[i + 1] << 8);
        const uint16_t At = uint16_t((StrayBase + X) & 0xFFFE);
        if (At < BslTarget::RamEnd) {
            Mem[At] = uint8_t(X & 0xFF);
            Mem[At + 1u] = uint8_t(X >> 8);
        }
    }

    static std::vector<uint8_t> DataReply(const uint8_t *Data, size_t Count)
    {
        std::vector<uint8_t> R(Count + 6);
        R[0] = 0x80;
        R[1] = 0x00;
        R[2] = R[3] = uint8_t(Count);
        std::copy_n(Data, Count, R.begin() + 4);
        Checksum(R.data(), Count + 4, R[Count + 4], R[Count + 5]);
        return R;
    }

    // A SilentAfterBaud fault due at frame Frame (spent when found).
    bool TakeSilentFault(int Frame)
    {
        for (auto it = Faults.begin(); it != Faults.end(); ++it) {
            if (it->Kind == FaultKind::SilentAfterBaud && it->AtFrame <= Frame) {
                Faults.erase(it);
                return true;
            }
        }
        return false;
    }

    void Feed(uint8_t B, std::vector<uint8_t> &Out)
    {
        if (!Ln.Listening())
            return;
        if (!Ln.SameSpeed()) {
            // Sent at another speed: the loader reads garbage (framing
            // errors) and drops whatever frame it was taking.
            Synced = false;
            Rx.clear();
            return;
        }
        if (!Synced) {
            if (B != SyncChar)
                return;  // noise between exchanges
            Fault F;
            if (TakeFault(Frames, true, F))
                return;
            Synced = true;
            Rx.clear();
            Out.push_back(Ack);
            return;
        }
        if (Rx.empty() && B != 0x80) {
            Synced = false;  // no frame header after the sync: start over
            return;
        }
        Rx.push_back(B);
        if (Rx.size() < 4)
            return;
        size_t L = std::max<size_t>(Rx[2], 4);
        if (Rx.size() < L + 6)
            return;
        Synced = false;  // every frame needs its own sync
        std::vector<uint8_t> Frame;
        Frame.swap(Rx);
        HandleFrame(Frame, Out);
    }

    void HandleFrame(const std::vector<uint8_t> &Fr, std::vector<uint8_t> &Out)
    {
        const int Index = Frames++;
        Cmds.push_back(Fr[1]);
        const bool Armed = PatchArmed;
        PatchArmed = false;

        Fault F;
        const bool Faulty = TakeFault(Index, false, F);
        if (Faulty && F.Kind == FaultKind::Refuse) {
            Out.push_back(Nak);
            return;
        }
        if (Faulty && F.Kind == FaultKind::DropFrame)
            return;
        if (Faulty && F.Kind == FaultKind::AckUndone) {
            Out.push_back(Ack);
            return;
        }
        if (Faulty && F.Kind == FaultKind::PartialErase && Fr[1] == CmdMassErase) {
            std::fill(Mem.begin() + VectorArea, Mem.begin() + MemSize, 0xFF);
            Out.push_back(Ack);
            return;
        }
        std::vector<uint8_t> Reply = Execute(Fr, Armed);
        if (Fr[1] == CmdChangeSpeed && Reply == std::vector<uint8_t>{Ack} && TakeSilentFault(Index))
            Ln.Mute = true;
        if (Faulty) {
            const bool IsData = Reply.size() >= 6 && Reply[0] == 0x80;
            switch (F.Kind) {
            case FaultKind::NoReply:
                Reply.clear();
                break;
            case FaultKind::WrongKind:
                Reply.assign(1, Junk);
                break;
            case FaultKind::ShortData:
                if (IsData) {
                    const size_t Keep = F.Keep < 0 ? 5 : size_t(F.Keep);
                    Reply.resize(std::min(Keep, Reply.size()));
                }
                break;
            case FaultKind::CorruptData:
                if (IsData) {
                    Reply[Reply.size() - 2] ^= 0x5A;
                    Reply[Reply.size() - 1] ^= 0xA5;
                }
                break;
            case FaultKind::BadLength:
                if (IsData) {
                    // Only the lengths are wrong: the checksum fits the bytes sent.
                    Reply[3] ^= 0x01;
                    Checksum(Reply.data(), Reply.size() - 2, Reply[Reply.size() - 2], Reply.back());
                }
                break;
            default:
                break;
            }
        }
        Out.insert(Out.end(), Reply.begin(), Reply.end());
    }

    std::vector<uint8_t> Execute(const std::vector<uint8_t> &Fr, bool Armed)
    {
        const std::vector<uint8_t> Refused{Nak}, Acked{Ack};
        const size_t L = Fr[2];
        if (L < 4 || Fr[2] != Fr[3])
            return Refused;
        uint8_t CKL, CKH;
        Checksum(Fr.data(), L + 4, CKL, CKH);
        if (Fr[L + 4] != CKL || Fr[L + 5] != CKH)
            return Refused;

        const uint8_t Cmd = Fr[1];
        const uint16_t Addr = uint16_t(Fr[4] | Fr[5] << 8);
        const uint16_t Count = uint16_t(Fr[6] | Fr[7] << 8);
        const uint8_t *Data = Fr.data() + 8;
        const size_t DataCount = L - 4;

        switch (Cmd) {
        case CmdMassErase:
            if (Count != MassEraseKey
                && (EraseKeyIn == BslTarget::EraseKey::LengthOnly || Addr != MassEraseKey))
                return Refused;
            ++Erases;
            BusyUs += EraseMs * 1000;
            // A chip that needs several cycles erases at the last of them.
            if (++MassEraseFrames >= MassEraseCycles) {
                MassEraseFrames = 0;
                std::fill(Mem.begin() + FlashStart, Mem.begin() + MemEnd, 0xFF);
            }
            return Acked;

        case CmdEraseSegment: {
            // Password protected. Segment: the one that holds the address
            // (with the offset). Main: the whole main memory for a main
            // address, the whole information memory for an information one.
            const uint32_t At = Offset << 16 | Addr;
            if (!Ln.Unlocked || DataCount != 0 || !IsFlash(At) || (Count != SegmentEraseKey && Count != MainEraseKey))
                return Refused;
            const uint32_t InfoSegment = InfoSegmentOf(Fam());
            uint32_t First, End;
            if (Count == MainEraseKey) {
                First = At < InfoEnd ? FlashStart : InfoEnd;
                End = At < InfoEnd ? InfoEnd : MemEnd;
            } else if (At < InfoEnd) {
                First = At / InfoSegment * InfoSegment;
                End = First + InfoSegment;
            } else {
                First = std::max(At / MainSegment * MainSegment, InfoEnd);
                End = At / MainSegment * MainSegment + MainSegment;
            }
            BusyUs += SegmentEraseMs * 1000;
            // The erase time adds up over the frames; the stretch is erased
            // once it reaches the family's count (SLAU319 §2.4.4.5).
            unsigned &Taken = SegmentFrames[First << 1 | (Count == MainEraseKey)];
            if (++Taken >= EraseFramesOf(Fam())) {
                Taken = 0;
                std::fill(Mem.begin() + First, Mem.begin() + End, 0xFF);
                ++PartErases;
            }
            // From 1.60 on the segment erase is followed by an erase check of
            // the segment, of the whole information memory for an
            // information segment; none after the main erase (SLAU319
            // §2.4.4.5).
            if (Count == SegmentEraseKey && Version() >= FirstEraseCheckVersion
                && !(At < InfoEnd ? Blank(InfoStart, InfoEnd) : Blank(First, End)))
                return Refused;
            return Acked;
        }

        case CmdRxPassword: {
            if (DataCount != PasswordSize) {
                Ln.Unlocked = false;
                return Refused;
            }
            bool Right = true;
            for (size_t i = 0; i < PasswordSize; ++i)
                if (Data[i] != Read(uint32_t(VectorArea + i)))
                    Right = false;
            Ln.Unlocked = Right;
            if (!Right && Version() >= FirstSecureVersion && Word(SecurityWordOf(ChipId())) != 0x0000) {
                // SLAU319 §2.7: the entire flash, information memory included.
                std::fill(Mem.begin() + FlashStart, Mem.begin() + MemEnd, 0xFF);
                BusyUs += EraseMs * 1000;
            }
            // SLAU319 §2.4.4.3: the acknowledge says nothing of the password
            // (AckAlways); older loaders refuse a wrong one at once.
            return Right || PwAnswer == BslTarget::PasswordAnswer::AckAlways ? Acked : Refused;
        }

        case CmdRxBlock: {
            // Frames carry whole words: the host pads odd starts and ends.
            const uint32_t At = Offset << 16 | Addr;
            const bool Stray = UnpatchedWrites && Version() <= LastOldVersion && !Armed;
            if (!Ln.Unlocked || Count != DataCount || Count == 0 || (Addr | Count) & 1
                || uint32_t(Addr) + Count > MemSize || At + Count > MemEnd
                || (!Stray && FlashBarred(At, Count, Armed)))
                return Refused;
            unsigned FlashBytes = 0;
            for (size_t i = 0; i < Count; ++i) {
                const uint32_t a = At + uint32_t(i);
                if (IsFlash(a)) {
                    Mem[a] &= Data[i];  // programming only clears bits
                    ++FlashBytes;
                    // From 1.40 on each byte is read back as it is written.
                    if (Version() >= FirstVerifyVersion && Mem[a] != Data[i]) {
                        BusyUs += (FlashBytes + 1) / 2 * FlashWordUs;
                        return Refused;
                    }
                } else if (a < FlashStart && a >= RamEnd) {
                    // boot ROM and the loader's own area: not writable
                } else {
                    Mem[a] = Data[i];  // RAM and peripherals
                }
            }
            BusyUs += (FlashBytes + 1) / 2 * FlashWordUs;
            if (Stray)
                StrayWord(Fr);
            return Acked;
        }

        case CmdTxBlock: {
            // A word-mode loader drops bit 0 of the address; the count stays.
            const uint16_t From16 = Version() >= FirstWordVersion ? uint16_t(Addr & ~1u) : Addr;
            const uint32_t From = Offset << 16 | From16;
            if (!Ln.Unlocked || DataCount != 0 || Count == 0 || Count > MaxReplyData
                || uint32_t(From16) + Count > MemSize || From + Count > MemEnd || FlashBarred(From, Count, Armed))
                return Refused;
            std::vector<uint8_t> Bytes(Count);
            for (size_t i = 0; i < Count; ++i)
                Bytes[i] = Read(From + uint32_t(i));
            return DataReply(Bytes.data(), Bytes.size());
        }

        case CmdEraseCheck:
            // 16-bit addresses: the offset is the block frames' (SLAU319 §2.4.4.9).
            if (Version() < FirstEraseCheckVersion || DataCount != 0 || !Ln.Unlocked || uint32_t(Addr) + Count > MemSize)
                return Refused;
            return Blank(Addr, uint32_t(Addr) + Count) ? Acked : Refused;

        case CmdSetOffset:
            // Loaders from 2.12 on, password protected; the offset in the
            // length field (LL LH), no data (SLAU319 §2.4.4.9, Table 2-1).
            if (Version() < FirstOffsetVersion || DataCount != 0 || !Ln.Unlocked || uint32_t(Count) << 16 >= MemEnd)
                return Refused;
            Offset = Count;
            return Acked;

        case CmdChangeSpeed:
            // Not password protected; unknown to loaders before 1.60.
            if (Version() < FirstSpeedVersion || DataCount != 0)
                return Refused;
            for (const SpeedSetting &S : SpeedSettings) {
                if (S.Clock == Addr && S.Code == Count) {
                    // After the acknowledge, which goes out first. Another
                    // family's clock settings give a speed no host uses.
                    Ln.LineBaud = S.Of == Fam() ? S.Baud : UndefinedBaud;
                    return Acked;
                }
            }
            return Refused;

        case CmdLoadPC:
            if (!Ln.Unlocked)
                return Refused;
            if (Addr == WarmStart) {
                Ln.Unlocked = false;  // the loader starts over and wants the password
                return Acked;
            }
            if (Addr == PatchEntry && PatchInRam()) {
                PatchArmed = true;  // the patch serves the next frame
                return Acked;
            }
            LeaveLoader(true);  // the chip jumps away and runs whatever is there
            return {};

        default:
            return Refused;
        }
    }
};

BslTarget::BslTarget() : d(std::make_shared<Impl>()) {}

#define LOCK std::lock_guard<std::mutex> Lock(d->M)

void BslTarget::SetVersion(uint8_t Hi, uint8_t Lo)
{
    LOCK;
    d->Mem[VersionAddr] = Hi;
    d->Mem[VersionAddr + 1] = Lo;
}

void BslTarget::SetExpectedPatch(std::vector<uint8_t> PatchBytes)
{
    LOCK;
    d->Patch = std::move(PatchBytes);
}

void BslTarget::AddFault(Fault F)
{
    LOCK;
    d->Faults.push_back(F);
}

void BslTarget::SetEraseKey(EraseKey Where)
{
    LOCK;
    d->EraseKeyIn = Where;
}

void BslTarget::SetChipId(uint16_t Id)
{
    LOCK;
    d->Mem[ChipIdAddr] = uint8_t(Id >> 8);
    d->Mem[ChipIdAddr + 1] = uint8_t(Id);
}

void BslTarget::SetMemoryEnd(uint32_t End)
{
    LOCK;
    d->MemEnd = std::clamp<uint32_t>(End, MemSize, MemMax);
}

void BslTarget::SetPasswordAnswer(PasswordAnswer Answer)
{
    LOCK;
    d->PwAnswer = Answer;
}

void BslTarget::SetMassEraseCycles(unsigned Cycles)
{
    LOCK;
    d->MassEraseCycles = std::max(Cycles, 1u);
    d->MassEraseFrames = 0;
}

void BslTarget::SetUnpatchedWrites(bool On)
{
    LOCK;
    d->UnpatchedWrites = On;
}

void BslTarget::SetBadCell(uint32_t Address, uint8_t ReadsAs)
{
    LOCK;
    d->BadCells[Address] = ReadsAs;
}

std::vector<uint8_t> BslTarget::Receive(const uint8_t *Data, size_t Count)
{
    LOCK;
    std::vector<uint8_t> Out;
    d->BusyUs = 0;
    for (size_t i = 0; i < Count; ++i)
        d->Feed(Data[i], Out);
    return Out;
}

int BslTarget::FramesReceived() const
{
    LOCK;
    return d->Frames;
}

int BslTarget::MassErases() const
{
    LOCK;
    return d->Erases;
}

int BslTarget::PartErases() const
{
    LOCK;
    return d->PartErases;
}

std::vector<uint8_t> BslTarget::Memory(uint32_t Address, size_t Count) const
{
    LOCK;
    Count = Address < d->MemEnd ? std::min<size_t>(Count, d->MemEnd - Address) : 0;
    std::vector<uint8_t> R(Count);
    for (size_t i = 0; i < Count; ++i)
        R[i] = d->Read(uint32_t(Address + i));
    return R;
}

void BslTarget::SetMemory(uint32_t Address, const std::vector<uint8_t> &Bytes)
{
    LOCK;
    const size_t Count = Address < d->MemEnd ? std::min<size_t>(Bytes.size(), d->MemEnd - Address) : 0;
    std::copy_n(Bytes.begin(), Count, d->Mem.begin() + Address);
}

uint32_t BslTarget::MemoryOffset() const
{
    LOCK;
    return d->Offset;
}

std::vector<uint8_t> BslTarget::CommandLog() const
{
    LOCK;
    return d->Cmds;
}

unsigned BslTarget::LastBusyMs() const
{
    LOCK;
    return d->BusyUs / 1000;
}

unsigned BslTarget::LastBusyUs() const
{
    LOCK;
    return d->BusyUs;
}

void BslTarget::SetTimings(unsigned EraseMs, unsigned FlashWordUs)
{
    LOCK;
    d->EraseMs = EraseMs;
    d->FlashWordUs = FlashWordUs;
}

std::mutex &BslTarget::Mutex() const
{
    return d->M;
}

SimLine &BslTarget::Line() const
{
    return d->Ln;
}

void BslTarget::Restart(bool Loader, bool Run)
{
    d->Restart(Loader, Run);
}

#undef LOCK

}  // namespace bslsim
