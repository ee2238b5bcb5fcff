// Checks rcsetup's option/value pairs against the function list and writes
// the resulting table over the rc file without ever exposing a partial file.
#include "apply_options.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "qd_resources.h"

namespace {

constexpr int kLastSettableRow = 20;
constexpr char kRcFileOption[] = "-rcfile";
constexpr char kBackupSuffix[] = ".old";
constexpr char kTempSuffix[] = ".new.XXXXXX";

// Codes of the setter results -3, -2 and -1, indexed by result + 3.
constexpr unsigned kSetterCodes[3] = {kErrRange, kErrProhibited, kErrInvalidOption};

// The message text of a pair is "option value"; its length was checked
// before the pair was looked at.
int FailPair(unsigned nCode, const char* pszOption, const char* pszValue) {
    char szText[kPathBufSize];
    snprintf(szText, sizeof szText, "%s %s", pszOption, pszValue);
    return static_cast<int>(ReportError(nCode, szText));
}

bool IsSelectionRow(int nIndex) { return nIndex <= kLastSettableRow && IsListParam(nIndex); }
bool IsNumericRow(int nIndex) { return nIndex <= kLastSettableRow && IsNumericParam(nIndex); }

// Writes the table to the new file behind *pFd, gives it its final mode and
// flushes it to disk. The close is part of the outcome, so it is explicit.
bool WriteNewFile(UniqueFd* pFd, const RcInfo* pRcInfo, mode_t nMode) {
    UniqueFile pFile(fdopen(pFd->get(), "w"));
    if (!pFile) return false;
    const int nFd = pFd->release();
    const bool bWritten = WriteRcTable(pFile.get(), pRcInfo) == 0 && fflush(pFile.get()) == 0 &&
                          fchmod(nFd, nMode) == 0 && fsync(nFd) == 0;
    const bool bClosed = fclose(pFile.release()) == 0;
    return bWritten && bClosed;
}

// Creates a file of a fresh name from pszTemplate next to the rc file and
// fills it; on failure the file is removed again.
bool CreateNewFile(char* pszTemplate, const RcInfo* pRcInfo, mode_t nMode) {
    UniqueFd fd(mkostemp(pszTemplate, O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return false;
    if (WriteNewFile(&fd, pRcInfo, nMode)) return true;
    unlink(pszTemplate);
    return false;
}

// The directory that holds pszPath, opened for flock and fsync; -1 when
// it cannot be opened.
int OpenParentDirectory(const char* pszPath) {
    char szDir[kPathBufSize];
    snprintf(szDir, sizeof szDir, "%s", pszPath);
    char* pSlash = strrchr(szDir, '/');
    if (!pSlash) {
        snprintf(szDir, sizeof szDir, ".");
    } else if (pSlash == szDir) {
        szDir[1] = '\0';  // a file in the root directory
    } else {
        *pSlash = '\0';
    }
    return open(szDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

void ReportTooLong(const char* pszWhat, size_t nMaxChars) {
    fprintf(stderr, "Error: %s longer than %zu characters !!\n", pszWhat, nMaxChars);
}

int ApplyCommandParameters(int argc, const char* const* ppszArgv, RcInfo* pRcInfo) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const char* pszOption = ppszArgv[i];
        const char* pszValue = ppszArgv[i + 1];
        if (strcmp(pszOption, kRcFileOption) == 0) continue;

        // The pair must fit the message text, blank and NUL included.
        const size_t nOptionLen = strlen(pszOption);
        if (nOptionLen >= kPathBufSize - 1 || strlen(pszValue) >= kPathBufSize - 1 - nOptionLen) {
            ReportTooLong("option and value", kPathBufSize - 2);
            return kErrInvalidOption;
        }

        const int nIndex = GetParamIndexByOption(pszOption);
        if (nIndex < 0 || nIndex > kLastSettableRow) {
            DebugTrace("ApplyCommandParameters: index(%d) nRet(%d)\n", nIndex, -1);
            return FailPair(kErrInvalidOption, pszOption, pszValue);
        }
        int nResult;
        if (IsSelectionRow(nIndex)) {
            nResult = SetSelectionParam(nIndex, pszValue, pRcInfo, 1);
        } else if (IsNumericRow(nIndex)) {
            nResult = SetNumericalParam(nIndex, pszValue, pRcInfo, 1);
        } else {
            return FailPair(kErrInvalidOption, pszOption, pszValue);
        }
        DebugTrace("ApplyCommandParameters: index(%d) nRet(%d)\n", nIndex, nResult);
        if (nResult != 0) {
            const unsigned nCode =
                nResult >= -3 && nResult <= -1 ? kSetterCodes[nResult + 3] : kErrInvalidOption;
            return FailPair(nCode, pszOption, pszValue);
        }
    }
    return 0;
}

// The previous file stays under the rc path, and as a hard link under the
// ".old" name, until the new file is complete on disk; one rename then
// switches the path over. A reader (the print filter) therefore always
// finds complete settings, and a crash or kill at any point loses nothing.
int RewriteRcFile(const char* pszPath, const RcInfo* pRcInfo) {
    char szBackup[kPathBufSize];
    const size_t nPathLen = strlen(pszPath);
    if (nPathLen >= kPathBufSize - strlen(kBackupSuffix)) {
        ReportTooLong("rc file path", kPathBufSize - 1 - strlen(kBackupSuffix));
        return kErrOpenFile;
    }
    snprintf(szBackup, sizeof szBackup, "%s%s", pszPath, kBackupSuffix);
    char szTemp[kPathBufSize + sizeof kTempSuffix];
    snprintf(szTemp, sizeof szTemp, "%s%s", pszPath, kTempSuffix);

    // Runs that rewrite the same rc file at once take turns: they share the
    // backup name, and one must not remove the backup of another. The lock
    // goes with the descriptor, also when the run is killed.
    const UniqueFd dirFd(OpenParentDirectory(pszPath));
    if (dirFd.get() >= 0) flock(dirFd.get(), LOCK_EX);

    // Who may change the settings is decided by the file's mode and its
    // directory (the packages give both to the group lpadmin): a user without
    // that right is told so before anything is touched, and the new file
    // keeps the old one's mode.
    struct stat st;
    if (stat(pszPath, &st) != 0 || access(pszPath, W_OK) != 0 || dirFd.get() < 0 ||
        faccessat(dirFd.get(), ".", W_OK, AT_EACCESS) != 0) {
        const int nErrno = errno;
        ReportError(kErrOpenFile, pszPath);
        fprintf(stderr, "Changing the settings needs write access to %s and its directory: %s.\n",
                pszPath, strerror(nErrno));
        return kErrOpenFile;
    }

    // A stale backup from an earlier run is replaced.
    if ((unlink(szBackup) != 0 && errno != ENOENT) || link(pszPath, szBackup) != 0)
        return static_cast<int>(ReportError(kErrOpenFile, szBackup));

    bool bSwitched = CreateNewFile(szTemp, pRcInfo, st.st_mode & 0777);
    if (bSwitched && rename(szTemp, pszPath) != 0) {
        unlink(szTemp);
        bSwitched = false;
    }
    if (!bSwitched) {
        unlink(szBackup);
        return static_cast<int>(ReportError(kErrOpenFile, pszPath));
    }
    // Makes the rename durable before the backup goes. The switch has
    // already happened, so a failure here changes nothing for the caller.
    if (dirFd.get() >= 0) fsync(dirFd.get());
    unlink(szBackup);
    return 0;
}
