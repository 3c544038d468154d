// The port list of the command line. See cliports.h.

#include "cliports.h"

#include <nlohmann/json.hpp>

#include "clilang.h"

namespace {

std::string LatencyNote(const TSerialPortInfo &P)
{
    if (P.LatencyMs < SIO_SLOW_LATENCY_MS)
        return {};
    std::string Note = "  latency timer " + std::to_string(P.LatencyMs) + " ms: every reply may wait up to "
                       + std::to_string(P.LatencyMs) + " ms";
#ifdef _WIN32
    Note += "; set 1 ms in the port's advanced properties (README, \"USB adapters\")";
#else
    Note += P.LatencyWritable ? "; opening sets it to 1 ms"
                              : "; opening asks the driver for low latency (README, \"USB adapters\")";
#endif
    return Note + "\n";
}

}  // namespace

std::string PortsText(const std::vector<TSerialPortInfo> &Ports)
{
    if (Ports.empty())
        return Tr("No serial ports found.\n", "Последовательные порты не найдены.\n");
    std::string Text;
    for (const TSerialPortInfo &P : Ports) {
        std::string Line = P.Path;
        if (P.Usb) {
            Line += "  " + UsbIdText(P);
            std::string Name = P.Product;
            if (!P.Manufacturer.empty() && Name.find(P.Manufacturer) == std::string::npos)
                Name = P.Manufacturer + (Name.empty() ? "" : " " + Name);
            if (!Name.empty())
                Line += "  " + Name;
            if (!P.Serial.empty())
                Line += "  serial " + P.Serial;
        }
        if (!P.FriendlyName.empty())
            Line += "  \"" + P.FriendlyName + "\"";
        if (!P.Note.empty())
            Line += "  (" + P.Note + ")";
        Text += Line + "\n";
        for (const std::string &Link : P.ById)
            Text += "  " + Link + "\n";
        if (P.Usb)
            Text += "  --port " + UsbMatchText(P) + "\n";
        Text += LatencyNote(P);
    }
    return Text;
}

std::string PortsJson(const std::vector<TSerialPortInfo> &Ports)
{
    nlohmann::ordered_json List = nlohmann::ordered_json::array();
    for (const TSerialPortInfo &P : Ports) {
        nlohmann::ordered_json J;
        J["device"] = P.Path;
        J["by_id"] = P.ById;
        if (P.Usb) {
            nlohmann::ordered_json U;
            U["vid"] = UsbIdText(P).substr(0, 4);
            U["pid"] = UsbIdText(P).substr(5);
            U["manufacturer"] = P.Manufacturer;
            U["product"] = P.Product;
            U["serial"] = P.Serial;
            U["match"] = UsbMatchText(P);
            J["usb"] = U;
        } else {
            J["usb"] = false;
        }
        J["note"] = P.Note;
        J["friendly_name"] = P.FriendlyName;
        J["latency_ms"] = P.LatencyMs >= 0 ? nlohmann::ordered_json(P.LatencyMs) : nlohmann::ordered_json(nullptr);
        J["latency_writable"] = P.LatencyWritable;
        List.push_back(J);
    }
    // Bytes that are no UTF-8 (a product string of a broken descriptor)
    // become U+FFFD rather than ending the command.
    return List.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string SlowLatencyLine(const TSioLatency &Latency)
{
    if (Latency.TimerMs < SIO_SLOW_LATENCY_MS)
        return {};
    return Tr("the adapter's latency timer is ", "таймер задержки адаптера ") + std::to_string(Latency.TimerMs)
           + Tr(" ms: every reply of the loader may wait that long (README, \"USB adapters\", tells how to set 1 ms)",
                " мс: каждый ответ загрузчика может ждать столько же (README, \"USB adapters\", объясняет, как "
                "поставить 1 мс)");
}
