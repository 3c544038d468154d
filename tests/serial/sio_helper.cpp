// A second process for the serial binding's tests: opens a device through the
// binding as another program (or another user) would.
//
//   sio_helper DEVICE open    opens it; prints "ok", or the binding's reason
//                             on failure; exit code 0 or 1
//   sio_helper DEVICE hold    opens it, prints "held" (or the reason) and keeps
//                             it open until its standard input ends; then ends
//                             by returning from main without closing the port
//   sio_helper DEVICE leave   opens it and returns from main at once without
//                             closing the port
//   sio_helper - whoami       prints the real user id

#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "sio.h"

namespace {

constexpr int Port = 3;

bool Open(const char *device)
{
    sio_SetDevice(Port, device);
    if (sio_open(Port) != SIO_OK || sio_ioctl(Port, SIO_B9600, SIO_BIT_8 | SIO_P_EVEN | SIO_STOP_1) != SIO_OK) {
        std::printf("%s\n", sio_LastErrorText(Port).c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const std::string mode = argv[2];
    if (mode == "whoami") {
        std::printf("%u\n", static_cast<unsigned>(::getuid()));
        return 0;
    }
    if (!Open(argv[1]))
        return 1;
    if (mode == "open") {
        std::printf("ok\n");
        return 0;
    }
    if (mode == "hold") {
        std::printf("held\n");
        std::fflush(stdout);
        char buf[64];
        while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
        }
        return 0;
    }
    return mode == "leave" ? 0 : 2;
}
