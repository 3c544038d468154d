// libFuzzer target: the loader engine's reply handling. The input is what
// the "loader" sends: the first byte answers the sync, the second chooses the
// exchange (a read of 1..250 bytes, or a write), the rest is the reply as it
// arrives, cut into pieces by the read calls.
//
// Invariant checked: a read is brOk only when a well-formed data reply of at
// least the asked length arrived, and then the caller's bytes are its data;
// nothing is ever written past the caller's buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bslengine.h"
#include "sio_api.h"

namespace {

class FuzzPort : public TSioApi
{
public:
    const uint8_t *Data = nullptr;
    size_t Size = 0, Pos = 0;
    int SyncAnswer = 0x90;

    int sio_open(int) override { return 0; }
    int sio_close(int) override { return 0; }
    int sio_ioctl(int, int, int) override { return 0; }
    int sio_SetReadTimeouts(int, unsigned long, unsigned long) override { return 0; }
    int sio_flush(int, int) override { return 0; }
    int sio_putch(int, int) override { return 0; }
    int sio_getch(int) override { return SyncAnswer; }
    int sio_write(int, const char *, int n) override { return n; }
    int sio_read(int, char *b, int n) override
    {
        // Each read takes at most as many bytes as the next input byte says
        // (pieces of a reply arriving apart), at least one while any remain.
        if (Pos >= Size)
            return 0;
        size_t Piece = (Data[Pos] % 7) + 1;
        Piece = std::min<size_t>({Piece, size_t(n), Size - Pos});
        std::memcpy(b, Data + Pos, Piece);
        Pos += Piece;
        return int(Piece);
    }
    int sio_RTS(int, int) override { return 0; }
    int sio_DTR(int, int) override { return 0; }
};

struct QuietHost : TBslHost {
    void Log(const std::string &) override {}
    void MessageBox(const std::string &, const std::string &) override {}
    void ErrorDialog(const std::string &) override {}
};

// Whether Reply is a well-formed data reply of at least Len bytes.
bool WellFormed(const uint8_t *R, size_t N, size_t Len)
{
    if (N < 6 || R[0] != 0x80 || R[2] != R[3])
        return false;
    const size_t L1 = R[2];
    if (N < L1 + 6 || L1 < Len)
        return false;
    uint8_t Even = 0, Odd = 0;
    for (size_t i = 0; i < L1 + 4; ++i)
        (i % 2 ? Odd : Even) ^= R[i];
    return R[L1 + 4] == uint8_t(~Even) && R[L1 + 5] == uint8_t(~Odd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size < 2)
        return 0;
    FuzzPort Port;
    Port.SyncAnswer = Data[0] < 0x10 ? -4 : 0x90;
    const bool Read = (Data[1] & 1) == 0;
    const uint16_t Len = uint16_t(1 + (Data[1] >> 1) % 250);
    Port.Data = Data + 2;
    Port.Size = Size - 2;

    QuietHost Host;
    TBslEngine Engine(Port, Host, 1);
    // Guard bytes around the caller's buffer catch a write past its end.
    std::vector<uint8_t> Buf(Len + 64, 0xA5);
    uint8_t *Dst = Buf.data() + 32;
    const TBslResult R = Read ? Engine.BslCommand(cmdTxBlock, 0x1000, Len, nullptr, Dst)
                              : Engine.BslCommand(cmdRxBlock, 0x1000, Len, Dst, nullptr);
    for (size_t i = 0; i < 32; ++i)
        if (Buf[i] != 0xA5 || Buf[32 + Len + i] != 0xA5)
            std::abort();
    if (Read && R == brOk) {
        // The reply as it arrived (every byte the reader took).
        const uint8_t *Reply = Data + 2;
        if (!WellFormed(Reply, Port.Pos, Len))
            std::abort();
        if (std::memcmp(Dst, Reply + 4, Len) != 0)
            std::abort();
    }
    return 0;
}
