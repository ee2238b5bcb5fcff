// Per-printer device gate and the retiring of second job threads.

#include "device_gate.h"

#include <pthread.h>

#include <cstring>
#include <map>
#include <set>
#include <utility>

namespace {

using JobKey = std::pair<int, int>;  // printer id, job id

struct GateState {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
    std::map<int, int> owner;   // printer id -> job id printing now
    std::set<JobKey> claimed;   // jobs whose printing has started
    std::set<JobKey> finished;  // jobs whose printing has ended
};

// Never destroyed: a retired thread may still wait on it while the
// process exits.
GateState& Gate() {
    static GateState* pGate = new GateState;
    return *pGate;
}

JobKey KeyOf(pappl_job_t* job) {
    return {papplPrinterGetID(papplJobGetPrinter(job)), papplJobGetID(job)};
}

}  // namespace

bool EnterDeviceGate(pappl_job_t* job) {
    GateState& gate = Gate();
    const JobKey key = KeyOf(job);
    pthread_mutex_lock(&gate.mutex);
    if (!gate.claimed.insert(key).second) {
        pthread_mutex_unlock(&gate.mutex);
        return false;
    }
    while (gate.owner.count(key.first)) pthread_cond_wait(&gate.changed, &gate.mutex);
    gate.owner[key.first] = key.second;
    pthread_mutex_unlock(&gate.mutex);
    return true;
}

void LeaveDeviceGate(pappl_job_t* job) {
    GateState& gate = Gate();
    const JobKey key = KeyOf(job);
    pthread_mutex_lock(&gate.mutex);
    const auto owner = gate.owner.find(key.first);
    if (owner != gate.owner.end() && owner->second == key.second) gate.owner.erase(owner);
    gate.finished.insert(key);
    pthread_cond_broadcast(&gate.changed);
    pthread_mutex_unlock(&gate.mutex);
}

void RetireDuplicateThread(pappl_job_t* job) {
    GateState& gate = Gate();
    const JobKey key = KeyOf(job);
    papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "A second thread for this job is ended.");
    pthread_mutex_lock(&gate.mutex);
    while (!gate.finished.count(key)) pthread_cond_wait(&gate.changed, &gate.mutex);
    pthread_mutex_unlock(&gate.mutex);
    // The job's own thread finishes the job in PAPPL; this one must not.
    pthread_exit(nullptr);
}

pappl_device_t* OpenJobDevice(pappl_job_t* job, pappl_device_t* papplDevice) {
    pappl_printer_t* printer = papplJobGetPrinter(job);
    const char* pszUri = papplPrinterGetDeviceURI(printer);
    if (!pszUri || strncmp(pszUri, "file:", 5) != 0) return papplDevice;
    return papplDeviceOpen(pszUri, papplJobGetName(job), papplLogDevice,
                           papplPrinterGetSystem(printer));
}

void CloseJobDevice(pappl_device_t* device, pappl_device_t* papplDevice) {
    if (device && device != papplDevice) papplDeviceClose(device);
}
