#pragma once
// The serial devices present on this machine, with what the system tells of
// the USB adapters behind them: for 'molvar_bsl_cli ports', for matching a
// --port to an adapter, and for the window's port list. Apart from the sio_*
// calls (sio.h) and their port table: listing holds no port open.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TSerialPortInfo {
    std::string Path;     // the device that opens it: "/dev/ttyUSB0", "COM3"
    // Linux: the /dev/serial/by-id links naming the device (udev makes one
    // per adapter from its product and serial number), in name order.
    std::vector<std::string> ById;
    std::string Note;     // the driver or UART type (Windows: the driver's device name), when known; may be empty
    // A USB adapter: what its device descriptor says (Linux: sysfs idVendor,
    // idProduct, manufacturer, product, serial; Windows: the device instance
    // and the device manager's data). Empty texts where it gives none.
    bool Usb = false;
    uint16_t Vid = 0, Pid = 0;
    std::string Manufacturer, Product, Serial;
    std::string FriendlyName;   // Windows: the device manager's name, "USB Serial Port (COM3)"
    // The adapter's latency timer in milliseconds as its driver tells it now
    // (Linux: latency_timer of the usb-serial device; Windows: the FTDI
    // driver's LatencyTimer); -1 where it has none. LatencyWritable: this
    // process may change it (Linux: the sysfs file is writable).
    int LatencyMs = -1;
    bool LatencyWritable = false;
};

// "0403:6001": the adapter's VID:PID, four lower-case hexadecimal digits each;
// empty for a port that is no USB adapter.
std::string UsbIdText(const TSerialPortInfo &P);
// What --port takes to find this adapter again wherever it is plugged in:
// "0403:6001:A50285BI" (VID:PID:SERIAL), "0403:6001" for an adapter without
// a serial number; empty for a port that is no USB adapter.
std::string UsbMatchText(const TSerialPortInfo &P);

// A port named by what is plugged in: VID:PID or VID:PID:SERIAL, VID and PID
// of one to four hexadecimal digits (either case), SERIAL any non-empty text
// (compared without regard to ASCII case: Windows spells it in capitals).
struct TUsbMatch {
    uint16_t Vid = 0, Pid = 0;
    std::optional<std::string> Serial;
};
// The match Text asks for; nothing when Text is no VID:PID[:SERIAL].
std::optional<TUsbMatch> ParseUsbMatch(const std::string &Text);
bool UsbMatches(const TUsbMatch &Match, const TSerialPortInfo &P);

// What a --port names, among Ports (ListSerialPorts).
struct TPortResolution {
    enum TKind {
        Path,        // a device path or name, opened as given (Device)
        Found,       // the one adapter it matches (Device: its Path)
        NoMatch,     // VID:PID[:SERIAL] that no adapter present matches
        Ambiguous,   // VID:PID that several adapters match (Candidates)
    } Kind = Path;
    std::string Device;
    std::vector<std::string> Candidates;   // Ambiguous: each adapter as UsbMatchText, then its Path
};
// Named is a VID:PID[:SERIAL] match (ParseUsbMatch), a bare /dev/serial/by-id
// name (Linux: one that exists under ById, the folder given), or else a
// device as it is opened.
TPortResolution ResolvePort(const std::string &Named, const std::vector<TSerialPortInfo> &Ports,
                            const std::string &ById = "/dev/serial/by-id");

// Windows device instance IDs of USB serial devices:
// "USB\VID_0403&PID_6001\A50285BI" (a composite or CDC device) and
// "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000" (FTDI's bus driver, which adds
// the port's letter to the serial number). True with the parts found; the
// serial is empty where the ID holds none (a generated instance "5&2b1c&0&1").
bool ParseUsbInstanceId(const std::string &Id, uint16_t &Vid, uint16_t &Pid, std::string &Serial);

// The device an unmapped port number opens: "/dev/ttyS<n-1>" on Linux,
// "COM<n>" on Windows.
std::string DefaultPortDevice(int Port);

#ifdef _WIN32
// The COM ports present: the serial-port class of the device manager
// (SetupAPI, each with its friendly name, the USB identity of its instance
// and its LatencyTimer), those the serial drivers registered under
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, and those COM1..COM256 that the system
// names (QueryDosDevice), each once, with the device behind it as the Note
// ("\Device\Serial0", "\Device\VCP0"). Names in natural order (COM2 before
// COM10).
std::vector<TSerialPortInfo> ListSerialPorts();
// The FTDI driver's LatencyTimer of the COM port Name ("COM3"); -1 where the
// port has none (not an FTDI adapter) or none can be read.
int WindowsLatencyTimer(const std::string &Name);
#else

// Lists, in this order: DevRoot/ttyUSB*, DevRoot/ttyACM* and every other tty
// whose device in SysRoot/class/tty leads up to a USB device (each with its
// driver, the USB device's identity and the latency timer); the devices that
// DevRoot/serial/by-id links name but nothing above found; and the
// DevRoot/ttyS* behind which a UART was found: SysRoot/class/tty/ttySn/type
// not 0 (PORT_UNKNOWN), or, where the kernel gives no type and Probe is set, a
// TIOCGSERIAL type other than PORT_UNKNOWN (opening a ttyS may raise its DTR
// and RTS: a listing repeated every second leaves Probe off). Every entry
// carries the by-id links that name it. Names in natural order (ttyUSB2
// before ttyUSB10). The roots are parameters so that a test can give a tree
// of its own.
std::vector<TSerialPortInfo> ListSerialPorts(const std::string &DevRoot = "/dev", const std::string &SysRoot = "/sys",
                                             bool Probe = true);

// The latency timer of the usb-serial tty Tty ("ttyUSB0"):
// SysRoot/bus/usb-serial/devices/<Tty>/latency_timer (Linux's ftdi_sio
// driver gives one). Lower: writes 1 into it first when this process may
// write it. The value it holds then, in milliseconds; -1 when there is no
// such file or it holds no number.
int LatencyTimer(const std::string &Tty, bool Lower, const std::string &SysRoot = "/sys");
#endif
