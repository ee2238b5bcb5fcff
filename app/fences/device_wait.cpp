// A job that cannot reach its printer when it starts (see device_wait.h).

#include "device_wait.h"

#include <chrono>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "device_gate.h"
#include "server_stop.h"

namespace {

// How often the wait between two attempts looks for a cancel or a stop.
constexpr std::chrono::milliseconds kWaitPoll{100};

// What the printer's state attributes add, by printer id.
struct DeviceReasons {
    bool connecting = false;  // a job thread tries to open the device
    bool offline = false;     // an attempt failed; no job has reached it since
    std::string why;          // the device's message of the last failure
};

std::mutex g_mutex;
std::map<int, DeviceReasons> g_printers;

// The job of this thread, the device's last error message, and whether its
// last open failed (so its next sleep is the wait before the next one).
thread_local pappl_job_t* t_job = nullptr;
thread_local std::string* t_error = nullptr;
thread_local bool t_failed = false;
thread_local bool t_told = false;  // the job says it waits

// PAPPL keeps a device's error callback and its data for the device's
// life, so what stands in for them lives as long as the process: one per
// callback and data pair (PAPPL passes papplLogDevice and its system).
struct ErrorTarget {
    pappl_deverror_cb_t cb;
    void* data;
};

ErrorTarget* TargetOf(pappl_deverror_cb_t cb, void* data) {
    static std::mutex mutex;
    static std::list<ErrorTarget> targets;
    std::lock_guard<std::mutex> lock(mutex);
    for (ErrorTarget& target : targets)
        if (target.cb == cb && target.data == data) return &target;
    targets.push_back({cb, data});
    return &targets.back();
}

// Keeps the message for this thread's open and passes it on.
void NoteDeviceError(const char* message, void* data) {
    if (t_error && message) *t_error = message;
    const ErrorTarget* target = static_cast<const ErrorTarget*>(data);
    if (target->cb) target->cb(message, target->data);
}

int PrinterId() { return papplPrinterGetID(papplJobGetPrinter(t_job)); }

void SetConnecting(bool connecting) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_printers[PrinterId()].connecting = connecting;
}

// Last attribute of that name: the one PAPPL has just added for this
// printer (Get-Printers puts several printers into one message).
ipp_attribute_t* LastNamed(ipp_t* ipp, const char* name) {
    ipp_attribute_t* found = nullptr;
    for (ipp_attribute_t* attr = ippFirstAttribute(ipp); attr; attr = ippNextAttribute(ipp)) {
        const char* attrName = ippGetName(attr);
        if (attrName && strcmp(attrName, name) == 0) found = attr;
    }
    return found;
}

// PAPPL's value is a constant string, which ippSetString would keep by its
// pointer: the attribute is made anew with a copy.
void ReplaceMessage(ipp_t* ipp, ipp_attribute_t* attr, const std::string& message) {
    if (!attr) return;
    const ipp_tag_t group = ippGetGroupTag(attr);
    ippDeleteAttribute(ipp, attr);
    ippAddString(ipp, group, IPP_TAG_TEXT, "printer-state-message", nullptr, message.c_str());
}

}  // namespace

DeviceWaitScope::DeviceWaitScope(pappl_job_t* job) {
    t_job = job;
    t_failed = false;
    t_told = false;
}

DeviceWaitScope::~DeviceWaitScope() {
    if (t_job && t_failed) SetConnecting(false);
    t_job = nullptr;
    t_failed = false;
    t_told = false;
}

