// Whether the server is ending (see server_stop.h).

#include "server_stop.h"

#include <signal.h>

namespace {

volatile sig_atomic_t g_sigterm = 0;
void (*g_papplSigterm)(int) = nullptr;

void OnSigterm(int sig) {
    g_sigterm = 1;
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
    return g_sigterm != 0 || papplSystemIsShutdown(system);
}
