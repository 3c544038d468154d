#pragma once
// Serial-port binding: a port is named by its number (1 is "COM 1" ... 20 is
// "COM 20"); every function takes that number first and returns an integer.
// One core (sio_core.cpp) keeps the ports' table, the locking, the argument
// checks and the reasons; beneath it a thin back-end per platform makes the
// operating-system calls: termios (sio_posix.cpp) or the Win32 communications
// API (sio_win32.cpp), the build picks the one of its platform.
//
// Threads: each port number has its own state. Calls on different ports may
// run at the same time from different threads (several loaders driven at
// once); a call on one port never waits for a call on another (a slow read
// on COM1 does not hold up COM2). Calls on the same port are serialised: a
// second thread's call on it waits until the first one returns, so one port
// should be driven by one thread. sio_SetDevice may be called at any time; it
// takes effect at the port's next sio_open. So may sio_SetPortName.
//
// Which device a port number opens: sio_SetDevice() maps it, on the binding
// object a front-end hands its engines (TSioApi::sio_SetDevice: the window
// maps "COM n" from settings.ini, section [Ports], key "COMn"; the command
// line each --port in turn); the function here maps it on the process's own
// binding (SioBinding()). An unmapped port n
// opens /dev/ttyS<n-1> on termios and \\.\COM<n> on Windows. On Windows a
// mapped name without a path separator or drive colon ("COM12") is a device
// name and opens as \\.\COM12; a path opens as given.
//
// Ports open at normal process exit (return from main, exit()) are closed
// then, as sio_close does; a port is never left barred to the next program.
//
// The read time-outs follow the usual serial-driver model, which the Win32
// build maps one to one onto its communication time-outs (total onto the
// total-timeout constant, interval onto the interval timeout).
//
// Why an open or a set-up failed: sio_LastErrorText(port) gives one line in
// Russian, "<device>: <reason>", where <device> is the path or name the port
// number maps to ("/dev/ttyUSB0", "\\.\COM3"). The reasons:
//   sio_open
//     "нет такого устройства"       the path does not exist or has no device
//                                   behind it
//     "нет доступа"                  permission denied; on termios, where the
//                                   device's group may read and write it,
//                                   followed by a hint: "(пользователь должен
//                                   входить в группу dialout)" when the user
//                                   is not a member of that group (its name in
//                                   place of dialout), "(группа dialout
//                                   назначена после входа в систему: войдите
//                                   заново)" when the user database makes the
//                                   user a member but this process was started
//                                   before that and does not carry the group
//     "занят другой программой"     another process holds the device (on
//                                   Windows: the port refused access)
//     "уже открыт этой программой как <name>"
//                                   this process holds it, as the port that
//                                   <name> names: "COM<m>" for port m (m may
//                                   be the port itself), or the name that
//                                   sio_SetPortName gave port m (the command
//                                   line names a port by the device its
//                                   operator typed, "COM7", "/dev/ttyUSB0")
//     "не последовательный порт"    a regular file, a directory, /dev/null:
//                                   the terminal-settings call is refused
//     "ошибка открытия (<system text>)"   anything else
//   sio_ioctl
//     "неизвестный код скорости 0x0B", "неизвестный формат кадра 0x33"
//                                   codes the binding does not know (SIO_BADPARM)
//     "устройство не поддерживает режим 9600 8E1 (не принято: чётность)"
//                                   the driver did not keep part of the mode;
//                                   the parts named: "скорость", "число бит
//                                   данных", "стоповые биты", "чётность"
//     "драйвер не принял настройки линии (<system text>)"
//   either, for a port that is not open or out of range, the line starts with
//   "COM<n>" instead of a device: "COM7: порт не открыт", "COM0: номер порта
//   вне пределов 1..255".
// A successful sio_open or sio_ioctl clears the text. sio_LastError gives the
// same as a value (the reason and its parts), for a front-end that words it
// itself; sio_errtext.h words it as above.

#include <string>

