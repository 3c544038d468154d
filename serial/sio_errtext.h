#pragma once
// The one place that words the reasons sio_LastErrorText gives (see sio.h for
// the list). Every back-end picks the reason from its own error codes and
// builds the line here, so the texts stay the same on every platform. Each
// line starts with the device the port number maps to, then ": ".

#include <string>

namespace sio_text {

// "9600 8E1" for the codes sio_ioctl takes (SIO_B9600, SIO_BIT_8|SIO_P_EVEN|
// SIO_STOP_1); "?" stands for a part the codes do not name.
std::string LineMode(int baud, int mode);

std::string PortOutOfRange(int port);                  // "COM0: номер порта вне пределов 1..255"
std::string NotOpen(int port);                         // "COM5: порт не открыт"
std::string NoDevice(const std::string &dev);          // "<dev>: нет такого устройства"
std::string NoAccess(const std::string &dev);          // "<dev>: нет доступа (...dialout)"
std::string Busy(const std::string &dev);              // "<dev>: занят другой программой"
std::string OpenHere(const std::string &dev, int port);  // "<dev>: уже открыт этой программой как COM<port>"
std::string NotSerial(const std::string &dev);         // "<dev>: не последовательный порт"
std::string OpenFailed(const std::string &dev, const std::string &why);  // "<dev>: ошибка открытия (<why>)"
std::string BadBaud(const std::string &dev, int code);  // "<dev>: неизвестный код скорости 0x0B"
std::string BadMode(const std::string &dev, int code);  // "<dev>: неизвестный формат кадра 0x33"
// parts: what the device did not keep, e.g. "чётность" or "скорость, чётность".
std::string NotKept(const std::string &dev, int baud, int mode, const std::string &parts);
std::string Refused(const std::string &dev, const std::string &why);  // "<dev>: драйвер не принял настройки линии (<why>)"

// Names of the parts of a line mode, for NotKept.
inline constexpr const char *PartSpeed = "скорость";
inline constexpr const char *PartDataBits = "число бит данных";
inline constexpr const char *PartStopBits = "стоповые биты";
inline constexpr const char *PartParity = "чётность";

} // namespace sio_text
