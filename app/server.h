// The Printer Application's system: PAPPL's standard server options, the
// drivers of the printers under the data root, the job filters, and the
// fixes it needs on PAPPL 1.3.1 (footer, device list without DNS-SD,
// prompt shutdown).
#ifndef QD_SERVER_H
#define QD_SERVER_H

#include <pappl/pappl.h>

// Runs papplMainloop with the application's drivers and system callback;
// returns the process exit status.
int RunPrinterApp(int argc, char** argv);

// Whether the server is ending: a Shutdown-System request or SIGTERM.
// PAPPL 1.3.1 keeps a SIGTERM to itself (system.c, sigterm_handler) and
// papplSystemIsRunning stays true until every job has ended, so the
// application chains a handler of its own in front of PAPPL's.
bool ServerStopping(pappl_system_t* system);

#endif
