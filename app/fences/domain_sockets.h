// The domain sockets the server listens on.
//
// PAPPL 1.3.1's main loop (mainloop-subcommands.c) adds its default domain
// socket after the system callback, world-writable (0777) and in the state
// directory for root, and PAPPL asks no client of a domain socket who it
// is: beside the administrators' socket that is a second, open door.
#ifndef QD_DOMAIN_SOCKETS_H
#define QD_DOMAIN_SOCKETS_H

#include <string>

// From now on no domain socket but the one at path is opened; TCP
// listeners pass through.
void KeepOnlyDomainSocket(const std::string& path);

#endif
