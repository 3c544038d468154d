#pragma once
// The one place that words the reasons of sio_LastError (see sio.h for the
// list): the back-ends report reason codes and the system's error numbers,
// and the texts are made here, so they read the same on every platform. A
// front-end takes the whole line (Line, what sio_LastErrorText gives) or the
// reason alone (Reason) and puts the device in its own words.

#include <string>

#include "sio.h"

namespace sio_text {

// "9600 8E1" for the codes sio_ioctl takes (SIO_B9600, SIO_BIT_8|SIO_P_EVEN|
// SIO_STOP_1); "?" stands for a part the codes do not name.
std::string LineMode(int baud, int mode);
// The SIO_PART_* in parts, named and joined by ", " in the order speed, data
// bits, stop bits, parity: "скорость, чётность"; empty for none.
std::string PartNames(unsigned parts);
// A system error number as this platform names it: "ENOSPC: No space left on
// device" (the same in any locale), "ошибка Windows 5".
std::string SystemError(int system);

// The reason alone: "нет такого устройства", "уже открыт этой программой как
// COM7", "неизвестный код скорости 0x0B"; empty for None.
std::string Reason(const TSioError &e);
// "<device>: <reason>"; "COM<port>: <reason>" where no device is known
// (PortOutOfRange, NotOpen); empty for None.
std::string Line(const TSioError &e);

// Names of the parts of a line mode.
inline constexpr const char *PartSpeed = "скорость";
inline constexpr const char *PartDataBits = "число бит данных";
inline constexpr const char *PartStopBits = "стоповые биты";
inline constexpr const char *PartParity = "чётность";

} // namespace sio_text
