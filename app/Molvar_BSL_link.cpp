// Serial link: port choice, connection, the control-line sequences that start
// the loader or the chip, and the loader frame exchange.
//
// Loader frame (little-endian fields):
//   80 CMD L1 L2 AL AH LL LH [data: L-4 bytes] CKL CKH      (L1 = L2 = L)
// CKL is the inverted XOR of the bytes at even positions, CKH of those at odd
// positions, over everything before the checksum. Every frame is preceded by
// a sync: the host sends 0x80 and the loader answers 0x90.
// Replies: 90 (acknowledge), A0 (refusal), or a data reply
//   80 xx L1 L2 [L1 data bytes] CKL CKH.

#include <cstring>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include "Molvar_BSL.h"
#include "hexfmt.h"
#include "sio.h"

namespace {

constexpr uint8_t bslHeader = 0x80;     // first byte of a frame and of a data reply
constexpr uint8_t bslSyncChar = 0x80;
constexpr uint8_t bslAck = 0x90;
constexpr uint8_t bslRefusal = 0xA0;
constexpr uint8_t bslFill = 0xFF;       // pads data to an even address and count
constexpr int bslHeaderLen = 4;         // L without data: CMD..LH counted from AL
constexpr int bslDataPos = 8;           // first data byte of a frame
constexpr int bslReplyDataPos = 4;      // first data byte of a data reply
constexpr int bslMinDataReply = 6;      // 80 xx L1 L2 CKL CKH
constexpr int bslReadMax = 300;         // bytes one reply read may take
// The largest data count a frame may carry once filled: the frame (count + 10
// bytes) and a reply of bslReadMax bytes must both fit in FFrame.
constexpr int bslMaxFrameData = 294;

constexpr unsigned long readTotalMs = 2000;   // a whole reply read, at most
constexpr unsigned long readIntervalMs = 50;  // gap that ends a reply
constexpr unsigned enterBslPauseMs = 1000;    // TEST held high before the entry pulses

const QString msgNoAnswer = QStringLiteral("Нет ответа от BSL.");
const QString capNoAnswer = QStringLiteral("Ощибка!");

}  // namespace

void TfrmMain::cbxPortChange()
{
    FPort = cbxPort->currentIndex() + 1;
}

void TfrmMain::btnConnectClick()
{
    TSioApi &Sio = *FSeams.Sio;
    if (Sio.sio_open(FPort) != SIO_OK) {
        FSeams.ErrorDialog(QStringLiteral("Порт COM%1 занят или не существует").arg(FPort));
        return;
    }
    if (Sio.sio_ioctl(FPort, SIO_B9600, SIO_BIT_8 | SIO_STOP_1 | SIO_P_EVEN) == SIO_OK
        && Sio.sio_SetReadTimeouts(FPort, readTotalMs, readIntervalMs) == SIO_OK) {
        btnConnect->setEnabled(false);
        btnDisconnect->setEnabled(true);
        cbxPort->setEnabled(false);
        return;
    }
    Sio.sio_close(FPort);
    FSeams.ErrorDialog(QStringLiteral("Ошибка инициализации порта COM%1").arg(FPort));
}

void TfrmMain::btnDisconnectClick()
{
    FSeams.Sio->sio_close(FPort);
    btnConnect->setEnabled(true);
    btnDisconnect->setEnabled(false);
    cbxPort->setEnabled(true);
}

// DTR drives the chip's reset input, RTS its TEST input. Pulsing TEST while
// reset is held, then releasing reset with TEST high, starts the ROM loader.
void TfrmMain::EnterBsl()
{
    TSioApi &Sio = *FSeams.Sio;
    Sio.sio_RTS(FPort, 1);
    FSeams.Sleep(enterBslPauseMs);
    Sio.sio_DTR(FPort, 1);
    Sio.sio_RTS(FPort, 1);
    Sio.sio_RTS(FPort, 0);
    Sio.sio_RTS(FPort, 1);
    Sio.sio_RTS(FPort, 0);
    Sio.sio_RTS(FPort, 1);
    Sio.sio_RTS(FPort, 0);
    Sio.sio_RTS(FPort, 1);
    Sio.sio_DTR(FPort, 0);
    Sio.sio_RTS(FPort, 0);
    Sio.sio_RTS(FPort, 1);
}

// One reset pulse without TEST pulses: the chip runs its own program.
void TfrmMain::RunTarget()
{
    FSeams.Sio->sio_DTR(FPort, 1);
    FSeams.Sio->sio_DTR(FPort, 0);
}

