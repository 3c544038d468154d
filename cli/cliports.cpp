// The serial devices present (Linux: /dev and /sys). See cliports.h.

#include "cliports.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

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

}  // namespace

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
