// The device a job writes to.

#include "device_gate.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

// PAPPL devices whose connection was broken, with the writes they had
// made: PAPPL keeps such a device open while jobs are queued, so the next
// jobs open their own. A device with fewer writes is a new one that PAPPL
// opened at the same address.
std::mutex g_brokenMutex;
std::map<pappl_device_t*, size_t> g_broken;

// The write count serves as the mark that tells one device from a later one at the same address:
// BreakDeviceConnection stores it and IsBroken compares it.
size_t WritesOf(pappl_device_t* device) {
    pappl_devmetrics_t metrics;
    papplDeviceGetMetrics(device, &metrics);
    return metrics.write_requests;
}

// With 40 writes stored, a device at that address showing 40 or more is still the broken one. One
// showing 3 is a new device, so its stale entry is erased before it can count as broken later.
bool IsBroken(pappl_device_t* device) {
    std::lock_guard<std::mutex> lock(g_brokenMutex);
    const auto broken = g_broken.find(device);
    if (broken == g_broken.end()) return false;
    if (WritesOf(device) >= broken->second) return true;
    g_broken.erase(broken);
    return false;
}

// Ports and addresses are compared in network byte order on both sides, so no conversion is
// needed. The family is checked before each cast, and differing families do not match.
bool SamePeer(const sockaddr_storage& peer, const http_addr_t& addr) {
    if (peer.ss_family == AF_INET && addr.addr.sa_family == AF_INET) {
        const sockaddr_in& a = reinterpret_cast<const sockaddr_in&>(peer);
        return a.sin_port == addr.ipv4.sin_port && a.sin_addr.s_addr == addr.ipv4.sin_addr.s_addr;
    }
    if (peer.ss_family == AF_INET6 && addr.addr.sa_family == AF_INET6) {
        const sockaddr_in6& a = reinterpret_cast<const sockaddr_in6&>(peer);
        return a.sin6_port == addr.ipv6.sin6_port &&
               memcmp(&a.sin6_addr, &addr.ipv6.sin6_addr, sizeof a.sin6_addr) == 0;
    }
    return false;
}

}  // namespace

// A null papplDevice also leads to a device of the job's own. The caller keeps both pointers,
// because CloseJobDevice compares them to tell who owns the device.
pappl_device_t* OpenJobDevice(pappl_job_t* job, pappl_device_t* papplDevice) {
    pappl_printer_t* printer = papplJobGetPrinter(job);
    const char* pszUri = papplPrinterGetDeviceURI(printer);
    if (pszUri && strncmp(pszUri, "file:", 5) != 0 && papplDevice && !IsBroken(papplDevice))
        return papplDevice;
    if (!pszUri) return nullptr;
    return papplDeviceOpen(pszUri, papplJobGetName(job), papplLogDevice,
                           papplPrinterGetSystem(printer));
}

void CloseJobDevice(pappl_device_t* device, pappl_device_t* papplDevice) {
    if (device && device != papplDevice) papplDeviceClose(device);
}

void BreakDeviceConnection(pappl_device_t* device, pappl_device_t* papplDevice,
                           const char* pszUri) {
    char szScheme[32], szUser[256], szHost[256], szResource[256];
    int port = 0;
    if (!device || !pszUri ||
        httpSeparateURI(HTTP_URI_CODING_ALL, pszUri, szScheme, sizeof szScheme, szUser,
                        sizeof szUser, szHost, sizeof szHost, &port, szResource,
                        sizeof szResource) < HTTP_URI_STATUS_OK ||
        strcmp(szScheme, "socket") != 0)
        return;
    // A host name can resolve to several addresses, so each socket is compared with the whole
    // list.
    http_addrlist_t* pList = httpAddrGetList(szHost, AF_UNSPEC, std::to_string(port).c_str());
    if (!pList) return;
    if (DIR* pDir = opendir("/proc/self/fd")) {
        while (const dirent* pEntry = readdir(pDir)) {
            const int fd = atoi(pEntry->d_name);
            // atoi turns "." and ".." into 0, so the digit test keeps them from being taken for
            // descriptor 0. The descriptor of this directory listing is skipped too.
            if (pEntry->d_name[0] < '0' || pEntry->d_name[0] > '9' || fd == dirfd(pDir)) continue;
            sockaddr_storage peer;
            socklen_t length = sizeof peer;
            // Files, pipes and listening sockets have no peer and drop out here.
            if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
            // shutdown leaves the descriptor open, so its number cannot be reused while the device
            // still holds it.
            for (http_addrlist_t* p = pList; p; p = p->next)
                if (SamePeer(peer, p->addr)) shutdown(fd, SHUT_RDWR);
        }
        closedir(pDir);
    }
    httpAddrFreeList(pList);
    // Only PAPPL's shared device is remembered, since a job's own device is closed by
    // CloseJobDevice.
    if (device == papplDevice) {
        std::lock_guard<std::mutex> lock(g_brokenMutex);
        g_broken[papplDevice] = WritesOf(papplDevice);
    }
}
