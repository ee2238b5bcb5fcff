// Fences for faults of PAPPL 1.3.1 that no public call avoids. Each takes
// over one of PAPPL's functions: the executable's definition is the one
// PAPPL's own calls reach (they go through the dynamic linker), and the
// original is found behind it (pappl_original.h). Built only against PAPPL
// 1.3 (app/CMakeLists.txt), as is pappl_log.cpp, the fence of its log; the
// end-to-end tests show each fault's cure.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "device_gate.h"
#include "device_wait.h"
#include "document_arrival.h"
#include "driver/ipp_choices.h"
#include "job_queue.h"
#include "pappl_original.h"
#include "running_jobs.h"
#include "server_stop.h"
#include "state_file.h"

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

// This thread is in _papplJobCopyDocumentData (for this client), and holds
// StateSaveMutex.
thread_local bool t_copyingDocument = false;
thread_local pappl_client_t* t_copyClient = nullptr;
thread_local bool t_holdsSaveMutex = false;

// The application's save callback and its data, set before the main loop
// starts any thread (papplSystemSetSaveCallback below).
pappl_save_cb_t g_saveCb = nullptr;
void* g_saveData = nullptr;

}  // namespace

// system.c marks the state as changed, and PAPPL's main loop saves it at
// its next turn, up to a second later (server.cpp wakes it every second):
// by then the client that made the change has long had its answer, so a
// process killed in between lost a job it had accepted or a printer, or
// defaults, it had said were set. A thread that changed the state now
// saves it before it answers its client: every answer, IPP or web, starts
// in papplClientRespond or, for a web form sent on to another page,
// papplClientRespondRedirect (client.c), which PAPPL and the add-printer
// page call with no PAPPL lock held. The main loop still saves as before.
namespace {

thread_local bool t_stateChanged = false;

// A save that fails is logged and tried again by the main loop; the change
// itself has been made, so the answer stays what it was.
void SaveBeforeAnswer(pappl_client_t* client) {
    if (!t_stateChanged || !g_saveCb) return;
    t_stateChanged = false;
    g_saveCb(papplClientGetSystem(client), g_saveData);
}

}  // namespace

extern "C" void _papplSystemConfigChanged(pappl_system_t* system) {
    using ChangedFn = void (*)(pappl_system_t*);
    static const ChangedFn changed = Original<ChangedFn>("_papplSystemConfigChanged");
    if (changed) changed(system);
    t_stateChanged = true;
}

extern "C" bool papplClientRespond(pappl_client_t* client, http_status_t code,
                                   const char* pszContentCoding, const char* pszType,
                                   time_t lastModified, size_t length) {
    using RespondFn =
        bool (*)(pappl_client_t*, http_status_t, const char*, const char*, time_t, size_t);
    static const RespondFn respond = Original<RespondFn>("papplClientRespond");
    if (!respond) return false;
    SaveBeforeAnswer(client);
    return respond(client, code, pszContentCoding, pszType, lastModified, length);
}

extern "C" bool papplClientRespondRedirect(pappl_client_t* client, http_status_t code,
                                           const char* pszPath) {
    using RedirectFn = bool (*)(pappl_client_t*, http_status_t, const char*);
    static const RedirectFn redirect = Original<RedirectFn>("papplClientRespondRedirect");
    if (!redirect) return false;
    SaveBeforeAnswer(client);
    return redirect(client, code, pszPath);
}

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
    t_copyClient = client;
    copyDocument(client, job);
    t_copyingDocument = false;
    t_copyClient = nullptr;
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

// job-ipp.c copies a document until its client's connection ends and
// queues what came as the whole document (document_arrival.h): a document
// whose upload ended early is noted, so its job fails when it starts.
extern "C" void _papplJobSubmitFile(pappl_job_t* job, const char* pszFilename) {
    using SubmitFn = void (*)(pappl_job_t*, const char*);
    static const SubmitFn submitFile = Original<SubmitFn>("_papplJobSubmitFile");
    if (!submitFile) return;
    struct stat info;
    if (t_copyingDocument && UploadEndedEarly(t_copyClient) && pszFilename &&
        stat(pszFilename, &info) == 0)
        NoteIncompleteDocument(job, static_cast<size_t>(info.st_size));
    submitFile(job, pszFilename);
}

