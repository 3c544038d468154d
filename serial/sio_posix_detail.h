#pragma once
// Inner pieces of the termios back-end, visible to its tests.

#include <sys/types.h>
#include <termios.h>

#include <vector>

#include "sio.h"

namespace sio_posix {

// What of the line settings `want` the driver did not keep, judged from what
// it reports back (`got`): the SIO_PART_* bits (sio.h); 0 when every part
// stuck. A pseudo-terminal always carries 8 data bits and no parity, so for
// one (pseudoTerminal true) those two parts are not counted.
unsigned SettingsNotKept(const termios &want, const termios &got, bool pseudoTerminal);

// What the device's group has to do with a refused open (TSioAccess, sio.h):
// mode and group of the device, the groups this process carries (effective
// and supplementary), the groups the user database gives the user.
TSioAccess AccessOf(mode_t mode, gid_t group, const std::vector<gid_t> &process, const std::vector<gid_t> &user);

// Whether fd is the slave side of a pseudo-terminal.
bool IsPseudoTerminal(int fd);

} // namespace sio_posix
