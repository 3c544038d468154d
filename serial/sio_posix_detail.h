#pragma once
// Inner pieces of the termios back-end, visible to its tests.

#include <termios.h>

namespace sio_posix {

// What of the line settings `want` the driver did not keep, judged from what
// it reports back (`got`): the SIO_PART_* bits (sio.h); 0 when every part
// stuck. A pseudo-terminal always carries 8 data bits and no parity, so for
// one (pseudoTerminal true) those two parts are not counted.
unsigned SettingsNotKept(const termios &want, const termios &got, bool pseudoTerminal);

// Whether fd is the slave side of a pseudo-terminal.
bool IsPseudoTerminal(int fd);

} // namespace sio_posix
