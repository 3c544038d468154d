// The entries of the port list. See portlist.h.

#include "portlist.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
std::string Upper(std::string s)
{
    for (char &c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
#endif

// A port found again across listings: its by-id link, else its device.
std::string IdentityOf(const TSerialPortInfo &P)
{
    return P.ById.empty() ? P.Path : P.ById.front();
}

bool SameInfo(const std::optional<TSerialPortInfo> &a, const std::optional<TSerialPortInfo> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    return a->Path == b->Path && a->ById == b->ById && a->Note == b->Note && a->Usb == b->Usb && a->Vid == b->Vid
           && a->Pid == b->Pid && a->Product == b->Product && a->Serial == b->Serial
           && a->FriendlyName == b->FriendlyName && a->LatencyMs == b->LatencyMs;
}

}  // namespace

bool TPortEntry::operator==(const TPortEntry &o) const
{
    return Number == o.Number && Device == o.Device && Mapped == o.Mapped && Offered == o.Offered
           && SameInfo(Found, o.Found);
}

bool SameDevice(const std::string &Device, const TSerialPortInfo &P)
{
#ifdef _WIN32
    std::string Bare = Device;
    if (Bare.rfind("\\\\.\\", 0) == 0)
        Bare = Bare.substr(4);
    return Upper(Bare) == Upper(P.Path);
#else
    if (Device == P.Path || std::find(P.ById.begin(), P.ById.end(), Device) != P.ById.end())
        return true;
    // Two paths to one node (a link made by hand): the same file.
    std::error_code Ec;
    return fs::equivalent(Device, P.Path, Ec) && !Ec;
#endif
}

std::vector<TPortEntry> BuildPortEntries(int Count, const std::vector<std::pair<int, std::string>> &Mapped,
                                         const std::vector<TSerialPortInfo> &Present,
                                         const std::vector<TPortEntry> &Previous)
{
    std::vector<TPortEntry> Entries(size_t(std::max(0, Count)));
    std::vector<bool> Shown(Present.size(), false);
    auto FindPresent = [&](const std::string &Device) -> int {
        for (size_t i = 0; i < Present.size(); ++i)
            if (SameDevice(Device, Present[i]))
                return int(i);
        return -1;
    };
    for (int n = 1; n <= Count; ++n) {
        TPortEntry &E = Entries[size_t(n - 1)];
        E.Number = n;
        E.Device = DefaultPortDevice(n);
        for (const auto &[Port, Device] : Mapped)
            if (Port == n) {
                E.Device = Device;
                E.Mapped = true;
            }
        if (const int i = FindPresent(E.Device); i >= 0) {
            E.Found = Present[size_t(i)];
            Shown[size_t(i)] = true;
        }
    }
    auto Free = [](const TPortEntry &E) { return !E.Mapped && !E.Offered && !E.Found; };
    auto Offer = [](TPortEntry &E, const TSerialPortInfo &P) {
        E.Device = P.Path;
        E.Offered = true;
        E.Found = P;
    };
    // An adapter offered before keeps its entry.
    for (size_t i = 0; i < Present.size(); ++i) {
        if (Shown[i])
            continue;
        for (const TPortEntry &Old : Previous) {
            if (!Old.Offered || !Old.Found || IdentityOf(*Old.Found) != IdentityOf(Present[i]) || Old.Number < 1
                || Old.Number > Count)
                continue;
            TPortEntry &E = Entries[size_t(Old.Number - 1)];
            if (Free(E)) {
                Offer(E, Present[i]);
                Shown[i] = true;
            }
        }
    }
    for (size_t i = 0; i < Present.size(); ++i) {
        if (Shown[i])
            continue;
        const auto It = std::find_if(Entries.begin(), Entries.end(), Free);
        if (It == Entries.end())
            break;
        Offer(*It, Present[i]);
    }
    return Entries;
}

std::string PortEntryDetail(const TPortEntry &E)
{
    std::string Text = E.Device + ": ";
    if (!E.Found)
        return Text + "нет устройства";
    const TSerialPortInfo &P = *E.Found;
    std::vector<std::string> Parts;
    if (P.Usb) {
        if (!P.Product.empty())
            Parts.push_back(P.Product);
        Parts.push_back(UsbIdText(P));
    }
    if (!P.FriendlyName.empty())
        Parts.push_back(P.FriendlyName);
    // The by-id name tells the adapter apart where the entry opens another path.
    if (!P.ById.empty() && std::find(P.ById.begin(), P.ById.end(), E.Device) == P.ById.end())
        Parts.push_back(fs::path(P.ById.front()).filename().string());
    if (!P.Usb && P.FriendlyName.empty() && !P.Note.empty())
        Parts.push_back(P.Note);
    if (Parts.empty())
        Parts.push_back("есть");
    for (size_t i = 0; i < Parts.size(); ++i)
        Text += (i ? ", " : "") + Parts[i];
    if (E.Offered)
        Text += " (новый, будет записан в [Ports])";
    return Text;
}

std::string PortEntryStored(const TPortEntry &E)
{
    return E.Found && !E.Found->ById.empty() ? E.Found->ById.front() : E.Device;
}
