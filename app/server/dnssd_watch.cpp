// Re-registration once the system bus appears.

#include "dnssd_watch.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qd_resources.h"

namespace {

constexpr const char* kDefaultBus = "unix:path=/run/dbus/system_bus_socket";

std::atomic<bool> g_busSeen{false};

void Readvertise(pappl_printer_t* printer, void*) { AdvertisePrinter(printer); }

// The first entry of a D-Bus address list that is a Unix socket, as a
// sockaddr_un path ('\0' first for an abstract name); "" for none.
std::string UnixBusSocket(const std::string& address) {
    size_t start = 0;
    while (start < address.size()) {
        size_t end = address.find(';', start);
        if (end == std::string::npos) end = address.size();
        const std::string entry = address.substr(start, end - start);
        start = end + 1;
        if (entry.compare(0, 5, "unix:") != 0) continue;
        size_t key = 5;
        while (key < entry.size()) {
            size_t comma = entry.find(',', key);
            if (comma == std::string::npos) comma = entry.size();
            const std::string pair = entry.substr(key, comma - key);
            key = comma + 1;
            if (pair.compare(0, 5, "path=") == 0) return pair.substr(5);
            if (pair.compare(0, 9, "abstract=") == 0) return std::string(1, '\0') + pair.substr(9);
        }
    }
    return "";
}

}  // namespace

void AdvertisePrinter(pappl_printer_t* printer) {
    char szName[256];
    if (papplPrinterGetDNSSDName(printer, szName, sizeof szName))
        papplPrinterSetDNSSDName(printer, szName);
}

bool SystemBusAnswers() {
    const char* pszAddress = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string path = UnixBusSocket(pszAddress && *pszAddress ? pszAddress : kDefaultBus);
    sockaddr_un address;
    if (path.empty() || path.size() > sizeof address.sun_path) return false;
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return false;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.data(), path.size());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    return connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length) == 0;
}

void StartBusWatch() { g_busSeen = SystemBusAnswers(); }

bool WatchSystemBus(pappl_system_t* system, void*) {
    if (g_busSeen || !SystemBusAnswers()) return true;
    g_busSeen = true;
    // Timers run under the system's read lock, so only the printers are
    // registered here; PAPPL registers the system itself again once its
    // client sees Avahi running.
    papplLog(system, PAPPL_LOGLEVEL_INFO, "The system bus is up: registering the printers again.");
    papplSystemIteratePrinters(system, Readvertise, nullptr);
    return true;
}
