// Messages about temporary files that did not fit.
#include "temp_room.h"

#include <sys/resource.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

void FormatByteCount(uint64_t nBytes, char* pszOut, size_t nSize) {
    static const char* const kUnits[] = {"kB", "MB", "GB", "TB"};
    if (nBytes < 1000) {
        snprintf(pszOut, nSize, "%" PRIu64 " byte%s", nBytes, nBytes == 1 ? "" : "s");
        return;
    }
    // 999,949 bytes stay 999.9 kB and 999,950 become 1.0 MB; past TB the number just grows.
    double value = static_cast<double>(nBytes) / 1000.0;
    size_t i = 0;
    // 999.95 kB would print as 1000.0 kB: the next unit reads better.
    while (value >= 999.95 && i + 1 < sizeof kUnits / sizeof kUnits[0]) {
        value /= 1000.0;
        ++i;
    }
    snprintf(pszOut, nSize, "%.1f %s", value, kUnits[i]);
}

// The tests run from the narrowest cause to the general one, and each writes the whole message and
// returns.
void DescribeTempFileFailure(int nErrno, bool bCreating, const char* pszDir, const char* pszWhat,
                             uint64_t nNeeded, char* pszOut, size_t nSize) {
    // The largest count gives "18446744.1 TB", well within 32 bytes.
    char szNeeded[32];
    FormatByteCount(nNeeded, szNeeded, sizeof szNeeded);
    // Lack of room while creating is left to the next branch, which names it.
    if (bCreating && nErrno != ENOSPC && nErrno != EDQUOT) {
        snprintf(pszOut, nSize, "%s cannot be created in %s: %s", pszWhat, pszDir,
                 strerror(nErrno));
        return;
    }
    if (nErrno == ENOSPC || nErrno == EDQUOT) {
        const int nLen = snprintf(pszOut, nSize, "no room in %s for %s", pszDir, pszWhat);
        // snprintf returns the length it wanted, so a cut text must stop here: nSize - nLen would
        // wrap round. The cut text is still terminated.
        if (nLen < 0 || static_cast<size_t>(nLen) >= nSize) return;
        char* pszRest = pszOut + nLen;
        const size_t nRest = nSize - static_cast<size_t>(nLen);
        // A quota is the user's, not the file system's: its free room is
        // not what statvfs says.
        struct statvfs fs;
        // fs and szFree hold values only when bFree is true.
        const bool bFree = nErrno == ENOSPC && statvfs(pszDir, &fs) == 0;
        char szFree[32];
        // f_bavail counts blocks open to unprivileged users, in units of f_frsize: 800 blocks of
        // 4096 bytes read "3.3 MB".
        if (bFree)
            FormatByteCount(static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize, szFree,
                            sizeof szFree);
        // A file that was never created has no known size, so szNeeded stays out of this text.
        if (bCreating)
            snprintf(pszRest, nRest, ": %s", strerror(nErrno));
        else if (bFree)
            snprintf(pszRest, nRest, ": it needs %s, %s %s free", szNeeded, szFree,
                     strcmp(szFree, "1 byte") == 0 ? "is" : "are");
        else
            snprintf(pszRest, nRest, ": it needs %s (%s)", szNeeded, strerror(nErrno));
        return;
    }
    struct rlimit limit;
    // EFBIG is put down to the soft limit only when one is set; otherwise the file system's own
    // maximum may be the cause and the general message below serves.
    if (nErrno == EFBIG && getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
        limit.rlim_cur != RLIM_INFINITY) {
        char szLimit[32];
        FormatByteCount(static_cast<uint64_t>(limit.rlim_cur), szLimit, sizeof szLimit);
        snprintf(pszOut, nSize, "%s needs %s, more than the file-size limit of %s", pszWhat,
                 szNeeded, szLimit);
        return;
    }
    snprintf(pszOut, nSize, "%s in %s cannot be written: %s", pszWhat, pszDir, strerror(nErrno));
}
