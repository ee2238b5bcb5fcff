// A job's child processes: rcsetup, Ghostscript and pwgfilter, each
// started and recorded so a cancel from any thread or a signal handler
// reaches it, and each reaped without ever signalling a process id that
// may already belong to another process.
#ifndef QD_JOB_CHILDREN_H
#define QD_JOB_CHILDREN_H

#include <sys/types.h>

#include <atomic>
#include <cstdint>

#include "job_messages.h"

struct ChildLaunch;

namespace qdpipeline {

class JobChildren {
public:
    // The job's kinds of child; one of each runs at a time.
    enum Role { kSetup, kRender, kFilter, kRoleCount };

    // How long a child told to stop may take before it is killed, and its
    // pwgfilter page spool files removed for it.
    static constexpr int kStopGraceMs = 5000;

    explicit JobChildren(const JobMessages& messages) : m_messages(messages) {}
    JobChildren(const JobChildren&) = delete;
    JobChildren& operator=(const JobChildren&) = delete;

    // Starts a child and records it for Cancel; a cancel that came while it
    // was being started reaches it too.
    pid_t Launch(const ::ChildLaunch& launch, Role role);
    // Waits for the child to end and reaps it; returns what WaitChild
    // returns.
    int Reap(pid_t pid, Role role);

    // Ends the job from any thread or a signal handler (async-signal-safe):
    // sends SIGTERM to the running children. Later steps do nothing.
    void Cancel() noexcept;
    bool Cancelled() const noexcept { return m_cancelled.load(); }
    const std::atomic<bool>& CancelFlag() const noexcept { return m_cancelled; }
    // SIGTERM to the running children; they are killed when still running
    // kStopGraceMs later.
    void Stop() noexcept;

private:
    const JobMessages& m_messages;
    std::atomic<bool> m_cancelled{false};
    std::atomic<int64_t> m_stopDeadlineMs{0};  // monotonic; 0: not told to stop
    std::atomic<pid_t> m_pids[kRoleCount] = {};
};

static_assert(std::atomic<pid_t>::is_always_lock_free, "Cancel needs lock-free process ids");
static_assert(std::atomic<bool>::is_always_lock_free, "Cancel needs a lock-free flag");
static_assert(std::atomic<int64_t>::is_always_lock_free, "Cancel needs a lock-free deadline");

}  // namespace qdpipeline

#endif
