// The jobs whose pipeline runs, so that an end of the server that does not
// wait for them stops their children first.
//
// The server ends with _exit while a job may still print (pappl_fixes.cpp:
// PAPPL 1.3.1's teardown is unsafe to run). The job's children, Ghostscript
// and pwgfilter, would outlive it until their next write to the process
// that is gone: Ghostscript through the rest of its page, however long.
// StopRunningJobs passes each running job's cancel on (PrintJob::Cancel:
// SIGTERM to its children) just before that _exit.
#ifndef QD_RUNNING_JOBS_H
#define QD_RUNNING_JOBS_H

#include "print_job.h"

// Notes a job's pipeline as running while it lives.
class RunningJobScope {
public:
    explicit RunningJobScope(qdpipeline::PrintJob* job);
    ~RunningJobScope();
    RunningJobScope(const RunningJobScope&) = delete;
    RunningJobScope& operator=(const RunningJobScope&) = delete;

private:
    qdpipeline::PrintJob* m_job;
};

// Cancels every running job's pipeline; returns at once (the children are
// told, not waited for).
void StopRunningJobs();

#endif
