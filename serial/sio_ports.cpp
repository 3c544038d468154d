// The serial devices present (Linux: /dev and /sys; Windows: the COM ports the
// system knows). See sio_ports.h.

#include "sio_ports.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>

#ifdef _WIN32
#include "winapi.h"
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>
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


bool SameText(const std::string &a, const std::string &b)
{
    return a.size() == b.size()
           && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                  return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
              });
}

// One to four hexadecimal digits.
std::optional<uint16_t> Hex16(const std::string &Text)
{
    if (Text.empty() || Text.size() > 4)
        return std::nullopt;
    unsigned v = 0;
    for (char c : Text) {
        const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : (c >= 'a' && c <= 'f')                   ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F')                   ? c - 'A' + 10
                                                                 : -1;
        if (d < 0)
            return std::nullopt;
        v = v * 16 + unsigned(d);
    }
    return uint16_t(v);
}

std::string Hex4(uint16_t v)
{
    static const char Digits[] = "0123456789abcdef";
    std::string t(4, '0');
    for (int i = 3; i >= 0; --i, v = uint16_t(v >> 4))
        t[size_t(i)] = Digits[v & 0xF];
    return t;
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
// from TIOCGSERIAL when Probe is set (opening a ttyS may raise its DTR and
// RTS, which is why sysfs is asked first). -1 when neither tells.
int UartTypeOf(const fs::path &SysTty, const fs::path &Dev, bool Probe)
{
    std::ifstream TypeFile(SysTty / "type");
    int Type = -1;
    if (TypeFile >> Type)
        return Type;
    if (!Probe)
        return -1;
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


#ifndef _WIN32
// The first line of a sysfs attribute, without its line end; empty when
// there is none.
std::string Attribute(const fs::path &File)
{
    std::ifstream In(File);
    std::string Line;
    std::getline(In, Line);
    while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r' || Line.back() == ' '))
        Line.pop_back();
    return Line;
}

// The USB device a tty hangs from: sysfs puts the tty's device (the
// usb-serial port, or the interface for cdc_acm) below the interface, below
// the USB device, which alone carries idVendor and idProduct. Walked up from
// the tty's resolved device link, stopping at SysRoot.
void UsbIdentityOf(const fs::path &SysTty, const fs::path &SysRoot, TSerialPortInfo &P)
{
    std::error_code Ec;
    fs::path Dir = fs::canonical(SysTty / "device", Ec);
    if (Ec)
        return;
    const fs::path Root = fs::weakly_canonical(SysRoot, Ec);
    // tty device -> interface -> USB device: a few levels at most; the bound
    // keeps a tree without a USB device from being walked to its root.
    for (int Level = 0; Level < 6 && !Dir.empty() && Dir != Root && Dir != Dir.root_path(); ++Level) {
        const auto Vid = Hex16(Attribute(Dir / "idVendor"));
        const auto Pid = Hex16(Attribute(Dir / "idProduct"));
        if (Vid && Pid) {
            P.Usb = true;
            P.Vid = *Vid;
            P.Pid = *Pid;
            P.Manufacturer = Attribute(Dir / "manufacturer");
            P.Product = Attribute(Dir / "product");
            P.Serial = Attribute(Dir / "serial");
            return;
        }
        Dir = Dir.parent_path();
    }
}

fs::path LatencyFile(const std::string &Tty, const fs::path &SysRoot)
{
    return SysRoot / "bus" / "usb-serial" / "devices" / Tty / "latency_timer";
}

int ReadLatency(const fs::path &File)
{
    std::ifstream In(File);
    int Ms = -1;
    if (!(In >> Ms) || Ms < 0)
        return -1;
    return Ms;
}

// Everything the system tells of the tty Name (DevRoot/Name).
TSerialPortInfo DescribeTty(const std::string &Name, const fs::path &Dev, const fs::path &Sys)
{
    const fs::path SysTty = Sys / "class" / "tty" / Name;
    TSerialPortInfo P;
    P.Path = (Dev / Name).string();
    P.Note = DriverOf(SysTty);
    UsbIdentityOf(SysTty, Sys, P);
    const fs::path Latency = LatencyFile(Name, Sys);
    P.LatencyMs = ReadLatency(Latency);
    P.LatencyWritable = P.LatencyMs >= 0 && ::access(Latency.c_str(), W_OK) == 0;
    return P;
}
#endif

}  // namespace

std::string UsbIdText(const TSerialPortInfo &P)
{
    return P.Usb ? Hex4(P.Vid) + ":" + Hex4(P.Pid) : std::string();
}

std::string UsbMatchText(const TSerialPortInfo &P)
{
    if (!P.Usb)
        return {};
    return UsbIdText(P) + (P.Serial.empty() ? std::string() : ":" + P.Serial);
}

std::optional<TUsbMatch> ParseUsbMatch(const std::string &Text)
{
    const size_t First = Text.find(':');
    if (First == std::string::npos)
        return std::nullopt;
    const size_t Second = Text.find(':', First + 1);
    const auto Vid = Hex16(Text.substr(0, First));
    const auto Pid = Hex16(Text.substr(First + 1, Second == std::string::npos ? std::string::npos : Second - First - 1));
    if (!Vid || !Pid)
        return std::nullopt;
    TUsbMatch M;
    M.Vid = *Vid;
    M.Pid = *Pid;
    if (Second != std::string::npos) {
        M.Serial = Text.substr(Second + 1);
        if (M.Serial->empty())
            return std::nullopt;
    }
    return M;
}

bool UsbMatches(const TUsbMatch &Match, const TSerialPortInfo &P)
{
    return P.Usb && P.Vid == Match.Vid && P.Pid == Match.Pid && (!Match.Serial || SameText(*Match.Serial, P.Serial));
}

TPortResolution ResolvePort(const std::string &Named, const std::vector<TSerialPortInfo> &Ports, const std::string &ById)
{
    TPortResolution R;
    R.Device = Named;
    if (const auto Match = ParseUsbMatch(Named)) {
        std::vector<const TSerialPortInfo *> Hits;
        for (const TSerialPortInfo &P : Ports)
            if (UsbMatches(*Match, P))
                Hits.push_back(&P);
        if (Hits.empty()) {
            R.Kind = TPortResolution::NoMatch;
        } else if (Hits.size() > 1) {
            R.Kind = TPortResolution::Ambiguous;
            for (const TSerialPortInfo *P : Hits)
                R.Candidates.push_back(UsbMatchText(*P) + " " + P->Path);
        } else {
            R.Kind = TPortResolution::Found;
            R.Device = Hits[0]->Path;
        }
        return R;
    }
#ifndef _WIN32
    // A by-id name without its folder, as 'ports' shows it.
    if (!Named.empty() && Named.find('/') == std::string::npos && Named != "." && Named != "..") {
        std::error_code Ec;
        const fs::path Link = fs::path(ById) / Named;
        if (fs::exists(fs::symlink_status(Link, Ec))) {
            R.Kind = TPortResolution::Found;
            R.Device = Link.string();
        }
    }
#else
    (void)ById;
#endif
    return R;
}

bool ParseUsbInstanceId(const std::string &Id, uint16_t &Vid, uint16_t &Pid, std::string &Serial)
{
    // The parts after "VID_" and "PID_": four hexadecimal digits each,
    // separated by "&" (USB) or "+" (FTDIBUS), then the serial after "\"
    // (USB) or "+" (FTDIBUS).
    std::string Up = Id;
    for (char &c : Up)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    const size_t V = Up.find("VID_");
    const size_t P = Up.find("PID_");
    if (V == std::string::npos || P == std::string::npos || P < V)
        return false;
    const auto Vv = Hex16(Id.substr(V + 4, 4));
    const auto Pv = Hex16(Id.substr(P + 4, 4));
    if (!Vv || !Pv || Id.size() < P + 8)
        return false;
    Vid = *Vv;
    Pid = *Pv;
    Serial.clear();
    const size_t After = P + 8;
    if (After < Id.size() && (Id[After] == '+' || Id[After] == '\\')) {
        const size_t End = Id.find_first_of("\\+&", After + 1);
        Serial = Id.substr(After + 1, End == std::string::npos ? std::string::npos : End - After - 1);
        // Windows makes up an instance name with "&" for a device that gives
        // no serial number ("6&2c24ce2e&0&4"): no serial.
        if (End != std::string::npos && Id[End] == '&')
            Serial.clear();
        if (Id[After] == '\\' && Serial.find('&') != std::string::npos)
            Serial.clear();
    }
    return true;
}

std::string DefaultPortDevice(int Port)
{
#ifdef _WIN32
    return "COM" + std::to_string(Port);
#else
    return "/dev/ttyS" + std::to_string(Port - 1);
#endif
}

#ifdef _WIN32
namespace {

std::string RegistryText(HKEY Key, const char *Name)
{
    char Data[512];
    DWORD Type = 0, Size = sizeof Data - 1;
    if (::RegQueryValueExA(Key, Name, nullptr, &Type, reinterpret_cast<BYTE *>(Data), &Size) != ERROR_SUCCESS
        || (Type != REG_SZ && Type != REG_EXPAND_SZ))
        return {};
    Data[Size] = 0;
    return Data;
}

int RegistryNumber(HKEY Key, const char *Name)
{
    DWORD Value = 0, Type = 0, Size = sizeof Value;
    if (::RegQueryValueExA(Key, Name, nullptr, &Type, reinterpret_cast<BYTE *>(&Value), &Size) != ERROR_SUCCESS
        || Type != REG_DWORD)
        return -1;
    return int(Value);
}

std::string DeviceProperty(HDEVINFO Set, SP_DEVINFO_DATA &Info, DWORD Property)
{
    char Data[512];
    DWORD Type = 0;
    if (!::SetupDiGetDeviceRegistryPropertyA(Set, &Info, Property, &Type, reinterpret_cast<BYTE *>(Data),
                                             sizeof Data - 1, nullptr)
        || Type != REG_SZ)
        return {};
    Data[sizeof Data - 1] = 0;
    return Data;
}

// The device manager's serial ports (class Ports, present only). The
// device's own key ("Device Parameters") holds PortName and, for FTDI's
// driver, LatencyTimer (FTDI, "Setting a Custom Default Latency Timer
// Value": HKLM\SYSTEM\CurrentControlSet\Enum\FTDIBUS\<VID, PID,
// serial>\0000\Device Parameters\LatencyTimer).
std::vector<TSerialPortInfo> DeviceManagerPorts()
{
    std::vector<TSerialPortInfo> Ports;
    const HDEVINFO Set = ::SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (Set == INVALID_HANDLE_VALUE)
        return Ports;
    for (DWORD i = 0;; ++i) {
        SP_DEVINFO_DATA Info{};
        Info.cbSize = sizeof Info;
        if (!::SetupDiEnumDeviceInfo(Set, i, &Info))
            break;
        TSerialPortInfo P;
        const HKEY Key = ::SetupDiOpenDevRegKey(Set, &Info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (Key == INVALID_HANDLE_VALUE)
            continue;
        P.Path = RegistryText(Key, "PortName");
        P.LatencyMs = RegistryNumber(Key, "LatencyTimer");
        ::RegCloseKey(Key);
        if (P.Path.size() < 4 || !SameText(P.Path.substr(0, 3), "COM"))
            continue;   // a printer port of the same class
        P.FriendlyName = DeviceProperty(Set, Info, SPDRP_FRIENDLYNAME);
        P.Manufacturer = DeviceProperty(Set, Info, SPDRP_MFG);
        P.Product = DeviceProperty(Set, Info, SPDRP_DEVICEDESC);
        char Id[512];
        if (::SetupDiGetDeviceInstanceIdA(Set, &Info, Id, sizeof Id, nullptr))
            P.Usb = ParseUsbInstanceId(Id, P.Vid, P.Pid, P.Serial);
        Ports.push_back(P);
    }
    ::SetupDiDestroyDeviceInfoList(Set);
    return Ports;
}

}  // namespace

std::vector<TSerialPortInfo> ListSerialPorts()
{
    std::vector<TSerialPortInfo> Ports = DeviceManagerPorts();
    auto Known = [&Ports](const std::string &Name) {
        return std::any_of(Ports.begin(), Ports.end(),
                           [&Name](const TSerialPortInfo &P) { return Upper(P.Path) == Upper(Name); });
    };
    for (TSerialPortInfo &R : RegisteredPorts()) {
        auto It = std::find_if(Ports.begin(), Ports.end(),
                               [&R](const TSerialPortInfo &P) { return Upper(P.Path) == Upper(R.Path); });
        if (It == Ports.end())
            Ports.push_back(R);
        else
            It->Note = R.Note;
    }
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

int WindowsLatencyTimer(const std::string &Name)
{
    std::string Bare = Name;
    if (Bare.rfind("\\\\.\\", 0) == 0)
        Bare = Bare.substr(4);
    for (const TSerialPortInfo &P : DeviceManagerPorts())
        if (SameText(P.Path, Bare))
            return P.LatencyMs;
    return -1;
}
#else
std::vector<TSerialPortInfo> ListSerialPorts(const std::string &DevRoot, const std::string &SysRoot, bool Probe)
{
    std::vector<TSerialPortInfo> Ports;
    const fs::path Dev(DevRoot);
    const fs::path Sys(SysRoot);
    const fs::path SysTty = Sys / "class" / "tty";
    std::error_code Ec;

    // The by-id links, by the device they name.
    std::map<std::string, std::vector<std::string>> Links;
    std::vector<std::string> LinkTargets;
    const fs::path ById = Dev / "serial" / "by-id";
    for (const std::string &Name : NamesWithPrefix(ById, "")) {
        const fs::path Link = fs::read_symlink(ById / Name, Ec);
        if (Ec)
            continue;
        const std::string Target = (Link.is_absolute() ? Link : (ById / Link).lexically_normal()).string();
        if (Links[Target].empty())
            LinkTargets.push_back(Target);
        Links[Target].push_back((ById / Name).string());
    }
    auto Listed = [&Ports](const std::string &Path) {
        return std::any_of(Ports.begin(), Ports.end(), [&Path](const TSerialPortInfo &P) { return P.Path == Path; });
    };
    auto Add = [&](TSerialPortInfo P) {
        P.ById = Links[P.Path];
        Ports.push_back(std::move(P));
    };

    for (const char *Prefix : {"ttyUSB", "ttyACM"})
        for (const std::string &Name : NamesWithPrefix(Dev, Prefix))
            Add(DescribeTty(Name, Dev, Sys));
    // Other USB serial drivers name their ttys themselves.
    for (const std::string &Name : NamesWithPrefix(SysTty, "tty")) {
        if (Listed((Dev / Name).string()) || !fs::exists(Dev / Name, Ec))
            continue;
        TSerialPortInfo P = DescribeTty(Name, Dev, Sys);
        if (P.Usb)
            Add(std::move(P));
    }
    for (const std::string &Target : LinkTargets) {
        if (Listed(Target))
            continue;
        TSerialPortInfo P = DescribeTty(fs::path(Target).filename().string(), fs::path(Target).parent_path(), Sys);
        P.Path = Target;
        Add(std::move(P));
    }

    // The 8250 driver registers a row of ttyS placeholders whatever the
    // machine has; only those with a UART found behind them are ports.
    for (const std::string &Name : NamesWithPrefix(Dev, "ttyS")) {
        const int Type = UartTypeOf(SysTty / Name, Dev / Name, Probe);
        if (Type <= 0)   // PORT_UNKNOWN, or nothing known
            continue;
        TSerialPortInfo P;
        P.Path = (Dev / Name).string();
        const char *Uart = UartName(Type);
        P.Note = Uart ? Uart : "UART type " + std::to_string(Type);
        Add(std::move(P));
    }
    return Ports;
}

int LatencyTimer(const std::string &Tty, bool Lower, const std::string &SysRoot)
{
    const fs::path File = LatencyFile(Tty, SysRoot);
    if (Lower && ::access(File.c_str(), W_OK) == 0) {
        // 1 ms, the shortest the chip takes (AN232B-04, "Adjusting the
        // Receive Buffer Latency Timer": 1 to 255 ms).
        std::ofstream Out(File);
        Out << "1\n";
    }
    return ReadLatency(File);
}
#endif
