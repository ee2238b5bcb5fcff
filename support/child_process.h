// Child processes: programs started with chosen standard streams,
// environment and limits, and their end. The one fork/exec of the project:
// the CUPS wrapper, the benchmarks and the tests all start programs here.
#ifndef QD_CHILD_PROCESS_H
#define QD_CHILD_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "qd_resources.h"

// A pipe whose ends are closed when a program is started, so a child keeps
// only the ends it is given.
struct Pipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
};
int MakePipe(Pipe* pPipe);

// Values of ChildLaunch's stream fields besides a descriptor to give.
constexpr int kChildDevNull = -1;  // /dev/null
constexpr int kChildClosed = -2;   // left closed

struct ChildLaunch {
    std::vector<std::string> argv;      // argv[0] is the name the program sees
    std::string path;                   // the program; empty: argv[0], where a
                                        // name without a slash is looked up in PATH
    std::vector<std::string> setEnv;    // "NAME=VALUE", replacing inherited ones
    std::vector<std::string> unsetEnv;  // names removed from the environment
    int stdinFd = kChildDevNull;
    // When set, standard input is this file, opened by the child: after the
    // fork, so a FIFO's writer need not be there yet, and the child holds
    // no descriptor this process opened for it.
    std::string stdinPath;
    int stdoutFd = 1;
    int stderrFd = 2;
    std::string workDir;           // empty: this process's
    long long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes, with SIGXFSZ
                                   // ignored so a write beyond it fails
    int umaskValue = -1;           // the file-creation mask; -1: inherited
    // When set, the child waits for one byte on this descriptor before it
    // executes the program, so a group can be let go at one moment.
    int startGateFd = -1;
    // Starts the child without a copy of this process's memory
    // (posix_spawn), so its peak resident set is its own. Takes only the
    // streams and the environment: with workDir, fileSizeLimit, umaskValue
    // or startGateFd set the start fails.
    bool spawnStart = false;
};

// Starts the program; returns its process id, or -1 when it cannot be
// started (a program that fork succeeds for but exec fails for exits 127).
// In the child SIGPIPE and SIGTERM are back at their defaults and no signal
// is blocked.
pid_t StartChild(const ChildLaunch& launch);

// Waits for the child; returns its exit status, or 128 + the signal that
// ended it, or -1.
int WaitChild(pid_t pid);

// The end of a child as wait reports it.
struct ChildEnd {
    int exitStatus = -1;  // exit status, or -1 when a signal ended it
    int termSignal = 0;   // the signal that ended it, else 0
};
struct rusage;
// Collects the end of the child: 1 when it has ended (*pEnd and, when
// given, *pUsage filled), 0 when block is false and it is still running,
// -1 when it cannot be waited for.
int CollectChild(pid_t pid, bool block, ChildEnd* pEnd, struct rusage* pUsage = nullptr);

// Runs the program to its end; returns what WaitChild returns, or -1.
int RunChild(const ChildLaunch& launch);

// The program a launch of the name (without a slash) runs, found in PATH
// as the exec of StartChild finds it; empty when there is none.
std::string FindInPath(const std::string& name);

#endif
