// Whether the server is ending (see server_stop.h).

#include "server_stop.h"

#include <signal.h>

#include <atomic>

namespace {

// Set by the handler on the thread the signal reaches, read by the job
// threads: an atomic, which other threads see, where a volatile
// sig_atomic_t is only good for the thread that took the signal. Lock-free,
// so safe in a handler.
std::atomic<bool> g_sigterm{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a handler may only set a lock-free atomic");
void (*g_papplSigterm)(int) = nullptr;

void OnSigterm(int sig) {
    g_sigterm.store(true);
    g_papplSigterm(sig);
}

}  // namespace

void ChainSigtermHandler() {
    struct sigaction old;
    if (sigaction(SIGTERM, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) ||
        old.sa_handler == SIG_DFL || old.sa_handler == SIG_IGN)
        return;
    g_papplSigterm = old.sa_handler;
    struct sigaction ours = old;
    ours.sa_handler = OnSigterm;
    sigaction(SIGTERM, &ours, nullptr);
}

bool ServerStopping(pappl_system_t* system) {
    return g_sigterm.load() || papplSystemIsShutdown(system);
}
