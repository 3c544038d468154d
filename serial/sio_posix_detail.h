#pragma once
// Inner pieces of the termios binding, visible to its tests.

#include <string>

#include <termios.h>

namespace sio_posix {

// What of the line settings `want` the driver did not keep, judged from what
// it reports back (`got`): the part names of sio_errtext.h, joined by ", ",
// in the order speed, data bits, stop bits, parity; empty when every part
// stuck. A pseudo-terminal always carries 8 data bits and no parity, so for
// one (pseudoTerminal true) those two parts are not counted.
std::string SettingsNotKept(const termios &want, const termios &got, bool pseudoTerminal);

// Whether fd is the slave side of a pseudo-terminal.
bool IsPseudoTerminal(int fd);

} // namespace sio_posix