// A streamed raster job starts on its client's thread (job-process.c),
// which reads the document while the job prints (document_arrival.h).
extern "C" void _papplJobProcessRaster(pappl_job_t* job, pappl_client_t* client) {
    using RasterFn = void (*)(pappl_job_t*, pappl_client_t*);
    static const RasterFn processRaster = Original<RasterFn>("_papplJobProcessRaster");
    if (!processRaster) return;
    DeviceWaitScope scope(job);
    StreamedUpload upload(client);
    processRaster(job, client);
}

namespace {

// PAPPL's open, noting the device's connection (device_gate.h).
pappl_device_t* OpenWithConnection(const char* uri, const char* name, pappl_deverror_cb_t errorCb,
                                   void* errorData) {
    static const DeviceOpenFn open = Original<DeviceOpenFn>("papplDeviceOpen");
    return OpenDeviceConnection(open, uri, name, errorCb, errorData);
}

}  // namespace

// start_job (job-process.c) opens the device with the printer locked and,
// when that fails, sleeps 5 s before the next attempt, telling no one why
// (device_wait.h). The open and the sleep of a job's thread are noted;
// every other caller gets PAPPL's and the C library's own; every
// device's connection is noted (device_gate.h).
extern "C" pappl_device_t* papplDeviceOpen(const char* uri, const char* name,
                                           pappl_deverror_cb_t errorCb, void* errorData) {
    static const DeviceOpenFn open = Original<DeviceOpenFn>("papplDeviceOpen");
    return open ? OpenDeviceNoted(OpenWithConnection, uri, name, errorCb, errorData) : nullptr;
}

// device-network.c, pappl_socket_open, connects a network device with
// libcups's httpAddrConnect2 and keeps the descriptor to itself; job-process.c
// and printer-accessors.c close the device with papplDeviceClose. A stall
// breaks the stalled job's connection only, so both are noted
// (device_gate.h).
extern "C" http_addrlist_t* httpAddrConnect2(http_addrlist_t* addrlist, int* sock, int msec,
                                             int* cancel) {
    using ConnectFn = http_addrlist_t* (*)(http_addrlist_t*, int*, int, int*);
    static const ConnectFn connect = Original<ConnectFn>("httpAddrConnect2");
    if (!connect) return nullptr;
    http_addrlist_t* connected = connect(addrlist, sock, msec, cancel);
    if (connected && sock) NoteConnected(*sock);
    return connected;
}

