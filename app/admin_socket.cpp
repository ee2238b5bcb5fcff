// The administrators' domain socket of the system service.
#include "admin_socket.h"

#include <sys/stat.h>

#include <string>

#include "pappl_original.h"

namespace {

// The administrators' socket, once one is configured.
std::string g_adminSocket;

}  // namespace

// PAPPL's main loop (mainloop-subcommands.c) adds its default domain
// socket after the system callback, world-writable (0777) and in the state
// directory for root, and PAPPL asks no client of a domain socket who it
// is: beside the administrators' socket that was a second, open door. With
// an administrators' socket configured no other domain socket is opened;
// TCP listeners and the administrators' socket pass through.
extern "C" bool papplSystemAddListeners(pappl_system_t* system, const char* name) {
    using AddFn = bool (*)(pappl_system_t*, const char*);
    static const AddFn add = Original<AddFn>("papplSystemAddListeners");
    if (!add) return false;
    if (!g_adminSocket.empty() && name && name[0] == '/' && g_adminSocket != name) {
        papplLog(system, PAPPL_LOGLEVEL_INFO,
                 "Not listening on '%s': administrators come through '%s' only.", name,
                 g_adminSocket.c_str());
        return false;
    }
    return add(system, name);
}

int AddAdminSocket(pappl_system_t* system, const char* pszPath) {
    const std::string path = pszPath;
    const size_t slash = path.rfind('/');
    if (path.empty() || path[0] != '/' || slash == 0) {
        papplLog(system, PAPPL_LOGLEVEL_FATAL,
                 "The admin socket '%s' is no absolute path in a directory of its own.", pszPath);
        return 1;
    }
    const std::string dir = path.substr(0, slash);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        papplLog(system, PAPPL_LOGLEVEL_FATAL, "No directory '%s' for the admin socket.",
                 dir.c_str());
        return 1;
    }
    if (st.st_mode & (S_IWOTH | S_IXOTH)) {
        papplLog(system, PAPPL_LOGLEVEL_FATAL,
                 "The directory '%s' of the admin socket is open to every user.", dir.c_str());
        return 1;
    }
    g_adminSocket = path;
    if (!papplSystemAddListeners(system, pszPath)) {
        papplLog(system, PAPPL_LOGLEVEL_FATAL, "Cannot listen on '%s'.", pszPath);
        return 1;
    }
    return 0;
}
