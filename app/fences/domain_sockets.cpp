// The domain sockets the server listens on (see domain_sockets.h).

#include "domain_sockets.h"

#include <pappl/pappl.h>

#include "pappl_original.h"

namespace {

// The one domain socket to open, once one is chosen.
std::string g_onlySocket;

}  // namespace

void KeepOnlyDomainSocket(const std::string& path) { g_onlySocket = path; }

extern "C" bool papplSystemAddListeners(pappl_system_t* system, const char* name) {
    using AddFn = bool (*)(pappl_system_t*, const char*);
    static const AddFn add = Original<AddFn>("papplSystemAddListeners");
    if (!add) return false;
    if (!g_onlySocket.empty() && name && name[0] == '/' && g_onlySocket != name) {
        papplLog(system, PAPPL_LOGLEVEL_INFO,
                 "Not listening on '%s': administrators come through '%s' only.", name,
                 g_onlySocket.c_str());
        return false;
    }
    return add(system, name);
}