extern "C" void papplDeviceClose(pappl_device_t* device) {
    using CloseFn = void (*)(pappl_device_t*);
    static const CloseFn close = Original<CloseFn>("papplDeviceClose");
    ForgetDeviceConnection(device);
    if (close) close(device);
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

// system.c, papplSystemRun: a server told to end (SIGTERM or
// Shutdown-System) leaves its main loop only when no printer has an active
// job, or 60 s later, and pending jobs count as active ("jcount +=
// cupsArrayGetCount(printer->active_jobs)"). An ending server starts no
// more jobs (job_queue.h), so jobs kept for the next start held it for a
// minute. Once no job holds a printer (or kEndSeconds after the stop,
// whatever a job still does), the loop's next turn saves the state with
// the application's save callback, where PAPPL's loop saves it, and the
// process ends right after that save, with _exit: PAPPL's client threads
// still run, so exit's destructors are unsafe. The saved jobs, their
// documents in the spool directory, print after the next start, in order.
// A job still printing at the bound is saved as printing and prints again
// from its start (state_file.h), as CUPS prints again a job that was
// printing when it stopped: it is not lost, and the log says, job by job,
// that it prints again. Its children are told to stop just before the
// _exit (running_jobs.h).
namespace {

// A stop ends the server this soon at the latest.
constexpr time_t kEndSeconds = 10;

// Whether the process ends after its next save, whether the last save
// failed and whether the loop's own last save (after it has stopped
// running) was tried. All are used on the main loop's thread only.
bool g_endAfterSave = false;
int g_activeJobs = 0;
bool g_saveFailed = false;
bool g_finalSaveTried = false;

struct ActiveJobs {
    int active = 0;
    int processing = 0;
};

void CountJob(pappl_job_t* job, void* data) {
    ActiveJobs* jobs = static_cast<ActiveJobs*>(data);
    ++jobs->active;
    if (papplJobGetState(job) == IPP_JSTATE_PROCESSING) ++jobs->processing;
}

void CountPrinterJobs(pappl_printer_t* printer, void* data) {
    papplPrinterIterateActiveJobs(printer, CountJob, data, 1, 0);
}

void WarnIfPrinting(pappl_job_t* job, void*) {
    if (papplJobGetState(job) != IPP_JSTATE_PROCESSING) return;
    papplLogPrinter(papplJobGetPrinter(job), PAPPL_LOGLEVEL_WARN,
                    "Job %d was printing when the server ended: it prints again from its first "
                    "page after the next start.",
                    papplJobGetID(job));
}

void WarnPrinterJobs(pappl_printer_t* printer, void*) {
    papplPrinterIterateActiveJobs(printer, WarnIfPrinting, nullptr, 1, 0);
}

// The main loop calls the save callback with no lock held.
bool SaveThenEnd(pappl_system_t* system, void*) {
    // Before the save: an ending server starts no job, so every job that
    // the save finds printing is named here.
    if (g_endAfterSave) papplSystemIteratePrinters(system, WarnPrinterJobs, nullptr);
    const bool saved = g_saveCb(system, g_saveData);
    // PAPPL saves again only after the next change: a save that failed is
    // tried again at the end whatever changes.
    g_saveFailed = !saved;
    if (!papplSystemIsRunning(system)) g_finalSaveTried = true;
    if (!g_endAfterSave) return saved;
    papplLog(system, PAPPL_LOGLEVEL_INFO,
             "Shutting down system; %d active jobs print after the next start.", g_activeJobs);
    StopRunningJobs();
    _exit(saved ? 0 : 1);
}

// A timer: the main loop runs it holding the system's read lock, so it
// only asks for the save, which the loop's next turn (within a second)
// makes.
bool EndWithQueuedJobs(pappl_system_t* system, void*) {
    static time_t stopSeen = 0;
    if (!g_saveCb || !ServerStopping(system)) return true;
    const time_t now = time(nullptr);
    if (stopSeen == 0) stopSeen = now;
    ActiveJobs jobs;
    papplSystemIteratePrinters(system, CountPrinterJobs, &jobs);
    // Without active jobs PAPPL's loop ends by itself.
    if (jobs.active == 0) return true;
    if ((AnyPrinterHeld() || jobs.processing > 0) && now - stopSeen < kEndSeconds) return true;
    g_activeJobs = jobs.active;
    g_endAfterSave = true;
    _papplSystemConfigChanged(system);
    return false;
}

}  // namespace

// The application's save callback (server.cpp), wrapped, brings the end
// above with it.
extern "C" void papplSystemSetSaveCallback(pappl_system_t* system, pappl_save_cb_t cb, void* data) {
    using SetFn = void (*)(pappl_system_t*, pappl_save_cb_t, void*);
    static const SetFn setSave = Original<SetFn>("papplSystemSetSaveCallback");
    if (!setSave) return;
    g_saveCb = cb;
    g_saveData = data;
    setSave(system, cb ? SaveThenEnd : nullptr, nullptr);
    static bool timerAdded = false;
    if (cb && !timerAdded)
        timerAdded = papplSystemAddTimerCallback(system, 0, 1, EndWithQueuedJobs, nullptr);
}

// system.c: papplSystemRun returns once the server has ended, and
// _papplMainloopRunServer then deletes the system (papplSystemDelete),
// freeing its printers and their jobs ("Removing job from history") while
// client threads, which nothing joins, and the job threads that have just
// finished a job still use them: a SIGSEGV at shutdown after a busy load.
// Once the loop has ended and saved the state, nothing is left to do but
// end the process, so it ends here, with _exit (exit's destructors are as
// unsafe); the status says whether the last state was saved: a state that
// could not be saved during the run is tried once more first.
extern "C" void papplSystemRun(pappl_system_t* system) {
    using RunFn = void (*)(pappl_system_t*);
    static const RunFn run = Original<RunFn>("papplSystemRun");
    if (!run) return;
    run(system);
    bool saved = !g_saveFailed;
    if (!saved && !g_finalSaveTried) saved = g_saveCb(system, g_saveData);
    if (!saved)
        papplLog(system, PAPPL_LOGLEVEL_ERROR,
                 "The server ends without its last changes: the state could not be saved.");
    // _exit leaves stdio's buffers unwritten.
    fflush(stdout);
    _exit(saved ? 0 : 1);
}

// printer-driver.c: papplPrinterSetDriverDefaults, which Set-Printer-
// Attributes and the web page of printing defaults end in, stores a vendor
// default without looking at its xxx-supported (brightness-default=99 of
// -20..20 was stored and the next job printed 0 with a warning). A value
// outside it is refused here, before anything is stored: PAPPL then answers
// client-error-attributes-or-values-not-supported, and the web page shows
// its error. The defaults page's media source "auto" is kept (see below).
namespace {

// Set by the defaults page's form on this thread: its media source is auto.
thread_local bool t_formSourceAuto = false;

}  // namespace

extern "C" bool papplPrinterSetDriverDefaults(pappl_printer_t* printer,
                                              pappl_pr_driver_data_t* data, int num_vendor,
                                              cups_option_t* vendor) {
    using SetFn = bool (*)(pappl_printer_t*, pappl_pr_driver_data_t*, int, cups_option_t*);
    static const SetFn setDefaults = Original<SetFn>("papplPrinterSetDriverDefaults");
    const bool sourceAuto = t_formSourceAuto;
    t_formSourceAuto = false;
    if (!setDefaults || !printer || !data) return false;
    ipp_t* pDriver = papplPrinterGetDriverAttributes(printer);
    bool supported = true;
    for (int i = 0; i < data->num_vendor; ++i) {
        const char* pszValue = cupsGetOption(data->vendor[i], num_vendor, vendor);
        const std::string name = std::string(data->vendor[i]) + "-supported";
        ipp_attribute_t* pSupported = ippFindAttribute(pDriver, name.c_str(), IPP_TAG_ZERO);
        if (!pszValue || !pSupported || VendorValueSupported(pSupported, pszValue)) continue;
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Unsupported %s-default=%s: nothing stored.",
                        data->vendor[i], pszValue);
        supported = false;
    }
    ippDelete(pDriver);
    if (!supported) return false;
    if (sourceAuto) snprintf(data->media_default.source, sizeof data->media_default.source, "auto");
    return setDefaults(printer, data, num_vendor, vendor);
}

