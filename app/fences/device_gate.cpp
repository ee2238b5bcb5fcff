// The device a job writes to.

#include "device_gate.h"

#include <dirent.h>
#include <errno.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// How often the wait for the printer's end looks at the connection.
constexpr int kEndPollMs = 50;

// Linux's tcp_info goes on past what glibc declares, and only grows
// (<linux/tcp.h>, which libcups's headers exclude); tcpi_bytes_acked came
// with Linux 4.1.
struct TcpInfoBytes {
    tcp_info base;
    uint64_t pacingRate;
    uint64_t maxPacingRate;
    uint64_t bytesAcked;
};

// PAPPL devices whose connection was broken or ended, with the writes they
// had made: PAPPL keeps such a device open while jobs are queued, so the
// next jobs open their own. A device with fewer writes is a new one that PAPPL
// opened at the same address.
std::mutex g_brokenMutex;
std::map<pappl_device_t*, size_t> g_broken;

// DeviceFailure, by printer id.
std::mutex g_failureMutex;
std::map<int, std::string> g_failures;

size_t WritesOf(pappl_device_t* device) {
    pappl_devmetrics_t metrics;
    papplDeviceGetMetrics(device, &metrics);
    return metrics.write_requests;
}

bool IsBroken(pappl_device_t* device) {
    std::lock_guard<std::mutex> lock(g_brokenMutex);
    const auto broken = g_broken.find(device);
    if (broken == g_broken.end()) return false;
    if (WritesOf(device) >= broken->second) return true;
    g_broken.erase(broken);
    return false;
}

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

void MarkEnded(pappl_device_t* device, pappl_device_t* papplDevice) {
    if (device != papplDevice) return;
    std::lock_guard<std::mutex> lock(g_brokenMutex);
    g_broken[papplDevice] = WritesOf(papplDevice);
}

// The sockets of this process connected to the printer of a socket: URI:
// PAPPL's socket device keeps its descriptor to itself, so the job's
// connection is found by the printer's address. With open only, those
// still open both ways (not shut down by this process), which leaves out
// connections broken or ended before.
std::vector<int> PrinterSockets(const char* pszUri, bool open) {
    std::vector<int> found;
    char szScheme[32], szUser[256], szHost[256], szResource[256];
    int port = 0;
    if (!pszUri ||
        httpSeparateURI(HTTP_URI_CODING_ALL, pszUri, szScheme, sizeof szScheme, szUser,
                        sizeof szUser, szHost, sizeof szHost, &port, szResource,
                        sizeof szResource) < HTTP_URI_STATUS_OK ||
        strcmp(szScheme, "socket") != 0)
        return found;
    http_addrlist_t* pList = httpAddrGetList(szHost, AF_UNSPEC, std::to_string(port).c_str());
    if (!pList) return found;
    if (DIR* pDir = opendir("/proc/self/fd")) {
        while (const dirent* pEntry = readdir(pDir)) {
            const int fd = atoi(pEntry->d_name);
            if (pEntry->d_name[0] < '0' || pEntry->d_name[0] > '9' || fd == dirfd(pDir)) continue;
            sockaddr_storage peer;
            socklen_t length = sizeof peer;
            if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
            if (open) {
                tcp_info info;
                socklen_t infoLength = sizeof info;
                if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoLength) != 0 ||
                    (info.tcpi_state != TCP_ESTABLISHED && info.tcpi_state != TCP_CLOSE_WAIT))
                    continue;
            }
            for (http_addrlist_t* p = pList; p; p = p->next)
                if (SamePeer(peer, p->addr)) {
                    found.push_back(fd);
                    break;
                }
        }
        closedir(pDir);
    }
    httpAddrFreeList(pList);
    return found;
}

bool IsSocketUri(const char* pszUri) { return pszUri && strncmp(pszUri, "socket:", 7) == 0; }

// Bytes written to the socket that the printer has not acknowledged yet.
int Unacknowledged(int fd) {
    int queued = 0;
    return ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : 0;
}

