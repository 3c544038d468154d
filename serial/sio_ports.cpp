// The serial devices present (Linux: /dev and /sys; Windows: the COM ports the
// system knows). See sio_ports.h.

#include "sio_ports.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include "winapi.h"
#else
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32
// The kernel's UART types (include/uapi/linux/serial_core.h) that a PC shows.
const char *UartName(int Type)
{
    switch (Type) {
    case 1: return "8250";
    case 2: return "16450";
    case 3: return "16550";
    case 4: return "16550A";
    case 6: return "16650";
    case 7: return "16650V2";
    case 8: return "16750";
    case 9: return "16850";
    case 10: return "16C950";
    case 11: return "16654";
    case 12: return "16850";
    default: return nullptr;
    }
}
#endif

// "ttyUSB10" after "ttyUSB2": runs of digits compare by value.
bool NaturalLess(const std::string &a, const std::string &b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie])))
                ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je])))
                ++je;
            const std::string na = a.substr(i, ie - i), nb = b.substr(j, je - j);
            const std::string ta = na.substr(std::min(na.find_first_not_of('0'), na.size()));
            const std::string tb = nb.substr(std::min(nb.find_first_not_of('0'), nb.size()));
            if (ta.size() != tb.size())
                return ta.size() < tb.size();
            if (ta != tb)
                return ta < tb;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

#ifdef _WIN32
constexpr int LastComPort = 256;

// The device a COM name stands for ("\Device\Serial0"); empty when the
// system names no such device.
std::string DosDeviceOf(const std::string &Name)
{
    char Target[1024];
    const DWORD n = ::QueryDosDeviceA(Name.c_str(), Target, sizeof Target);
    return n > 0 ? std::string(Target) : std::string();
}

// The COM names the serial drivers registered: device name -> COM name.
std::vector<TSerialPortInfo> RegisteredPorts()
{
    std::vector<TSerialPortInfo> Ports;
    HKEY Key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &Key) != ERROR_SUCCESS)
        return Ports;
    for (DWORD i = 0;; ++i) {
        char Name[256];
        BYTE Data[256];
        DWORD NameLen = sizeof Name, DataLen = sizeof Data - 1, Type = 0;
        const LONG r = ::RegEnumValueA(Key, i, Name, &NameLen, nullptr, &Type, Data, &DataLen);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS || Type != REG_SZ)
            continue;
        Data[DataLen] = 0;
        TSerialPortInfo P;
        P.Path = reinterpret_cast<const char *>(Data);
        P.Note = std::string(Name, NameLen);
        if (!P.Path.empty())
            Ports.push_back(P);
    }
    ::RegCloseKey(Key);
    return Ports;
}

std::string Upper(std::string s)
{
    for (char &c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
#else
// Names in Dir that begin with Prefix, in natural order.
std::vector<std::string> NamesWithPrefix(const fs::path &Dir, const std::string &Prefix)
{
    std::vector<std::string> Names;
    std::error_code Ec;
    for (fs::directory_iterator It(Dir, Ec), End; !Ec && It != End; It.increment(Ec)) {
        const std::string Name = It->path().filename().string();
        if (Name.size() > Prefix.size() && Name.compare(0, Prefix.size(), Prefix) == 0)
            Names.push_back(Name);
    }
    std::sort(Names.begin(), Names.end(), NaturalLess);
    return Names;
}

// The driver bound to a tty's device ("ftdi_sio", "cdc_acm"); empty if none.
std::string DriverOf(const fs::path &SysTty)
{
    std::error_code Ec;
    const fs::path Link = fs::read_symlink(SysTty / "device" / "driver", Ec);
    return Ec ? std::string() : Link.filename().string();
}

// The UART type of a ttyS: from sysfs when the kernel gives it, otherwise
// from TIOCGSERIAL (opening a ttyS may raise its DTR and RTS, which is why
// sysfs is asked first). -1 when neither tells.
int UartTypeOf(const fs::path &SysTty, const fs::path &Dev)
{
    std::ifstream TypeFile(SysTty / "type");
    int Type = -1;
    if (TypeFile >> Type)
        return Type;
    const int Fd = ::open(Dev.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (Fd < 0)
        return -1;
    serial_struct Info{};
    if (::ioctl(Fd, TIOCGSERIAL, &Info) == 0)
        Type = Info.type;
    ::close(Fd);
    return Type;
}

#endif

}  // namespace

#ifdef _WIN32
std::vector<TSerialPortInfo> ListSerialPorts()
{
    std::vector<TSerialPortInfo> Ports = RegisteredPorts();
    auto Known = [&Ports](const std::string &Name) {
        return std::any_of(Ports.begin(), Ports.end(),
                           [&Name](const TSerialPortInfo &P) { return Upper(P.Path) == Upper(Name); });
    };
    // A port the drivers did not register (a link made by hand, a driver that
    // writes no SERIALCOMM entry) still has its DOS name.
    for (int n = 1; n <= LastComPort; ++n) {
        const std::string Name = "COM" + std::to_string(n);
        if (Known(Name))
            continue;
        const std::string Target = DosDeviceOf(Name);
        if (Target.empty())
            continue;
        TSerialPortInfo P;
        P.Path = Name;
        P.Note = Target;
        Ports.push_back(P);
    }
    std::sort(Ports.begin(), Ports.end(),
              [](const TSerialPortInfo &a, const TSerialPortInfo &b) { return NaturalLess(Upper(a.Path), Upper(b.Path)); });
    return Ports;
}
#else
std::vector<TSerialPortInfo> ListSerialPorts(const std::string &DevRoot, const std::string &SysRoot)
{
    std::vector<TSerialPortInfo> Ports;
    const fs::path Dev(DevRoot);
    const fs::path SysTty = fs::path(SysRoot) / "class" / "tty";
    std::error_code Ec;

    const fs::path ById = Dev / "serial" / "by-id";
    for (const std::string &Name : NamesWithPrefix(ById, "")) {
        TSerialPortInfo P;
        P.Path = (ById / Name).string();
        const fs::path Link = fs::read_symlink(ById / Name, Ec);
        if (!Ec)
            P.Target = (Link.is_absolute() ? Link : (ById / Link).lexically_normal()).string();
        Ports.push_back(P);
    }

    for (const char *Prefix : {"ttyUSB", "ttyACM"}) {
        for (const std::string &Name : NamesWithPrefix(Dev, Prefix)) {
            TSerialPortInfo P;
            P.Path = (Dev / Name).string();
            P.Note = DriverOf(SysTty / Name);
            Ports.push_back(P);
        }
    }

    // The 8250 driver registers a row of ttyS placeholders whatever the
    // machine has; only those with a UART found behind them are ports.
    for (const std::string &Name : NamesWithPrefix(Dev, "ttyS")) {
        const int Type = UartTypeOf(SysTty / Name, Dev / Name);
        if (Type <= 0)   // PORT_UNKNOWN, or nothing known
            continue;
        TSerialPortInfo P;
        P.Path = (Dev / Name).string();
        const char *Uart = UartName(Type);
        P.Note = Uart ? Uart : "UART type " + std::to_string(Type);
        Ports.push_back(P);
    }
    return Ports;
}
#endif
