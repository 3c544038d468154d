// The link to a ROM bootstrap loader (see romlink.h).

#include "romlink.h"

#include <algorithm>
#include <cstring>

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

// ---------------------------------------------------------------- frames

bool TRomLink::Sync()
{
    FPort.FlushInput();
    FPort.PutByte(SyncChar);
    return FPort.GetByte() == Ack;
}

void TRomLink::Checksum(int Count, uint8_t &CKL, uint8_t &CKH) const
{
    ChecksumOf(FTx.data(), std::clamp(Count, 0, int(FTx.size())), CKL, CKH);
}

// The loader takes data only at even addresses and in even counts: an odd
// start gets a fill byte before the data, an odd end one after it.
int TRomLink::BuildFrame(uint8_t Cmd, uint16_t Addr, uint16_t Len, const uint8_t *Src, TBslFill Fill)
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

uint16_t TRomLink::StrayWordAt(uint8_t Cmd, uint16_t Addr, uint16_t Len, const uint8_t *Src, TBslFill Fill)
{
    const int FrameLen = BuildFrame(Cmd, Addr, Len, Src, Fill);
    const uint16_t Sent = static_cast<uint16_t>(FTx[FrameLen - 2] | FTx[FrameLen - 1] << 8);
    return static_cast<uint16_t>((StrayBase + static_cast<uint16_t>(~Sent)) & 0xFFFE);
}

int TRomLink::Read(int From, int Count)
{
    return FPort.ReadBytes(FRx.data() + From, Count);
}

// The first byte tells the kind of reply: an acknowledge or a refusal is that
// one byte, so the read ends there. A data reply comes back to back: the rest
// of it is read in one go, as many bytes as were asked for (or its header
// first when no data was asked for), then whatever more its header announces.
// A read that brings fewer bytes than it asked for ended at a gap: the reply
// is over. Bytes after a complete reply stay in the driver for the next
// sync's flush.
int TRomLink::ReadReply(bool WantData, uint16_t Len)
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
TBslReply TRomLink::Classify(int Received, bool WantData, uint16_t Len) const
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

TBslReply TRomLink::Exchange(uint8_t Cmd, uint16_t Addr, uint16_t Len, const uint8_t *Src, bool WantData,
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
    FPort.FlushInput();
    FPort.WriteBytes(FTx.data(), FrameLen);
    const int n = ReadReply(WantData, Len);
    if (Tap)
        Tap->Received(n, FRx.data());
    return Classify(n, WantData, Len);
}
