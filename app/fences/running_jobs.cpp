// The jobs whose pipeline runs (see running_jobs.h).

#include "running_jobs.h"

#include <mutex>
#include <set>

namespace {

// Each scope keeps its job in a shared set from construction to destruction, and StopRunningJobs
// cancels whatever the set then holds.
std::mutex g_mutex;
std::set<qdpipeline::PrintJob*> g_running;

}  // namespace

RunningJobScope::RunningJobScope(qdpipeline::PrintJob* job) : m_job(job) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_running.insert(m_job);
}

RunningJobScope::~RunningJobScope() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_running.erase(m_job);
}

void StopRunningJobs() {
    // Held through the loop, so a scope's destructor waits and its job stays listed while Cancel
    // runs; Cancel must not open or end a scope itself, as this mutex is not recursive.
    std::lock_guard<std::mutex> lock(g_mutex);
    for (qdpipeline::PrintJob* job : g_running) job->Cancel();
}
