// The printers' job queue over PAPPL 1.3.1's job threads (see job_queue.h).

#include "job_queue.h"

#include <map>
#include <mutex>
#include <thread>

#include "server_stop.h"

// PAPPL's job thread function (job-process.c; pappl_fixes.cpp takes it over).
extern "C" void* _papplJobProcess(pappl_job_t* job);

namespace {

// The job holding each printer (printer id -> job id), and whether the job
// is a raster stream on its client's thread.
struct Holder {
    int jobId = 0;
    bool stream = false;
};

std::mutex g_mutex;
std::map<int, Holder> g_holders;

struct OldestPending {
    pappl_job_t* job = nullptr;
    int id = 0;
};

// A pending job with a document file; a job without one is a raster stream
// that its client's thread prints.
void FindOldestPending(pappl_job_t* job, void* data) {
    OldestPending* pOldest = static_cast<OldestPending*>(data);
    if (papplJobGetState(job) != IPP_JSTATE_PENDING || !papplJobGetFilename(job)) return;
    const int id = papplJobGetID(job);
    if (!pOldest->job || id < pOldest->id) {
        pOldest->job = job;
        pOldest->id = id;
    }
}

// Takes the printer for its oldest pending job; null when the printer is
// held or has no such job.
pappl_job_t* TakeNextJob(pappl_printer_t* printer) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const int printerId = papplPrinterGetID(printer);
    if (g_holders.count(printerId)) return nullptr;
    OldestPending oldest;
    papplPrinterIterateActiveJobs(printer, FindOldestPending, &oldest, 1, 0);
    if (oldest.job) g_holders[printerId] = Holder{oldest.id, false};
    return oldest.job;
}

void ReleasePrinter(pappl_printer_t* printer) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_holders.erase(papplPrinterGetID(printer));
}

}  // namespace

void* PrintQueuedJobs(pappl_job_t* job, void* (*processJob)(pappl_job_t*)) {
    pappl_printer_t* printer = papplJobGetPrinter(job);
    // The job just printed started no thread for the next one (its check
    // found the printer still held), so this thread goes on with it. A
    // server that is ending starts no more jobs: they stay pending.
    while (!ServerStopping(papplPrinterGetSystem(printer))) {
        pappl_job_t* next = TakeNextJob(printer);
        if (!next) break;
        if (next != job)
            papplLogJob(next, PAPPL_LOGLEVEL_DEBUG,
                        "Started in the order accepted, on job %d's thread.", papplJobGetID(job));
        processJob(next);
        ReleasePrinter(printer);
    }
    return nullptr;
}

bool TakePrinterForStream(pappl_job_t* job) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const int printerId = papplPrinterGetID(papplJobGetPrinter(job));
    const auto holder = g_holders.find(printerId);
    if (holder != g_holders.end()) return holder->second.jobId == papplJobGetID(job);
    g_holders[printerId] = Holder{papplJobGetID(job), true};
    return true;
}

void ReleaseStreamedPrinter(pappl_job_t* job) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto holder = g_holders.find(papplPrinterGetID(papplJobGetPrinter(job)));
    if (holder != g_holders.end() && holder->second.stream &&
        holder->second.jobId == papplJobGetID(job))
        g_holders.erase(holder);
}

bool AnyPrinterHeld() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return !g_holders.empty();
}

namespace {

void StartPrinterQueue(pappl_printer_t* printer, void*) {
    OldestPending oldest;
    papplPrinterIterateActiveJobs(printer, FindOldestPending, &oldest, 1, 0);
    if (oldest.job) std::thread(_papplJobProcess, oldest.job).detach();
}

}  // namespace

bool StartLoadedJobs(pappl_system_t* system, void*) {
    papplSystemIteratePrinters(system, StartPrinterQueue, nullptr);
    return false;
}
