// PAM and group checks of administrative requests.
#include "admin_auth.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string g_service;

struct Credentials {
    const char* pszUser;
    const char* pszPassword;
};

// PAM's conversation: the user name for prompts that echo, the password for
// those that do not. PAM frees the replies, so they are its own blocks.
int Converse(int count, const struct pam_message** ppMessages, struct pam_response** ppReplies,
             void* pData) {
    const Credentials* pCredentials = static_cast<const Credentials*>(pData);
    pam_response* pReplies =
        static_cast<pam_response*>(calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!pReplies) return PAM_CONV_ERR;
    for (int i = 0; i < count; i++) {
        if (ppMessages[i]->msg_style == PAM_PROMPT_ECHO_ON)
            pReplies[i].resp = strdup(pCredentials->pszUser);
        else if (ppMessages[i]->msg_style == PAM_PROMPT_ECHO_OFF)
            pReplies[i].resp = strdup(pCredentials->pszPassword);
    }
    *ppReplies = pReplies;
    return PAM_SUCCESS;
}

// The account and its password, as the PAM service judges them.
bool PamAccepts(pappl_client_t* client, const Credentials& credentials) {
    const pam_conv conversation = {Converse, const_cast<Credentials*>(&credentials)};
    pam_handle_t* pPam = nullptr;
    int result = pam_start(g_service.c_str(), credentials.pszUser, &conversation, &pPam);
    if (result == PAM_SUCCESS)
        result = pam_set_item(pPam, PAM_RHOST, papplClientGetHostName(client));
    if (result == PAM_SUCCESS) result = pam_authenticate(pPam, PAM_SILENT);
    if (result == PAM_SUCCESS) result = pam_acct_mgmt(pPam, PAM_SILENT);
    if (result != PAM_SUCCESS)
        papplLogClient(client, PAPPL_LOGLEVEL_INFO, "PAM refuses '%s': %s", credentials.pszUser,
                       pam_strerror(pPam, result));
    if (pPam) pam_end(pPam, result);
    return result == PAM_SUCCESS;
}

// Whether the user has the group as the primary group or among the others.
bool IsMember(const char* pszUser, gid_t group) {
    passwd entry;
    passwd* pEntry = nullptr;
    std::vector<char> buffer(16384);
    if (getpwnam_r(pszUser, &entry, buffer.data(), buffer.size(), &pEntry) != 0 || !pEntry)
        return false;
    if (pEntry->pw_gid == group) return true;
    int count = 32;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // -1 means the list was too short; count then holds the number needed.
    while (getgrouplist(pszUser, pEntry->pw_gid, groups.data(), &count) < 0)
        groups.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; i++)
        if (groups[static_cast<size_t>(i)] == group) return true;
    return false;
}

http_status_t Authorize(pappl_client_t* client, const char* pszGroup, gid_t group, void*) {
    // No group asked for: printing and the job lists, which PAPPL 1.3.1 also
    // sends here once a check is set, stay open to everyone.
    if (!pszGroup) return HTTP_STATUS_CONTINUE;
    const char* pszField = httpGetField(papplClientGetHTTP(client), HTTP_FIELD_AUTHORIZATION);
    if (!pszField || !*pszField) return HTTP_STATUS_UNAUTHORIZED;
    if (strncmp(pszField, "Basic ", 6) != 0) return HTTP_STATUS_BAD_REQUEST;
    char szDecoded[512];
    int decodedSize = static_cast<int>(sizeof szDecoded);
    httpDecode64_2(szDecoded, &decodedSize, pszField + 6);
    char* pColon = strchr(szDecoded, ':');
    if (!pColon) return HTTP_STATUS_BAD_REQUEST;
    *pColon = '\0';
    const std::string user = szDecoded;
    const Credentials credentials = {user.c_str(), pColon + 1};
    const bool accepted = PamAccepts(client, credentials);
    memset(szDecoded, 0, sizeof szDecoded);  // the password
    if (!accepted) return HTTP_STATUS_UNAUTHORIZED;
    if (group != static_cast<gid_t>(-1) && !IsMember(user.c_str(), group)) {
        papplLogClient(client, PAPPL_LOGLEVEL_INFO, "'%s' is not in the group %s.", user.c_str(),
                       pszGroup);
        return HTTP_STATUS_FORBIDDEN;
    }
    papplLogClient(client, PAPPL_LOGLEVEL_INFO, "'%s' authenticated.", user.c_str());
    return HTTP_STATUS_CONTINUE;
}

}  // namespace

void UseAdminAuth(pappl_system_t* system, const char* pszService) {
    g_service = pszService;
    papplSystemSetAuthCallback(system, "Basic", Authorize, nullptr);
}
