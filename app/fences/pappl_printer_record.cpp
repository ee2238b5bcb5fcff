// Mends through PAPPL 1.3.1's private printer record (see
// pappl_printer_record.h).
//
// The printer-id of printers created while the server runs: PAPPL 1.3.1's papplPrinterCreate
// (pappl/printer.c) adds the attribute "printer-id" with the id it was called with, before
// _papplSystemAddPrinter (pappl/system-printer.c) picks the real one. The
// Create-Printer operation and the web interface call it with 0, so such a
// printer reports printer-id 0 until a restart, and "delete" and "default"
// of the command line, which look the id up, fail on it. The attribute
// lives in the printer's private attributes, which no public function
// reaches; this file reaches it through the layout of PAPPL 1.3.1's
// private printer record, and only after checking every field before it
// against the public accessors, so another layout is left alone. The job
// history's arrays are reached the same way.

#include "pappl_printer_record.h"

#include <pthread.h>

#include <cstring>
#include <mutex>

#include "state_file.h"

// PAPPL's own: marks the state as changed, so its main loop saves it.
extern "C" void _papplSystemConfigChanged(pappl_system_t* system);

namespace {

// The start of struct _pappl_printer_s in PAPPL 1.3.1's
// pappl/printer-private.h, up to the job arrays and the job counters.
struct PrinterHead131 {
    pthread_rwlock_t rwlock;
    pappl_system_t* system;
    int printer_id;
    char *name, *dns_sd_name, *location, *geo_location, *organization, *org_unit;
    pappl_contact_t contact;
    char* resource;
    size_t resourcelen;
    char* uriname;
    ipp_pstate_t state;
    pappl_preason_t state_reasons;
    time_t state_time;
    bool is_accepting, is_stopped, is_deleted;
    char *device_id, *device_uri;
    pappl_device_t* device;
    bool device_in_use;
    char* driver_name;
    pappl_pr_driver_data_t driver_data;
    ipp_t* driver_attrs;
    int num_ready;
    ipp_t* attrs;
    time_t start_time, config_time, status_time;
    char* print_group;
    gid_t print_gid;
    int num_supply;
    pappl_supply_t supply[PAPPL_MAX_SUPPLY];
    pappl_job_t* processing_job;
    bool hold_new_jobs;
    int max_active_jobs, max_completed_jobs, max_preserved_jobs;
    // all_jobs frees a job removed from it (_papplJobDelete).
    cups_array_t *active_jobs, *all_jobs, *completed_jobs;
    int next_job_id, impcompleted;
};

// The first of the record's fields up to the static attributes that does
// not hold what the accessors say, or null when all do.
const char* HeadMismatch(pappl_printer_t* printer) {
    const PrinterHead131* pHead = reinterpret_cast<const PrinterHead131*>(printer);
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(printer, &data);
    if (pHead->system != papplPrinterGetSystem(printer)) return "system";
    if (pHead->printer_id != papplPrinterGetID(printer)) return "printer_id";
    if (pHead->name != papplPrinterGetName(printer)) return "name";
    if (pHead->device_uri != papplPrinterGetDeviceURI(printer)) return "device_uri";
    if (pHead->driver_name != papplPrinterGetDriverName(printer)) return "driver_name";
    if (memcmp(&pHead->driver_data, &data, sizeof data) != 0) return "driver_data";
    if (pHead->num_ready != data.num_source) return "num_ready";
    if (!pHead->attrs) return "attrs";
    return nullptr;
}

// The record's static attributes, or null unless every field before them
// holds what the accessors say.
ipp_t* StaticAttributes(pappl_printer_t* printer) {
    if (HeadMismatch(printer)) return nullptr;
    const PrinterHead131* pHead = reinterpret_cast<const PrinterHead131*>(printer);
    ipp_attribute_t* pName = ippFindAttribute(pHead->attrs, "printer-name", IPP_TAG_NAME);
    const char* pszName = pName ? ippGetString(pName, 0, nullptr) : nullptr;
    return pszName && strcmp(pszName, pHead->name) == 0 ? pHead->attrs : nullptr;
}

}  // namespace

void MendPrinterId(pappl_printer_t* printer) {
    const int id = papplPrinterGetID(printer);
    ipp_t* pAttrs = StaticAttributes(printer);
    if (!pAttrs) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN,
                        "Cannot check printer-id: the printer record is not PAPPL 1.3.1's.");
        return;
    }
    ipp_attribute_t* pId = ippFindAttribute(pAttrs, "printer-id", IPP_TAG_INTEGER);
    if (!pId || ippGetInteger(pId, 0) == id) return;
    // Readers of the attributes hold the printer's lock for reading.
    pthread_rwlock_t* pLock = &reinterpret_cast<PrinterHead131*>(printer)->rwlock;
    pthread_rwlock_wrlock(pLock);
    ippSetInteger(pAttrs, &pId, 0, id);
    pthread_rwlock_unlock(pLock);
    papplLogPrinter(printer, PAPPL_LOGLEVEL_DEBUG, "printer-id set to %d.", id);
}

