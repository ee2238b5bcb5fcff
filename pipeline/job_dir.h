// A job's private directory (qdpwg-<pid>-XXXXXX: the rc copy, the stored
// document, pwgfilter's copy file), and the removal of what killed jobs
// left behind: their job directories and pwgfilter's page spool files.
#ifndef QD_JOB_DIR_H
#define QD_JOB_DIR_H

#include <sys/types.h>

#include <atomic>
#include <string>

namespace qdpipeline {

// The directory jobs are made in: tmpBase, or when it is empty $TMPDIR or
// /tmp.
std::string TmpBase(const std::string& tmpBase);

// Makes a new job directory qdpwg-<pid>-XXXXXX in base; 0 on success, with
// its path in *pDir.
int MakeJobDir(const std::string& base, std::string* pDir);

// Removes a job directory with the files in it.
void RemoveJobDir(const std::string& dir);

// Copies a descriptor into a new file; 0 on success. Stops (1) when the
// job is cancelled.
int CopyToFile(int fromFd, const std::string& path, const std::atomic<bool>& cancelled);

// pwgfilter's page spool files, "/tmp/ec_tmppage_<pid>_<n>": it removes
// them itself unless a signal ends it. pid 0 stands for every pwgfilter
// that no longer runs.
void RemovePageSpoolFiles(pid_t pid);

// Removes the page spool files of pwgfilter runs that ended without
// removing them (a server killed with its children): those of processes
// that no longer run.
void RemoveLeftPageSpoolFiles();

// Removes the job directories a killed host left under tmpBase (empty:
// $TMPDIR or /tmp): those named qdpwg-<pid>-XXXXXX, as Begin names them,
// that are real directories (not links) owned by this user and whose
// process <pid> no longer runs. Directories of running jobs, other users'
// and anything else are left alone; nothing is followed through a link.
void RemoveLeftJobDirs(const std::string& tmpBase);

}  // namespace qdpipeline

#endif
