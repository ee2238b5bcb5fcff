// Mends that reach into PAPPL 1.3.1's private printer record: the
// printer-id of a printer created while the server runs, and the bound on
// the job history. Each use first checks the record's fields against
// PAPPL's public getters and leaves a record of another layout alone.
#ifndef QD_PAPPL_PRINTER_RECORD_H
#define QD_PAPPL_PRINTER_RECORD_H

#include <pappl/pappl.h>

// PAPPL 1.3.1 gives a printer created while the server runs the attribute
// printer-id 0; call from the printer-created callback, once the printer
// has its id, to set the real one.
void MendPrinterId(pappl_printer_t* printer);

// A timer callback, every second: keeps each printer's completed jobs to
// its MaxCompletedJobs, in memory and, through the next save, in the state
// file. PAPPL 1.3.1's own clean (_papplPrinterCleanJobsNoLock, job.c) walks
// the completed jobs newest first and stops at the first one that ended
// less than 60 s before, so a printer that keeps printing is never
// trimmed, and when it does trim it removes the newest jobs. This removes
// the oldest ones beyond the bound.
bool TrimJobHistories(pappl_system_t* system, void* data);

// Checks the record of every printer the server has (those of the state
// file, at start) and logs one error line when one is not PAPPL 1.3.1's:
// both mends above then leave every printer alone.
void CheckPrinterRecords(pappl_system_t* system);

#endif
