#pragma once
// The serial devices present on this machine, for 'molvar_bsl_cli ports'.
// Apart from the sio_* calls (sio.h) and their port table: listing holds no
// port open.

#include <string>
#include <vector>

struct TSerialPortInfo {
    std::string Path;     // what --port takes
    std::string Target;   // a /dev/serial/by-id link: the device it names; empty otherwise
    std::string Note;     // the driver or UART type (Windows: the driver's device name), when known; may be empty
};

#ifdef _WIN32
// The COM ports present: those the serial drivers registered under
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, and those COM1..COM256 that the system
// names (QueryDosDevice), each once, with the device behind it as the Note
// ("\Device\Serial0", "\Device\VCP0"). Names in natural order (COM2 before
// COM10).
std::vector<TSerialPortInfo> ListSerialPorts();
#else

// Lists, in this order: every link in DevRoot/serial/by-id with its target;
// DevRoot/ttyUSB* and DevRoot/ttyACM* (with their driver from SysRoot); and
// the DevRoot/ttyS* behind which a UART was found: SysRoot/class/tty/ttySn/type
// not 0 (PORT_UNKNOWN), or, where the kernel gives no type, a TIOCGSERIAL type
// other than PORT_UNKNOWN. Names in natural order (ttyUSB2 before ttyUSB10).
// The roots are parameters so that a test can give a tree of its own.
std::vector<TSerialPortInfo> ListSerialPorts(const std::string &DevRoot = "/dev", const std::string &SysRoot = "/sys");
#endif
