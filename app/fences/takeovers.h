// Every function the application takes over from PAPPL (or from the C
// library, for PAPPL's calls), and the check at start-up that each
// takeover took effect.
//
// The fences of this folder work only because PAPPL's library calls these
// functions through its dynamic symbol table (symbol_reach.h). A PAPPL
// linked with -Wl,-Bsymbolic-functions binds them inside itself, and every
// fence would silently do nothing: the deadlock, the job started twice and
// the other faults would be back. A server whose fences do not all take
// does not start: the faults they stand in for are too grave to run with.
#ifndef QD_TAKEOVERS_H
#define QD_TAKEOVERS_H

#include <pappl/pappl.h>

// Checks that the calls of each function taken over reach the
// application's definition: PAPPL's library has a relocation naming it
// (where PAPPL calls it), and the global lookup of its name finds the
// executable's. Logs one error line per function that does not take,
// saying what that costs, then a fatal line, and returns non-zero; 0 when
// every one takes.
int CheckTakeovers(pappl_system_t* system);

#endif
