#include "sio_errtext.h"

#include "sio.h"

#include <cstdio>

namespace sio_text {

namespace {

std::string Hex2(int code)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(code) & 0xFFFFFFFFu);
    return buf;
}

} // namespace

std::string LineMode(int baud, int mode)
{
    std::string speed;
    switch (baud) {
    case SIO_B1200: speed = "1200"; break;
    case SIO_B2400: speed = "2400"; break;
    case SIO_B4800: speed = "4800"; break;
    case SIO_B9600: speed = "9600"; break;
    case SIO_B19200: speed = "19200"; break;
    case SIO_B38400: speed = "38400"; break;
    case SIO_B57600: speed = "57600"; break;
    case SIO_B115200: speed = "115200"; break;
    default: speed = "?"; break;
    }
    const char bits = static_cast<char>('5' + (mode & 0x03));
    char parity = '?';
    switch (mode & 0x18) {
    case SIO_P_NONE: parity = 'N'; break;
    case SIO_P_ODD: parity = 'O'; break;
    case SIO_P_EVEN: parity = 'E'; break;
    default: break;
    }
    const char stops = (mode & SIO_STOP_2) ? '2' : '1';
    return speed + ' ' + bits + parity + stops;
}

std::string PortOutOfRange(int port)
{
    return "COM" + std::to_string(port) + ": номер порта вне пределов 1.." + std::to_string(SIO_MAX_PORT);
}

std::string NotOpen(int port)
{
    return "COM" + std::to_string(port) + ": порт не открыт";
}

std::string NoDevice(const std::string &dev)
{
    return dev + ": нет такого устройства";
}

std::string NoAccess(const std::string &dev)
{
    return dev + ": нет доступа (пользователь должен входить в группу dialout)";
}

std::string Busy(const std::string &dev)
{
    return dev + ": занят другой программой";
}

std::string OpenHere(const std::string &dev, int port)
{
    return dev + ": уже открыт этой программой как COM" + std::to_string(port);
}

std::string NotSerial(const std::string &dev)
{
    return dev + ": не последовательный порт";
}

std::string OpenFailed(const std::string &dev, const std::string &why)
{
    return dev + ": ошибка открытия (" + why + ")";
}

std::string BadBaud(const std::string &dev, int code)
{
    return dev + ": неизвестный код скорости " + Hex2(code);
}

std::string BadMode(const std::string &dev, int code)
{
    return dev + ": неизвестный формат кадра " + Hex2(code);
}

std::string NotKept(const std::string &dev, int baud, int mode, const std::string &parts)
{
    return dev + ": устройство не поддерживает режим " + LineMode(baud, mode) + " (не принято: " + parts + ")";
}

std::string Refused(const std::string &dev, const std::string &why)
{
    return dev + ": драйвер не принял настройки линии (" + why + ")";
}

} // namespace sio_text