// The bytes written to a connection not yet shut down: those acknowledged
// (which count the connection's SYN as one) and those still queued.
size_t BytesWritten(int fd) {
    TcpInfoBytes info;
    memset(&info, 0, sizeof info);
    socklen_t length = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || length < sizeof info ||
        info.bytesAcked == 0)
        return 0;
    return static_cast<size_t>(info.bytesAcked - 1) + static_cast<size_t>(Unacknowledged(fd));
}

// The job's connection among several to the printer's address: the one
// that carried as many bytes as the device wrote; -1 if not exactly one.
int DeviceSocket(const std::vector<int>& sockets, pappl_device_t* device) {
    pappl_devmetrics_t metrics;
    papplDeviceGetMetrics(device, &metrics);
    int found = -1;
    for (const int fd : sockets) {
        if (BytesWritten(fd) != metrics.write_bytes) continue;
        if (found >= 0) return -1;
        found = fd;
    }
    return found;
}

int SocketError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 ? error : errno;
}

}  // namespace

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

void NoteDeviceFailure(pappl_printer_t* printer, const std::string& why) {
    std::lock_guard<std::mutex> lock(g_failureMutex);
    if (why.empty())
        g_failures.erase(papplPrinterGetID(printer));
    else
        g_failures[papplPrinterGetID(printer)] = why;
}

std::string DeviceFailure(pappl_printer_t* printer) {
    std::lock_guard<std::mutex> lock(g_failureMutex);
    const auto found = g_failures.find(papplPrinterGetID(printer));
    return found == g_failures.end() ? std::string() : found->second;
}

void BreakDeviceConnection(pappl_device_t* device, pappl_device_t* papplDevice,
                           const char* pszUri) {
    if (!device) return;
    for (const int fd : PrinterSockets(pszUri, false)) shutdown(fd, SHUT_RDWR);
    MarkEnded(device, papplDevice);
}

PrinterEnd WaitForPrinterEnd(pappl_device_t* device, pappl_device_t* papplDevice,
                             const char* pszUri, const PrinterEndWait& wait, int* pError) {
    *pError = 0;
    if (!device || !IsSocketUri(pszUri)) return PrinterEnd::kNotWatched;
    const std::vector<int> sockets = PrinterSockets(pszUri, true);
    // A reset connection is closed already, and no longer found.
    if (sockets.empty()) return PrinterEnd::kClosedEarly;
    const int fd = sockets.size() == 1 ? sockets.front() : DeviceSocket(sockets, device);
    if (fd < 0) return PrinterEnd::kUnknown;
    MarkEnded(device, papplDevice);
    if (shutdown(fd, SHUT_WR) != 0) {
        *pError = errno;
        return PrinterEnd::kClosedEarly;
    }
    using Clock = std::chrono::steady_clock;
    bool ended = false;  // the printer closed its side
    int queued = Unacknowledged(fd);
    Clock::time_point progress = Clock::now();
    for (;;) {
        if (wait.stop && wait.stop()) return PrinterEnd::kStopped;
        if (ended) {
            // Both sides are shut: poll would report a hang-up at once.
            poll(nullptr, 0, kEndPollMs);
        } else {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, kEndPollMs) > 0) {
                char buffer[1024];
                const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) {
                    progress = Clock::now();
                } else if (n == 0) {
                    ended = true;
                } else if (errno != EAGAIN && errno != EINTR) {
                    *pError = errno;
                    return PrinterEnd::kClosedEarly;
                }
            }
        }
        if (const int error = SocketError(fd)) {
            *pError = error;
            return PrinterEnd::kClosedEarly;
        }
        const int left = Unacknowledged(fd);
        if (left < queued) progress = Clock::now();
        queued = left;
        if (queued == 0 && ended) return PrinterEnd::kTaken;
        const auto idle = Clock::now() - progress;
        if (queued > 0 && idle > std::chrono::seconds(wait.stallSeconds))
            return ended ? PrinterEnd::kClosedEarly : PrinterEnd::kStalled;
        if (queued == 0 && idle > std::chrono::seconds(wait.closeSeconds))
            return PrinterEnd::kNotClosed;
    }
}
