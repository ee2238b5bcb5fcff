// Fences for faults of PAPPL 1.3.1 that no public call avoids. Each takes
// over one of PAPPL's internal functions: the executable's definition is
// the one PAPPL's own calls reach (they go through the dynamic linker), and
// the original is found behind it. Built only against PAPPL 1.3
// (app/CMakeLists.txt); the end-to-end tests show each fault's cure.

#include <dlfcn.h>

#include "job_queue.h"

namespace {

template <typename Fn>
Fn Original(const char* pszName) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, pszName));
}

}  // namespace

// job.c, _papplPrinterCheckJobs, starts this function on a thread for the
// newest pending job, and may start it twice for one job (job_queue.h).
extern "C" void* _papplJobProcess(pappl_job_t* job) {
    using ProcessFn = void* (*)(pappl_job_t*);
    static const ProcessFn processJob = Original<ProcessFn>("_papplJobProcess");
    if (!processJob) {
        papplLogJob(job, PAPPL_LOGLEVEL_FATAL, "PAPPL's job thread function is missing.");
        return nullptr;
    }
    return PrintQueuedJobs(job, processJob);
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
