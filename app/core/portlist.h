#pragma once
// The entries of the window's port list without the drawing: "COM 1" ..
// "COM 20", each with the device it opens and what is plugged in there, and
// the adapters present that no [Ports] key maps, each offered on a free
// entry. Standard C++ without Qt, shared by every window of the program.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sio_ports.h"

// One entry, "COM <Number>".
struct TPortEntry {
    int Number = 0;
    // What the port number opens: the [Ports] value, the adapter offered
    // here, or the platform's default (DefaultPortDevice).
    std::string Device;
    bool Mapped = false;    // a [Ports] key names the device
    // A device present that no key maps and no other entry opens, offered
    // here: a free entry (no key, nothing present at its default device).
    // Chosen by the operator, it is written to [Ports].
    bool Offered = false;
    std::optional<TSerialPortInfo> Found;   // what is plugged in at Device; none when nothing is

    bool operator==(const TPortEntry &) const;
};

// The entries 1..Count. Mapped: the [Ports] keys (port number, device).
// Present: the devices present (ListSerialPorts). Previous: the entries as
// they were, so that an adapter offered before keeps its entry while it
// stays plugged in and the entry stays free; the others take the free
// entries in the order of Present, lowest number first. A device present
// where no entry is free is not offered.
std::vector<TPortEntry> BuildPortEntries(int Count, const std::vector<std::pair<int, std::string>> &Mapped,
                                         const std::vector<TSerialPortInfo> &Present,
                                         const std::vector<TPortEntry> &Previous = {});

// Whether the device named Device (a path, a by-id link, a COM name, also as
// "\\.\COM3") is the port P.
bool SameDevice(const std::string &Device, const TSerialPortInfo &P);

// What the entry shows beside "COM n", UTF-8: the device it opens, then what
// is there: for a USB adapter its product, VID:PID and (Linux) its by-id
// name, else its friendly name (Windows) or UART; "нет устройства" where
// nothing is; and "новый, будет записан в [Ports]" for an offered entry.
// "/dev/ttyUSB0: FT232R USB UART, 0403:6001, usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0".
std::string PortEntryDetail(const TPortEntry &E);

// What [Ports] keeps for an offered entry: the adapter's first by-id link
// (the same after re-plugging), else its device.
std::string PortEntryStored(const TPortEntry &E);