TBslResult TfrmMain::BslSync()
{
    TSioApi &Sio = *FSeams.Sio;
    Sio.sio_flush(FPort, 0);
    Sio.sio_putch(FPort, bslSyncChar);
    return Sio.sio_getch(FPort) == bslAck ? brOk : brFailed;
}

void TfrmMain::BslChecksum(int Count, uint8_t &CKL, uint8_t &CKH)
{
    uint8_t Even = 0, Odd = 0;
    for (int i = 0; i < Count; ++i) {
        if (i % 2 == 0)
            Even ^= FFrame[i];
        else
            Odd ^= FFrame[i];
    }
    CKL = static_cast<uint8_t>(~Even);
    CKH = static_cast<uint8_t>(~Odd);
}

TBslResult TfrmMain::BslCommand(uint8_t Cmd, uint16_t Addr, uint16_t Len, const uint8_t *Src, uint8_t *Dst)
{
    // Callers keep data frames at 240 bytes; anything that could not fit the
    // frame buffer is refused before a byte moves.
    if ((Src && Len > bslMaxFrameData - 2) || (Dst && Len > bslReadMax - bslMinDataReply))
        return brFailed;

    if (BslSync() != brOk) {
        FSeams.MessageBox(msgNoAnswer, capNoAnswer);
        return brFailed;
    }

    TSioApi &Sio = *FSeams.Sio;
    FFrame[0] = bslHeader;
    FFrame[1] = Cmd;

    // The loader takes data only at even addresses and in even counts: an odd
    // start gets a 0xFF before the data, an odd end one after it.
    uint16_t Address = Addr;
    int Count = Len;
    if (Src) {
        int Pos = bslDataPos;
        if (Address & 1) {
            FFrame[Pos++] = bslFill;
            Address -= 1;
            Count += 1;
        }
        std::memcpy(&FFrame[Pos], Src, Len);
        Pos += Len;
        if (Count & 1) {
            FFrame[Pos] = bslFill;
            Count += 1;
        }
    }

    int L = bslHeaderLen;
    if (Cmd == cmdRxPassword || Cmd == cmdRxBlock)
        L = Count + bslHeaderLen;

    FFrame[2] = static_cast<uint8_t>(L);
    FFrame[3] = static_cast<uint8_t>(L);
    FFrame[4] = static_cast<uint8_t>(Address & 0xFF);
    FFrame[5] = static_cast<uint8_t>(Address >> 8);
    FFrame[6] = static_cast<uint8_t>(Count & 0xFF);
    FFrame[7] = static_cast<uint8_t>(Count >> 8);
    BslChecksum(L + 4, FFrame[L + 4], FFrame[L + 5]);

    const bool Traffic = cbxInfo->isChecked();
    if (Traffic)
        Log(QStringLiteral("(%1)-> ").arg(L + 6) + QString::fromStdString(HexBytesSpaced(FFrame.data(), L + 6)));

    Sio.sio_flush(FPort, 0);
    Sio.sio_write(FPort, reinterpret_cast<const char *>(FFrame.data()), L + 6);
    const int n = Sio.sio_read(FPort, reinterpret_cast<char *>(FFrame.data()), bslReadMax);

    if (Traffic)
        Log(QStringLiteral("(%1)<- ").arg(n) + (n > 0 ? QString::fromStdString(HexBytesSpaced(FFrame.data(), n)) : QString()));

    if (n < 1)
        return brFailed;

    switch (FFrame[0]) {
    case bslHeader: {
        // A data reply counts only when it is whole and intact: both length
        // bytes agree, every announced byte and both checksum bytes arrived,
        // the checksum holds, and it carries at least the bytes asked for.
        // Anything less must not reach a read-back comparison.
        const int L1 = FFrame[2];
        if (n < bslMinDataReply || FFrame[2] != FFrame[3] || n < L1 + bslMinDataReply)
            return brNak;
        uint8_t CKL, CKH;
        BslChecksum(L1 + bslReplyDataPos, CKL, CKH);
        if (CKL != FFrame[L1 + 4] || CKH != FFrame[L1 + 5])
            return brNak;
        if (Dst) {
            if (L1 < Len)
                return brNak;
            std::memcpy(Dst, &FFrame[bslReplyDataPos], Len);
        }
        return FAbort ? brFailed : brOk;
    }
    case bslAck:
        return FAbort ? brFailed : brOk;
    case bslRefusal:
        return FAbort ? brFailed : brNak;
    default:
        return brFailed;
    }
}
