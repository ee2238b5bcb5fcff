// The Printer Application's state file: printers, their defaults and
// vendor settings, and the jobs PAPPL keeps.
//
// PAPPL 1.3.1's papplSystemSaveState rewrites the file in place, so a
// process killed while it writes leaves half a file, and it checks none of
// its writes, so a full disk leaves an empty one. PAPPL writes the state
// into a pipe, whose bytes go to a new file next to the old one with every write,
// the fsync and the close checked, and is renamed over the old one only
// then, so the file on disk is always the last complete state.
#ifndef QD_STATE_FILE_H
#define QD_STATE_FILE_H

#include <pappl/pappl.h>

#include <mutex>
#include <string>

// ~/.config, made when missing; "" without a home directory.
std::string HomeConfigDir();

// Where PAPPL's main loop keeps the state of the program kName when the
// system does not say: $SNAP_COMMON, /var/lib for root,
// $XDG_CONFIG_HOME, ~/.config, else the temporary directory.
std::string DefaultStatePath(const char* pszName);

// Loads the state file. A job that was printing when the process ended
// is loaded as pending, so it prints again from its start instead of
// staying "processing" with nothing working on it; the log says so for
// each such job, at warning level.
void LoadStateFile(pappl_system_t* system, const std::string& path);

// Writes the state to path + ".new" (PAPPL writing it through the named
// pipe path + ".pipe"), flushes it and renames it over path,
// holding StateSaveMutex while PAPPL writes it. On any failure the old
// file stays, the new one is removed, the cause is logged at error level
// and false is returned; the next save tries again. Safe to call from any
// thread that holds none of PAPPL's locks; saves take turns.
bool SaveStateFile(pappl_system_t* system, const std::string& path);

// Held while PAPPL writes the state. papplSystemSaveState (PAPPL 1.3.1,
// system-loadsave.c) takes the system's lock and then each printer's, while
// its refusal of a job it cannot take (job-ipp.c, abort_job, used for a
// raster job sent to a busy printer) takes the printer's and then the
// system's: the two at once leave the server deadlocked. pappl_fixes.cpp
// makes that refusal hold this mutex too, so they take turns.
std::mutex& StateSaveMutex();

#endif
