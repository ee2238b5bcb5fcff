// fork/exec with explicit descriptors, environment and limits.

#include "child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

// Starts programs and collects how they end. StartChild prepares the argument and environment
// arrays in the parent, then either forks, where ExecInChild sets up streams, directory and limits
// before the exec, or hands streams, signals and environment to posix_spawnp. CollectChild reaps a
// child, WaitChild folds its end into one number, and RunChild joins start and wait. A started
// child has to be collected by one of them, or it remains as a zombie.
extern char** environ;

namespace {

bool NameMatches(const char* pszEntry, const std::string& name) {
    // The "=" test keeps PATH from matching PATHEXT=x. The index is in range because the
    // comparison before it has matched that many characters.
    return strncmp(pszEntry, name.c_str(), name.size()) == 0 && pszEntry[name.size()] == '=';
}

std::string EnvName(const std::string& assignment) {
    // Without a "=" find gives npos, and the whole text is taken as the name.
    return assignment.substr(0, assignment.find('='));
}

// The inherited environment less the removed and replaced names, then the
// new assignments. Built before fork: the child only execs.
std::vector<std::string> BuildEnvironment(const ChildLaunch& launch) {
    std::vector<std::string> names = launch.unsetEnv;
    for (const std::string& assignment : launch.setEnv) names.push_back(EnvName(assignment));

    std::vector<std::string> env;
    for (char** ppEntry = environ; ppEntry && *ppEntry; ++ppEntry) {
        bool dropped = false;
        for (const std::string& name : names) dropped = dropped || NameMatches(*ppEntry, name);
        if (!dropped) env.emplace_back(*ppEntry);
    }
    // Added after the filter, so a name in both unsetEnv and setEnv ends up set.
    env.insert(env.end(), launch.setEnv.begin(), launch.setEnv.end());
    return env;
}

// The pointers lead into texts, which must outlive them and stay unchanged until the exec. The
// closing null ends the array for exec.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    return pointers;
}

// Gives the child's descriptor target what fd says; false on failure.
bool SetStream(int fd, int target) {
    if (fd == kChildClosed) {
        // The result is ignored, so a target that is closed already counts as success.
        close(target);
        return true;
    }
    int nullFd = -1;
    if (fd == kChildDevNull) fd = nullFd = open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
    const bool done = fd >= 0 && dup2(fd, target) >= 0;
    // With target closed beforehand, open may return target itself; closing it then would undo the
    // stream just set.
    if (nullFd >= 0 && nullFd != target) close(nullFd);
    return done;
}

// The child's side of a fork: streams, limits, signal defaults, exec. Only
// system calls from here on.
[[noreturn]] void ExecInChild(const ChildLaunch& launch, const char* pszFile, char** argv,
                              char** envp) {
    if (!launch.stdinPath.empty()) {
        const int fd = open(launch.stdinPath.c_str(), O_RDONLY);
        // _exit skips the exit handlers and stdio buffers copied from the parent. A failed setup
        // step ends with 127, the same status as a failed exec.
        if (fd < 0 || dup2(fd, 0) < 0) _exit(127);
        if (fd != 0) close(fd);
    } else if (!SetStream(launch.stdinFd, 0)) {
        _exit(127);
    }
    // Streams are set in the order 0, 1, 2, and a number already replaced means the new stream:
    // stdoutFd 5 with stderrFd 1 sends both to 5.
    if (!SetStream(launch.stdoutFd, 1) || !SetStream(launch.stderrFd, 2)) _exit(127);
    // Comes after stdinPath is opened, so a relative stdinPath counts from the parent's directory,
    // but a relative program path with a slash counts from workDir.
    if (!launch.workDir.empty() && chdir(launch.workDir.c_str()) != 0) _exit(127);
    if (launch.fileSizeLimit >= 0) {
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(launch.fileSizeLimit);
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
        signal(SIGXFSZ, SIG_IGN);
    }
    if (launch.umaskValue >= 0) umask(static_cast<mode_t>(launch.umaskValue));
    if (launch.startGateFd >= 0) {
        char c;
        // Only an interrupted read is repeated; end of file or another error lets the child go on
        // as a byte does.
        while (read(launch.startGateFd, &c, 1) < 0 && errno == EINTR) {
        }
    }
    // The parent may ignore SIGPIPE or handle SIGTERM; an ignored signal
    // survives exec, and a program expects the defaults.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask survives exec too, so a signal blocked in the parent would stay blocked in
    // the program.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Returns only on failure. The search uses this process's PATH, not one set in envp.
    execvpe(pszFile, argv, envp);
    _exit(127);
}

