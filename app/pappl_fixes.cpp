// Fences for faults of PAPPL 1.3.1 that no public call avoids. Each takes
// over one of PAPPL's internal functions: the executable's definition is
// the one PAPPL's own calls reach (they go through the dynamic linker), and
// the original is found behind it. Built only against PAPPL 1.3
// (app/CMakeLists.txt); the end-to-end tests show each fault's cure.

#include <dlfcn.h>

#include "device_wait.h"
#include "job_queue.h"
#include "state_file.h"

namespace {

template <typename Fn>
Fn Original(const char* pszName) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, pszName));
}

}  // namespace

namespace {

using ProcessFn = void* (*)(pappl_job_t*);

// PAPPL's job thread function, run with the job marked for device_wait.h.
void* ProcessNoted(pappl_job_t* job) {
    static const ProcessFn processJob = Original<ProcessFn>("_papplJobProcess");
    DeviceWaitScope scope(job);
    return processJob(job);
}

}  // namespace

// job.c, _papplPrinterCheckJobs, starts this function on a thread for the
// newest pending job, and may start it twice for one job (job_queue.h).
extern "C" void* _papplJobProcess(pappl_job_t* job) {
    if (!Original<ProcessFn>("_papplJobProcess")) {
        papplLogJob(job, PAPPL_LOGLEVEL_FATAL, "PAPPL's job thread function is missing.");
        return nullptr;
    }
    return PrintQueuedJobs(job, ProcessNoted);
}

namespace {

// This thread is in _papplJobCopyDocumentData, and holds StateSaveMutex.
thread_local bool t_copyingDocument = false;
thread_local bool t_holdsSaveMutex = false;

}  // namespace

// job-ipp.c: a job's document arrives; a raster job sent while the printer
// prints, or a document that cannot be stored, is refused by abort_job,
// which flushes the document data and then takes the printer's lock and
// the system's inside it. From that flush to the end the refusal holds
// StateSaveMutex, so no state save (the system's lock, then the printers')
// runs meanwhile (state_file.h).
extern "C" void _papplJobCopyDocumentData(pappl_client_t* client, pappl_job_t* job) {
    using CopyFn = void (*)(pappl_client_t*, pappl_job_t*);
    static const CopyFn copyDocument = Original<CopyFn>("_papplJobCopyDocumentData");
    if (!copyDocument) return;
    t_copyingDocument = true;
    copyDocument(client, job);
    t_copyingDocument = false;
    if (t_holdsSaveMutex) StateSaveMutex().unlock();
    t_holdsSaveMutex = false;
}

extern "C" void _papplClientFlushDocumentData(pappl_client_t* client) {
    using FlushFn = void (*)(pappl_client_t*);
    static const FlushFn flushDocument = Original<FlushFn>("_papplClientFlushDocumentData");
    if (flushDocument) flushDocument(client);
    // Taken after the flush: a slow client's upload holds up no save.
    if (t_copyingDocument && !t_holdsSaveMutex) {
        StateSaveMutex().lock();
        t_holdsSaveMutex = true;
    }
}

// A streamed raster job starts on its client's thread (job-process.c).
extern "C" void _papplJobProcessRaster(pappl_job_t* job, pappl_client_t* client) {
    using RasterFn = void (*)(pappl_job_t*, pappl_client_t*);
    static const RasterFn processRaster = Original<RasterFn>("_papplJobProcessRaster");
    if (!processRaster) return;
    DeviceWaitScope scope(job);
    processRaster(job, client);
}

// start_job (job-process.c) opens the device with the printer locked and,
// when that fails, sleeps 5 s before the next attempt, telling no one why
// (device_wait.h). The open and the sleep of a job's thread are noted;
// every other caller gets PAPPL's and the C library's own.
extern "C" pappl_device_t* papplDeviceOpen(const char* uri, const char* name,
                                           pappl_deverror_cb_t errorCb, void* errorData) {
    static const DeviceOpenFn open = Original<DeviceOpenFn>("papplDeviceOpen");
    return open ? OpenDeviceNoted(open, uri, name, errorCb, errorData) : nullptr;
}

extern "C" unsigned int sleep(unsigned int seconds) {
    using SleepFn = unsigned int (*)(unsigned int);
    static const SleepFn realSleep = Original<SleepFn>("sleep");
    if (WaitBeforeNextAttempt(seconds)) return 0;
    return realSleep ? realSleep(seconds) : seconds;
}

// printer-ipp.c: printer-state-reasons and printer-state-message for
// Get-Printer-Attributes, Get-Printers and the printer's events.
extern "C" void _papplPrinterCopyStateNoLock(pappl_printer_t* printer, ipp_tag_t groupTag,
                                             ipp_t* ipp, pappl_client_t* client, cups_array_t* ra) {
    using CopyFn = void (*)(pappl_printer_t*, ipp_tag_t, ipp_t*, pappl_client_t*, cups_array_t*);
    static const CopyFn copyState = Original<CopyFn>("_papplPrinterCopyStateNoLock");
    if (!copyState) return;
    copyState(printer, groupTag, ipp, client, ra);
    char szReasons[] = "printer-state-reasons", szMessage[] = "printer-state-message";
    AddDeviceReasons(printer, ipp, !ra || cupsArrayFind(ra, szReasons),
                     !ra || cupsArrayFind(ra, szMessage));
}

// job-ipp.c checks "document-format" against the printer's static
// attributes, where PAPPL 1.3.1 never puts document-format-supported (it
// lives in the driver's attributes, printer-driver.c), so any format was
// accepted and its job aborted later. A format the driver does not list
// is refused here, when the job is sent.
extern "C" bool _papplJobValidateDocumentAttributes(pappl_client_t* client) {
    using ValidateFn = bool (*)(pappl_client_t*);
    static const ValidateFn validate = Original<ValidateFn>("_papplJobValidateDocumentAttributes");
    if (!validate || !validate(client)) return false;
    if (papplClientGetOperation(client) == IPP_OP_CREATE_JOB) return true;
    const char* pszFormat = ippGetString(
        ippFindAttribute(papplClientGetRequest(client), "document-format", IPP_TAG_MIMETYPE), 0,
        nullptr);
    pappl_printer_t* printer = papplClientGetPrinter(client);
    if (!pszFormat || !printer) return true;
    ipp_t* pDriver = papplPrinterGetDriverAttributes(printer);
    ipp_attribute_t* pSupported =
        ippFindAttribute(pDriver, "document-format-supported", IPP_TAG_MIMETYPE);
    const bool supported = !pSupported || ippContainsString(pSupported, pszFormat);
    ippDelete(pDriver);
    if (supported) return true;
    papplClientRespondIPP(client, IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED,
                          "Unsupported document format '%s'.", pszFormat);
    return false;
}
