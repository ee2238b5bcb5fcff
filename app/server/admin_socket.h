// The domain socket through which administrators' commands (the command
// line's add, delete, modify, ...) reach the system service.
#ifndef QD_ADMIN_SOCKET_H
#define QD_ADMIN_SOCKET_H

#include <pappl/pappl.h>

// PAPPL 1.3.1 admits every client of a domain socket without asking who it
// is (client-auth.c), so the kernel checks the peer's credentials instead,
// when it connects: the socket lives in a directory that only its owner and
// its group (root and lpadmin in the packages) may enter. Adds the listener
// at pszPath after checking that its directory is closed to other users;
// returns 0, or 1 after logging why not. From then on no other domain
// socket is opened (fences/domain_sockets.h).
int AddAdminSocket(pappl_system_t* system, const char* pszPath);

#endif
