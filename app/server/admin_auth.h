// Administrators over IPP and the web interface: HTTP Basic credentials
// checked by PAM, then membership of the administrators' group.
#ifndef QD_ADMIN_AUTH_H
#define QD_ADMIN_AUTH_H

#include <pappl/pappl.h>

// Makes pszService (a PAM service name) check every administrative request
// that does not come through a domain socket, in place of PAPPL 1.3.1's own
// check. That one (client-auth.c) takes getgrouplist()'s count of groups
// for a failure, so it sees only a user's primary group and refuses every
// member of the admin group whose primary group is another. Requests that
// ask for no group (printing, the job lists) pass without credentials; from
// another machine PAPPL still wants them encrypted.
void UseAdminAuth(pappl_system_t* system, const char* pszService);

#endif
