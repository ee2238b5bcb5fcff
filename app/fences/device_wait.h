// A job that cannot reach its printer when it starts, and what users see
// meanwhile.
//
// PAPPL 1.3.1's start_job (job-process.c) opens the printer's device with
// the printer locked; when that fails it marks the printer stopped, sleeps
// 5 seconds and tries again, until the device opens, the job is cancelled
// or the server stops. Nothing says why: printer-state-reasons has no
// value for it (pappl_preason_t knows no connecting-to-device), the job
// keeps "Job printing.", and a cancel or a SIGTERM waits out the sleep.
// pappl_fixes.cpp takes over the device open, the sleep and the copying of
// the printer's state attributes and hands each here: while a job thread
// tries, the printer reports connecting-to-device, and offline-report once
// an attempt failed, with the device's reason as printer-state-message;
// the job says it waits, and why, with job-state-reasons printer-stopped;
// the wait between two attempts ends at once on a cancel or a server stop.
// Both reasons go when a job's device opens again.
#ifndef QD_DEVICE_WAIT_H
#define QD_DEVICE_WAIT_H

#include <pappl/pappl.h>

#include "device_gate.h"

// Marks the job the current thread processes while it lives (PAPPL's job
// thread, or the client thread of a streamed raster job).
class DeviceWaitScope {
public:
    explicit DeviceWaitScope(pappl_job_t* job);
    ~DeviceWaitScope();
    DeviceWaitScope(const DeviceWaitScope&) = delete;
    DeviceWaitScope& operator=(const DeviceWaitScope&) = delete;
};

// Opens a device with PAPPL's open; on a thread with a job, the attempt
// and its outcome are noted for the printer and the job.
pappl_device_t* OpenDeviceNoted(DeviceOpenFn open, const char* uri, const char* name,
                                pappl_deverror_cb_t errorCb, void* errorData);

// A sleep on a job thread whose device failed to open is the wait before
// the next attempt: waits up to seconds, ending early when the job is
// cancelled or the server stops, and returns true. Otherwise false (the
// caller sleeps as asked).
bool WaitBeforeNextAttempt(unsigned seconds);

// Adds the printer's device reasons to the printer-state-reasons and
// printer-state-message that PAPPL has just put last into ipp (when the
// client asked for them); after a job failed on its device
// (device_gate.h: DeviceFailure), printer-state-message gives its reason.
void AddDeviceReasons(pappl_printer_t* printer, ipp_t* ipp, bool reasonsAsked, bool messageAsked);

#endif
