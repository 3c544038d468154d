#pragma once
// The serial binding as the front-ends and the engine use it: one object
// whose methods carry the sio_* names and contract (see sio.h). The program
// uses the real binding; tests put a scripted port in its place. Which
// device a port number opens is told to this object too (sio_SetDevice), by
// the front-end that hands it to its engines.

#include <string>

#include "sio.h"

class TSioApi
{
public:
    virtual ~TSioApi() = default;
    // Maps port to a device path (an empty path restores the platform's
    // default), and gives port the name the operator knows it by (see sio.h);
    // either takes effect at the port's next sio_open. SIO_OK, or SIO_BADPORT
    // for a port number out of range. A binding with no devices behind its
    // ports (a scripted port) takes both and ignores them.
    virtual int sio_SetDevice([[maybe_unused]] int port, [[maybe_unused]] const char *path) { return SIO_OK; }
    virtual int sio_SetPortName([[maybe_unused]] int port, [[maybe_unused]] const char *name) { return SIO_OK; }
    virtual int sio_open(int port) = 0;
    virtual int sio_close(int port) = 0;
    virtual int sio_ioctl(int port, int baud, int mode) = 0;
    virtual int sio_SetReadTimeouts(int port, unsigned long total, unsigned long interval) = 0;
    virtual int sio_flush(int port, int func) = 0;
    virtual int sio_putch(int port, int term) = 0;
    virtual int sio_getch(int port) = 0;
    virtual int sio_write(int port, const char *buf, int len) = 0;
    virtual int sio_read(int port, char *buf, int len) = 0;
    virtual int sio_RTS(int port, int mode) = 0;
    virtual int sio_DTR(int port, int mode) = 0;
    // Why the last sio_open or sio_ioctl on port failed, as one line that names the
    // device and the reason; empty when nothing failed or the binding cannot tell.
    virtual std::string sio_LastErrorText([[maybe_unused]] int port) { return {}; }
    // The same as a value (sio.h); Reason None when the binding cannot tell.
    virtual TSioError sio_LastError(int port)
    {
        TSioError e;
        e.Port = port;
        return e;
    }
    // How the low-latency request of the port's open fared (sio.h); the
    // defaults where the binding cannot tell.
    virtual TSioLatency sio_Latency([[maybe_unused]] int port) { return {}; }
};

// The real binding of the platform, shared by the whole program.
TSioApi &SioBinding();