// Called by PAPPL with the printer's write lock held: only the job's own
// lock may be taken here.
pappl_device_t* OpenDeviceNoted(DeviceOpenFn open, const char* uri, const char* name,
                                pappl_deverror_cb_t errorCb, void* errorData) {
    if (!t_job) return open(uri, name, errorCb, errorData);
    SetConnecting(true);
    std::string error;
    t_error = &error;
    pappl_device_t* device = open(uri, name, NoteDeviceError, TargetOf(errorCb, errorData));
    t_error = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        DeviceReasons& reasons = g_printers[PrinterId()];
        reasons.connecting = false;
        reasons.offline = device == nullptr;
        reasons.why = device ? "" : error;
    }
    t_failed = device == nullptr;
    if (device && t_told) {
        papplJobSetReasons(t_job, PAPPL_JREASON_NONE, PAPPL_JREASON_PRINTER_STOPPED);
        papplJobSetMessage(t_job, "Job printing.");
        papplLogJob(t_job, PAPPL_LOGLEVEL_INFO, "The printer can be reached again.");
        t_told = false;
    }
    return device;
}

bool WaitBeforeNextAttempt(unsigned seconds) {
    if (!t_job || !t_failed) return false;
    SetConnecting(true);
    if (!t_told) {
        std::string why;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            why = g_printers[PrinterId()].why;
        }
        if (why.empty()) why = "the device cannot be opened";
        papplJobSetReasons(t_job, PAPPL_JREASON_PRINTER_STOPPED, PAPPL_JREASON_NONE);
        papplJobSetMessage(t_job, "Waiting for the printer (%s); trying again every %u seconds.",
                           why.c_str(), seconds);
        papplLogJob(t_job, PAPPL_LOGLEVEL_WARN,
                    "Waiting for the printer (%s); trying again every %u seconds.", why.c_str(),
                    seconds);
        t_told = true;
    }
    pappl_system_t* system = papplPrinterGetSystem(papplJobGetPrinter(t_job));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        const bool stopping = ServerStopping(system);
        if (papplJobIsCanceled(t_job) || stopping) {
            // No more attempts follow. PAPPL 1.3.1 tries again until the
            // job is cancelled, even while the server ends (which waits
            // for every job): so a server that ends cancels the job, saying
            // why.
            SetConnecting(false);
            papplJobSetReasons(t_job,
                               stopping ? PAPPL_JREASON_ABORTED_BY_SYSTEM : PAPPL_JREASON_NONE,
                               PAPPL_JREASON_PRINTER_STOPPED);
            if (stopping && !papplJobIsCanceled(t_job)) {
                papplJobSetMessage(t_job,
                                   "Not printed: the server stopped while the printer could not be "
                                   "reached.");
                papplLogJob(t_job, PAPPL_LOGLEVEL_WARN,
                            "Not printed: the server stopped while the printer could not be "
                            "reached.");
                papplJobCancel(t_job);
            }
            t_failed = false;
            return true;
        }
        std::this_thread::sleep_for(kWaitPoll);
    }
    return true;
}

void AddDeviceReasons(pappl_printer_t* printer, ipp_t* ipp, bool reasonsAsked, bool messageAsked) {
    DeviceReasons reasons;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const auto found = g_printers.find(papplPrinterGetID(printer));
        if (found != g_printers.end()) reasons = found->second;
    }
    if (!reasons.connecting && !reasons.offline) {
        const std::string failure = DeviceFailure(printer);
        if (messageAsked && !failure.empty())
            ReplaceMessage(ipp, LastNamed(ipp, "printer-state-message"), failure);
        return;
    }
    ipp_attribute_t* attr = reasonsAsked ? LastNamed(ipp, "printer-state-reasons") : nullptr;
    if (attr) {
        const bool none =
            ippGetCount(attr) == 1 && strcmp(ippGetString(attr, 0, nullptr), "none") == 0;
        int index = none ? 0 : ippGetCount(attr);
        if (reasons.connecting) ippSetString(ipp, &attr, index++, "connecting-to-device");
        if (reasons.offline) ippSetString(ipp, &attr, index, "offline-report");
    }
    attr = messageAsked ? LastNamed(ipp, "printer-state-message") : nullptr;
    if (attr) {
        ReplaceMessage(ipp, attr,
                       reasons.offline
                           ? "The printer cannot be reached" +
                                 (reasons.why.empty() ? std::string() : ": " + reasons.why) + "."
                           : std::string("Connecting to the printer."));
    }
}
