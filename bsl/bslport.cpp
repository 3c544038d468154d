// The serial port a loader is reached through (see bslport.h).

#include "bslport.h"

#include "sio.h"

namespace {

constexpr int LineMode = SIO_BIT_8 | SIO_STOP_1 | SIO_P_EVEN;

}  // namespace

TBslOpen TBslPort::Open()
{
    if (FSio.sio_open(FPort) != SIO_OK)
        return TBslOpen::CannotOpen;
    if (FSio.sio_ioctl(FPort, SIO_B9600, LineMode) == SIO_OK
        && FSio.sio_SetReadTimeouts(FPort, bsl::ReadTotalMs, bsl::ReadIntervalMs) == SIO_OK) {
        FLineBaud = bsl::StartBaud;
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
