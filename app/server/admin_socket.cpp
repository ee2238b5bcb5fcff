// The administrators' domain socket of the system service.
#include "admin_socket.h"

#include <sys/stat.h>

#include <string>

#include "fences/domain_sockets.h"

// Opens the administrators' listener only once its directory has passed the checks. Each failure
// is logged as fatal and returns 1 before a listener is added.
int AddAdminSocket(pappl_system_t* system, const char* pszPath) {
    const std::string path = pszPath;
    const size_t slash = path.rfind('/');
    // A slash at position 0 only, as in "/admin.sock", would make the root directory the socket's
    // directory.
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
    // Entering needs the execute bit, so read permission for others is not refused.
    if (st.st_mode & (S_IWOTH | S_IXOTH)) {
        papplLog(system, PAPPL_LOGLEVEL_FATAL,
                 "The directory '%s' of the admin socket is open to every user.", dir.c_str());
        return 1;
    }
    KeepOnlyDomainSocket(path);
    if (!papplSystemAddListeners(system, pszPath)) {
        papplLog(system, PAPPL_LOGLEVEL_FATAL, "Cannot listen on '%s'.", pszPath);
        return 1;
    }
    return 0;
}
