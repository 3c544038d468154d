#pragma once
// The serial core: the sio_* calls of sio.h on a platform's operations
// (sio_os.h). The process has one, on the platform of the build (SioCore());
// the global sio_* functions and SioBinding() are that one. Tests build
// their own on a platform they script.

#include <memory>
#include <mutex>
#include <string>

#include "sio.h"
#include "sio_api.h"
#include "sio_os.h"

class TSioCore final : public TSioApi
{
public:
    explicit TSioCore(sio_os::TPlatform &platform);
    ~TSioCore() override;   // closes the ports still open
    TSioCore(const TSioCore &) = delete;
    TSioCore &operator=(const TSioCore &) = delete;

    int sio_SetDevice(int port, const char *path) override;
    int sio_SetPortName(int port, const char *name) override;

    int sio_open(int port) override;
    int sio_close(int port) override;
    int sio_ioctl(int port, int baud, int mode) override;
    int sio_SetReadTimeouts(int port, unsigned long total, unsigned long interval) override;
    int sio_flush(int port, int func) override;
    int sio_putch(int port, int term) override;
    int sio_getch(int port) override;
    int sio_write(int port, const char *buf, int len) override;
    int sio_read(int port, char *buf, int len) override;
    int sio_RTS(int port, int mode) override;
    int sio_DTR(int port, int mode) override;
    std::string sio_LastErrorText(int port) override;
    TSioError sio_LastError(int port) override;
    TSioLatency sio_Latency(int port) override;

    // Closes every port no call is running on; lifts only the exclusive-use
    // claim of the others (the process is ending under them).
    void CloseAllAtExit();

private:
    struct TSlot;
    class TCall;

    int SetModemLine(int port, sio_os::TModemLine line, int mode);
    // The port, other than except, holding the device of key here; 0 when
    // none does. Its name in name. The caller holds the table mutex.
    int HeldHere(const std::string &key, int except, std::string &name) const;
    std::string NameLocked(int port) const;

    sio_os::TPlatform &FPlatform;
    mutable std::mutex FTableLock;
    std::unique_ptr<TSlot[]> FSlots;   // [0] unused
};

// The process's core, on the platform of the build; never destroyed, and its
// ports closed at normal exit.
TSioCore &SioCore();
