// The link to a loader of the newer family (see f5link.h).

#include "f5link.h"

#include <cstring>

namespace {

using namespace f5;

constexpr int HeadLen = 3;     // 80 NL NH
constexpr int CrcLen = 2;

}  // namespace

uint16_t f5::Crc16(const uint8_t *Data, size_t Count, uint16_t Crc)
{
    for (size_t i = 0; i < Count; ++i) {
        Crc ^= uint16_t(Data[i]) << 8;
        for (int Bit = 0; Bit < 8; ++Bit)
            Crc = (Crc & 0x8000) ? uint16_t((Crc << 1) ^ 0x1021) : uint16_t(Crc << 1);
    }
    return Crc;
}

size_t f5::CoreWithAddress(uint8_t *Core, uint8_t Cmd, uint32_t Address, const uint8_t *Data, size_t Count)
{
    Core[0] = Cmd;
    Core[1] = uint8_t(Address & 0xFF);
    Core[2] = uint8_t((Address >> 8) & 0xFF);
    Core[3] = uint8_t((Address >> 16) & 0xFF);
    if (Count)
        std::memcpy(Core + 4, Data, Count);
    return 4 + Count;
}

size_t f5::CoreWithRange(uint8_t *Core, uint8_t Cmd, uint32_t Address, uint16_t Length)
{
    CoreWithAddress(Core, Cmd, Address);
    Core[4] = uint8_t(Length & 0xFF);
    Core[5] = uint8_t(Length >> 8);
    return 6;
}

// The answer packet follows its acknowledge byte back to back: its header,
// then as many bytes as the header announces and the CRC. A read that
// brings fewer than asked ended at a gap: the answer is over.
int TF5Link::ReadAnswer(int From)
{
    int n = From;
    int r = FPort.ReadBytes(FRx.data() + n, HeadLen);
    if (r < 1)
        return n;
    n += r;
    if (r < HeadLen || FRx[From] != Header)
        return n;
    const int Len = FRx[From + 1] | (FRx[From + 2] << 8);
    const int Rest = Len + CrcLen;
    if (n + Rest > int(FRx.size()))
        return n;   // longer than any answer: taken as garbled
    r = FPort.ReadBytes(FRx.data() + n, Rest);
    if (r > 0)
        n += r;
    return n;
}

TF5Reply TF5Link::Exchange(const uint8_t *Core, size_t CoreLen, TF5Answer Answer, size_t WantData,
                               TBslTap *Tap)
{
    TF5Reply R;
    if (CoreLen == 0 || CoreLen > MaxCore || WantData > MaxBlockData)
        return R;   // NotSent
    FTx[0] = Header;
    FTx[1] = uint8_t(CoreLen & 0xFF);
    FTx[2] = uint8_t(CoreLen >> 8);
    std::memcpy(FTx.data() + HeadLen, Core, CoreLen);
    const uint16_t Crc = Crc16(Core, CoreLen);
    FTx[HeadLen + CoreLen] = uint8_t(Crc & 0xFF);
    FTx[HeadLen + CoreLen + 1] = uint8_t(Crc >> 8);
    FTxLen = HeadLen + CoreLen + CrcLen;
    if (Tap)
        Tap->Sent(FTx.data(), FTxLen);

    // Whatever is left of an earlier answer must not be read as this one's.
    FPort.FlushInput();
    FPort.WriteBytes(FTx.data(), int(FTxLen));
    int n = FPort.ReadBytes(FRx.data(), 1);
    if (n >= 1 && FRx[0] == ackOk && Answer != TF5Answer::None)
        n = ReadAnswer(1);
    if (Tap)
        Tap->Received(n, FRx.data());
    R.Received = n;
    if (n < 1) {
        R.Kind = TF5ReplyKind::NoReply;
        return R;
    }
    R.Ack = FRx[0];
    if (R.Ack != ackOk) {
        R.Kind = R.Ack >= ackHeader && R.Ack <= ackBaud ? TF5ReplyKind::Error : TF5ReplyKind::Unknown;
        return R;
    }
    if (Answer == TF5Answer::None) {
        R.Kind = TF5ReplyKind::Ack;
        return R;
    }
    // The answer: 80 NL NH core CKL CKH, whole, its CRC holding.
    if (n < 1 + HeadLen) {
        R.Kind = TF5ReplyKind::Cut;
        return R;
    }
    if (FRx[1] != Header) {
        R.Kind = TF5ReplyKind::Unknown;
        return R;
    }
    const size_t Len = size_t(FRx[2]) | (size_t(FRx[3]) << 8);
    if (Len == 0 || size_t(n) < 1 + HeadLen + Len + CrcLen) {
        R.Kind = Len == 0 ? TF5ReplyKind::Unknown : TF5ReplyKind::Cut;
        return R;
    }
    const uint8_t *AnswerCore = FRx.data() + 1 + HeadLen;
    const uint16_t Crc2 = Crc16(AnswerCore, Len);
    if (AnswerCore[Len] != uint8_t(Crc2 & 0xFF) || AnswerCore[Len + 1] != uint8_t(Crc2 >> 8)) {
        R.Kind = TF5ReplyKind::BadCrc;
        return R;
    }
    if (AnswerCore[0] == AnswerMessage && Len == 2) {
        R.Kind = TF5ReplyKind::Message;
        R.Message = AnswerCore[1];
        return R;
    }
    if (AnswerCore[0] == AnswerData && Answer == TF5Answer::Data) {
        if (Len - 1 < WantData) {
            R.Kind = TF5ReplyKind::TooShort;
            return R;
        }
        R.Kind = TF5ReplyKind::Data;
        R.Data = AnswerCore + 1;
        R.DataLen = Len - 1;
        return R;
    }
    R.Kind = TF5ReplyKind::Unknown;
    return R;
}
