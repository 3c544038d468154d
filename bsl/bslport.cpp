// The serial port a loader is reached through (see bslport.h).

#include "bslport.h"

#include "sio.h"

namespace {

constexpr int LineMode = SIO_BIT_8 | SIO_STOP_1 | SIO_P_EVEN;

int ModeOf(TBslParity Parity)
{
    return SIO_BIT_8 | SIO_STOP_1 | (Parity == TBslParity::Even ? SIO_P_EVEN : SIO_P_NONE);
}

int BaudCode(unsigned Baud)
{
    switch (Baud) {
    case 9600: return SIO_B9600;
    case 19200: return SIO_B19200;
    case 38400: return SIO_B38400;
    case 57600: return SIO_B57600;
    case 115200: return SIO_B115200;
    default: return -1;
    }
}

}  // namespace

TBslOpen TBslPort::Open()
{
    if (FSio.sio_open(FPort) != SIO_OK)
        return TBslOpen::CannotOpen;
    if (FSio.sio_ioctl(FPort, SIO_B9600, LineMode) == SIO_OK
        && FSio.sio_SetReadTimeouts(FPort, bsl::ReadTotalMs, bsl::ReadIntervalMs) == SIO_OK) {
        FLineBaud = bsl::StartBaud;
        FParity = TBslParity::Even;
        return TBslOpen::Ready;
    }
    FSio.sio_close(FPort);
    return TBslOpen::BadSettings;
}

void TBslPort::Close()
{
    FSio.sio_close(FPort);
}

bool TBslPort::SetLineBaud(unsigned Baud)
{
    const int Code = BaudCode(Baud);
    if (Code < 0 || FSio.sio_ioctl(FPort, Code, ModeOf(FParity)) != SIO_OK)
        return false;
    FLineBaud = Baud;
    return true;
}

bool TBslPort::SetParity(TBslParity Parity)
{
    if (Parity == FParity)
        return true;
    if (FSio.sio_ioctl(FPort, BaudCode(FLineBaud), ModeOf(Parity)) != SIO_OK)
        return false;
    FParity = Parity;
    return true;
}

void TBslPort::FlushInput()
{
    FSio.sio_flush(FPort, 0);
}

bool TBslPort::WriteBytes(const uint8_t *Bytes, int Count)
{
    return FSio.sio_write(FPort, reinterpret_cast<const char *>(Bytes), Count) == Count;
}

int TBslPort::ReadBytes(uint8_t *Into, int Count)
{
    return FSio.sio_read(FPort, reinterpret_cast<char *>(Into), Count);
}

void TBslPort::PutByte(uint8_t Byte)
{
    FSio.sio_putch(FPort, Byte);
}

int TBslPort::GetByte()
{
    return FSio.sio_getch(FPort);
}

// Reset and TEST travel on DTR and RTS (swapped when the board says so), each
// inverted when the board's driver inverts it.
void TBslPort::SetLine(bool Reset, bool On)
{
    const bool OnDtr = Reset != FWiring.SwapDtrRts;
    const bool Level = On != (OnDtr ? FWiring.InvertDtr : FWiring.InvertRts);
    if (OnDtr)
        FSio.sio_DTR(FPort, Level ? 1 : 0);
    else
        FSio.sio_RTS(FPort, Level ? 1 : 0);
}