// Codes for sio_ioctl's baud argument.
enum : int {
    SIO_B1200 = 0x07, SIO_B2400 = 0x09, SIO_B4800 = 0x0A, SIO_B9600 = 0x0C,
    SIO_B19200 = 0x0D, SIO_B38400 = 0x0E, SIO_B57600 = 0x0F, SIO_B115200 = 0x10,
};
// Bits of sio_ioctl's mode argument: data bits | stop bits | parity.
enum : int {
    SIO_BIT_5 = 0x00, SIO_BIT_6 = 0x01, SIO_BIT_7 = 0x02, SIO_BIT_8 = 0x03,
    SIO_STOP_1 = 0x00, SIO_STOP_2 = 0x04,
    SIO_P_NONE = 0x00, SIO_P_ODD = 0x08, SIO_P_EVEN = 0x18,
};
// Results. Every failure is negative.
enum : int {
    SIO_OK = 0,
    SIO_BADPORT = -1,    // port number out of range, or the port is not open
    SIO_NODATA = -4,     // sio_getch: nothing arrived within the read time-outs
    SIO_OPENFAIL = -5,   // the device is absent, busy or not a terminal
    SIO_BADPARM = -7,    // an argument the binding does not know
    SIO_OSFAIL = -8,     // the operating system refused the call
};

// Highest port number the binding accepts.
constexpr int SIO_MAX_PORT = 255;

// Of a refused access (NoAccess): whether the device's group would let the
// user in. Unknown where that cannot be told (Windows, a device whose group
// has no read and write permission); InGroup when this process carries the
// group already (the refusal has another cause); Join when the user is no
// member; Relogin when the user database names the user a member but this
// process does not carry the group (added after logging in).
enum class TSioAccess { Unknown, InGroup, Join, Relogin };

// Why the last sio_open or sio_ioctl on a port failed (see the list above).
enum class TSioReason {
    None,             // nothing failed
    PortOutOfRange,   // "номер порта вне пределов 1..255"
    NotOpen,          // "порт не открыт"
    NoDevice,         // "нет такого устройства"
    NoAccess,         // "нет доступа (...dialout)"
    Busy,             // "занят другой программой"
    OpenHere,         // "уже открыт этой программой как <HeldAs>"
    NotSerial,        // "не последовательный порт"
    OpenFailed,       // "ошибка открытия (<System>)"
    BadBaud,          // "неизвестный код скорости <Baud>"
    BadMode,          // "неизвестный формат кадра <Mode>"
    NotKept,          // "устройство не поддерживает режим ... (не принято: <Parts>)"
    Refused,          // "драйвер не принял настройки линии (<System>)"
};
// Parts of a line mode, for TSioError::Parts.
enum : unsigned {
    SIO_PART_SPEED = 1, SIO_PART_DATABITS = 2, SIO_PART_STOPBITS = 4, SIO_PART_PARITY = 8,
};
struct TSioError {
    TSioReason Reason = TSioReason::None;
    int Port = 0;              // the port number of the call
    std::string Device;        // the device it maps to, as opened; empty for PortOutOfRange, NotOpen
    int System = 0;            // OpenFailed, Refused: the system's error number (errno, GetLastError())
    std::string HeldAs;        // OpenHere: the name of the port that holds the device
    int Baud = 0, Mode = 0;    // BadBaud, BadMode, NotKept: the codes sio_ioctl was given
    unsigned Parts = 0;        // NotKept: the SIO_PART_* the device did not keep
    TSioAccess Access = TSioAccess::Unknown;   // NoAccess: what the device's group has to do with it
    std::string Group;         // NoAccess with Join or Relogin: the device's group ("dialout")
};

// How the low-latency request at sio_open fared. USB adapters hold small
// replies back until their latency timer runs out: an FTDI chip's timer is
// 16 ms unless set otherwise (FTDI AN232B-04, "Small Amounts of Data and End
// of Buffer Conditions"), which every exchange of a loader may then wait.
struct TSioLatency {
    // The driver took the low-latency flag (Linux: ASYNC_LOW_LATENCY through
    // TIOCSSERIAL; false where the device has no such setting, a
    // pseudo-terminal among them).
    bool LowLatency = false;
    // The adapter's latency timer in milliseconds as the driver tells it after
    // the open (Linux: latency_timer of the usb-serial device, Windows: the
    // FTDI driver's LatencyTimer); -1 where the device has none or it cannot
    // be read.
    int TimerMs = -1;
};
// A latency timer this long or longer is reported to the operator: the
// FTDI chip's default (AN232B-04, as above).
constexpr int SIO_SLOW_LATENCY_MS = 16;

