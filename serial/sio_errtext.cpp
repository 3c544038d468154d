#include "sio_errtext.h"

#include <cstdio>
#include <cstring>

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

std::string PartNames(unsigned parts)
{
    static const struct {
        unsigned Bit;
        const char *Name;
    } Names[] = {{SIO_PART_SPEED, PartSpeed}, {SIO_PART_DATABITS, PartDataBits},
                 {SIO_PART_STOPBITS, PartStopBits}, {SIO_PART_PARITY, PartParity}};
    std::string text;
    for (const auto &n : Names) {
        if (!(parts & n.Bit))
            continue;
        if (!text.empty())
            text += ", ";
        text += n.Name;
    }
    return text;
}

std::string SystemError(int system)
{
#ifdef _WIN32
    return "ошибка Windows " + std::to_string(static_cast<unsigned long>(system));
#else
    const char *name = ::strerrorname_np(system);
    const char *desc = ::strerrordesc_np(system);
    std::string t = name ? name : "errno " + std::to_string(system);
    if (desc)
        t += std::string(": ") + desc;
    return t;
#endif
}

std::string Reason(const TSioError &e)
{
    switch (e.Reason) {
    case TSioReason::None: return {};
    case TSioReason::PortOutOfRange: return "номер порта вне пределов 1.." + std::to_string(SIO_MAX_PORT);
    case TSioReason::NotOpen: return "порт не открыт";
    case TSioReason::NoDevice: return "нет такого устройства";
    case TSioReason::NoAccess:
        switch (e.Access) {
        case TSioAccess::Join: return "нет доступа (пользователь должен входить в группу " + e.Group + ")";
        case TSioAccess::Relogin:
            return "нет доступа (группа " + e.Group + " назначена после входа в систему: войдите заново)";
        case TSioAccess::InGroup:
        case TSioAccess::Unknown: break;
        }
        return "нет доступа";
    case TSioReason::Busy: return "занят другой программой";
    case TSioReason::OpenHere: return "уже открыт этой программой как " + e.HeldAs;
    case TSioReason::NotSerial: return "не последовательный порт";
    case TSioReason::OpenFailed: return "ошибка открытия (" + SystemError(e.System) + ")";
    case TSioReason::BadBaud: return "неизвестный код скорости " + Hex2(e.Baud);
    case TSioReason::BadMode: return "неизвестный формат кадра " + Hex2(e.Mode);
    case TSioReason::NotKept:
        return "устройство не поддерживает режим " + LineMode(e.Baud, e.Mode) + " (не принято: "
               + PartNames(e.Parts) + ")";
    case TSioReason::Refused: return "драйвер не принял настройки линии (" + SystemError(e.System) + ")";
    }
    return {};
}

std::string Line(const TSioError &e)
{
    if (e.Reason == TSioReason::None)
        return {};
    const std::string device = e.Device.empty() ? "COM" + std::to_string(e.Port) : e.Device;
    return device + ": " + Reason(e);
}

} // namespace sio_text