namespace {

// The first of the record's fields up to the job counters that does not
// hold what the accessors say, or null when all do.
const char* JobRecordMismatch(pappl_printer_t* printer) {
    if (const char* pszField = HeadMismatch(printer)) return pszField;
    const PrinterHead131* pHead = reinterpret_cast<const PrinterHead131*>(printer);
    if (pHead->max_active_jobs != papplPrinterGetMaxActiveJobs(printer)) return "max_active_jobs";
    if (pHead->max_completed_jobs != papplPrinterGetMaxCompletedJobs(printer))
        return "max_completed_jobs";
    if (pHead->max_preserved_jobs != papplPrinterGetMaxPreservedJobs(printer))
        return "max_preserved_jobs";
    if (pHead->next_job_id != papplPrinterGetNextJobID(printer)) return "next_job_id";
    if (pHead->impcompleted != papplPrinterGetImpressionsCompleted(printer)) return "impcompleted";
    if (!pHead->all_jobs) return "all_jobs";
    if (!pHead->completed_jobs) return "completed_jobs";
    return nullptr;
}

// The record's job arrays, or null unless the fields around them hold what
// the accessors say.
PrinterHead131* JobRecord(pappl_printer_t* printer) {
    return JobRecordMismatch(printer) ? nullptr : reinterpret_cast<PrinterHead131*>(printer);
}

struct Trimmed {
    int jobs = 0;
    bool unknownRecord = false;
};

void TrimPrinterHistory(pappl_printer_t* printer, void* data) {
    Trimmed* pTrimmed = static_cast<Trimmed*>(data);
    const int bound = papplPrinterGetMaxCompletedJobs(printer);
    if (bound <= 0 || papplPrinterGetNumberOfCompletedJobs(printer) <= bound) return;
    PrinterHead131* pHead = JobRecord(printer);
    if (!pHead) {
        pTrimmed->unknownRecord = true;
        return;
    }
    // PAPPL's accessors take this lock too: none is called while it is held.
    pthread_rwlock_wrlock(&pHead->rwlock);
    // The completed jobs are sorted newest first.
    for (int count = cupsArrayCount(pHead->completed_jobs); count > bound; --count) {
        void* pJob = cupsArrayIndex(pHead->completed_jobs, count - 1);
        cupsArrayRemove(pHead->completed_jobs, pJob);
        cupsArrayRemove(pHead->all_jobs, pJob);
        ++pTrimmed->jobs;
    }
    pthread_rwlock_unlock(&pHead->rwlock);
}

}  // namespace

bool TrimJobHistories(pappl_system_t* system, void*) {
    // A timer runs holding the system's lock, and a refused job holds
    // StateSaveMutex while it takes a printer's lock and then the system's
    // (state_file.h): while one is refused, the trim waits for the next turn.
    std::unique_lock<std::mutex> refusals(StateSaveMutex(), std::try_to_lock);
    if (!refusals) return true;
    Trimmed trimmed;
    papplSystemIteratePrinters(system, TrimPrinterHistory, &trimmed);
    if (trimmed.jobs > 0) _papplSystemConfigChanged(system);
    if (!trimmed.unknownRecord) return true;
    papplLog(system, PAPPL_LOGLEVEL_WARN,
             "Cannot bound the job history: the printer record is not PAPPL 1.3.1's.");
    return false;
}

namespace {

struct RecordCheck {
    pappl_printer_t* printer = nullptr;
    const char* pszField = nullptr;
};

void CheckPrinterRecord(pappl_printer_t* printer, void* data) {
    RecordCheck* pCheck = static_cast<RecordCheck*>(data);
    if (pCheck->pszField) return;
    pCheck->pszField = JobRecordMismatch(printer);
    if (!pCheck->pszField && !StaticAttributes(printer)) pCheck->pszField = "attrs";
    pCheck->printer = printer;
}

}  // namespace

void CheckPrinterRecords(pappl_system_t* system) {
    RecordCheck check;
    papplSystemIteratePrinters(system, CheckPrinterRecord, &check);
    if (!check.pszField) return;
    papplLog(system, PAPPL_LOGLEVEL_ERROR,
             "The printer record of '%s' is not PAPPL 1.3.1's (its field %s differs from PAPPL's "
             "accessors): printers added from now on keep printer-id 0 until the next start, and "
             "job histories are not trimmed to their bound.",
             papplPrinterGetName(check.printer), check.pszField);
}
