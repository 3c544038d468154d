// The link to one bootstrap loader (see bsllink.h).

#include "bsllink.h"

#include <algorithm>
#include <cstring>

#include "sio.h"

namespace {

using namespace bsl;

constexpr int HeaderLen = 4;          // L without data: AL AH LL LH
constexpr int DataPos = 8;            // first data byte of a frame
constexpr int ReplyDataPos = 4;       // first data byte of a data reply
constexpr int ChecksumLen = 2;
constexpr int MinDataReply = ReplyDataPos + ChecksumLen;   // 80 xx L1 L2 CKL CKH
constexpr int ReplyMax = 300;         // bytes one reply may bring
// The most data one frame may carry once filled: L = count + 4 is one byte.
constexpr int MaxFrameCount = 250;
// A data reply's L1 is one byte, and the loaders give at most 250 bytes.
constexpr int MaxReadCount = 250;
constexpr int LineMode = SIO_BIT_8 | SIO_STOP_1 | SIO_P_EVEN;

void ChecksumOf(const uint8_t *Bytes, int Count, uint8_t &CKL, uint8_t &CKH)
{
    uint8_t Even = 0, Odd = 0;
    for (int i = 0; i < Count; ++i) {
        if (i % 2 == 0)
            Even ^= Bytes[i];
        else
            Odd ^= Bytes[i];
    }
    CKL = static_cast<uint8_t>(~Even);
    CKH = static_cast<uint8_t>(~Odd);
}

}  // namespace

const std::array<bsl::TBaud, 3> bsl::Bauds = {{
    {9600, 0x8580, 0x0000},
    {19200, 0x86E0, 0x0001},
    {38400, 0x87E0, 0x0002},
}};

const bsl::TBaud *bsl::FindBaud(unsigned Baud)
{
    for (const TBaud &B : Bauds)
        if (B.Baud == Baud)
            return &B;
    return nullptr;
}

// ---------------------------------------------------------------- port

int TBslLink::Open()
{
    if (FSio.sio_open(FPort) != SIO_OK)
        return 1;
    if (FSio.sio_ioctl(FPort, SIO_B9600, LineMode) == SIO_OK
        && FSio.sio_SetReadTimeouts(FPort, ReadTotalMs, ReadIntervalMs) == SIO_OK) {
        FLineBaud = 9600;
        return 0;
    }
    FSio.sio_close(FPort);
    return 2;
}

void TBslLink::Close()
{
    FSio.sio_close(FPort);
}

bool TBslLink::SetLineBaud(unsigned Baud)
{
    int Code = 0;
    switch (Baud) {
    case 9600: Code = SIO_B9600; break;
    case 19200: Code = SIO_B19200; break;
    case 38400: Code = SIO_B38400; break;
    case 57600: Code = SIO_B57600; break;
    case 115200: Code = SIO_B115200; break;
    default: return false;
    }
    if (FSio.sio_ioctl(FPort, Code, LineMode) != SIO_OK)
        return false;
    FLineBaud = Baud;
    return true;
}

void TBslLink::FlushInput()
{
    FSio.sio_flush(FPort, 0);
}

bool TBslLink::WriteBytes(const uint8_t *Bytes, int Count)
{
    return FSio.sio_write(FPort, reinterpret_cast<const char *>(Bytes), Count) == Count;
}

int TBslLink::ReadBytes(uint8_t *Into, int Count)
{
    return FSio.sio_read(FPort, reinterpret_cast<char *>(Into), Count);
}

// Reset and TEST travel on DTR and RTS (swapped when the board says so), each
// inverted when the board's driver inverts it.
void TBslLink::SetLine(bool Reset, bool On)
{
    const bool OnDtr = Reset != FWiring.SwapDtrRts;
    const bool Level = On != (OnDtr ? FWiring.InvertDtr : FWiring.InvertRts);
    if (OnDtr)
        FSio.sio_DTR(FPort, Level ? 1 : 0);
    else
        FSio.sio_RTS(FPort, Level ? 1 : 0);
}

// ---------------------------------------------------------------- frames

bool TBslLink::Sync()
{
    FSio.sio_flush(FPort, 0);
    FSio.sio_putch(FPort, SyncChar);
    return FSio.sio_getch(FPort) == Ack;
}

void TBslLink::Checksum(int Count, uint8_t &CKL, uint8_t &CKH) const
{
    ChecksumOf(FTx.data(), std::clamp(Count, 0, int(FTx.size())), CKL, CKH);
}