// printer-webif.c, _papplPrinterWebDefaults: the defaults page offers the
// driver's media sources but not "auto", which media-source-supported
// lists and the printer's default may be, so saving the page unchanged
// turned an "auto" default into the first tray; and a posted "auto" matches
// no source and was ignored. The page's list starts with "auto" (chosen
// when no tray is, as browsers choose the first option), and a form that
// posts it makes the default's source "auto".
extern "C" void papplClientHTMLPuts(pappl_client_t* client, const char* s) {
    using PutsFn = void (*)(pappl_client_t*, const char*);
    static const PutsFn htmlPuts = Original<PutsFn>("papplClientHTMLPuts");
    if (!htmlPuts) return;
    htmlPuts(client, s);
    if (s && strcmp(s, "<select name=\"media-source\">") == 0)
        htmlPuts(client, "<option value=\"auto\">Auto</option>");
}

extern "C" int papplClientGetForm(pappl_client_t* client, cups_option_t** form) {
    using FormFn = int (*)(pappl_client_t*, cups_option_t**);
    static const FormFn getForm = Original<FormFn>("papplClientGetForm");
    t_formSourceAuto = false;
    if (!getForm) return 0;
    const int count = getForm(client, form);
    const char* pszUri = papplClientGetURI(client);
    static const std::string kPage = "/printing";
    const std::string uri = pszUri ? pszUri : "";
    const char* pszSource = count > 0 ? cupsGetOption("media-source", count, *form) : nullptr;
    t_formSourceAuto = uri.size() > kPage.size() &&
                       uri.compare(uri.size() - kPage.size(), kPage.size(), kPage) == 0 &&
                       pszSource && strcmp(pszSource, "auto") == 0;
    return count;
}
