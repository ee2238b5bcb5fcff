// The device a job writes to.

#include "device_gate.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace {

// How often the wait for the printer's end looks at the connection.
constexpr int kEndPollMs = 50;

// PAPPL devices whose connection was broken or ended: PAPPL keeps such a
// device open while jobs are queued, so the next jobs open their own.
// Forgotten when the device closes.
std::mutex g_connectionMutex;
std::set<pappl_device_t*> g_broken;
// The connection of each open network device (OpenDeviceConnection).
std::map<pappl_device_t*, int> g_connections;

// Set on the thread that opens a device, while PAPPL's open runs.
thread_local bool t_opening = false;
thread_local int t_connected = -1;

// DeviceFailure, by printer id.
std::mutex g_failureMutex;
std::map<int, std::string> g_failures;

bool IsBroken(pappl_device_t* device) {
    std::lock_guard<std::mutex> lock(g_connectionMutex);
    return g_broken.count(device) != 0;
}

void MarkEnded(pappl_device_t* device, pappl_device_t* papplDevice) {
    if (device != papplDevice) return;
    std::lock_guard<std::mutex> lock(g_connectionMutex);
    g_broken.insert(papplDevice);
}

// The device's connection, -1 when none was noted.
int ConnectionOf(pappl_device_t* device) {
    std::lock_guard<std::mutex> lock(g_connectionMutex);
    const auto found = g_connections.find(device);
    return found == g_connections.end() ? -1 : found->second;
}

bool IsSocketUri(const char* pszUri) { return pszUri && strncmp(pszUri, "socket:", 7) == 0; }

// Bytes written to the socket that the printer has not acknowledged yet.
int Unacknowledged(int fd) {
    int queued = 0;
    return ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : 0;
}

// Whether the connection is still open both ways: a connection reset is
// closed already.
bool StillOpen(int fd) {
    tcp_info info;
    socklen_t length = sizeof info;
    return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
           (info.tcpi_state == TCP_ESTABLISHED || info.tcpi_state == TCP_CLOSE_WAIT);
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

pappl_device_t* OpenDeviceConnection(DeviceOpenFn open, const char* uri, const char* name,
                                     pappl_deverror_cb_t errorCb, void* errorData) {
    t_opening = true;
    t_connected = -1;
    pappl_device_t* device = open(uri, name, errorCb, errorData);
    const int fd = t_connected;
    t_opening = false;
    t_connected = -1;
    if (device && fd >= 0) {
        fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
        std::lock_guard<std::mutex> lock(g_connectionMutex);
        g_connections[device] = fd;
    }
    return device;
}

void NoteConnected(int fd) {
    if (t_opening) t_connected = fd;
}

void ForgetDeviceConnection(pappl_device_t* device) {
    std::lock_guard<std::mutex> lock(g_connectionMutex);
    g_connections.erase(device);
    g_broken.erase(device);
}

void BreakDeviceConnection(pappl_device_t* device, pappl_device_t* papplDevice) {
    if (!device) return;
    {
        // Under the lock, so the device cannot close meanwhile and its
        // descriptor number go to another connection.
        std::lock_guard<std::mutex> lock(g_connectionMutex);
        const auto found = g_connections.find(device);
        if (found != g_connections.end()) shutdown(found->second, SHUT_RDWR);
    }
    MarkEnded(device, papplDevice);
}

PrinterEnd WaitForPrinterEnd(pappl_device_t* device, pappl_device_t* papplDevice,
                             const char* pszUri, const PrinterEndWait& wait, int* pError) {
    *pError = 0;
    if (!device || !IsSocketUri(pszUri)) return PrinterEnd::kNotWatched;
    // The job's own device: it stays open while the job runs.
    const int fd = ConnectionOf(device);
    if (fd < 0) return PrinterEnd::kUnknown;
    if (!StillOpen(fd)) return PrinterEnd::kClosedEarly;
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