// posix_spawn's share of a launch: the streams, default signals, exec.
pid_t SpawnChild(const ChildLaunch& launch, const char* pszFile, char** argv, char** envp) {
    if (!launch.workDir.empty() || launch.fileSizeLimit >= 0 || launch.umaskValue >= 0 ||
        launch.startGateFd >= 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    // After the first failure the remaining calls are skipped, but control still reaches the two
    // destroy calls.
    bool ready = true;
    // A stream equal to its target, such as the default stdoutFd 1, gets no action and is
    // inherited as it is.
    const int streams[3] = {launch.stdinFd, launch.stdoutFd, launch.stderrFd};
    for (int target = 0; target < 3; ++target) {
        const int fd = streams[target];
        if (target == 0 && !launch.stdinPath.empty())
            ready = ready && posix_spawn_file_actions_addopen(&actions, 0, launch.stdinPath.c_str(),
                                                              O_RDONLY, 0) == 0;
        else if (fd == kChildClosed)
            ready = ready && posix_spawn_file_actions_addclose(&actions, target) == 0;
        else if (fd == kChildDevNull)
            ready = ready &&
                    posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                                     target == 0 ? O_RDONLY : O_WRONLY, 0) == 0;
        else if (fd != target)
            ready = ready && posix_spawn_file_actions_adddup2(&actions, fd, target) == 0;
    }
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigemptyset(&none);
    // The two signal sets take effect only through the flags set with them.
    ready = ready && posix_spawnattr_setsigdefault(&attr, &defaults) == 0 &&
            posix_spawnattr_setsigmask(&attr, &none) == 0 &&
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
    pid_t pid = -1;
    // posix_spawnp returns an error number instead of setting errno, and pid is not to be relied
    // on after a failure.
    if (ready && posix_spawnp(&pid, pszFile, &actions, &attr, argv, envp) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace

int MakePipe(Pipe* pPipe) {
    int fds[2];
    // Setting the flag at creation leaves no moment in which another thread's fork and exec could
    // inherit the ends.
    if (pipe2(fds, O_CLOEXEC) != 0) return 1;
    pPipe->readEnd = UniqueFd(fds[0]);
    pPipe->writeEnd = UniqueFd(fds[1]);
    return 0;
}

pid_t StartChild(const ChildLaunch& launch) {
    // Without this, argv[0] below would be the closing null pointer.
    if (launch.argv.empty()) return -1;
    std::vector<std::string> argvTexts = launch.argv;
    std::vector<std::string> envTexts = BuildEnvironment(launch);
    std::vector<char*> argv = Pointers(argvTexts);
    std::vector<char*> envp = Pointers(envTexts);
    const char* pszFile = launch.path.empty() ? argv[0] : launch.path.c_str();

    if (launch.spawnStart) return SpawnChild(launch, pszFile, argv.data(), envp.data());
    const pid_t pid = fork();
    // ExecInChild does not return, so only the parent goes on, with the child's id or fork's -1.
    if (pid == 0) ExecInChild(launch, pszFile, argv.data(), envp.data());
    return pid;
}

int CollectChild(pid_t pid, bool block, ChildEnd* pEnd, struct rusage* pUsage) {
    int status = 0;
    pid_t done;
    while ((done = wait4(pid, &status, block ? 0 : WNOHANG, pUsage)) < 0) {
        if (errno != EINTR) return -1;
    }
    // *pEnd is left untouched while the child is still running.
    if (done == 0) return 0;
    *pEnd = ChildEnd();
    if (WIFEXITED(status)) pEnd->exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) pEnd->termSignal = WTERMSIG(status);
    return 1;
}

int WaitChild(pid_t pid) {
    ChildEnd end;
    if (CollectChild(pid, true, &end) != 1) return -1;
    // A child ended by SIGKILL (9) gives 137, which a program exiting with 137 gives as well.
    if (end.termSignal != 0) return 128 + end.termSignal;
    return end.exitStatus;
}

int RunChild(const ChildLaunch& launch) {
    const pid_t pid = StartChild(launch);
    return pid < 0 ? -1 : WaitChild(pid);
}

std::string FindInPath(const std::string& name) {
    // execvp's search: an unset PATH is the C library's default.
    const char* pszPath = getenv("PATH");
    const std::string dirs = pszPath ? pszPath : "/bin:/usr/bin";
    size_t start = 0;
    for (;;) {
        const size_t end = dirs.find(':', start);
        const std::string dir =
            dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty entry means the current directory: "/bin::/usr/bin" tries /bin, then ".", then
        // /usr/bin.
        const std::string path = (dir.empty() ? "." : dir) + "/" + name;
        if (access(path.c_str(), X_OK) == 0) return path;
        if (end == std::string::npos) return "";
        start = end + 1;
    }
}
