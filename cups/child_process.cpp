// fork/exec with explicit descriptors and environment.

#include "child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

// Starts programs with fork and exec and turns the way they end into one int. The parent builds
// the argument and environment arrays, forks and gets the pid; the child rewires descriptors 0 and
// 1, resets its signal state and execs. RunChild does both halves in turn, while a caller of
// StartChild has to pass a positive pid on to WaitChild, or the ended child stays a zombie.
extern char** environ;

namespace {

bool NameMatches(const char* pszEntry, const std::string& name) {
    // The '=' test keeps PATH from matching PATHS=x, where the character after the four compared
    // is S.
    return strncmp(pszEntry, name.c_str(), name.size()) == 0 && pszEntry[name.size()] == '=';
}

std::string EnvName(const std::string& assignment) {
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
    env.insert(env.end(), launch.setEnv.begin(), launch.setEnv.end());
    return env;
}

// The result points into the strings of texts, so texts must outlive it unchanged. exec finds the
// end of the array by the null.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        Reset();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

void Fd::Reset() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

int Fd::Close() {
    // There is no test for an empty Fd as in Reset: close(-1) fails and gives 1.
    const int result = close(m_fd);
    m_fd = -1;
    return result == 0 ? 0 : 1;
}

int MakePipe(Pipe* pPipe) {
    int fds[2];
    // With close-on-exec set, these ends vanish at exec; the copies dup2 makes on 0 and 1 lack the
    // flag and stay.
    if (pipe2(fds, O_CLOEXEC) != 0) return 1;
    pPipe->readEnd = Fd(fds[0]);
    pPipe->writeEnd = Fd(fds[1]);
    return 0;
}

pid_t StartChild(const ChildLaunch& launch) {
    std::vector<std::string> argvTexts = launch.argv;
    std::vector<std::string> envTexts = BuildEnvironment(launch);
    std::vector<char*> argv = Pointers(argvTexts);
    std::vector<char*> envp = Pointers(envTexts);

    const pid_t pid = fork();
    if (pid != 0) return pid;

    // Child: the streams it was given, the signal defaults a program expects
    // (the wrapper ignores SIGPIPE, and an ignored signal survives exec).
    int nullFd = -1;
    int stdinFd = launch.stdinFd;
    if (stdinFd < 0) stdinFd = nullFd = open("/dev/null", O_RDONLY);
    if (stdinFd < 0 || dup2(stdinFd, 0) < 0 || dup2(launch.stdoutFd, 1) < 0) _exit(127);
    if (nullFd >= 0) close(nullFd);
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    // The blocked-signal mask also survives exec, so it is emptied.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
}

int WaitChild(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child killed by SIGKILL (9) gives 137, the same as one that exits with 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

int RunChild(const ChildLaunch& launch) {
    const pid_t pid = StartChild(launch);
    return pid < 0 ? -1 : WaitChild(pid);
}
