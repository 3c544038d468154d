#pragma once
// 'molvar_bsl_cli ports': the serial devices present, as text or as JSON, and
// the line that warns of an adapter that holds replies back.

#include <string>
#include <vector>

#include "sio_api.h"
#include "sio_ports.h"

// The list as the command prints it: per device one line (the device, for a
// USB adapter its VID:PID, product, serial number, driver or friendly name),
// then indented lines with each by-id link, the --port match that finds the
// adapter again wherever it is plugged in, and the latency timer where it
// holds replies back SIO_SLOW_LATENCY_MS or longer. "No serial ports found."
// for none.
std::string PortsText(const std::vector<TSerialPortInfo> &Ports);
// The same as one JSON array, one object per device: device, by_id (array),
// usb (false, or vid, pid, manufacturer, product, serial, match), note,
// friendly_name, latency_ms (null where unknown), latency_writable.
std::string PortsJson(const std::vector<TSerialPortInfo> &Ports);
// The warning after a port opened whose adapter still holds replies back
// (Latency.TimerMs at or above SIO_SLOW_LATENCY_MS); empty otherwise.
std::string SlowLatencyLine(const TSioLatency &Latency);
