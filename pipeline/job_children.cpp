// The start, stop and end of a job's children.

#include "job_children.h"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "child_process.h"

namespace qdpipeline {

namespace {

// How often a job looks whether a child it waits for has ended.
constexpr useconds_t kReapPollUs = 20000;

int64_t MonotonicMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

void JobChildren::Cancel() noexcept {
    m_cancelled.store(true);
    Stop();
}

void JobChildren::Stop() noexcept {
    int64_t expected = 0;
    (void)m_stopDeadlineMs.compare_exchange_strong(expected, MonotonicMs() + kStopGraceMs);
    for (const std::atomic<pid_t>& slot : m_pids) {
        const pid_t pid = slot.load();
        if (pid > 0) kill(pid, SIGTERM);
    }
}

pid_t JobChildren::Launch(const ChildLaunch& launch, Role role) {
    const pid_t pid = StartChild(launch);
    if (pid > 0) {
        m_pids[role].store(pid);
        if (m_cancelled.load()) kill(pid, SIGTERM);
    }
    return pid;
}

// Waits for the child without reaping it, forgets it, then reaps it: Cancel
// never signals a process id that may already belong to another process.
// A child told to stop that outlives kStopGraceMs is killed.
int JobChildren::Reap(pid_t pid, Role role) {
    bool killed = false;
    for (;;) {
        siginfo_t info;
        info.si_pid = 0;
        const int rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG);
        if (rc != 0 && errno != EINTR) break;
        if (rc == 0 && info.si_pid == pid) break;
        const int64_t deadline = m_stopDeadlineMs.load();
        if (!killed && deadline != 0 && MonotonicMs() >= deadline) {
            m_messages.Say(Severity::kWarning,
                           "Job: a child did not stop when told to and was killed");
            kill(pid, SIGKILL);
            killed = true;
        }
        usleep(kReapPollUs);
    }
    m_pids[role].store(0);
    return WaitChild(pid);
}

}  // namespace qdpipeline
