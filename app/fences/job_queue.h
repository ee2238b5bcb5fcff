// Which job of a printer prints, and when: one job of a printer at a time
// reaches its device, queued jobs print in the order they were accepted,
// and every job is printed by one thread only.
//
// PAPPL 1.3.1 starts job threads in _papplPrinterCheckJobs (job.c): it
// picks the newest pending job (its active jobs are sorted newest first),
// and the printer counts as busy only once that thread has run start_job
// (job-process.c). Two checks close together (a submission and the end of
// a job) start two threads for one job, both of which finish the job in
// PAPPL, and a raster job streamed by its client's thread can be started a
// second time the same way. Every job thread PAPPL starts runs
// PrintQueuedJobs instead (pappl_fixes.cpp).
#ifndef QD_JOB_QUEUE_H
#define QD_JOB_QUEUE_H

#include <pappl/pappl.h>

// What a job thread PAPPL started does: prints the oldest pending job of
// the printer with processJob (PAPPL's own job thread function) when no
// other job holds the printer, then the next one, and ends without
// touching any job when there is none.
void* PrintQueuedJobs(pappl_job_t* job, void* (*processJob)(pappl_job_t*));

// A raster job streamed by its client's thread takes the printer, or finds
// it taken by another job (false: the job is refused at once). A job the
// queue is printing already holds the printer and gets true.
bool TakePrinterForStream(pappl_job_t* job);

// Gives the printer back after a streamed raster job.
void ReleaseStreamedPrinter(pappl_job_t* job);

// Whether a job holds a printer: it prints, or is about to, or is ending.
bool AnyPrinterHeld();

// A timer callback, run once: PAPPL 1.3.1 starts no thread for the jobs it
// loads from the state file until another job comes, so each printer's
// queue is started here.
bool StartLoadedJobs(pappl_system_t* system, void* data);

#endif