// Maps port to a device path (an empty path restores the default). SIO_OK, or
// SIO_BADPORT for a port number out of 1..SIO_MAX_PORT.
int sio_SetDevice(int port, const char *path);
// The name the operator knows port by, for the reason another port number
// gets when it finds the device held by this one ("уже открыт этой
// программой как <name>"); an empty or null name restores "COM<port>".
// SIO_OK, or SIO_BADPORT for a port number out of range.
int sio_SetPortName(int port, const char *name);

// Opens the port's device for exclusive use, raw, no flow control, with the
// modem lines as the driver leaves them. SIO_OK; SIO_OPENFAIL when the device is
// absent, busy (open here or held by another process) or no serial port;
// SIO_BADPORT for a port number out of range. The reason: sio_LastErrorText.
int sio_open(int port);
// Closes the port and gives the device up for everyone (the exclusive-use
// claim ends with it). SIO_OK, or SIO_BADPORT when it was not open.
int sio_close(int port);
// Sets the baud rate (SIO_B*) and the frame (SIO_BIT_* | SIO_STOP_* | SIO_P_*).
// SIO_OK when the driver keeps the settings. A pseudo-terminal cannot carry
// data bits or parity and is accepted without them; any other device that
// does not keep every part fails with SIO_OSFAIL, and its line is set back to
// what it was. SIO_BADPARM for an unknown code (nothing changes); SIO_OSFAIL
// when the driver refused. The reason: sio_LastErrorText.
int sio_ioctl(int port, int baud, int mode);
// Read time-outs in milliseconds: total bounds every sio_read and sio_getch;
// interval ends a sio_read once that long passes after a byte without another.
// 0 for total means "wait without limit", 0 for interval "no limit between
// bytes". Until set: 2000 and 50. SIO_OK.
int sio_SetReadTimeouts(int port, unsigned long total, unsigned long interval);
// func 0 discards received input not yet read, 1 unsent output, 2 both. SIO_OK.
int sio_flush(int port, int func);
// Sends one byte. SIO_OK, or a failure.
int sio_putch(int port, int term);
// The next received byte (0..255), waited for at most the total time-out;
// SIO_NODATA when nothing came, another negative value on failure.
int sio_getch(int port);
// Sends len bytes, waiting until all are handed to the driver. The number
// written (len), or a negative failure; SIO_OSFAIL also when the driver takes
// no byte for 10 s (nobody reads the line).
int sio_write(int port, const char *buf, int len);
// Stores up to len received bytes and returns how many (may be fewer than len).
// Waits at most the total time-out; returns early once len bytes came or, after
// the first byte, once the interval time-out passes without another byte.
// 0 when nothing came in time; negative on failure.
int sio_read(int port, char *buf, int len);
// Modem control lines: mode 1 turns the line on, 0 off, before returning.
// SIO_OK, or SIO_OSFAIL when the device has no such line (a pseudo-terminal).
// A line keeps the level set here until the next call or sio_close: sio_ioctl
// does not touch it (the chip's reset and TEST inputs hang on these lines, and
// the speed changes after the loader-entry sequence).
int sio_RTS(int port, int mode);
int sio_DTR(int port, int mode);
// Why the last sio_open or sio_ioctl on port failed (see the list above);
// empty when the last of them succeeded or none was made.
std::string sio_LastErrorText(int port);
// The same as a value; Reason None when the text is empty.
TSioError sio_LastError(int port);
// How the low-latency request of the port's last successful sio_open fared;
// the defaults (no flag, timer unknown) while it is not open.
TSioLatency sio_Latency(int port);
