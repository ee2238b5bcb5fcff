// Whether the Printer Application's server is ending.
#ifndef QD_SERVER_STOP_H
#define QD_SERVER_STOP_H

#include <pappl/pappl.h>

// Whether the server is ending: a Shutdown-System request or SIGTERM.
// PAPPL 1.3.1 keeps a SIGTERM to itself (system.c, sigterm_handler) and
// papplSystemIsRunning stays true until every job has ended, so the
// application puts a handler of its own in front of PAPPL's.
bool ServerStopping(pappl_system_t* system);

// Puts that handler in front of the one PAPPL installs as its main loop
// starts; called from the main loop (a timer), once.
void ChainSigtermHandler();

#endif
