// A Windows console program that drives one COM port through the sio_*
// binding, for the tests that run the Windows build under Wine against the
// simulated loader. Each step prints one line; the exit code is 0 when every
// step went as the loader protocol expects.
//
// PORT is a port number, or NUMBER=DEVICE to map the port first
// (sio_SetDevice), e.g. 3=COM7.
//
//   sio_wintest PORT open [PORT2]
//                              open and set up the port; "ok" or the reason;
//                              with PORT2, then PORT2 too while PORT is open
//   sio_wintest PORT sync      sync (0x80 -> 0x90), then a mass-erase frame
//                              answered 0x90, then a read-back of the loader
//                              version, which needs the password: refused
//                              (0xA0)
//   sio_wintest PORT pair PORT2
//                              the exchanges of "sync" on both ports at once,
//                              one thread each; prints "pair done"
//   sio_wintest PORT silent    a read with nothing coming: prints the result
//                              and the milliseconds it took
//   sio_wintest PORT burst N   writes N bytes in one sio_write to a loader
//                              that does not answer them; prints the result
//   sio_wintest PORT lines CALLS
//                              drives the control lines by CALLS (R1, R0, D1,
//                              D0 for sio_RTS and sio_DTR, comma-separated, as
//                              the loader-entry sequence does), then changes
//                              the speed to 38400 as after the version step;
//                              prints "lines done" and the result of the
//                              speed change

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "sio.h"

namespace {

constexpr int SyncChar = 0x80;
constexpr int Ack = 0x90;
constexpr int Nak = 0xA0;

// A loader frame with its checksum: header 0x80, command, length twice,
// address, count, data.
std::vector<char> Frame(unsigned char cmd, unsigned addr, unsigned count)
{
    std::vector<unsigned char> f = {0x80, cmd, 4, 4,
                                    static_cast<unsigned char>(addr & 0xFF), static_cast<unsigned char>(addr >> 8),
                                    static_cast<unsigned char>(count & 0xFF), static_cast<unsigned char>(count >> 8)};
    unsigned char ckl = 0, ckh = 0;
    for (size_t i = 0; i < f.size(); i += 2) {
        ckl ^= f[i];
        ckh ^= f[i + 1];
    }
    f.push_back(static_cast<unsigned char>(~ckl));
    f.push_back(static_cast<unsigned char>(~ckh));
    return std::vector<char>(f.begin(), f.end());
}

// A port argument, NUMBER or NUMBER=DEVICE: maps the port when a device is
// given and returns its number.
int PortArg(const std::string &arg)
{
    const int port = std::atoi(arg.c_str());
    if (const size_t eq = arg.find('='); eq != std::string::npos)
        sio_SetDevice(port, arg.c_str() + eq + 1);
    return port;
}

int Exchange(int port, const char *name, const std::vector<char> &frame, int expect)
{
    sio_flush(port, 0);
    if (const int r = sio_putch(port, SyncChar); r != SIO_OK) {
        std::printf("%s putch: %d\n", name, r);
        return 1;
    }
    const int sync = sio_getch(port);
    std::printf("%s sync: %02X\n", name, sync & 0xFF);
    if (sync != Ack)
        return 1;
    sio_flush(port, 0);
    const int wrote = sio_write(port, frame.data(), static_cast<int>(frame.size()));
    std::printf("%s write: %d\n", name, wrote);
    char reply[300];
    const int got = sio_read(port, reply, 300);
    std::printf("%s reply: %d byte(s), first %02X\n", name, got, got > 0 ? reply[0] & 0xFF : 0);
    if (wrote != static_cast<int>(frame.size()))
        return 1;
    return got >= 1 && (reply[0] & 0xFF) == expect ? 0 : 1;
}

// Opens and sets up a port; false (the reason printed) when that fails.
bool Open(int port)
{
    if (sio_open(port) != SIO_OK || sio_ioctl(port, SIO_B9600, SIO_BIT_8 | SIO_P_EVEN | SIO_STOP_1) != SIO_OK
        || sio_SetReadTimeouts(port, 2000, 50) != SIO_OK) {
        std::printf("%s\n", sio_LastErrorText(port).c_str());
        return false;
    }
    return true;
}

// The exchanges of "sync": 0 when both went as the loader answers them.
int SyncExchanges(int port)
{
    if (Exchange(port, "erase", Frame(0x18, 0xA506, 0xA506), Ack) != 0)
        return 1;
    return Exchange(port, "read", Frame(0x14, 0x0FFA, 2), Nak);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    const int port = PortArg(argv[1]);
    const std::string mode = argv[2];

    if (!Open(port))
        return 1;
    if (mode == "open" && argc == 3) {
        std::printf("ok\n");
        return 0;
    }
    if (mode == "open" && argc == 4) {
        const int second = PortArg(argv[3]);
        if (sio_open(second) != SIO_OK) {
            std::printf("%s\n", sio_LastErrorText(second).c_str());
            return 1;
        }
        std::printf("ok\n");
        return 0;
    }
    if (mode == "sync") {
        if (SyncExchanges(port) != 0)
            return 1;
        sio_close(port);
        std::printf("done\n");
        return 0;
    }
    if (mode == "pair" && argc == 4) {
        const int second = PortArg(argv[3]);
        if (!Open(second))
            return 1;
        int results[2] = {1, 1};
        {
            std::thread a([&] { results[0] = SyncExchanges(port); });
            std::thread b([&] { results[1] = SyncExchanges(second); });
            a.join();
            b.join();
        }
        std::printf("pair %s\n", results[0] == 0 && results[1] == 0 ? "done" : "failed");
        return results[0] == 0 && results[1] == 0 ? 0 : 1;
    }
    if (mode == "silent") {
        sio_SetReadTimeouts(port, 300, 50);
        const ULONGLONG start = GetTickCount64();
        char buf[16];
        const int got = sio_read(port, buf, sizeof buf);
        const int ch = sio_getch(port);
        std::printf("read %d getch %d after %llu ms\n", got, ch, GetTickCount64() - start);
        return got == 0 && ch == SIO_NODATA ? 0 : 1;
    }
    if (mode == "lines" && argc == 4) {
        const std::string calls = argv[3];
        for (size_t at = 0; at + 1 < calls.size(); at += 3) {
            const int level = calls[at + 1] == '1' ? 1 : 0;
            // A pseudo-terminal under Wine has no modem lines: the results
            // are not looked at, as in the loader-entry sequence.
            if (calls[at] == 'R')
                sio_RTS(port, level);
            else
                sio_DTR(port, level);
        }
        // Under Wine a pseudo-terminal may refuse even parity asked for again
        // (it never carries parity): the result is printed, not judged.
        std::printf("lines done %d\n", sio_ioctl(port, SIO_B38400, SIO_BIT_8 | SIO_P_EVEN | SIO_STOP_1));
        return 0;
    }
    if (mode == "burst" && argc == 4) {
        const std::vector<char> data(static_cast<size_t>(std::atoi(argv[3])), 0x55);
        std::printf("write %d\n", sio_write(port, data.data(), static_cast<int>(data.size())));
        return 0;
    }
    return 2;
}