// The loader takes data only at even addresses and in even counts: an odd
// start gets a fill byte before the data, an odd end one after it.
int TBslLink::BuildFrame(uint8_t Cmd, uint16_t Addr, uint16_t Len, const uint8_t *Src, TBslFill Fill)
{
    FTx[0] = Header;
    FTx[1] = Cmd;
    uint16_t Address = Addr;
    int Count = Len;
    if (Src) {
        int Pos = DataPos;
        if (Address & 1) {
            FTx[Pos++] = Fill.Before;
            Address -= 1;
            Count += 1;
        }
        std::memcpy(&FTx[Pos], Src, Len);
        Pos += Len;
        if (Count & 1) {
            FTx[Pos] = Fill.After;
            Count += 1;
        }
    }
    const bool Carries = Cmd == cmdRxPassword || Cmd == cmdRxBlock;
    const int L = Carries ? Count + HeaderLen : HeaderLen;
    FTx[2] = static_cast<uint8_t>(L);
    FTx[3] = static_cast<uint8_t>(L);
    FTx[4] = static_cast<uint8_t>(Address & 0xFF);
    FTx[5] = static_cast<uint8_t>(Address >> 8);
    FTx[6] = static_cast<uint8_t>(Count & 0xFF);
    FTx[7] = static_cast<uint8_t>(Count >> 8);
    ChecksumOf(FTx.data(), L + 4, FTx[L + 4], FTx[L + 5]);
    return L + 6;
}

int TBslLink::Read(int From, int Count)
{
    return FSio.sio_read(FPort, reinterpret_cast<char *>(FRx.data() + From), Count);
}

// The first byte tells the kind of reply: an acknowledge or a refusal is that
// one byte, so the read ends there. A data reply comes back to back: the rest
// of it is read in one go, as many bytes as were asked for (or its header
// first when no data was asked for), then whatever more its header announces.
// A read that brings fewer bytes than it asked for ended at a gap: the reply
// is over. Bytes after a complete reply stay in the driver for the next
// sync's flush.
int TBslLink::ReadReply(bool WantData, uint16_t Len)
{
    int n = Read(0, 1);
    if (n < 1 || FRx[0] != Header)
        return n;
    int Want = WantData ? std::min(MinDataReply + int(Len), ReplyMax) : ReplyDataPos;
    bool Sized = false;
    while (n < Want) {
        const int Asked = Want - n;
        const int r = Read(n, Asked);
        if (r < 1)
            break;
        n += r;
        if (r < Asked)
            break;
        if (!Sized && n >= ReplyDataPos) {
            Want = std::min(MinDataReply + FRx[2], ReplyMax);
            Sized = true;
        }
    }
    return n;
}

// A data reply counts only when it is whole and intact: both length bytes
// agree, every announced byte and both checksum bytes arrived, the checksum
// holds, and it carries at least the bytes asked for. Anything less must not
// reach a read-back comparison.
TBslReply TBslLink::Classify(int Received, bool WantData, uint16_t Len) const
{
    TBslReply R;
    R.Received = Received;
    if (Received < 1) {
        R.Kind = TBslReplyKind::NoReply;
        return R;
    }
    switch (FRx[0]) {
    case Header: {
        const int L1 = FRx[2];
        if (Received < MinDataReply || FRx[2] != FRx[3] || Received < L1 + MinDataReply) {
            R.Kind = TBslReplyKind::Cut;
            return R;
        }
        uint8_t CKL, CKH;
        ChecksumOf(FRx.data(), L1 + ReplyDataPos, CKL, CKH);
        if (CKL != FRx[L1 + ReplyDataPos] || CKH != FRx[L1 + ReplyDataPos + 1])
            R.Kind = TBslReplyKind::BadChecksum;
        else if (WantData && L1 < Len)
            R.Kind = TBslReplyKind::TooShort;
        else {
            R.Kind = TBslReplyKind::Data;
            R.Data = FRx.data() + ReplyDataPos;
            R.DataLen = L1;
        }
        return R;
    }
    case Ack:
        R.Kind = WantData ? TBslReplyKind::AckForData : TBslReplyKind::Ack;
        return R;
    case Refusal:
        R.Kind = TBslReplyKind::Refusal;
        return R;
    default:
        R.Kind = TBslReplyKind::Unknown;
        return R;
    }
}

TBslReply TBslLink::Exchange(uint8_t Cmd, uint16_t Addr, uint16_t Len, const uint8_t *Src, bool WantData,
                             TBslTap *Tap, TBslFill Fill)
{
    // Every path that puts a count into the frame's one-byte length, and every
    // read, is bounded before a byte moves: nothing may pass the frame buffer.
    const bool Carries = Cmd == cmdRxPassword || Cmd == cmdRxBlock;
    const int Filled = Len + (Src ? (Addr & 1) + ((Len + (Addr & 1)) & 1) : 0);
    TBslReply R;
    if (((Carries || Src) && Filled > MaxFrameCount) || (WantData && Len > MaxReadCount))
        return R;   // NotSent

    if (!Sync()) {
        R.Kind = TBslReplyKind::NoSync;
        return R;
    }
    const int FrameLen = BuildFrame(Cmd, Addr, Len, Src, Fill);
    if (Tap)
        Tap->Sent(FTx.data(), size_t(FrameLen));
    FSio.sio_flush(FPort, 0);
    FSio.sio_write(FPort, reinterpret_cast<const char *>(FTx.data()), FrameLen);
    const int n = ReadReply(WantData, Len);
    if (Tap)
        Tap->Received(n, FRx.data());
    return Classify(n, WantData, Len);
}
