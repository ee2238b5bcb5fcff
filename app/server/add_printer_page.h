// The web interface's "Add Printer" page.
//
// PAPPL 1.3.1's own page lists devices of every kind, and its DNS-SD
// browser aborts the process when no Avahi daemon runs. This page lists
// only the kinds that can be listed here, and takes a device URI typed in.
#ifndef QD_ADD_PRINTER_PAGE_H
#define QD_ADD_PRINTER_PAGE_H

#include <pappl/pappl.h>

// True when an Avahi daemon answers on this machine.
bool DnsSdDaemonRuns();

// Resource callback for "/addprinter"; data is the system.
bool AddPrinterPage(pappl_client_t* client, void* data);

#endif
